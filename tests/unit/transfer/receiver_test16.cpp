// ferrow16's receiver: PacketNumber and NakCount are 16-bit and run from 32767 on to -32768;
// only the low 8 bits go on the line, so the transfer goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "receiver_fixture.h"

using namespace ferrow;
using ferrow_test::Bytes;
using ferrow_test::CheckOf;
using ferrow_test::DriverUnderTest;
using ferrow_test::FrameWithCheck;
using ferrow_test::TestHost;

namespace {

// Drives one receive of 32770 packets to its end against a scripted sender. Each RunSteps call
// lets the receiver put bytes in the host's sent list, and the peer lambda answers them with the
// next frame, a repeat or EOT. The readings, the stored file and the diagnostic lines are checked
// afterwards.
static_assert(kBits == 16, "this file is built into the 16-bit tests only");

TEST(Receiver16, ReceivePastPacket32767CompletesAndTheReadingsWrap) {
  constexpr int kPackets = 32770;
  constexpr int kDamaged = 32768;  // sent once with a bad check value first
  DriverUnderTest r;
  ASSERT_EQ(r.driver.Acquire(0), 0);

  // Neighbouring packets differ by 13 in their fill byte, so a lost, doubled or swapped packet
  // shows in the file: 32767 gives 243, 32768 gives 0, 32769 gives 13.
  auto data = [](int n) { return Bytes(128, static_cast<uint8_t>(n * 13)); };
  int acked = 0;
  bool damagedSent = false;
  size_t seen = 0;
  auto send = [&](TestHost& h, int n) {
    const Bytes d = data(n);
    uint16_t check = CheckOf(d, 'C');
    if (n == kDamaged && !damagedSent) {
      damagedSent = true;
      check ^= 1;
    }
    h.Arrive(FrameWithCheck(n, d, 'C', check));
  };
  r.host.peer = [&](TestHost& h) {
    while (seen < h.sent.size()) {
      const uint8_t b = h.sent[seen++];
      if (b == 'C' && acked == 0) send(h, 1);
      // A NAK leaves acked alone, so the same packet goes again; damagedSent is set by then, so
      // the repeat of 32768 carries the right check value.
      if (b == NAK) send(h, acked + 1);
      if (b == ACK) {
        ++acked;
        if (acked < kPackets) send(h, acked + 1);
        // The ACK of this EOT raises acked to 32771, which matches neither test, so the script
        // falls silent.
        if (acked == kPackets) h.Arrive({EOT});
      }
    }
  };
  ASSERT_EQ(r.driver.StartRx(0, "big.bin", 'C', 0), 1);
  r.data.Session.NakCount = 32767;  // so that the one NAK below wraps it

  int32_t firstNegative = 0;
  int calls = 0;
  // The cap of 98310 calls ends a stalled transfer, leaving the checks below to fail.
  while (r.driver.RunSteps(0) == 1 && ++calls < 3 * kPackets) {
    if (firstNegative == 0 && r.Parameter(2) < 0) firstNegative = r.Parameter(2);
  }
  EXPECT_EQ(r.Parameter(0), 0);
  EXPECT_EQ(firstNegative, -32768);
  // One past the last packet: 32771 - 65536 = -32765.
  EXPECT_EQ(r.Parameter(2), -32765);  // 32771
  EXPECT_EQ(r.Parameter(5), -32768);  // 32767 + 1
  const std::string file = r.host.Contents("big.bin");
  // Asserted, because substr below throws when its offset lies past the end of a short file.
  ASSERT_EQ(file.size(), 128u * kPackets);
  for (int n : {1, 32767, 32768, 32769, kPackets}) {
    EXPECT_EQ(file.substr(128u * (n - 1), 128), std::string(128, static_cast<char>(n * 13))) << n;
  }
  char line[80];
  std::snprintf(line, sizeof line, "COM1: Packet -32768: Bad CS %x",
                static_cast<unsigned>(CheckOf(data(kDamaged), 'C') ^ 1));
  bool found = false;
  for (const std::string& l : r.Lines()) found = found || l == line;
  EXPECT_TRUE(found) << line;
}

}  // namespace

// How a receive ends: each packet is on disk before its ACK, a full disk answers with the
// cancel, every stop closes the file it leaves behind, and a single file's receiver answers
// an EOT sent again after its last ACK.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "receiver_fixture.h"

using namespace ferrow;
using ferrow_test::Bytes;
using ferrow_test::Cat;
using ferrow_test::EndOfBatchHeader;
using ferrow_test::Frame;
using ferrow_test::HeaderData;
using ferrow_test::Pattern;
using ferrow_test::ReceiverTest;
using ferrow_test::ScriptedSender;
using ferrow_test::TestHost;

namespace {

const Bytes kCans = {CAN, CAN, CAN};

// A sender of 128-byte packets (a batch of one file, or a single file) that answers each ACK
// with the next packet and notes how many bytes the file held at each ACK it was sent.
struct CountingSender {
  Bytes data;
  bool batch;
  size_t seen = 0;
  int handshakes = 0;
  int acks = 0;
  std::vector<size_t> fileAtAck;

  int count() const { return static_cast<int>(data.size() / 128); }
  Bytes Packet(int n) const {
    return Frame(n, Bytes(data.begin() + (n - 1) * 128, data.begin() + n * 128), 'C');
  }
  void Run(TestHost& h) {
    while (seen < h.sent.size()) {
      const uint8_t b = h.sent[seen++];
      if (b == 'C') {
        ++handshakes;
        if (!batch && handshakes == 1) h.Arrive(Packet(1));
        if (batch && handshakes == 1) {
          h.Arrive(Frame(0, HeaderData("f", std::to_string(data.size())), 'C'));
        }
        if (batch && handshakes == 2) h.Arrive(Packet(1));
        if (batch && handshakes == 3) h.Arrive(Frame(0, EndOfBatchHeader(), 'C'));
      }
      if (b != ACK) continue;
      fileAtAck.push_back(h.files.count("f") ? h.files["f"].data.size() : 0);
      ++acks;
      const int dataAcks = batch ? acks - 1 : acks;
      if (batch && acks == 1) continue;  // the header's: data follows the next handshake
      if (dataAcks < count()) h.Arrive(Packet(dataAcks + 1));
      if (dataAcks == count()) h.Arrive({EOT});
    }
  }
};

TEST_F(ReceiverTest, EachPacketIsOnDiskBeforeItsAck) {
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "single file");
    ferrow_test::DriverUnderTest r;
    ASSERT_EQ(r.driver.Acquire(0), 0);
    CountingSender far{Pattern(20 * 128, 4), batch, 0, 0, 0, {}};
    r.host.peer = [&](TestHost& h) { far.Run(h); };
    r.driver.StartRx(0, "f", 'C', batch ? 1 : 0);
    r.RunToEnd(500);
    EXPECT_EQ(r.Parameter(0), 0);
    std::vector<size_t> expected;
    if (batch) expected.push_back(0);  // the header's ACK: the file exists, empty
    for (size_t n = 1; n <= 20; ++n) expected.push_back(n * 128);
    expected.push_back(20 * 128);             // the EOT's
    if (batch) expected.push_back(20 * 128);  // the end of the batch
    EXPECT_EQ(far.fileAtAck, expected);
    EXPECT_EQ(r.host.created, std::vector<std::string>{"f"});
  }
}

// The disk fills during the 17th packet: 16 ACKs, then the cancel instead of the 17th.
TEST_F(ReceiverTest, FullDiskAnswersWithTheCancelInsteadOfAnAck) {
  CountingSender far{Pattern(20 * 128, 8), false, 0, 0, 0, {}};
  d.host.peer = [&](TestHost& h) { far.Run(h); };
  d.host.writeCapacity = 16 * 128 + 50;
  StartRx("f", 'C', 0);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), kDiskWriteError);
  EXPECT_EQ(d.Parameter(1), 306);
  EXPECT_EQ(d.Parameter(2), 17);
  EXPECT_EQ(d.host.sent, Cat({{'C'}, Bytes(16, ACK), kCans}));
  EXPECT_EQ(d.host.Contents("f").size(), 16u * 128 + 50);
  EXPECT_EQ(d.host.openHandles(), 0);
}

// Every way a receive can stop after its file exists: the file is closed by the stop itself
// and what arrived stays on disk.
struct StopCase {
  const char* name;
  Bytes afterPacket1;  // what the sender sends after packet 1's ACK
  int32_t getcError;   // set once packet 1 is stored: the port fails
  int32_t code;
  int state;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ReceiverStop : public ReceiverTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ReceiverStop, ClosesTheFileAndKeepsWhatArrived) {
  const StopCase& c = GetParam();
  const Bytes data = Pattern(128, 3);
  sender.On('C', Frame(0, HeaderData("f", "1000"), 'C')).On(ACK, {});
  sender.On('C', Frame(1, data, 'C')).On(ACK, c.afterPacket1);
  if (c.code == kRetryLimit) {
    for (int i = 0; i < 10; ++i) sender.On(NAK, c.afterPacket1);
  }
  StartRx("", 'C', 1);
  while (d.Parameter(2) < 2 && d.driver.RunSteps(0) == 1) {
  }
  ASSERT_EQ(d.host.openHandles(), 1);
  d.host.getcError = c.getcError;
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), c.code);
  EXPECT_EQ(d.Parameter(1), c.state);
  EXPECT_EQ(d.host.openHandles(), 0);
  EXPECT_EQ(session().FileHandle, kNoFile);
  EXPECT_EQ(d.host.Contents("f"), std::string(data.begin(), data.end()));
}

INSTANTIATE_TEST_SUITE_P(Stops, ReceiverStop,
                         ::testing::Values(StopCase{"Cancelled", {CAN, CAN}, 0, kCancelled, 315},
                                           StopCase{"TimedOut", {}, 0, kTimedOut, 307},
                                           StopCase{"RetryLimit", {'#'}, 0, kRetryLimit, 314},
                                           StopCase{
                                               "FileIncomplete", {EOT}, 0, kFileIncomplete, 307},
                                           StopCase{"LineFailure", {}, -3, -3, 307}),
                         [](const auto& info) { return std::string(info.param.name); });

// An application that gives up on a running transfer and releases the driver.
TEST_F(ReceiverTest, ReleaseClosesTheFileOfARunningTransfer) {
  sender.On('C', Frame(0, HeaderData("f", "1000"), 'C')).On(ACK, {});
  sender.On('C', Frame(1, Pattern(128), 'C'));
  StartRx("", 'C', 1);
  while (d.Parameter(2) < 2 && d.driver.RunSteps(0) == 1) {
  }
  ASSERT_EQ(d.host.openHandles(), 1);
  EXPECT_EQ(d.driver.Release(0), 0);
  EXPECT_EQ(d.host.openHandles(), 0);
  EXPECT_EQ(session().FileHandle, kNoFile);
}

// After a single file's last ACK (the EOT's) the file is complete and closed, and the
// receiver stays a while: a sender that missed that ACK repeats its EOT, and the repeat is
// answered, so that one lost answer does not end the transfer in a failure at the sender.
// Whatever comes, the end is a success, reported where the EOT arrived.
struct LastAckCase {
  const char* name;
  ScriptedSender::Timed afterLastAck;  // from the sender, counted from that ACK
  Bytes answers;                       // what the receiver sends after it
  uint32_t endsAfter;                  // ms after that ACK, give or take one poll
};
void PrintTo(const LastAckCase& c, std::ostream* os) { *os << c.name; }

class ReceiverAfterLastAck : public ReceiverTest,
                             public ::testing::WithParamInterface<LastAckCase> {};

// The stay lasts 1.4 s from the arrival of the EOT it answers: after the EOT's own ACK, which
// waits for 100 ms of quiet first, 1.3 s; after the ACK of a repeat, answered at once, 1.4 s.
constexpr uint32_t kStayMs = 1300;
constexpr uint32_t kStayAfterRepeatMs = 1400;
constexpr uint32_t kOnePoll = 275;

TEST_P(ReceiverAfterLastAck, AnswersOneRepeatedEotAndEndsInSuccess) {
  const LastAckCase& c = GetParam();
  const Bytes data = Pattern(128, 3);
  sender.On('C', Frame(1, data, 'C')).On(ACK, {EOT}).OnTimed(ACK, c.afterLastAck);
  StartRx("out.bin", 'C', 0);
  RunToEnd(500);
  ASSERT_TRUE(sender.AllRulesMet());
  ASSERT_GE(sender.sentAt.size(), 3u);
  const uint32_t lastAck = sender.sentAt[2];
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.Parameter(1), 307);
  EXPECT_EQ(d.host.sent, Cat({{'C', ACK, ACK}, c.answers}));
  EXPECT_EQ(d.host.Contents("out.bin"), std::string(data.begin(), data.end()));
  EXPECT_EQ(d.host.openHandles(), 0);
  EXPECT_GE(d.host.now() - lastAck, c.endsAfter);
  EXPECT_LE(d.host.now() - lastAck, c.endsAfter + kOnePoll + 1);
}

// A noise byte every 200 ms for five seconds.
ScriptedSender::Timed Noise() {
  ScriptedSender::Timed timed;
  for (uint32_t at = 200; at <= 5000; at += 200) timed.push_back({at, {'x'}});
  return timed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverAfterLastAck,
    ::testing::Values(
        // A sender that got the ACK sends nothing more.
        LastAckCase{"NothingComes", {}, {}, kStayMs},
        // Ours, the ACK lost: its EOT again a second later, answered; the stay starts again.
        LastAckCase{"TheEotAgain", {{1000, {EOT}}}, {ACK}, 1000 + kStayAfterRepeatMs},
        // Only one repeat is answered: a streaming sender's EOTs that waited on the line
        // would otherwise draw more ACKs than such a sender takes from a streaming receiver.
        LastAckCase{
            "OnlyOneRepeat", {{1000, {EOT}}, {2000, {EOT}}}, {ACK}, 1000 + kStayAfterRepeatMs},
        // The latest repeat of ours measured (a damaged ACK on a slow line with a delay):
        // 1.27 s after the EOT's arrival, still answered.
        LastAckCase{"OursAtItsLatest", {{1170, {EOT}}}, {ACK}, 1170 + kStayAfterRepeatMs},
        // Past the 1.4 s from the EOT's arrival the receiver has gone: nothing answers.
        LastAckCase{"ARepeatAfterTheStay", {{1350, {EOT}}}, {}, kStayMs},
        // Noise neither holds the receiver nor draws answers.
        LastAckCase{"NoiseDoesNotHoldIt", Noise(), {}, kStayMs},
        // A far end that gave up (its ACK lost for good) cancels: the end comes at once.
        LastAckCase{"ACancelEndsItAtOnce", {{300, {CAN, CAN}}}, {}, 300}),
    [](const auto& info) { return std::string(info.param.name); });

// The far end closes its end of a pipe or socket once it has the ACK: the line fails, which
// ends the stay in success, with no CANs into it.
TEST_F(ReceiverTest, ALineThatFailsAfterTheLastAckEndsInSuccess) {
  sender.On('C', Frame(1, Pattern(128, 3), 'C')).On(ACK, {EOT});
  d.host.peer = [this](TestHost& host) {
    sender.Run(host);
    if (host.sent.size() == 3) host.getcError = -3;  // the EOT's ACK is out
  };
  StartRx("out.bin", 'C', 0);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.Parameter(1), 307);
  EXPECT_EQ(d.host.sent, (Bytes{'C', ACK, ACK}));
  const Bytes data = Pattern(128, 3);
  EXPECT_EQ(d.host.Contents("out.bin"), std::string(data.begin(), data.end()));
}

}  // namespace

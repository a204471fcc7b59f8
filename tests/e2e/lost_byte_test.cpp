// Lost and damaged bytes on a real line: the null-modem drops and flips bytes on their way to
// our receiver (seeded, so a run can be repeated), and the file still arrives intact, from
// our own sender in either direction of the cable and from lrzsz's sx.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nullmodem/null_modem.h"
#include "nullmodem/peer_relay.h"
#include "slave_pump.h"
#include "test_files.h"
#include "xfer_process.h"

namespace {

using testsupport::Bytes;

// Both ends of a transfer run as separate processes over a simulated line that damages only the
// bytes going to the receiver. Each test sets the faults before either end opens the line, starts
// both ends, waits for both to exit, and only then reads the fault counts, the logs and the
// received file. A case of the parameterised test picks the flags, the sending end, the damage and
// the seed. Each test also demands that some damage occurred, since an undamaged transfer would
// pass without testing recovery.
struct LossCase {
  const char* name;
  std::vector<std::string> sendFlags;
  std::vector<std::string> receiveFlags;
  // Must agree with --batch in both flag lists: it decides whether the receiver is given a
  // directory or a file name, and how the result is compared.
  bool batch;
  int senderEnd;  // the cable's end our sender opens; the faults go the other way
  // Chance for each byte, not each packet. At 2e-4 a 1029-byte frame of a 1K packet is hit about
  // one time in five, so a resend has a good chance of getting through.
  double drop;
  double flip;
  std::uint64_t seed;
};
// gtest finds this by argument lookup; without it a failing case would be shown as the raw bytes
// of the struct.
void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

// 32 packets of 1024 bytes or 256 of 128. At 2e-4 per byte, 32768 bytes give about 6.5 faults on
// average, so a seed that damages nothing is unlikely but possible.
constexpr std::size_t kSize = 32 * 1024;

// Damage on its way to the receiver only: the receiver's recovery is under test.
nullmodem::CableOptions Faults(int toReceiver, double drop, double flip, std::uint64_t seed) {
  nullmodem::CableOptions options;
  options.direction[toReceiver].dropProbability = drop;
  options.direction[toReceiver].flipProbability = flip;
  options.seed = seed;
  return options;
}

// Takes the first list by value so that it can grow its own copy. The order counts: the subcommand
// comes first, then the flags, and the callers append the file name last.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LostBytes : public ::testing::TestWithParam<LossCase> {};

TEST_P(LostBytes, OurReceiverAsksAgainAndTheFileArrivesIntact) {
  const LossCase& c = GetParam();
  testsupport::TempDir dir("lost");
  // The case's seed fixes both the file's content and the cable's faults, so a failing case can be
  // run again with the same input.
  const Bytes content = testsupport::randomBytes(kSize, static_cast<std::uint32_t>(c.seed));
  ASSERT_TRUE(testsupport::writeFile(dir.subdir("source") + "/data.bin", content));
  const std::string target = dir.subdir("target");

  nullmodem::NullModem cable;
  std::string error;
  // With senderEnd 1, for example, the faults go into direction 1, the sender opens end 1 and the
  // receiver opens end 0.
  const int toReceiver = c.senderEnd;  // direction n carries what end n sends
  ASSERT_TRUE(cable.start(Faults(toReceiver, c.drop, c.flip, c.seed), &error)) << error;
  testsupport::XferOptions send{cable.slavePath(c.senderEnd), Join({"send"}, c.sendFlags),
                                dir.subdir("source"), dir.file("sender.log"), 120};
  send.args.push_back("data.bin");
  testsupport::XferOptions receive{cable.slavePath(1 - c.senderEnd),
                                   Join({"receive"}, c.receiveFlags), target,
                                   dir.file("receiver.log"), 120};
  // In a batch the sender's header names the file, so the receiver gets only a directory;
  // otherwise it has to be told the name.
  receive.args.push_back(c.batch ? target : "received.bin");
  // Declared after the cable, so that when an ASSERT returns early the processes are destroyed
  // before the line they use.
  testsupport::XferProcess sender, receiver;
  ASSERT_TRUE(sender.start(XFER_PATH, send, &error)) << error;
  ASSERT_TRUE(receiver.start(XFER_PATH, receive, &error)) << error;
  const int senderExit = sender.wait();
  const int receiverExit = receiver.wait();
  // Read after both ends have exited, so that resent packets and their faults are counted too.
  const nullmodem::FaultCounts faults = cable.faults(toReceiver);
  const std::string logs = "sender:\n" + sender.log() + "receiver:\n" + receiver.log();

  ASSERT_GT(faults.dropped + faults.flipped, 0u) << "the seed damaged nothing";
  // The answers must travel undamaged, or a failure could come from the sender's recovery instead
  // of the receiver's.
  EXPECT_EQ(cable.faults(1 - toReceiver).dropped + cable.faults(1 - toReceiver).flipped, 0u);
  EXPECT_EQ(senderExit, 0) << logs;
  EXPECT_EQ(receiverExit, 0) << logs;
  // Exactly one result, and it is 0: a second entry fails the test even if it is 0 as well.
  EXPECT_EQ(receiver.results(), std::vector<int>{0}) << logs;
  // A YMODEM header carries the size, so a batch must match the source exactly. Plain XMODEM sends
  // no size, so the expected bytes are those padded to a full record.
  const Bytes got = testsupport::readFile(target + (c.batch ? "/data.bin" : "/received.bin"));
  // A plain comparison under EXPECT_TRUE, so a mismatch reports the size and the logs and not the
  // bytes themselves.
  EXPECT_TRUE(got == (c.batch ? content : testsupport::paddedToRecord(content)))
      << got.size() << " bytes received\n"
      << logs;
  std::cout << "[faults] " << c.name << ": " << faults.dropped << " dropped, " << faults.flipped
            << " flipped" << std::endl;
}

// The last three values are drop, flip and seed: CrcFlips has the sender on end 1, drops nothing
// and flips at 2e-4 with seed 16. ChecksumDrops is the one case that starts with NAK and so uses
// the one-byte checksum. The names become part of the test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cable, LostBytes,
    ::testing::Values(LossCase{"OneKDrops", {"--1k"}, {"--ncg", "crc"}, false, 0, 2e-4, 0, 11},
                      LossCase{
                          "OneKDropsOtherWay", {"--1k"}, {"--ncg", "crc"}, false, 1, 2e-4, 0, 12},
                      LossCase{"BatchOneKDrops",
                               {"--batch", "--1k"},
                               {"--batch", "--ncg", "crc"},
                               true,
                               0,
                               2e-4,
                               0,
                               13},
                      LossCase{"BatchOneKDropsOtherWay",
                               {"--batch", "--1k"},
                               {"--batch", "--ncg", "crc"},
                               true,
                               1,
                               2e-4,
                               0,
                               14},
                      LossCase{"ChecksumDrops", {}, {"--ncg", "nak"}, false, 0, 2e-4, 0, 15},
                      LossCase{"CrcFlips", {}, {"--ncg", "crc"}, false, 1, 0, 2e-4, 16}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// lrzsz's sx -k sends to our receiver through a null-modem that drops bytes on the way:
//   sx -> PeerRelay -> pump -> NullModem (drops) -> our xfer.
TEST(LostBytesFromLrzsz, SxOneKToUs) {
  testsupport::TempDir dir("lost-sx");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  const Bytes content = testsupport::randomBytes(kSize, 21);
  ASSERT_TRUE(testsupport::writeFile(source + "/data.bin", content));

  std::string error;
  nullmodem::NullModem cable;
  // The pump feeds sx's bytes into end 0, so direction 0 is the one that leads to our receiver on
  // end 1.
  ASSERT_TRUE(cable.start(Faults(0, 2e-4, 0, 21), &error)) << error;
  testsupport::XferProcess receiver;
  testsupport::XferOptions receive{cable.slavePath(1),
                                   {"receive", "--ncg", "crc", "received.bin"},
                                   target,
                                   dir.file("receiver.log"),
                                   120};
  ASSERT_TRUE(receiver.start(XFER_PATH, receive, &error)) << error;
  nullmodem::PeerRelay sx;
  // Declared last and so destroyed first, before the relay and the cable that it joins.
  testsupport::SlavePump pump;
  ASSERT_TRUE(sx.open(&error)) << error;
  // Needs the relay open for its slave path, and runs before sx is launched so that the path to
  // the receiver is complete when sx starts.
  ASSERT_TRUE(pump.start(sx.slavePath(), cable.slavePath(0), &error)) << error;
  ASSERT_TRUE(sx.launch({{"sx", "-k", "data.bin"}, source, {}, -1, -1, dir.file("sx.log")}, &error))
      << error;
  const int receiverExit = receiver.wait();
  const int sxExit = sx.wait(10000);
  const std::string logs =
      "xfer:\n" + receiver.log() + "sx:\n" + testsupport::readText(dir.file("sx.log"));
  // Checking drops alone is enough here, because the flip probability passed to Faults is 0.
  ASSERT_GT(cable.faults(0).dropped, 0u) << "the seed dropped nothing";
  EXPECT_EQ(receiverExit, 0) << logs;
  EXPECT_EQ(sxExit, 0) << logs;
  EXPECT_TRUE(testsupport::readFile(target + "/received.bin") ==
              testsupport::paddedToRecord(content))
      << logs;
  std::cout << "[faults] sx -k: " << cable.faults(0).dropped << " dropped" << std::endl;
}

// Our sender to lrzsz's rx -c, with bytes lost on their way to rx: rx asks again and our
// sender resends. The relay itself damages what it carries to rx:
//   our xfer -> PeerRelay (drops, direction 1) -> rx.
TEST(LostBytesToLrzsz, UsOneKToRx) {
  testsupport::TempDir dir("lost-rx");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  const Bytes content = testsupport::randomBytes(kSize, 22);
  ASSERT_TRUE(testsupport::writeFile(source + "/data.bin", content));

  std::string error;
  nullmodem::PeerRelay rx;
  // The relay takes the faults itself, so no separate cable or pump is needed. Its direction 1
  // leads to the launched program, here the receiver; direction 0 brings back rx's answers and
  // stays undamaged.
  ASSERT_TRUE(rx.open(Faults(1, 2e-4, 0, 22), &error)) << error;
  testsupport::XferProcess sender;
  testsupport::XferOptions send{
      rx.slavePath(), {"send", "--1k", "data.bin"}, source, dir.file("sender.log"), 120};
  // The sender can start before rx exists, because in XMODEM the receiver opens the transfer and
  // the sender waits for its request.
  ASSERT_TRUE(sender.start(XFER_PATH, send, &error)) << error;
  ASSERT_TRUE(
      rx.launch({{"rx", "-c", "received.bin"}, target, {}, -1, -1, dir.file("rx.log")}, &error))
      << error;
  // Our sender is waited for first: it ends once its EOT is answered or it gives up, and rx is
  // collected after that.
  const int senderExit = sender.wait();
  const int rxExit = rx.wait(10000);
  const std::string logs =
      "xfer:\n" + sender.log() + "rx:\n" + testsupport::readText(dir.file("rx.log"));
  ASSERT_GT(rx.faults(1).dropped, 0u) << "the seed dropped nothing";
  EXPECT_EQ(senderExit, 0) << logs;
  EXPECT_EQ(rxExit, 0) << logs;
  // rx was given the name on its command line and learns no size, so padding is allowed for here
  // as well.
  EXPECT_TRUE(testsupport::readFile(target + "/received.bin") ==
              testsupport::paddedToRecord(content))
      << logs;
  std::cout << "[faults] to rx -c: " << rx.faults(1).dropped << " dropped" << std::endl;
}

}  // namespace

// One chosen byte lost (or changed) on the line, for each byte a transfer cannot do without:
// an ACK, a NAK, the EOT, a packet's start byte, a check byte. The ferrow program at our
// end(s), lrzsz's sx, rx and rb at the other (relayed through a socket pair, so that they
// never sit on a terminal); the null-modem's rules pick the byte. The file must arrive
// intact and both ends must exit 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nullmodem/cable_arguments.h"
#include "nullmodem/child_process.h"
#include "nullmodem/null_modem.h"
#include "nullmodem/peer_relay.h"
#include "slave_pump.h"
#include "test_files.h"

namespace {

using testsupport::Bytes;

enum class Pair { kFerrowToFerrow, kFerrowToFerrowBatch, kSxToFerrow, kFerrowToRx, kFerrowToRb };

// Five 1 KiB packets (numbers 1 to 5) of data without a byte 4, so that the second byte 4
// the sender sends is its EOT (the first is packet 4's number). A frame is 1029 bytes; in a
// batch the 133 bytes of the header come first.
constexpr std::size_t kSize = 5 * 1024;
constexpr std::size_t kFrame = 1029;
constexpr std::size_t kHeader = 133;

struct LossCase {
  const char* name;
  Pair pair;
  // What goes wrong, as --byte takes it: "D:WHICH:WHAT" with D 0 for the bytes the sender
  // sends, 1 for the receiver's answers (mapped to the cable's own directions below).
  std::vector<std::string> rules;
};
void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

std::string Position(std::size_t n) { return std::to_string(n); }

Bytes DataWithoutFours() {
  Bytes data = testsupport::randomBytes(kSize, 77);
  for (auto& byte : data) {
    if (byte == 4) byte = 0x44;
  }
  return data;
}

// The cable options for the case, with direction `toReceiver` carrying the sender's bytes.
nullmodem::CableOptions Rules(const LossCase& c, int toReceiver) {
  nullmodem::CableOptions options;
  for (const std::string& text : c.rules) {
    int direction = 0;
    nullmodem::ByteRule rule;
    EXPECT_TRUE(nullmodem::parseByteRule(text, &direction, &rule)) << text;
    options.direction[direction == 0 ? toReceiver : 1 - toReceiver].rules.push_back(rule);
  }
  return options;
}

nullmodem::ChildOptions Ferrow(std::vector<std::string> args, const std::string& device,
                               const std::string& dir, const std::string& log) {
  std::vector<std::string> argv = {FERROW_PATH, args[0], "--port", "1", "--device", device, "-v"};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  nullmodem::ChildOptions options;
  options.argv = argv;
  options.workingDirectory = dir;
  options.logPath = log;
  return options;
}

class SingleLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(SingleLoss, TheFileArrivesIntactAndBothEndsSucceed) {
  const LossCase& c = GetParam();
  testsupport::TempDir dir("single-loss");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  const Bytes content = DataWithoutFours();
  ASSERT_TRUE(testsupport::writeFile(source + "/data.bin", content));
  const bool batch = c.pair == Pair::kFerrowToRb || c.pair == Pair::kFerrowToFerrowBatch;
  const std::vector<std::string> sendArgs =
      batch ? std::vector<std::string>{"send", "--batch", "--1k", "data.bin"}
            : std::vector<std::string>{"send", "--1k", "data.bin"};
  std::string error;
  nullmodem::ChildProcess sender, receiver;
  nullmodem::NullModem cable;
  nullmodem::PeerRelay peer;
  testsupport::SlavePump pump;
  int senderExit = -1, receiverExit = -1;
  nullmodem::FaultCounts faults[2];
  const std::string senderLog = dir.file("sender.log");
  const std::string receiverLog = dir.file("receiver.log");

  switch (c.pair) {
    case Pair::kFerrowToFerrow:
    case Pair::kFerrowToFerrowBatch:
    case Pair::kSxToFerrow: {
      // Cable direction 0 carries end 0 (the sender) to end 1 (the receiver).
      ASSERT_TRUE(cable.start(Rules(c, 0), &error)) << error;
      const std::vector<std::string> receiveArgs =
          batch ? std::vector<std::string>{"receive", "--batch", "."}
                : std::vector<std::string>{"receive", "received.bin"};
      ASSERT_TRUE(
          receiver.start(Ferrow(receiveArgs, cable.slavePath(1), target, receiverLog), &error))
          << error;
      if (c.pair != Pair::kSxToFerrow) {
        ASSERT_TRUE(sender.start(Ferrow(sendArgs, cable.slavePath(0), source, senderLog), &error))
            << error;
        senderExit = sender.wait(120000);
      } else {
        ASSERT_TRUE(peer.open(&error)) << error;
        ASSERT_TRUE(pump.start(peer.slavePath(), cable.slavePath(0), &error)) << error;
        ASSERT_TRUE(peer.launch({{"sx", "-k", "data.bin"}, source, {}, -1, -1, senderLog}, &error))
            << error;
        senderExit = peer.wait(120000);
      }
      receiverExit = receiver.wait(120000);
      faults[0] = cable.faults(0);
      faults[1] = cable.faults(1);
      break;
    }
    case Pair::kFerrowToRx:
    case Pair::kFerrowToRb: {
      // The relay's direction 1 carries what the program (the receiver) is sent.
      ASSERT_TRUE(peer.open(Rules(c, 1), &error)) << error;
      ASSERT_TRUE(sender.start(Ferrow(sendArgs, peer.slavePath(), source, senderLog), &error))
          << error;
      std::vector<std::string> argv = batch ? std::vector<std::string>{"rb"}
                                            : std::vector<std::string>{"rx", "-c", "received.bin"};
      ASSERT_TRUE(peer.launch({argv, target, {}, -1, -1, receiverLog}, &error)) << error;
      senderExit = sender.wait(120000);
      receiverExit = peer.wait(20000);
      faults[0] = peer.faults(1);
      faults[1] = peer.faults(0);
      break;
    }
  }
  const std::string logs = "sender:\n" + testsupport::readText(senderLog) + "receiver:\n" +
                           testsupport::readText(receiverLog);
  EXPECT_EQ(faults[0].dropped + faults[0].replaced + faults[1].dropped + faults[1].replaced,
            c.rules.size())
      << "every rule found its byte\n"
      << logs;
  EXPECT_EQ(senderExit, 0) << logs;
  EXPECT_EQ(receiverExit, 0) << logs;
  EXPECT_TRUE(testsupport::readFile(target + (batch ? "/data.bin" : "/received.bin")) == content)
      << logs;
}

// The receiver's 'C' reaches our sender as 'G' (one bit) and a byte of packet 1 is lost:
// the sender streams while the receiver answers packets and asks for packet 1 again.
// Neither end may report success: the sender stops with a clear error when it hears the
// receiver's answers (a NAK, or more ACKs than the EOT's), or when its EOT is refused, and
// the receiver, which never got packet 1 whole, keeps no file. The lost byte is one of the
// first packet: the sender stops at the first answer it hears, so a byte of a later packet
// may never be sent.
TEST(SingleFlip, AHandshakeTurnedStreamingIsNoSuccess) {
  testsupport::TempDir dir("single-flip");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  ASSERT_TRUE(testsupport::writeFile(source + "/data.bin", DataWithoutFours()));
  nullmodem::CableOptions options;
  options.direction[1].rules.push_back({0, 'C', 1, 'G'});
  options.direction[0].rules.push_back({500, -1, 1, -1});
  nullmodem::NullModem cable;
  std::string error;
  ASSERT_TRUE(cable.start(options, &error)) << error;
  nullmodem::ChildProcess sender, receiver;
  ASSERT_TRUE(receiver.start(
      Ferrow({"receive", "received.bin"}, cable.slavePath(1), target, dir.file("receiver.log")),
      &error))
      << error;
  ASSERT_TRUE(sender.start(
      Ferrow({"send", "--1k", "data.bin"}, cable.slavePath(0), source, dir.file("sender.log")),
      &error))
      << error;
  const int senderExit = sender.wait(60000);
  const int receiverExit = receiver.wait(60000);
  const std::string senderLog = testsupport::readText(dir.file("sender.log"));
  const std::string logs =
      "sender:\n" + senderLog + "receiver:\n" + testsupport::readText(dir.file("receiver.log"));
  EXPECT_EQ(cable.faults(1).replaced, 1u);
  EXPECT_EQ(cable.faults(0).dropped, 1u);
  EXPECT_EQ(senderExit, 1) << logs;
  EXPECT_TRUE(senderLog.find("(error -310)") != std::string::npos ||
              senderLog.find("(error -307)") != std::string::npos)
      << logs;
  // The receiver refused the end (NAKs): no word of a file that may be complete over there.
  EXPECT_EQ(senderLog.find("nothing answered the end of the file"), std::string::npos) << logs;
  EXPECT_EQ(receiverExit, 1) << logs;
  EXPECT_TRUE(testsupport::readFile(target + "/received.bin").empty()) << logs;
}

const std::string kAck = "06", kNak = "15";

// rx answers the EOT and leaves at once, so when that answer is lost nothing answers our
// EOT sent again: rx has the whole file, and our sender, which cannot know it, fails (-307)
// but says that every packet was acknowledged and where to look.
TEST(SingleLossAtTheEnd, ALeavingReceiversLostLastAnswerIsNamed) {
  testsupport::TempDir dir("single-loss-end");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  const Bytes content = DataWithoutFours();
  ASSERT_TRUE(testsupport::writeFile(source + "/data.bin", content));
  nullmodem::CableOptions options;
  nullmodem::ByteRule rule;
  int direction = -1;
  ASSERT_TRUE(nullmodem::parseByteRule("0:" + kAck + "#6:drop", &direction, &rule));
  options.direction[0].rules.push_back(rule);  // what rx sends
  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(peer.open(options, &error)) << error;
  nullmodem::ChildProcess sender;
  const std::string senderLog = dir.file("sender.log");
  ASSERT_TRUE(sender.start(
      Ferrow({"send", "--1k", "data.bin"}, peer.slavePath(), source, senderLog), &error))
      << error;
  ASSERT_TRUE(
      peer.launch({{"rx", "-c", "received.bin"}, target, {}, -1, -1, dir.file("rx.log")}, &error))
      << error;
  const int senderExit = sender.wait(60000);
  const int receiverExit = peer.wait(20000);
  const std::string log = testsupport::readText(senderLog);
  EXPECT_EQ(peer.faults(0).dropped, 1u);
  EXPECT_EQ(receiverExit, 0);
  EXPECT_TRUE(testsupport::readFile(target + "/received.bin") == content);
  EXPECT_EQ(senderExit, 1) << log;
  EXPECT_NE(log.find("ferrow: send failed: EOT character not ACKed (error -307)\n"
                     "ferrow: every packet was acknowledged, but nothing answered the end of the "
                     "file"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cable, SingleLoss,
    ::testing::Values(
        // ferrow -> ferrow
        LossCase{"FerrowAck5", Pair::kFerrowToFerrow, {"1:" + kAck + "#5:drop"}},
        LossCase{"FerrowNak",
                 Pair::kFerrowToFerrow,
                 {"0:" + Position(kFrame + 500) + ":drop", "1:" + kNak + "#1:drop"}},
        LossCase{"FerrowEot", Pair::kFerrowToFerrow, {"0:04#2:drop"}},
        LossCase{
            "FerrowStart4", Pair::kFerrowToFerrow, {"0:" + Position(3 * kFrame + 1) + ":drop"}},
        LossCase{"FerrowCheck2", Pair::kFerrowToFerrow, {"0:" + Position(2 * kFrame) + ":drop"}},
        // the ACK of the EOT, the last byte of a single file's transfer: the receiver, which
        // has the file, answers the sender's EOT sent again
        LossCase{"FerrowEotAck", Pair::kFerrowToFerrow, {"1:" + kAck + "#6:drop"}},
        // in a batch (the header's ACK comes first)
        LossCase{"FerrowBatchEotAck", Pair::kFerrowToFerrowBatch, {"1:" + kAck + "#7:drop"}},
        // sx -k -> ferrow
        LossCase{"SxAck5", Pair::kSxToFerrow, {"1:" + kAck + "#5:drop"}},
        LossCase{"SxEot", Pair::kSxToFerrow, {"0:04#2:drop"}},
        LossCase{"SxStart4", Pair::kSxToFerrow, {"0:" + Position(3 * kFrame + 1) + ":drop"}},
        LossCase{"SxCheck2", Pair::kSxToFerrow, {"0:" + Position(2 * kFrame) + ":drop"}},
        // ferrow -> rx -c
        LossCase{"RxAck5", Pair::kFerrowToRx, {"1:" + kAck + "#5:drop"}},
        LossCase{"RxNak",
                 Pair::kFerrowToRx,
                 {"0:" + Position(kFrame + 500) + ":drop", "1:" + kNak + "#1:drop"}},
        LossCase{"RxEot", Pair::kFerrowToRx, {"0:04#2:drop"}},
        LossCase{"RxStart4", Pair::kFerrowToRx, {"0:" + Position(3 * kFrame + 1) + ":drop"}},
        // ferrow -> rb (YMODEM batch): the header's ACK, a packet's ACK, the EOT's ACK
        LossCase{"RbHeaderAck", Pair::kFerrowToRb, {"1:" + kAck + "#1:drop"}},
        LossCase{"RbAck3", Pair::kFerrowToRb, {"1:" + kAck + "#3:drop"}},
        LossCase{"RbEotAck", Pair::kFerrowToRb, {"1:" + kAck + "#7:drop"}},
        LossCase{"RbCheck2", Pair::kFerrowToRb, {"0:" + Position(kHeader + 2 * kFrame) + ":drop"}}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

}  // namespace

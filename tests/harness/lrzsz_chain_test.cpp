// lrzsz sends to lrzsz through every piece of the harness:
//   sx/sb -> PeerRelay -> pty -> pump -> NullModem -> pump -> PeerRelay -> rx/rb
// so that a lost, added or reordered byte anywhere in the relays fails a transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "line_recorder.h"
#include "nullmodem/null_modem.h"
#include "nullmodem/peer_relay.h"
#include "nullmodem/program_cable.h"
#include "slave_pump.h"
#include "test_files.h"

namespace {

using nullmodem::ChildOptions;
using testsupport::Bytes;

constexpr int kPeerTimeoutMs = 60000;
constexpr int kFromSender = 1;  // on the receiver's relay: bytes sent to the receiver

// One pair of programs with their options and the sizes of the files to send. A case that is not a
// batch needs exactly one size, as its receiver is given one output name.
struct ChainCase {
  const char* name;
  std::vector<std::string> sender;    // files are appended
  std::vector<std::string> receiver;  // single file: the output name is appended
  bool batch;
  std::vector<std::size_t> sizes;
};

// GoogleTest finds this through the argument's namespace; without it a failing case would be
// printed as raw bytes.
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

class LrzszChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(LrzszChain, FilesArriveIntact) {
  const ChainCase& c = GetParam();
  testsupport::TempDir dir("chain");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  std::vector<std::string> names;
  std::vector<Bytes> contents;
  ChildOptions sender{c.sender, source, {}, -1, -1, dir.file("sender.log")};
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    names.push_back("file" + std::to_string(i) + ".bin");
    contents.push_back(testsupport::randomBytes(c.sizes[i], static_cast<std::uint32_t>(i + 7)));
    ASSERT_TRUE(testsupport::writeFile(source + "/" + names[i], contents[i]));
    sender.argv.push_back(names[i]);
  }
  ChildOptions receiver{c.receiver, target, {}, -1, -1, dir.file("receiver.log")};
  // sx and rx carry no file name over the line, so the receiver must be told one; a batch brings
  // its own names.
  if (!c.batch) receiver.argv.push_back("received.bin");

  std::string error;
  // Locals are destroyed in reverse order: the pumps before the relays and the cable whose
  // terminals they join, and the recorder after the relay that was given its trace().
  testsupport::LineRecorder recorder;
  nullmodem::NullModem cable;
  nullmodem::PeerRelay sending, receiving;
  testsupport::SlavePump senderPump, receiverPump;
  ASSERT_TRUE(cable.start(&error)) << error;
  // Built from the receiving end back, so the path to the receiver is joined before the sender
  // starts.
  ASSERT_TRUE(receiving.start(receiver, &error, recorder.trace())) << error;
  ASSERT_TRUE(receiverPump.start(cable.slavePath(1), receiving.slavePath(), &error)) << error;
  ASSERT_TRUE(sending.start(sender, &error)) << error;
  ASSERT_TRUE(senderPump.start(sending.slavePath(), cable.slavePath(0), &error)) << error;

  const int senderExit = sending.wait(kPeerTimeoutMs);
  const int receiverExit = receiving.wait(kPeerTimeoutMs);
  const std::string eot =
      testsupport::describe(testsupport::eotExchanges(recorder.chunks(), kFromSender));
  // Only reported: how the end of the transfer was exchanged does not decide the test.
  std::cout << "[eot] " << c.name << ": " << eot << std::endl;
  RecordProperty("eot", eot);
  // EXPECT and not ASSERT, so after a bad exit the other log and the files are still looked at.
  EXPECT_EQ(senderExit, 0) << testsupport::readText(dir.file("sender.log"));
  EXPECT_EQ(receiverExit, 0) << testsupport::readText(dir.file("receiver.log"));

  if (c.batch) {
    // Comparing the whole listing also catches a file too many.
    EXPECT_EQ(testsupport::listDirectory(target), names);
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_TRUE(testsupport::readFile(target + "/" + names[i]) == contents[i]) << names[i];
  } else {
    bool found = false;
    // found tells a missing file from an empty one.
    Bytes got = testsupport::readFile(target + "/received.bin", &found);
    EXPECT_TRUE(found);
    // XMODEM sends no length, so the last packet's padding stays in the file: 5000 bytes in
    // 128-byte packets arrive as 40 * 128 = 5120.
    EXPECT_TRUE(got == testsupport::paddedToRecord(contents[0]))
        << got.size() << " bytes, sent " << contents[0].size();
  }
}

// The sizes leave a partly filled last packet, go one byte over 1 KiB or, in a batch, give an
// empty file. The case names become part of the test names, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, LrzszChain,
    ::testing::Values(ChainCase{"Checksum", {"sx"}, {"rx"}, false, {5000}},
                      ChainCase{"Crc", {"sx"}, {"rx", "-c"}, false, {5000}},
                      ChainCase{"OneK", {"sx", "-k"}, {"rx", "-c"}, false, {70001}},
                      ChainCase{"Batch", {"sb"}, {"rb"}, true, {3000, 70001}},
                      ChainCase{"BatchOneK", {"sb", "-k"}, {"rb"}, true, {1025, 0}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// Two lrzsz programs joined directly by a paced program cable, no terminal on the way: the
// file arrives intact, no sooner than the line allows, with both processor times reported.
TEST(ProgramCableLrzsz, SxToRxOverAPacedLine) {
  testsupport::TempDir dir("cable");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  // A multiple of both 128 and 1024, so no padding is added and the copy can be compared with the
  // content itself.
  const Bytes content = testsupport::randomBytes(4096, 9);
  ASSERT_TRUE(testsupport::writeFile(source + "/data.bin", content));
  nullmodem::CableOptions options;
  options.direction[0].bitsPerSecond = options.direction[1].bitsPerSecond = 115200;
  nullmodem::ProgramCable cable;
  std::string error;
  ASSERT_TRUE(cable.open(options, &error)) << error;
  // Taken before the launches: start-up time can only lengthen the measured span, so a slow host
  // cannot break the lower bound.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      cable.launch(0, {{"sx", "-k", "data.bin"}, source, {}, -1, -1, dir.file("sx.log")}, &error))
      << error;
  ASSERT_TRUE(
      cable.launch(1, {{"rx", "-c", "copy.bin"}, target, {}, -1, -1, dir.file("rx.log")}, &error))
      << error;
  EXPECT_EQ(cable.wait(0, kPeerTimeoutMs), 0) << testsupport::readText(dir.file("sx.log"));
  EXPECT_EQ(cable.wait(1, kPeerTimeoutMs), 0) << testsupport::readText(dir.file("rx.log"));
  // 4 KiB and the packets' framing at 11,520 bytes/s: at least 0.35 s.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
  EXPECT_TRUE(testsupport::readFile(target + "/copy.bin") == content);
  // Framing only adds to the content sx sends, and rx must at least acknowledge it.
  EXPECT_GE(cable.forwarded(0), content.size());
  EXPECT_GT(cable.forwarded(1), 0u);
  EXPECT_GT(cable.processorTime(1).total(), 0.0) << "rx's processor time not reported";
}

}  // namespace

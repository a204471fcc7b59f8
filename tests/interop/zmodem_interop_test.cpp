// Our ZMODEM sender with lrzsz's rz (and once rb) on the other end, behind a PeerRelay as in
// the other interop tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer_run.h"

namespace {

using testsupport::Bytes;

constexpr std::time_t kDate = 1577934245;  // a date rz must take over: 2020-01-02 03:04:05 UTC

struct ZCase {
  const char* name;
  std::vector<std::string> rz;    // rz and its options
  std::vector<std::string> ours;  // xfer's options
  std::vector<testsupport::CaseFile> files;
  std::size_t partial;  // bytes of the first file already at the receiver (rz -r)
};

const ZCase kCases[] = {
    {"OneFile", {"rz"}, {"--zmodem"}, {{"data.bin", 300 * 1024}}, 0},
    {"SeveralWithEmptyAndSpace",
     {"rz"},
     {"--zmodem"},
     {{"a.bin", 1025}, {"empty.bin", 0}, {"with space.txt", 20000}},
     0},
    {"EscapeAll", {"rz"}, {"--zmodem", "--escape"}, {{"data.bin", 50000}}, 0},
    {"ReceiverEscapes", {"rz", "-e"}, {"--zmodem"}, {{"data.bin", 50000}}, 0},
    {"ResumeIntoRzR", {"rz", "-r"}, {"--zmodem", "--resume"}, {{"data.bin", 200000}}, 100000},
    // A YMODEM receiver asks with 'C': the files go by YMODEM instead.
    {"YmodemReceiverRb", {"rb"}, {"--zmodem"}, {{"a.bin", 30000}, {"with space.txt", 1025}}, 0},
};

void PrintTo(const ZCase& c, std::ostream* out) { *out << c.name; }

class ZmodemToRz : public ::testing::TestWithParam<ZCase> {};

TEST_P(ZmodemToRz, FilesArriveExactWithTheirTimes) {
  const ZCase& c = GetParam();
  testsupport::TempDir dir("zinterop");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  std::vector<Bytes> contents;
  ASSERT_TRUE(testsupport::writeDatedFiles(source, c.files, 31, kDate, &contents));
  std::size_t total = 0;
  for (const testsupport::CaseFile& f : c.files) total += f.size;
  if (c.partial > 0) {
    const Bytes& first = contents[0];
    ASSERT_TRUE(testsupport::writeFile(target + "/" + c.files[0].name,
                                       Bytes(first.begin(), first.begin() + c.partial)));
  }

  testsupport::PeerRunOptions options;
  options.peer.argv = c.rz;
  options.peer.workingDirectory = target;
  options.peer.logPath = dir.file("rz.log");
  options.ours = {"send"};
  options.ours.insert(options.ours.end(), c.ours.begin(), c.ours.end());
  for (const testsupport::CaseFile& f : c.files) options.ours.push_back(f.name);
  options.ourDirectory = source;
  options.ourLog = dir.file("xfer.log");
  testsupport::PeerRun run;
  std::string error;
  ASSERT_TRUE(testsupport::RunWithPeer(XFER_PATH, options, &run, &error)) << error;
  EXPECT_EQ(run.ourExit, 0) << run.logs();
  EXPECT_EQ(run.peerExit, 0) << run.logs();
  EXPECT_EQ(testsupport::datedFilesDiffer(target, c.files, contents, kDate), "") << run.logs();
  if (c.partial > 0) {
    // rz -r continued from the kilobyte below what it held: far less than the file went.
    EXPECT_LT(run.toPeer, total * 3 / 4) << run.logs();
    EXPECT_GT(run.toPeer, total - c.partial) << run.logs();
  }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, ZmodemToRz, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ZCase>& info) {
                           return std::string(info.param.name);
                         });

// tqAbort (xfer's time-out) sends the cancel: rz stops at once, and so do we.
TEST(ZmodemCancel, FromOurSideRzStops) {
  testsupport::TempDir dir("zcancel");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  ASSERT_TRUE(testsupport::writeFile(source + "/big.bin", testsupport::randomBytes(1 << 20, 5)));
  testsupport::PeerRunOptions options;
  options.peer.argv = {"rz"};
  options.peer.workingDirectory = target;
  options.peer.logPath = dir.file("rz.log");
  options.ours = {"send", "--zmodem", "big.bin"};
  options.ourDirectory = source;
  options.ourLog = dir.file("xfer.log");
  options.ourTimeoutSeconds = 3;
  // Paced, so that the file is far from done when the cancel comes.
  options.line.direction[0].bitsPerSecond = 115200;
  options.line.direction[1].bitsPerSecond = 115200;
  testsupport::PeerRun run;
  std::string error;
  ASSERT_TRUE(testsupport::RunWithPeer(XFER_PATH, options, &run, &error)) << error;
  EXPECT_NE(run.ourExit, 0) << run.logs();
  EXPECT_NE(run.peerExit, 0) << run.logs();
  EXPECT_NE(run.peerExit, nullmodem::ChildProcess::kTimedOut) << run.logs();
  EXPECT_LT(run.peerStopSeconds, 5) << run.logs();
}

}  // namespace

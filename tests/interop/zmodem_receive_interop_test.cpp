// lrzsz's sz sending to our ZMODEM receiver (xfer receive --zmodem), sz behind a PeerRelay as
// in the other interop tests: the files arrive exact, with their dates; a cancel from either
// end stops both at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "peer_run.h"

namespace {

using testsupport::Bytes;

// Given to the source files and looked for on the received ones, so a receiver that left the time
// of arrival on them would fail.
constexpr std::time_t kDate = 1577934245;  // 2020-01-02 03:04:05 UTC

struct SzCase {
  const char* name;
  std::vector<std::string> sz;    // sz and its options
  std::vector<std::string> ours;  // xfer's receive options
  std::vector<testsupport::CaseFile> files;
};

// The sizes include the edges: an empty file, 1025 bytes, one more than a kilobyte, and 8192, an
// exact multiple of it. The other rows vary the sender's options or ask for escaping from our
// side.
const SzCase kCases[] = {
    {"OneFile", {"sz"}, {"--zmodem"}, {{"data.bin", 300 * 1024}}},
    {"SeveralWithEmptyAndSpace",
     {"sz"},
     {"--zmodem"},
     {{"a.bin", 1025}, {"empty.bin", 0}, {"with space.txt", 20000}, {"d.bin", 8192}}},
    {"EightKSubpackets", {"sz", "-8"}, {"--zmodem"}, {{"data.bin", 100000}}},
    {"Crc16", {"sz", "-o"}, {"--zmodem"}, {{"data.bin", 50000}}},
    {"SenderEscapes", {"sz", "-e"}, {"--zmodem"}, {{"data.bin", 50000}}},
    {"WeAskForEscaping", {"sz"}, {"--zmodem", "--escape"}, {{"data.bin", 50000}}},
    {"SenderWindow", {"sz", "-w", "4096"}, {"--zmodem"}, {{"data.bin", 50000}}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const SzCase& c, std::ostream* out) { *out << c.name; }

class ZmodemFromSz : public ::testing::TestWithParam<SzCase> {};

TEST_P(ZmodemFromSz, FilesArriveExactWithTheirDates) {
  const SzCase& c = GetParam();
  testsupport::TempDir dir("zrxinterop");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  std::vector<Bytes> contents;
  ASSERT_TRUE(testsupport::writeDatedFiles(source, c.files, 57, kDate, &contents));
  testsupport::PeerRunOptions options;
  options.peer.argv = c.sz;
  // The names are relative, which works because sz runs in the source directory.
  for (const testsupport::CaseFile& f : c.files) options.peer.argv.push_back(f.name);
  options.peer.workingDirectory = source;
  options.peer.logPath = dir.file("sz.log");
  options.ours = {"receive"};
  options.ours.insert(options.ours.end(), c.ours.begin(), c.ours.end());
  options.ours.push_back(target);
  options.ourDirectory = target;
  options.ourLog = dir.file("xfer.log");
  testsupport::PeerRun run;
  std::string error;
  ASSERT_TRUE(testsupport::RunWithPeer(XFER_PATH, options, &run, &error)) << error;
  EXPECT_EQ(run.ourExit, 0) << run.logs();
  EXPECT_EQ(run.peerExit, 0) << run.logs();
  // For the row with four files the log has to say "files 4", so the empty file is counted like
  // the others.
  EXPECT_NE(run.xferLog.find("files " + std::to_string(c.files.size())), std::string::npos)
      << run.logs();
  // Sorted to match the listing: a.bin, empty.bin, "with space.txt", d.bin becomes a.bin, d.bin,
  // empty.bin, "with space.txt". Comparing the whole list also catches leftover files, which the
  // check of contents below is not asked about.
  std::vector<std::string> names;
  for (const testsupport::CaseFile& f : c.files) names.push_back(f.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(testsupport::listDirectory(target), names) << run.logs();
  EXPECT_EQ(testsupport::datedFilesDiffer(target, c.files, contents, kDate), "") << run.logs();
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, ZmodemFromSz, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SzCase>& info) {
                           return std::string(info.param.name);
                         });

// A cancel from either end, on a paced line so that the file is far from done: both ends
// stop within seconds, and nothing is reported as a success.
struct CancelCase {
  const char* name;
  bool weCancel;  // xfer's time-out (tqAbort); otherwise sz is terminated
};

class ZmodemCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(ZmodemCancel, BothEndsStopAtOnce) {
  const CancelCase& c = GetParam();
  testsupport::TempDir dir("zrxcancel");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  ASSERT_TRUE(testsupport::writeFile(source + "/big.bin", testsupport::randomBytes(1 << 20, 5)));
  testsupport::PeerRunOptions options;
  options.peer.argv = {"sz", "big.bin"};
  options.peer.workingDirectory = source;
  options.peer.logPath = dir.file("sz.log");
  options.ours = {"receive", "--zmodem", target};
  options.ourDirectory = target;
  options.ourLog = dir.file("xfer.log");
  // When sz is to end the transfer, our own time-out is put at 60 seconds, far behind the signal
  // sent after 2, so that it cannot be what stops the run.
  options.ourTimeoutSeconds = c.weCancel ? 3 : 60;
  // The file is 8388608 bits, which takes more than 70 seconds at this rate, so both the 3-second
  // time-out and the 2-second signal fall early in the transfer.
  options.line.direction[0].bitsPerSecond = 115200;
  options.line.direction[1].bitsPerSecond = 115200;
  if (!c.weCancel) {
    options.whileRunning = [](nullmodem::PeerRelay& peer) {
      // Gives the transfer time to get going, so that the signal interrupts a file and not the
      // opening exchange.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      // SIGTERM can be caught, which lets sz send its cancel before it ends; SIGKILL would leave
      // our receiver with mere silence.
      ASSERT_EQ(kill(peer.pid(), SIGTERM), 0);
    };
  }
  testsupport::PeerRun run;
  std::string error;
  ASSERT_TRUE(testsupport::RunWithPeer(XFER_PATH, options, &run, &error)) << error;
  EXPECT_EQ(run.ourExit, 1) << run.logs();
  EXPECT_NE(run.peerExit, 0) << run.logs();
  // Needed besides the check for nonzero, which a peer that hung until its time ran out could pass
  // as well.
  EXPECT_NE(run.peerExit, nullmodem::ChildProcess::kTimedOut) << run.logs();
  EXPECT_LT(run.peerStopSeconds, 5) << run.logs();
  // The exit code is 1 in both cases, so only the result in xfer's log tells which end stopped the
  // transfer.
  if (!c.weCancel) {
    // The sender's cancel, not our time-out, ended it.
    EXPECT_NE(run.xferLog.find("result -309"), std::string::npos) << run.logs();
  }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, ZmodemCancel,
                         ::testing::Values(CancelCase{"FromOurSide", true},
                                           CancelCase{"FromSz", false}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

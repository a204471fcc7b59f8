// lrzsz's sz sending to our ZMODEM receiver (xfer receive --zmodem), sz behind a PeerRelay as
// in the other interop tests: the files arrive exact, with their dates; a cancel from either
// end stops both at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nullmodem/peer_relay.h"
#include "test_files.h"
#include "xfer_process.h"

namespace {

using nullmodem::ChildOptions;
using testsupport::Bytes;

constexpr time_t kDate = 1577934245;  // 2020-01-02 03:04:05 UTC

struct SentFile {
  std::string name;
  std::size_t size;
};

struct SzCase {
  const char* name;
  std::vector<std::string> sz;    // sz and its options
  std::vector<std::string> ours;  // xfer's receive options
  std::vector<SentFile> files;
};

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

void PrintTo(const SzCase& c, std::ostream* out) { *out << c.name; }

class ZmodemFromSz : public ::testing::TestWithParam<SzCase> {};

TEST_P(ZmodemFromSz, FilesArriveExactWithTheirDates) {
  const SzCase& c = GetParam();
  testsupport::TempDir dir("zrxinterop");
  const std::string source = dir.subdir("source");
  const std::string target = dir.subdir("target");
  std::vector<Bytes> contents;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    contents.push_back(
        testsupport::randomBytes(c.files[i].size, static_cast<std::uint32_t>(57 + i)));
    const std::string path = source + "/" + c.files[i].name;
    ASSERT_TRUE(testsupport::writeFile(path, contents[i]));
    struct timespec times[2] = {{kDate, 0}, {kDate, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  ChildOptions sz;
  sz.argv = c.sz;
  for (const SentFile& f : c.files) sz.argv.push_back(f.name);
  sz.workingDirectory = source;
  sz.logPath = dir.file("sz.log");
  std::vector<std::string> ours = {"receive"};
  ours.insert(ours.end(), c.ours.begin(), c.ours.end());
  ours.push_back(target);

  std::string error;
  nullmodem::PeerRelay peer;
  ASSERT_TRUE(peer.open(&error)) << error;
  testsupport::XferProcess xfer;
  testsupport::XferOptions options{peer.slavePath(), ours, target, dir.file("xfer.log"), 60};
  ASSERT_TRUE(xfer.start(XFER_PATH, options, &error)) << error;
  ASSERT_TRUE(peer.launch(sz, &error)) << error;
  const int ourExit = xfer.wait();
  const int szExit = peer.wait(10000);
  const std::string logs =
      "xfer:\n" + xfer.log() + "sz:\n" + testsupport::readText(dir.file("sz.log"));
  EXPECT_EQ(ourExit, 0) << logs;
  EXPECT_EQ(szExit, 0) << logs;
  EXPECT_NE(xfer.log().find("files " + std::to_string(c.files.size())), std::string::npos) << logs;
  std::vector<std::string> names;
  for (const SentFile& f : c.files) names.push_back(f.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(testsupport::listDirectory(target), names) << logs;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const std::string path = target + "/" + c.files[i].name;
    EXPECT_TRUE(testsupport::readFile(path) == contents[i]) << c.files[i].name << "\n" << logs;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mtime, kDate) << c.files[i].name;
  }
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
  ChildOptions sz;
  sz.argv = {"sz", "big.bin"};
  sz.workingDirectory = source;
  sz.logPath = dir.file("sz.log");
  nullmodem::CableOptions cable;
  cable.direction[0].bitsPerSecond = 115200;
  cable.direction[1].bitsPerSecond = 115200;
  std::string error;
  nullmodem::PeerRelay peer;
  ASSERT_TRUE(peer.open(cable, &error)) << error;
  testsupport::XferProcess xfer;
  testsupport::XferOptions options{peer.slavePath(),
                                   {"receive", "--zmodem", target},
                                   target,
                                   dir.file("xfer.log"),
                                   c.weCancel ? 3 : 60};
  ASSERT_TRUE(xfer.start(XFER_PATH, options, &error)) << error;
  ASSERT_TRUE(peer.launch(sz, &error)) << error;
  if (!c.weCancel) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(kill(peer.pid(), SIGTERM), 0);
  }
  const int ourExit = xfer.wait();
  const auto stopped = std::chrono::steady_clock::now();
  const int szExit = peer.wait(10000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  const std::string logs =
      "xfer:\n" + xfer.log() + "sz:\n" + testsupport::readText(dir.file("sz.log"));
  EXPECT_EQ(ourExit, 1) << logs;
  EXPECT_NE(szExit, 0) << logs;
  EXPECT_NE(szExit, nullmodem::ChildProcess::kTimedOut) << logs;
  EXPECT_LT(seconds, 5) << logs;
  if (!c.weCancel) {
    // The sender's cancel, not our time-out, ended it.
    EXPECT_NE(xfer.log().find("result -309"), std::string::npos) << logs;
  }
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, ZmodemCancel,
                         ::testing::Values(CancelCase{"FromOurSide", true},
                                           CancelCase{"FromSz", false}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

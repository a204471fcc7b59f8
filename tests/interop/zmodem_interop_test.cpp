// Our ZMODEM sender with lrzsz's rz (and once rb) on the other end, behind a PeerRelay as in
// the other interop tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "nullmodem/peer_relay.h"
#include "test_files.h"
#include "xfer_process.h"

namespace {

using nullmodem::ChildOptions;
using testsupport::Bytes;

constexpr int kToPeer = 1;

struct SendFile {
  std::string name;
  std::size_t size;
};

struct ZCase {
  const char* name;
  std::vector<std::string> rz;    // rz and its options
  std::vector<std::string> ours;  // xfer's options
  std::vector<SendFile> files;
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
  std::size_t total = 0;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    contents.push_back(
        testsupport::randomBytes(c.files[i].size, static_cast<std::uint32_t>(31 + i)));
    const std::string path = source + "/" + c.files[i].name;
    ASSERT_TRUE(testsupport::writeFile(path, contents[i]));
    // A date rz must take over: 2020-01-02 03:04:05 UTC.
    struct timespec times[2] = {{1577934245, 0}, {1577934245, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    total += c.files[i].size;
  }
  if (c.partial > 0) {
    const Bytes& first = contents[0];
    ASSERT_TRUE(testsupport::writeFile(target + "/" + c.files[0].name,
                                       Bytes(first.begin(), first.begin() + c.partial)));
  }

  ChildOptions rz;
  rz.argv = c.rz;
  rz.workingDirectory = target;
  rz.logPath = dir.file("rz.log");
  std::vector<std::string> ours = {"send"};
  ours.insert(ours.end(), c.ours.begin(), c.ours.end());
  for (const SendFile& f : c.files) ours.push_back(f.name);

  std::string error;
  nullmodem::PeerRelay peer;
  ASSERT_TRUE(peer.open(&error)) << error;
  testsupport::XferProcess xfer;
  testsupport::XferOptions options{peer.slavePath(), ours, source, dir.file("xfer.log"), 60};
  ASSERT_TRUE(xfer.start(XFER_PATH, options, &error)) << error;
  ASSERT_TRUE(peer.launch(rz, &error)) << error;
  const int ourExit = xfer.wait();
  const int rzExit = peer.wait(10000);
  const std::string logs =
      "xfer:\n" + xfer.log() + "rz:\n" + testsupport::readText(dir.file("rz.log"));
  EXPECT_EQ(ourExit, 0) << logs;
  EXPECT_EQ(rzExit, 0) << logs;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const std::string path = target + "/" + c.files[i].name;
    EXPECT_TRUE(testsupport::readFile(path) == contents[i]) << c.files[i].name << "\n" << logs;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mtime, 1577934245) << c.files[i].name;
  }
  if (c.partial > 0) {
    // rz -r continued from the kilobyte below what it held: far less than the file went.
    EXPECT_LT(peer.forwarded(kToPeer), total * 3 / 4) << logs;
    EXPECT_GT(peer.forwarded(kToPeer), total - c.partial) << logs;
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
  ChildOptions rz;
  rz.argv = {"rz"};
  rz.workingDirectory = target;
  rz.logPath = dir.file("rz.log");
  nullmodem::CableOptions cable;
  // Paced, so that the file is far from done when the cancel comes.
  cable.direction[0].bitsPerSecond = 115200;
  cable.direction[1].bitsPerSecond = 115200;
  std::string error;
  nullmodem::PeerRelay peer;
  ASSERT_TRUE(peer.open(cable, &error)) << error;
  testsupport::XferProcess xfer;
  testsupport::XferOptions options{
      peer.slavePath(), {"send", "--zmodem", "big.bin"}, source, dir.file("xfer.log"), 3};
  ASSERT_TRUE(xfer.start(XFER_PATH, options, &error)) << error;
  ASSERT_TRUE(peer.launch(rz, &error)) << error;
  const int ourExit = xfer.wait();
  const auto stopped = std::chrono::steady_clock::now();
  const int rzExit = peer.wait(10000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  const std::string logs =
      "xfer:\n" + xfer.log() + "rz:\n" + testsupport::readText(dir.file("rz.log"));
  EXPECT_NE(ourExit, 0) << logs;
  EXPECT_NE(rzExit, 0) << logs;
  EXPECT_NE(rzExit, nullmodem::ChildProcess::kTimedOut) << logs;
  EXPECT_LT(seconds, 5) << logs;
}

}  // namespace

// The receiver's files on a real file system, through the shipped libraries and a
// pseudo-terminal: a symbolic link planted under a name the sender uses is refused, and a
// failed or abandoned transfer leaves no descriptor open (the sanitizer build runs this too).
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ferrow32.h"
#include "pseudo_terminal.h"
#include "tamrel32.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSoh = 1, kAck = 6, kCan = 24;

uint16_t Crc(const Bytes& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

Bytes Packet(int number, Bytes data) {
  data.resize(128, 0);
  Bytes p;
  p.reserve(data.size() + 5);
  p.push_back(kSoh);
  p.push_back(static_cast<uint8_t>(number));
  p.push_back(static_cast<uint8_t>(255 - number));
  p.insert(p.end(), data.begin(), data.end());
  const uint16_t crc = Crc(data);
  p.push_back(static_cast<uint8_t>(crc >> 8));
  p.push_back(static_cast<uint8_t>(crc & 0xFF));
  return p;
}

Bytes Header(const std::string& name, const std::string& size) {
  Bytes field(name.begin(), name.end());
  field.push_back(0);
  field.insert(field.end(), size.begin(), size.end());
  return Packet(0, field);
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A batch receive on COM1 with the test on the master side of the line, in a fresh directory
// that is the current one while the test runs.
class ReceivedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ferrow-received-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(mkdir((root_ + "/in").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "/outside").c_str(), 0700), 0);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(chdir((root_ + "/in").c_str()), 0);
    ASSERT_TRUE(line_.ok());
    line_.MapAs(1);
  }
  void TearDown() override {
    if (!previous_.empty()) {
      EXPECT_EQ(chdir(previous_.c_str()), 0);
    }
    EXPECT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
  }

  void Open() {
    ASSERT_EQ(SioReset(0, 4096, 4096), 0);
    ASSERT_EQ(tqAcquire(0), 0);
    ASSERT_EQ(tqStartRx(0, "", 'C', 1), 1);
    ASSERT_EQ(tqDriver(0), 1);  // the handshake
    ASSERT_EQ(line_.Receive(1), Bytes{'C'});
  }
  void Close() {
    EXPECT_EQ(tqRelease(0), 0);
    SioDone(0);
  }
  // Sends bytes, runs the driver until it has answered or has ended, and reads `answers`
  // bytes of its reply (a stop's CANs included).
  Bytes Exchange(const Bytes& bytes, size_t answers) {
    line_.Send(bytes);
    const int32_t before = tqGetParameter(0, TQ_BYTES_SENT);
    for (int i = 0; i < 100 && tqGetParameter(0, TQ_BYTES_SENT) - before < int32_t(answers); ++i) {
      if (tqDriver(0) == 0) break;
    }
    return line_.Receive(answers);
  }
  int32_t RunToEnd() {
    for (int i = 0; i < 100 && tqDriver(0) == 1; ++i) {
    }
    return tqGetParameter(0, TQ_LAST_ERROR);
  }

  PseudoTerminal line_;
  std::string root_;
  std::string previous_;
};

TEST_F(ReceivedFiles, SymbolicLinkInTheWayIsRefused) {
  const std::string target = root_ + "/outside/target.txt";
  std::ofstream(target) << "keep";
  ASSERT_EQ(symlink(target.c_str(), "victim.txt"), 0);
  ASSERT_EQ(symlink((root_ + "/outside/new.txt").c_str(), "dangling.txt"), 0);
  for (const char* name : {"victim.txt", "dangling.txt"}) {
    SCOPED_TRACE(name);
    Open();
    EXPECT_EQ(Exchange(Header(name, "4"), 3), (Bytes{kCan, kCan, kCan}));  // no ACK
    EXPECT_EQ(RunToEnd(), TQ_ERR_CANNOT_OPEN_FILE);
    Close();
  }
  EXPECT_EQ(ReadText(target), "keep");
  struct stat info;
  EXPECT_NE(stat((root_ + "/outside/new.txt").c_str(), &info), 0);
}

// The far end cancels after the first packet: the partial file stays, closed.
TEST_F(ReceivedFiles, FailedTransferLeavesNoDescriptorOpen) {
  const int before = OpenDescriptors();
  Open();
  EXPECT_EQ(Exchange(Header("part.bin", "1000"), 2), (Bytes{kAck, 'C'}));
  EXPECT_EQ(Exchange(Packet(1, Bytes(128, 'x')), 1), Bytes{kAck});
  line_.Send({kCan, kCan});
  EXPECT_EQ(RunToEnd(), TQ_ERR_CANCELLED);
  Close();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(ReadText("part.bin"), std::string(128, 'x'));
}

// The application gives up on a transfer that still runs: tqRelease closes its file.
TEST_F(ReceivedFiles, ReleaseClosesTheFileOfATransferStillRunning) {
  const int before = OpenDescriptors();
  Open();
  EXPECT_EQ(Exchange(Header("open.bin", "1000"), 2), (Bytes{kAck, 'C'}));
  EXPECT_EQ(Exchange(Packet(1, Bytes(128, 'y')), 1), Bytes{kAck});
  Close();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(ReadText("open.bin"), std::string(128, 'y'));
}

}  // namespace

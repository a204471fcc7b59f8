// ferrow send --zmodem with rz on the other end of the line (behind a PeerRelay): --window
// reaches the driver, which then asks for an answer every quarter of the window.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "nullmodem/peer_relay.h"
#include "program_run.h"

namespace tools_test {
namespace {

const std::string kFerrow = FERROW_PROGRAM;
constexpr int kToRz = 1;  // the relay's direction of what rz is sent

struct Sent {
  ProgramResult ours;
  int rzExit = -1;
  int queries = 0;  // ZCRCQ subpacket ends (ZDLE 'j') rz was sent
  std::string copy;
};

// A data ZDLE goes as ZDLE 'X', so ZDLE 'j' on the line only ever ends a subpacket.
Sent SendToRz(const std::string& content, const std::vector<std::string>& options) {
  const std::string from = FreshDirectory("window-from"), to = FreshDirectory("window-to");
  WriteFile(from + "/data.bin", content);
  std::atomic<int> queries{0};
  unsigned char last = 0;  // the relay thread's own
  nullmodem::PeerRelay peer;
  std::string error;
  EXPECT_TRUE(peer.open(&error, [&](int direction, const unsigned char* data, std::size_t size) {
    if (direction != kToRz) return;
    for (std::size_t i = 0; i < size; ++i) {
      if (last == 0x18 && data[i] == 'j') ++queries;
      last = data[i];
    }
  })) << error;
  nullmodem::ChildOptions rz;
  rz.argv = {"rz"};
  rz.workingDirectory = to;
  rz.logPath = to + "/../rz.log";
  EXPECT_TRUE(peer.launch(rz, &error)) << error;
  std::vector<std::string> argv = {kFerrow, "send", "--device", peer.slavePath(), "--zmodem"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("data.bin");
  Sent sent;
  sent.ours = RunProgram(argv, {}, from, 60000);
  sent.rzExit = peer.wait(20000);
  peer.stop();
  sent.queries = queries;
  sent.copy = ReadFile(to + "/data.bin");
  return sent;
}

TEST(ZmodemSend, WindowAsksForAZackEveryQuarterOfIt) {
  const std::string content = TestBytes(64 * 1024, 9);
  const Sent streaming = SendToRz(content, {});
  ASSERT_EQ(streaming.ours.exitCode, 0) << streaming.ours.err;
  EXPECT_EQ(streaming.rzExit, 0);
  EXPECT_TRUE(streaming.copy == content);
  const Sent windowed = SendToRz(content, {"--window", "4"});
  ASSERT_EQ(windowed.ours.exitCode, 0) << windowed.ours.err;
  EXPECT_EQ(windowed.rzExit, 0);
  EXPECT_TRUE(windowed.copy == content);
  // 4 KiB: a ZCRCQ after each KiB (the last subpacket ends the frame with ZCRCE). Without a
  // window one goes every quarter of what the stream runs ahead, at most every 16 KiB: on
  // this fast line a few.
  EXPECT_GE(windowed.queries, 60) << windowed.ours.err;
  EXPECT_LE(streaming.queries, 16);
}

}  // namespace
}  // namespace tools_test

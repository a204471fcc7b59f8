// ferrow inside a real picocom, driven on a pseudo-terminal as a person uses it: C-a C-s or
// C-a C-r, the file name, Enter; picocom runs our command with the serial line as its
// standard input and output. The far end of the serial line is lrzsz or ferrow itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "nullmodem/peer_relay.h"
#include "program_run.h"

namespace tools_test {
namespace {

using Clock = std::chrono::steady_clock;
const std::string kFerrow = FERROW_PROGRAM;

bool PicocomInstalled() {
  for (const char* path : {"/usr/bin/picocom", "/usr/local/bin/picocom"}) {
    if (access(path, X_OK) == 0) return true;
  }
  return false;
}

// picocom on a terminal of its own (a pseudo-terminal the test types into and reads).
class Picocom {
 public:
  bool Start(const std::vector<std::string>& arguments, const std::string& dir) {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      if (slave > 2) close(slave);
      close(master_);
      if (chdir(dir.c_str()) != 0) _exit(126);
      // A plain terminal: picocom's file prompt then reads a line instead of driving the
      // cursor with escape sequences.
      setenv("TERM", "dumb", 1);
      std::vector<char*> argv = {const_cast<char*>("picocom")};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp("picocom", argv.data());
      _exit(127);
    }
    close(slave);
    reader_ = std::thread([this] { Read(); });
    return pid_ > 0;
  }

  ~Picocom() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }

  void Type(const std::string& keys) {
    for (char key : keys) {
      // One key at a time, as fingers do: picocom reads its escape key and the command apart.
      if (write(master_, &key, 1) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Waits until the screen shows text; true when it did within the time.
  bool WaitFor(const std::string& text, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string Screen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_;
  }

  // Quits picocom (C-a C-x) and returns its exit code.
  int Quit() {
    Type("\x01\x18");
    const auto end = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (Clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  void Read() {
    char buffer[4096];
    while (!stop_) {
      pollfd watch = {master_, POLLIN, 0};
      if (poll(&watch, 1, 50) <= 0) continue;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      screen_.append(buffer, n);
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string screen_;
};

struct PicocomCase {
  const char* name;
  bool send;                      // C-a C-s (else C-a C-r)
  std::string ourCommand;         // --send-cmd or --receive-cmd
  std::string typed;              // what the person types at picocom's prompt
  std::vector<std::string> peer;  // the far end, in its own directory
  std::string arrives;            // where the file lands, relative to the test directory
};

void PrintTo(const PicocomCase& c, std::ostream* out) { *out << c.name; }

class InsidePicocom : public ::testing::TestWithParam<PicocomCase> {};

TEST_P(InsidePicocom, TransferRunsFromTheKeyboardAndTheLineKeepsPicocomsSettings) {
  if (!PicocomInstalled()) GTEST_SKIP() << "picocom is not installed";
  const PicocomCase& c = GetParam();
  const std::string dir = FreshDirectory(std::string("picocom-") + c.name);
  const std::string far = dir + "/far";
  ASSERT_EQ(mkdir(far.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/in").c_str(), 0700), 0);
  const std::string content = TestBytes(30 * 1024 + 5, 23);
  WriteFile((c.send ? dir : far) + "/data.bin", content);

  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(peer.open(&error)) << error;
  nullmodem::ChildOptions peerOptions;
  peerOptions.argv = c.peer;
  peerOptions.workingDirectory = far;
  peerOptions.logPath = dir + "/peer.log";
  // A far-end sender waits for us; a far-end receiver starts once our sender runs, as a
  // person starts the board's receiver after the command (or the other way round).
  if (!c.send) {
    ASSERT_TRUE(peer.launch(peerOptions, &error)) << error;
  }

  Picocom picocom;
  ASSERT_TRUE(picocom.Start(
      {"-b", "115200", c.send ? "--send-cmd" : "--receive-cmd", c.ourCommand, peer.slavePath()},
      dir));
  ASSERT_TRUE(picocom.WaitFor("Terminal ready", 10000)) << picocom.Screen();
  const int device = open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY);
  termios before;
  ASSERT_EQ(tcgetattr(device, &before), 0);

  picocom.Type(c.send ? "\x01\x13" : "\x01\x12");
  ASSERT_TRUE(picocom.WaitFor("*** file: ", 5000)) << picocom.Screen();
  picocom.Type(c.typed + "\n");
  ASSERT_TRUE(picocom.WaitFor("$ " + c.ourCommand, 5000)) << picocom.Screen();
  if (c.send) {
    ASSERT_TRUE(peer.launch(peerOptions, &error)) << error;
  }

  ASSERT_TRUE(picocom.WaitFor("*** exit status: ", 60000)) << picocom.Screen();
  EXPECT_TRUE(picocom.WaitFor("*** exit status: 0 ***", 1000)) << picocom.Screen();
  EXPECT_EQ(peer.wait(20000), 0) << ReadFile(dir + "/peer.log");
  std::string arrived = ReadFile(dir + "/" + c.arrives);
  if (arrived.size() > content.size()) arrived.resize(content.size());  // XMODEM's padding
  EXPECT_TRUE(arrived == content) << arrived.size() << " of " << content.size();

  // picocom's line is as picocom set it, and picocom carries on.
  termios after;
  ASSERT_EQ(tcgetattr(device, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), B115200);
  close(device);
  EXPECT_EQ(picocom.Quit(), 0) << picocom.Screen();
}

const PicocomCase kPicocomCases[] = {
    {"SendBatchToRb",
     true,
     kFerrow + " send --stdio --batch --1k",
     "data.bin",
     {"rb"},
     "far/data.bin"},
    {"SendXmodemToRx",
     true,
     kFerrow + " send --stdio --1k",
     "data.bin",
     {"rx", "-c", "data.bin"},
     "far/data.bin"},
    {"SendToOurStreamingReceiver",
     true,
     kFerrow + " send --stdio --batch --1k",
     "data.bin",
     {kFerrow, "receive", "--stdio", "--batch", "--stream", "-q"},
     "far/data.bin"},
    {"ReceiveBatchFromSb",
     false,
     kFerrow + " receive --stdio --batch",
     "in",
     {"sb", "-k", "data.bin"},
     "in/data.bin"},
    {"ReceiveXmodemFromSx",
     false,
     kFerrow + " receive --stdio",
     "in/data.bin",
     {"sx", "data.bin"},
     "in/data.bin"},
    {"SendZmodemToRz",
     true,
     kFerrow + " send --stdio --zmodem",
     "data.bin",
     {"rz"},
     "far/data.bin"},
    {"ReceiveZmodemFromSz",
     false,
     kFerrow + " receive --stdio --zmodem",
     "in",
     {"sz", "data.bin"},
     "in/data.bin"},
    {"ReceiveFromOurSender",
     false,
     kFerrow + " receive --stdio --batch",
     "in",
     {kFerrow, "send", "--stdio", "--batch", "--1k", "-q", "data.bin"},
     "in/data.bin"},
};

INSTANTIATE_TEST_SUITE_P(Peers, InsidePicocom, ::testing::ValuesIn(kPicocomCases),
                         [](const ::testing::TestParamInfo<PicocomCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tools_test

// ferrow send|receive --stdio: the line is standard input and output, as terminal programs
// and remote shells give it. Over a socket pair and pipes with lrzsz and with ferrow itself
// on the far end, and on a pseudo-terminal that is the program's controlling terminal (as
// a remote shell's login has it), whose settings must come back byte for byte however the
// program ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "program_run.h"

namespace tools_test {
namespace {

using Clock = std::chrono::steady_clock;
const std::string kFerrow = FERROW_PROGRAM;

// The far end of a --stdio line: a program with its standard input and output on fds.
struct FarEnd {
  nullmodem::ChildProcess child;
  bool Start(std::vector<std::string> argv, int in, int out, const std::string& dir,
             std::string* error) {
    nullmodem::ChildOptions options;
    options.argv = std::move(argv);
    options.workingDirectory = dir;
    options.stdinFd = in;
    options.stdoutFd = out;
    options.logPath = dir + "/far-end.log";
    return child.start(options, error);
  }
};

struct StdioCase {
  const char* name;
  std::vector<std::string> ours;  // ferrow's words before the file
  std::vector<std::string> far;   // the far end's command before the file
  bool weSend;
  bool batch;  // the far end names the file
  bool pipes;  // two pipes instead of one socket pair
};

const StdioCase kStdioCases[] = {
    {"ToRxCrc", {"send", "--stdio"}, {"rx", "-c"}, true, false, false},
    {"ToRxOneK", {"send", "--stdio", "--1k"}, {"rx", "-c"}, true, false, false},
    {"ToRbBatchOneK", {"send", "--stdio", "--batch", "--1k"}, {"rb"}, true, true, false},
    {"ToRbOverPipes", {"send", "--stdio", "--batch"}, {"rb"}, true, true, true},
    {"FromSxChecksum", {"receive", "--stdio", "--checksum"}, {"sx"}, false, false, false},
    {"FromSxOneK", {"receive", "--stdio"}, {"sx", "-k"}, false, false, false},
    {"FromSbBatch", {"receive", "--stdio", "--batch"}, {"sb", "-k"}, false, true, false},
    {"FromSbStreaming", {"receive", "--stdio", "--batch", "--stream"}, {"sb"}, false, true, false},
    {"FromSbOverPipes", {"receive", "--stdio", "--batch"}, {"sb"}, false, true, true},
    {"ToOurReceiverStreaming",
     {"send", "--stdio", "--batch", "--1k"},
     {kFerrow, "receive", "--stdio", "--batch", "--stream", "-q"},
     true,
     true,
     false},
    {"FromOurSender",
     {"receive", "--stdio"},
     {kFerrow, "send", "--stdio", "--1k", "-q"},
     false,
     false,
     false},
    {"ToRzZmodem", {"send", "--stdio", "--zmodem"}, {"rz"}, true, true, false},
    {"FromSzZmodem", {"receive", "--stdio", "--zmodem"}, {"sz"}, false, true, false},
    {"FromSzZmodemOverPipes", {"receive", "--stdio", "--zmodem"}, {"sz"}, false, true, true},
    {"ToOurZmodemReceiver",
     {"send", "--stdio", "--zmodem"},
     {kFerrow, "receive", "--stdio", "--zmodem", "-q"},
     true,
     true,
     false},
};

void PrintTo(const StdioCase& c, std::ostream* out) { *out << c.name; }

class StdioLine : public ::testing::TestWithParam<StdioCase> {};

TEST_P(StdioLine, FileCrossesExactlyAndReportsStayOffTheLine) {
  const StdioCase& c = GetParam();
  const std::string dir = FreshDirectory(std::string("stdio-") + c.name);
  const std::string source = dir + "/source", target = dir + "/target";
  ASSERT_EQ(mkdir(source.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  const std::string content = TestBytes(70 * 1024 + 33, 17);
  WriteFile(source + "/data.bin", content);

  // ours[0] talks to far[0]; the far end's input and output are far[0] and far[1].
  int ours[2], far[2];
  if (c.pipes) {
    int toUs[2], toFar[2];
    ASSERT_EQ(pipe2(toUs, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(toFar, O_CLOEXEC), 0);
    ours[0] = toUs[0];
    ours[1] = toFar[1];
    far[0] = toFar[0];
    far[1] = toUs[1];
  } else {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ours[0] = ours[1] = pair[0];
    far[0] = far[1] = pair[1];
  }

  std::vector<std::string> farArgv = c.far;
  if (!c.weSend) farArgv.push_back("data.bin");
  if (c.weSend && !c.batch) farArgv.push_back("data.bin");
  FarEnd peer;
  std::string error;
  ASSERT_TRUE(peer.Start(farArgv, far[0], far[1], c.weSend ? target : source, &error)) << error;

  std::vector<std::string> argv = {kFerrow};
  argv.insert(argv.end(), c.ours.begin(), c.ours.end());
  argv.push_back(c.weSend ? "data.bin" : (c.batch ? target : target + "/data.bin"));
  nullmodem::ChildOptions options;
  options.argv = argv;
  options.workingDirectory = source;
  options.stdinFd = ours[0];
  options.stdoutFd = ours[1];
  options.logPath = dir + "/ferrow.err";
  nullmodem::ChildProcess ferrow;
  ASSERT_TRUE(ferrow.start(options, &error)) << error;
  for (int fd : {ours[0], ours[1], far[0], far[1]}) close(fd);

  const int code = ferrow.wait(60000);
  const int farCode = peer.child.wait(20000);
  const std::string err = ReadFile(dir + "/ferrow.err");
  EXPECT_EQ(code, 0) << err << ReadFile(dir + "/far-end.log");
  EXPECT_EQ(farCode, 0) << ReadFile(dir + "/far-end.log");
  std::string arrived = ReadFile(target + "/data.bin");
  // XMODEM pads the last packet with SUBs (our receiver keeps them, as the report says).
  if (!c.batch && arrived.size() > content.size()) arrived.resize(content.size());
  EXPECT_TRUE(arrived == content) << arrived.size() << " of " << content.size() << " bytes";
  // The reports went to standard error, since standard output was the line.
  EXPECT_NE(err.find("ferrow: "), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Peers, StdioLine, ::testing::ValuesIn(kStdioCases),
                         [](const ::testing::TestParamInfo<StdioCase>& info) {
                           return std::string(info.param.name);
                         });

// Copies bytes between a pseudo-terminal's master and a socket until told to stop.
class MasterRelay {
 public:
  MasterRelay(int master, int socket) : master_(master), socket_(socket) {
    thread_ = std::thread([this] { Run(); });
  }
  ~MasterRelay() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    char buffer[4096];
    while (!stop_) {
      pollfd watch[2] = {{master_, POLLIN, 0}, {socket_, POLLIN, 0}};
      if (poll(watch, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(watch[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(watch[i].fd, buffer, sizeof buffer);
        if (n <= 0) continue;
        const int to = i == 0 ? socket_ : master_;
        for (ssize_t done = 0; done < n;) {
          const ssize_t put = write(to, buffer + done, n - done);
          if (put <= 0) break;
          done += put;
        }
      }
    }
  }
  int master_, socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// `stty -g` of the terminal behind fd.
std::string SttyOf(int fd) {
  const std::string path = ttyname(fd);
  FILE* out = popen(("stty -g < " + path).c_str(), "r");
  char line[512] = {};
  if (out != nullptr) {
    if (fgets(line, sizeof line, out) == nullptr) line[0] = '\0';
    pclose(out);
  }
  return line;
}

// ferrow started as a remote shell starts a command: in a session of its own whose
// controlling terminal is the pseudo-terminal, which is its standard input, output and error.
pid_t StartOnTerminal(const std::string& slavePath, const std::vector<std::string>& words,
                      const std::string& dir) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  const int fd = open(slavePath.c_str(), O_RDWR);  // the first terminal opened: controlling
  if (fd < 0) _exit(126);
  ioctl(fd, TIOCSCTTY, 0);
  dup2(fd, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  if (fd > 2) close(fd);
  if (chdir(dir.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

int WaitExit(pid_t pid, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (Clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

bool IsRaw(int master) {
  termios tio;
  return tcgetattr(master, &tio) == 0 && !(tio.c_lflag & ICANON);
}

bool Eventually(const std::function<bool()>& probe, int ms = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return probe();
}

enum class Ending { kSuccess, kFailure, kInterrupt, kTerminate, kInsistingInterrupt };

struct TerminalCase {
  const char* name;
  Ending ending;
  int exitCode;
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

class ControllingTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(ControllingTerminal, SettingsComeBackByteForByte) {
  const TerminalCase& c = GetParam();
  const std::string dir = FreshDirectory(std::string("ctty-") + c.name);
  const std::string content = TestBytes(40 * 1024, 5);
  WriteFile(dir + "/data.bin", content);
  const std::string target = dir + "/target";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);

  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const std::string slavePath = ttyname(slave);
  // A login's terminal: cooked, echoing, signals on, 38400.
  termios tio;
  tcgetattr(slave, &tio);
  tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  tio.c_iflag |= ICRNL | IXON;
  tio.c_oflag |= OPOST | ONLCR;
  cfsetspeed(&tio, B38400);
  tcsetattr(slave, TCSANOW, &tio);
  const std::string before = SttyOf(slave);
  ASSERT_FALSE(before.empty());

  std::vector<std::string> words = {kFerrow};
  if (c.ending == Ending::kFailure) {
    words.insert(words.end(), {"receive", "--stdio", "--timeout", "1", "got.bin"});
  } else {
    words.insert(words.end(), {"send", "--stdio", "--1k", "data.bin"});
  }
  const pid_t pid = StartOnTerminal(slavePath, words, dir);
  ASSERT_GT(pid, 0);
  // The far end starts once the line is raw, as a person starts the terminal's receiver
  // after typing the command.
  ASSERT_TRUE(Eventually([&] { return IsRaw(master); }));

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::unique_ptr<MasterRelay> relay;
  FarEnd receiver;
  if (c.ending == Ending::kSuccess) {
    relay = std::make_unique<MasterRelay>(master, pair[0]);
    std::string error;
    ASSERT_TRUE(receiver.Start({kFerrow, "receive", "--stdio", "-q", "target/data.bin"}, pair[1],
                               pair[1], dir, &error))
        << error;
  }
  if (c.ending == Ending::kInterrupt || c.ending == Ending::kInsistingInterrupt) {
    kill(pid, SIGINT);
    if (c.ending == Ending::kInsistingInterrupt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(pid, SIGINT);
    }
  }
  if (c.ending == Ending::kTerminate) kill(pid, SIGTERM);

  const int code = WaitExit(pid, 30000);
  if (c.ending == Ending::kSuccess) {
    EXPECT_EQ(receiver.child.wait(20000), 0);
    std::string arrived = ReadFile(target + "/data.bin");
    EXPECT_TRUE(arrived.substr(0, content.size()) == content);
  }
  relay.reset();
  EXPECT_EQ(code, c.exitCode);
  EXPECT_EQ(SttyOf(slave), before);
  close(pair[0]);
  close(pair[1]);
  close(master);
  close(slave);
}

const TerminalCase kTerminalCases[] = {
    {"Success", Ending::kSuccess, 0},
    {"Failure", Ending::kFailure, 1},
    {"Interrupt", Ending::kInterrupt, 130},
    {"Terminate", Ending::kTerminate, 130},
    {"InsistingInterrupt", Ending::kInsistingInterrupt, 128 + SIGINT},
};

INSTANTIATE_TEST_SUITE_P(Endings, ControllingTerminal, ::testing::ValuesIn(kTerminalCases),
                         [](const ::testing::TestParamInfo<TerminalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tools_test

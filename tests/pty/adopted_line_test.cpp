// The shipped tamrel32 on descriptors it adopts through TAMREL_COMn=fd:R[,W]: a terminal the
// caller holds (made raw at once, put back exactly), pipes and a socket pair (no settings),
// and what happens when the far end goes.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "pseudo_terminal.h"
#include "tamrel32.h"
#include "termios2_probe.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Adopt(const std::string& name) { setenv("TAMREL_COM1", name.c_str(), 1); }

std::string Name(int readFd, int writeFd = -1) {
  return "fd:" + std::to_string(readFd) + (writeFd >= 0 ? "," + std::to_string(writeFd) : "");
}

// Reads what the library wrote, up to count bytes, giving up after two seconds of silence.
Bytes ReadSome(int fd, size_t count) {
  Bytes got;
  while (got.size() < count) {
    pollfd watch = {fd, POLLIN, 0};
    if (poll(&watch, 1, 2000) <= 0) break;
    uint8_t chunk[4096];
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

// Every byte the library hands out within a bound, by SioGets.
Bytes Collect(size_t count) {
  Bytes got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    char chunk[512];
    SioWaitRx(0, 100000);
    const int32_t n = SioGets(0, chunk, sizeof chunk);
    if (n < 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

Bytes AllByteValues() {
  Bytes bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

class AdoptedLine : public ::testing::Test {
 protected:
  void TearDown() override {
    SioUnGetc(0, 0);
    SioDone(0);
  }
};

// A terminal in the state a shell leaves it: cooked, echoing, with signals, a custom rate.
struct CookedTerminal {
  int master = -1;
  int slave = -1;
  CookedTerminal() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    termios tio;
    tcgetattr(slave, &tio);
    tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    tio.c_iflag |= ICRNL | IXON;
    tio.c_oflag |= OPOST | ONLCR;
    cfsetspeed(&tio, B57600);
    tcsetattr(slave, TCSANOW, &tio);
  }
  ~CookedTerminal() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

TEST_F(AdoptedLine, TerminalIsRawAtOnceKeepsItsRateAndIsPutBackExactly) {
  CookedTerminal terminal;
  ASSERT_GE(terminal.slave, 0);
  const Bytes before = KernelSettings(terminal.slave);
  const int flagsBefore = fcntl(terminal.slave, F_GETFL);
  Adopt(Name(terminal.slave));
  ASSERT_EQ(SioReset(0, 1024, 1024), 0);

  termios tio;
  ASSERT_EQ(tcgetattr(terminal.slave, &tio), 0);
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(tio.c_iflag & (ICRNL | IXON | ISTRIP));
  EXPECT_FALSE(tio.c_oflag & OPOST);
  EXPECT_EQ(KernelOutputRate(terminal.slave), 57600u);
  // The rate belongs to whoever gave the terminal: asked for another, it stays.
  EXPECT_EQ(SioBaud(0, 115200), 1);
  EXPECT_EQ(KernelOutputRate(terminal.slave), 57600u);

  // Bytes cross untouched both ways (no CR/NL translation, no XON/XOFF, no signals).
  const Bytes all = AllByteValues();
  ASSERT_EQ(SioPuts(0, reinterpret_cast<const char*>(all.data()), 256), 256) << SioWinError();
  EXPECT_EQ(ReadSome(terminal.master, 256), all);
  ASSERT_EQ(write(terminal.master, all.data(), all.size()), 256);
  EXPECT_EQ(Collect(256), all);

  ASSERT_EQ(SioDone(0), 1);
  EXPECT_EQ(KernelSettings(terminal.slave), before);
  EXPECT_EQ(fcntl(terminal.slave, F_GETFL), flagsBefore);  // still open, blocking again
}

// stdin and stdout of a shell: two descriptors, one terminal, one open file.
TEST_F(AdoptedLine, OneTerminalBehindTwoDescriptorsEndsAsItWas) {
  CookedTerminal terminal;
  ASSERT_GE(terminal.slave, 0);
  const int second = dup(terminal.slave);
  const Bytes before = KernelSettings(terminal.slave);
  const int flagsBefore = fcntl(terminal.slave, F_GETFL);
  Adopt(Name(terminal.slave, second));
  ASSERT_EQ(SioReset(0, 1024, 1024), 0);
  EXPECT_NE(fcntl(second, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(SioPutc(0, '\n'), 0);
  EXPECT_EQ(ReadSome(terminal.master, 1), Bytes{'\n'});
  ASSERT_EQ(SioDone(0), 1);
  EXPECT_EQ(KernelSettings(terminal.slave), before);
  EXPECT_EQ(fcntl(second, F_GETFL), flagsBefore);
  close(second);
}

TEST_F(AdoptedLine, PipesCarryEveryByteAndHaveNoSettingsToFailOn) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  Adopt(Name(in[0], out[1]));
  ASSERT_EQ(SioReset(0, 1024, 1024), 0);
  EXPECT_EQ(SioBaud(0, 115200), 1);
  EXPECT_EQ(SioParms(0, 2, 0, 7), 0);
  EXPECT_EQ(SioFlow(0, 'H'), 0);
  EXPECT_EQ(SioDTR(0, 'C'), 1);
  EXPECT_EQ(SioBrkSig(0, 'A'), 1);
  EXPECT_EQ(SioWaitRx(0, 20000), 0);  // silence waits and says so

  Bytes big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(write(in[1], big.data(), big.size()), static_cast<ssize_t>(big.size()));
  EXPECT_EQ(SioWaitRx(0, 1000000), 1);
  EXPECT_GT(SioRxQue(0), 0);
  EXPECT_EQ(Collect(big.size()), big);
  ASSERT_EQ(SioPuts(0, reinterpret_cast<const char*>(big.data()), 20000), 20000);
  EXPECT_EQ(ReadSome(out[0], big.size()), big);

  ASSERT_EQ(SioDone(0), 1);
  EXPECT_EQ(fcntl(in[0], F_GETFL) & O_NONBLOCK, 0);  // left open, as they were
  EXPECT_EQ(fcntl(out[1], F_GETFL) & O_NONBLOCK, 0);
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

// The far end closes its side: what it sent before is read, then the line fails with the
// system's error at once instead of waiting as a silent line would.
TEST_F(AdoptedLine, FarEndGoneIsAnErrorAfterItsLastBytes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Adopt(Name(pair[0]));
  ASSERT_EQ(SioReset(0, 1024, 1024), 0);
  ASSERT_EQ(write(pair[1], "bye", 3), 3);
  close(pair[1]);
  EXPECT_EQ(SioWaitRx(0, 1000000), 1);
  EXPECT_EQ(Collect(3), (Bytes{'b', 'y', 'e'}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SioWaitRx(0, 2000000), 1);  // the loss is news: the read tells it
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(SioGetc(0), TAMREL_ERR_SYSTEM);
  EXPECT_EQ(SioWinError(), EPIPE);
  // Writing to it fails too, without a SIGPIPE ending the process.
  EXPECT_EQ(SioPutc(0, 'x'), TAMREL_ERR_SYSTEM);
  EXPECT_EQ(SioDone(0), 1);
  close(pair[0]);
}

// A far end that takes nothing: a write gives up after its bound and says how much went.
TEST_F(AdoptedLine, WriteToAStuckReaderReturnsWhatWentWithinItsBound) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  Adopt(Name(in[0], out[1]));
  ASSERT_EQ(SioReset(0, 1024, 1024), 0);
  std::vector<char> block(1 << 20, 'z');
  const auto start = std::chrono::steady_clock::now();
  const int32_t written = SioPuts(0, block.data(), static_cast<int32_t>(block.size()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<int32_t>(block.size()));
  EXPECT_LT(took, std::chrono::seconds(5));
  SioDone(0);
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

TEST_F(AdoptedLine, BadNamesAndDescriptorsAreRefused) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const struct {
    std::string name;
    int error;
  } cases[] = {
      {"fd:", EINVAL},
      {"fd:x", EINVAL},
      {"fd:3,", EINVAL},
      {"fd:0,1,2", EINVAL},
      {"fd:1000", EBADF},                       // not open
      {Name(pipeEnds[1]), EBADF},               // a write end cannot be read
      {Name(pipeEnds[0], pipeEnds[0]), EBADF},  // nor a read end written
      {"fd:99999999999", EINVAL},
  };
  for (const auto& c : cases) {
    Adopt(c.name);
    EXPECT_EQ(SioReset(0, 1024, 1024), TAMREL_ERR_SYSTEM) << c.name;
    EXPECT_EQ(SioWinError(), c.error) << c.name;
    SioDone(0);
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST_F(AdoptedLine, ADescriptorServesOnePortAtATime) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Adopt(Name(pair[0]));
  setenv("TAMREL_COM2", Name(pair[0]).c_str(), 1);
  ASSERT_EQ(SioReset(0, 1024, 1024), 0);
  EXPECT_EQ(SioReset(1, 1024, 1024), TAMREL_ERR_SYSTEM);
  EXPECT_EQ(SioWinError(), EBUSY);
  SioDone(1);
  SioDone(0);
  EXPECT_EQ(SioReset(1, 1024, 1024), 0);  // free again once closed
  SioDone(1);
  unsetenv("TAMREL_COM2");
  close(pair[0]);
  close(pair[1]);
}

}  // namespace

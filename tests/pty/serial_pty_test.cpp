// The shipped tamrel32 on a real pseudo-terminal.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "pseudo_terminal.h"
#include "tamrel32.h"

namespace {

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line_.ok());
    line_.MapAs(1);
    ASSERT_EQ(SioReset(0, 1024, 1024), 0);
  }
  void TearDown() override {
    SioUnGetc(0, 0);  // the slot outlives the port: leave it empty for the next test
    for (int32_t port = 0; port < 9; ++port) SioDone(port);
  }

  // Waits until the library sees count bytes waiting on port 0.
  static bool Waiting(int32_t count) {
    return Eventually([count] { return SioRxQue(0) >= count; });
  }

  static std::vector<uint8_t> AllByteValues() {
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
  }

  PseudoTerminal line_;
};

TEST_F(PtyTest, OpensAt19200EightNoneOneWithoutFlowControlInRawMode) {
  const termios tio = line_.Settings();
  EXPECT_EQ(line_.OutputRate(), 19200u);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(tio.c_cflag & PARENB);
  EXPECT_FALSE(tio.c_cflag & CSTOPB);
  EXPECT_FALSE(tio.c_cflag & CRTSCTS);
  EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF | IXANY));
  EXPECT_TRUE(tio.c_cflag & CLOCAL);
  EXPECT_TRUE(tio.c_cflag & CREAD);
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(tio.c_oflag & OPOST);
  EXPECT_FALSE(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK));
  EXPECT_EQ(tio.c_cc[VSTART], 17);
  EXPECT_EQ(tio.c_cc[VSTOP], 19);
  EXPECT_EQ(SioDTR(0, 'R'), 0);
  EXPECT_EQ(SioRTS(0, 'R'), 0);
}

TEST_F(PtyTest, AllByteValuesGoOutUnchanged) {
  const std::vector<uint8_t> all = AllByteValues();
  EXPECT_EQ(SioPuts(0, reinterpret_cast<const char*>(all.data()), 256), 256);
  EXPECT_EQ(line_.Receive(256), all);
  for (int32_t byte : {0x0D, 0x0A, 0x11, 0x13, 0x03, 0xFF}) EXPECT_EQ(SioPutc(0, byte), 0);
  EXPECT_EQ(line_.Receive(6), (std::vector<uint8_t>{0x0D, 0x0A, 0x11, 0x13, 0x03, 0xFF}));
}

// SioWaitRx sleeps until a byte arrives or the time has passed, and a line whose far end
// has hung up waits the whole time instead of waking at once again and again.
TEST_F(PtyTest, WaitingForInputEndsWhenAByteArrivesOrTheTimeHasPassed) {
  using Clock = std::chrono::steady_clock;
  auto msSince = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  Clock::time_point start = Clock::now();
  EXPECT_EQ(SioWaitRx(0, 60000), 0);
  EXPECT_GE(msSince(start), 59);

  std::thread far([this] {
    usleep(30000);
    line_.Send({0x41});
  });
  start = Clock::now();
  EXPECT_EQ(SioWaitRx(0, 5000000), 1);
  const auto waited = msSince(start);
  far.join();
  EXPECT_GE(waited, 25);
  EXPECT_LT(waited, 2500);  // well before the five seconds, on a loaded machine too
  EXPECT_EQ(SioGetc(0), 0x41);

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  setenv("TAMREL_COM2", ptsname(master), 1);
  ASSERT_EQ(SioReset(1, 1024, 1024), 0);
  close(master);
  start = Clock::now();
  EXPECT_EQ(SioWaitRx(1, 80000), 0);
  EXPECT_GE(msSince(start), 79);
}

// The library's descriptor closed behind its back: the wait itself reports it (no check of
// the descriptor before each wait), at once, as a failed system call.
TEST_F(PtyTest, WaitingOnADescriptorClosedBehindTheLibrarysBackFailsAtOnce) {
  int fd = -1;
  for (int candidate = 0; candidate < 1024 && fd < 0; ++candidate) {
    char link[64], target[256];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", candidate);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == line_.slave()) fd = candidate;
  }
  ASSERT_GE(fd, 0);
  ASSERT_EQ(close(fd), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SioWaitRx(0, 5000000), -103);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(SioWinError(), EBADF);
}

// SioWaitAny wakes for a byte on any port of the set, names that port, and otherwise waits
// the whole time; a bad set is refused before any wait.
TEST_F(PtyTest, WaitingOnSeveralPortsEndsWhenAnyOfThemHasAByte) {
  using Clock = std::chrono::steady_clock;
  auto msSince = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  PseudoTerminal second;
  PseudoTerminal third;
  ASSERT_TRUE(second.ok() && third.ok());
  second.MapAs(3);
  third.MapAs(5);
  ASSERT_EQ(SioReset(2, 1024, 1024), 0);
  ASSERT_EQ(SioReset(4, 1024, 1024), 0);
  const int32_t ports[] = {0, 2, 4};

  Clock::time_point start = Clock::now();
  EXPECT_EQ(SioWaitAny(ports, 3, 60000), TAMREL_NO_DATA);
  EXPECT_GE(msSince(start), 59);

  // A byte on the last port, not the first, ends the wait and is named.
  std::thread far([&third] {
    usleep(30000);
    third.Send({0x5A});
  });
  start = Clock::now();
  EXPECT_EQ(SioWaitAny(ports, 3, 5000000), 4);
  const auto waited = msSince(start);
  far.join();
  EXPECT_GE(waited, 25);
  EXPECT_LT(waited, 2500);
  EXPECT_EQ(SioGetc(4), 0x5A);

  // A pushed-back byte counts as waiting, at once.
  ASSERT_EQ(SioUnGetc(2, 7), 0);
  EXPECT_EQ(SioWaitAny(ports, 3, 5000000), 2);
  EXPECT_EQ(SioGetc(2), 7);

  EXPECT_EQ(SioWaitAny(nullptr, 1, 1000), TAMREL_ERR_BAD_PORT);
  EXPECT_EQ(SioWaitAny(ports, 0, 1000), TAMREL_ERR_BAD_PORT);
  const int32_t notOpen[] = {0, 6};
  EXPECT_EQ(SioWaitAny(notOpen, 2, 1000), TAMREL_ERR_NOT_OPEN);
}

// The wait over several ports is one wait of the system's: the thread sleeps through it
// (a handful of context switches, not one per millisecond), also with a port of the set hung
// up (its far end closed), which is left out of the wait instead of waking it at once.
TEST_F(PtyTest, WaitingOnSeveralPortsSleepsAlsoWithOneHungUp) {
  auto second = std::make_unique<PseudoTerminal>();
  PseudoTerminal third;
  ASSERT_TRUE(second->ok() && third.ok());
  second->MapAs(3);
  third.MapAs(5);
  ASSERT_EQ(SioReset(2, 1024, 1024), 0);
  ASSERT_EQ(SioReset(4, 1024, 1024), 0);
  const int32_t ports[] = {0, 2, 4};
  auto switches = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
  };
  for (bool hungUp : {false, true}) {
    SCOPED_TRACE(hungUp);
    if (hungUp) second.reset();
    const auto start = std::chrono::steady_clock::now();
    const long before = switches();
    EXPECT_EQ(SioWaitAny(ports, 3, 300000), TAMREL_NO_DATA);
    EXPECT_LT(switches() - before, 20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(299));
  }
  // The ports that work still end the wait.
  third.Send({0x33});
  EXPECT_EQ(SioWaitAny(ports, 3, 5000000), 4);
  EXPECT_EQ(SioGetc(4), 0x33);
}

TEST_F(PtyTest, AllByteValuesComeInUnchanged) {
  const std::vector<uint8_t> all = AllByteValues();
  line_.Send(all);
  ASSERT_TRUE(Waiting(256));
  std::vector<uint8_t> got;
  for (int i = 0; i < 128; ++i) got.push_back(static_cast<uint8_t>(SioGetc(0)));
  char rest[200];
  EXPECT_EQ(SioGets(0, rest, sizeof rest), 128);
  got.insert(got.end(), rest, rest + 128);
  EXPECT_EQ(got, all);
  EXPECT_EQ(SioGetc(0), -100);
  EXPECT_EQ(SioGets(0, rest, sizeof rest), 0);
}

TEST_F(PtyTest, PushBackComesFirstAndADrainTakesEverything) {
  EXPECT_EQ(SioGetc(0), -100);
  line_.Send({1, 2, 3});
  ASSERT_TRUE(Waiting(3));
  ASSERT_EQ(SioUnGetc(0, 200), 0);
  EXPECT_EQ(SioRxQue(0), 3);  // the pushed-back byte is not counted
  EXPECT_EQ(SioGetc(0), 200);
  EXPECT_EQ(SioGetc(0), 1);
  ASSERT_EQ(SioUnGetc(0, 'P'), 0);
  char buffer[8];
  EXPECT_EQ(SioGets(0, buffer, 8), 1);
  EXPECT_EQ(buffer[0], 'P');
  ASSERT_EQ(SioUnGetc(0, 9), 0);
  EXPECT_EQ(SioRxClear(0), 0);
  EXPECT_EQ(SioGetc(0), -100);
  EXPECT_EQ(SioRxQue(0), 0);
}

TEST_F(PtyTest, QueueCountsAndLineErrors) {
  EXPECT_EQ(SioRxQue(0), 0);
  line_.Send({1, 2, 3, 4, 5});
  ASSERT_TRUE(Waiting(5));
  EXPECT_EQ(SioRxQue(0), 5);
  ASSERT_EQ(SioPuts(0, "hello", 5), 5);
  ASSERT_EQ(line_.Receive(5).size(), 5u);
  EXPECT_EQ(SioTxQue(0), 0);
  EXPECT_EQ(SioTxClear(0), 0);
  EXPECT_EQ(SioStatus(0, -1), 0);  // a pseudo-terminal keeps no error counters
}

TEST_F(PtyTest, RateCodesSetTheTableRates) {
  const uint32_t table[] = {110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  for (int32_t code = 0; code < 10; ++code) {
    EXPECT_EQ(SioBaud(0, code), 1) << "code " << code;
    EXPECT_EQ(line_.OutputRate(), table[code]) << "code " << code;
  }
}

TEST_F(PtyTest, FreeRatesAreSetExactlyOrRefused) {
  for (int32_t rate : {10, 14400, 2400, 250000, 1000000}) {
    const uint32_t before = line_.OutputRate();
    const int32_t result = SioBaud(0, rate);
    ASSERT_TRUE(result == 0 || result == 1) << "rate " << rate;
    EXPECT_EQ(line_.OutputRate(), result ? static_cast<uint32_t>(rate) : before) << rate;
  }
  // This kernel's pseudo-terminals take any rate.
  EXPECT_EQ(SioBaud(0, 10), 1);
  EXPECT_EQ(SioBaud(0, 14400), 1);
}

// A negative rate is refused and the line keeps its rate.
TEST_F(PtyTest, NegativeRatesAreRefusedAndLeaveTheLine) {
  ASSERT_EQ(SioBaud(0, 8), 1);
  for (int32_t rate : {-1, -9600, INT32_MIN}) {
    EXPECT_EQ(SioBaud(0, rate), 0) << rate;
    EXPECT_EQ(line_.OutputRate(), 57600u) << rate;
  }
}

TEST_F(PtyTest, TwoStopBitsAreSetAndClearedAgain) {
  EXPECT_EQ(SioParms(0, 0, 2, 8), 0);
  EXPECT_TRUE(line_.Settings().c_cflag & CSTOPB);
  EXPECT_EQ(SioParms(0, 0, 0, 8), 0);
  EXPECT_FALSE(line_.Settings().c_cflag & CSTOPB);
}

// Pseudo-terminals here stay at 8 data bits without parity; framings they cannot do, and
// those termios cannot express, are refused and stay in the block until replaced.
TEST_F(PtyTest, RefusedFramingsLeaveTheLineAsItWasAndStayInTheBlock) {
  const struct {
    int32_t parity, stopBits, dataBits;
  } refused[] = {{2, 0, 7}, {1, 0, 8}, {2, 0, 8}, {3, 0, 8}, {4, 0, 8},
                 {0, 1, 8}, {0, 0, 9}, {0, 0, 4}, {5, 0, 8}};
  for (const auto& f : refused) {
    SCOPED_TRACE(::testing::Message() << f.parity << "/" << f.stopBits << "/" << f.dataBits);
    const termios before = line_.Settings();
    EXPECT_EQ(SioParms(0, f.parity, f.stopBits, f.dataBits), 0);
    const termios after = line_.Settings();
    EXPECT_EQ(after.c_cflag & (CSIZE | PARENB | CSTOPB),
              before.c_cflag & (CSIZE | PARENB | CSTOPB));
    EXPECT_EQ(SioBaud(0, 5), 0);  // the refused framing goes out again with the rate
    EXPECT_EQ(line_.OutputRate(), 19200u);
    EXPECT_EQ(SioParms(0, 0, 0, 8), 0);
    EXPECT_EQ(SioBaud(0, 6), 1);
  }
}

TEST_F(PtyTest, FlowControlIsReadBackFromTheLine) {
  ASSERT_EQ(SioFlow(0, 'H'), 0);
  termios tio = line_.Settings();
  EXPECT_TRUE(tio.c_cflag & CRTSCTS);
  EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
  ASSERT_EQ(SioFlow(0, 'S'), 0);
  tio = line_.Settings();
  EXPECT_FALSE(tio.c_cflag & CRTSCTS);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  EXPECT_EQ(tio.c_cc[VSTART], 17);
  EXPECT_EQ(tio.c_cc[VSTOP], 19);
  ASSERT_EQ(SioFlow(0, 'N'), 0);
  tio = line_.Settings();
  EXPECT_FALSE(tio.c_cflag & CRTSCTS);
  EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
}

// A far end that sends XOFF and never XON: a write returns what the line took within its
// quarter of a second, then the time-out code, and never holds the caller.
TEST_F(PtyTest, WritesToAHeldLineReturnWithinTheirTimeOut) {
  ASSERT_EQ(SioFlow(0, 'S'), 0);
  line_.Send({0x13});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the line sees the XOFF
  std::vector<char> block(1 << 16, 'a');
  auto start = std::chrono::steady_clock::now();
  int32_t first = SioPuts(0, block.data(), static_cast<int32_t>(block.size()));
  int32_t next = first;
  for (int i = 0; i < 20 && next > 0; ++i) {
    next = SioPuts(0, block.data(), static_cast<int32_t>(block.size()));
  }
  auto afterBlocks = std::chrono::steady_clock::now();
  EXPECT_LT(first, static_cast<int32_t>(block.size()));
  EXPECT_EQ(next, TAMREL_ERR_TIMEOUT);
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(SioPutc(0, 'y'), TAMREL_ERR_TIMEOUT);
  auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(afterBlocks - start, std::chrono::seconds(10));
  SioTxClear(0);
}

TEST_F(PtyTest, APseudoTerminalHasNoModemLines) {
  EXPECT_EQ(SioDTR(0, 'S'), 0);
  EXPECT_EQ(SioRTS(0, 'S'), 0);
  EXPECT_EQ(SioDTR(0, 'R'), 1);  // the request is recorded all the same
  EXPECT_EQ(SioRTS(0, 'R'), 2);
  EXPECT_EQ(SioCTS(0), 0);
  EXPECT_EQ(SioDSR(0), 0);
  EXPECT_EQ(SioRI(0), 0);
  EXPECT_EQ(SioDCD(0), 0);
  EXPECT_EQ(SioBaud(0, 7), 1);  // applying the block still succeeds
  EXPECT_EQ(line_.OutputRate(), 38400u);
  // The kernel accepts break requests on a pseudo-terminal and does nothing.
  EXPECT_EQ(SioBrkSig(0, 'A'), 1);
  EXPECT_EQ(SioBrkSig(0, 'C'), 1);
}

TEST_F(PtyTest, ASecondOpenOfTheDeviceIsRefused) {
  line_.MapAs(2);
  EXPECT_EQ(SioReset(1, 1024, 1024), -103);
  EXPECT_EQ(SioWinError(), EBUSY);
  EXPECT_EQ(SioGetc(1), -3);
  EXPECT_EQ(SioReset(0, 1024, 1024), -2);
  EXPECT_EQ(SioPutc(0, 'k'), 0);  // the first opener is undisturbed
  EXPECT_EQ(line_.Receive(1), std::vector<uint8_t>{'k'});
}

TEST_F(PtyTest, ADeviceHeldByAnotherProgramIsRefused) {
  ASSERT_EQ(SioDone(0), 1);
  const int other = open(line_.slave().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(SioReset(0, 1024, 1024), -103);
  EXPECT_EQ(SioWinError(), EBUSY);
  EXPECT_EQ(SioGetc(0), -3);
  close(other);
  EXPECT_EQ(SioReset(0, 1024, 1024), 0);
}

TEST_F(PtyTest, AMissingDeviceIsRefusedAndTheMappingIsReadAtEachOpen) {
  ASSERT_EQ(SioDone(0), 1);
  setenv("TAMREL_COM1", "/dev/no-such-tamrel-device", 1);
  EXPECT_EQ(SioReset(0, 1024, 1024), -103);
  EXPECT_EQ(SioWinError(), ENOENT);
  EXPECT_EQ(SioRxQue(0), -3);
  line_.MapAs(1);
  EXPECT_EQ(SioReset(0, 1024, 1024), 0);
  EXPECT_EQ(SioWinError(), ENOENT);  // kept after success
}

TEST_F(PtyTest, UnmappedPortsOpenTheirTtySDevice) {
  unsetenv("TAMREL_COM9");
  if (access("/dev/ttyS8", F_OK) == 0) GTEST_SKIP() << "/dev/ttyS8 exists here";
  EXPECT_EQ(SioReset(8, 1024, 1024), -103);
  EXPECT_EQ(SioWinError(), ENOENT);
}

TEST_F(PtyTest, ADeviceThatIsNotATerminalStaysOpenAfterTheFailedStep) {
  setenv("TAMREL_COM4", "/dev/null", 1);
  EXPECT_EQ(SioReset(3, 1024, 1024), -103);
  EXPECT_EQ(SioWinError(), ENOTTY);
  EXPECT_EQ(SioReset(3, 1024, 1024), -2);  // the handle was kept
  EXPECT_EQ(SioDone(3), 1);
  EXPECT_EQ(SioGetc(3), -3);
}

TEST_F(PtyTest, ClosingReleasesTheDeviceAndKeepsThePushedBackByte) {
  ASSERT_EQ(SioUnGetc(0, 99), 0);
  ASSERT_EQ(SioBaud(0, 9), 1);
  EXPECT_EQ(SioDone(0), 1);
  EXPECT_EQ(line_.OutputRate(), 115200u);  // closing does not undo the settings
  EXPECT_EQ(SioGetc(0), -3);
  ASSERT_EQ(SioReset(0, 1024, 1024), 0);
  EXPECT_EQ(line_.OutputRate(), 19200u);
  EXPECT_EQ(SioGetc(0), 99);
  EXPECT_EQ(SioGetc(0), -100);
}

TEST_F(PtyTest, ClosingClearsTheTerminalsExclusiveFlag) {
  // The flag stays on the terminal after its last descriptor closes; left set, it keeps
  // every unprivileged program from opening the device again (root is exempt, so the
  // flag itself is read back here).
  const int probe = open(line_.slave().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  int exclusive = 0;
  ASSERT_EQ(ioctl(probe, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);  // while the library holds the port
  ASSERT_EQ(SioDone(0), 1);
  ASSERT_EQ(ioctl(probe, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(probe);
}

}  // namespace

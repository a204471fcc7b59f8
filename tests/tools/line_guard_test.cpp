// What ferrow does around its open of the device: the system console is left alone unless
// named, the UUCP lock files of other serial programs are honoured (and stale ones cleared),
// its own lock exists while it runs, and the line's settings are as before when it is done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "nullmodem/null_modem.h"
#include "program_run.h"

namespace tools_test {
namespace {

const std::string kFerrow = FERROW_PROGRAM;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class LineGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(cable_.start(&error)) << error;
    device_ = cable_.slavePath(1);
    locks_ = FreshDirectory("locks");
    const std::string pts = "/dev/pts/";
    ASSERT_EQ(device_.compare(0, pts.size(), pts), 0) << device_;
    lock_ = locks_ + "/LCK..pts_" + device_.substr(pts.size());
  }

  // A receive that ends 1 s after it starts (nobody sends), through COM2.
  ProgramResult Receive(bool named, std::vector<std::string> environment = {}) {
    std::vector<std::string> argv = {kFerrow, "receive", "--port", "2", "--timeout", "1"};
    if (named) {
      argv.push_back("--device");
      argv.push_back(device_);
    } else {
      environment.push_back("TAMREL_COM2=" + device_);
    }
    argv.push_back(FreshDirectory("out") + "/out.bin");
    environment.push_back("FERROW_LOCK_DIR=" + locks_);
    return RunProgram(argv, environment, "", 20000);
  }

  nullmodem::NullModem cable_;
  std::string device_, locks_, lock_;
};

TEST_F(LineGuard, TheSystemConsoleIsTakenOnlyWhenNamed) {
  // A kernel whose console is this pseudo-terminal, as far as ferrow can see.
  struct stat info;
  ASSERT_EQ(stat(device_.c_str(), &info), 0);
  std::string sysfs = FreshDirectory("sysfs");
  for (const char* dir : {"/class", "/class/tty", "/class/tty/console", "/class/tty/ttyS9"})
    ASSERT_EQ(mkdir((sysfs + dir).c_str(), 0700), 0);
  WriteFile(sysfs + "/class/tty/console/active", "tty0 ttyS9\n");
  WriteFile(sysfs + "/class/tty/ttyS9/dev",
            std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)) + "\n");
  ProgramResult r = Receive(false, {"TAMREL_SYSFS_ROOT=" + sysfs});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.err, "ferrow: receive failed: " + device_ +
                       " is the system console: ferrow does not take it over unless --device "
                       "names it\n");
  r = Receive(true, {"TAMREL_SYSFS_ROOT=" + sysfs});
  EXPECT_EQ(r.exitCode, 1) << r.err;  // it ran: nobody sent
  EXPECT_TRUE(Contains(r.err, "no sender started within 1 s")) << r.err;
}

TEST_F(LineGuard, ALiveLockIsHonouredAndAStaleOneCleared) {
  char live[16];
  std::snprintf(live, sizeof live, "%10d\n", static_cast<int>(getpid()));
  WriteFile(lock_, live);
  ProgramResult r = Receive(true);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.err, "ferrow: receive failed: " + device_ + " is in use: process " +
                       std::to_string(getpid()) + " holds its lock " + lock_ + "\n");
  EXPECT_EQ(ReadFile(lock_), live);

  // The process of a lock that a crash left behind is gone: the lock goes with it.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  WriteFile(lock_, std::to_string(gone) + "\n");
  r = Receive(true);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Contains(r.err, "no sender started within 1 s")) << r.err;
  EXPECT_NE(access(lock_.c_str(), F_OK), 0) << "the lock outlived the program";
}

TEST_F(LineGuard, ItsOwnLockLastsAsLongAsItRuns) {
  Program receiver({kFerrow, "receive", "--device", device_, "--timeout", "2",
                    FreshDirectory("out") + "/out.bin"},
                   {"FERROW_LOCK_DIR=" + locks_});
  std::string error;
  ASSERT_TRUE(receiver.Start(&error)) << error;
  std::string held;
  for (int i = 0; i < 100 && held.empty(); ++i) {
    usleep(20000);
    held = ReadFile(lock_);
  }
  char expected[16];
  std::snprintf(expected, sizeof expected, "%10d\n", receiver.pid());
  EXPECT_EQ(held, expected);
  EXPECT_EQ(receiver.Wait(20000).exitCode, 1);
  EXPECT_NE(access(lock_.c_str(), F_OK), 0);
}

TEST_F(LineGuard, TheLinesSettingsAreRestored) {
  int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios before;
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  cfsetispeed(&before, B2400);
  cfsetospeed(&before, B2400);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  close(fd);

  ProgramResult r = RunProgram({kFerrow, "receive", "--device", device_, "--baud", "115200",
                                "--timeout", "1", FreshDirectory("out") + "/out.bin"},
                               {"FERROW_LOCK_DIR=" + locks_}, "", 20000);
  EXPECT_EQ(r.exitCode, 1) << r.err;

  fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios after;
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

}  // namespace
}  // namespace tools_test

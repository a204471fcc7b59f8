// ferrow ports: the table a user sees, from a made-up machine and from this one.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fake_sysfs.h"
#include "program_run.h"

namespace tools_test {
namespace {

// Pointing TAMREL_SYSFS_ROOT at the fake tree makes the rows independent of the real hardware.
// TAMREL_COM3 gives ttyUSB0 its number, while ttyS0 is COM1 with no variable set, and a device
// without a number shows "-".
TEST(PortsCommand, TableOfAMadeUpMachine) {
  const std::string dir = FreshDirectory("ports-sysfs");
  testsupport::FakeSysfs sysfs(dir + "/sys");
  sysfs.AddTypicalMachine();
  ProgramResult run = RunProgram({FERROW_PROGRAM, "ports"},
                                 {"TAMREL_SYSFS_ROOT=" + sysfs.root(), "TAMREL_COM3=/dev/ttyUSB0"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The whole output is compared, so column widths and order count too. ttyS2 comes before ttyS10,
  // which a plain text sort would reverse, and a row without USB ID and description ends right
  // after the bus, with no padding.
  EXPECT_EQ(run.out,
            "PORT  DEVICE        BUS  USB ID     DESCRIPTION\n"
            "-     /dev/ttyACM0  usb  2341:0043  Arduino Uno\n"
            "COM1  /dev/ttyS0    pnp\n"
            "-     /dev/ttyS2    pci\n"
            "-     /dev/ttyS10   pci\n"
            "COM3  /dev/ttyUSB0  usb  0403:6001  FTDI FT232R USB UART, serial A9X1 B\n");
  EXPECT_EQ(run.err, "");
}

// COM ports mapped to a serial server or to descriptors are nothing the machine can list:
// they add no row, and the device that would have been COM1 by default is COM1 no more.
TEST(PortsCommand, NetworkAndDescriptorLinesAreNotListed) {
  const std::string dir = FreshDirectory("ports-network");
  testsupport::FakeSysfs sysfs(dir + "/sys");
  sysfs.AddTypicalMachine();
  // TAMREL_COM1 takes the number away from ttyS0, whose row stays but now shows "-". With COM3
  // mapped to a socket, ttyUSB0 is also listed without a number.
  ProgramResult run =
      RunProgram({FERROW_PROGRAM, "ports"},
                 {"TAMREL_SYSFS_ROOT=" + sysfs.root(), "TAMREL_COM1=rfc2217://lab-server:2001",
                  "TAMREL_COM2=fd:0,1", "TAMREL_COM3=socket://[::1]:4001"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "PORT  DEVICE        BUS  USB ID     DESCRIPTION\n"
            "-     /dev/ttyACM0  usb  2341:0043  Arduino Uno\n"
            "-     /dev/ttyS0    pnp\n"
            "-     /dev/ttyS2    pci\n"
            "-     /dev/ttyS10   pci\n"
            "-     /dev/ttyUSB0  usb  0403:6001  FTDI FT232R USB UART, serial A9X1 B\n");
}

// A network port gets no row in the table, so the help text has to tell the user which --device
// forms reach one.
TEST(PortsCommand, HelpSaysHowToReachANetworkPort) {
  ProgramResult run = RunProgram({FERROW_PROGRAM, "ports", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("--device socket://HOST:PORT"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("--device rfc2217://HOST:PORT"), std::string::npos) << run.out;
  run = RunProgram({FERROW_PROGRAM, "--help"});
  EXPECT_NE(run.out.find("rfc2217://"), std::string::npos) << run.out;
}

TEST(PortsCommand, NoPortsAndNoSysfs) {
  const std::string dir = FreshDirectory("ports-empty");
  testsupport::FakeSysfs sysfs(dir + "/sys");
  // The tree holds a terminal, so the first case shows that an entry was left out, not that
  // nothing was there to read.
  sysfs.AddVirtualTerminal("tty0");
  struct Case {
    const char* name;
    std::string root;
    int exitCode;
    std::string out, err;
  };
  // Finding no ports is a success with its message on standard output. A root that does not exist
  // is a failure: exit code 4, nothing on standard output and the reason on standard error.
  const Case cases[] = {
      {"only terminals", sysfs.root(), 0, "no serial ports found\n", ""},
      {"no sysfs", dir + "/missing", 4, "",
       "ferrow: cannot list the serial ports: No such file or directory (error -103)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult run = RunProgram({FERROW_PROGRAM, "ports"}, {"TAMREL_SYSFS_ROOT=" + c.root});
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(PortsCommand, ExtraArgumentsAreAUsageError) {
  ProgramResult run = RunProgram({FERROW_PROGRAM, "ports", "--all"});
  EXPECT_EQ(run.exitCode, 2);
  // With start position 0, rfind can match only at the very beginning, so further text may follow
  // this line.
  EXPECT_EQ(run.err.rfind("ferrow: ports takes no arguments\n", 0), 0u) << run.err;
}

// This machine has pseudo-terminals and /dev/ttyS* devices; only sysfs ports with hardware
// behind them are listed, the pseudo-terminals never.
TEST(PortsCommand, ThisMachine) {
  ProgramResult run = RunProgram({FERROW_PROGRAM, "ports"}, {"TAMREL_SYSFS_ROOT="});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.find("/dev/pts"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("/dev/ptmx"), std::string::npos) << run.out;
  // A machine without serial ports is a valid result and prints no table to check.
  if (run.out == "no serial ports found\n") return;
  std::istringstream lines(run.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line.rfind("PORT  DEVICE", 0), 0u) << run.out;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string port, device;
    fields >> port >> device;
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << line;
    // The assertion above makes sure that the five characters of "/dev/" are there to cut:
    // /dev/ttyS0 becomes ttyS0, looked up as /sys/class/tty/ttyS0/device.
    EXPECT_TRUE(std::filesystem::exists("/sys/class/tty/" + device.substr(5) + "/device")) << line;
  }
}

}  // namespace
}  // namespace tools_test

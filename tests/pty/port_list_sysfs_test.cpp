// SioListPorts on Linux: a made-up sysfs tree with every kind of entry, and this machine's
// own sysfs, where pseudo-terminals must not appear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_sysfs.h"
#include "tamrel32.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Sets the environment for one test and puts it back afterwards; no TAMREL_COMn but those
// given.
class ListingEnvironment {
 public:
  ListingEnvironment(const std::string& sysfsRoot, std::vector<std::pair<int, std::string>> ports) {
    Save("TAMREL_SYSFS_ROOT");
    for (int n = 1; n <= 9; ++n) Save("TAMREL_COM" + std::to_string(n));
    for (const auto& [name, value] : saved_) unsetenv(name.c_str());
    if (!sysfsRoot.empty()) setenv("TAMREL_SYSFS_ROOT", sysfsRoot.c_str(), 1);
    for (const auto& [n, device] : ports) {
      setenv(("TAMREL_COM" + std::to_string(n)).c_str(), device.c_str(), 1);
    }
  }
  ~ListingEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
  }

 private:
  void Save(const std::string& name) {
    const char* value = getenv(name.c_str());
    saved_.emplace_back(name, value != nullptr ? value : "");
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

std::string List(int32_t* count) {
  std::vector<char> buffer(1 << 16);
  *count = SioListPorts(buffer.data(), static_cast<int32_t>(buffer.size()));
  return buffer.data();
}

TEST(PortListSysfs, TypicalMachineInNameOrderWithUsbDetails) {
  testsupport::TempDir dir("sysfs");
  testsupport::FakeSysfs sysfs(dir.path() + "/sys");
  sysfs.AddTypicalMachine();
  ListingEnvironment env(sysfs.root(), {{3, "/dev/ttyUSB0"}});
  int32_t count = 0;
  EXPECT_EQ(List(&count), testsupport::FakeSysfs::TypicalListing());
  EXPECT_EQ(count, 5);
}

TEST(PortListSysfs, PortNamesFollowTheComVariables) {
  testsupport::TempDir dir("sysfs");
  testsupport::FakeSysfs sysfs(dir.path() + "/sys");
  sysfs.AddUart("ttyS0", "pnp0/00:01", "pnp", 4);
  sysfs.AddUart("ttyS3", "pnp0/00:02", "pnp", 4);
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> ports;
    std::string listing;
  };
  const Case cases[] = {
      {"defaults", {}, "/dev/ttyS0\tCOM1\tpnp\t\t\t\t\t\n/dev/ttyS3\tCOM4\tpnp\t\t\t\t\t\n"},
      {"COM1 elsewhere, COM9 on ttyS0",
       {{1, "/dev/ttyUSB7"}, {9, "/dev/ttyS0"}},
       "/dev/ttyS0\tCOM9\tpnp\t\t\t\t\t\n/dev/ttyS3\tCOM4\tpnp\t\t\t\t\t\n"},
      {"the first of two names",
       {{2, "/dev/ttyS3"}},
       "/dev/ttyS0\tCOM1\tpnp\t\t\t\t\t\n/dev/ttyS3\tCOM2\tpnp\t\t\t\t\t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListingEnvironment env(sysfs.root(), c.ports);
    int32_t count = 0;
    EXPECT_EQ(List(&count), c.listing);
    EXPECT_EQ(count, 2);
  }
}

TEST(PortListSysfs, NoTtyClassIsASystemErrorWithErrno) {
  testsupport::TempDir dir("sysfs");
  ListingEnvironment env(dir.path() + "/missing", {});
  int32_t count = 0;
  EXPECT_EQ(List(&count), "");
  EXPECT_EQ(count, TAMREL_ERR_SYSTEM);
  EXPECT_EQ(SioWinError(), ENOENT);
}

// A machine with more ports than a listing holds: the first 64 in name order, and a code
// that says the list was cut instead of a count that passes for the whole.
TEST(PortListSysfs, MoreThanSixtyFourPortsAreReportedAsCut) {
  testsupport::TempDir dir("sysfs");
  testsupport::FakeSysfs sysfs(dir.path() + "/sys");
  for (int i = 69; i >= 0; --i) {
    sysfs.AddUart("ttyS" + std::to_string(i), "pnp0/00:" + std::to_string(i), "pnp", 4);
  }
  ListingEnvironment env(sysfs.root(), {});
  int32_t count = 0;
  const std::string listing = List(&count);
  EXPECT_EQ(count, TAMREL_LIST_CUT);
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 64);
  EXPECT_EQ(listing.rfind("/dev/ttyS0\t", 0), 0u);
  EXPECT_NE(listing.find("/dev/ttyS63\t"), std::string::npos);
  EXPECT_EQ(listing.find("/dev/ttyS64\t"), std::string::npos);
}

TEST(PortListSysfs, MachineWithOnlyTerminalsListsNothing) {
  testsupport::TempDir dir("sysfs");
  testsupport::FakeSysfs sysfs(dir.path() + "/sys");
  for (const char* name : {"console", "tty", "tty0", "tty1", "ptmx"})
    sysfs.AddVirtualTerminal(name);
  sysfs.AddUart("ttyS1", "platform/serial8250", "platform", 0);
  ListingEnvironment env(sysfs.root(), {});
  int32_t count = -1;
  EXPECT_EQ(List(&count), "");
  EXPECT_EQ(count, 0);
}

// This machine: the listing names exactly the /sys/class/tty entries with a device that is
// not an empty UART slot, each as /dev/<name>, and none of the pseudo-terminals that exist
// here (one is opened for the test, so there is at least one).
TEST(PortListSysfs, ThisMachineListsItsPortsAndNoPseudoTerminals) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  ListingEnvironment env("", {});
  int32_t count = 0;
  const std::string listing = List(&count);
  ASSERT_GE(count, 0) << "system error " << SioWinError();

  std::set<std::string> expected;
  for (const auto& entry : fs::directory_iterator("/sys/class/tty")) {
    if (!fs::exists(entry.path() / "device")) continue;
    std::string type;
    std::ifstream(entry.path() / "type") >> type;
    if (type == "0") continue;
    expected.insert("/dev/" + entry.path().filename().string());
  }
  std::set<std::string> listed;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 7) << line;
    listed.insert(line.substr(0, line.find('\t')));
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(static_cast<size_t>(count), listed.size());
  EXPECT_EQ(listed.count(slave), 0u) << slave;
  for (const std::string& device : listed)
    EXPECT_EQ(device.rfind("/dev/pts", 0), std::string::npos);
  close(master);
}

}  // namespace

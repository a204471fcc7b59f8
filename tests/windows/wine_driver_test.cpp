// The driver's DLLs under Wine: binding to the serial library at load, one driver shared by
// every process, bounded diagnostic lines.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "wine_run.h"

namespace wintest {
namespace {

namespace fs = std::filesystem;

// A directory holding the test program and the given DLLs only: a DLL's imports are found
// in the program's directory or the system's, so a missing one there is missing.
std::string ProgramWith(const std::string& name, std::initializer_list<const char*> dlls) {
  std::string dir = FreshDirectory(name);
  fs::copy_file(BinDir() + "/wintest.exe", dir + "/wintest.exe");
  for (const char* dll : dlls) fs::copy_file(BinDir() + "/" + dll, dir + "/" + dll);
  return dir;
}

struct LoadCase {
  const char* driver;
  const char* serial;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.driver; }

class WineLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(WineLoad, DriverLoadsOnlyBesideItsSerialLibrary) {
  const LoadCase& c = GetParam();
  std::string alone = ProgramWith(std::string("alone_") + c.driver, {c.driver});
  Report without = RunWine({{"load", c.driver}, alone + "/wintest.exe", alone});
  ASSERT_EQ(without.exitCode, 0) << without.text;
  EXPECT_EQ(without.number("loaded"), 0) << without.text;
  EXPECT_EQ(without.number("load_error"), 126);  // ERROR_MOD_NOT_FOUND

  std::string paired = ProgramWith(std::string("paired_") + c.driver, {c.driver, c.serial});
  Report with = RunWine({{"load", c.driver}, paired + "/wintest.exe", paired});
  ASSERT_EQ(with.exitCode, 0) << with.text;
  EXPECT_EQ(with.number("loaded"), 1) << with.text;
}

INSTANTIATE_TEST_SUITE_P(Dlls, WineLoad,
                         testing::Values(LoadCase{"ferrow16.dll", "tamrel16.dll"},
                                         LoadCase{"ferrow32.dll", "tamrel32.dll"}),
                         [](const testing::TestParamInfo<LoadCase>& info) {
                           std::string name = info.param.driver;
                           return name.substr(0, name.find('.'));
                         });

std::string WindowsPath(const std::string& linuxPath) {
  std::string path = "Z:" + linuxPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// ferrow32.dll's driver is one for all processes: a second program is refused while the
// first holds it, and may claim it once the first has let go. ferrow16.dll has its own.
TEST(WineClaim, SecondProcessIsRefusedWhileTheFirstHoldsTheDriver) {
  std::string dir = FreshDirectory("claim");
  std::string flag = dir + "/release-now";
  WineProgram holder({{"claim", "ferrow32.dll", "hold", WindowsPath(flag)}});
  ASSERT_TRUE(holder.started()) << holder.startError();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!holder.peek().has("acquire") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(holder.peek().number("acquire"), 0) << holder.peek().text;

  Report second = RunWine({{"claim", "ferrow32.dll", "try"}});
  EXPECT_EQ(second.number("acquire"), -301) << second.text;
  Report other = RunWine({{"claim", "ferrow16.dll", "try"}});
  EXPECT_EQ(other.number("acquire"), 0) << other.text;

  std::ofstream(flag).put('\n');
  Report first = holder.wait();
  ASSERT_EQ(first.exitCode, 0) << first.text;
  EXPECT_EQ(first.number("release"), 0);

  Report later = RunWine({{"claim", "ferrow32.dll", "try"}});
  EXPECT_EQ(later.number("acquire"), 0) << later.text;
}

class WineMessages : public testing::TestWithParam<const char*> {};

// The diagnostic line is formatted by the C runtime's bounded printing under Windows too.
TEST_P(WineMessages, LongLineIsCutTo79Characters) {
  Report r = RunWine({{"messages", GetParam()}});
  ASSERT_EQ(r.exitCode, 0) << r.text;
  EXPECT_EQ(r.number("start"), 1) << r.text;
  EXPECT_EQ(r.number("message"), 1);
  EXPECT_EQ(r.value("text"),
            "COM4:tqStartTx:FileName='a-name-long-enough-to-push-the-line-past-its-slot.bin'");
  EXPECT_EQ(r.number("length"), 79);
}

INSTANTIATE_TEST_SUITE_P(Dlls, WineMessages, testing::Values("ferrow32.dll", "ferrow16.dll"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

class WineRetries : public testing::TestWithParam<const char*> {};

// The sender's count of sends under Windows: export 12, four sends until set, 1 to 100.
TEST_P(WineRetries, SettingIsExportTwelve) {
  Report r = RunWine({{"retries", GetParam()}});
  ASSERT_EQ(r.exitCode, 0) << r.text;
  EXPECT_EQ(r.number("same_as_number_12"), 1) << r.text;
  EXPECT_EQ(r.number("asked"), 4);
  EXPECT_EQ(r.number("set"), 10);
  EXPECT_EQ(r.number("refused"), -1);
  EXPECT_EQ(r.number("kept"), 10);
}

INSTANTIATE_TEST_SUITE_P(Dlls, WineRetries, testing::Values("ferrow32.dll", "ferrow16.dll"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace wintest

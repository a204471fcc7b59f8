// ferrow ports under Wine: the registry's list of COM ports (HARDWARE\DEVICEMAP\SERIALCOMM)
// as the serial library reads it, compared with what Wine's own reg.exe prints of that key.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wine_run.h"

namespace wintest {
namespace {

// Reads the whole file and drops each carriage return, so Windows line ends split cleanly with
// getline. A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str(), out;
  for (char c : s) {
    if (c != '\r') out += c;
  }
  return out;
}

// Splits on runs of whitespace, so column widths don't matter to the comparisons, and an empty
// column leaves no word at all.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

struct RegistryPort {
  std::string device, port;
};

// "    \Device\Serial0    REG_SZ    COM1" lines, in order of the port names' numbers.
std::vector<RegistryPort> QueryRegistry() {
  std::string dir = FreshDirectory("ports_reg");
  // The exit code is not looked at: a failed query simply yields no ports, which the caller's
  // check for an empty list reports.
  Report report = RunWine({{"query", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"}, "reg", dir, 30000});
  std::vector<RegistryPort> ports;
  std::istringstream lines(ReadText(dir + "/wintest.out"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> words = Words(line);
    // Skips blank lines and the line that repeats the key's path, as neither has three words with
    // REG_SZ in the middle.
    if (words.size() == 3 && words[1] == "REG_SZ") ports.push_back({words[0], words[2]});
  }
  // Shorter names go first, then text order decides. Comparing text alone would put COM10 before
  // COM2.
  std::stable_sort(ports.begin(), ports.end(), [](const RegistryPort& a, const RegistryPort& b) {
    return a.port.size() != b.port.size() ? a.port.size() < b.port.size() : a.port < b.port;
  });
  return ports;
}

TEST(WinePorts, FerrowListsTheRegistrysComPorts) {
  std::vector<RegistryPort> registry = QueryRegistry();
  ASSERT_FALSE(registry.empty()) << "Wine lists no COM ports (the prefix maps COM1 to COM4)";

  std::string dir = FreshDirectory("ports_ferrow");
  Report report = RunWine({{"ports"}, BinDir() + "/ferrow.exe", dir, 30000});
  ASSERT_EQ(report.exitCode, 0) << report.text;
  std::istringstream lines(ReadText(dir + "/wintest.out"));
  std::string header;
  ASSERT_TRUE(std::getline(lines, header));
  // The heading "USB ID" counts as two words here, hence six entries for five columns.
  EXPECT_EQ(Words(header),
            (std::vector<std::string>{"PORT", "DEVICE", "BUS", "USB", "ID", "DESCRIPTION"}));
  // Counts the lines after the header. The check inside the loop stops before registry[row] could
  // run past the end, and the one after it catches missing lines.
  std::size_t row = 0;
  for (std::string line; std::getline(lines, line); ++row) {
    ASSERT_LT(row, registry.size()) << line;
    const RegistryPort& expected = registry[row];
    // A four-character name has a single digit. COM3 is expected as "COM3 COM3 device", but COM10
    // as "- COM10 device", with the remaining columns empty.
    const bool numbered = expected.port.size() == 4;  // COM1 to COM9 open through SioReset
    EXPECT_EQ(Words(line), (std::vector<std::string>{numbered ? expected.port : "-", expected.port,
                                                     expected.device}))
        << line;
  }
  EXPECT_EQ(row, registry.size());
}

}  // namespace
}  // namespace wintest

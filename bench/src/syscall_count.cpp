#include "syscall_count.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

bool canCountSystemCalls() {
  return std::system("strace -V >/dev/null 2>&1") == 0 &&
         std::system("strace -D -f -c -o /dev/null true >/dev/null 2>&1") == 0;
}

std::vector<std::string> countedArgv(const std::vector<std::string>& argv,
                                     const std::string& summaryPath) {
  // A sanitizer build's leak check cannot run under ptrace: it would fail each traced program
  // at its exit. It is turned off for the counted runs only (the other runs keep it).
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  std::string options = asanOptions != nullptr && asanOptions[0] != '\0'
                            ? std::string(asanOptions) + ":detect_leaks=0"
                            : std::string("detect_leaks=0");
  std::vector<std::string> counted = {
      "env", "ASAN_OPTIONS=" + options, "strace", "-D", "-f", "-c", "-o", summaryPath, "--"};
  counted.insert(counted.end(), argv.begin(), argv.end());
  return counted;
}

long long systemCallTotal(const std::string& summaryPath, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // The summary's last line: "100.00  SECONDS  USECS/CALL  CALLS  [ERRORS]  total".
    std::ifstream in(summaryPath);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> fields;
      for (std::string word; words >> word;) fields.push_back(word);
      if (fields.size() >= 5 && fields.back() == "total") return std::atoll(fields[3].c_str());
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace bench

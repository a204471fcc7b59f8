// Runs a program as a user would and collects its exit code and output.
#ifndef FERROW_TESTS_TOOLS_PROGRAM_RUN_H
#define FERROW_TESTS_TOOLS_PROGRAM_RUN_H

#include <string>
#include <vector>

#include "nullmodem/child_process.h"

namespace tools_test {

struct ProgramResult {
  int exitCode = -1;  // or 128 + signal, or ChildProcess::kTimedOut
  std::string out, err;
};

// A started program whose output is collected in files of a scratch directory.
class Program {
 public:
  Program(std::vector<std::string> argv, std::vector<std::string> environment = {},
          std::string workingDirectory = "");
  bool Start(std::string* error);
  ProgramResult Wait(int timeoutMs);
  // True once the program has ended (Wait then returns at once).
  bool Ended() { return child_.ended(); }
  int pid() const { return child_.pid(); }
  // What the program has written to its standard error so far.
  std::string ErrorSoFar() const;
  // Waits until the program has written its first line (to either output): a transfer's
  // first progress line comes once its port is open and drained. False at timeoutMs, or
  // when the program ended without one.
  bool AwaitFirstLine(int timeoutMs = 20000);

 private:
  nullmodem::ChildOptions options_;
  nullmodem::ChildProcess child_;
  std::string outPath_;
  int outFd_ = -1;
};

// Start and wait in one.
ProgramResult RunProgram(std::vector<std::string> argv, std::vector<std::string> environment = {},
                         std::string workingDirectory = "", int timeoutMs = 60000);

// A fresh empty directory under the test's temporary directory.
std::string FreshDirectory(const std::string& name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// Bytes that vary (every value 0 to 255, a pseudo-random order), of the given size.
std::string TestBytes(std::size_t size, unsigned seed);

}  // namespace tools_test

#endif

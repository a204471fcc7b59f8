/*
 * Runs xfer as a child process and talks to it only through its command line and its log file.
 * Starting it blocks until the log shows the port open; the result codes are later parsed from
 * that same log, so the log path kept from start is needed by every later read.
 */
#include "xfer_process.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "test_files.h"

namespace testsupport {

bool XferProcess::start(const std::string& program, const XferOptions& options,
                        std::string* error) {
  options_ = options;
  nullmodem::ChildOptions child;
  child.argv = {program};
  child.argv.insert(child.argv.end(), options.args.begin(), options.args.end());
  for (const char* arg : {"--port", "1", "--device"}) child.argv.push_back(arg);
  child.argv.push_back(options.device);
  child.argv.push_back("--timeout");
  // Converted to text for the command line; wait() later uses the same number from options_.
  child.argv.push_back(std::to_string(options.timeoutSeconds));
  child.workingDirectory = options.workingDirectory;
  child.logPath = options.logPath;
  if (!child_.start(child, error)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The whole log is read again on each turn, until the line appears, the child ends or ten
  // seconds pass.
  while (readText(options.logPath).find("ready\n") == std::string::npos) {
    if (child_.ended() || std::chrono::steady_clock::now() > deadline) {
      if (error) *error = "xfer did not open its port:\n" + log();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// With the default of 60 seconds this waits up to 80000 ms, leaving xfer time to report its own
// time-out first.
int XferProcess::wait() { return child_.wait((options_.timeoutSeconds + 20) * 1000); }

std::vector<int> XferProcess::results() const {
  std::vector<int> codes;
  std::istringstream lines(log());
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("result ", 0) == 0) codes.push_back(std::stoi(line.substr(7)));
  return codes;
}

std::string XferProcess::log() const { return readText(options_.logPath); }

}  // namespace testsupport

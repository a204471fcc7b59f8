// Runs the xfer program on one serial device, for the end-to-end and interop tests.
#ifndef FERROW_TESTS_XFER_PROCESS_H
#define FERROW_TESTS_XFER_PROCESS_H

#include <string>
#include <vector>

#include "nullmodem/child_process.h"

namespace testsupport {

struct XferOptions {
  std::string device;             // mapped to COM1 for this process
  std::vector<std::string> args;  // "send" or "receive", options and files
  std::string workingDirectory;
  std::string logPath;      // its standard output and error
  int timeoutSeconds = 60;  // passed as --timeout
};

class XferProcess {
 public:
  // Starts xfer and waits until it reports the port open, so the far end may begin.
  bool start(const std::string& program, const XferOptions& options, std::string* error);
  // Exit status, or ChildProcess::kTimedOut; waits a little longer than xfer's own time-out.
  int wait();
  // The "result CODE" values it printed, one per transfer.
  std::vector<int> results() const;
  std::string log() const;

 private:
  nullmodem::ChildProcess child_;
  XferOptions options_;
};

}  // namespace testsupport

#endif

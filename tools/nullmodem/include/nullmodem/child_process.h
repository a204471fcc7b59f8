// A program started in its own session, waited for with a time-out.
//
//   nullmodem::ChildOptions options;
//   options.argv = {"sx", "file"};
//   options.workingDirectory = "/tmp/send";
//   options.logPath = "/tmp/send/sx.log";
//   nullmodem::ChildProcess child;
//   if (!child.start(options, &error)) { ... }
//   int code = child.wait(30000);  // exit code, 128 + signal, or ChildProcess::kTimedOut
#ifndef NULLMODEM_CHILD_PROCESS_H
#define NULLMODEM_CHILD_PROCESS_H

#include <string>
#include <vector>

namespace nullmodem {

struct ChildOptions {
  std::vector<std::string> argv;         // argv[0] is looked up in PATH when it has no slash
  std::string workingDirectory;          // empty: the caller's
  std::vector<std::string> environment;  // "NAME=value" entries added to (or replacing) ours
  int stdinFd = -1;                      // -1: /dev/null
  int stdoutFd = -1;                     // -1: the log (or /dev/null without one)
  std::string logPath;                   // standard error, truncated; empty: /dev/null
};

// Processor time a child used, from the kernel's accounting when it was reaped.
struct ProcessorTime {
  double userSeconds = 0;
  double systemSeconds = 0;
  double total() const { return userSeconds + systemSeconds; }
};

class ChildProcess {
 public:
  // wait() result for a child that outlived its time-out and was killed.
  static constexpr int kTimedOut = -1;

  ChildProcess() = default;
  // Kills and reaps a child that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program as the leader of a new session and process group, with default
  // signal handling and no controlling terminal. False with a message when it cannot start.
  bool start(const ChildOptions& options, std::string* error = nullptr);

  // Waits at most timeoutMs for the end. Returns the exit code (0 to 255), 128 + the signal
  // number when a signal ended it, or kTimedOut after killing the child's process group.
  // Once the child has ended, further calls return the same result at once.
  int wait(int timeoutMs);
  // Kills the process group with SIGKILL and reaps the child.
  void kill();
  // True once the child has ended (it is then reaped and wait() returns its result at once).
  bool ended();

  bool running() const { return pid_ > 0; }
  // The ended child's processor time (its own and that of children it waited for); zero
  // until it has been reaped.
  const ProcessorTime& processorTime() const { return processorTime_; }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int result_ = kTimedOut;
  ProcessorTime processorTime_;
};

}  // namespace nullmodem

#endif

// A program that speaks a serial protocol on its standard input and output (such as a
// command-line file-transfer tool), made available as a serial device.
//
//   nullmodem::PeerRelay peer;
//   nullmodem::ChildOptions options;
//   options.argv = {"rb"};
//   options.workingDirectory = freshDirectory;
//   options.logPath = freshDirectory + "/rb.log";
//   if (!peer.start(options, &error)) { ... }
//   setenv("TAMREL_COM1", peer.slavePath().c_str(), 1);   // our side opens this device
//   ...
//   int code = peer.wait(60000);  // the program's exit code, or ChildProcess::kTimedOut
//
// The program's standard input and output are one end of a socket pair, never a terminal: a
// program that flushes its terminal when it exits would otherwise throw away its last bytes
// before anyone read them. A thread copies the socket to and from a pseudo-terminal whose
// slave is the device. Its standard error goes to options.logPath; options.stdinFd and
// options.stdoutFd are ignored.
#ifndef NULLMODEM_PEER_RELAY_H
#define NULLMODEM_PEER_RELAY_H

#include <cstdint>
#include <memory>
#include <string>

#include "nullmodem/child_process.h"
#include "nullmodem/line_options.h"
#include "nullmodem/line_trace.h"

namespace nullmodem {

class PeerRelay {
 public:
  PeerRelay();
  // stop()
  ~PeerRelay();
  PeerRelay(const PeerRelay&) = delete;
  PeerRelay& operator=(const PeerRelay&) = delete;

  // Creates the device and starts the relay and then the program: open() and launch().
  bool start(const ChildOptions& options, std::string* error = nullptr, LineTrace trace = nullptr);
  // Creates the device and starts the relay, so our side can open the device before the
  // program runs. trace, when given, sees every chunk: direction 0 is what the program sent,
  // direction 1 what it was sent. Bytes our side sends before launch() wait for the program.
  bool open(std::string* error = nullptr, LineTrace trace = nullptr);
  // The same with the relay's line paced, delayed or damaged as options say: direction 0 is
  // what the program sends, direction 1 what it is sent.
  bool open(const CableOptions& options, std::string* error = nullptr, LineTrace trace = nullptr);
  // Starts the program on the opened relay; once per open().
  bool launch(const ChildOptions& options, std::string* error = nullptr);
  // As ChildProcess::wait. The device stays usable after the program has ended, so the last
  // bytes it sent can still be read.
  int wait(int timeoutMs);
  // True once the program has ended; does not wait.
  bool ended();
  // Kills the program if it still runs, stops the relay, closes the device.
  void stop();

  const std::string& slavePath() const;
  int pid() const;
  // The program's processor time once it has ended (see ChildProcess::processorTime).
  const ProcessorTime& processorTime() const;
  // Bytes carried so far in direction 0 (from the program) or 1 (to the program).
  std::uint64_t forwarded(int direction) const;
  // The faults injected so far in one direction, when the relay was opened with options.
  FaultCounts faults(int direction) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace nullmodem

#endif

// Two programs that speak a serial protocol on their standard input and output, joined to
// each other by a line, with no terminal anywhere: what one writes the other reads.
//
//   nullmodem::ProgramCable cable;
//   if (!cable.open(options, &error)) { ... }          // paced, noisy, ... as options say
//   cable.launch(0, senderOptions, &error);             // end 0, e.g. {"sx", "file"}
//   cable.launch(1, receiverOptions, &error);           // end 1, e.g. {"rx", "-c", "copy"}
//   int code = cable.wait(0, 60000);
//
// Each program's standard input and output are one end of its own socket pair (as in
// PeerRelay); a thread carries bytes between the two other ends.
#ifndef NULLMODEM_PROGRAM_CABLE_H
#define NULLMODEM_PROGRAM_CABLE_H

#include <cstdint>
#include <memory>
#include <string>

#include "nullmodem/child_process.h"
#include "nullmodem/line_options.h"
#include "nullmodem/line_trace.h"

namespace nullmodem {

class ProgramCable {
 public:
  ProgramCable();
  // stop()
  ~ProgramCable();
  ProgramCable(const ProgramCable&) = delete;
  ProgramCable& operator=(const ProgramCable&) = delete;

  // Makes the sockets and starts the line. Direction 0 of options and of the trace is what
  // the program on end 0 sends, direction 1 what the program on end 1 sends.
  bool open(const CableOptions& options, std::string* error = nullptr, LineTrace trace = nullptr);
  // Starts the program of end 0 or 1; once per end and open(). stdinFd and stdoutFd of
  // options are ignored.
  bool launch(int end, const ChildOptions& options, std::string* error = nullptr);
  // As ChildProcess::wait for that end's program.
  int wait(int end, int timeoutMs);
  bool ended(int end);
  // That end's process (-1 before its launch).
  int pid(int end) const;
  const ProcessorTime& processorTime(int end) const;
  // Kills programs still running, stops the line, closes the sockets.
  void stop();

  std::uint64_t forwarded(int direction) const;
  FaultCounts faults(int direction) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace nullmodem

#endif

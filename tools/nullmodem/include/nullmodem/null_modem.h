// A virtual null-modem cable: two serial devices whose bytes cross over to each other.
//
//   nullmodem::NullModem cable;
//   std::string error;
//   if (!cable.start(&error)) { ... }
//   setenv("TAMREL_COM1", cable.slavePath(0).c_str(), 1);  // one program opens end 0
//   setenv("TAMREL_COM2", cable.slavePath(1).c_str(), 1);  // another opens end 1
//   ...
//   cable.stop();  // or let the destructor do it
//
// Each end is the slave of its own pseudo-terminal pair; a thread copies bytes between the
// two masters. Programs open the ends as ordinary terminal devices, close them and open them
// again as they like: the cable holds each end open itself, so the line never hangs up,
// stays raw, and bytes written just before a close are still delivered.
#ifndef NULLMODEM_NULL_MODEM_H
#define NULLMODEM_NULL_MODEM_H

#include <cstdint>
#include <memory>
#include <string>

#include "nullmodem/line_options.h"
#include "nullmodem/line_trace.h"

namespace nullmodem {

class NullModem {
 public:
  NullModem();
  ~NullModem();
  NullModem(const NullModem&) = delete;
  NullModem& operator=(const NullModem&) = delete;

  // Creates both ends and starts carrying bytes. trace, when given, sees every chunk:
  // direction 0 is what end 0 sent (on its way to end 1), direction 1 the reverse.
  // Returns false with a message in *error when a system call fails.
  bool start(std::string* error = nullptr, LineTrace trace = nullptr);
  // The same with each direction paced, delayed or damaged as options say (see
  // line_options.h); the trace still sees each byte as it was sent.
  bool start(const CableOptions& options, std::string* error = nullptr, LineTrace trace = nullptr);
  // Stops the thread and closes everything; the device paths go away.
  void stop();

  bool running() const;
  // Device path of end 0 or 1, such as "/dev/pts/7"; empty when not running.
  const std::string& slavePath(int end) const;
  // Bytes carried so far in direction 0 (end 0 to end 1) or 1, counting those a fault lost.
  std::uint64_t forwarded(int direction) const;
  // The faults injected so far in one direction (updated as the thread goes).
  FaultCounts faults(int direction) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace nullmodem

#endif

// Copies bytes both ways between two non-blocking descriptors on a background thread.
#ifndef NULLMODEM_BYTE_BRIDGE_H
#define NULLMODEM_BYTE_BRIDGE_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "nullmodem/line_options.h"
#include "nullmodem/line_trace.h"

namespace nullmodem {

// Direction 0 carries first -> second, direction 1 second -> first. An end that reports end
// of file stops being read and one that refuses writes (peer gone) stops being written; the
// other direction goes on. The descriptors stay owned by the caller. A direction with
// LineOptions set is paced, delayed and damaged as they say; the trace sees its bytes as they
// were sent, before any fault. A paced direction never holds its sender back: bytes the far
// end does not take within a moment of their time are lost (counted as overruns), as on a
// serial line whose receiver does not read.
class ByteBridge {
 public:
  ByteBridge() = default;
  ~ByteBridge();
  ByteBridge(const ByteBridge&) = delete;
  ByteBridge& operator=(const ByteBridge&) = delete;

  bool start(int first, int second, LineTrace trace, std::string* error,
             const CableOptions& options = CableOptions());
  // Ends the thread; bytes still in its buffers are dropped.
  void stop();

  std::uint64_t forwarded(int direction) const { return forwarded_[direction & 1].load(); }
  FaultCounts faults(int direction) const;

 private:
  void run(int first, int second);

  int wake_ = -1;
  std::thread thread_;
  LineTrace trace_;
  CableOptions options_;
  std::atomic<std::uint64_t> forwarded_[2] = {{0}, {0}};
  std::atomic<std::uint64_t> dropped_[2] = {{0}, {0}};
  std::atomic<std::uint64_t> flipped_[2] = {{0}, {0}};
  std::atomic<std::uint64_t> replaced_[2] = {{0}, {0}};
  std::atomic<std::uint64_t> overruns_[2] = {{0}, {0}};
};

}  // namespace nullmodem

#endif

// Copies bytes both ways between two non-blocking descriptors on a background thread.
#ifndef NULLMODEM_BYTE_BRIDGE_H
#define NULLMODEM_BYTE_BRIDGE_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "nullmodem/line_trace.h"

namespace nullmodem {

// Direction 0 carries first -> second, direction 1 second -> first. An end that reports end
// of file stops being read and one that refuses writes (peer gone) stops being written; the
// other direction goes on. The descriptors stay owned by the caller.
class ByteBridge {
 public:
  ByteBridge() = default;
  ~ByteBridge();
  ByteBridge(const ByteBridge&) = delete;
  ByteBridge& operator=(const ByteBridge&) = delete;

  bool start(int first, int second, LineTrace trace, std::string* error);
  // Ends the thread; bytes still in its buffers are dropped.
  void stop();

  std::uint64_t forwarded(int direction) const { return forwarded_[direction & 1].load(); }

 private:
  void run(int first, int second);

  int wake_ = -1;
  std::thread thread_;
  LineTrace trace_;
  std::atomic<std::uint64_t> forwarded_[2] = {{0}, {0}};
};

}  // namespace nullmodem

#endif

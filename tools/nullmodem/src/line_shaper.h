// The two things a shaped direction does to its bytes: seeded faults and line timing.
#ifndef NULLMODEM_LINE_SHAPER_H
#define NULLMODEM_LINE_SHAPER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nullmodem/line_options.h"

namespace nullmodem {

// Decides each byte's fate from a generator seeded per direction, drawing the same numbers
// for the same sequence of bytes however they are split into chunks.
class FaultInjector {
 public:
  FaultInjector(const LineOptions& options, std::uint64_t seed, int direction);

  // True when the byte is kept (possibly with one bit inverted in *byte), false when lost.
  bool pass(unsigned char* byte);
  const FaultCounts& counts() const { return counts_; }

 private:
  double uniform();  // [0, 1)
  // The rule that picks this byte (the counts include it), or nullptr.
  const ByteRule* chosenBy(unsigned char byte);

  double drop_;
  double flip_;
  std::vector<ByteRule> rules_;
  std::uint64_t carried_ = 0;
  std::array<std::uint64_t, 256> seenOfValue_ = {};
  std::uint64_t state_;
  FaultCounts counts_;
};

// A serial line's timing: each byte occupies the line for 10 bit times after the previous
// one, then arrives after the latency. Times are nanoseconds on the caller's clock.
class Pacer {
 public:
  explicit Pacer(const LineOptions& options);

  // The arrival time of a byte handed to the line at `now`.
  std::int64_t arrival(std::int64_t now);
  // How many bytes the line holds while the latency delays them, at full rate.
  std::size_t bytesInFlight() const;

 private:
  std::int64_t byteNanoseconds_;
  std::int64_t latencyNanoseconds_;
  std::int64_t lineFreeAt_ = 0;
};

}  // namespace nullmodem

#endif

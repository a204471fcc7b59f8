// How the null-modem treats the bytes of each direction: as fast as the pseudo-terminals go
// and unchanged (the default), or paced like a serial line, delayed, and damaged by seeded
// random faults so that a run can be repeated exactly.
//
//   nullmodem::CableOptions options;
//   options.direction[0].bitsPerSecond = 115200;   // end 0 -> end 1
//   options.direction[1] = options.direction[0];   // and back
//   options.direction[0].dropProbability = 1e-4;
//   options.seed = 42;
//   cable.start(options, &error);
#ifndef NULLMODEM_LINE_OPTIONS_H
#define NULLMODEM_LINE_OPTIONS_H

#include <cstdint>
#include <vector>

namespace nullmodem {

// One chosen byte of a direction, lost or replaced, so that a test can damage exactly the
// byte it is about (the fifth ACK, the EOT, the start of packet 4):
//   position > 0: the position-th byte the direction carries, counting from 1;
//   otherwise the occurrence-th byte (from 1) whose value is `value`.
// replacement < 0 loses the byte; 0 to 255 makes it arrive as that value instead.
struct ByteRule {
  std::uint64_t position = 0;
  int value = -1;
  std::uint64_t occurrence = 1;
  int replacement = -1;
};

struct LineOptions {
  // Pacing: a byte takes 10 bit times (start, 8 data, stop), so bytes leave no faster than
  // bitsPerSecond / 10 per second. 0: no pacing.
  std::uint32_t bitsPerSecond = 0;
  // Added to every byte's arrival, on top of its time on the line.
  std::uint32_t latencyMicroseconds = 0;
  // Per byte carried: the chance that it is lost, and (when kept) that one of its 8 bits,
  // chosen at random, arrives inverted.
  double dropProbability = 0;
  double flipProbability = 0;
  // Chosen bytes, applied before the random faults (which then pass them by).
  std::vector<ByteRule> rules;

  bool timed() const { return bitsPerSecond > 0 || latencyMicroseconds > 0; }
  bool faulty() const { return dropProbability > 0 || flipProbability > 0 || !rules.empty(); }
  bool plain() const { return !timed() && !faulty(); }
};

struct CableOptions {
  // [0]: what end 0 sends, on its way to end 1; [1]: the reverse.
  LineOptions direction[2];
  // The faults of a direction depend only on this seed and the bytes carried, not on how
  // they were split into reads, so the same seed and the same traffic give the same faults.
  std::uint64_t seed = 1;
};

// What the faults of one direction did so far.
struct FaultCounts {
  std::uint64_t dropped = 0;
  std::uint64_t flipped = 0;
  std::uint64_t replaced = 0;  // by a ByteRule (its lost bytes count as dropped)
  // Paced only: bytes lost because the far end did not take them (nobody reading there),
  // as a serial line loses them instead of holding its sender back.
  std::uint64_t overruns = 0;
};

}  // namespace nullmodem

#endif

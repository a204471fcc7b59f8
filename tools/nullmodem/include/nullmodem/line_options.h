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

namespace nullmodem {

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

  bool timed() const { return bitsPerSecond > 0 || latencyMicroseconds > 0; }
  bool faulty() const { return dropProbability > 0 || flipProbability > 0; }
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
  // Paced only: bytes lost because the far end did not take them (nobody reading there),
  // as a serial line loses them instead of holding its sender back.
  std::uint64_t overruns = 0;
};

}  // namespace nullmodem

#endif

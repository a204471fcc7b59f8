// How much the virtual line itself adds to one exchange (a packet one way, its one-byte
// answer back) beyond the bytes' time on the wire: the pseudo-terminals and the bridge
// thread take their share on every hop, which no program on the line can win back.
#ifndef FERROW_BENCH_LINE_PROBE_H
#define FERROW_BENCH_LINE_PROBE_H

#include <cstddef>
#include <string>

#include "nullmodem/line_options.h"

namespace bench {

struct ExchangeCost {
  double wireMs = 0;   // the packet's and the answer's bytes at the line's rate
  double extraMs = 0;  // median of the measured exchanges, less wireMs
};

// Sends a packetBytes-long packet from end 0 and a one-byte answer from end 1, `exchanges`
// times, with nothing but reads and writes at each end. False (and *error) when the line
// could not be made or used.
bool probeExchange(const nullmodem::CableOptions& line, std::size_t packetBytes, int exchanges,
                   ExchangeCost* cost, std::string* error);

}  // namespace bench

#endif

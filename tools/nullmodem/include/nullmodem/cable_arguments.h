// The command-line options that set a cable's CableOptions, shared by the programs that run
// a null-modem (the nullmodem program, the benchmark, the soak):
//
//   --rate BPS     pace both directions at BPS bit/s (10 bits per byte)
//   --latency MS   one-way delay in milliseconds (fractions allowed)
//   --drop Q       chance that a byte is lost
//   --flip P       chance that a kept byte has one bit inverted
//   --seed S       seed of the faults (the same seed repeats the same faults)
//   --byte D:N:WHAT     one chosen byte of direction D (0 or 1): the N-th it carries, or
//   --byte D:HH#N:WHAT  the N-th of hex value HH; WHAT is drop, or the hex value it arrives
//                       as instead (repeatable: each adds a ByteRule)
//
// A value may be "A,B" to give direction 0 (end 0 to end 1) and direction 1 different values.
#ifndef NULLMODEM_CABLE_ARGUMENTS_H
#define NULLMODEM_CABLE_ARGUMENTS_H

#include <string>

#include "nullmodem/line_options.h"

namespace nullmodem {

enum class ArgumentResult { kNotMine, kTaken, kBad };

// Looks at argv[*index]; when it is one of the options above, reads its value, advances
// *index past it and returns kTaken; kBad with a message in *error for a bad value.
ArgumentResult takeCableArgument(int argc, char** argv, int* index, CableOptions* options,
                                 std::string* error);

// "D:N:WHAT" or "D:HH#N:WHAT" as --byte takes it; false when it is neither.
bool parseByteRule(const std::string& text, int* direction, ByteRule* rule);

// The options' usage lines, for a program's --help.
const char* cableArgumentsHelp();

}  // namespace nullmodem

#endif

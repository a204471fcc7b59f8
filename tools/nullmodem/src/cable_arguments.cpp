#include "nullmodem/cable_arguments.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace nullmodem {
namespace {

bool parseReal(const std::string& text, double low, double high, double* value) {
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || !std::isfinite(number) || number < low || number > high) return false;
  *value = number;
  return true;
}

// "V" gives both directions V; "A,B" gives direction 0 A and direction 1 B.
bool parsePair(const std::string& text, double low, double high, double values[2]) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) {
    if (!parseReal(text, low, high, &values[0])) return false;
    values[1] = values[0];
    return true;
  }
  return parseReal(text.substr(0, comma), low, high, &values[0]) &&
         parseReal(text.substr(comma + 1), low, high, &values[1]);
}

}  // namespace

ArgumentResult takeCableArgument(int argc, char** argv, int* index, CableOptions* options,
                                 std::string* error) {
  const std::string name = argv[*index];
  static const char* const kNames[] = {"--rate", "--latency", "--drop", "--flip", "--seed"};
  bool known = false;
  for (const char* candidate : kNames) known |= name == candidate;
  if (!known) return ArgumentResult::kNotMine;
  if (*index + 1 >= argc) {
    *error = name + " needs a value";
    return ArgumentResult::kBad;
  }
  const std::string value = argv[++*index];
  if (name == "--seed") {
    char* end = nullptr;
    unsigned long long seed = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || *end || value[0] == '-') {
      *error = "--seed is a whole number";
      return ArgumentResult::kBad;
    }
    options->seed = seed;
    return ArgumentResult::kTaken;
  }
  double values[2];
  const bool isRate = name == "--rate";
  const bool isLatency = name == "--latency";
  const double high = isRate ? 1e9 : isLatency ? 60000 : 1;
  if (!parsePair(value, 0, high, values)) {
    *error = name + (isRate      ? " is 0 to 1e9 bit/s"
                     : isLatency ? " is 0 to 60000 ms"
                                 : " is 0 to 1");
    return ArgumentResult::kBad;
  }
  for (int direction = 0; direction < 2; ++direction) {
    LineOptions& line = options->direction[direction];
    if (isRate)
      line.bitsPerSecond = static_cast<std::uint32_t>(values[direction]);
    else if (isLatency)
      line.latencyMicroseconds = static_cast<std::uint32_t>(std::lround(values[direction] * 1000));
    else if (name == "--drop")
      line.dropProbability = values[direction];
    else
      line.flipProbability = values[direction];
  }
  return ArgumentResult::kTaken;
}

const char* cableArgumentsHelp() {
  return "  --rate BPS     pace the line at BPS bit/s, 10 bits per byte (default: unpaced)\n"
         "  --latency MS   add a one-way delay of MS milliseconds\n"
         "  --drop Q       lose each byte with probability Q\n"
         "  --flip P       invert one random bit of each byte with probability P\n"
         "  --seed S       seed of the faults; the same seed repeats them (default 1)\n"
         "  A value A,B sets direction 0 (end 0 to end 1) to A and direction 1 to B.\n";
}

}  // namespace nullmodem

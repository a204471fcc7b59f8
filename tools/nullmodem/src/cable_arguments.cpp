/*
 * Turns the command-line options describing a cable into a CableOptions. takeCableArgument handles
 * one option per call: it recognises the name, takes the next argv entry as its value, and stores
 * a setting only once that value has parsed. Values for --byte go through parseByteRule, rates,
 * latencies and probabilities through parsePair. The parsers merely return false on bad text;
 * takeCableArgument words the message.
 */
#include "nullmodem/cable_arguments.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace nullmodem {
namespace {

bool parseReal(const std::string& text, double low, double high, double* value) {
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  // The *end test refuses trailing text such as "5x". isfinite refuses "inf", overflow such as
  // "1e999", and "nan", which would slip through both range comparisons. The bounds are inclusive.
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
  // "1,2,3" fails because the second half, "2,3", stops at its comma. values[0] may already be
  // written when the second half is refused.
  return parseReal(text.substr(0, comma), low, high, &values[0]) &&
         parseReal(text.substr(comma + 1), low, high, &values[1]);
}

bool parseWhole(const std::string& text, int base, std::uint64_t low, std::uint64_t high,
                std::uint64_t* value) {
  char* end = nullptr;
  // strtoull would accept "-1" and wrap it to a huge number, so a leading sign is refused
  // beforehand.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  unsigned long long number = std::strtoull(text.c_str(), &end, base);
  if (*end || number < low || number > high) return false;
  *value = number;
  return true;
}

}  // namespace

// "0:5:drop" gives direction 0 and position 5; "1:41#2:7f" gives direction 1, value 65, occurrence
// 2 and replacement 127. *rule changes only on success, but *direction is set before the rest is
// checked.
bool parseByteRule(const std::string& text, int* direction, ByteRule* rule) {
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return false;
  std::uint64_t number = 0;
  if (!parseWhole(text.substr(0, first), 10, 0, 1, &number)) return false;
  *direction = static_cast<int>(number);
  const std::string which = text.substr(first + 1, second - first - 1);
  const std::string what = text.substr(second + 1);
  ByteRule parsed;
  const std::size_t hash = which.find('#');
  if (hash == std::string::npos) {
    if (!parseWhole(which, 10, 1, UINT64_MAX, &parsed.position)) return false;
  } else {
    std::uint64_t value = 0;
    if (!parseWhole(which.substr(0, hash), 16, 0, 255, &value) ||
        !parseWhole(which.substr(hash + 1), 10, 1, UINT64_MAX, &parsed.occurrence)) {
      return false;
    }
    parsed.value = static_cast<int>(value);
  }
  // A drop keeps ByteRule's default replacement; FaultInjector::pass loses the byte when that
  // number is negative.
  if (what != "drop") {
    std::uint64_t value = 0;
    if (!parseWhole(what, 16, 0, 255, &value)) return false;
    parsed.replacement = static_cast<int>(value);
  }
  *rule = parsed;
  return true;
}

ArgumentResult takeCableArgument(int argc, char** argv, int* index, CableOptions* options,
                                 std::string* error) {
  const std::string name = argv[*index];
  static const char* const kNames[] = {"--rate", "--latency", "--drop",
                                       "--flip", "--seed",    "--byte"};
  bool known = false;
  for (const char* candidate : kNames) known |= name == candidate;
  // *index is still unchanged here, so the caller can try the same argument itself or name it in a
  // message.
  if (!known) return ArgumentResult::kNotMine;
  if (*index + 1 >= argc) {
    *error = name + " needs a value";
    return ArgumentResult::kBad;
  }
  // Leaves *index on the value, so the caller's own loop increment moves on to the next option.
  const std::string value = argv[++*index];
  if (name == "--byte") {
    int direction = 0;
    ByteRule rule;
    if (!parseByteRule(value, &direction, &rule)) {
      *error = "--byte is D:N:WHAT or D:HH#N:WHAT (WHAT: drop or a hex byte), not '" + value + "'";
      return ArgumentResult::kBad;
    }
    // Rules accumulate over repeated --byte options, whereas a repeated --rate or --drop
    // overwrites the earlier setting.
    options->direction[direction].rules.push_back(rule);
    return ArgumentResult::kTaken;
  }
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
  // These limits also keep the casts below within 32 bits: 60000 ms becomes 60,000,000
  // microseconds.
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
         "  --byte D:N:WHAT     the N-th byte (from 1) of direction D: WHAT is drop, or\n"
         "                      the hex value it arrives as instead\n"
         "  --byte D:HH#N:WHAT  the same for the N-th byte of hex value HH\n"
         "  A value A,B sets direction 0 (end 0 to end 1) to A and direction 1 to B.\n";
}

}  // namespace nullmodem

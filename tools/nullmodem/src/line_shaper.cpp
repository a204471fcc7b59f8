/*
 * Computes what a shaped line does to each byte. FaultInjector::pass tries the explicit rules
 * first, then a random drop, then a random bit flip; Pacer::arrival turns the time a byte is
 * handed over into the time it is due. Both carry state from byte to byte, so bytes must be passed
 * in line order, once each.
 */
#include "line_shaper.h"

#include <algorithm>

namespace nullmodem {
namespace {

// splitmix64: small, fast and the same on every platform and library.
std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

FaultInjector::FaultInjector(const LineOptions& options, std::uint64_t seed, int direction)
    : drop_(options.dropProbability),
      flip_(options.flipProbability),
      rules_(options.rules),
      state_(seed) {
  // Give each direction its own sequence from the one seed.
  std::uint64_t mix = seed ^ (0xD1B54A32D192ED03ULL * static_cast<std::uint64_t>(direction + 1));
  state_ = nextRandom(mix);
}

double FaultInjector::uniform() {
  // The shift keeps 53 bits, which a double holds exactly, and the factor is 2^-53. The result
  // stays below 1, so a probability of 1 hits every time.
  return static_cast<double>(nextRandom(state_) >> 11) * (1.0 / 9007199254740992.0);
}

const ByteRule* FaultInjector::chosenBy(unsigned char byte) {
  ++carried_;
  const std::uint64_t ofValue = ++seenOfValue_[byte];
  // The first matching rule wins. For bytes 41 42 41 (hex), a rule with value 41 and occurrence 2
  // picks the third byte.
  for (const ByteRule& rule : rules_) {
    if (rule.position > 0 ? rule.position == carried_
                          : rule.value == byte && rule.occurrence == ofValue) {
      return &rule;
    }
  }
  return nullptr;
}

bool FaultInjector::pass(unsigned char* byte) {
  if (!rules_.empty()) {
    // A byte picked by a rule draws no random numbers, so adding a rule shifts the random faults
    // of later bytes.
    if (const ByteRule* rule = chosenBy(*byte)) {
      if (rule->replacement < 0) {
        ++counts_.dropped;
        return false;
      }
      *byte = static_cast<unsigned char>(rule->replacement);
      ++counts_.replaced;
      return true;
    }
  }
  if (drop_ > 0 && uniform() < drop_) {
    ++counts_.dropped;
    return false;
  }
  if (flip_ > 0 && uniform() < flip_) {
    *byte ^= static_cast<unsigned char>(1u << (nextRandom(state_) % 8));
    ++counts_.flipped;
  }
  return true;
}

Pacer::Pacer(const LineOptions& options)
    : byteNanoseconds_(options.bitsPerSecond > 0
                           ? static_cast<std::int64_t>(10'000'000'000LL / options.bitsPerSecond)
                           : 0),
      latencyNanoseconds_(static_cast<std::int64_t>(options.latencyMicroseconds) * 1000) {}

std::int64_t Pacer::arrival(std::int64_t now) {
  // A busy line queues the byte, an idle one starts at now. At 9600 bit/s a byte takes 1,041,666
  // ns, so two bytes handed over at 0 leave at 1,041,666 and 2,083,332.
  lineFreeAt_ = std::max(now, lineFreeAt_) + byteNanoseconds_;
  return lineFreeAt_ + latencyNanoseconds_;
}

std::size_t Pacer::bytesInFlight() const {
  if (byteNanoseconds_ == 0) return latencyNanoseconds_ > 0 ? 64 * 1024 : 0;
  // At 9600 bit/s with 100 ms latency this is 96 + 1 = 97 bytes.
  return static_cast<std::size_t>(latencyNanoseconds_ / byteNanoseconds_) + 1;
}

}  // namespace nullmodem

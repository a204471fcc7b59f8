// The ZMODEM frame decoder alone under the fuzzer. The input's first byte picks the mode
// (bit 0: control characters escaped) and a piece size (bits 1-4); the rest is the line.
// The checks: the same events whatever the pieces, and every event within its bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ferrow_fuzz {

std::vector<std::string> CheckZmodemDecoder(const uint8_t* data, size_t size);

}  // namespace ferrow_fuzz

// Test-side framing: builds the wire bytes of headers and subpackets independently of the
// driver's encoder, so that the decoder's tests do not lean on the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zmodem/crc.h"
#include "zmodem/frames.h"

namespace ferrow {
namespace zmodem {
namespace test {

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// File contents: size pseudo-random bytes, a different run for each seed.
inline Bytes Pattern(size_t size, unsigned seed = 1) {
  Bytes data(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<uint8_t>(x >> 16);
  }
  return data;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The escapes lrzsz always applies, and every control character when all is set.
inline void PutEscaped(Bytes& out, uint8_t b, bool all = false) {
  uint8_t low = b & 0x7F;
  bool escape = low == 0x10 || low == 0x11 || low == 0x13 || b == 0x18 || (all && (b & 0x60) == 0);
  if (escape) {
    out.push_back(ZDLE);
    out.push_back(b ^ 0x40);
  } else {
    out.push_back(b);
  }
}

inline Bytes Args(uint32_t number) {
  return {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
          static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
}

inline Bytes HexHeader(uint8_t type, const Bytes& args) {
  Bytes raw = Bytes{type} + args;
  uint16_t crc = Crc16(raw.data(), raw.size());
  raw.push_back(static_cast<uint8_t>(crc >> 8));
  raw.push_back(static_cast<uint8_t>(crc));
  Bytes out = {ZPAD, ZPAD, ZDLE, ZHEX};
  const char* digits = "0123456789abcdef";
  for (uint8_t b : raw) {
    out.push_back(static_cast<uint8_t>(digits[b >> 4]));
    out.push_back(static_cast<uint8_t>(digits[b & 15]));
  }
  return out + Bytes{0x0D, 0x8A, XON};
}

inline Bytes BinHeader(uint8_t type, const Bytes& args, bool crc32, bool all = false) {
  Bytes raw = Bytes{type} + args;
  if (crc32) {
    uint32_t crc = Crc32(raw.data(), raw.size());
    raw = raw + Args(crc);
  } else {
    uint16_t crc = Crc16(raw.data(), raw.size());
    raw.push_back(static_cast<uint8_t>(crc >> 8));
    raw.push_back(static_cast<uint8_t>(crc));
  }
  Bytes out = {ZPAD, ZDLE, crc32 ? ZBIN32 : ZBIN};
  for (uint8_t b : raw) PutEscaped(out, b, all);
  return out;
}

inline Bytes Subpacket(const Bytes& data, uint8_t end, bool crc32, bool all = false) {
  Bytes out;
  for (uint8_t b : data) PutEscaped(out, b, all);
  out.push_back(ZDLE);
  out.push_back(end);
  Bytes covered = data + Bytes{end};
  Bytes check;
  if (crc32) {
    check = Args(Crc32(covered.data(), covered.size()));
  } else {
    uint16_t crc = Crc16(covered.data(), covered.size());
    check = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  }
  for (uint8_t b : check) PutEscaped(out, b, all);
  if (end == ZCRCW) out.push_back(XON);
  return out;
}

}  // namespace test
}  // namespace zmodem
}  // namespace ferrow

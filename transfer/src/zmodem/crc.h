// The two check values of ZMODEM: CRC-16 (polynomial 0x1021, initial 0, no reflection,
// no final XOR: the XMODEM one) over headers and subpackets after ZBIN/ZHEX headers, and
// CRC-32 (IEEE 802.3, reflected 0xEDB88320) after ZBIN32 headers and for file checks.
// The one-byte steps are inline: the codec runs them in its loops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ferrow {
namespace zmodem {

namespace crc_tables {
extern const std::array<uint16_t, 256> kCrc16;
// kCrc32[0] is the usual byte table; kCrc32[k] carries a byte on through k zero bytes, so
// that eight bytes are taken at once.
extern const std::array<std::array<uint32_t, 256>, 8> kCrc32;
}  // namespace crc_tables

inline uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(crc_tables::kCrc16[((crc >> 8) ^ byte) & 0xFF] ^ (crc << 8));
}
uint16_t Crc16(const uint8_t* data, size_t count, uint16_t crc = 0);

// CRC-32 runs on an uncomplemented register that starts at kCrc32Start; the check value
// is its complement. Running the register over data and the four check bytes (least
// significant first) leaves kCrc32Residue.
constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;
constexpr uint32_t kCrc32Residue = 0xDEBB20E3u;
inline uint32_t Crc32Update(uint32_t reg, uint8_t byte) {
  return crc_tables::kCrc32[0][(reg ^ byte) & 0xFF] ^ (reg >> 8);
}
uint32_t Crc32Register(const uint8_t* data, size_t count, uint32_t reg = kCrc32Start);
// The finished CRC-32 of count bytes.
inline uint32_t Crc32(const uint8_t* data, size_t count) { return ~Crc32Register(data, count); }

}  // namespace zmodem
}  // namespace ferrow

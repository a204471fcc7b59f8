// The two check values of ZMODEM: CRC-16 (polynomial 0x1021, initial 0, no reflection,
// no final XOR: the XMODEM one) over headers and subpackets after ZBIN/ZHEX headers, and
// CRC-32 (IEEE 802.3, reflected 0xEDB88320) after ZBIN32 headers and for file checks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ferrow {
namespace zmodem {

uint16_t Crc16Update(uint16_t crc, uint8_t byte);
uint16_t Crc16(const uint8_t* data, size_t count, uint16_t crc = 0);

// CRC-32 runs on an uncomplemented register that starts at kCrc32Start; the check value
// is its complement. Running the register over data and the four check bytes (least
// significant first) leaves kCrc32Residue.
constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;
constexpr uint32_t kCrc32Residue = 0xDEBB20E3u;
uint32_t Crc32Update(uint32_t reg, uint8_t byte);
uint32_t Crc32Register(const uint8_t* data, size_t count, uint32_t reg = kCrc32Start);
// The finished CRC-32 of count bytes.
inline uint32_t Crc32(const uint8_t* data, size_t count) { return ~Crc32Register(data, count); }

}  // namespace zmodem
}  // namespace ferrow

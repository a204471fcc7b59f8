// What travels on the line: control characters, packet counts, check values and the
// batch header.
#pragma once

#include <cstdint>

#include "width.h"

FERROW_NAMESPACE_BEGIN

enum : uint8_t {
  SOH = 1,
  STX = 2,
  EOT = 4,
  ACK = 6,
  NAK = 21,
  CAN = 24,
  SUB = 26,
  NCG_CRC = 'C',
  NCG_STREAM = 'G',
};

constexpr int kSmallPacket = 128;
constexpr int kLargePacket = 1024;

// Entry i is the CRC-16 (polynomial 0x1021, initial 0, no reflection) of the byte i.
void BuildCrcTable(uint16_t table[256]);
inline uint16_t CrcUpdate(const uint16_t table[256], uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(table[((crc >> 8) ^ byte) & 0xFF] ^ (crc << 8));
}
inline uint16_t ChecksumUpdate(uint16_t sum, uint8_t byte) {
  return static_cast<uint16_t>((sum + byte) & 0xFF);
}

struct PacketCounts {
  int64_t count1K;
  int64_t count128;
};
// The whole kilobytes in 1024-byte packets when oneK, the rest in 128-byte packets.
PacketCounts CountPackets(int64_t fileSize, bool oneK);

// Fills the 128 data bytes of a batch header: name, NUL, size in decimal, NUL fill.
void BuildHeader(uint8_t data[kSmallPacket], const char* name, int32_t fileSize);

// Reads the size that follows the name's NUL in a header, as the C library's atol does:
// white space skipped (only blanks and tabs when skipOnlyBlanks), one sign, digits up to
// the first non-digit, 0 without digits. Never reads past end; saturates to 32 bits, and
// then sets *beyondRange (when given) so that a caller can refuse a size it cannot count.
int32_t ParseHeaderSize(const uint8_t* text, const uint8_t* end, bool skipOnlyBlanks,
                        bool* beyondRange = nullptr);

FERROW_NAMESPACE_END

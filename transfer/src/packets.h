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
// A frame around the data: start byte, number and its complement; one or two check bytes.
constexpr int kFrameStartSize = 3;
constexpr int kFrameCheckSize = 2;

// Entry i is the CRC-16 (polynomial 0x1021, initial 0, no reflection) of the byte i.
void BuildCrcTable(uint16_t table[256]);
inline uint16_t CrcUpdate(const uint16_t table[256], uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>(table[((crc >> 8) ^ byte) & 0xFF] ^ (crc << 8));
}
inline uint16_t ChecksumUpdate(uint16_t sum, uint8_t byte) {
  return static_cast<uint16_t>((sum + byte) & 0xFF);
}
// A packet's check value carried on over count more data bytes: the 8-bit checksum (the mode
// a NAK handshake chose) or the CRC-16.
inline uint16_t CheckValueUpdate(const uint16_t table[256], bool checksum, uint16_t value,
                                 const uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    value = checksum ? ChecksumUpdate(value, bytes[i]) : CrcUpdate(table, value, bytes[i]);
  }
  return value;
}

struct PacketCounts {
  int64_t count1K;
  int64_t count128;
};
// The whole kilobytes in 1024-byte packets when oneK, the rest in 128-byte packets.
PacketCounts CountPackets(int64_t fileSize, bool oneK);

// What a batch header says of a file besides its name and size, as other YMODEM programs
// write it: the modification time (seconds since 1970) and the mode (st_mode), in octal.
struct HeaderStamp {
  bool known = false;
  int64_t mtime = 0;
  uint32_t mode = 0;  // 0: not given
};

// Fills a batch header into data (room for kLargePacket bytes): name, NUL, size in decimal
// and, with a known stamp, " mtime mode" in octal; NUL fill. Returns the packet size that
// holds it: kSmallPacket where it fits, else kLargePacket (a long name).
int BuildHeader(uint8_t data[kLargePacket], const char* name, int32_t fileSize,
                const HeaderStamp& stamp);

// Reads the size that follows the name's NUL in a header, as the C library's atol does:
// white space skipped (only blanks and tabs when skipOnlyBlanks), one sign, digits up to
// the first non-digit, 0 without digits. Never reads past end; saturates to 32 bits, and
// then sets *beyondRange (when given) so that a caller can refuse a size it cannot count.
int32_t ParseHeaderSize(const uint8_t* text, const uint8_t* end, bool skipOnlyBlanks,
                        bool* beyondRange = nullptr);

// Reads the modification time and the mode that may follow the size (text as for
// ParseHeaderSize): blanks, octal digits, blanks, octal digits; what comes after them is
// not looked at. Unknown (known false) without a time above 0; mode 0 without one. A number
// that reaches end is taken for cut short, and left out.
HeaderStamp ParseHeaderStamp(const uint8_t* text, const uint8_t* end);

FERROW_NAMESPACE_END

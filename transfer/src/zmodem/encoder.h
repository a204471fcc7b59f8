// The ZMODEM frame encoder: hex and binary headers and data subpackets, written into a
// buffer the caller owns. Escaping follows the bytes already sent (a CR after '@' is
// escaped), so one Encoder lives as long as the session and sees every byte it frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ferrow {
namespace zmodem {

// Room a frame needs at most.
constexpr size_t kHexHeaderMax = 21;     // "**" ZDLE 'B', 14 hex digits, CR, LF, XON
constexpr size_t kBinaryHeaderMax = 21;  // ZPAD ZDLE format, 9 bytes, each maybe escaped
constexpr size_t kCancelLength = 20;     // ten CANs, ten backspaces
constexpr size_t SubpacketMax(size_t dataBytes) {
  return 2 * dataBytes + 2 + 2 * 4 + 1;  // data, ZDLE marker, CRC-32, XON
}

class Encoder {
 public:
  // Escape every control character (0x00-0x1F, 0x80-0x9F) and DEL / 0xFF as well, when
  // either end asked for it (ESCCTL, TESCCTL); otherwise only the bytes a line or a
  // terminal may act on.
  void SetEscapeAll(bool all) { escapeAll_ = all; }
  bool escapeAll() const { return escapeAll_; }

  // A hex header: type, the four argument bytes P0..P3, CRC-16, lower-case digits, CR and
  // LF with bit 7 set, and an XON except after ZACK and ZFIN. Returns the bytes written.
  size_t HexHeader(uint8_t type, const uint8_t args[4], uint8_t* out);
  // A binary header with CRC-16 (ZBIN) or CRC-32 (ZBIN32), every byte escaped as needed.
  size_t BinaryHeader(uint8_t type, const uint8_t args[4], bool crc32, uint8_t* out);
  // A data subpacket: the data escaped, ZDLE and the end marker (ZCRCE, ZCRCG, ZCRCQ or
  // ZCRCW), the CRC over data and marker, and an XON after ZCRCW. out holds at least
  // SubpacketMax(count) bytes.
  size_t Subpacket(const uint8_t* data, size_t count, uint8_t marker, bool crc32, uint8_t* out);
  // The cancel: ten CANs, then ten backspaces that rub them out on a terminal.
  static size_t Cancel(uint8_t* out);

 private:
  // One byte, escaped when it must be; returns 1 or 2.
  size_t Put(uint8_t byte, uint8_t* out);
  size_t PutCrc16(uint16_t crc, uint8_t* out);
  size_t PutCrc32(uint32_t crc, uint8_t* out);

  bool escapeAll_ = false;
  uint8_t lastSent_ = 0;  // the last byte on the wire, for the "@ CR" rule
};

}  // namespace zmodem
}  // namespace ferrow

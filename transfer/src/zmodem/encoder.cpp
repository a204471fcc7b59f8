#include "zmodem/encoder.h"

#include "zmodem/crc.h"
#include "zmodem/frames.h"

namespace ferrow {
namespace zmodem {

namespace {

// What each byte value needs: kAlways escaped; kControl escaped when escaping all control
// characters; kAfterAt escaped when it follows an '@' (a CR that some packet networks take
// for a command escape).
enum : uint8_t { kAlways = 1, kControl = 2, kAfterAt = 4 };

constexpr uint8_t EscapeClass(unsigned byte) {
  if (byte == 0x10 || byte == XON || byte == XOFF || byte == ZDLE || byte == 0x90 || byte == 0x91 ||
      byte == 0x93) {
    return kAlways;
  }
  uint8_t cls = 0;
  // DEL and 0xFF go as ZDLE l / ZDLE m: the links that eat control characters (telnet's
  // 0xFF among them) eat those two as well.
  if ((byte & 0x60) == 0 || byte == 0x7F || byte == 0xFF) cls |= kControl;
  if ((byte & 0x7F) == '\r') cls |= kAfterAt;
  return cls;
}

struct EscapeTable {
  uint8_t cls[256];
  // Per mode (0: the usual escapes, 1: every control character as well): 1 for a byte that
  // may need an escape, 0 for one that always goes as it is.
  uint8_t maybe[2][256];
  constexpr EscapeTable() : cls(), maybe() {
    for (unsigned i = 0; i < 256; ++i) {
      cls[i] = EscapeClass(i);
      maybe[0][i] = (cls[i] & (kAlways | kAfterAt)) != 0;
      maybe[1][i] = cls[i] != 0;
    }
  }
};
constexpr EscapeTable kEscape;

constexpr char kHexDigits[] = "0123456789abcdef";

size_t PutHex(uint8_t byte, uint8_t* out) {
  out[0] = static_cast<uint8_t>(kHexDigits[byte >> 4]);
  out[1] = static_cast<uint8_t>(kHexDigits[byte & 0x0F]);
  return 2;
}

}  // namespace

size_t Encoder::Put(uint8_t byte, uint8_t* out) {
  const uint8_t cls = kEscape.cls[byte];
  bool escape = (cls & kAlways) || (escapeAll_ && (cls & kControl)) ||
                ((cls & kAfterAt) && (lastSent_ & 0x7F) == '@');
  if (!escape) {
    out[0] = byte;
    lastSent_ = byte;
    return 1;
  }
  out[0] = ZDLE;
  out[1] = byte == 0x7F   ? uint8_t{ZRUB0}
           : byte == 0xFF ? uint8_t{ZRUB1}
                          : static_cast<uint8_t>(byte ^ 0x40);
  lastSent_ = out[1];
  return 2;
}

size_t Encoder::PutCrc16(uint16_t crc, uint8_t* out) {
  size_t n = Put(static_cast<uint8_t>(crc >> 8), out);
  return n + Put(static_cast<uint8_t>(crc & 0xFF), out + n);
}

size_t Encoder::PutCrc32(uint32_t crc, uint8_t* out) {
  size_t n = 0;
  for (int i = 0; i < 4; ++i) n += Put(static_cast<uint8_t>(crc >> (8 * i)), out + n);
  return n;
}

size_t Encoder::HexHeader(uint8_t type, const uint8_t args[4], uint8_t* out) {
  const uint8_t header[5] = {type, args[0], args[1], args[2], args[3]};
  const uint16_t crc = Crc16(header, sizeof header);
  size_t n = 0;
  out[n++] = ZPAD;
  out[n++] = ZPAD;
  out[n++] = ZDLE;
  out[n++] = ZHEX;
  for (uint8_t byte : header) n += PutHex(byte, out + n);
  n += PutHex(static_cast<uint8_t>(crc >> 8), out + n);
  n += PutHex(static_cast<uint8_t>(crc & 0xFF), out + n);
  out[n++] = '\r';
  out[n++] = 0x8A;  // LF with bit 7 set, as the usual receivers expect
  // The XON undoes an XOFF that noise may have made; ZACK and ZFIN go without, since the
  // far end may be about to end or to send data right behind them.
  if (type != ZACK && type != ZFIN) out[n++] = XON;
  lastSent_ = out[n - 1];
  return n;
}

size_t Encoder::BinaryHeader(uint8_t type, const uint8_t args[4], bool crc32, uint8_t* out) {
  const uint8_t header[5] = {type, args[0], args[1], args[2], args[3]};
  size_t n = 0;
  out[n++] = ZPAD;
  out[n++] = ZDLE;
  out[n++] = crc32 ? ZBIN32 : ZBIN;
  lastSent_ = out[n - 1];
  for (uint8_t byte : header) n += Put(byte, out + n);
  if (crc32) {
    n += PutCrc32(Crc32(header, sizeof header), out + n);
  } else {
    n += PutCrc16(Crc16(header, sizeof header), out + n);
  }
  return n;
}

size_t Encoder::Subpacket(const uint8_t* data, size_t count, uint8_t marker, bool crc32,
                          uint8_t* out) {
  // Most bytes go as they are: those are copied in a tight loop, and only the few that may
  // need an escape take Put (which needs the byte sent before them).
  const uint8_t* maybe = kEscape.maybe[escapeAll_ ? 1 : 0];
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = data[i];
    if (!maybe[byte]) {
      out[n++] = byte;
      continue;
    }
    if (n > 0) lastSent_ = out[n - 1];
    n += Put(byte, out + n);
  }
  out[n++] = ZDLE;
  out[n++] = marker;
  lastSent_ = marker;
  if (crc32) {
    uint32_t reg = Crc32Register(data, count);
    n += PutCrc32(~Crc32Update(reg, marker), out + n);
  } else {
    n += PutCrc16(Crc16Update(Crc16(data, count), marker), out + n);
  }
  if (marker == ZCRCW) {
    out[n++] = XON;
    lastSent_ = XON;
  }
  return n;
}

size_t Encoder::Cancel(uint8_t* out) {
  for (size_t i = 0; i < 10; ++i) out[i] = CAN_BYTE;
  for (size_t i = 10; i < kCancelLength; ++i) out[i] = BS;
  return kCancelLength;
}

}  // namespace zmodem
}  // namespace ferrow

// What travels on a ZMODEM line: the frame types, the bytes that frame headers and data
// subpackets, and the option bits that the headers carry. Shared by the encoder, the
// decoder and both machines; it holds values only.
#pragma once

#include <cstdint>

namespace ferrow {
namespace zmodem {

// Frame types (the first byte of every header).
enum FrameType : uint8_t {
  ZRQINIT = 0,
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZNAK = 6,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCRC = 13,
  ZCHALLENGE = 14,
  ZCOMPL = 15,
  ZCAN = 16,  // never sent: what five CANs from the far end are reported as
  ZFREECNT = 17,
  ZCOMMAND = 18,
  ZSTDERR = 19,
};
constexpr uint8_t kLastFrameType = ZSTDERR;

// Framing bytes.
enum : uint8_t {
  ZPAD = 0x2A,    // '*': one before a binary header, two before a hex one
  ZDLE = 0x18,    // the escape prefix; the same value as CAN
  ZDLEE = 0x58,   // an escaped ZDLE (ZDLE ^ 0x40)
  ZBIN = 0x41,    // 'A': binary header, CRC-16
  ZHEX = 0x42,    // 'B': hex header, CRC-16
  ZBIN32 = 0x43,  // 'C': binary header, CRC-32
  ZCRCE = 0x68,   // 'h': subpacket ends the frame, no answer
  ZCRCG = 0x69,   // 'i': frame goes on, no answer
  ZCRCQ = 0x6A,   // 'j': frame goes on, ZACK wanted
  ZCRCW = 0x6B,   // 'k': frame ends, ZACK wanted
  ZRUB0 = 0x6C,   // 'l': ZDLE l stands for 0x7F
  ZRUB1 = 0x6D,   // 'm': ZDLE m stands for 0xFF
  XON = 0x11,
  XOFF = 0x13,
  CAN_BYTE = 0x18,
  BS = 0x08,
};

// Positions of the four argument bytes in a header: a number is P0 (least significant)
// to P3; flags are named from the other end, ZF0 being P3.
enum : int { ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3, ZF3 = 0, ZF2 = 1, ZF1 = 2, ZF0 = 3 };

// ZRINIT capabilities (ZF0).
enum : uint8_t {
  CANFDX = 0x01,   // full duplex: the receiver can interrupt a stream
  CANOVIO = 0x02,  // receives while it writes
  CANBRK = 0x04,
  CANCRY = 0x08,   // never offered
  CANLZW = 0x10,   // never offered
  CANFC32 = 0x20,  // accepts CRC-32 frames
  ESCCTL = 0x40,   // wants every control character escaped
  ESC8 = 0x80,     // never offered: lrzsz ignores it
};

// ZSINIT flags (ZF0).
enum : uint8_t { TESCCTL = 0x40, TESC8 = 0x80 };
constexpr int kMaxAttention = 32;  // attention string, its NUL included

// ZFILE conversion option (ZF0).
enum : uint8_t { ZCBIN = 1, ZCNL = 2, ZCRESUM = 3 };
// ZFILE management option (ZF1): the rule is the low five bits, ZMSKNOLOC a modifier.
enum : uint8_t {
  ZMNEWL = 1,
  ZMCRC = 2,
  ZMAPND = 3,
  ZMCLOB = 4,
  ZMNEW = 5,
  ZMDIFF = 6,
  ZMPROT = 7,
  ZMCHNG = 8,
  ZMMASK = 0x1F,
  ZMSKNOLOC = 0x80,
};
// ZFILE transport option (ZF2) and extended option (ZF3): none is supported.
enum : uint8_t { ZTLZW = 1, ZTCRYPT = 2, ZTRLE = 3 };
enum : uint8_t { ZXSPARS = 0x40 };
// ZCOMMAND flag (ZF0).
enum : uint8_t { ZCACK1 = 1 };

// The largest data subpacket either end sends or accepts (decoded bytes).
constexpr int kMaxSubpacket = 8192;

// A header's four argument bytes as a number (P0 least significant) and back.
constexpr uint32_t HeaderNumber(const uint8_t args[4]) {
  return uint32_t{args[0]} | uint32_t{args[1]} << 8 | uint32_t{args[2]} << 16 |
         uint32_t{args[3]} << 24;
}
inline void SetHeaderNumber(uint8_t args[4], uint32_t value) {
  for (int i = 0; i < 4; ++i) args[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace zmodem
}  // namespace ferrow

// The ZMODEM encoder against frames captured from lrzsz and the escaping rules.
#include "zmodem/encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zmodem/frames.h"

using namespace ferrow::zmodem;

namespace {

using Bytes = std::vector<uint8_t>;

// "2A 18 'AB' 0D": hex bytes, and quoted text taken as it is.
Bytes Wire(const std::string& spec) {
  // For example, "2A 'AB' 0D" gives 2A 41 42 0D. Hex bytes need two digits each, and a quoted part
  // needs its closing quote and cannot contain one.
  Bytes out;
  for (size_t i = 0; i < spec.size();) {
    if (spec[i] == ' ') {
      ++i;
    } else if (spec[i] == '\'') {
      size_t end = spec.find('\'', i + 1);
      out.insert(out.end(), spec.begin() + static_cast<long>(i) + 1,
                 spec.begin() + static_cast<long>(end));
      i = end + 1;
    } else {
      out.push_back(static_cast<uint8_t>(std::stoul(spec.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// Both sides of a comparison go through this, so a failure prints two readable lines of hex. The
// buffer holds two digits, a space and the closing NUL.
std::string Show(const Bytes& bytes) {
  std::string text;
  char hex[4];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X ", b);
    text += hex;
  }
  return text;
}

// Lowest byte first: 96256 is 0x00017800 and becomes 00 78 01 00, as seen in the ZrposHex row.
Bytes Args(uint32_t number) {
  return {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
          static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
}
// The flag byte goes last of the four, so Flags(0x23) gives 00 00 00 23.
Bytes Flags(uint8_t zf0) { return {0, 0, 0, zf0}; }

using Encode = std::function<size_t(Encoder&, uint8_t*)>;

// The lambda captures by copy because it is stored in the table and runs long after this
// function's arguments are gone.
Encode Hex(uint8_t type, Bytes args) {
  return [=](Encoder& e, uint8_t* out) { return e.HexHeader(type, args.data(), out); };
}
// The crc32 flag picks both the form and the check: 2A 18 43 with four check bytes, or 2A 18 41
// with two.
Encode Binary(uint8_t type, Bytes args, bool crc32) {
  return [=](Encoder& e, uint8_t* out) { return e.BinaryHeader(type, args.data(), crc32, out); };
}
// The data is held as a string with its length, so NULs inside it are sent like other bytes.
Encode Data(std::string data, uint8_t marker, bool crc32) {
  return [=](Encoder& e, uint8_t* out) {
    return e.Subpacket(reinterpret_cast<const uint8_t*>(data.data()), data.size(), marker, crc32,
                       out);
  };
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// The expected bytes are in the notation Wire reads.
struct FrameCase {
  const char* name;
  Encode encode;
  bool escapeAll;
  const char* wire;
};

// The length is given because the text contains NULs; without it the string would end after
// hello.txt. The literal is split because \0 followed by 15 would be read as the octal escape
// \015. It must stay above the table, which copies it during static initialization.
const std::string kHelloInfo(
    "hello.txt\0"
    "15 13603256645 100644 0 1 15\0",
    39);

// Every frame here was found byte for byte in a capture of sz or rz.
const FrameCase kFrames[] = {
    {"ZrinitHex", Hex(ZRINIT, Flags(0x23)), false, "2A 2A 18 42 '0100000023be50' 0D 8A 11"},
    {"ZrqinitHex", Hex(ZRQINIT, Args(0)), false, "2A 2A 18 42 '00000000000000' 0D 8A 11"},
    {"ZackHexHasNoXon", Hex(ZACK, Args(1)), false, "2A 2A 18 42 '03010000009866' 0D 8A"},
    {"ZfinHexHasNoXon", Hex(ZFIN, Args(0)), false, "2A 2A 18 42 '0800000000022d' 0D 8A"},
    {"ZsinitHex", Hex(ZSINIT, Flags(TESCCTL)), false, "2A 2A 18 42 '02000000400c47' 0D 8A 11"},
    {"ZrposHex", Hex(ZRPOS, Args(96256)), false, "2A 2A 18 42 '0900780100eae4' 0D 8A 11"},
    {"ZdataCrc32", Binary(ZDATA, Args(0), true), false, "2A 18 43 0A 00 00 00 00 BC EF 92 8C"},
    {"ZdataCrc32Offset", Binary(ZDATA, Args(96256), true), false,
     "2A 18 43 0A 00 78 01 00 15 E7 6B CF"},
    {"ZdataCrc16", Binary(ZDATA, Args(0), false), false, "2A 18 41 0A 00 00 00 00 46 AE"},
    {"ZeofCrcByteEscaped", Binary(ZEOF, Args(15), true), false,
     "2A 18 43 0B 0F 00 00 00 5A D6 18 D1 E9"},
    {"ZeofOffsetByteEscaped", Binary(ZEOF, Args(300000), true), false,
     "2A 18 43 0B E0 18 D3 04 00 99 44 B4 FC"},
    {"ZfileCrc32", Binary(ZFILE, Args(0), true), false, "2A 18 43 04 00 00 00 00 DD 51 A2 33"},
    {"FileInfoZcrcw", Data(kHelloInfo, ZCRCW, true), false,
     "'hello.txt' 00 '15 13603256645 100644 0 1 15' 00 18 6B 04 4A EE 8E 11"},
    {"DataZcrceCrc32", Data("Hello, ZMODEM!\n", ZCRCE, true), false,
     "'Hello, ZMODEM!' 0A 18 68 40 62 19 61"},
    {"DataZcrceCrc16", Data("Hello, ZMODEM!\n", ZCRCE, false), false,
     "'Hello, ZMODEM!' 0A 18 68 A8 BB"},
    // sz -e: the ZSINIT's attention string (a NUL) with every control character escaped.
    {"EscapedNulZcrcw", Data(std::string(1, '\0'), ZCRCW, false), true, "18 40 18 6B DD CD 11"},
    // What sz closes an interrupted frame with; its CRC-32 (0x916B06E7) has a byte to escape.
    {"EmptyZcrce", Data("", ZCRCE, true), false, "18 68 E7 06 6B 18 D1"},
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, MatchCapture) {
  const FrameCase& c = GetParam();
  Encoder encoder;
  encoder.SetEscapeAll(c.escapeAll);
  // Room for 64 data bytes; the longest row has 39. A row with more data than that needs a larger
  // buffer, since the length is checked after the encoder has written.
  uint8_t out[SubpacketMax(64)];
  size_t n = c.encode(encoder, out);
  ASSERT_LE(n, sizeof out);
  EXPECT_EQ(Show(Bytes(out, out + n)), Show(Wire(c.wire)));
}

INSTANTIATE_TEST_SUITE_P(Zmodem, Frames, ::testing::ValuesIn(kFrames),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                           return std::string(info.param.name);
                         });

// What one data byte becomes on the wire, as the rules say it independently of the encoder.
Bytes Expected(unsigned byte, unsigned previous, bool escapeAll) {
  // An escaped byte is sent as 18 and the byte XOR 0x40, so 0x11 becomes 18 51.
  const bool always = byte == 0x10 || byte == 0x11 || byte == 0x13 || byte == 0x18 ||
                      byte == 0x90 || byte == 0x91 || byte == 0x93;
  const bool control = byte < 0x20 || (byte >= 0x80 && byte < 0xA0);
  // CR is escaped in the plain mode only after '@', with the top bit ignored on both: 40 0D
  // becomes 40 18 4D, while 41 0D stays as it is.
  const bool crAfterAt = (byte == 0x0D || byte == 0x8D) && (previous == 0x40 || previous == 0xC0);
  // 0x7F and 0xFF have codes of their own instead of the XOR, and lie outside the control ranges
  // above, so they are handled first.
  if (escapeAll && byte == 0x7F) return {0x18, 0x6C};
  if (escapeAll && byte == 0xFF) return {0x18, 0x6D};
  if (always || crAfterAt || (escapeAll && control))
    return {0x18, static_cast<uint8_t>(byte ^ 0x40)};
  return {static_cast<uint8_t>(byte)};
}

// Every byte value, alone and after '@' / 0xC0, in both modes: the data part of the
// subpacket (before ZDLE and the marker) is exactly the rule's.
TEST(Escaping, EveryByteValueInBothModes) {
  for (bool escapeAll : {false, true}) {
    // 0x41 is the neutral predecessor; the other two trigger the CR rule.
    for (unsigned previous : {0x41u, 0x40u, 0xC0u}) {
      for (unsigned byte = 0; byte < 256; ++byte) {
        // A new encoder for each pair keeps one case from influencing the next.
        Encoder encoder;
        encoder.SetEscapeAll(escapeAll);
        const uint8_t data[2] = {static_cast<uint8_t>(previous), static_cast<uint8_t>(byte)};
        uint8_t out[SubpacketMax(2)];
        size_t n = encoder.Subpacket(data, 2, ZCRCG, true, out);
        Bytes want = Expected(previous, 0, escapeAll);
        Bytes second = Expected(byte, previous, escapeAll);
        want.insert(want.end(), second.begin(), second.end());
        want.push_back(0x18);
        want.push_back(ZCRCG);
        // The check value follows the compared part, so n is larger than want. Stopping here when
        // it is not keeps the slice below within what was written.
        ASSERT_GE(n, want.size());
        EXPECT_EQ(Show(Bytes(out, out + want.size())), Show(want))
            << "byte " << byte << " after " << previous << (escapeAll ? " escaping all" : "");
      }
    }
  }
}

TEST(Escaping, FullSubpacketStaysWithinItsBound) {
  // The worst case: every byte escaped, and a CRC whose bytes need escaping too.
  std::vector<uint8_t> data(kMaxSubpacket, 0x18);
  std::vector<uint8_t> out(SubpacketMax(kMaxSubpacket));
  Encoder encoder;
  size_t n = encoder.Subpacket(data.data(), data.size(), ZCRCW, true, out.data());
  EXPECT_LE(n, out.size());
  // At the least, 8192 doubled bytes, ZDLE and marker, four check bytes and the XON after ZCRCW:
  // 16391. Escaped check bytes add to that, which is why this is a lower bound.
  EXPECT_GE(n, 2 * data.size() + 2 + 4 + 1);
}

// The returned length is asserted first, so the comparison covers the whole sequence and not a
// part of it.
TEST(Cancel, TenCansAndTenBackspaces) {
  uint8_t out[kCancelLength];
  ASSERT_EQ(Encoder::Cancel(out), kCancelLength);
  EXPECT_EQ(Show(Bytes(out, out + kCancelLength)),
            Show(Wire("18 18 18 18 18 18 18 18 18 18 08 08 08 08 08 08 08 08 08 08")));
}

}  // namespace

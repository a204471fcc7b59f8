// The frame decoder against captured lrzsz streams and a table of damaged ones. Every
// stream is also fed in pieces of every size from one byte up, since the line hands the
// bytes over in whatever pieces it likes.
#include "zmodem/decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame_bytes.h"

namespace ferrow {
namespace zmodem {
namespace {

using test::Args;
using test::BinHeader;
using test::Bytes;
using test::HexHeader;
using test::Subpacket;
using test::Text;
using test::operator+;

// These names follow BH: or BS: in the expected event lists. With no default in the switch, a
// compiler that warns about unhandled enumerators points at a newly added kind; the "?" below is
// left for a value that no case lists.
const char* DamageName(Damage d) {
  switch (d) {
    case Damage::kNone:
      return "none";
    case Damage::kCheck:
      return "check";
    case Damage::kEscape:
      return "escape";
    case Damage::kTooLong:
      return "long";
    case Damage::kHexDigit:
      return "digit";
    case Damage::kMarkerInHeader:
      return "marker";
  }
  return "?";
}

// One event as a short text, so that a whole stream's events compare as one list.
std::string Describe(const Event& e) {
  // The longest text made here is a header line such as "H10/32:00017800", so 64 bytes leave ample
  // room.
  char text[64];
  switch (e.kind) {
    case EventKind::kHeader: {
      const char* form = e.form == HeaderForm::kHex     ? "hex"
                         : e.form == HeaderForm::kBin16 ? "16"
                                                        : "32";
      // The four argument bytes are shown as one number, first byte lowest. A ZRINIT with the
      // bytes 00 00 00 23 therefore reads H1/hex:23000000, and a ZDATA with 00 78 01 00 reads
      // 00017800, which is 96256.
      std::snprintf(text, sizeof text, "H%d/%s:%08x", e.type, form, e.number());
      return text;
    }
    case EventKind::kSubpacket:
      // The letter is the end marker as it came over the line: h for ZCRCE, i for ZCRCG, j for
      // ZCRCQ, k for ZCRCW.
      std::snprintf(text, sizeof text, "S%c:%zu", e.end, e.size);
      return text;
    case EventKind::kBadHeader:
      return std::string("BH:") + DamageName(e.damage);
    case EventKind::kBadSubpacket:
      return std::string("BS:") + DamageName(e.damage);
    case EventKind::kCancel:
      return "CAN";
    case EventKind::kGarbage:
      std::snprintf(text, sizeof text, "G:%zu", e.skipped);
      return text;
    case EventKind::kNone:
      break;
  }
  return "none";
}

// Runs stream through a fresh decoder in pieces of chunk bytes; the last subpacket's
// data goes to *lastData.
std::vector<std::string> Decode(const Bytes& stream, size_t chunk, bool escapeControls = false,
                                Bytes* lastData = nullptr) {
  Decoder decoder;
  decoder.SetEscapeControls(escapeControls);
  std::vector<std::string> events;
  // The chunk must not be 0 for a stream that has bytes, or this loop would never advance. An
  // empty stream passed with its own size of 0 is fine, since the body is not entered.
  for (size_t at = 0; at < stream.size(); at += chunk) {
    size_t piece = std::min(chunk, stream.size() - at);
    const uint8_t* p = stream.data() + at;
    // The block call can stop early to deliver an event, so one piece may take several calls, each
    // starting where the last one stopped. Dropping the rest of the piece after an event would
    // lose the next frame's first bytes.
    while (piece > 0) {
      Event event;
      // Pieces of one byte go through the single-byte call; the others through the block
      // call and its shortcut for plain data.
      size_t used = 1;
      if (chunk == 1) {
        event = decoder.Feed(*p);
      } else {
        used = decoder.Feed(p, piece, &event);
      }
      p += used;
      piece -= used;
      if (event.kind == EventKind::kNone) continue;
      events.push_back(Describe(event));
      // The bytes are copied before the next Feed call, while this event is the current one. Each
      // later subpacket replaces the earlier contents, so the caller ends up with the last one.
      if (event.kind == EventKind::kSubpacket && lastData)
        *lastData = Bytes(event.data, event.data + event.size);
    }
  }
  return events;
}

// Each piece size runs the whole stream through a new decoder and must give the same list. Size 1
// covers the single-byte call, the small sizes put piece boundaries inside escapes and check
// values, and the full size gives the block call everything at once.
void ExpectAtEveryChunking(const Bytes& stream, const std::vector<std::string>& expected,
                           bool escapeControls = false) {
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, stream.size()}) {
    EXPECT_EQ(Decode(stream, chunk, escapeControls), expected) << "pieces of " << chunk;
  }
}

// The sender's side of the captured one-file session, byte for byte.
Bytes CapturedSenderStream() {
  // The literals are split after \x18 because a hex escape takes as many hex digits as follow it:
  // joined, the B and the zeros would become part of the escape.
  return Text("rz\r") +
         Text(
             "**\x18"
             "B00000000000000") +
         Bytes{0x0D, 0x8A, 0x11} +
         Bytes{0x2A, 0x18, 0x43, 0x04, 0x00, 0x00, 0x00, 0x00, 0xDD, 0x51, 0xA2, 0x33} +
         Text("hello.txt") + Bytes{0} + Text("15 13603256645 100644 0 1 15") + Bytes{0} +
         Bytes{0x18, 0x6B, 0x04, 0x4A, 0xEE, 0x8E, 0x11} +
         Bytes{0x2A, 0x18, 0x43, 0x0A, 0x00, 0x00, 0x00, 0x00, 0xBC, 0xEF, 0x92, 0x8C} +
         Text("Hello, ZMODEM!\n") + Bytes{0x18, 0x68, 0x40, 0x62, 0x19, 0x61} +
         Bytes{0x2A, 0x18, 0x43, 0x0B, 0x0F, 0x00, 0x00, 0x00, 0x5A, 0xD6, 0x18, 0xD1, 0xE9} +
         Text(
             "**\x18"
             "B0800000000022d") +
         Bytes{0x0D, 0x8A} + Text("OO");
}

TEST(ZmodemDecoder, DecodesTheCapturedSenderSessionInAnyPieces) {
  // G:3 is the "rz" and its CR. Sk:39 is the file information: 9 bytes of name, a NUL, 28 bytes of
  // numbers and a NUL. The closing "OO" gives no entry, as the stream ends with just those two
  // bytes skipped.
  ExpectAtEveryChunking(CapturedSenderStream(),
                        {"G:3", "H0/hex:00000000", "H4/32:00000000", "Sk:39", "H10/32:00000000",
                         "Sh:15", "H11/32:0000000f", "H8/hex:00000000"});
  // Five is a piece size the helper above does not use for this stream. The session has two
  // subpackets, and the file's data comes second, so that is what remains in data.
  Bytes data;
  Decode(CapturedSenderStream(), 5, false, &data);
  EXPECT_EQ(data, Text("Hello, ZMODEM!\n"));
}

TEST(ZmodemDecoder, DecodesTheCapturedReceiverFramesAndEscapedArguments) {
  Bytes zrinit = Text(
                     "**\x18"
                     "B0100000023be50") +
                 Bytes{0x0D, 0x8A, 0x11};
  // The text before the first header is 22 bytes long, hence G:22. In the ZEOF, 18 D3 stands for
  // 0x93 (0xD3 ^ 0x40), so the argument bytes are E0 93 04 00, or 0x000493E0 = 300000.
  Bytes stream =
      Text("rz waiting to receive.") + zrinit + zrinit +
      Text(
          "**\x18"
          "B0900000000a87c") +
      Bytes{0x0D, 0x8A, 0x11} +
      Text(
          "**\x18"
          "B0301000000"
          "9866") +
      Bytes{0x0D, 0x8A} +
      // ZEOF(300000): the offset byte 0x93 is escaped.
      Bytes{0x2A, 0x18, 0x43, 0x0B, 0xE0, 0x18, 0xD3, 0x04, 0x00, 0x99, 0x44, 0xB4, 0xFC} +
      // ZDATA(96256) after a ZRPOS, and the same with CRC-16 from sz -o.
      Bytes{0x2A, 0x18, 0x43, 0x0A, 0x00, 0x78, 0x01, 0x00, 0x15, 0xE7, 0x6B, 0xCF};
  ExpectAtEveryChunking(stream, {"G:22", "H1/hex:23000000", "H1/hex:23000000", "H9/hex:00000000",
                                 "H3/hex:00000001", "H11/32:000493e0", "H10/32:00017800"});
}

TEST(ZmodemDecoder, TakesTheHexZsinitOfSzDashEWithItsEscapedSubpacket) {
  // A hex header can be followed by a subpacket too, and this one carries a two-byte CRC-16, DD
  // CD. The CR and LF that close the header must not count as data, or the size would not be 1.
  Bytes stream = Text(
                     "**\x18"
                     "B0200000040"
                     "0c47") +
                 Bytes{0x0D, 0x8A, 0x11} + Bytes{0x18, 0x40, 0x18, 0x6B, 0xDD, 0xCD, 0x11};
  Bytes data;
  ExpectAtEveryChunking(stream, {"H2/hex:40000000", "Sk:1"});
  // The result is the same with control escaping agreed, because the NUL travels as 18 40 and is
  // not a raw control that the decoder would drop.
  ExpectAtEveryChunking(stream, {"H2/hex:40000000", "Sk:1"}, true);
  Decode(stream, 1, false, &data);
  EXPECT_EQ(data, Bytes{0x00});
}

TEST(ZmodemDecoder, EveryByteValueSurvivesEscapingWithEitherCheck) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  for (bool crc32 : {false, true}) {
    for (bool escapeAll : {false, true}) {
      // ZCRCG and ZCRCQ leave the frame open, so three subpackets can follow one header; the ZCRCW
      // one comes last. The empty one in the middle has a check value that covers nothing but its
      // marker.
      Bytes stream =
          BinHeader(ZDATA, Args(0), crc32, escapeAll) + Subpacket(all, ZCRCG, crc32, escapeAll) +
          Subpacket(Bytes{}, ZCRCQ, crc32, escapeAll) + Subpacket(all, ZCRCW, crc32, escapeAll);
      const char* header = crc32 ? "H10/32:00000000" : "H10/16:00000000";
      // The decoder must be told the same escaping mode as the builder used. In the plain mode,
      // controls such as 0x03 travel raw and count as data, and a decoder set to escape all would
      // discard them.
      ExpectAtEveryChunking(stream, {header, "Si:256", "Sj:0", "Sk:256"}, escapeAll);
      Bytes data;
      // The list above compares sizes alone; this compares the contents, taken from the ZCRCW
      // subpacket because it is the last.
      Decode(stream, 1, escapeAll, &data);
      EXPECT_EQ(data, all);
    }
  }
}

// One row of the table: a label for failure messages, the bytes on the line, the event texts
// expected in order, and whether the decoder is told that controls come escaped.
struct DamageCase {
  const char* what;
  Bytes stream;
  std::vector<std::string> events;
  bool escapeControls;
};

// A frame without its first skip bytes (the test writes those itself).
Bytes Tail(const Bytes& b, size_t skip) {
  // The skip counts wire bytes, not data bytes, and must not exceed the size of b. A leading 0x18
  // takes two of them, being sent as 18 58.
  return Bytes(b.begin() + static_cast<long>(skip), b.end());
}

// The frame is taken by value, so the shared constants in the table stay intact. The index is not
// checked and must lie inside the frame.
Bytes Flip(Bytes b, size_t at, uint8_t mask = 0x01) {
  b[at] ^= mask;
  return b;
}

TEST(ZmodemDecoder, DamagedAndOddStreams) {
  // On the wire this is 21 bytes: four of prefix, type digits at 4 and 5, arguments at 6 to 13,
  // check at 14 to 17, then CR, LF and XON. Flipping byte 16 turns a 5 into a 4, still a digit, so
  // the check fails. Mask 0x40 on byte 6 turns 0 into p, which is no digit; that byte and the 13
  // after it make G:14, the XON being left out.
  const Bytes zrinit = HexHeader(ZRINIT, Bytes{0, 0, 0, 0x23});
  const Bytes hello = Text("Hello, ZMODEM!\n");
  // The header takes 12 bytes and the subpacket 21. Byte 5 is an argument, so flipping it spoils
  // the header and the whole subpacket is skipped as G:21. Byte 14 is the first l of Hello, so the
  // header passes and the subpacket fails.
  const Bytes data32 = BinHeader(ZDATA, Args(0), true) + Subpacket(hello, ZCRCE, true);
  const Bytes eof = BinHeader(ZEOF, Args(15), true);
  // One byte over the limit. The damage is reported at the last x, which leaves the ZDLE, the
  // marker and two check bytes to be skipped: G:4.
  const Bytes tooLong(kMaxSubpacket + 1, 'x');
  const Bytes longest(kMaxSubpacket, 'x');
  // Where a damaged stream ends in an intact header, that header's event shows that the decoder
  // found its way back. Rows using Tail write the data part by hand and borrow the marker and
  // check from a regular subpacket: raw XON and XOFF are not covered by the check, so Hello with
  // four of them inside is still Sh:5.
  const std::vector<DamageCase> cases = {
      {"hex check flipped", Flip(zrinit, 16) + zrinit, {"BH:check", "H1/hex:23000000"}, false},
      {"hex digit not hex",
       Flip(zrinit, 6, 0x40) + zrinit,
       {"BH:digit", "G:14", "H1/hex:23000000"},
       false},
      {"hex header cut short by the next",
       Bytes(zrinit.begin(), zrinit.begin() + 10) + zrinit,
       {"BH:digit", "H1/hex:23000000"},
       false},
      {"hex upper case, bare LF, no XON",
       Text("**\x18"
            "B0100000023BE50\n") +
           zrinit,
       {"H1/hex:23000000", "H1/hex:23000000"},
       false},
      {"hex with parity on its digits",
       Text("**\x18"
            "B") +
           Bytes{0xB0, 0xB9} + Text("00000000a87c") + Bytes{0x8D, 0x8A},
       {"H9/hex:00000000"},
       false},
      {"binary header check flipped",
       Flip(data32, 5) + eof,
       {"BH:check", "G:21", "H11/32:0000000f"},
       false},
      {"binary header with an end marker",
       Bytes{ZPAD, ZDLE, ZBIN32, ZDATA, ZDLE, ZCRCG} + eof,
       {"BH:marker", "H11/32:0000000f"},
       false},
      {"subpacket data flipped",
       Flip(data32, 14) + eof,
       {"H10/32:00000000", "BS:check", "H11/32:0000000f"},
       false},
      {"subpacket check flipped",
       Flip(data32, data32.size() - 1) + eof,
       {"H10/32:00000000", "BS:check", "H11/32:0000000f"},
       false},
      {"escaped printable byte",
       BinHeader(ZDATA, Args(0), true) + Bytes{'a', ZDLE, 0x21} + eof,
       {"H10/32:00000000", "BS:escape", "H11/32:0000000f"},
       false},
      {"subpacket of 8193 bytes",
       BinHeader(ZDATA, Args(0), false) + Subpacket(tooLong, ZCRCE, false) + eof,
       {"H10/16:00000000", "BS:long", "G:4", "H11/32:0000000f"},
       false},
      {"subpacket of 8192 bytes",
       BinHeader(ZDATA, Args(0), false) + Subpacket(longest, ZCRCE, false),
       {"H10/16:00000000", "Sh:8192"},
       false},
      {"four CANs in a subpacket are damage",
       BinHeader(ZDATA, Args(0), true) + Bytes{'a', 0x18, 0x18, 0x18, 0x18, 'X'} + eof,
       {"H10/32:00000000", "BS:escape", "H11/32:0000000f"},
       false},
      {"five CANs cancel in a subpacket",
       BinHeader(ZDATA, Args(0), true) + Bytes{'a', 0x18, 0x18, 0x18, 0x18, 0x18} + eof,
       {"H10/32:00000000", "CAN", "H11/32:0000000f"},
       false},
      {"lrzsz's cancel string is one cancel",
       Bytes(10, 0x18) + Bytes(10, 0x08) + zrinit,
       {"CAN", "G:15", "H1/hex:23000000"},
       false},
      {"CANs broken by XON still cancel",
       Bytes{0x18, 0x18, 0x11, 0x18, 0x93, 0x18, 0x18},
       {"CAN"},
       false},
      {"raw XON and XOFF inside a subpacket",
       BinHeader(ZDATA, Args(0), true) + Bytes{'H', 0x11, 'e', 0x13, 'l', 0x91, 'l', 0x93, 'o'} +
           Tail(Subpacket(Text("Hello"), ZCRCE, true), 5),
       {"H10/32:00000000", "Sh:5"},
       false},
      {"ZDLE XON X is a ZDLE",
       BinHeader(ZDATA, Args(0), true) + Bytes{ZDLE, XON, ZDLEE} +
           Tail(Subpacket(Bytes{0x18}, ZCRCE, true), 2),
       {"H10/32:00000000", "Sh:1"},
       false},
      {"ZRUB0 and ZRUB1",
       BinHeader(ZDATA, Args(0), true) + Bytes{ZDLE, ZRUB0, ZDLE, ZRUB1} +
           Tail(Subpacket(Bytes{0x7F, 0xFF}, ZCRCE, true), 2),
       {"H10/32:00000000", "Sh:2"},
       false},
      {"raw controls are noise once escaping all was agreed",
       BinHeader(ZDATA, Args(0), true, true) + Bytes{0x03, 0x8E, 0x00} +
           Subpacket(hello, ZCRCE, true, true),
       {"H10/32:00000000", "Sh:15"},
       true},
      {"raw controls are data otherwise",
       BinHeader(ZDATA, Args(0), true) + Bytes{0x03} + Subpacket(hello, ZCRCE, true),
       {"H10/32:00000000", "BS:check"},
       false},
      {"text, lone ZPADs and ZDLEs before a header",
       Text("login: *x**") + Bytes{ZDLE, 'q', ZPAD, ZDLE, 'd'} + zrinit,
       {"G:16", "H1/hex:23000000"},
       false},
      {"variable-length header forms are skipped",
       Bytes{ZPAD, ZDLE, 'c', 1, 2, 3} + zrinit,
       {"G:6", "H1/hex:23000000"},
       false},
      {"a subpacket that never ends is still pending",
       BinHeader(ZDATA, Args(0), true) + Text("partial"),
       {"H10/32:00000000"},
       false},
      {"empty closing subpacket",
       BinHeader(ZDATA, Args(100), true) + Subpacket(Bytes{}, ZCRCE, true),
       {"H10/32:00000064", "Sh:0"},
       false},
      {"ZCRCE ends the frame: what follows is hunted",
       data32 + Subpacket(hello, ZCRCE, true),
       {"H10/32:00000000", "Sh:15"},
       false},
  };
  for (const DamageCase& c : cases) {
    // The comparisons happen inside a helper shared by the rows, so without this a failure would
    // not say which row it came from.
    SCOPED_TRACE(c.what);
    ExpectAtEveryChunking(c.stream, c.events, c.escapeControls);
  }
}

TEST(ZmodemDecoder, LongNoiseIsReportedAsItGoesAndAHeaderStillFollows) {
  Bytes noise;
  uint32_t seed = 7;
  while (noise.size() < 10000) {
    seed = seed * 1103515245u + 12345u;
    uint8_t b = static_cast<uint8_t>(seed >> 16);
    // ZPAD could begin a header and 0x18 could add up to a cancel, so both are left out. The seed
    // is fixed, which makes the noise the same on each run.
    if (b != ZPAD && b != 0x18) noise.push_back(b);
  }
  Decoder decoder;
  size_t skipped = 0;
  std::vector<std::string> headers;
  Bytes stream = noise + HexHeader(ZRQINIT, Args(0));
  for (uint8_t b : stream) {
    Event e = decoder.Feed(b);
    if (e.kind == EventKind::kGarbage) {
      // Noise is reported in parts of at most 1024 bytes instead of being held back until a header
      // arrives. The parts are summed, since their number is of no interest.
      EXPECT_LE(e.skipped, 1024u);
      skipped += e.skipped;
    }
    if (e.kind == EventKind::kHeader) headers.push_back(Describe(e));
  }
  // XON and XOFF, with or without the top bit, are dropped as flow control and not counted as
  // skipped, so the expected total is smaller than the noise by their number.
  size_t flow = 0;
  for (uint8_t b : noise) flow += (b & 0x7F) == XON || (b & 0x7F) == XOFF;
  EXPECT_EQ(skipped, noise.size() - flow);
  EXPECT_EQ(headers, std::vector<std::string>{"H0/hex:00000000"});
}

TEST(ZmodemDecoder, ResetDropsAHalfReceivedFrame) {
  Decoder decoder;
  Bytes start = BinHeader(ZDATA, Args(0), true) + Text("half");
  for (uint8_t b : start) decoder.Feed(b);
  // The header and four data bytes leave the decoder inside a subpacket. Without this check the
  // test could pass with nothing to reset.
  EXPECT_TRUE(decoder.InData());
  decoder.Reset();
  EXPECT_FALSE(decoder.InFrame());
  std::vector<std::string> events;
  // Had the old subpacket survived the reset, these header bytes would be read as its data. The
  // list must hold the ZEOF and no damage report.
  for (uint8_t b : BinHeader(ZEOF, Args(4), true)) {
    Event e = decoder.Feed(b);
    if (e.kind != EventKind::kNone) events.push_back(Describe(e));
  }
  EXPECT_EQ(events, std::vector<std::string>{"H11/32:00000004"});
}

}  // namespace
}  // namespace zmodem
}  // namespace ferrow

#include "packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ferrow;

namespace {

uint16_t Crc(const std::string& text) {
  uint16_t table[256];
  BuildCrcTable(table);
  uint16_t crc = 0;
  for (unsigned char c : text) crc = CrcUpdate(table, crc, c);
  return crc;
}

TEST(CheckValues, CrcAndChecksumVectors) {
  EXPECT_EQ(Crc("123456789"), 0x31C3);
  EXPECT_EQ(Crc(std::string(128, '\0')), 0);
  EXPECT_EQ(Crc("A"), 0x58E5);
  uint16_t sum = 0;
  for (int i = 0; i < 128; ++i) sum = ChecksumUpdate(sum, 0);
  EXPECT_EQ(sum, 0);
  sum = 0;
  for (unsigned char c : std::string("123456789")) sum = ChecksumUpdate(sum, c);
  EXPECT_EQ(sum, (0x31 + 0x32 + 0x33 + 0x34 + 0x35 + 0x36 + 0x37 + 0x38 + 0x39) & 0xFF);
  sum = ChecksumUpdate(0xFF, 0x02);
  EXPECT_EQ(sum, 0x01);  // modulo 256
}

TEST(CheckValues, TableEntriesAreTheCrcOfOneByte) {
  uint16_t table[256];
  BuildCrcTable(table);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[1], 0x1021);
  EXPECT_EQ(table[255], 0x1EF0);
}

struct CountCase {
  int64_t size;
  bool oneK;
  int64_t count1K, count128;
};

TEST(PacketCounts, ExamplesAndBoundaries) {
  const CountCase cases[] = {
      {1000, true, 0, 8},  {2100, true, 2, 1}, {2100, false, 0, 17}, {1024, true, 1, 0},
      {1024, false, 0, 8}, {1025, true, 1, 1}, {0, true, 0, 0},      {128, false, 0, 1},
      {129, false, 0, 2},  {1100, true, 1, 1},
  };
  for (const CountCase& c : cases) {
    PacketCounts counts = CountPackets(c.size, c.oneK);
    EXPECT_EQ(counts.count1K, c.count1K) << c.size << (c.oneK ? " 1K" : "");
    EXPECT_EQ(counts.count128, c.count128) << c.size << (c.oneK ? " 1K" : "");
  }
}

TEST(Header, NameNulDigitsAndNulFill) {
  uint8_t data[kLargePacket];
  std::memset(data, 0xAA, sizeof data);
  EXPECT_EQ(BuildHeader(data, "a.bin", 1234, HeaderStamp{}), kSmallPacket);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), "a.bin");
  EXPECT_EQ(data[5], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 6, 4), "1234");
  for (int i = 10; i < kSmallPacket; ++i) ASSERT_EQ(data[i], 0) << i;  // 118 NULs

  BuildHeader(data, "empty", 0, HeaderStamp{});
  EXPECT_EQ(data[6], '0');
  EXPECT_EQ(data[7], 0);
}

// The date and mode in octal after the size, as other YMODEM programs write and read them;
// a name too long for 128 bytes gets a 1 KiB header, NUL-filled to its end.
TEST(Header, StampInOctalAndALongNameInAKilobyte) {
  uint8_t data[kLargePacket];
  HeaderStamp stamp;
  stamp.known = true;
  stamp.mtime = 1234567890;
  stamp.mode = 0100640;
  EXPECT_EQ(BuildHeader(data, "a.bin", 77, stamp), kSmallPacket);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 6), "77 11145401322 100640");

  std::memset(data, 0xAA, sizeof data);
  const std::string name(255, 'n');
  EXPECT_EQ(BuildHeader(data, name.c_str(), 77, stamp), kLargePacket);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 256), "77 11145401322 100640");
  for (int i = 256 + 21; i < kLargePacket; ++i) ASSERT_EQ(data[i], 0) << i;
  // The small packet as long as a NUL still follows the numbers.
  EXPECT_EQ(BuildHeader(data, std::string(105, 'n').c_str(), 77, stamp), kSmallPacket);
  EXPECT_EQ(BuildHeader(data, std::string(106, 'n').c_str(), 77, stamp), kLargePacket);
}

TEST(Header, StampReadLikeItIsWritten) {
  struct Case {
    const char* text;  // after the name's NUL
    bool cut;          // the packet ends with the text (else a NUL follows it)
    bool known;
    int64_t mtime;
    uint32_t mode;
  } cases[] = {
      {"77 11145401322 100640", false, true, 1234567890, 0100640},
      {"77 11145401322 100640 0 3 4096", false, true, 1234567890, 0100640},  // more, as sb
      {"77 11145401322", false, true, 1234567890, 0},
      {"77", false, false, 0, 0},
      {"77 0 100644", false, false, 0, 0},  // no date
      {"77 9", false, false, 0, 0},         // not octal
      {"77 11145401322 10064x", false, true, 1234567890, 0},
      {"7711145401322", false, false, 0, 0},
      // The packet ends inside a number (sb fills a 128-byte header to its last byte).
      {"3000 11317361700 1006", true, true, 1262347200, 0},
      {"3000 113173617", true, false, 0, 0},
  };
  for (const Case& c : cases) {
    const uint8_t* text = reinterpret_cast<const uint8_t*>(c.text);
    const uint8_t* end = text + std::strlen(c.text) + (c.cut ? 0 : 1);
    HeaderStamp stamp = ParseHeaderStamp(text, end);
    EXPECT_EQ(stamp.known, c.known) << c.text;
    EXPECT_EQ(stamp.mtime, c.mtime) << c.text;
    EXPECT_EQ(stamp.mode, c.mode) << c.text;
  }
}

struct SizeCase {
  const char* text;
  int32_t full;    // as the C library's atol reads it
  int32_t blanks;  // with only blanks and tabs skipped
};

TEST(Header, SizeIsReadLikeAtol) {
  const SizeCase cases[] = {
      {"1234", 1234, 1234},
      {"  \t42", 42, 42},
      {"\n\v\f\r7", 7, 0},
      {"+15", 15, 15},
      {"-20", -20, -20},
      {"100 13337 100644 0 1 100", 100, 100},
      {"12ab", 12, 12},
      {"", 0, 0},
      {"abc", 0, 0},
      {"- 5", 0, 0},
      {"99999999999", INT32_MAX, INT32_MAX},
      {"-99999999999", INT32_MIN, INT32_MIN},
  };
  for (const SizeCase& c : cases) {
    const uint8_t* text = reinterpret_cast<const uint8_t*>(c.text);
    const uint8_t* end = text + std::strlen(c.text);
    EXPECT_EQ(ParseHeaderSize(text, end, false), c.full) << '"' << c.text << '"';
    EXPECT_EQ(ParseHeaderSize(text, end, true), c.blanks) << '"' << c.text << '"';
  }
}

// The saturated result is told apart from a size that fits, so that it can be refused.
TEST(Header, SizeBeyondThirtyTwoBitsIsFlagged) {
  struct Case {
    const char* text;
    bool beyond;
  };
  for (const Case& c :
       {Case{"2147483647", false}, Case{"2147483648", true}, Case{"2147483748 0", true},
        Case{"-2147483648", false}, Case{"12", false}, Case{"", false}}) {
    const uint8_t* text = reinterpret_cast<const uint8_t*>(c.text);
    bool beyond = !c.beyond;
    ParseHeaderSize(text, text + std::strlen(c.text), false, &beyond);
    EXPECT_EQ(beyond, c.beyond) << c.text;
  }
}

TEST(Header, SizeNeverReadsPastTheEnd) {
  const uint8_t digits[] = {'1', '2', '3'};
  EXPECT_EQ(ParseHeaderSize(digits, digits + 2, false), 12);
  EXPECT_EQ(ParseHeaderSize(digits, digits, false), 0);
}

}  // namespace

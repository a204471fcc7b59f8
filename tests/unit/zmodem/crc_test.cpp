// CRC-16 and CRC-32 against the check values and the header and subpacket values
// captured from lrzsz.
#include "zmodem/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ferrow {
namespace zmodem {
namespace {

std::vector<uint8_t> Bytes(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

struct Crc16Case {
  std::vector<uint8_t> input;
  uint16_t crc;
};

TEST(ZmodemCrc, Crc16MatchesTheCapturedValues) {
  const std::vector<Crc16Case> cases = {
      {Bytes("123456789"), 0x31C3},
      {{0x01, 0x00, 0x00, 0x00, 0x23}, 0xBE50},  // ZRINIT 0x23
      {{0x00, 0x00, 0x00, 0x00, 0x00}, 0x0000},  // ZRQINIT
      {{0x09, 0x00, 0x00, 0x00, 0x00}, 0xA87C},  // ZRPOS 0
      {{0x09, 0x00, 0x78, 0x01, 0x00}, 0xEAE4},  // ZRPOS 96256
      {{0x03, 0x01, 0x00, 0x00, 0x00}, 0x9866},  // ZACK 1
      {{0x08, 0x00, 0x00, 0x00, 0x00}, 0x022D},  // ZFIN
      {{0x02, 0x00, 0x00, 0x00, 0x40}, 0x0C47},  // ZSINIT TESCCTL
      {{0x0A, 0x00, 0x00, 0x00, 0x00}, 0x46AE},  // ZDATA 0
      {{0x0A, 0x00, 0x78, 0x01, 0x00}, 0x0436},  // ZDATA 96256
      {{0x00, 0x6B}, 0xDDCD},                    // subpacket NUL, ZCRCW
      {Bytes("Hello, ZMODEM!\nh"), 0xA8BB},
  };
  for (const Crc16Case& c : cases) {
    EXPECT_EQ(Crc16(c.input.data(), c.input.size()), c.crc);
    uint16_t stepped = 0;
    for (uint8_t b : c.input) stepped = Crc16Update(stepped, b);
    EXPECT_EQ(stepped, c.crc);
    // Continued over its own check value (high byte first) the CRC is 0.
    std::vector<uint8_t> checked = c.input;
    checked.push_back(static_cast<uint8_t>(c.crc >> 8));
    checked.push_back(static_cast<uint8_t>(c.crc));
    EXPECT_EQ(Crc16(checked.data(), checked.size()), 0);
  }
}

TEST(ZmodemCrc, Crc32MatchesTheCapturedValuesAndLeavesTheResidue) {
  const std::vector<std::pair<std::vector<uint8_t>, uint32_t>> cases = {
      {Bytes("123456789"), 0xCBF43926u},
      {{0x0A, 0x00, 0x00, 0x00, 0x00}, 0x8C92EFBCu},
      {{0x0A, 0x00, 0x78, 0x01, 0x00}, 0xCF6BE715u},
      {Bytes("Hello, ZMODEM!\nh"), 0x61196240u},
      {Bytes("The quick brown fox jumps over the lazy dog"), 0x414FA339u},
  };
  for (const auto& c : cases) {
    uint32_t crc = Crc32(c.first.data(), c.first.size());
    EXPECT_EQ(crc, c.second);
    std::vector<uint8_t> checked = c.first;
    for (int i = 0; i < 4; ++i) checked.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    EXPECT_EQ(Crc32Register(checked.data(), checked.size()), kCrc32Residue);
  }
  // A register carried across two pieces equals one pass over the whole.
  std::vector<uint8_t> all = Bytes("123456789");
  uint32_t reg = Crc32Register(all.data(), 4);
  EXPECT_EQ(~Crc32Register(all.data() + 4, 5, reg), 0xCBF43926u);
}

// Long runs go eight bytes at a time: every length and every split of a run gives what the
// one-byte step gives.
TEST(ZmodemCrc, Crc32OfLongRunsEqualsTheByteByByteRegister) {
  std::vector<uint8_t> data(300);
  uint32_t seed = 12345;
  for (uint8_t& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  for (size_t length = 0; length <= data.size(); length += 7) {
    uint32_t stepped = kCrc32Start;
    for (size_t i = 0; i < length; ++i) stepped = Crc32Update(stepped, data[i]);
    EXPECT_EQ(Crc32Register(data.data(), length), stepped) << length;
    for (size_t split = 0; split <= length; split += 13) {
      const uint32_t first = Crc32Register(data.data(), split);
      EXPECT_EQ(Crc32Register(data.data() + split, length - split, first), stepped)
          << length << " split at " << split;
    }
  }
}

}  // namespace
}  // namespace zmodem
}  // namespace ferrow

/*
 * Builds the lookup tables at compile time and runs them over whole buffers. Both loops take a
 * running value and return the new one, so data in pieces gives the same result as one call when
 * each result is passed to the next.
 */
#include "crc.h"

namespace ferrow {
namespace zmodem {
namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      // For i = 1 seven shifts bring the bit to 0x8000 and the eighth folds in the polynomial, so
      // entry 1 is 0x1021.
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
    table[static_cast<size_t>(i)] = crc;
  }
  return table;
}

constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrc32Tables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    tables[0][i] = reg;
  }
  // Ascending k matters: each table is the one before it pushed through one more zero byte.
  for (size_t k = 1; k < 8; ++k) {
    for (size_t i = 0; i < 256; ++i)
      tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
  }
  return tables;
}

// The first byte lowest, whatever the machine's byte order.
inline uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

namespace crc_tables {
// The extern declaration in the header gives these constexpr tables external linkage; without it
// they would be local here.
constexpr std::array<uint16_t, 256> kCrc16 = MakeCrc16Table();
constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32 = MakeCrc32Tables();
}  // namespace crc_tables

uint16_t Crc16(const uint8_t* data, size_t count, uint16_t crc) {
  for (size_t i = 0; i < count; ++i) crc = Crc16Update(crc, data[i]);
  return crc;
}

// Eight bytes a round (the tables fold them into the register at once), the rest one by one.
uint32_t Crc32Register(const uint8_t* data, size_t count, uint32_t reg) {
  const auto& t = crc_tables::kCrc32;
  for (; count >= 8; data += 8, count -= 8) {
    // The 32-bit register overlaps only the first four bytes. data[0] has seven bytes behind it in
    // the round, hence t[7]; data[7] has none, hence t[0].
    const uint32_t low = reg ^ Load32(data);
    const uint32_t high = Load32(data + 4);
    reg = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  // At most seven bytes are left here; with a count of 0 reg comes back unchanged.
  for (; count > 0; ++data, --count) reg = Crc32Update(reg, *data);
  return reg;
}

}  // namespace zmodem
}  // namespace ferrow

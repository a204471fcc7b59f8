#include "packets.h"

#include <cstdio>
#include <cstring>

FERROW_NAMESPACE_BEGIN

void BuildCrcTable(uint16_t table[256]) {
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = 0;
    uint16_t d = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      if ((d ^ crc) & 0x8000) {
        crc = static_cast<uint16_t>((crc << 1) ^ 0x1021);
      } else {
        crc = static_cast<uint16_t>(crc << 1);
      }
      d = static_cast<uint16_t>(d << 1);
    }
    table[i] = crc;
  }
}

PacketCounts CountPackets(int64_t fileSize, bool oneK) {
  PacketCounts c{};
  c.count1K = oneK ? fileSize / kLargePacket : 0;
  int64_t rest = fileSize - kLargePacket * c.count1K;
  c.count128 = (rest + kSmallPacket - 1) / kSmallPacket;
  return c;
}

void BuildHeader(uint8_t data[kSmallPacket], const char* name, int32_t fileSize) {
  std::memset(data, 0, kSmallPacket);
  size_t nameLength = std::strlen(name);
  // The name holds at most 63 characters, so name, NUL and ten digits always fit.
  std::memcpy(data, name, nameLength);
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(fileSize));
  std::memcpy(data + nameLength + 1, digits, static_cast<size_t>(n));
}

static bool IsSkippedSpace(uint8_t c, bool skipOnlyBlanks) {
  if (skipOnlyBlanks) return c == ' ' || c == '\t';
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int32_t ParseHeaderSize(const uint8_t* text, const uint8_t* end, bool skipOnlyBlanks,
                        bool* beyondRange) {
  const uint8_t* p = text;
  while (p < end && IsSkippedSpace(*p, skipOnlyBlanks)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  int64_t value = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) value = int64_t{INT32_MAX} + 1;  // keeps growing bounded
    ++p;
  }
  if (negative) value = -value;
  if (beyondRange != nullptr) *beyondRange = value > INT32_MAX || value < INT32_MIN;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

FERROW_NAMESPACE_END

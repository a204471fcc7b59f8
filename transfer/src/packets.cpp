/*
 * Builds and reads what frames a transfer: the CRC-16 table, the split of a file into packets, and
 * the YMODEM batch header. BuildHeader writes the size in decimal and the stamp in octal. The two
 * parsers start from the same text behind the name's NUL, so ParseHeaderStamp steps over the size
 * itself. Nothing here keeps state between calls.
 */
#include "packets.h"

#include <cstdio>
#include <cstring>

FERROW_NAMESPACE_BEGIN

void BuildCrcTable(uint16_t table[256]) {
  // Each entry is one byte shifted through the polynomial, top bit first. For i = 1 the set bit
  // reaches the top only in the last round, so entry 1 is 0x1021.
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
  // Rounds up, so a partial last packet counts: 1500 bytes with oneK give one large packet and
  // (476 + 127) / 128 = 4 small ones. An empty file gives none.
  c.count128 = (rest + kSmallPacket - 1) / kSmallPacket;
  return c;
}

int BuildHeader(uint8_t data[kLargePacket], const char* name, int32_t fileSize,
                const HeaderStamp& stamp) {
  size_t nameLength = std::strlen(name);
  // The name holds at most 255 bytes, so name, NUL and the numbers always fit in 1 KiB.
  char numbers[64];
  int n = stamp.known
              ? std::snprintf(numbers, sizeof numbers, "%ld %llo %lo", static_cast<long>(fileSize),
                              static_cast<unsigned long long>(stamp.mtime),
                              static_cast<unsigned long>(stamp.mode))
              : std::snprintf(numbers, sizeof numbers, "%ld", static_cast<long>(fileSize));
  const size_t used = nameLength + 1 + static_cast<size_t>(n);
  // Strictly less keeps at least one NUL behind the numbers: 127 bytes used still go in a small
  // packet, 128 take a large one. ParseHeaderStamp drops a number that touches the end.
  const int packetSize = used < kSmallPacket ? kSmallPacket : kLargePacket;
  std::memset(data, 0, static_cast<size_t>(packetSize));
  std::memcpy(data, name, nameLength);
  std::memcpy(data + nameLength + 1, numbers, static_cast<size_t>(n));
  return packetSize;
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
    // One above the largest size, so the range test below still sees a positive overflow however
    // many digits follow.
    if (value > INT32_MAX) value = int64_t{INT32_MAX} + 1;  // keeps growing bounded
    ++p;
  }
  if (negative) value = -value;
  if (beyondRange != nullptr) *beyondRange = value > INT32_MAX || value < INT32_MIN;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Octal digits from p on, bounded; false without any.
static bool ReadOctal(const uint8_t*& p, const uint8_t* end, uint64_t* value) {
  const uint8_t* start = p;
  *value = 0;
  while (p < end && *p >= '0' && *p <= '7') {
    // Below 2^60, times 8 plus 7 still fits 64 bits. Further digits are consumed without being
    // added, so p ends behind the whole number.
    if (*value < (uint64_t{1} << 60)) *value = *value * 8 + (*p - '0');
    ++p;
  }
  return p != start;
}

HeaderStamp ParseHeaderStamp(const uint8_t* text, const uint8_t* end) {
  HeaderStamp stamp;
  const uint8_t* p = text;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  while (p < end && *p >= '0' && *p <= '9') ++p;  // the size
  const uint8_t* before = p;
  while (p < end && *p == ' ') ++p;
  // A number that runs into the packet's end may have been cut short (a sender that fills
  // the 128 bytes to the last one): it is not taken.
  uint64_t mtime = 0;
  if (p == before || !ReadOctal(p, end, &mtime) || p == end) return stamp;
  if (mtime == 0 || mtime > uint64_t{INT64_MAX}) return stamp;
  stamp.known = true;
  stamp.mtime = static_cast<int64_t>(mtime);
  before = p;
  while (p < end && *p == ' ') ++p;
  uint64_t mode = 0;
  // A missing or malformed mode leaves it 0 but keeps the time already taken.
  if (p != before && ReadOctal(p, end, &mode) && p < end && (*p == ' ' || *p == '\0'))
    stamp.mode = static_cast<uint32_t>(mode & 0177777);
  return stamp;
}

FERROW_NAMESPACE_END

#include "zmodem/file_info.h"

#include <cstring>

namespace ferrow {
namespace zmodem {
namespace {

// Reads one number in base at *p (spaces before it skipped); false when there is none.
// Saturates instead of overflowing.
bool ReadNumber(const uint8_t*& p, const uint8_t* end, unsigned base, uint64_t* value) {
  while (p < end && *p == ' ') ++p;
  uint64_t v = 0;
  const uint8_t* start = p;
  while (p < end && *p >= '0' && *p < '0' + base) {
    if (v < (uint64_t{1} << 60)) v = v * base + (*p - '0');
    ++p;
  }
  if (p == start) return false;
  *value = v;
  return true;
}

}  // namespace

FileInfo ParseFileInfo(const uint8_t* data, size_t size) {
  FileInfo info;
  const void* nul = std::memchr(data, 0, size);
  info.nameLength = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  if (nul == nullptr) return info;
  const uint8_t* p = data + info.nameLength + 1;
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(p, 0, size - info.nameLength - 1));
  if (end == nullptr) end = data + size;
  uint64_t v = 0;
  if (!ReadNumber(p, end, 10, &v)) return info;
  info.length = v;
  if (!ReadNumber(p, end, 8, &v)) return info;
  info.mtime = v > INT64_C(0x7FFFFFFFFFFF) ? 0 : static_cast<int64_t>(v);
  if (!ReadNumber(p, end, 8, &v)) return info;
  info.mode = static_cast<uint32_t>(v & 0xFFFFFFFFu);
  return info;
}

}  // namespace zmodem
}  // namespace ferrow

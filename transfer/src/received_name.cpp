/*
 * Cuts a received name down to its last component, and checks that completely before the copy, so
 * a refused name never reaches the caller's buffer.
 */
#include "received_name.h"

#include <cstring>

FERROW_NAMESPACE_BEGIN

namespace {

bool IsSeparator(uint8_t c) { return c == '/' || c == '\\' || c == ':'; }
bool IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }
bool IsDotName(const uint8_t* name, size_t length) {
  return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

}  // namespace

bool TakePlainFileName(const uint8_t* name, size_t length, char (&out)[kFileNameSize]) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    // For C:\dir\a.txt start ends at 7, leaving a.txt; a name ending in a separator leaves nothing
    // and is refused.
    if (IsSeparator(name[i])) start = i + 1;
  }
  const uint8_t* base = name + start;
  size_t baseLength = length - start;
  if (baseLength == 0 || baseLength >= sizeof out) return false;
  if (IsDotName(base, baseLength)) return false;
  for (size_t i = 0; i < baseLength; ++i) {
    if (IsControl(base[i])) return false;
  }
  std::memcpy(out, base, baseLength);
  out[baseLength] = '\0';
  return true;
}

FERROW_NAMESPACE_END

// Reading the information subpacket of a ZFILE: the name, a NUL, then fields separated by
// spaces: length (decimal), modification time (octal seconds since 1970), mode (octal),
// and more that are not used. Everything after the name is optional; unknown or malformed
// fields end the reading, and what was read so far counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ferrow {
namespace zmodem {

struct FileInfo {
  size_t nameLength = 0;  // bytes of the name (up to the first NUL or the end)
  uint64_t length = 0;    // 0 when not given
  int64_t mtime = 0;      // 0 when not given
  uint32_t mode = 0;      // 0 when not given
};

FileInfo ParseFileInfo(const uint8_t* data, size_t size);

}  // namespace zmodem
}  // namespace ferrow

// SHA-256 (FIPS 180-4), enough to compare a received file with the original.
#ifndef FERROW_TOOL_SHA256_H
#define FERROW_TOOL_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ferrow_tool {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, std::size_t size);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const uint8_t* block);
  uint32_t state_[8];
  uint8_t pending_[64];
  std::size_t pendingSize_ = 0;
  uint64_t length_ = 0;
};

// The digest of a file's content; false when the file cannot be read.
bool Sha256OfFile(const std::string& path, std::string* hexDigest);

}  // namespace ferrow_tool

#endif

// Scratch directories and random files for the benchmark and the soak.
#ifndef FERROW_BENCH_SCRATCH_H
#define FERROW_BENCH_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// A fresh directory under $TMPDIR (or /tmp), removed with its content on destruction unless
// keep() was called.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Creates (if needed) and returns the subdirectory `name`.
  std::string subdir(const std::string& name) const;
  void keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

// Writes `size` bytes of seeded pseudo-random data; false on a write error.
bool writeRandomFile(const std::string& path, std::size_t size, std::uint64_t seed);

// How a received file compares with the one sent.
enum class Copy { kExact, kMissing, kDifferent };
// padTo: a single-file transfer fills its last packet; the copy may then be longer than the
// original by the padding bytes (SUB, 0x1A), up to a multiple of padTo bytes (0: no padding).
Copy compareCopy(const std::string& original, const std::string& copy, std::size_t padTo);

}  // namespace bench

#endif

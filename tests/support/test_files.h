// Scratch directories and file contents for the transfer tests.
#ifndef FERROW_TESTS_TEST_FILES_H
#define FERROW_TESTS_TEST_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

// A fresh directory under $TMPDIR (or /tmp), removed with its content on destruction unless
// FERROW_KEEP_TEMP is set in the environment (then its path is printed to keep it for study).
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "ferrow");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Creates a subdirectory and returns its path.
  std::string subdir(const std::string& name) const;

 private:
  std::string path_;
};

Bytes randomBytes(std::size_t size, std::uint32_t seed);
bool writeFile(const std::string& path, const Bytes& content);
// The whole file; `found` tells an empty file from a missing one.
Bytes readFile(const std::string& path, bool* found = nullptr);
// What a single-file transfer delivers: the data padded with SUB to a multiple of 128.
Bytes paddedToRecord(Bytes data);
// Names of the entries of a directory, sorted, without "." and "..".
std::vector<std::string> listDirectory(const std::string& path);
// The text of a log file, for failure messages.
std::string readText(const std::string& path);

}  // namespace testsupport

#endif

/*
 * Scratch directories and small file helpers shared by the tests. A TempDir makes its directory
 * when constructed and clears it when destroyed, walking the tree with the same sorted listing
 * that tests can call. The read and write helpers open and close their file within each call, so
 * they hold no state between calls.
 */
#include "test_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace testsupport {
namespace {

// Uses lstat, so a symbolic link is unlinked itself and its target is left alone. Children go
// before their directory because rmdir only removes an empty one.
void removeTree(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    for (const auto& name : listDirectory(path)) removeTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

TempDir::TempDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + ".XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy. If
  // it fails, path_ stays empty and the destructor does nothing.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  if (std::getenv("FERROW_KEEP_TEMP")) {
    std::fprintf(stderr, "kept %s\n", path_.c_str());
    return;
  }
  removeTree(path_);
}

std::string TempDir::subdir(const std::string& name) const {
  std::string result = file(name);
  mkdir(result.c_str(), 0755);
  return result;
}

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  // The standard fixes the output of mt19937, so equal seeds give equal bytes on every platform.
  std::mt19937 generator(seed);
  Bytes result(size);
  for (auto& byte : result) byte = static_cast<unsigned char>(generator() & 0xFF);
  return result;
}

bool writeFile(const std::string& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

Bytes readFile(const std::string& path, bool* found) {
  std::ifstream in(path, std::ios::binary);
  if (found) *found = static_cast<bool>(in);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// For example, 1000 bytes grow by 24 to 1024, while empty data or an exact multiple is returned
// unchanged.
Bytes paddedToRecord(Bytes data) {
  while (data.size() % 128 != 0) data.push_back(0x1A);
  return data;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting keeps comparisons stable. A directory that cannot be opened
  // gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testsupport

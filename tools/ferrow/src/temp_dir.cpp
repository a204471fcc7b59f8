/*
 * Makes a uniquely named directory with mkdtemp and deletes its tree in the destructor, unless
 * Create never succeeded or Keep was set.
 */
#include "temp_dir.h"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ferrow_tool {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  // Zero keeps nftw walking even when a removal failed.
  return 0;
}

}  // namespace

bool TempDir::Create(std::string* error) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix_ + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    *error = "cannot create a directory " + pattern + ": " + std::strerror(errno);
    return false;
  }
  path_ = name.data();
  return true;
}

TempDir::~TempDir() {
  // FTW_DEPTH visits contents before their directory, which must be empty to go; FTW_PHYS keeps
  // symbolic links from being followed.
  if (!path_.empty() && !keep_) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace ferrow_tool

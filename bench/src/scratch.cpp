/*
 * Gives a run its working directory, its test data and a verdict on the copy. A ScratchDir whose
 * creation failed has an empty path, which ok() reports and the destructor takes as nothing to
 * remove. The same size and seed give the same file again, and compareCopy reads both files whole
 * into memory before comparing them.
 */
#include "scratch.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace bench {
namespace {

// A non-zero return ends the nftw walk, so the first entry that cannot be removed leaves the rest
// in place.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

std::vector<unsigned char> readAll(const std::string& path, bool* found) {
  std::ifstream in(path, std::ios::binary);
  *found = static_cast<bool>(in);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

}  // namespace

ScratchDir::ScratchDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + ".XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data())) path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  if (keep_) {
    std::fprintf(stderr, "kept %s\n", path_.c_str());
    return;
  }
  ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ScratchDir::subdir(const std::string& name) const {
  std::string path = path_ + "/" + name;
  ::mkdir(path.c_str(), 0700);
  return path;
}

bool writeRandomFile(const std::string& path, std::size_t size, std::uint64_t seed) {
  std::vector<unsigned char> data(size);
  // The + 1 keeps seed 0 from giving state 0, which the xorshift steps below would never leave.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (unsigned char& byte : data) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<unsigned char>(state >> 24);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

Copy compareCopy(const std::string& original, const std::string& copy, std::size_t padTo) {
  bool found = false;
  const std::vector<unsigned char> sent = readAll(original, &found);
  const std::vector<unsigned char> got = readAll(copy, &found);
  if (!found) return Copy::kMissing;
  if (got.size() < sent.size()) return Copy::kDifferent;
  std::size_t expected = sent.size();
  // Rounds up to a whole packet: 1000 bytes with padTo 128 give 1127 / 128 * 128 = 1024, so up to
  // 24 padding bytes are accepted.
  if (padTo > 0) expected = (sent.size() + padTo - 1) / padTo * padTo;
  if (padTo == 0 && got.size() != sent.size()) return Copy::kDifferent;
  if (got.size() > expected) return Copy::kDifferent;
  for (std::size_t i = 0; i < sent.size(); ++i)
    if (got[i] != sent[i]) return Copy::kDifferent;
  for (std::size_t i = sent.size(); i < got.size(); ++i)
    if (got[i] != 0x1A) return Copy::kDifferent;
  return Copy::kExact;
}

}  // namespace bench

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "abandoned_receives.h"
#include "files.h"
#include "received_files.h"

namespace ferrow_tool {

namespace {

constexpr char kPrefix[] = ".ferrow-receive-";
constexpr int kMaxAttempts = 1000;

// The process a private directory is named after: ".ferrow-receive-PID-" and the random
// part (six characters from the program, eight from the Python package); 0 when the name is
// not of that form (a directory of another program, or of an older ferrow).
pid_t OwnerOf(const std::string& name) {
  const std::size_t start = sizeof kPrefix - 1;
  if (name.compare(0, start, kPrefix) != 0) return 0;
  std::size_t end = start;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == start || end - start > 9 || end >= name.size() || name[end] != '-') return 0;
  if (end + 1 == name.size()) return 0;
  return static_cast<pid_t>(std::atol(name.c_str() + start));
}

bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Moves the regular file name in dir to the first free NAME.partial[.N] in target.
bool MoveBack(int dir, int target, const std::string& name, std::string* placed) {
  const std::string base = name + ".partial";
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string candidate = CandidateName(base, attempt);
    if (renameat2(dir, name.c_str(), target, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      *placed = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A file system without the no-replace rename: a hard link fails as surely on a taken
    // name, and the old name goes afterwards.
    if (linkat(dir, name.c_str(), target, candidate.c_str(), 0) == 0) {
      unlinkat(dir, name.c_str(), 0);
      *placed = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The regular files of the abandoned directory dir back into target, as parts.
void Recover(int dir, int target, const std::string& targetDir,
             std::vector<RecoveredPart>* recovered) {
  const int listing = dup(dir);
  DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(entries)) {
    struct stat status;
    if (fstatat(dir, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
      names.push_back(entry->d_name);
    }
  }
  closedir(entries);
  std::sort(names.begin(), names.end());  // the lines come out in the same order every time
  for (const std::string& name : names) {
    struct stat status;
    if (fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
      continue;
    std::string placed;
    if (!MoveBack(dir, target, name, &placed)) continue;
    RecoveredPart part;
    part.name = name;
    part.path = JoinPath(targetDir, placed);
    part.size = static_cast<int64_t>(status.st_size);
    recovered->push_back(part);
  }
}

}  // namespace

std::string ReceiveDirectoryPrefix() {
  return kPrefix + std::to_string(static_cast<long>(getpid())) + "-";
}

int LockReceiveDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // Waits, if at all, for a receive that is looking whether this directory is abandoned: it
  // lets go at once, seeing this process alive.
  if (flock(fd, LOCK_EX) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void UnlockReceiveDirectory(int lock) {
  if (lock >= 0) close(lock);
}

std::vector<RecoveredPart> RecoverAbandonedReceives(const std::string& targetDir) {
  std::vector<RecoveredPart> recovered;
  const int target =
      open(targetDir.empty() ? "." : targetDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (target < 0) return recovered;
  const int listing = dup(target);
  DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) close(listing);
    close(target);
    return recovered;
  }
  std::vector<std::string> candidates;
  while (dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    const pid_t owner = OwnerOf(name);
    if (owner > 0 && owner != getpid()) candidates.push_back(name);
  }
  closedir(entries);
  std::sort(candidates.begin(), candidates.end());
  for (const std::string& name : candidates) {
    // The directory itself, never a link to one; this user's own.
    const int dir = openat(target, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    struct stat status;
    const bool ours =
        fstat(dir, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
    // Its receive is over when nobody holds its lock and its process is gone; the lock,
    // held from here on, keeps a second receive from recovering the same parts at once.
    if (ours && flock(dir, LOCK_EX | LOCK_NB) == 0 && ProcessGone(OwnerOf(name))) {
      Recover(dir, target, targetDir, &recovered);
      unlinkat(target, name.c_str(), AT_REMOVEDIR);  // only when empty
    }
    close(dir);
  }
  close(target);
  return recovered;
}

}  // namespace ferrow_tool

/*
 * Answers the program's questions about paths and carries out its changes to them, through direct
 * POSIX calls with no state kept between them. Operations that can fail mostly return false or a
 * failure result and leave the system's text for errno in *error. The path helpers treat an empty
 * directory as the current one, and the creating and linking functions build their names through
 * JoinPath. Moves come in two kinds: one reports a taken name so that the caller can try another,
 * the other replaces what is there.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files.h"

namespace ferrow_tool {

const char kPathSeparators[] = "/";

bool GetPathInfo(const std::string& path, PathInfo* info, std::string* error) {
  struct stat status;
  // stat follows symbolic links, so a link to a regular file counts as regular and a dangling one
  // fails here.
  if (stat(path.c_str(), &status) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  info->regular = S_ISREG(status.st_mode);
  info->directory = S_ISDIR(status.st_mode);
  info->size = static_cast<int64_t>(status.st_size);
  // Nanoseconds since the epoch: 2 s and 5 ns become 2000000005. The cast comes before the product
  // so that it is computed in 64 bits.
  info->modified =
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return true;
}

bool CanRead(const std::string& path, std::string* error) {
  if (access(path.c_str(), R_OK) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

std::map<std::string, PathInfo> ListRegularFiles(const std::string& dir) {
  std::map<std::string, PathInfo> files;
  const std::string base = dir.empty() ? "." : dir;
  DIR* handle = opendir(base.c_str());
  // A directory that cannot be opened gives the same empty map as one without regular files.
  if (!handle) return files;
  while (dirent* entry = readdir(handle)) {
    PathInfo info;
    // Entries that vanish during the listing or lead nowhere are skipped, with no error text
    // wanted.
    if (GetPathInfo(base + "/" + entry->d_name, &info, nullptr) && info.regular) {
      files[entry->d_name] = info;
    }
  }
  closedir(handle);
  return files;
}

std::string CurrentDirectory() {
  // With a null buffer getcwd allocates the result itself, hence the free below; on failure the
  // function returns an empty string.
  char* cwd = getcwd(nullptr, 0);
  std::string dir = cwd ? cwd : "";
  std::free(cwd);
  return dir;
}

bool ChangeDirectory(const std::string& dir, std::string* error) {
  if (chdir(dir.c_str()) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty dir must not turn a relative name into "/name".
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return path.empty() ? CurrentDirectory() : JoinPath(CurrentDirectory(), path);
}

bool PathExists(const std::string& path) {
  struct stat status;
  // lstat looks at the name itself, so a dangling link still counts as taken.
  return lstat(path.c_str(), &status) == 0;
}

bool MakePrivateDirectory(const std::string& parent, const std::string& prefix, std::string* path,
                          std::string* error) {
  std::string pattern = JoinPath(parent, prefix + "XXXXXX");
  // mkdtemp writes the chosen characters over the six X's, so it needs a writable, null-terminated
  // copy; that copy then holds the final path.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {  // mode 0700
    *error = std::strerror(errno);
    return false;
  }
  *path = buffer.data();
  return true;
}

MoveResult MoveWithoutReplacing(const std::string& from, const std::string& to,
                                std::string* error) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return MoveResult::kMoved;
  if (errno == EEXIST) return MoveResult::kNameTaken;
  // These three codes can mean that the no-replace flag is not supported, so only they lead on to
  // the link below; other errors are final.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    *error = std::strerror(errno);
    return MoveResult::kFailed;
  }
  // A file system without the no-replace rename: a hard link fails just as surely on a
  // taken name, and the old name goes afterwards.
  if (link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return MoveResult::kNameTaken;
    *error = std::strerror(errno);
    return MoveResult::kFailed;
  }
  unlink(from.c_str());
  return MoveResult::kMoved;
}

bool MoveReplacing(const std::string& from, const std::string& to, std::string* error) {
  // rename replaces an existing file in one step, but fails when the two paths are on different
  // file systems.
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

bool RemoveFile(const std::string& path, std::string* error) {
  if (unlink(path.c_str()) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

bool RemoveEmptyDirectory(const std::string& path, std::string* error) {
  if (rmdir(path.c_str()) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

// Tries a real create, since permission bits alone do not show a read-only or full file system.
// Returns the reason, or an empty string when a file could be made; the probe is removed again.
std::string CreateProblem(const std::string& dir) {
  std::string probe = JoinPath(dir.empty() ? "." : dir, ".ferrow-probe-XXXXXX");
  std::vector<char> buffer(probe.begin(), probe.end());
  buffer.push_back('\0');
  int fd = mkstemp(buffer.data());
  if (fd < 0) return std::strerror(errno);
  close(fd);
  unlink(buffer.data());
  return "";
}

int64_t FreeBytes(const std::string& path) {
  struct statvfs info;
  if (statvfs(path.empty() ? "." : path.c_str(), &info) != 0) return -1;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes. A failed query gives -1, distinct from a full disk's 0.
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

bool LinkAs(const std::string& dir, const std::string& name, const std::string& target,
            std::string* error) {
  std::string absolute = target;
  // A relative link target is resolved from the link's own directory, not from the current one, so
  // it is made absolute first.
  if (target.empty() || target[0] != '/') absolute = JoinPath(CurrentDirectory(), target);
  if (symlink(absolute.c_str(), JoinPath(dir, name).c_str()) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

}  // namespace ferrow_tool

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files.h"

namespace ferrow_tool {

const char kPathSeparators[] = "/";

bool GetPathInfo(const std::string& path, PathInfo* info, std::string* error) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  info->regular = S_ISREG(status.st_mode);
  info->directory = S_ISDIR(status.st_mode);
  info->size = static_cast<int64_t>(status.st_size);
  info->modified =
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return true;
}

bool IsDirectory(const std::string& path) {
  PathInfo info;
  return GetPathInfo(path, &info, nullptr) && info.directory;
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
  if (!handle) return files;
  while (dirent* entry = readdir(handle)) {
    PathInfo info;
    if (GetPathInfo(base + "/" + entry->d_name, &info, nullptr) && info.regular) {
      files[entry->d_name] = info;
    }
  }
  closedir(handle);
  return files;
}

std::string CurrentDirectory() {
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

}  // namespace ferrow_tool

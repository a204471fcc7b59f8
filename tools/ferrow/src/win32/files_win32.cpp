#include <windows.h>

#include "files.h"
#include "host.h"

namespace ferrow_tool {

const char kPathSeparators[] = "/\\:";

namespace {

int64_t Combine(DWORD high, DWORD low) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

std::string LastErrorText() { return SystemErrorText(static_cast<int32_t>(GetLastError())); }

}  // namespace

bool GetPathInfo(const std::string& path, PathInfo* info, std::string* error) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    if (error) *error = LastErrorText();
    return false;
  }
  info->directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->regular = !info->directory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info->size = Combine(data.nFileSizeHigh, data.nFileSizeLow);
  info->modified = Combine(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
  return true;
}

bool IsDirectory(const std::string& path) {
  PathInfo info;
  return GetPathInfo(path, &info, nullptr) && info.directory;
}

bool CanRead(const std::string& path, std::string* error) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = LastErrorText();
    return false;
  }
  CloseHandle(file);
  return true;
}

std::map<std::string, PathInfo> ListRegularFiles(const std::string& dir) {
  std::map<std::string, PathInfo> files;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(((dir.empty() ? "." : dir) + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) continue;
    PathInfo& info = files[entry.cFileName];
    info.regular = true;
    info.size = Combine(entry.nFileSizeHigh, entry.nFileSizeLow);
    info.modified =
        Combine(entry.ftLastWriteTime.dwHighDateTime, entry.ftLastWriteTime.dwLowDateTime);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return files;
}

std::string CurrentDirectory() {
  char path[MAX_PATH + 1];
  DWORD size = GetCurrentDirectoryA(sizeof path, path);
  return size > 0 && size < sizeof path ? std::string(path, size) : "";
}

bool ChangeDirectory(const std::string& dir, std::string* error) {
  if (SetCurrentDirectoryA(dir.c_str())) return true;
  *error = LastErrorText();
  return false;
}

}  // namespace ferrow_tool

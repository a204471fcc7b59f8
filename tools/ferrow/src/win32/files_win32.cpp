/*
 * Carries out the tool's file and directory operations with the ANSI Win32 calls. Failures come
 * back as a result value, mostly with the system's text in *error; only GetPathInfo, RemoveFile
 * and RemoveEmptyDirectory accept a null error pointer. An empty directory name generally stands
 * for the current directory.
 */
#include <windows.h>

#include <cstdio>

#include "files.h"
#include "host.h"

namespace ferrow_tool {

const char kPathSeparators[] = "/\\:";

namespace {

// Widens high before the shift, which would otherwise overflow 32 bits: high 1 and low 5 give
// 4294967301.
int64_t Combine(DWORD high, DWORD low) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

// Call it straight after the failed call, since a later system call may overwrite the thread's
// error code.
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
  // A FILETIME count, 100 ns units since 1601, not Unix time; ListRegularFiles fills the field the
  // same way, so the two compare directly.
  info->modified = Combine(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
  return true;
}

bool CanRead(const std::string& path, std::string* error) {
  // Sharing both modes lets the check pass while another program is writing the file, if that
  // program shares reading. A directory fails, as opening one needs FILE_FLAG_BACKUP_SEMANTICS.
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
  // A directory that cannot be searched gives the same empty map as one without files.
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    // Drops "." and ".." too, which are directories; continue still runs the loop condition, so
    // the search moves on.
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
  // A buffer that is too small yields the size needed, not zero, so both bounds are tested before
  // path is used.
  return size > 0 && size < sizeof path ? std::string(path, size) : "";
}

bool ChangeDirectory(const std::string& dir, std::string* error) {
  if (SetCurrentDirectoryA(dir.c_str())) return true;
  *error = LastErrorText();
  return false;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // The system takes '/' as well; it reads like what users type into the program.
  char last = dir.back();
  // Nothing goes after a colon: "C:" and "a.txt" give "C:a.txt", relative to that drive's current
  // directory, while "C:/a.txt" would mean its root.
  return last == '/' || last == '\\' || last == ':' ? dir + name : dir + "/" + name;
}

std::string AbsolutePath(const std::string& path) {
  char full[MAX_PATH + 1];
  DWORD size = GetFullPathNameA(path.empty() ? "." : path.c_str(), sizeof full, full, nullptr);
  return size > 0 && size < sizeof full ? std::string(full, size) : path;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakePrivateDirectory(const std::string& parent, const std::string& prefix, std::string* path,
                          std::string* error) {
  // A name from the process and the clock, counted up while it is taken.
  unsigned value = static_cast<unsigned>(GetCurrentProcessId()) * 7919u + GetTickCount();
  for (int attempt = 0; attempt < 1000; ++attempt, ++value) {
    char suffix[16];
    // Keeps the low 24 bits as six hex digits, so counting past FFFFFF goes on at 000000.
    std::snprintf(suffix, sizeof suffix, "%06X", value & 0xFFFFFFu);
    std::string candidate = JoinPath(parent, prefix + suffix);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      *path = candidate;
      return true;
    }
    // Only a taken name is worth another try; a missing parent, say, would fail for each
    // candidate.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  *error = LastErrorText();
  return false;
}

// Sets *error only for kFailed, so callers must tell kNameTaken by the result. Without
// MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy.
MoveResult MoveWithoutReplacing(const std::string& from, const std::string& to,
                                std::string* error) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name.
  if (MoveFileExA(from.c_str(), to.c_str(), 0)) return MoveResult::kMoved;
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return MoveResult::kNameTaken;
  *error = SystemErrorText(static_cast<int32_t>(code));
  return MoveResult::kFailed;
}

bool MoveReplacing(const std::string& from, const std::string& to, std::string* error) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *error = LastErrorText();
  return false;
}

bool RemoveFile(const std::string& path, std::string* error) {
  if (DeleteFileA(path.c_str())) return true;
  if (error) *error = LastErrorText();
  return false;
}

bool RemoveEmptyDirectory(const std::string& path, std::string* error) {
  if (RemoveDirectoryA(path.c_str())) return true;
  if (error) *error = LastErrorText();
  return false;
}

// Returns an empty string when a file can be created in dir. Passing 0 makes GetTempFileNameA
// really create the file, which is then deleted.
std::string CreateProblem(const std::string& dir) {
  char name[MAX_PATH + 1];
  if (!GetTempFileNameA(dir.empty() ? "." : dir.c_str(), "frw", 0, name)) return LastErrorText();
  DeleteFileA(name);
  return "";
}

int64_t FreeBytes(const std::string& path) {
  ULARGE_INTEGER available;
  // Asks for the bytes available to the calling user, which a disk quota can make fewer than the
  // free total.
  if (!GetDiskFreeSpaceExA(path.empty() ? nullptr : path.c_str(), &available, nullptr, nullptr))
    return -1;
  return static_cast<int64_t>(available.QuadPart);
}

// A relative target is resolved against the current directory, not against dir as a symbolic
// link's would be.
bool LinkAs(const std::string& dir, const std::string& name, const std::string& target,
            std::string* error) {
  // A hard link needs no privilege (symbolic links do), but the same volume.
  if (CreateHardLinkA(JoinPath(dir, name).c_str(), target.c_str(), nullptr)) return true;
  *error = LastErrorText();
  return false;
}

}  // namespace ferrow_tool

// The driver's host on Windows: the system tick, KERNEL32 files and the serial library the
// DLL imports (tamrel32.dll by name, tamrel16.dll by number; the import library decides).
//
// The host, and with it the table of open files, stays per process: a file handle means
// nothing in another process. The driver's record is shared (record_win32.cpp).
#include <windows.h>

#include "../host.h"
#include "tamrel32.h"

namespace ferrow {

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Pauses shorter than the system clock's 15.6 ms. Where the system has high-resolution
// waitable timers (Windows 10 1803 and later) one of them waits the time asked, without
// touching the clock of the whole system. Elsewhere Sleep waits whole milliseconds, with the
// timer period raised to 1 ms (timeBeginPeriod) while the pauses are short, that is while a
// transfer is busy; the period is given back at the first long pause (a quiet line). winmm
// is loaded only then, so the DLL imports nothing beyond KERNEL32.
class FinePauses {
 public:
  void Pause(uint32_t microseconds) {
    if (!started_) Start();
    if (timer_ != nullptr) {
      LARGE_INTEGER due;
      due.QuadPart = -10 * static_cast<LONGLONG>(microseconds);  // relative, in 100 ns
      if (::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) &&
          ::WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0) {
        return;
      }
    }
    RaisePeriod(microseconds < kCoarsePauseUs);
    ::Sleep((microseconds + 999) / 1000);
  }

 private:
  using PeriodCall = UINT(WINAPI*)(UINT);
  static constexpr uint32_t kCoarsePauseUs = 10000;  // the system clock serves these well enough

  void Start() {
    started_ = true;
    timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
  }

  void RaisePeriod(bool raise) {
    if (raise == raised_) return;
    if (beginPeriod_ == nullptr) {
      HMODULE winmm = ::LoadLibraryA("winmm.dll");
      if (winmm == nullptr) return;
      beginPeriod_ = reinterpret_cast<PeriodCall>(
          reinterpret_cast<void*>(::GetProcAddress(winmm, "timeBeginPeriod")));
      endPeriod_ = reinterpret_cast<PeriodCall>(
          reinterpret_cast<void*>(::GetProcAddress(winmm, "timeEndPeriod")));
      if (beginPeriod_ == nullptr || endPeriod_ == nullptr) {
        beginPeriod_ = endPeriod_ = nullptr;
        return;
      }
    }
    if (raise) {
      raised_ = beginPeriod_(1) == 0;  // TIMERR_NOERROR
    } else {
      endPeriod_(1);
      raised_ = false;
    }
  }

  bool started_ = false;
  HANDLE timer_ = nullptr;
  bool raised_ = false;
  PeriodCall beginPeriod_ = nullptr;
  PeriodCall endPeriod_ = nullptr;
};

// Small integer handles for the session's FileHandle (16 bits in ferrow16). Each record has
// at most one file open: the classic one and the port family's nine, and a few spare.
constexpr int kFileSlots = 12;

class Win32Host final : public Host {
 public:
  Win32Host() {
    for (HANDLE& file : files_) file = INVALID_HANDLE_VALUE;
  }
  uint32_t Tick() override { return ::GetTickCount(); }

  void Sleep(uint32_t ms) override { ::Sleep(ms); }

  // A port opened without overlapped I/O cannot be waited on with a time-out: pause finely.
  bool WakesOnInput() override { return false; }
  void AwaitInput(int32_t, uint32_t microseconds) override { pauses_.Pause(microseconds); }

  int32_t OpenRead(const char* name) override {
    if (name[0] == '\0') return -1;
    // Others may read the file while we send it, but nobody may write it.
    return Keep(::CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  // A session's directory: held open without delete sharing, so that it can be neither
  // removed nor renamed while it is in use, and its full path, which the names of its files
  // are joined to (the system has no open relative to a handle in its documented calls).
  int32_t OpenDirectory(const char* path) override {
    if (path == nullptr || path[0] == '\0') return -1;
    for (int32_t slot = 0; slot < kDirectorySlots; ++slot) {
      Directory& directory = directories_[slot];
      if (directory.handle != INVALID_HANDLE_VALUE) continue;
      const DWORD length = ::GetFullPathNameA(path, sizeof directory.path, directory.path, nullptr);
      if (length == 0 || length >= sizeof directory.path) return -1;
      HANDLE handle =
          ::CreateFileA(directory.path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      BY_HANDLE_FILE_INFORMATION info;
      if (handle == INVALID_HANDLE_VALUE) return -1;
      if (!::GetFileInformationByHandle(handle, &info) ||
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(handle);
        return -1;
      }
      directory.handle = handle;
      return slot;
    }
    return -1;
  }

  void CloseDirectory(int32_t slot) override {
    if (slot < 0 || slot >= kDirectorySlots) return;
    Directory& directory = directories_[slot];
    if (directory.handle != INVALID_HANDLE_VALUE) ::CloseHandle(directory.handle);
    directory.handle = INVALID_HANDLE_VALUE;
  }

  int32_t OpenReadIn(int32_t directory, const char* name) override {
    char path[kPathSize];
    return InDirectory(directory, name, path) ? OpenRead(path) : -1;
  }
  int32_t CreateIn(int32_t directory, const char* name) override {
    char path[kPathSize];
    return InDirectory(directory, name, path) ? Create(path) : -1;
  }

  int64_t Seek(int32_t handle, int64_t offset, SeekOrigin origin) override {
    HANDLE file = Lookup(handle);
    if (file == INVALID_HANDLE_VALUE) return -1;
    DWORD method = origin == SeekOrigin::kBegin ? FILE_BEGIN
                   : origin == SeekOrigin::kEnd ? FILE_END
                                                : FILE_CURRENT;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(file, distance, &position, method)) return -1;
    return position.QuadPart;
  }

  // The last write time, from 100 ns ticks since 1601 to seconds since 1970; a read-only
  // file is r--r--r--, any other rw-r--r--, as a POSIX receiver would keep it.
  bool FileStamp(int32_t handle, int64_t* mtime, uint32_t* mode) override {
    HANDLE file = Lookup(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file, &info)) return false;
    const uint64_t ticks =
        (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
    *mtime = static_cast<int64_t>(ticks / 10000000u) - 11644473600;
    *mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0100444u : 0100644u;
    return true;
  }

  bool SetFileTime(int32_t handle, int64_t mtime) override {
    HANDLE file = Lookup(handle);
    if (file == INVALID_HANDLE_VALUE || mtime < 0) return false;
    // FILETIME counts 100 ns from 1601-01-01 UTC.
    const uint64_t ticks = (static_cast<uint64_t>(mtime) + 11644473600u) * 10000000u;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ::SetFileTime(file, nullptr, nullptr, &written) != 0;
  }

  int32_t Read(int32_t handle, void* buffer, int32_t count) override {
    HANDLE file = Lookup(handle);
    if (file == INVALID_HANDLE_VALUE || count < 0) return -1;
    int32_t total = 0;
    while (total < count) {
      DWORD got = 0;
      if (!::ReadFile(file, static_cast<char*>(buffer) + total, static_cast<DWORD>(count - total),
                      &got, nullptr)) {
        return total > 0 ? total : -1;
      }
      if (got == 0) break;  // end of file
      total += static_cast<int32_t>(got);
    }
    return total;
  }

  // Opens what stands under the name without following it (or creates a new file), refuses
  // a symbolic link or other reparse point there, and only then empties the file: a link
  // planted in the receive directory must not lead the data elsewhere.
  int32_t Create(const char* name) override {
    if (name[0] == '\0') return -1;
    HANDLE file = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & refused) != 0 ||
        !::SetEndOfFile(file)) {
      ::CloseHandle(file);
      return -1;
    }
    return Keep(file);
  }

  int32_t Write(int32_t handle, const void* buffer, int32_t count) override {
    HANDLE file = Lookup(handle);
    if (file == INVALID_HANDLE_VALUE || count < 0) return -1;
    int32_t total = 0;
    while (total < count) {
      DWORD put = 0;
      if (!::WriteFile(file, static_cast<const char*>(buffer) + total,
                       static_cast<DWORD>(count - total), &put, nullptr) ||
          put == 0) {
        return total > 0 ? total : -1;
      }
      total += static_cast<int32_t>(put);
    }
    return total;
  }

  void Close(int32_t handle) override {
    HANDLE file = Lookup(handle);
    if (file == INVALID_HANDLE_VALUE) return;
    ::CloseHandle(file);
    files_[handle] = INVALID_HANDLE_VALUE;
  }

  // A held part opens as a file of its own, never through a link or other reparse point.
  int32_t OpenHeld(int32_t directory, const char* relative) override {
    char path[kPathSize];
    if (relative[0] == '\0' || !InDirectory(directory, relative, path)) return -1;
    HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & refused) != 0) {
      ::CloseHandle(file);
      return -1;
    }
    return Keep(file);
  }

  // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name.
  bool MoveHere(int32_t directory, const char* relative, const char* newName) override {
    char path[kPathSize];
    char name[kPathSize];
    return InDirectory(directory, relative, path) && InDirectory(directory, newName, name) &&
           ::MoveFileExA(path, name, 0) != 0;
  }

  int32_t OpenToContinue(int32_t directory, const char* relative, int64_t length) override {
    char name[kPathSize];
    if (relative[0] == '\0' || length < 0 || !InDirectory(directory, relative, name)) return -1;
    HANDLE file = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    LARGE_INTEGER size;
    LARGE_INTEGER at;
    at.QuadPart = length;
    if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & refused) != 0 ||
        !::GetFileSizeEx(file, &size) || size.QuadPart < length ||
        !::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
      ::CloseHandle(file);
      return -1;
    }
    return Keep(file);
  }

  int32_t SioGetc(int32_t port) override { return ::SioGetc(port); }
  int32_t SioPutc(int32_t port, int32_t byte) override { return ::SioPutc(port, byte); }
  int32_t SioPuts(int32_t port, const uint8_t* bytes, int32_t count) override {
    return ::SioPuts(port, reinterpret_cast<const char*>(bytes), count);
  }
  int32_t SioRxClear(int32_t port) override { return ::SioRxClear(port); }
  int32_t SioUnGetc(int32_t port, int32_t byte) override { return ::SioUnGetc(port, byte); }

 private:
  // Stores an opened file in a free slot; closes it again when the table is full.
  int32_t Keep(HANDLE file) {
    if (file == INVALID_HANDLE_VALUE) return -1;
    for (int32_t slot = 0; slot < kFileSlots; ++slot) {
      if (files_[slot] == INVALID_HANDLE_VALUE) {
        files_[slot] = file;
        return slot;
      }
    }
    ::CloseHandle(file);
    return -1;
  }

  HANDLE Lookup(int32_t handle) const {
    if (handle < 0 || handle >= kFileSlots) return INVALID_HANDLE_VALUE;
    return files_[handle];
  }

  // The path of name in the directory of that slot into path (kPathSize bytes); a name that
  // is absolute already, or no directory (-1), gives the name itself. False when it is too
  // long or the slot holds no directory.
  bool InDirectory(int32_t slot, const char* name, char* path) const {
    const size_t nameLength = ::lstrlenA(name);
    const bool absolute = name[0] == '\\' || name[0] == '/' || (name[0] != '\0' && name[1] == ':');
    const char* base = "";
    if (slot >= 0 && !absolute) {
      if (slot >= kDirectorySlots || directories_[slot].handle == INVALID_HANDLE_VALUE)
        return false;
      base = directories_[slot].path;
    }
    size_t baseLength = ::lstrlenA(base);
    const bool separator =
        baseLength > 0 && base[baseLength - 1] != '\\' && base[baseLength - 1] != '/';
    if (baseLength + separator + nameLength + 1 > kPathSize) return false;
    ::CopyMemory(path, base, baseLength);
    if (separator) path[baseLength++] = '\\';
    ::CopyMemory(path + baseLength, name, nameLength + 1);
    return true;
  }

  static constexpr int32_t kDirectorySlots = 10;  // the classic record's and nine ports'
  static constexpr size_t kPathSize = 1024;
  struct Directory {
    HANDLE handle = INVALID_HANDLE_VALUE;
    char path[kPathSize] = {};
  };

  FinePauses pauses_;
  HANDLE files_[kFileSlots];
  Directory directories_[kDirectorySlots];
};

Win32Host theHost;

}  // namespace

Host& TheHost() { return theHost; }

}  // namespace ferrow

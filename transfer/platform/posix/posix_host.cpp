// The driver's host on POSIX systems: the monotonic clock, POSIX files and the serial
// library this build is linked to.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../host.h"
#include "tamrel32.h"

namespace ferrow {

namespace {

// Sleeps the whole time, through signals.
void SleepMicroseconds(uint64_t microseconds) {
  timespec delay{static_cast<time_t>(microseconds / 1000000),
                 static_cast<long>(microseconds % 1000000) * 1000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

// The umask, read where the kernel tells it (Linux: /proc/self/status) so that it never
// changes, even for a moment, under another thread of the process; elsewhere set and put back.
mode_t ProcessUmask() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[2048];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n > 0) {
      text[n] = '\0';
      const char* line = strstr(text, "\nUmask:");
      if (line != nullptr) return static_cast<mode_t>(strtoul(line + 7, nullptr, 8) & 0777);
    }
  }
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

class PosixHost final : public Host {
 public:
  uint32_t Tick() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
  }

  void Sleep(uint32_t ms) override { SleepMicroseconds(uint64_t{ms} * 1000u); }

  // The serial library sleeps until the port has input (poll on its descriptor).
  bool WakesOnInput() override { return true; }
  void AwaitInput(int32_t port, uint32_t microseconds) override {
    // Failed to wait: pause as long, so the caller never spins.
    if (::SioWaitRx(port, static_cast<int32_t>(microseconds)) < 0) SleepMicroseconds(microseconds);
  }

  int32_t OpenRead(const char* name) override { return OpenReadIn(-1, name); }

  // A session's directory is a descriptor; its files are opened with openat, so a directory
  // renamed or replaced meanwhile still holds them, and no other thread's current directory
  // matters.
  int32_t OpenDirectory(const char* path) override {
    if (path == nullptr || path[0] == '\0') return -1;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? -1 : fd;
  }
  void CloseDirectory(int32_t directory) override {
    if (directory >= 0) close(directory);
  }

  int32_t OpenReadIn(int32_t directory, const char* name) override {
    if (name[0] == '\0') return -1;
    int fd = openat(At(directory), name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // A directory opens for reading here, but it is no file to send (and seeking to its
    // end gives a meaningless length).
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      close(fd);
      return -1;
    }
    // Deny-write sharing, as far as POSIX has it: a shared lock keeps out every writer
    // that takes the exclusive lock, and fails when one holds it now.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  int64_t Seek(int32_t handle, int64_t offset, SeekOrigin origin) override {
    int whence = origin == SeekOrigin::kBegin ? SEEK_SET
                 : origin == SeekOrigin::kEnd ? SEEK_END
                                              : SEEK_CUR;
    off_t position = lseek(handle, static_cast<off_t>(offset), whence);
    return position < 0 ? -1 : static_cast<int64_t>(position);
  }

  bool FileStamp(int32_t handle, int64_t* mtime, uint32_t* mode) override {
    struct stat info;
    if (fstat(handle, &info) != 0) return false;
    *mtime = static_cast<int64_t>(info.st_mtime);
    *mode = static_cast<uint32_t>(info.st_mode);
    return true;
  }

  int32_t Read(int32_t handle, void* buffer, int32_t count) override {
    ssize_t total = 0;
    while (total < count) {
      ssize_t n =
          read(handle, static_cast<char*>(buffer) + total, static_cast<size_t>(count - total));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return total > 0 ? static_cast<int32_t>(total) : -1;
      if (n == 0) break;
      total += n;
    }
    return static_cast<int32_t>(total);
  }

  int32_t Create(const char* name) override { return CreateIn(-1, name); }

  int32_t CreateIn(int32_t directory, const char* name) override {
    if (name[0] == '\0') return -1;
    // A symbolic link in the way is refused rather than followed out of the directory.
    int fd =
        openat(At(directory), name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    return fd < 0 ? -1 : fd;
  }

  int32_t Write(int32_t handle, const void* buffer, int32_t count) override {
    ssize_t total = 0;
    while (total < count) {
      ssize_t n = write(handle, static_cast<const char*>(buffer) + total,
                        static_cast<size_t>(count - total));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return total > 0 ? static_cast<int32_t>(total) : -1;
      total += n;
    }
    return static_cast<int32_t>(total);
  }

  void Close(int32_t handle) override { close(handle); }

  bool SetFileTime(int32_t handle, int64_t mtime) override {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(mtime);
    return futimens(handle, times) == 0;
  }

  bool SetFilePermissions(int32_t handle, uint32_t mode) override {
    return fchmod(handle, static_cast<mode_t>(mode & 0777 & ~ProcessUmask())) == 0;
  }

  int32_t OpenHeld(int32_t directory, const char* path) override {
    if (path[0] == '\0') return -1;
    // Not blocking: a FIFO planted under the name must not hold the transfer.
    int fd = openat(At(directory), path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  bool MoveHere(int32_t directory, const char* path, const char* name) override {
    const int at = At(directory);
    if (renameat2(at, path, at, name, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A file system without the no-replace rename: a hard link fails just as surely on a
    // taken name, and the old name goes afterwards.
    if (linkat(at, path, at, name, 0) != 0) return false;
    unlinkat(at, path, 0);
    return true;
  }

  int32_t OpenToContinue(int32_t directory, const char* name, int64_t length) override {
    if (name[0] == '\0' || length < 0) return -1;
    int fd = openat(At(directory), name, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < length ||
        ftruncate(fd, static_cast<off_t>(length)) != 0 ||
        lseek(fd, static_cast<off_t>(length), SEEK_SET) != static_cast<off_t>(length)) {
      close(fd);
      return -1;
    }
    return fd;
  }

  int32_t SioGetc(int32_t port) override { return ::SioGetc(port); }
  int32_t SioGets(int32_t port, uint8_t* bytes, int32_t count) override {
    return ::SioGets(port, reinterpret_cast<char*>(bytes), count);
  }
  int32_t SioPutc(int32_t port, int32_t byte) override { return ::SioPutc(port, byte); }
  int32_t SioPuts(int32_t port, const uint8_t* bytes, int32_t count) override {
    return ::SioPuts(port, reinterpret_cast<const char*>(bytes), count);
  }
  int32_t SioRxClear(int32_t port) override { return ::SioRxClear(port); }
  int32_t SioUnGetc(int32_t port, int32_t byte) override { return ::SioUnGetc(port, byte); }

 private:
  // The descriptor openat resolves against: no directory of its own is the current one.
  static int At(int32_t directory) { return directory < 0 ? AT_FDCWD : directory; }
};

PosixHost theHost;

}  // namespace

Host& TheHost() { return theHost; }

}  // namespace ferrow

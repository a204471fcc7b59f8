// The host seam: everything the driver needs from outside its own record. The real
// backends bind it to the platform and the serial library; the unit tests give a
// virtual clock, an in-memory line and in-memory files.
#pragma once

#include <cstdint>

namespace ferrow {

enum class SeekOrigin { kBegin = 0, kCurrent = 1, kEnd = 2 };

class Host {
 public:
  // The millisecond tick: an unsigned 32-bit count that wraps.
  virtual uint32_t Tick() = 0;
  // Gives the processor away for about ms milliseconds; the driver's waits decide by the tick.
  virtual void Sleep(uint32_t ms) = 0;
  // GetByte's wait between two polls of the line: returns once a byte may have arrived on
  // port or about the microseconds have passed. A host that WakesOnInput returns as soon as
  // a byte arrives, so GetByte waits in one call; the others only pause, as finely as the
  // system can, and GetByte polls in short pauses while a byte is due.
  virtual bool WakesOnInput() = 0;
  virtual void AwaitInput(int32_t port, uint32_t microseconds) = 0;

  // Files. Handles are small non-negative numbers; -1 means failure.
  // Opens for reading, letting others read but not write while it is open.
  virtual int32_t OpenRead(const char* name) = 0;
  // Returns the new position, or -1.
  virtual int64_t Seek(int32_t handle, int64_t offset, SeekOrigin origin) = 0;
  // Returns the count read (0 at the end of the file), or -1.
  virtual int32_t Read(int32_t handle, void* buffer, int32_t count) = 0;
  // Creates for writing with normal attributes, truncating an existing file.
  virtual int32_t Create(const char* name) = 0;
  // A session's own directory (the port family's tqPortDirectory): a handle that OpenReadIn
  // and CreateIn resolve relative names against, so that transfers in one process each work
  // in a directory of their own without the process's current directory changing. -1 when
  // path is no directory that can be opened; a host without directories has none.
  virtual int32_t OpenDirectory(const char* path) {
    (void)path;
    return -1;
  }
  virtual void CloseDirectory(int32_t directory) { (void)directory; }
  // OpenRead and Create for a name relative to directory (-1: the current directory); a name
  // that is absolute already stays as it is.
  virtual int32_t OpenReadIn(int32_t directory, const char* name) {
    return directory < 0 ? OpenRead(name) : -1;
  }
  virtual int32_t CreateIn(int32_t directory, const char* name) {
    return directory < 0 ? Create(name) : -1;
  }
  // Returns the count written, or -1.
  virtual int32_t Write(int32_t handle, const void* buffer, int32_t count) = 0;
  virtual void Close(int32_t handle) = 0;
  // The modification time (seconds since 1970-01-01 UTC) and the POSIX mode bits (st_mode,
  // file type included) of a file open for reading; false when the platform cannot tell.
  virtual bool FileStamp(int32_t handle, int64_t* mtime, uint32_t* mode) {
    (void)handle;
    (void)mtime;
    (void)mode;
    return false;
  }
  // Sets the modification time (seconds since 1970-01-01 UTC) of a file open for writing,
  // once its last byte is written; false when the platform cannot.
  virtual bool SetFileTime(int32_t handle, int64_t mtime) {
    (void)handle;
    (void)mtime;
    return false;
  }
  // Gives a file open for writing the permission bits of mode (0777 at most) that the
  // process's umask allows; false when the platform cannot.
  virtual bool SetFilePermissions(int32_t handle, uint32_t mode) {
    (void)handle;
    (void)mode;
    return false;
  }

  // Continuing a received file from the part an earlier transfer left (a held part). Each
  // takes the session's directory (OpenDirectory; -1: the current one), which relative paths
  // and names are taken in.
  // Opens the held part at path for reading: an existing regular file, never through a
  // symbolic link; -1 otherwise (and on a platform that cannot resume).
  virtual int32_t OpenHeld(int32_t directory, const char* path) {
    (void)directory;
    (void)path;
    return -1;
  }
  // Moves the file at path to name in the directory as one step that never replaces
  // anything that has that name; false when it cannot.
  virtual bool MoveHere(int32_t directory, const char* path, const char* name) {
    (void)directory;
    (void)path;
    (void)name;
    return false;
  }
  // Opens name in the directory for writing after its first length bytes (what follows them
  // is cut off): a regular file at least that long, never a link; -1 otherwise.
  virtual int32_t OpenToContinue(int32_t directory, const char* name, int64_t length) {
    (void)directory;
    (void)name;
    (void)length;
    return -1;
  }

  // The serial-library calls the driver makes. SioPuts sends a packet's bytes in one call
  // (one system call instead of one per byte); it returns the count written or a negative
  // code.
  virtual int32_t SioGetc(int32_t port) = 0;
  virtual int32_t SioPutc(int32_t port, int32_t byte) = 0;
  virtual int32_t SioPuts(int32_t port, const uint8_t* bytes, int32_t count) = 0;
  virtual int32_t SioRxClear(int32_t port) = 0;
  // The bytes waiting, up to count, in one call (SioGets); never waits. Returns the count
  // read, 0 when none waits, or a negative code. Hosts without a block read take them one
  // by one.
  virtual int32_t SioGets(int32_t port, uint8_t* bytes, int32_t count) {
    int32_t got = 0;
    while (got < count) {
      const int32_t byte = SioGetc(port);
      if (byte < 0) return got > 0 || byte == -100 ? got : byte;  // -100: nothing waits
      bytes[got++] = static_cast<uint8_t>(byte);
    }
    return got;
  }
  virtual int32_t SioUnGetc(int32_t port, int32_t byte) = 0;

 protected:
  ~Host() = default;
};

// This platform's host, one per process; its backend defines it.
Host& TheHost();

}  // namespace ferrow

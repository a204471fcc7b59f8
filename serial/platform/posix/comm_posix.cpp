// The communications operations over a POSIX terminal device opened by its path. Handles are
// file descriptors; the last error is errno as it stood when an operation failed.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "comm.h"
#include "device_comm.h"
#include "posix_comm.h"

namespace tamrel {
namespace comm {
namespace device {
namespace {

uint32_t last_error = 0;

int32_t Fail(int error) {
  last_error = static_cast<uint32_t>(error);
  return 0;
}

// The descriptor behind a handle, or -1 when the handle cannot be one.
int DescriptorOf(Handle handle) {
  if (handle < 0 || handle > INT_MAX) return -1;
  return static_cast<int>(handle);
}

// Fails with EBADF unless the handle is an open descriptor.
bool CheckDescriptor(int fd) {
  if (fd < 0 || fcntl(fd, F_GETFD) == -1) {
    Fail(EBADF);
    return false;
  }
  return true;
}

// The kernel's line-error counters as they stood at the last status query of each open
// device, so that each query reports what has happened since. Devices without them
// (pseudo-terminals) are not asked again at every query. Beside them, the device's write
// time-out as SetCommTimeouts last gave it (the kernel has none of its own).
struct ErrorCounters {
  int fd = -1;
  bool available = false;
  serial_icounter_struct counts = {};
  uint32_t writeMultiplierMs = 0;
  uint32_t writeConstantMs = 0;
};
constexpr int kTrackedDevices = 32;
ErrorCounters counters[kTrackedDevices];

ErrorCounters* CountersOf(int fd) {
  for (ErrorCounters& slot : counters) {
    if (slot.fd == fd) return &slot;
  }
  return nullptr;
}

void StartCounting(int fd) {
  ErrorCounters* slot = CountersOf(fd);
  if (slot == nullptr) slot = CountersOf(-1);
  if (slot == nullptr) return;  // more open devices than slots: this one reports no errors
  slot->fd = fd;
  slot->available = ioctl(fd, TIOCGICOUNT, &slot->counts) == 0;
  slot->writeMultiplierMs = 0;
  slot->writeConstantMs = 0;
}

void StopCounting(int fd) {
  if (ErrorCounters* slot = CountersOf(fd)) slot->fd = -1;
}

uint32_t LineErrorsSinceLastQuery(int fd) {
  ErrorCounters* slot = CountersOf(fd);
  serial_icounter_struct now;
  if (slot == nullptr || !slot->available || ioctl(fd, TIOCGICOUNT, &now) != 0) return 0;
  uint32_t errors = 0;
  if (now.buf_overrun != slot->counts.buf_overrun) errors |= kCeRxOver;
  if (now.overrun != slot->counts.overrun) errors |= kCeOverrun;
  if (now.parity != slot->counts.parity) errors |= kCeRxParity;
  if (now.frame != slot->counts.frame) errors |= kCeFrame;
  if (now.brk != slot->counts.brk) errors |= kCeBreak;
  slot->counts = now;
  return errors;
}

int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The most a write of count bytes may wait, as Win32 reckons it; -1: no limit.
int64_t WriteLimitMs(int fd, uint32_t count) {
  const ErrorCounters* slot = CountersOf(fd);
  if (slot == nullptr || (slot->writeMultiplierMs == 0 && slot->writeConstantMs == 0)) return -1;
  return static_cast<int64_t>(slot->writeMultiplierMs) * count + slot->writeConstantMs;
}

int32_t ModemLines(int fd, unsigned long request, int lines) {
  if (ioctl(fd, request, &lines) != 0) return Fail(errno);
  return 1;
}

}  // namespace

Handle CreateFileA(const char* name, uint32_t access, uint32_t shareMode, uint32_t creation,
                   uint32_t flags) {
  (void)access;
  (void)creation;
  (void)flags;
  if (name == nullptr) {
    Fail(ENOENT);
    return kInvalidHandle;
  }
  const int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail(errno);
    return kInvalidHandle;
  }
  if (shareMode == 0) {
    // TIOCEXCL does not stop a privileged opener; the lock stops every cooperating one.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = (errno == EWOULDBLOCK) ? EBUSY : errno;
      close(fd);
      Fail(error);
      return kInvalidHandle;
    }
    ioctl(fd, TIOCEXCL);
  }
  StartCounting(fd);
  return fd;
}

int32_t CloseHandle(Handle handle) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) return Fail(EBADF);
  StopCounting(fd);
  // The exclusive flag belongs to the terminal, not the descriptor: left set, it would keep
  // every unprivileged program (this one included) from opening the device again.
  ioctl(fd, TIOCNXCL);
  if (close(fd) != 0) return Fail(errno);
  return 1;
}

int32_t GetCommState(Handle handle, Dcb* block) {
  const int fd = DescriptorOf(handle);
  if (!CheckDescriptor(fd)) return 0;
  if (!posix::ReadLineConfig(fd, block)) return Fail(errno);
  block->DCBlength = sizeof(Dcb);
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) == 0) {
    block->fDtrControl = (lines & TIOCM_DTR) ? kDtrControlEnable : kDtrControlDisable;
    if (block->fRtsControl != kRtsControlHandshake) {
      block->fRtsControl = (lines & TIOCM_RTS) ? kRtsControlEnable : kRtsControlDisable;
    }
  }
  return 1;
}

int32_t SetCommState(Handle handle, Dcb* block) {
  const int fd = DescriptorOf(handle);
  if (!CheckDescriptor(fd)) return 0;
  if (!posix::WriteLineConfig(fd, *block)) return Fail(errno);
  // Devices without modem-control lines (pseudo-terminals) refuse these; the block still
  // counts as applied.
  int dtr = TIOCM_DTR;
  ioctl(fd, block->fDtrControl == kDtrControlEnable ? TIOCMBIS : TIOCMBIC, &dtr);
  if (block->fRtsControl != kRtsControlHandshake) {
    int rts = TIOCM_RTS;
    ioctl(fd, block->fRtsControl == kRtsControlEnable ? TIOCMBIS : TIOCMBIC, &rts);
  }
  return 1;
}

// Reads on this backend always complete at once (the descriptor is non-blocking), whatever
// the record says; the write time-out is kept and WriteFile keeps to it as Win32 does: it
// returns, successfully, with what the line took by then.
int32_t GetCommTimeouts(Handle handle, CommTimeouts* timeouts) {
  const int fd = DescriptorOf(handle);
  if (!CheckDescriptor(fd)) return 0;
  const ErrorCounters* slot = CountersOf(fd);
  *timeouts = CommTimeouts{kMaxDword, 0, 0, slot ? slot->writeMultiplierMs : 0,
                           slot ? slot->writeConstantMs : 0};
  return 1;
}

int32_t SetCommTimeouts(Handle handle, CommTimeouts* timeouts) {
  const int fd = DescriptorOf(handle);
  if (!CheckDescriptor(fd)) return 0;
  if (ErrorCounters* slot = CountersOf(fd)) {
    slot->writeMultiplierMs = timeouts->WriteTotalTimeoutMultiplier;
    slot->writeConstantMs = timeouts->WriteTotalTimeoutConstant;
  }
  return 1;
}

// The kernel's queues have fixed sizes.
int32_t SetupComm(Handle handle, uint32_t inQueue, uint32_t outQueue) {
  (void)inQueue;
  (void)outQueue;
  return CheckDescriptor(DescriptorOf(handle)) ? 1 : 0;
}

int32_t EscapeCommFunction(Handle handle, uint32_t function) {
  const int fd = DescriptorOf(handle);
  if (!CheckDescriptor(fd)) return 0;
  switch (function) {
    case kSetXoff:
      return tcflow(fd, TCOOFF) == 0 ? 1 : Fail(errno);
    case kSetXon:
      return tcflow(fd, TCOON) == 0 ? 1 : Fail(errno);
    case kSetRts:
      return ModemLines(fd, TIOCMBIS, TIOCM_RTS);
    case kClrRts:
      return ModemLines(fd, TIOCMBIC, TIOCM_RTS);
    case kSetDtr:
      return ModemLines(fd, TIOCMBIS, TIOCM_DTR);
    case kClrDtr:
      return ModemLines(fd, TIOCMBIC, TIOCM_DTR);
    case kResetDev:
      // A terminal has no reset of its own; only the device type is checked.
      return isatty(fd) ? 1 : Fail(ENOTTY);
    case kSetBreak:
      return SetCommBreak(handle);
    case kClrBreak:
      return ClearCommBreak(handle);
    default:
      return Fail(EINVAL);
  }
}

// The calls on the receive and send paths (status, read, write) let the system call itself
// find a bad descriptor (EBADF), instead of spending one more call to check it first.
int32_t ClearCommError(Handle handle, uint32_t* errors, ComStat* status) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) return Fail(EBADF);
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0) return Fail(errno);
  int unsent = 0;
  if (ioctl(fd, TIOCOUTQ, &unsent) != 0) unsent = 0;
  if (errors != nullptr) *errors = LineErrorsSinceLastQuery(fd);
  if (status != nullptr) {
    *status = ComStat{};
    status->cbInQue = static_cast<uint32_t>(waiting);
    status->cbOutQue = static_cast<uint32_t>(unsent);
  }
  return 1;
}

// Nothing waits for events on this backend.
int32_t SetCommMask(Handle handle, uint32_t mask) {
  (void)mask;
  return CheckDescriptor(DescriptorOf(handle)) ? 1 : 0;
}

int32_t ReadFile(Handle handle, void* buffer, uint32_t count, uint32_t* countRead) {
  const int fd = DescriptorOf(handle);
  *countRead = 0;
  if (count == 0) return CheckDescriptor(fd) ? 1 : 0;
  for (;;) {
    const ssize_t got = read(fd, buffer, count);
    if (got >= 0) {
      *countRead = static_cast<uint32_t>(got);
      return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 1;
    if (errno != EINTR) return Fail(errno);
  }
}

// The device is set to return at once (VMIN and VTIME 0), so one read takes what waits.
// A terminal whose far end hung up fails its reads with EIO: it has nothing waiting, as
// its queue's count says.
int32_t ReadWaiting(Handle handle, void* buffer, uint32_t count, uint32_t* countRead) {
  const int fd = DescriptorOf(handle);
  *countRead = 0;
  if (count == 0) return CheckDescriptor(fd) ? 1 : 0;
  for (;;) {
    const ssize_t got = read(fd, buffer, count);
    if (got >= 0) {
      *countRead = static_cast<uint32_t>(got);
      return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EIO) return 1;
    if (errno != EINTR) return Fail(errno);
  }
}

int32_t WriteFile(Handle handle, const void* buffer, uint32_t count, uint32_t* countWritten) {
  const int fd = DescriptorOf(handle);
  *countWritten = 0;
  if (count == 0) return CheckDescriptor(fd) ? 1 : 0;
  const char* next = static_cast<const char*>(buffer);
  uint32_t left = count;
  const int64_t limitMs = WriteLimitMs(fd, count);
  const int64_t deadline = limitMs < 0 ? 0 : MonotonicMs() + limitMs;
  while (left > 0) {
    const ssize_t put = write(fd, next, left);
    if (put > 0) {
      next += put;
      left -= static_cast<uint32_t>(put);
      *countWritten += static_cast<uint32_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(errno);
    // The kernel's queue is full (the far end holds us with XOFF or CTS, or reads nothing):
    // wait until it takes more, or until the time-out has passed.
    int waitMs = -1;
    if (limitMs >= 0) {
      const int64_t remainingMs = deadline - MonotonicMs();
      if (remainingMs <= 0) return 1;  // timed out: *countWritten says how much went
      waitMs = static_cast<int>(remainingMs);
    }
    pollfd watch = {fd, POLLOUT, 0};
    const int ready = poll(&watch, 1, waitMs);
    if (ready < 0 && errno != EINTR) return Fail(errno);
    if (ready <= 0) continue;
    if ((watch.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(watch.revents & POLLOUT)) {
      return Fail(EIO);
    }
  }
  return 1;
}

int32_t PurgeComm(Handle handle, uint32_t flags) {
  const int fd = DescriptorOf(handle);
  if (!CheckDescriptor(fd)) return 0;
  const bool output = flags & (kPurgeTxAbort | kPurgeTxClear);
  const bool input = flags & (kPurgeRxAbort | kPurgeRxClear);
  if (!output && !input) return 1;
  const int queue = (output && input) ? TCIOFLUSH : output ? TCOFLUSH : TCIFLUSH;
  return tcflush(fd, queue) == 0 ? 1 : Fail(errno);
}

int32_t SetCommBreak(Handle handle) {
  const int fd = DescriptorOf(handle);
  if (!CheckDescriptor(fd)) return 0;
  return ioctl(fd, TIOCSBRK) == 0 ? 1 : Fail(errno);
}

int32_t ClearCommBreak(Handle handle) {
  const int fd = DescriptorOf(handle);
  if (!CheckDescriptor(fd)) return 0;
  return ioctl(fd, TIOCCBRK) == 0 ? 1 : Fail(errno);
}

int32_t GetCommModemStatus(Handle handle, uint32_t* status) {
  const int fd = DescriptorOf(handle);
  *status = 0;
  if (!CheckDescriptor(fd)) return 0;
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) != 0) return Fail(errno);
  if (lines & TIOCM_CTS) *status |= kMsCtsOn;
  if (lines & TIOCM_DSR) *status |= kMsDsrOn;
  if (lines & TIOCM_RNG) *status |= kMsRingOn;
  if (lines & TIOCM_CAR) *status |= kMsRlsdOn;
  return 1;
}

int32_t WaitCommInput(Handle handle, uint32_t microseconds, uint32_t* ready) {
  const int fd = DescriptorOf(handle);
  *ready = 0;
  if (fd < 0) return Fail(EBADF);
  timespec left{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>(microseconds % 1000000) * 1000L};
  pollfd watch = {fd, POLLIN, 0};
  const int result = ppoll(&watch, 1, &left, nullptr);
  if (result < 0) return errno == EINTR ? 1 : Fail(errno);  // a signal ends the wait early
  if (result == 0) return 1;
  // A descriptor that is not open is reported by the wait itself, at once, so it needs no
  // check of its own first (that would be one more system call per wait).
  if (watch.revents & POLLNVAL) return Fail(EBADF);
  // A hang-up (a pseudo-terminal whose other side is closed) is reported at once and every
  // time, with POLLIN too though nothing can be read: unless bytes do wait, sleep instead, as
  // a silent line would make us wait.
  int waiting = 0;
  const bool hungUp = watch.revents & (POLLHUP | POLLERR | POLLNVAL);
  if (!hungUp || (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0)) {
    *ready = 1;
    return 1;
  }
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return 1;
}

// One ppoll over every descriptor. A hang-up is reported at once and every time: such a
// descriptor is dropped from the wait (unless bytes do wait on it), and with none left the
// rest of the time is slept, as WaitCommInput does.
int32_t WaitAnyCommInput(const Handle* handles, uint32_t count, uint32_t microseconds,
                         uint32_t* readyIndex) {
  constexpr uint32_t kMostWatched = 16;
  *readyIndex = count;
  if (count > kMostWatched) return -1;
  pollfd watch[kMostWatched];
  uint32_t indexOf[kMostWatched];
  nfds_t watched = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int fd = DescriptorOf(handles[i]);
    if (fd < 0) return Fail(EBADF);  // one not open is reported by the wait itself
    watch[watched] = {fd, POLLIN, 0};
    indexOf[watched++] = i;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int64_t endUs =
      static_cast<int64_t>(start.tv_sec) * 1000000 + start.tv_nsec / 1000 + microseconds;
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t leftUs =
        endUs - (static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    if (leftUs <= 0) return 1;
    timespec left{static_cast<time_t>(leftUs / 1000000),
                  static_cast<long>(leftUs % 1000000) * 1000L};
    if (watched == 0) {
      while (nanosleep(&left, &left) != 0 && errno == EINTR) {
      }
      return 1;
    }
    const int result = ppoll(watch, watched, &left, nullptr);
    if (result < 0) return errno == EINTR ? 1 : Fail(errno);
    if (result == 0) return 1;
    for (nfds_t k = 0; k < watched; ++k) {
      if (watch[k].revents == 0) continue;
      if (watch[k].revents & POLLNVAL) return Fail(EBADF);
      int waiting = 0;
      const bool hungUp = watch[k].revents & (POLLHUP | POLLERR | POLLNVAL);
      if (!hungUp || (ioctl(watch[k].fd, FIONREAD, &waiting) == 0 && waiting > 0)) {
        *readyIndex = indexOf[k];
        return 1;
      }
      watch[k] = watch[watched - 1];
      indexOf[k] = indexOf[watched - 1];
      --watched;
      --k;
    }
  }
}

uint32_t GetLastError() { return last_error; }

}  // namespace device
}  // namespace comm
}  // namespace tamrel

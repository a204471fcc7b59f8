// Moving bytes: single bytes and blocks, the one-byte push-back, draining, queue counts and
// line-error flags. No read waits: the device was opened with time-outs that make every read
// complete at once, and a write waits at most kWriteTimeoutMs for a line that takes nothing.
//
// Single-byte reads are served from a small buffer per port: when it is empty, one read of
// what has arrived (comm::ReadWaiting: a single system call on a terminal device) fetches
// everything the device holds, up to the buffer's size, so a stream of SioGetc calls costs
// a system call per block instead of one per byte.
#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include <string.h>

#include "port_table.h"
#include "tamrel32.h"

using namespace tamrel;

namespace {

comm::Handle HandleOf(int32_t port) { return library.PortTable[port].Handle; }

// Fills the empty buffer with what the device holds. Returns 0 when bytes came,
// kNothingWaiting when none had arrived, kSystemFailure when the query or the read failed.
int32_t Refill(PortEntry& entry) {
  uint32_t got = 0;
  if (!comm::ReadWaiting(entry.Handle, entry.Received, kReceiveBufferSize, &got)) {
    return FailWithSystemError();
  }
  entry.ReceivedNext = 0;
  entry.ReceivedEnd = static_cast<uint16_t>(got < kReceiveBufferSize ? got : kReceiveBufferSize);
  return entry.ReceivedEnd == 0 ? kNothingWaiting : 0;
}

}  // namespace

extern "C" {

int32_t TAMREL_CALL SioPutc(int32_t port, int32_t byte) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  const uint8_t value = static_cast<uint8_t>(byte & 0xFF);
  uint32_t written = 0;
  if (!comm::WriteFile(HandleOf(port), &value, 1, &written)) return FailWithSystemError();
  return written == 1 ? 0 : kWriteTimedOut;
}

int32_t TAMREL_CALL SioPuts(int32_t port, const char* buffer, int32_t count) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  if (buffer == nullptr || count <= 0) return 0;
  uint32_t written = 0;
  if (!comm::WriteFile(HandleOf(port), buffer, static_cast<uint32_t>(count), &written)) {
    return FailWithSystemError();
  }
  return written == 0 ? kWriteTimedOut : static_cast<int32_t>(written);
}

int32_t TAMREL_CALL SioGetc(int32_t port) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  PortEntry& entry = library.PortTable[port];
  if (entry.PushedBack != 0) {
    const uint8_t value = entry.PushedBack;
    entry.PushedBack = 0;
    return value;
  }
  if (BufferedCount(entry) == 0) {
    if (const int32_t result = Refill(entry)) return result;
  }
  return entry.Received[entry.ReceivedNext++];
}

int32_t TAMREL_CALL SioWaitRx(int32_t port, int32_t microseconds) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  PortEntry& entry = library.PortTable[port];
  if (entry.PushedBack != 0 || BufferedCount(entry) != 0) return 1;
  if (microseconds < 0) microseconds = 0;
  uint32_t ready = 0;
  if (!comm::WaitCommInput(entry.Handle, static_cast<uint32_t>(microseconds), &ready)) {
    return FailWithSystemError();
  }
  return ready != 0 ? 1 : 0;
}

namespace {

// True when a byte can be read from the open port at once; false with *failed set when the
// look itself failed.
bool ReadyNow(PortEntry& entry, uint32_t microseconds, bool* failed) {
  if (entry.PushedBack != 0 || BufferedCount(entry) != 0) return true;
  uint32_t ready = 0;
  if (!comm::WaitCommInput(entry.Handle, microseconds, &ready)) {
    *failed = true;
    return false;
  }
  return ready != 0;
}

// A monotonic clock in microseconds for SioWaitAny's bound (the library links no C++ runtime,
// so not std::chrono).
uint64_t NowUs() {
#if defined(_WIN32)
  return static_cast<uint64_t>(GetTickCount64()) * 1000u;
#else
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
#endif
}

// Where the backend cannot wait on all the ports together (network lines among them, or no
// common wait on the system), the wait goes in slices of this length on the first of them,
// with a look at every port between slices: a byte on another port is noticed within a slice.
constexpr uint32_t kAnySliceUs = 1000;

}  // namespace

int32_t TAMREL_CALL SioWaitAny(const int32_t* ports, int32_t count, int32_t microseconds) {
  if (ports == nullptr || count <= 0 || count > kPortCount) return kBadPort;
  for (int32_t i = 0; i < count; ++i) {
    if (const int32_t check = CheckOpenPort(ports[i])) return check;
  }
  // Bytes the library holds already (a pushed-back byte, the receive buffer) are waiting now.
  for (int32_t i = 0; i < count; ++i) {
    const PortEntry& entry = library.PortTable[ports[i]];
    if (entry.PushedBack != 0 || BufferedCount(entry) != 0) return ports[i];
  }
  // One wait of the system's over every port: one system call, nothing to do until input
  // comes or the time passes.
  comm::Handle handles[kPortCount];
  for (int32_t i = 0; i < count; ++i) handles[i] = library.PortTable[ports[i]].Handle;
  uint32_t ready = 0;
  const int32_t waited =
      comm::WaitAnyCommInput(handles, static_cast<uint32_t>(count),
                             static_cast<uint32_t>(microseconds > 0 ? microseconds : 0), &ready);
  if (waited == 0) return FailWithSystemError();
  if (waited > 0) return ready < static_cast<uint32_t>(count) ? ports[ready] : kNothingWaiting;
  // Measured on the clock, not counted in slices: each look costs time of its own.
  const uint64_t end = NowUs() + static_cast<uint64_t>(microseconds > 0 ? microseconds : 0);
  for (;;) {
    bool failed = false;
    for (int32_t i = 0; i < count; ++i) {
      if (ReadyNow(library.PortTable[ports[i]], 0, &failed)) return ports[i];
      if (failed) return FailWithSystemError();
    }
    const uint64_t now = NowUs();
    if (now >= end) return kNothingWaiting;
    const uint64_t left = end - now;
    const uint32_t slice = left < kAnySliceUs ? static_cast<uint32_t>(left) : kAnySliceUs;
    if (ReadyNow(library.PortTable[ports[0]], slice, &failed)) return ports[0];
    if (failed) return FailWithSystemError();
  }
}

int32_t TAMREL_CALL SioGets(int32_t port, char* buffer, int32_t count) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  if (buffer == nullptr || count <= 0) return 0;
  PortEntry& entry = library.PortTable[port];
  if (entry.PushedBack != 0) {
    buffer[0] = static_cast<char>(entry.PushedBack);
    entry.PushedBack = 0;
    return 1;
  }
  // Bytes already fetched come first, and alone, as the pushed-back byte does.
  if (const uint32_t buffered = BufferedCount(entry)) {
    const uint32_t take =
        buffered < static_cast<uint32_t>(count) ? buffered : static_cast<uint32_t>(count);
    // One copy: a byte loop through a char pointer, which may alias the entry, reloads and
    // stores the read position for every byte (a packet's worth lies on the path to its ACK).
    memcpy(buffer, entry.Received + entry.ReceivedNext, take);
    entry.ReceivedNext = static_cast<uint16_t>(entry.ReceivedNext + take);
    return static_cast<int32_t>(take);
  }
  uint32_t got = 0;
  if (!comm::ReadFile(entry.Handle, buffer, static_cast<uint32_t>(count), &got)) {
    return FailWithSystemError();
  }
  return static_cast<int32_t>(got);
}

int32_t TAMREL_CALL SioUnGetc(int32_t port, int32_t byte) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  library.PortTable[port].PushedBack = static_cast<uint8_t>(byte & 0xFF);
  return 0;
}

int32_t TAMREL_CALL SioRxClear(int32_t port) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  PortEntry& entry = library.PortTable[port];
  entry.PushedBack = 0;
  DiscardBuffered(entry);
  // Each refill takes a block; the drain ends when the device is found empty or fails.
  while (Refill(entry) == 0) DiscardBuffered(entry);
  return 0;
}

int32_t TAMREL_CALL SioTxClear(int32_t port) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  comm::PurgeComm(HandleOf(port), comm::kPurgeTxAbort | comm::kPurgeTxClear);
  return 0;
}

// What the library holds counts as received as much as what the device holds; when the
// query fails, the library's bytes are still there to be read.
int32_t TAMREL_CALL SioRxQue(int32_t port) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  const uint32_t buffered = BufferedCount(library.PortTable[port]);
  uint32_t errors = 0;
  if (!comm::ClearCommError(HandleOf(port), &errors, &library.Status)) {
    return static_cast<int32_t>(buffered);
  }
  return static_cast<int32_t>(buffered + library.Status.cbInQue);
}

int32_t TAMREL_CALL SioTxQue(int32_t port) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  uint32_t errors = 0;
  if (!comm::ClearCommError(HandleOf(port), &errors, &library.Status)) return 0;
  return static_cast<int32_t>(library.Status.cbOutQue);
}

int32_t TAMREL_CALL SioStatus(int32_t port, int32_t mask) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  uint32_t errors = 0;
  comm::ClearCommError(HandleOf(port), &errors, &library.Status);
  return static_cast<int32_t>(errors & static_cast<uint32_t>(mask));
}

}  // extern "C"

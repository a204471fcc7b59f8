// The communications operations on Windows: each one is the KERNEL32 call of the same name.
// Our records are laid out like the platform's, so they are passed through as they are. A COM
// port that TAMREL_COMn maps to a serial server is a network line instead (network_win32.h).
#ifdef _WIN32

#include <stddef.h>
#include <windows.h>

#include "comm.h"
#include "network_win32.h"

namespace tamrel {
namespace comm {
namespace {

// Forwards each port call either to Winsock-backed network lines or to the Windows API.
// CreateFileA picks the route from the port's name; after that the handle alone decides, because
// each call that takes one asks network::IsNetwork before it touches the system. Results become 1
// or 0, and the reason for a failure stays in the thread's last error. WaitCommInput and
// ReadWaiting add what the platform lacks for ports without overlapped I/O: a bounded wait for
// input and a read of just what is queued.
static_assert(sizeof(Dcb) == sizeof(DCB), "Dcb must be laid out like DCB");
static_assert(offsetof(Dcb, BaudRate) == offsetof(DCB, BaudRate), "DCB layout");
static_assert(offsetof(Dcb, wReserved) == offsetof(DCB, wReserved), "DCB layout");
static_assert(offsetof(Dcb, XonLim) == offsetof(DCB, XonLim), "DCB layout");
static_assert(offsetof(Dcb, ByteSize) == offsetof(DCB, ByteSize), "DCB layout");
static_assert(offsetof(Dcb, XonChar) == offsetof(DCB, XonChar), "DCB layout");
static_assert(offsetof(Dcb, wReserved1) == offsetof(DCB, wReserved1), "DCB layout");
// The system writes straight through pointers cast from our records, so a size that differs would
// let it write past the end of ours or leave fields unset.
static_assert(sizeof(CommTimeouts) == sizeof(COMMTIMEOUTS), "COMMTIMEOUTS layout");
static_assert(sizeof(ComStat) == sizeof(COMSTAT), "COMSTAT layout");
static_assert(offsetof(ComStat, cbInQue) == offsetof(COMSTAT, cbInQue), "COMSTAT layout");
static_assert(sizeof(Handle) == sizeof(HANDLE), "a HANDLE fits in a Handle");

HANDLE Native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// The mapping is looked up first, so a mapped name never opens the local port. The access, share,
// creation and flag arguments have no meaning for a server and are dropped there.
Handle CreateFileA(const char* name, uint32_t access, uint32_t shareMode, uint32_t creation,
                   uint32_t flags) {
  if (const char* server = network::ServerOf(name)) return network::Open(server);
  return reinterpret_cast<Handle>(
      ::CreateFileA(name, access, shareMode, nullptr, creation, flags, nullptr));
}

// After a network line is closed IsNetwork is false for its handle, so a later call with that
// value goes to the system instead.
int32_t CloseHandle(Handle handle) {
  if (network::IsNetwork(handle)) return network::Close(handle);
  return ::CloseHandle(Native(handle)) ? 1 : 0;
}

int32_t GetCommState(Handle handle, Dcb* block) {
  if (network::IsNetwork(handle)) return network::GetState(handle, block);
  return ::GetCommState(Native(handle), reinterpret_cast<DCB*>(block)) ? 1 : 0;
}

int32_t SetCommState(Handle handle, Dcb* block) {
  if (network::IsNetwork(handle)) return network::SetState(handle, block);
  return ::SetCommState(Native(handle), reinterpret_cast<DCB*>(block)) ? 1 : 0;
}

int32_t GetCommTimeouts(Handle handle, CommTimeouts* timeouts) {
  if (network::IsNetwork(handle)) {
    *timeouts = CommTimeouts{kMaxDword, 0, 0, 0, 0};  // reads never wait there
    return 1;
  }
  return ::GetCommTimeouts(Native(handle), reinterpret_cast<COMMTIMEOUTS*>(timeouts)) ? 1 : 0;
}

int32_t SetCommTimeouts(Handle handle, CommTimeouts* timeouts) {
  // Accepted but not stored: GetCommTimeouts goes on reporting the fixed values for a network
  // line.
  if (network::IsNetwork(handle)) return 1;
  return ::SetCommTimeouts(Native(handle), reinterpret_cast<COMMTIMEOUTS*>(timeouts)) ? 1 : 0;
}

int32_t SetupComm(Handle handle, uint32_t inQueue, uint32_t outQueue) {
  if (network::IsNetwork(handle)) return 1;
  return ::SetupComm(Native(handle), inQueue, outQueue) ? 1 : 0;
}

int32_t EscapeCommFunction(Handle handle, uint32_t function) {
  if (network::IsNetwork(handle)) return network::Escape(handle, function);
  return ::EscapeCommFunction(Native(handle), function) ? 1 : 0;
}

int32_t ClearCommError(Handle handle, uint32_t* errors, ComStat* status) {
  if (network::IsNetwork(handle)) return network::Status(handle, errors, status);
  // The system gets a DWORD of its own, since uint32_t and DWORD are distinct types here and the
  // caller may pass null for errors.
  DWORD word = 0;
  const BOOL done = ::ClearCommError(Native(handle), &word, reinterpret_cast<COMSTAT*>(status));
  if (errors != nullptr) *errors = word;
  return done ? 1 : 0;
}

int32_t SetCommMask(Handle handle, uint32_t mask) {
  if (network::IsNetwork(handle)) return 1;
  return ::SetCommMask(Native(handle), mask) ? 1 : 0;
}

int32_t ReadFile(Handle handle, void* buffer, uint32_t count, uint32_t* countRead) {
  if (network::IsNetwork(handle)) return network::Read(handle, buffer, count, countRead);
  DWORD got = 0;
  // The null last argument makes this a synchronous read, bounded by the port's time-outs. The
  // count is stored even when the call fails, so countRead must not be null.
  const BOOL done = ::ReadFile(Native(handle), buffer, count, &got, nullptr);
  *countRead = got;
  return done ? 1 : 0;
}

int32_t WriteFile(Handle handle, const void* buffer, uint32_t count, uint32_t* countWritten) {
  if (network::IsNetwork(handle)) return network::Write(handle, buffer, count, countWritten);
  DWORD put = 0;
  const BOOL done = ::WriteFile(Native(handle), buffer, count, &put, nullptr);
  *countWritten = put;
  return done ? 1 : 0;
}

int32_t PurgeComm(Handle handle, uint32_t flags) {
  if (network::IsNetwork(handle)) return network::Purge(handle, flags);
  return ::PurgeComm(Native(handle), flags) ? 1 : 0;
}

int32_t SetCommBreak(Handle handle) {
  // A network line has no break call of its own; break goes through the same Escape path as the
  // other line functions.
  if (network::IsNetwork(handle)) return network::Escape(handle, kSetBreak);
  return ::SetCommBreak(Native(handle)) ? 1 : 0;
}

int32_t ClearCommBreak(Handle handle) {
  if (network::IsNetwork(handle)) return network::Escape(handle, kClrBreak);
  return ::ClearCommBreak(Native(handle)) ? 1 : 0;
}

int32_t GetCommModemStatus(Handle handle, uint32_t* status) {
  if (network::IsNetwork(handle)) return network::ModemStatus(handle, status);
  DWORD word = 0;
  const BOOL done = ::GetCommModemStatus(Native(handle), &word);
  *status = word;
  return done ? 1 : 0;
}

// A port opened without overlapped I/O has no wait with a time-out: look at the input queue,
// then sleep in steps of the system's timer (1 ms at best) until input or the time comes.
int32_t WaitCommInput(Handle handle, uint32_t microseconds, uint32_t* ready) {
  if (network::IsNetwork(handle)) return network::Wait(handle, microseconds, ready);
  *ready = 0;
  // Tick counts are subtracted as unsigned 32-bit values, so the difference stays right when the
  // counter wraps during the wait.
  const DWORD start = ::GetTickCount();
  for (;;) {
    DWORD errors = 0;
    COMSTAT status = {};
    if (!::ClearCommError(Native(handle), &errors, &status)) return 0;
    if (status.cbInQue != 0) {
      *ready = 1;
      return 1;
    }
    // Widened before multiplying: in 32 bits the product would overflow after about 4295 seconds.
    // A limit of 1500 microseconds ends at the first look that finds 2 ms or more gone; a limit of
    // 0 gives exactly one look. Running out of time is a success with *ready left at 0.
    const uint64_t waited = static_cast<uint64_t>(::GetTickCount() - start) * 1000u;
    if (waited >= microseconds) return 1;
    ::Sleep(1);
  }
}

int32_t ReadWaiting(Handle handle, void* buffer, uint32_t count, uint32_t* countRead) {
  *countRead = 0;
  uint32_t errors = 0;
  ComStat status{};
  if (!ClearCommError(handle, &errors, &status)) return 0;
  if (status.cbInQue == 0) return 1;
  // Asking for no more than is queued lets the read finish without waiting for further bytes: 10
  // queued with room for 4096 reads 10, and 5000 queued reads 4096. Both calls are this
  // namespace's own, so network lines work here too.
  return ReadFile(handle, buffer, status.cbInQue < count ? status.cbInQue : count, countRead);
}

// Ports opened without overlapped I/O have no common wait: the caller looks at each in turn.
int32_t WaitAnyCommInput(const Handle*, uint32_t, uint32_t, uint32_t*) { return -1; }

// Serves both routes, as network lines store their errors with SetLastError. Read it before
// another call on the thread replaces the value.
uint32_t GetLastError() { return ::GetLastError(); }

}  // namespace comm
}  // namespace tamrel

#endif  // _WIN32

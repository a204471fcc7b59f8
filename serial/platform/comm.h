// The communications seam: the operations the serial library needs from the system, shaped
// exactly like the Win32 communications calls (same arguments, same results: non-zero for
// success, the error code through GetLastError). The Win32 backend forwards each call to
// KERNEL32; the POSIX backend carries them out over termios; the unit tests link a fake device.
// Exactly one backend is linked into each binary.
#ifndef TAMREL_SERIAL_PLATFORM_COMM_H
#define TAMREL_SERIAL_PLATFORM_COMM_H

#include <stdint.h>

namespace tamrel {
namespace comm {

// A device handle: a HANDLE on Windows, a file descriptor on POSIX.
using Handle = intptr_t;
constexpr Handle kInvalidHandle = -1;

// The device control block, laid out like the Win32 DCB (28 bytes).
struct Dcb {
  uint32_t DCBlength;
  uint32_t BaudRate;
  uint32_t fBinary : 1;
  uint32_t fParity : 1;
  uint32_t fOutxCtsFlow : 1;
  uint32_t fOutxDsrFlow : 1;
  uint32_t fDtrControl : 2;
  uint32_t fDsrSensitivity : 1;
  uint32_t fTXContinueOnXoff : 1;
  uint32_t fOutX : 1;
  uint32_t fInX : 1;
  uint32_t fErrorChar : 1;
  uint32_t fNull : 1;
  uint32_t fRtsControl : 2;
  uint32_t fAbortOnError : 1;
  uint32_t fDummy2 : 17;
  uint16_t wReserved;
  uint16_t XonLim;
  uint16_t XoffLim;
  uint8_t ByteSize;
  uint8_t Parity;
  uint8_t StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  uint16_t wReserved1;
};
static_assert(sizeof(Dcb) == 28, "Dcb must match the 28-byte Win32 DCB");

// Laid out like COMMTIMEOUTS.
struct CommTimeouts {
  uint32_t ReadIntervalTimeout;
  uint32_t ReadTotalTimeoutMultiplier;
  uint32_t ReadTotalTimeoutConstant;
  uint32_t WriteTotalTimeoutMultiplier;
  uint32_t WriteTotalTimeoutConstant;
};

// Laid out like COMSTAT.
struct ComStat {
  uint32_t fCtsHold : 1;
  uint32_t fDsrHold : 1;
  uint32_t fRlsdHold : 1;
  uint32_t fXoffHold : 1;
  uint32_t fXoffSent : 1;
  uint32_t fEof : 1;
  uint32_t fTxim : 1;
  uint32_t fReserved : 25;
  uint32_t cbInQue;
  uint32_t cbOutQue;
};
static_assert(sizeof(ComStat) == 12, "ComStat must match COMSTAT");

// CreateFileA arguments.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kFileFlagNoBuffering = 0x20000000u;

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

// Parity, stop bits and the DTR/RTS control modes of the Dcb.
constexpr uint8_t kNoParity = 0;
constexpr uint8_t kOddParity = 1;
constexpr uint8_t kEvenParity = 2;
constexpr uint8_t kMarkParity = 3;
constexpr uint8_t kSpaceParity = 4;
constexpr uint8_t kOneStopBit = 0;
constexpr uint8_t kOne5StopBits = 1;
constexpr uint8_t kTwoStopBits = 2;
constexpr uint32_t kDtrControlDisable = 0;
constexpr uint32_t kDtrControlEnable = 1;
constexpr uint32_t kDtrControlHandshake = 2;
constexpr uint32_t kRtsControlDisable = 0;
constexpr uint32_t kRtsControlEnable = 1;
constexpr uint32_t kRtsControlHandshake = 2;
constexpr uint32_t kRtsControlToggle = 3;

// EscapeCommFunction codes.
constexpr uint32_t kSetXoff = 1;
constexpr uint32_t kSetXon = 2;
constexpr uint32_t kSetRts = 3;
constexpr uint32_t kClrRts = 4;
constexpr uint32_t kSetDtr = 5;
constexpr uint32_t kClrDtr = 6;
constexpr uint32_t kResetDev = 7;
constexpr uint32_t kSetBreak = 8;
constexpr uint32_t kClrBreak = 9;

// SetCommMask events.
constexpr uint32_t kEvRxChar = 0x0001;
constexpr uint32_t kEvBreak = 0x0040;

// PurgeComm flags.
constexpr uint32_t kPurgeTxAbort = 0x0001;
constexpr uint32_t kPurgeRxAbort = 0x0002;
constexpr uint32_t kPurgeTxClear = 0x0004;
constexpr uint32_t kPurgeRxClear = 0x0008;

// Line-error flags reported by ClearCommError.
constexpr uint32_t kCeRxOver = 0x0001;
constexpr uint32_t kCeOverrun = 0x0002;
constexpr uint32_t kCeRxParity = 0x0004;
constexpr uint32_t kCeFrame = 0x0008;
constexpr uint32_t kCeBreak = 0x0010;
constexpr uint32_t kCeTxFull = 0x0100;
constexpr uint32_t kCeMode = 0x8000;

// Modem status bits reported by GetCommModemStatus.
constexpr uint32_t kMsCtsOn = 0x0010;
constexpr uint32_t kMsDsrOn = 0x0020;
constexpr uint32_t kMsRingOn = 0x0040;
constexpr uint32_t kMsRlsdOn = 0x0080;

// The operations. Each returns non-zero on success (as a Win32 BOOL) unless noted;
// on failure GetLastError tells why.
Handle CreateFileA(const char* name, uint32_t access, uint32_t shareMode, uint32_t creation,
                   uint32_t flags);  // kInvalidHandle on failure
int32_t CloseHandle(Handle handle);
int32_t GetCommState(Handle handle, Dcb* block);
int32_t SetCommState(Handle handle, Dcb* block);
int32_t GetCommTimeouts(Handle handle, CommTimeouts* timeouts);
int32_t SetCommTimeouts(Handle handle, CommTimeouts* timeouts);
int32_t SetupComm(Handle handle, uint32_t inQueue, uint32_t outQueue);
int32_t EscapeCommFunction(Handle handle, uint32_t function);
int32_t ClearCommError(Handle handle, uint32_t* errors, ComStat* status);
int32_t SetCommMask(Handle handle, uint32_t mask);
int32_t ReadFile(Handle handle, void* buffer, uint32_t count, uint32_t* countRead);
int32_t WriteFile(Handle handle, const void* buffer, uint32_t count, uint32_t* countWritten);
int32_t PurgeComm(Handle handle, uint32_t flags);
int32_t SetCommBreak(Handle handle);
int32_t ClearCommBreak(Handle handle);
int32_t GetCommModemStatus(Handle handle, uint32_t* status);
// Not a Win32 operation: waits until input is waiting on the port or the microseconds have
// passed, whichever comes first, and sets *ready to 1 when input is waiting (0 otherwise).
// A line that has hung up waits the whole time. Fails (0) only when the wait itself fails.
int32_t WaitCommInput(Handle handle, uint32_t microseconds, uint32_t* ready);
// Not a Win32 operation: the same over several ports in one wait of the system's: sets
// *readyIndex to the index of a handle with input waiting, or to count when the time passed
// first. Lines that have hung up are left out of the wait. Returns 1, 0 when the wait failed,
// or -1 when this backend cannot wait on these handles together (the caller then looks at
// each in turn).
int32_t WaitAnyCommInput(const Handle* handles, uint32_t count, uint32_t microseconds,
                         uint32_t* readyIndex);
// Not a Win32 operation: reads at most count bytes of what has arrived, without waiting
// (*countRead 0 when nothing had). One system call where the backend can read without
// asking first how much waits; elsewhere the queue's count, then the read.
int32_t ReadWaiting(Handle handle, void* buffer, uint32_t count, uint32_t* countRead);
uint32_t GetLastError();

}  // namespace comm
}  // namespace tamrel

#endif  // TAMREL_SERIAL_PLATFORM_COMM_H

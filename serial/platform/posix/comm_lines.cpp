// The communications operations of the POSIX build. COMn names what TAMREL_COMn says
// (else /dev/ttyS<n-1>); the name's form picks the backend: "fd:..." adopts descriptors,
// "socket://" and "rfc2217://" reach a serial server, anything else is a device path.
// Device handles go to the terminal backend (comm_posix.cpp); the others are records of the
// line table (line.h).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "comm.h"
#include "device_comm.h"
#include "line.h"

namespace tamrel {
namespace posix {
namespace {

// Slot i answers to the handle kFirstLineHandle + i; a slot is in use exactly while its open flag
// is set.
Line lines[kLineSlots];

}  // namespace

// Null for a handle outside the table's range or for a slot that is not open. The calls below then
// take the handle for a device descriptor and pass it to the terminal backend.
Line* FindLine(comm::Handle handle) {
  if (handle < kFirstLineHandle || handle >= kFirstLineHandle + kLineSlots) return nullptr;
  Line& line = lines[handle - kFirstLineHandle];
  return line.open ? &line : nullptr;
}

// Takes the lowest free slot. The whole record is reset first, so nothing of the slot's previous
// line carries over, and open is set after that because the reset would overwrite it. With every
// slot taken the result is null and *handle is left alone.
Line* ClaimLine(comm::Handle* handle) {
  for (int slot = 0; slot < kLineSlots; ++slot) {
    if (lines[slot].open) continue;
    lines[slot] = Line{};
    lines[slot].open = true;
    *handle = kFirstLineHandle + slot;
    return &lines[slot];
  }
  return nullptr;
}

// Only frees the slot. The descriptors must be put back or the connection closed before this,
// since the next claim wipes the record that those steps read.
void ReleaseLine(Line& line) { line.open = false; }

}  // namespace posix

namespace comm {
namespace {

using posix::Line;
using posix::LineKind;

// Written on failure only: a call that succeeds leaves the old value, so it means something only
// right after a call that failed.
uint32_t last_error = 0;

int32_t Fail(int error) {
  last_error = static_cast<uint32_t>(error);
  return 0;
}

// A device call's result, its error kept for GetLastError.
int32_t FromDevice(int32_t result) {
  // The terminal backend keeps an error of its own, which has to be copied here for callers to see
  // it.
  if (result == 0) last_error = device::GetLastError();
  return result;
}

// COMn is the line named by TAMREL_COMn, else /dev/ttyS<n-1>; any other name is itself.
const char* ResolveName(const char* name, char* scratch, size_t size) {
  if (strncmp(name, "COM", 3) != 0) return name;
  char* end = nullptr;
  const long number = strtol(name + 3, &end, 10);
  // A bare COM, COM0, COM256 and COM3x are not port numbers here and go on unchanged as paths.
  if (end == name + 3 || *end != '\0' || number < 1 || number > 255) return name;
  char variable[24];
  snprintf(variable, sizeof variable, "TAMREL_COM%ld", number);
  const char* mapped = getenv(variable);
  // An empty variable counts as unset. The mapped text is not resolved again: it may be a device
  // path, an fd: name or a network name, but COM4 in it would be opened as a path.
  if (mapped != nullptr && *mapped != '\0') return mapped;
  // COM3 becomes /dev/ttyS2. The result then lives in the caller's scratch buffer, which must last
  // as long as the name is used.
  snprintf(scratch, size, "/dev/ttyS%ld", number - 1);
  return scratch;
}

// A terminal among adopted descriptors, for the modem lines and break.
int AdoptedTerminal(const Line& line) {
  if (line.kind != LineKind::kAdopted) return -1;
  if (line.readTerminal) return line.readFd;
  if (line.writeTerminal) return line.writeFd;
  return -1;
}

// Reads errno at once, so no other call may come between the failing line operation and this one.
int32_t LineResult(bool ok) { return ok ? 1 : Fail(errno); }

}  // namespace

Handle CreateFileA(const char* name, uint32_t access, uint32_t shareMode, uint32_t creation,
                   uint32_t flags) {
  if (name == nullptr) {
    Fail(ENOENT);
    return kInvalidHandle;
  }
  char scratch[32];
  const char* path = ResolveName(name, scratch, sizeof scratch);
  // Decided on the resolved name, so with TAMREL_COM1 set to fd:0,1 the name COM1 opens an adopted
  // line.
  if (!posix::IsAdoptedName(path) && !posix::IsNetworkName(path)) {
    const Handle handle = device::CreateFileA(path, access, shareMode, creation, flags);
    // FromDevice does not fit here: this call fails with kInvalidHandle, not with 0.
    if (handle == kInvalidHandle) last_error = device::GetLastError();
    return handle;
  }
  Handle handle = kInvalidHandle;
  // The slot is claimed before anything is opened because the opener fills in the record itself; a
  // failed open gives the slot back.
  Line* line = posix::ClaimLine(&handle);
  if (line == nullptr) {
    Fail(EMFILE);
    return kInvalidHandle;
  }
  const bool opened = posix::IsAdoptedName(path) ? posix::AdoptDescriptors(*line, path)
                                                 : posix::ConnectNetwork(*line, path);
  if (!opened) {
    Fail(errno);
    posix::ReleaseLine(*line);
    return kInvalidHandle;
  }
  return handle;
}

int32_t CloseHandle(Handle handle) {
  Line* line = posix::FindLine(handle);
  if (line == nullptr) return FromDevice(device::CloseHandle(handle));
  if (line->kind == LineKind::kAdopted) {
    posix::PutBackAdopted(*line);
  } else {
    posix::CloseNetwork(*line);
  }
  posix::ReleaseLine(*line);
  return 1;
}

int32_t GetCommState(Handle handle, Dcb* block) {
  Line* line = posix::FindLine(handle);
  if (line == nullptr) return FromDevice(device::GetCommState(handle, block));
  *block = line->settings;
  if (line->kind == LineKind::kAdopted && line->readTerminal) {
    posix::ReadLineConfig(line->readFd, block);  // the terminal's own rate and framing
  }
  // Set last, because the stored block may carry whatever length the last SetCommState caller put
  // in it.
  block->DCBlength = sizeof(Dcb);
  return 1;
}

int32_t SetCommState(Handle handle, Dcb* block) {
  Line* line = posix::FindLine(handle);
  if (line == nullptr) return FromDevice(device::SetCommState(handle, block));
  if (line->kind == LineKind::kTelnet) return LineResult(posix::TelnetApplySettings(*line, *block));
  // Adopted descriptors keep the settings their owner gave them; a raw connection has none.
  line->settings = *block;
  return 1;
}

// A line reports fixed values, whatever SetCommTimeouts was given. In Win32 terms an interval of
// kMaxDword with zero totals makes a read return at once with what has arrived, and the zero write
// values mean no write time-out.
int32_t GetCommTimeouts(Handle handle, CommTimeouts* timeouts) {
  if (posix::FindLine(handle) == nullptr)
    return FromDevice(device::GetCommTimeouts(handle, timeouts));
  *timeouts = CommTimeouts{kMaxDword, 0, 0, 0, 0};
  return 1;
}

// For a line the values are accepted and dropped, so that callers written for a device need no
// special case.
int32_t SetCommTimeouts(Handle handle, CommTimeouts* timeouts) {
  if (posix::FindLine(handle) == nullptr)
    return FromDevice(device::SetCommTimeouts(handle, timeouts));
  return 1;
}

int32_t SetupComm(Handle handle, uint32_t inQueue, uint32_t outQueue) {
  if (posix::FindLine(handle) == nullptr) {
    return FromDevice(device::SetupComm(handle, inQueue, outQueue));
  }
  return 1;
}

int32_t EscapeCommFunction(Handle handle, uint32_t function) {
  Line* line = posix::FindLine(handle);
  if (line == nullptr) return FromDevice(device::EscapeCommFunction(handle, function));
  // Checked before the kinds part, so an unknown code fails alike on every line. With kResetDev
  // (7) answered next, the default case below is left with codes 3 to 6, the RTS and DTR ones.
  if (function < kSetXoff || function > kClrBreak) return Fail(EINVAL);
  if (function == kResetDev) return 1;
  if (line->kind == LineKind::kTelnet) {
    // EscapeCommand writes the command into this buffer and its result is the length to queue.
    uint8_t bytes[telnet::kMostCommandSize];
    return LineResult(posix::LineQueue(*line, bytes, telnet::EscapeCommand(function, bytes)));
  }
  // On adopted descriptors these act on a terminal that has the lines; elsewhere there is
  // nothing to act on.
  const int terminal = AdoptedTerminal(*line);
  if (terminal < 0) return 1;
  // The results of these calls are not looked at: a pseudo-terminal, for one, has no modem lines
  // to set, and the operation still counts as done.
  switch (function) {
    case kSetXoff:
      tcflow(terminal, TCOOFF);
      break;
    case kSetXon:
      tcflow(terminal, TCOON);
      break;
    case kSetBreak:
      ioctl(terminal, TIOCSBRK);
      break;
    case kClrBreak:
      ioctl(terminal, TIOCCBRK);
      break;
    default: {
      // kClrDtr, for example, picks TIOCM_DTR and then TIOCMBIC. Both requests touch only the bit
      // given, so the other modem line keeps its state.
      const int bit = (function == kSetRts || function == kClrRts) ? TIOCM_RTS : TIOCM_DTR;
      const bool set = function == kSetRts || function == kSetDtr;
      ioctl(terminal, set ? TIOCMBIS : TIOCMBIC, &bit);
      break;
    }
  }
  return 1;
}

int32_t ClearCommError(Handle handle, uint32_t* errors, ComStat* status) {
  Line* line = posix::FindLine(handle);
  if (line == nullptr) return FromDevice(device::ClearCommError(handle, errors, status));
  return LineResult(posix::LineStatus(*line, errors, status));
}

int32_t SetCommMask(Handle handle, uint32_t mask) {
  if (posix::FindLine(handle) == nullptr) return FromDevice(device::SetCommMask(handle, mask));
  return 1;
}

int32_t ReadFile(Handle handle, void* buffer, uint32_t count, uint32_t* countRead) {
  Line* line = posix::FindLine(handle);
  if (line == nullptr) return FromDevice(device::ReadFile(handle, buffer, count, countRead));
  return LineResult(posix::LineRead(*line, buffer, count, countRead));
}

int32_t ReadWaiting(Handle handle, void* buffer, uint32_t count, uint32_t* countRead) {
  Line* line = posix::FindLine(handle);
  if (line == nullptr) return FromDevice(device::ReadWaiting(handle, buffer, count, countRead));
  *countRead = 0;
  // The count is asked first and the read is held to it, so the read never asks for more than has
  // arrived: with 10 bytes waiting and room for 4 it asks for 4, with 3 waiting and room for 64 it
  // asks for 3.
  ComStat status{};
  uint32_t errors = 0;
  if (!LineResult(posix::LineStatus(*line, &errors, &status))) return 0;
  if (status.cbInQue == 0) return 1;
  const uint32_t wanted = status.cbInQue < count ? status.cbInQue : count;
  return LineResult(posix::LineRead(*line, buffer, wanted, countRead));
}

int32_t WriteFile(Handle handle, const void* buffer, uint32_t count, uint32_t* countWritten) {
  Line* line = posix::FindLine(handle);
  if (line == nullptr) return FromDevice(device::WriteFile(handle, buffer, count, countWritten));
  return LineResult(posix::LineWrite(*line, buffer, count, countWritten));
}

int32_t PurgeComm(Handle handle, uint32_t flags) {
  Line* line = posix::FindLine(handle);
  if (line == nullptr) return FromDevice(device::PurgeComm(handle, flags));
  // Abort and clear are treated alike, so either flag of a direction is enough to select it:
  // kPurgeTxAbort alone purges the output and leaves the input.
  const bool output = flags & (kPurgeTxAbort | kPurgeTxClear);
  const bool input = flags & (kPurgeRxAbort | kPurgeRxClear);
  return LineResult(posix::LinePurge(*line, input, output));
}

int32_t SetCommBreak(Handle handle) { return EscapeCommFunction(handle, kSetBreak); }

int32_t ClearCommBreak(Handle handle) { return EscapeCommFunction(handle, kClrBreak); }

int32_t GetCommModemStatus(Handle handle, uint32_t* status) {
  Line* line = posix::FindLine(handle);
  if (line == nullptr) return FromDevice(device::GetCommModemStatus(handle, status));
  // A line without modem lines is always there: clear to send, ready, carrier up.
  *status = kMsCtsOn | kMsDsrOn | kMsRlsdOn;
  // The modem state held for the line already uses the Win32 bit positions; the mask, 0xF0, keeps
  // the four status bits and drops the rest.
  if (line->kind == LineKind::kTelnet) {
    *status = line->telnet.modemState & (kMsCtsOn | kMsDsrOn | kMsRingOn | kMsRlsdOn);
  }
  const int terminal = AdoptedTerminal(*line);
  int signals = 0;
  // The terminal's real signals replace the default above. If the terminal refuses the query, the
  // default stands and the call still succeeds.
  if (terminal >= 0 && ioctl(terminal, TIOCMGET, &signals) == 0) {
    *status = 0;
    if (signals & TIOCM_CTS) *status |= kMsCtsOn;
    if (signals & TIOCM_DSR) *status |= kMsDsrOn;
    if (signals & TIOCM_RNG) *status |= kMsRingOn;
    if (signals & TIOCM_CAR) *status |= kMsRlsdOn;
  }
  return 1;
}

int32_t WaitCommInput(Handle handle, uint32_t microseconds, uint32_t* ready) {
  Line* line = posix::FindLine(handle);
  if (line == nullptr) return FromDevice(device::WaitCommInput(handle, microseconds, ready));
  return LineResult(posix::LineWait(*line, microseconds, ready));
}

// Devices only: a line of the table (a descriptor, the network) has input of its own to look
// at first.
int32_t WaitAnyCommInput(const Handle* handles, uint32_t count, uint32_t microseconds,
                         uint32_t* readyIndex) {
  for (uint32_t i = 0; i < count; ++i) {
    // One line among the handles is enough to give up on the joint wait. This is found out before
    // any waiting starts, and since -1 is not a failure the last error is not touched.
    if (posix::FindLine(handles[i]) != nullptr) return -1;
  }
  const int32_t result = device::WaitAnyCommInput(handles, count, microseconds, readyIndex);
  return result < 0 ? result : FromDevice(result);
}

uint32_t GetLastError() { return last_error; }

}  // namespace comm
}  // namespace tamrel

// Opening a port with the library's defaults (SioReset) and closing it (SioDone).
#include <stdio.h>

#include "port_table.h"
#include "tamrel32.h"

namespace tamrel {
namespace {

constexpr uint32_t kDefaultRate = 19200;
constexpr char kXon = 17;
constexpr char kXoff = 19;

// Flow-control thresholds: a quarter and three quarters of the input queue, computed in
// wrapping signed 32-bit arithmetic and kept to their low 16 bits.
uint16_t QuarterOf(int32_t size) { return static_cast<uint16_t>(size / 4); }
uint16_t ThreeQuartersOf(int32_t size) {
  const int32_t triple = static_cast<int32_t>(static_cast<uint32_t>(size) * 3u);
  return static_cast<uint16_t>(triple / 4);
}

// The opening defaults: 19200 8N1, binary, no flow control, DTR and RTS raised. Fields not
// named here keep what the device reported.
void ApplyOpeningDefaults(comm::Dcb& block, int32_t inQueue) {
  block.BaudRate = kDefaultRate;
  block.ByteSize = 8;
  block.Parity = comm::kNoParity;
  block.StopBits = comm::kOneStopBit;
  block.fBinary = 1;
  block.fNull = 0;
  block.fOutxCtsFlow = 0;
  block.fOutxDsrFlow = 0;
  block.fDtrControl = comm::kDtrControlEnable;
  block.fRtsControl = comm::kRtsControlEnable;
  block.fOutX = 0;
  block.fInX = 0;
  block.XonLim = QuarterOf(inQueue);
  block.XoffLim = ThreeQuartersOf(inQueue);
  block.XonChar = kXon;
  block.XoffChar = kXoff;
}

}  // namespace
}  // namespace tamrel

using namespace tamrel;

extern "C" {

int32_t TAMREL_CALL SioReset(int32_t port, int32_t inQueue, int32_t outQueue) {
  if (!IsValidPort(port)) return kBadPort;
  PortEntry& entry = library.PortTable[port];
  // A second open would lose the handle of the first; leave the open port alone.
  if (entry.Handle != comm::kInvalidHandle) return kAlreadyOpen;

  snprintf(library.DeviceName, sizeof library.DeviceName, "COM%c", static_cast<char>('1' + port));
  const comm::Handle handle =
      comm::CreateFileA(library.DeviceName, comm::kGenericRead | comm::kGenericWrite, 0,
                        comm::kOpenExisting, comm::kFileFlagNoBuffering);
  entry.Handle = handle;
  if (handle == comm::kInvalidHandle) return FailWithSystemError();

  // From here on a failure leaves the port open with what has been applied so far.
  if (!comm::GetCommTimeouts(handle, &entry.SavedTimeouts)) return FailWithSystemError();

  comm::Dcb& block = library.ControlBlocks[port];
  block.DCBlength = sizeof(comm::Dcb);
  if (!comm::GetCommState(handle, &block)) return FailWithSystemError();
  ApplyOpeningDefaults(block, inQueue);
  if (!comm::SetCommState(handle, &block)) return FailWithSystemError();

  comm::SetupComm(handle, static_cast<uint32_t>(inQueue), static_cast<uint32_t>(outQueue));
  if (!comm::EscapeCommFunction(handle, comm::kResetDev)) return FailWithSystemError();
  uint32_t pendingErrors = 0;
  comm::ClearCommError(handle, &pendingErrors, &library.Status);
  if (!comm::SetCommMask(handle, comm::kEvRxChar | comm::kEvBreak)) return FailWithSystemError();

  // Reads complete at once with whatever has arrived; a write returns with what the line
  // took within its time-out, so that a far end that holds the line (XOFF, CTS) or reads
  // nothing cannot hold the caller.
  library.OpeningTimeouts = comm::CommTimeouts{comm::kMaxDword, 0, 0, 0, kWriteTimeoutMs};
  if (!comm::SetCommTimeouts(handle, &library.OpeningTimeouts)) return FailWithSystemError();

  entry.Handle = handle;
  return 0;
}

int32_t TAMREL_CALL SioDone(int32_t port) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  PortEntry& entry = library.PortTable[port];
  const comm::Handle handle = entry.Handle;
  comm::SetCommTimeouts(handle, &entry.SavedTimeouts);
  entry.Handle = comm::kInvalidHandle;
  DiscardBuffered(entry);  // they came from this device, not the next one opened
  return comm::CloseHandle(handle) ? 1 : 0;
}

}  // extern "C"

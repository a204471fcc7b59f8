// Moving bytes: single bytes and blocks, the one-byte push-back, draining, queue counts and
// line-error flags. No read waits: the device was opened with time-outs that make every read
// complete at once.
#include "port_table.h"
#include "tamrel32.h"

using namespace tamrel;

namespace {

comm::Handle HandleOf(int32_t port) { return library.PortTable[port].Handle; }

}  // namespace

extern "C" {

int32_t TAMREL_CALL SioPutc(int32_t port, int32_t byte) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  const uint8_t value = static_cast<uint8_t>(byte & 0xFF);
  uint32_t written = 0;
  if (!comm::WriteFile(HandleOf(port), &value, 1, &written)) return FailWithSystemError();
  return 0;
}

int32_t TAMREL_CALL SioPuts(int32_t port, const char* buffer, int32_t count) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  if (buffer == nullptr || count <= 0) return 0;
  uint32_t written = 0;
  if (!comm::WriteFile(HandleOf(port), buffer, static_cast<uint32_t>(count), &written)) {
    return FailWithSystemError();
  }
  return static_cast<int32_t>(written);
}

int32_t TAMREL_CALL SioGetc(int32_t port) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  PortEntry& entry = library.PortTable[port];
  if (entry.PushedBack != 0) {
    const uint8_t value = entry.PushedBack;
    entry.PushedBack = 0;
    return value;
  }
  // A failed query would leave another port's count in the shared record: report it.
  uint32_t errors = 0;
  if (!comm::ClearCommError(entry.Handle, &errors, &library.Status)) return FailWithSystemError();
  if (library.Status.cbInQue == 0) return kNothingWaiting;
  uint8_t value = 0;
  uint32_t got = 0;
  if (!comm::ReadFile(entry.Handle, &value, 1, &got)) return FailWithSystemError();
  if (got == 0) return kNothingWaiting;
  return value;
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
  while (SioGetc(port) >= 0) {
  }
  return 0;
}

int32_t TAMREL_CALL SioTxClear(int32_t port) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  comm::PurgeComm(HandleOf(port), comm::kPurgeTxAbort | comm::kPurgeTxClear);
  return 0;
}

int32_t TAMREL_CALL SioRxQue(int32_t port) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  uint32_t errors = 0;
  if (!comm::ClearCommError(HandleOf(port), &errors, &library.Status)) return 0;
  return static_cast<int32_t>(library.Status.cbInQue);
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

// The port table, the port check, the last system error and the calls that take no port.
#include "port_table.h"

#include "tamrel32.h"

namespace tamrel {

LibraryState library{};

void ResetLibraryState() { library = LibraryState{}; }

int32_t CheckOpenPort(int32_t port) {
  if (!IsValidPort(port)) return kBadPort;
  if (library.PortTable[port].Handle == comm::kInvalidHandle) return kNotOpen;
  return 0;
}

int32_t FailWithSystemError() {
  library.LastSystemError = comm::GetLastError();
  return kSystemFailure;
}

}  // namespace tamrel

using tamrel::library;

extern "C" {

int32_t TAMREL_CALL SioWinError(void) { return static_cast<int32_t>(library.LastSystemError); }

int32_t TAMREL_CALL SioInfo(int32_t letter) {
  switch (letter & 0xFF) {
    case '3':
    case 'I':
      return 1;
    case 'V':
      return 32;
    default:
      return -1;
  }
}

int32_t TAMREL_CALL SioDebug(int32_t value) { return value; }

}  // extern "C"

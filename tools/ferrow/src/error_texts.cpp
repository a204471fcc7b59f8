// Texts and exit classes of the result codes. The texts come from the driver's public
// header, because tqAbort and a full message ring can lose the driver's own line.
#include "exit_codes.h"
#include "ferrow_codes.h"
#include "ferrow_errors.h"
#include "tamrel32.h"

namespace ferrow_tool {

const char* ErrorText(int32_t code) {
  if (code == TQ_OK) return "No error";
  // The serial library's word for this one names a platform; the program says what it is
  // and adds the system's own text where it has it.
  if (code == TAMREL_ERR_SYSTEM) return "System call failed";
  if (code == TAMREL_ERR_TIMEOUT) {
    return "it took nothing for a second (held by XOFF or CTS, or not read)";
  }
  return tqErrorText(code);
}

int ExitCodeForError(int32_t code) {
  if (code == TQ_OK) return kExitOk;
  if (code > TQ_ERR_UNKNOWN) return kExitPort;  // the serial library's codes: the line failed
  if (IsLocalFailure(code)) return kExitFile;
  switch (code) {
    case TQ_ERR_ALREADY_ACTIVE:  // driver claimed by another program
    case TQ_ERR_PORT_NOT_ACTIVE:
    case TQ_ERR_PORT_RANGE:
      return kExitPort;
    default:
      return kExitTransfer;
  }
}

bool IsLocalFailure(int32_t code) {
  switch (code) {
    case TQ_ERR_CANNOT_OPEN_FILE:
    case TQ_ERR_DISK_READ:
    case TQ_ERR_DISK_WRITE:
    case TQ_ERR_FILE_TOO_LARGE:
      return true;
    default:
      return false;
  }
}

}  // namespace ferrow_tool

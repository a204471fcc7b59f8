// Texts and exit classes of the result codes. The texts come from the driver's public
// header, because tqAbort and a full message ring can lose the driver's own line.
#include "exit_codes.h"
#include "ferrow_errors.h"

namespace ferrow_tool {

const char* ErrorText(int32_t code) { return code == 0 ? "No error" : tqErrorText(code); }

int ExitCodeForError(int32_t code) {
  if (code == 0) return kExitOk;
  if (code > -300) return kExitPort;  // the serial library's codes: the line or port failed
  switch (code) {
    case -302:  // cannot open or create
    case -306:  // read error
    case -317:  // write error
    case -319:  // file too large
      return kExitFile;
    case -301:  // driver claimed by another program
    case -315:  // port not active
      return kExitPort;
    default:
      return kExitTransfer;
  }
}

}  // namespace ferrow_tool

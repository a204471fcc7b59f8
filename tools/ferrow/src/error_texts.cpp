// Texts of the result codes, as the driver writes them into its diagnostic lines; the tool
// keeps its own table because tqAbort and a full message ring can lose the driver's line.
#include <iterator>

#include "exit_codes.h"

namespace ferrow_tool {

namespace {

const char* const kDriverTexts[] = {
    "Unknown error",                                          // -300
    "Already active",                                         // -301
    "Cannot open file",                                       // -302
    "File is empty",                                          // -303
    "Expected startup character (NAK,'C','G') not received",  // -304
    "Startup character was not NAK, 'C', or 'G'",             // -305
    "Disk read error",                                        // -306
    "EOT character not ACKed",                                // -307
    "Internal error",                                         // -308
    "Cancelled by other end",                                 // -309
    "Out of sync",                                            // -310
    "Retry limit exceeded",                                   // -311
    "Bad packet number",                                      // -312
    "Timed out awaiting incoming character",                  // -313
    "No such file",                                           // -314
    "Port not active",                                        // -315
    "Port range",                                             // -316
    "Disk write error",                                       // -317
    "Bad check value",                                        // -318
    "File too large",                                         // -319
};

const char* const kPortTexts[] = {
    "Bad port ID", "Port already open", "Port not open", "Memory",
    "Default",     "Hardware",          "Byte size",     "BaudRate",
};

}  // namespace

const char* ErrorText(int32_t code) {
  constexpr auto driverTexts = static_cast<int32_t>(std::size(kDriverTexts));
  constexpr auto portTexts = static_cast<int32_t>(std::size(kPortTexts));
  if (code <= -300) {
    int32_t index = -300 - code;
    return index < driverTexts ? kDriverTexts[index] : "Unknown error";
  }
  if (code <= -100) {
    switch (code) {
      case -100:
        return "No data";
      case -101:
        return "Range";
      case -103:
        return "Win32Error";
      default:
        return "Unknown error";
    }
  }
  if (code <= -1) {
    int32_t index = -1 - code;
    return index < portTexts ? kPortTexts[index] : "Unknown error";
  }
  return "No error";
}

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

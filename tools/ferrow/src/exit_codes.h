// Exit codes of the ferrow command, one per class of failure, so that scripts can tell them
// apart. The help text lists them.
#ifndef FERROW_TOOL_EXIT_CODES_H
#define FERROW_TOOL_EXIT_CODES_H

#include <cstdint>

namespace ferrow_tool {

enum ExitCode : int {
  kExitOk = 0,
  kExitTransfer = 1,  // the protocol failed (cancelled, timed out, retries, bad packets, mismatch)
  kExitUsage = 2,     // bad command line
  kExitFile = 3,      // a local file cannot be read, created or written
  kExitPort = 4,      // the port cannot be opened or set up, or the line failed
  kExitInterrupted = 130,  // Ctrl-C or SIGTERM: 128 + SIGINT, as shells report it
};

// The exit class of a result code of the transfer driver or the serial library.
int ExitCodeForError(int32_t code);

// The text of a result code: the driver's own texts for -300 and below, the serial
// library's for -100 to -199 and the port texts for -1 to -99.
const char* ErrorText(int32_t code);

// Whether the code says that this side failed (a file it cannot read, create or write)
// rather than the far end or the line: then the far end has to be told to stop.
bool IsLocalFailure(int32_t code);

}  // namespace ferrow_tool

#endif

// The program's own words for what went wrong: which device, the system's reason, what to
// check. Pure text, so that every message can be tested without a port.
#ifndef FERROW_TOOL_MESSAGES_H
#define FERROW_TOOL_MESSAGES_H

#include <cstdint>
#include <string>

#include "host.h"

namespace ferrow_tool {

// The line with control characters, DEL, bytes above 127 and the backslash written as
// "\xNN" (and "\\"), so that a diagnostic line cannot move the cursor or ring the bell.
std::string EscapeControls(const std::string& line);
// Text for a line the program prints that may hold a name from the far end, the user or the
// system: valid UTF-8 stays as it is, but C0 controls and DEL ("\xNN"), C1 controls, raw
// (U+0080..U+009F, and a raw byte 0x80..0x9F: "\u009B", "\x9B"), the bidirectional
// embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069: "\u202E") and
// bytes that are not UTF-8 ("\xNN") are written out, so that no name can move the cursor,
// run a terminal command or turn the line around.
std::string SafeText(const std::string& text);

// port: "COM1 (/dev/ttyS0)"; code: the serial library's result; systemText: the system's
// text of SioWinError() (used for TAMREL_ERR_SYSTEM); busy: that error means "in use".
std::string PortOpenFailure(const std::string& port, int32_t code, const std::string& systemText,
                            bool busy);
// The line failed during the transfer.
std::string LineFailure(const std::string& port, int32_t code, const std::string& systemText);
// What to check when no receiver answered (-304).
std::string NoAnswerHint(const std::string& port);
// What to check when no sender started within the time limit.
std::string NoSenderHint(const std::string& port);
// What to check when every packet was acknowledged but nothing answered the end of the file.
std::string UnansweredEndHint();
// What to check when the far end's first bytes made no sense (-305) or nothing usable came
// after the start (-313): the speeds and settings of the two ends. baud: this end's rate.
std::string StartGarbageHint(const std::string& port, int32_t baud);
// What to do when the system refused the device (EACCES), from its group and how the user
// stands to that group.
std::string PermissionHint(const std::string& device, const std::string& group, GroupAccess access);

// A diagnostic line of the driver ("COM1: Packet 7 NAKed") as the program shows it: the
// verbosity it needs (1 what a user follows: handshakes, retries and why, the end; 2 every
// packet; 3 the driver's internals) and its words, the port named as port ("/dev/ttyUSB0").
struct Diagnostic {
  int level = 2;
  std::string text;
};
Diagnostic ClassifyDiagnostic(const std::string& line, const std::string& port);

}  // namespace ferrow_tool

#endif

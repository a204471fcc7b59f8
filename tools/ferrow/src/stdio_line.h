// The program's standard input and output as the line (--stdio), as terminal programs and
// remote shells hand it over, and the check of a network line's name (--device URL).
#ifndef FERROW_TOOL_STDIO_LINE_H
#define FERROW_TOOL_STDIO_LINE_H

#include <string>

namespace ferrow_tool {

// The device name that makes a COM port take standard input and output; false, with a
// one-line reason, where the system cannot.
bool StdioDeviceName(std::string* name, std::string* error);

// Whether standard error is the terminal of the line: then nothing may be written to it while
// the transfer runs.
bool ErrorsGoToTheLine();

// Keeps the settings the line's terminal has now, so that a process ended by a second
// interrupt puts them back as it dies (the serial library puts them back on every other
// way out); a reader that goes away becomes a failed write instead of a signal.
void GuardStdioLine();

// For "socket://HOST:PORT" and "rfc2217://HOST:PORT": false, with a one-line reason, when the
// scheme is unknown, the port is missing or the host does not resolve. Paths pass.
bool CheckLineName(const std::string& device, std::string* error);

}  // namespace ferrow_tool

#endif

// The console the program writes its progress to.
#ifndef FERROW_TOOL_TERMINAL_H
#define FERROW_TOOL_TERMINAL_H

#include <cstdio>

namespace ferrow_tool {

// Whether out is a terminal that takes the escape sequences of the progress bar
// ("\r", erase line, cursor up).
bool IsTerminal(std::FILE* out);

// Columns of the terminal behind fd, 80 when unknown.
int TerminalWidth(int fd);

}  // namespace ferrow_tool

#endif

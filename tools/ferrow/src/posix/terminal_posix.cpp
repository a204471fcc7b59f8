/*
 * Answers terminal questions through isatty and ioctl; a reported width of 20 or less becomes 80.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "terminal.h"

namespace ferrow_tool {

bool IsTerminal(std::FILE* out) { return isatty(fileno(out)) == 1; }

int TerminalWidth(int fd) {
  struct winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

}  // namespace ferrow_tool

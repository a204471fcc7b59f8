#include <io.h>
#include <windows.h>

#include "terminal.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace ferrow_tool {

namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

bool IsTerminal(std::FILE* out) {
  int fd = _fileno(out);
  // _isatty also holds for NUL and other character devices, which have no console mode.
  DWORD mode = 0;
  if (!_isatty(fd) || !GetConsoleMode(HandleOf(fd), &mode)) return false;
  // The bar is drawn with escape sequences, which a console takes once asked to; an older
  // one that cannot gets the plain progress lines.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(HandleOf(fd), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalWidth(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(HandleOf(fd), &info)) {
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 20) return width;
  }
  return 80;
}

}  // namespace ferrow_tool

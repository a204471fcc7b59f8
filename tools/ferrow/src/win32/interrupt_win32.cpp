// Ctrl-C and Ctrl-Break arrive on a thread of their own that the console starts.
#include <windows.h>

#include <atomic>

#include "interrupt.h"

namespace ferrow_tool {

namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The next one goes to the default handler, which ends the process: a transfer that does
  // not end lets the user insist.
  return interrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool Interrupted() { return interrupted.load(); }

}  // namespace ferrow_tool

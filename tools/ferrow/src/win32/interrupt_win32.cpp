// Ctrl-C and Ctrl-Break arrive on a thread of their own that the console starts.
#include <windows.h>

#include <atomic>
#include <chrono>

#include "interrupt.h"

namespace ferrow_tool {

namespace {

std::atomic<bool> interrupted{false};
std::atomic<int64_t> interruptTimeMs{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The next one goes to the default handler, which ends the process: a transfer that does
  // not end lets the user insist.
  if (!interrupted.load()) {
    using namespace std::chrono;
    interruptTimeMs.store(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  return interrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool Interrupted() { return interrupted.load(); }

int64_t InterruptTimeMs() { return interrupted.load() ? interruptTimeMs.load() : 0; }

// Nothing outside the process is changed on Windows.
void SetLastWords(void (* /*lastWords*/)()) {}

}  // namespace ferrow_tool

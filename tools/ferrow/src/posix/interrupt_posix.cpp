#include <signal.h>
#include <time.h>

#include <csignal>

#include "interrupt.h"

namespace ferrow_tool {

namespace {

volatile std::sig_atomic_t interrupted = 0;
// Written once by the handler before the flag; clock_gettime may be called from a handler.
volatile int64_t interruptTimeMs = 0;
void (*volatile lastWords)() = nullptr;

// The insisting interrupt: the last words, then the signal's own end of the process.
void OnSecondSignal(int signal) {
  if (lastWords != nullptr) lastWords();
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void OnSignal(int signal) {
  if (!interrupted) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);  // the clock of std::chrono::steady_clock
    interruptTimeMs = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
  interrupted = 1;
  // The next one ends the process: a transfer that does not end lets the user insist.
  std::signal(signal, OnSecondSignal);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait of the demo returns with EINTR
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return interrupted != 0; }

int64_t InterruptTimeMs() { return interrupted ? interruptTimeMs : 0; }

void SetLastWords(void (*words)()) { lastWords = words; }

}  // namespace ferrow_tool

// Ctrl-C (and SIGTERM, or Ctrl-Break on Windows) turns into a flag that the transfer
// loop polls, so that the transfer is ended through the driver and the port is closed instead
// of the process just dying.
#ifndef FERROW_TOOL_INTERRUPT_H
#define FERROW_TOOL_INTERRUPT_H

#include <cstdint>

namespace ferrow_tool {

// Installs the handlers. A second interrupt after the first ends the process at once.
void CatchInterrupts();
bool Interrupted();
// When the first interrupt came, on the steady clock in milliseconds; 0 before one came.
int64_t InterruptTimeMs();
// What a second interrupt does before it ends the process: a function that is safe to call
// from a signal handler (it puts back what the process changed outside itself).
void SetLastWords(void (*lastWords)());

}  // namespace ferrow_tool

#endif

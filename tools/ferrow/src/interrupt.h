// Ctrl-C (and SIGTERM, or Ctrl-Break on Windows) turns into a flag that the transfer
// loop polls, so that the transfer is ended through the driver and the port is closed instead
// of the process just dying.
#ifndef FERROW_TOOL_INTERRUPT_H
#define FERROW_TOOL_INTERRUPT_H

namespace ferrow_tool {

// Installs the handlers. A second interrupt after the first ends the process at once.
void CatchInterrupts();
bool Interrupted();

}  // namespace ferrow_tool

#endif

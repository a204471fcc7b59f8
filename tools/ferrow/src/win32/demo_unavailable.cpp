// The demo's null-modem cable is a pair of pseudo-terminals, which Windows does not have.
#include <cstdio>

#include "commands.h"
#include "exit_codes.h"

namespace ferrow_tool {

int RunDemo(const Options& /*options*/) {
  std::fputs(
      "ferrow: the demo needs Linux (pseudo-terminals); on Windows use 'ferrow send' and "
      "'ferrow receive' with a COM port\n",
      stderr);
  return kExitUsage;
}

}  // namespace ferrow_tool

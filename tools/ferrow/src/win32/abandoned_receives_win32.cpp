#include <windows.h>

#include <string>

#include "abandoned_receives.h"

namespace ferrow_tool {

// Windows keeps a directory that a process has open from being removed, but the program
// does not yet tell a killed receive's directory from a running one there: nothing is
// recovered, and the directory names only mark whose it is.
std::string ReceiveDirectoryPrefix() {
  return ".ferrow-receive-" + std::to_string(static_cast<unsigned long>(GetCurrentProcessId())) +
         "-";
}

int LockReceiveDirectory(const std::string&) { return -1; }

void UnlockReceiveDirectory(int) {}

std::vector<RecoveredPart> RecoverAbandonedReceives(const std::string&) { return {}; }

}  // namespace ferrow_tool

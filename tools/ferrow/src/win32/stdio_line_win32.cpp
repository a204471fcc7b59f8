/*
 * Turns --stdio down with a message that points to --port; the related line checks accept
 * everything or do nothing.
 */
#include "stdio_line.h"

namespace ferrow_tool {

bool StdioDeviceName(std::string* /*name*/, std::string* error) {
  *error = "--stdio is not available on Windows: give the COM port with --port N";
  return false;
}

bool ErrorsGoToTheLine() { return false; }

void GuardStdioLine() {}

bool CheckLineName(const std::string& /*device*/, std::string* /*error*/) { return true; }

}  // namespace ferrow_tool

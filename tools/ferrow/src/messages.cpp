#include "messages.h"

#include <cstdio>

#include "exit_codes.h"
#include "tamrel32.h"

namespace ferrow_tool {

std::string EscapeControls(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

std::string Reason(int32_t code, const std::string& systemText) {
  return code == TAMREL_ERR_SYSTEM ? systemText : ErrorText(code);
}

}  // namespace

std::string PortOpenFailure(const std::string& port, int32_t code, const std::string& systemText,
                            bool busy) {
  if (busy) return port + " is busy: another program holds it (" + systemText + ")";
  return "cannot open " + port + ": " + Reason(code, systemText);
}

std::string LineFailure(const std::string& port, int32_t code, const std::string& systemText) {
  return "the line of " + port + " failed: " + Reason(code, systemText);
}

std::string NoAnswerHint(const std::string& port) {
  return "nothing answered on " + port +
         ": is the receiver started, set to the same speed, and on the other end of this "
         "line?";
}

std::string NoSenderHint(const std::string& port) {
  return "nothing came on " + port +
         ": is the sender started, set to the same speed, and on the other end of this line?";
}

}  // namespace ferrow_tool

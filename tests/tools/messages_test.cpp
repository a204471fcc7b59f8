// The program's messages: escaped diagnostic lines, the port failures with device and reason.
#include "messages.h"

#include <gtest/gtest.h>

#include "tamrel32.h"

namespace ferrow_tool {
namespace {

TEST(Messages, ControlCharactersAreEscaped) {
  struct Case {
    std::string line, shown;
  } cases[] = {
      {"COM1: Received packet 3", "COM1: Received packet 3"},
      {std::string("COM1: Received \x01 (0x1)"), "COM1: Received \\x01 (0x1)"},
      {"bell\a tab\t esc\x1b[2J", "bell\\x07 tab\\x09 esc\\x1B[2J"},
      {"del\x7f high\xff", "del\\x7F high\\xFF"},
      {"a\\b", "a\\\\b"},  // so that an escape cannot be faked
      {std::string("nul\0end", 7), "nul\\x00end"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.line), c.shown);
}

TEST(Messages, PortFailuresNameTheDeviceAndTheReason) {
  EXPECT_EQ(
      PortOpenFailure("COM3 (/dev/ttyUSB0)", TAMREL_ERR_SYSTEM, "No such file or directory", false),
      "cannot open COM3 (/dev/ttyUSB0): No such file or directory");
  EXPECT_EQ(
      PortOpenFailure("COM1 (/dev/ttyS0)", TAMREL_ERR_SYSTEM, "Device or resource busy", true),
      "COM1 (/dev/ttyS0) is busy: another program holds it (Device or resource busy)");
  EXPECT_EQ(PortOpenFailure("COM2", TAMREL_ERR_ALREADY_OPEN, "", false),
            "cannot open COM2: Port already open");
  EXPECT_EQ(LineFailure("COM1 (/dev/pts/4)", TAMREL_ERR_SYSTEM, "Input/output error"),
            "the line of COM1 (/dev/pts/4) failed: Input/output error");
  // Never the library's platform word.
  EXPECT_EQ(LineFailure("COM1", TAMREL_ERR_SYSTEM, "x").find("Win32"), std::string::npos);
  EXPECT_NE(NoAnswerHint("COM1 (/dev/pts/4)").find("is the receiver started"), std::string::npos);
  EXPECT_NE(NoSenderHint("COM1 (/dev/pts/4)").find("COM1 (/dev/pts/4)"), std::string::npos);
}

}  // namespace
}  // namespace ferrow_tool

// The program's messages: escaped diagnostic lines, the port failures with device and reason.
#include "messages.h"

#include <gtest/gtest.h>

#include "tamrel32.h"

namespace ferrow_tool {
namespace {

// The escape form is a backslash, an x and two uppercase hex digits, so 0x07 becomes \x07 and 0x1B
// becomes \x1B. EscapeControls also writes out 0xFF and doubles a backslash, unlike SafeText in
// the next test, which keeps a backslash as it is.
TEST(Messages, ControlCharactersAreEscaped) {
  struct Case {
    // Both are std::string and not const char* because one row holds a zero byte: its constructor
    // is given the length 7 (3 + 1 + 3), where a plain C string would end after "nul" and the row
    // would test nothing.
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

// Names in printed lines: readable UTF-8 stays, every control (C0, DEL, C1 encoded or
// raw) and every bidirectional embedding, override or isolate is written out.
TEST(Messages, SafeTextWritesOutControlsAndDirectionOverrides) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt"},
      {"a\x1B[2Jb", "a\\x1B[2Jb"},
      {"tab\tdel\x7F", "tab\\x09del\\x7F"},
      {"csi\xC2\x9B"
       "31m",
       "csi\\u009B31m"},  // U+009B
      {"raw\x9B"
       "31m",
       "raw\\x9B31m"},                                    // a raw C1 byte, not UTF-8
      {"evil\xE2\x80\xAEtxt.exe", "evil\\u202Etxt.exe"},  // right-to-left override
      {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\\u202A\\u2066\\u2069"},
      {"\xE2\x80\xAF", "\xE2\x80\xAF"},    // U+202F is a plain space
      {"cut\xE2\x80", "cut\\xE2\\x80"},    // a sequence cut short
      {"over\xC0\xAF", "over\\xC0\\xAF"},  // an overlong '/'
      {"\\x1B", "\\x1B"},                  // already written out: unchanged
  };
  // The expected text is streamed as well, so that a failure names the row in its readable,
  // written-out form.
  for (const Case& c : cases) EXPECT_EQ(SafeText(c.text), c.shown) << c.shown;
}

// The last argument of PortOpenFailure chooses the wording: false gives "cannot open" with the
// reason after the colon, true gives the busy sentence with the system's reason in brackets at the
// end.
TEST(Messages, PortFailuresNameTheDeviceAndTheReason) {
  EXPECT_EQ(
      PortOpenFailure("COM3 (/dev/ttyUSB0)", TAMREL_ERR_SYSTEM, "No such file or directory", false),
      "cannot open COM3 (/dev/ttyUSB0): No such file or directory");
  EXPECT_EQ(
      PortOpenFailure("COM1 (/dev/ttyS0)", TAMREL_ERR_SYSTEM, "Device or resource busy", true),
      "COM1 (/dev/ttyS0) is busy: another program holds it (Device or resource busy)");
  // With an empty reason the text comes from the error code itself, so a failure inside the
  // library still tells the user something.
  EXPECT_EQ(PortOpenFailure("COM2", TAMREL_ERR_ALREADY_OPEN, "", false),
            "cannot open COM2: Port already open");
  EXPECT_EQ(LineFailure("COM1 (/dev/pts/4)", TAMREL_ERR_SYSTEM, "Input/output error"),
            "the line of COM1 (/dev/pts/4) failed: Input/output error");
  // Never the library's platform word.
  EXPECT_EQ(LineFailure("COM1", TAMREL_ERR_SYSTEM, "x").find("Win32"), std::string::npos);
  // The two hints are checked by a fragment only, so the rest of their wording may change without
  // touching this test.
  EXPECT_NE(NoAnswerHint("COM1 (/dev/pts/4)").find("is the receiver started"), std::string::npos);
  EXPECT_NE(NoSenderHint("COM1 (/dev/pts/4)").find("COM1 (/dev/pts/4)"), std::string::npos);
}

// Level 1 lines are reworded for a user. Lines of level 2 and 3 keep their text, and only the
// "COM1:" in front is replaced by the port name, followed by one space whether or not the original
// had one ("COM1:tqStartTx" and "COM1: tqDriver" come out alike). A line without such a prefix
// passes unchanged at level 2.
TEST(Messages, DiagnosticLinesGetALevelAndAUsersWords) {
  const std::string port = "/dev/ttyUSB0";
  // Similar lines can differ in level: "Packet 7 NAKed" is level 1, "Packet 7 ACKed" is level 2.
  // The row with ffffff80H holds a byte that was sign-extended to 32 bits (0x80 as a signed char
  // is -128), and the shown text must reduce it to 0x80. In the ERROR row the leading "!" and the
  // state number are dropped while the error number stays.
  struct Case {
    std::string line;
    int level;
    std::string shown;
  } cases[] = {
      {"COM1: !!! Received NCG = C", 1, "/dev/ttyUSB0: the receiver asks for CRC-16 ('C')"},
      {"COM1: !!! Received NCG = \\x15", 1,
       "/dev/ttyUSB0: the receiver asks for the 8-bit checksum (NAK)"},
      {"COM1: !!! Received NCG = \\x18", 1, "/dev/ttyUSB0: the receiver asks for a cancel (CAN)"},
      {"COM1: Packet 7 NAKed", 1, "/dev/ttyUSB0: packet 7 was refused (NAK): sending it again"},
      {"COM1: Packet 3: Bad number 3/250", 1,
       "/dev/ttyUSB0: packet 3: its number and complement disagree: asking again"},
      {"COM1: Packet 3: Bad CS 5a", 1,
       "/dev/ttyUSB0: packet 3: wrong check value (damaged on the line): asking again"},
      {"COM1: Packet 2: Incomplete in state 309", 1,
       "/dev/ttyUSB0: packet 2: incomplete, the line went quiet: asking again"},
      {"COM1: Packet 2: 7aH is no packet start", 1,
       "/dev/ttyUSB0: packet 2: noise (byte 0x7A) where a packet starts: asking again"},
      {"COM1:Packet 4 expects ACK/NAK not ffffff80H", 1,
       "/dev/ttyUSB0: the receiver answered packet 4 with byte 0x80 instead of ACK or NAK"},
      {"COM1: EOT was ACKed", 1, "/dev/ttyUSB0: the receiver confirmed the end of the file"},
      {"!COM1: ERROR -309 (Cancelled by other end) @ State=212", 1,
       "/dev/ttyUSB0: stopped: Cancelled by other end (error -309)"},
      {"COM1: Packet 7 ACKed", 2, "/dev/ttyUSB0: Packet 7 ACKed"},
      {"COM1: Sent packet 1 Size=128 NCG=C CRC=1d0f", 2,
       "/dev/ttyUSB0: Sent packet 1 Size=128 NCG=C CRC=1d0f"},
      {"COM1: Received \\x00 (0x0)", 2, "/dev/ttyUSB0: Received \\x00 (0x0)"},
      {"COM1: tqDriver: Tics = 120, State = 212", 3,
       "/dev/ttyUSB0: tqDriver: Tics = 120, State = 212"},
      {"COM1:tqStartTx:FileName='a' OneKflag=0 BatchFlag=1", 3,
       "/dev/ttyUSB0: tqStartTx:FileName='a' OneKflag=0 BatchFlag=1"},
      {"COM1:TX FileName='a' Size=5 #1K=0 #128=1", 3,
       "/dev/ttyUSB0: TX FileName='a' Size=5 #1K=0 #128=1"},
      {"COM1: 'Restart' after packet 0", 3, "/dev/ttyUSB0: 'Restart' after packet 0"},
      {"something else", 2, "something else"},
  };
  // Each failure prints the input line, since many expected texts look alike.
  for (const Case& c : cases) {
    Diagnostic d = ClassifyDiagnostic(c.line, port);
    EXPECT_EQ(d.level, c.level) << c.line;
    EXPECT_EQ(d.text, c.shown) << c.line;
  }
}

// The three GroupAccess values lead to different remedies: join the group and log in again, only
// log in again, or neither, because membership does not help when the permissions shut the group
// out.
TEST(Messages, PermissionDeniedNamesTheDevicesGroup) {
  EXPECT_EQ(PermissionHint("/dev/ttyUSB0", "dialout", GroupAccess::kNotInGroup),
            "/dev/ttyUSB0 belongs to the group 'dialout': add yourself to it (sudo usermod -aG "
            "dialout $USER) and log in again");
  EXPECT_EQ(PermissionHint("/dev/ttyUSB0", "dialout", GroupAccess::kJoinedSinceLogin),
            "/dev/ttyUSB0 belongs to the group 'dialout', which you joined after logging in: "
            "log in again (or run 'newgrp dialout')");
  EXPECT_EQ(PermissionHint("/dev/ttyS0", "tty", GroupAccess::kInGroup),
            "/dev/ttyS0 belongs to the group 'tty', which you are in, but its permissions keep "
            "the group out");
}

}  // namespace
}  // namespace ferrow_tool

/*
 * Makes text fit to print and puts the program's messages and the driver's diagnostics into words.
 * SafeText and EscapeControls replace bytes that could disturb a terminal or a line-based reader;
 * they differ in how they treat backslashes and UTF-8. The failure and hint functions build
 * sentences from a port name, a code and the system's text, and print nothing themselves.
 * ClassifyDiagnostic strips the driver's port prefix, matches the rest against known beginnings
 * and phrases, and returns a level with the text to show. The functions keep no state between
 * calls.
 */
#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exit_codes.h"
#include "tamrel32.h"

namespace ferrow_tool {

// A backslash is doubled, so an escape written here can be told from the same characters in the
// input: byte 0x15 becomes \x15, while a typed \x15 becomes \\x15. Bytes from 0x7F up are escaped
// one by one, so UTF-8 letters do not survive.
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

// The length of the UTF-8 sequence at text[i] and its code point; 0 when it is none.
std::size_t DecodeUtf8(const std::string& text, std::size_t i, uint32_t* point) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The first byte fixes the length. Continuation bytes and 0xC0 or 0xC1 give 0; 0xF5 and above
  // fall into the 3 branch and are turned away by the next test.
  std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                       : lead >= 0xE0                 ? 3
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                                                      : 0;
  // The length is checked against the end of the text before the loop reads the following bytes,
  // so a sequence cut short counts as none.
  if (lead >= 0xF5 || length == 0 || i + length > text.size()) return 0;
  // The shift leaves just the payload bits of the first byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. For C3 A9 the value starts as 3, and the loop makes it 3 * 64 + 0x29 = 0xE9.
  uint32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // least is indexed by the length. E0 80 AF decodes to 0x2F, below the 0x800 that three bytes
  // must reach, and is refused.
  if (value < least[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  *point = value;
  return length;
}

// Valid code points that still must not reach a terminal: the C1 controls, and the marks that
// change the direction in which text is displayed.
bool Unprintable(uint32_t point) {
  return (point >= 0x80 && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

// Backslashes pass unchanged, so the result cannot be turned back into the input, but applying it
// twice gives the same as once. Callers can therefore pass text that has been through it already.
std::string SafeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char escaped[12];
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[i++];
      continue;
    }
    uint32_t point = 0;
    // Control characters and 0x7F skip the decoder and take the \x form below, since length stays
    // 0.
    const std::size_t length = byte >= 0x80 ? DecodeUtf8(text, i, &point) : 0;
    if (length > 0 && !Unprintable(point)) {
      out.append(text, i, length);
    } else if (length > 0) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(point));
      out += escaped;
    } else {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
    // After a byte that starts no valid sequence only that byte is skipped, so the next one is
    // examined afresh: C3 41 gives \xC3 and then the letter A.
    i += length > 0 ? length : 1;
  }
  return out;
}

namespace {

// For a failed system call the fixed text says little, so the system's own words take its place.
std::string Reason(int32_t code, const std::string& systemText) {
  return code == TAMREL_ERR_SYSTEM ? systemText : ErrorText(code);
}

}  // namespace

std::string PortOpenFailure(const std::string& port, int32_t code, const std::string& systemText,
                            bool busy) {
  // When busy is set the code is not consulted; the system's text goes in brackets as the detail.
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

std::string UnansweredEndHint() {
  return "every packet was acknowledged, but nothing answered the end of the file: a receiver "
         "that leaves once it has answered may have the whole file, its last answer lost on the "
         "line; check the file at the other end";
}

std::string NoSenderHint(const std::string& port) {
  return "nothing came on " + port +
         ": is the sender started, set to the same speed, and on the other end of this line?";
}

std::string StartGarbageHint(const std::string& port, int32_t baud) {
  return "nothing usable came on " + port + ": are both ends set to the same speed (here " +
         std::to_string(baud) +
         " bit/s), parity and flow control, and is the other end running XMODEM or YMODEM?";
}

std::string PermissionHint(const std::string& device, const std::string& group,
                           GroupAccess access) {
  // Only kNotInGroup reaches the advice after the switch. In kUnknown the group's name is left out
  // of the message.
  switch (access) {
    case GroupAccess::kUnknown:
      return "the system does not let you open " + device;
    case GroupAccess::kInGroup:
      return device + " belongs to the group '" + group +
             "', which you are in, but its permissions keep the group out";
    case GroupAccess::kJoinedSinceLogin:
      return device + " belongs to the group '" + group +
             "', which you joined after logging in: log in again (or run 'newgrp " + group + "')";
    case GroupAccess::kNotInGroup:
      break;
  }
  return device + " belongs to the group '" + group + "': add yourself to it (sudo usermod -aG " +
         group + " $USER) and log in again";
}

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  // A text shorter than the prefix compares as unequal, so no length check is needed.
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The packet number at the start of "Packet N..."; -1 when there is none.
long PacketNumber(const std::string& rest) {
  // Without the prefix the answer is -1, which keeps such a line apart from a genuine packet 0.
  if (!StartsWith(rest, "Packet ")) return -1;
  return std::strtol(rest.c_str() + 7, nullptr, 10);
}

// The hexadecimal number before "H" after marker ("... not 7aH"), as 0x7A.
std::string HexByte(const std::string& rest, const char* marker) {
  std::size_t at = rest.find(marker);
  if (at == std::string::npos) return "?";
  // strtoul stops at the "H" by itself: after the marker "not ", the text "7aH" gives 0x7A. The
  // mask below limits the output to two digits.
  unsigned long value = std::strtoul(rest.c_str() + at + std::strlen(marker), nullptr, 16);
  char text[16];
  std::snprintf(text, sizeof text, "0x%02lX", value & 0xFF);
  return text;
}

std::string HandshakeWords(unsigned char byte) {
  switch (byte) {
    case 'C':
      return "CRC-16 ('C')";
    case 'G':
      return "streaming ('G')";
    case 0x15:
      return "the 8-bit checksum (NAK)";
    case 0x18:
      return "a cancel (CAN)";
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "nothing known (byte 0x%02X)", byte);
      return text;
    }
  }
}

}  // namespace

Diagnostic ClassifyDiagnostic(const std::string& line, const std::string& port) {
  // "COM1: text", "COM1:text" or, for a stop, "!COM1: text".
  std::size_t start = line[0] == '!' ? 1 : 0;
  // who begins as the caller's name for the port and replaces the driver's own prefix: "COM1:
  // Packet 5 NAKed" leaves "Packet 5 NAKed" in rest. A line without the COM prefix is kept whole
  // and loses who, so no port is claimed for it.
  std::string rest = line;
  std::string who = port;
  if (line.compare(start, 3, "COM") == 0) {
    std::size_t colon = line.find(':', start);
    if (colon != std::string::npos) {
      rest = line.substr(colon + 1);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
  } else {
    who.clear();
  }
  auto said = [&](int level, const std::string& text) {
    return Diagnostic{level, who.empty() ? text : who + ": " + text};
  };
  const long packet = PacketNumber(rest);
  const std::string p = "packet " + std::to_string(packet);

  // The prefix is 19 characters long, so the byte stands at index 19; the size test makes sure
  // that there is one.
  if (StartsWith(rest, "!!! Received NCG = ") && rest.size() > 19) {
    // The byte itself, or as EscapeControls wrote a control character ("\x15").
    unsigned char byte = static_cast<unsigned char>(rest[19]);
    // The escaped form takes four characters, 19 to 22, with its digits at 21 and 22: \x15 becomes
    // byte 0x15, which reads as the checksum request. A shorter rest is taken as the plain
    // character.
    if (byte == '\\' && rest.compare(19, 2, "\\x") == 0 && rest.size() >= 23)
      byte = static_cast<unsigned char>(std::strtoul(rest.substr(21, 2).c_str(), nullptr, 16));
    return said(1, "the receiver asks for " + HandshakeWords(byte));
  }
  if (StartsWith(rest, "ERROR ")) {  // "ERROR -309 (Cancelled by other end) @ State=212"
    // From the first opening to the last closing bracket, so brackets inside the text are kept.
    // The example becomes "stopped: Cancelled by other end (error -309)"; without a proper pair
    // the line is shown as it came.
    std::size_t open = rest.find('('), close = rest.rfind(')');
    long code = std::strtol(rest.c_str() + 6, nullptr, 10);
    if (open != std::string::npos && close != std::string::npos && close > open) {
      return said(1, "stopped: " + rest.substr(open + 1, close - open - 1) + " (error " +
                         std::to_string(code) + ")");
    }
    return said(1, rest);
  }
  if (StartsWith(rest, "INTERNAL ERROR")) return said(1, rest);
  if (StartsWith(rest, "EOT was ACKed"))
    return said(1, "the receiver confirmed the end of the file");
  // The phrases are tried in order and the first match wins. A packet line that matches none goes
  // on to the tests below and may end at level 2.
  if (packet >= 0) {
    if (rest.find(" NAKed") != std::string::npos)
      return said(1, p + " was refused (NAK): sending it again");
    if (rest.find(": Bad number ") != std::string::npos)
      return said(1, p + ": its number and complement disagree: asking again");
    if (rest.find(": Bad packet # ") != std::string::npos)
      return said(1, p + ": another packet's number came: asking again");
    if (rest.find(": Bad CS ") != std::string::npos)
      return said(1, p + ": wrong check value (damaged on the line): asking again");
    if (rest.find(": Incomplete") != std::string::npos)
      return said(1, p + ": incomplete, the line went quiet: asking again");
    if (rest.find("is no packet start") != std::string::npos)
      return said(
          1, p + ": noise (byte " + HexByte(rest, ": ") + ") where a packet starts: asking again");
  }
  if (StartsWith(rest, "Packet ") && rest.find("expects ACK/NAK not ") != std::string::npos)
    return said(1, "the receiver answered packet " + std::to_string(PacketNumber(rest)) +
                       " with byte " + HexByte(rest, "not ") + " instead of ACK or NAK");
  // The driver's bookkeeping: its states and timer, its start calls, its own records.
  if (StartsWith(rest, "tqDriver:") || StartsWith(rest, "tqStart") ||
      StartsWith(rest, "TX FileName=") || StartsWith(rest, "'Restart'")) {
    return said(3, rest);
  }
  // Unknown lines keep their wording and get the middle level, so a new driver message is neither
  // lost nor mistaken for bookkeeping.
  return said(2, rest);  // every packet sent, answered, received, and what is not known
}

}  // namespace ferrow_tool

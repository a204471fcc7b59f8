// Telnet with the COM-PORT-OPTION (RFC 2217), as a serial server speaks it: the client's side
// of the option negotiation, the data stream with its IAC bytes doubled, and the commands that
// set the line behind the server. Pure byte work, no system calls, so every sequence can be
// tested on its own.
#ifndef TAMREL_SERIAL_PLATFORM_TELNET_H
#define TAMREL_SERIAL_PLATFORM_TELNET_H

#include <stdint.h>

#include "comm.h"

namespace tamrel {
namespace telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;

// COM-PORT-OPTION commands from the client; the server answers each with the command + 100.
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kNotifyLineState = 6;
constexpr uint8_t kNotifyModemState = 7;
constexpr uint8_t kFlowControlSuspend = 8;
constexpr uint8_t kFlowControlResume = 9;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;

// SET-CONTROL values.
constexpr uint8_t kControlNoFlow = 1;
constexpr uint8_t kControlSoftwareFlow = 2;
constexpr uint8_t kControlHardwareFlow = 3;
constexpr uint8_t kControlBreakOn = 5;
constexpr uint8_t kControlBreakOff = 6;
constexpr uint8_t kControlDtrOn = 8;
constexpr uint8_t kControlDtrOff = 9;
constexpr uint8_t kControlRtsOn = 11;
constexpr uint8_t kControlRtsOff = 12;

// NOTIFY-LINESTATE bits.
constexpr uint8_t kLineOverrun = 0x02;
constexpr uint8_t kLineParity = 0x04;
constexpr uint8_t kLineFraming = 0x08;
constexpr uint8_t kLineBreak = 0x10;

// Longest reply one received byte can cause (a refusal: IAC WONT option).
constexpr uint32_t kMostReplyPerByte = 3;
// Longest encoded command: IAC SB option command, four value bytes all doubled, IAC SE.
constexpr uint32_t kMostCommandSize = 4 + 8 + 2;

struct State {
  uint8_t phase = 0;  // where in a command the decoder is
  uint8_t verb = 0;   // WILL, WONT, DO or DONT being read
  uint8_t sub[12] = {};
  uint8_t subLength = 0;
  bool subTooLong = false;
  // The options this client has agreed to (weWill) and asked the server for (weDo), one bit
  // each for binary, suppress-go-ahead and the COM-PORT-OPTION.
  uint32_t weWill = 0;
  uint32_t weDo = 0;
  bool comPortAnswered = false;  // the server said DO or DONT to the COM-PORT-OPTION
  bool comPortAccepted = false;
  bool baudAnswered = false;  // a SET-BAUDRATE answer came since the last request
  uint32_t baudAnswer = 0;
  uint8_t modemState = 0;  // the last NOTIFY-MODEMSTATE
  bool modemStateSeen = false;
  // Answers the server still owes to commands that set the line's framing (the caller counts
  // what it sent; each answer takes one off, down to zero).
  uint32_t answersOwed = 0;
  uint8_t lineState = 0;  // NOTIFY-LINESTATE bits since the caller last took them
};

// Where received bytes go: the data for the caller, and the answers owed to the server.
struct Sink {
  uint8_t* data;
  uint32_t dataLength;
  uint8_t* reply;
  uint32_t replyLength;
};

// Writes the client's opening requests (WILL COM-PORT-OPTION, binary both ways, no go-ahead)
// and notes them as asked; returns the byte count (at most 15).
uint32_t Opening(State& state, uint8_t* out);

// Decodes bytes from the server. The sink must hold count data bytes and
// count * kMostReplyPerByte reply bytes beyond what it holds.
void Receive(State& state, const uint8_t* raw, uint32_t count, Sink& sink);

// Encodes data with every IAC doubled into out (room bytes); returns the bytes written and
// sets *consumed to the data bytes they carry.
uint32_t EncodeData(const uint8_t* data, uint32_t count, uint8_t* out, uint32_t room,
                    uint32_t* consumed);

// Writes the COM-PORT-OPTION command with its value (1 to 4 bytes, IAC doubled) to out
// (kMostCommandSize bytes); returns the byte count.
uint32_t Command(uint8_t command, const uint8_t* value, uint32_t length, uint8_t* out);
uint32_t CommandByte(uint8_t command, uint8_t value, uint8_t* out);
uint32_t CommandBaudRate(uint32_t rate, uint8_t* out);
// The command that does to the device behind the server what an escape function
// (comm::kSetXoff to comm::kClrBreak) does to a local port: XOFF and XON as FLOWCONTROL-SUSPEND
// and -RESUME, the modem lines and the break as SET-CONTROL. Into out (kMostCommandSize
// bytes); returns the byte count, 0 for a function that has no command (RESETDEV).
uint32_t EscapeCommand(uint32_t function, uint8_t* out);

// The commands that take the device behind the server from the settings `was` to `now` (every
// one of them when first), into out (kMostSettingsSize bytes); returns the byte count. Sets
// *answered to how many of them the server answers once in force (those of the rate and the
// framing; DTR and RTS need no wait) and *rateChanged.
constexpr uint32_t kMostSettingsSize = 8 * kMostCommandSize;
uint32_t EncodeSettings(const comm::Dcb& was, const comm::Dcb& now, bool first, uint8_t* out,
                        uint32_t* answered, bool* rateChanged);

}  // namespace telnet
}  // namespace tamrel

#endif  // TAMREL_SERIAL_PLATFORM_TELNET_H

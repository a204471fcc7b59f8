/*
 * Decodes a server's telnet stream and encodes what the client sends back. Receive runs a
 * byte-driven state machine whose position lives in State, so a command may be split over several
 * calls; it hands option verbs to Negotiate and finished subnegotiations to Subnegotiation. Those
 * two record the server's answers as flags and counts in State, which the connecting code polls
 * while it waits, and replies collect in the Sink for the caller to send. Opening must run on a
 * fresh State before the first Receive, since it marks its own requests as already made. The
 * encoders below Receive keep no state and only write to the caller's buffer.
 */
#include "telnet.h"

namespace tamrel {
namespace telnet {
namespace {

// Kept in State::phase between calls. kCommand follows an IAC in the data, kOption a verb, and
// kSubCommand an IAC inside a subnegotiation.
enum Phase : uint8_t { kData, kCommand, kOption, kSub, kSubCommand };

// The options this client takes part in; the rest are refused.
uint32_t OptionBit(uint8_t option) {
  switch (option) {
    case kBinary:
      return 1;
    case kSuppressGoAhead:
      return 2;
    case kComPort:
      return 4;
    default:
      return 0;
  }
}

// Appends without a bounds check: the three bytes are covered by the room Receive asks for per
// input byte.
void Reply(Sink& sink, uint8_t verb, uint8_t option) {
  sink.reply[sink.replyLength++] = kIac;
  sink.reply[sink.replyLength++] = verb;
  sink.reply[sink.replyLength++] = option;
}

// The server's WILL, WONT, DO or DONT. Only a change of state is answered, so that two sides
// that agree do not answer each other for ever.
void Negotiate(State& state, uint8_t verb, uint8_t option, Sink& sink) {
  const uint32_t bit = OptionBit(option);
  switch (verb) {
    case kDo:
      // Recorded even when no reply follows: Opening has already set the weWill bit, so a DO here
      // is the answer the caller waits for and not a new request.
      if (option == kComPort) state.comPortAnswered = state.comPortAccepted = true;
      if (bit == 0) {
        Reply(sink, kWont, option);
      } else if (!(state.weWill & bit)) {
        state.weWill |= bit;
        Reply(sink, kWill, option);
      }
      break;
    case kDont:
      if (option == kComPort) {
        state.comPortAnswered = true;
        state.comPortAccepted = false;
      }
      // After Opening the bit is set, so a first DONT is confirmed with one WONT; a repeated DONT
      // finds it clear and gets no reply.
      if (state.weWill & bit) {
        state.weWill &= ~bit;
        Reply(sink, kWont, option);
      }
      break;
    case kWill:
      // The COM-PORT-OPTION is the client's to offer, not the server's.
      if (bit == 0 || option == kComPort) {
        Reply(sink, kDont, option);
      } else if (!(state.weDo & bit)) {
        state.weDo |= bit;
        Reply(sink, kDo, option);
      }
      break;
    case kWont:
      if (state.weDo & bit) {
        state.weDo &= ~bit;
        Reply(sink, kDont, option);
      }
      break;
    default:
      break;
  }
}

uint32_t BigEndian(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

// A complete subnegotiation: the server's answers and notifications of the COM-PORT-OPTION.
void Subnegotiation(State& state) {
  // At least three bytes are needed: option, command and one value byte, which makes value[0]
  // below valid. An overlong one is dropped whole, because its value would be cut.
  if (state.subTooLong || state.subLength < 3 || state.sub[0] != kComPort) return;
  const uint8_t command = state.sub[1];
  const uint8_t* value = state.sub + 2;
  const uint32_t length = state.subLength - 2u;
  const bool notification =
      command == kServerOffset + kNotifyLineState || command == kServerOffset + kNotifyModemState;
  // Notifications come unasked, so they must not count as answers. The zero test keeps the
  // unsigned count from wrapping when an answer arrives after the caller has reset it.
  if (command > kServerOffset && !notification && state.answersOwed > 0) --state.answersOwed;
  if (command == kServerOffset + kSetBaudRate && length == 4) {
    state.baudAnswered = true;
    state.baudAnswer = BigEndian(value);
  } else if (command == kServerOffset + kNotifyModemState) {
    state.modemState = value[0];
    state.modemStateSeen = true;
  } else if (command == kServerOffset + kNotifyLineState) {
    // Bits accumulate, so an error reported between two looks by the caller is not lost; the modem
    // state above is a snapshot and is replaced.
    state.lineState |= value[0];
  }
}

// In RFC 2217 a parity value of 0 asks for the current setting, so the block's values move up by
// one: 0 (none) is sent as 1, 2 (even) as 3.
uint8_t ParityValue(uint8_t parity) { return static_cast<uint8_t>(parity + 1); }

uint8_t StopSizeValue(uint8_t stopBits) {
  return stopBits == comm::kTwoStopBits ? 2 : stopBits == comm::kOne5StopBits ? 3 : 1;
}

// One value stands for both directions, and hardware flow control wins when the block asks for
// both kinds.
uint8_t FlowValue(const comm::Dcb& block) {
  if (block.fOutxCtsFlow || block.fRtsControl == comm::kRtsControlHandshake) {
    return kControlHardwareFlow;
  }
  if (block.fOutX || block.fInX) return kControlSoftwareFlow;
  return kControlNoFlow;
}

}  // namespace

uint32_t Opening(State& state, uint8_t* out) {
  const uint8_t requests[][2] = {{kWill, kComPort},
                                 {kWill, kBinary},
                                 {kDo, kBinary},
                                 {kWill, kSuppressGoAhead},
                                 {kDo, kSuppressGoAhead}};
  uint32_t length = 0;
  for (const auto& request : requests) {
    out[length++] = kIac;
    out[length++] = request[0];
    out[length++] = request[1];
    // Noting requests as agreed stops an endless exchange: the server's DO to our WILL finds the
    // bit set, and Negotiate stays silent.
    if (request[0] == kWill) state.weWill |= OptionBit(request[1]);
    if (request[0] == kDo) state.weDo |= OptionBit(request[1]);
  }
  return length;
}

// Each input byte yields at most one data byte or one three-byte reply, which is what the sink's
// required room rests on.
void Receive(State& state, const uint8_t* raw, uint32_t count, Sink& sink) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t byte = raw[i];
    switch (state.phase) {
      case kData:
        if (byte == kIac) {
          state.phase = kCommand;
        } else {
          sink.data[sink.dataLength++] = byte;
        }
        break;
      case kCommand:
        if (byte == kIac) {  // a doubled IAC is one data byte
          sink.data[sink.dataLength++] = byte;
          state.phase = kData;
        } else if (byte >= kWill && byte <= kDont) {
          state.verb = byte;
          state.phase = kOption;
        } else if (byte == kSb) {
          state.subLength = 0;
          state.subTooLong = false;
          state.phase = kSub;
        } else {
          state.phase = kData;  // NOP, go-ahead and the like carry nothing for us
        }
        break;
      case kOption:
        Negotiate(state, state.verb, byte, sink);
        state.phase = kData;
        break;
      case kSub:
        // The IAC is held back until the next byte tells whether it ends the subnegotiation or
        // belongs to the value.
        if (byte == kIac) {
          state.phase = kSubCommand;
        } else if (state.subLength < sizeof state.sub) {
          state.sub[state.subLength++] = byte;
        } else {
          state.subTooLong = true;
        }
        break;
      case kSubCommand:
        if (byte == kSe) {
          Subnegotiation(state);
          state.phase = kData;
        } else {
          // IAC IAC inside a subnegotiation is a 255 of its value.
          if (state.subLength < sizeof state.sub) {
            state.sub[state.subLength++] = byte;
          } else {
            state.subTooLong = true;
          }
          state.phase = kSub;
        }
        break;
      default:
        state.phase = kData;
        break;
    }
  }
}

uint32_t EncodeData(const uint8_t* data, uint32_t count, uint8_t* out, uint32_t room,
                    uint32_t* consumed) {
  uint32_t length = 0;
  uint32_t used = 0;
  while (used < count) {
    const uint8_t byte = data[used];
    const uint32_t size = byte == kIac ? 2 : 1;
    // A doubled IAC is never split across buffers. With room 3, the data 65 255 255 gives 65 255
    // 255 and *consumed 2; the last 255 waits for the next call.
    if (length + size > room) break;
    out[length++] = byte;
    if (byte == kIac) out[length++] = kIac;
    ++used;
  }
  *consumed = used;
  return length;
}

uint32_t Command(uint8_t command, const uint8_t* value, uint32_t length, uint8_t* out) {
  uint32_t size = 0;
  out[size++] = kIac;
  out[size++] = kSb;
  out[size++] = kComPort;
  out[size++] = command;
  // The cap of four value bytes keeps the result within kMostCommandSize even if each one is
  // doubled.
  for (uint32_t i = 0; i < length && i < 4; ++i) {
    out[size++] = value[i];
    if (value[i] == kIac) out[size++] = kIac;
  }
  out[size++] = kIac;
  out[size++] = kSe;
  return size;
}

uint32_t CommandByte(uint8_t command, uint8_t value, uint8_t* out) {
  return Command(command, &value, 1, out);
}

uint32_t EscapeCommand(uint32_t function, uint8_t* out) {
  switch (function) {
    case comm::kSetXoff:
      return Command(kFlowControlSuspend, nullptr, 0, out);
    case comm::kSetXon:
      return Command(kFlowControlResume, nullptr, 0, out);
    case comm::kSetRts:
      return CommandByte(kSetControl, kControlRtsOn, out);
    case comm::kClrRts:
      return CommandByte(kSetControl, kControlRtsOff, out);
    case comm::kSetDtr:
      return CommandByte(kSetControl, kControlDtrOn, out);
    case comm::kClrDtr:
      return CommandByte(kSetControl, kControlDtrOff, out);
    case comm::kSetBreak:
      return CommandByte(kSetControl, kControlBreakOn, out);
    case comm::kClrBreak:
      return CommandByte(kSetControl, kControlBreakOff, out);
    default:
      return 0;
  }
}

uint32_t CommandBaudRate(uint32_t rate, uint8_t* out) {
  // Most significant byte first: 9600 becomes 0 0 37 128, and the whole command is 10 bytes.
  const uint8_t value[4] = {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
                            static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)};
  return Command(kSetBaudRate, value, 4, out);
}

// The order is rate, framing, flow control, then DTR and RTS. At most seven commands are written,
// so kMostSettingsSize leaves room to spare.
uint32_t EncodeSettings(const comm::Dcb& was, const comm::Dcb& now, bool first, uint8_t* out,
                        uint32_t* answered, bool* rateChanged) {
  uint32_t length = 0;
  uint32_t commands = 0;
  *rateChanged = first || now.BaudRate != was.BaudRate;
  if (*rateChanged) {
    length += CommandBaudRate(now.BaudRate, out + length);
    ++commands;
  }
  if (first || now.ByteSize != was.ByteSize) {
    length += CommandByte(kSetDataSize, now.ByteSize, out + length);
    ++commands;
  }
  if (first || now.Parity != was.Parity) {
    length += CommandByte(kSetParity, ParityValue(now.Parity), out + length);
    ++commands;
  }
  if (first || now.StopBits != was.StopBits) {
    length += CommandByte(kSetStopSize, StopSizeValue(now.StopBits), out + length);
    ++commands;
  }
  // Compares the values to be sent, not the fields: going from fOutX alone to fInX alone is
  // software flow control both times and sends nothing.
  if (first || FlowValue(now) != FlowValue(was)) {
    length += CommandByte(kSetControl, FlowValue(now), out + length);
    ++commands;
  }
  // Not added to commands, so the caller's wait does not count on an answer to DTR or RTS. Any
  // mode other than disable raises the line.
  if (first || now.fDtrControl != was.fDtrControl) {
    const bool on = now.fDtrControl != comm::kDtrControlDisable;
    length += CommandByte(kSetControl, on ? kControlDtrOn : kControlDtrOff, out + length);
  }
  // Under handshake RTS belongs to the flow control set above, so no fixed level is sent, not even
  // the first time. Leaving handshake changes fRtsControl, and the new level then goes out.
  if (now.fRtsControl != comm::kRtsControlHandshake &&
      (first || now.fRtsControl != was.fRtsControl)) {
    const bool on = now.fRtsControl != comm::kRtsControlDisable;
    length += CommandByte(kSetControl, on ? kControlRtsOn : kControlRtsOff, out + length);
  }
  *answered = commands;
  return length;
}

}  // namespace telnet
}  // namespace tamrel

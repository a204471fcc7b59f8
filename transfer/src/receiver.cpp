// The receiver: states 300 to 313, one function each, and the table that maps state numbers
// to them. The numeric order of the states is not the order in which they run: one file runs
// 300, 301, 302, 303, 304 and then, for every packet, 305, 307, 309, 310, 308, 311, (312,) 313,
// 306.
#include <cstring>

#include "driver.h"
#include "packets.h"
#include "received_name.h"

FERROW_NAMESPACE_BEGIN

namespace {

constexpr uint32_t kHandshakeRepeatMs = 10000;  // silence before the handshake goes out again
constexpr uint32_t kPacketByteLimitMs = 6000;   // for each awaited byte of a packet

// GetByte's negative results other than "nothing" mean it has already stopped the transfer.
bool LineFailed(int32_t result) { return result < 0 && result != kNothingWaiting; }

class Receiver {
 public:
  Receiver(Driver& driver, Int port) : d_(driver), t_(driver.s()), port_(port) {}

  Step StartOfFile();          // 300
  Step SendHandshake();        // 301
  Step AwaitFirstByte();       // 302
  Step PrepareFile();          // 303
  Step SetFirstPacket();       // 304
  Step StartOfPacket();        // 305
  Step StorePacket();          // 306
  Step AwaitPacketStart();     // 307
  Step ReadDataField();        // 308
  Step ReadPacketNumber();     // 309
  Step ReadComplement();       // 310
  Step ReadFirstCheckByte();   // 311
  Step ReadSecondCheckByte();  // 312
  Step VerifyAndAnswer();      // 313

 private:
  bool Batch() const { return t_.BatchFlag != 0; }
  bool ChecksumMode() const { return t_.NCGchar == NAK; }
  int Com() const { return port_ + 1; }
  Step Stop(int32_t code) {
    d_.ErrorStop(port_, code);
    return Step::kExit;
  }
  // Nothing arrived in a packet state: stop once the limit has passed, else wait here.
  Step NothingYet() {
    if (d_.StrictlyAfter(kPacketByteLimitMs)) d_.ErrorStop(port_, kTimedOut);
    return Step::kExit;
  }
  Step BeginPacket(Int size);
  Step EndOfFile();
  Step TakeHeader();
  Step WriteData();
  bool IsRepeatOfLastPacket() const;

  Driver& d_;
  TransferSession& t_;
  Int port_;
};

Step Receiver::StartOfFile() {
  d_.host().SioRxClear(port_);
  t_.ResumeState = 303;
  t_.State = 301;
  return Step::kContinue;
}

Step Receiver::SendHandshake() {
  d_.host().SioRxClear(port_);
  if (d_.PutByte(port_, t_.NCGchar) < 0) return Step::kExit;
  d_.StartTimer();
  t_.State = 302;
  return Step::kExit;
}

// The first byte is only looked at and pushed back: state 307 (or 305 after a header) reads
// it again. A byte 0 cannot be pushed back and is lost.
Step Receiver::AwaitFirstByte() {
  int32_t byte = d_.GetByte(port_);
  if (LineFailed(byte)) return Step::kExit;
  if (byte == kNothingWaiting) {
    if (d_.AtOrAfter(kHandshakeRepeatMs)) t_.State = 301;
    return Step::kContinue;
  }
  if (d_.data().DebugLevel >= 2) {
    d_.Message("COM%d: Received %c (0x%x)", Com(), byte, static_cast<unsigned>(byte));
  }
  d_.host().SioUnGetc(port_, byte);
  t_.State = t_.ResumeState;
  return Step::kExit;
}

Step Receiver::PrepareFile() {
  if (Batch()) {
    t_.FirstPacket = 0;
  } else {
    t_.FirstPacket = 1;
    if (t_.FileNameTooLong) return Stop(kCannotOpenFile);
    int32_t handle = d_.host().Create(t_.FileName);
    if (handle < 0) return Stop(kCannotOpenFile);
    t_.FileHandle = ToInt(handle);
  }
  t_.State = 304;
  return Step::kContinue;
}

Step Receiver::SetFirstPacket() {
  t_.PacketNumber = t_.FirstPacket;
  t_.State = 305;
  return Step::kContinue;
}

Step Receiver::StartOfPacket() {
  d_.StartTimer();
  t_.State = 307;
  return Step::kContinue;
}

Step Receiver::AwaitPacketStart() {
  int32_t byte = d_.GetByte(port_);
  if (LineFailed(byte)) return Step::kExit;
  if (byte == kNothingWaiting) return NothingYet();
  switch (byte) {
    case SOH:
      return BeginPacket(kSmallPacket);
    case STX:
      return BeginPacket(kLargePacket);
    case CAN:
      return Stop(kCancelled);
    case EOT:
      return EndOfFile();
    default:
      return Stop(kOutOfSync);
  }
}

Step Receiver::BeginPacket(Int size) {
  t_.PacketSize = size;
  t_.State = 309;
  return Step::kContinue;
}

Step Receiver::EndOfFile() {
  if (d_.PutByte(port_, ACK) < 0) return Step::kExit;
  d_.CloseFile();
  if (Batch()) {
    t_.State = 300;  // the next header follows a new handshake
    return Step::kExit;
  }
  return Stop(kOk);
}

// The limit of this state covers a single GetByte: its timer starts afresh at every entry.
Step Receiver::ReadPacketNumber() {
  d_.StartTimer();
  int32_t byte = d_.GetByte(port_);
  if (LineFailed(byte)) return Step::kExit;
  if (byte == kNothingWaiting) return NothingYet();
  t_.RxPacketNumber = ToInt(byte);
  d_.StartTimer();
  t_.State = 310;
  return Step::kContinue;
}

Step Receiver::ReadComplement() {
  int32_t byte = d_.GetByte(port_);
  if (LineFailed(byte)) return Step::kExit;
  if (byte == kNothingWaiting) return NothingYet();
  t_.RxComplement = ToInt(byte);
  if (t_.RxPacketNumber + t_.RxComplement != 255) return Stop(kBadPacketNumber);
  t_.CheckValue = 0;
  t_.State = 308;
  d_.StartTimer();
  return Step::kContinue;
}

// Reads the whole data field in one step without a time-out of its own. A position for
// which nothing arrived gets the low byte of the "nothing" result (0x9C) and counts in the
// check value like a received byte; the check value then decides.
Step Receiver::ReadDataField() {
  const bool checksum = ChecksumMode();
  for (Int i = 0; i < t_.PacketSize; ++i) {
    int32_t result = d_.GetByte(port_);
    if (LineFailed(result)) return Step::kExit;
    uint8_t byte = static_cast<uint8_t>(result & 0xFF);
    t_.Buffer[i] = byte;
    t_.CheckValue = checksum ? ChecksumUpdate(t_.CheckValue, byte)
                             : CrcUpdate(d_.data().CrcTable, t_.CheckValue, byte);
  }
  t_.State = 311;
  return Step::kContinue;
}

// The limit of the check bytes counts from the end of the complement, so the time spent
// reading the data field counts against it.
Step Receiver::ReadFirstCheckByte() {
  int32_t byte = d_.GetByte(port_);
  if (LineFailed(byte)) return Step::kExit;
  if (byte == kNothingWaiting) return NothingYet();
  t_.RxCheck = static_cast<uint16_t>(byte);
  if (ChecksumMode()) {
    t_.State = 313;
  } else {
    d_.StartTimer();
    t_.State = 312;
  }
  return Step::kContinue;
}

Step Receiver::ReadSecondCheckByte() {
  int32_t byte = d_.GetByte(port_);
  if (LineFailed(byte)) return Step::kExit;
  if (byte == kNothingWaiting) return NothingYet();
  t_.RxCheck = static_cast<uint16_t>((t_.RxCheck << 8) | byte);
  t_.State = 313;
  return Step::kContinue;
}

// A good packet whose number is the one before the expected one: the sender missed our ACK
// and sent it again. Only a number that has been accepted in this file counts.
bool Receiver::IsRepeatOfLastPacket() const {
  return t_.PacketNumber != t_.FirstPacket && t_.RxPacketNumber == ((t_.PacketNumber - 1) & 0xFF);
}

Step Receiver::VerifyAndAnswer() {
  if (d_.data().DebugLevel >= 2) {
    const int number = t_.PacketNumber;
    const int size = t_.PacketSize;
    const unsigned expected = t_.CheckValue;
    const unsigned got = t_.RxCheck;
    if (ChecksumMode()) {
      d_.Message("COM%d: Received packet %d: Size=%d CS: Expected=%x, Got=%x", Com(), number, size,
                 expected, got);
    } else {
      d_.Message("COM%d: Received packet %d: Size=%d CRC: Expected=%x, Got=%x", Com(), number, size,
                 expected, got);
    }
  }
  const bool checkGood = t_.CheckValue == t_.RxCheck;
  const bool numberGood = t_.RxPacketNumber == (t_.PacketNumber & 0xFF);

  if (t_.NCGchar == NCG_STREAM) {
    // Streaming has no answer and no resend: a damaged packet ends the transfer.
    if (!checkGood) return Stop(kBadCheckValue);
    if (!numberGood) return Stop(kBadPacketNumber);
    t_.State = 306;
    return Step::kContinue;
  }
  if (checkGood && numberGood) {
    if (d_.PutByte(port_, ACK) < 0) return Step::kExit;
    t_.State = 306;
    return Step::kContinue;
  }
  if (checkGood && IsRepeatOfLastPacket()) {
    // Acknowledge again and keep what was stored. A repeated batch header means the sender
    // is still waiting for the header's ACK and then for a handshake: send it one again.
    if (d_.PutByte(port_, ACK) < 0) return Step::kExit;
    t_.State = Batch() && t_.PacketNumber == 1 ? 301 : 305;
    return Step::kContinue;
  }
  if (d_.PutByte(port_, NAK) < 0) return Step::kExit;
  t_.NakCount = ToInt(t_.NakCount + 1);
  if (!checkGood) {
    d_.Message("COM%d: Packet %d: Bad CS %x", Com(), static_cast<int>(t_.PacketNumber),
               static_cast<unsigned>(t_.RxCheck));
  } else {
    d_.Message("COM%d: Packet %d: Bad packet # %d", Com(), static_cast<int>(t_.PacketNumber),
               static_cast<int>(t_.RxPacketNumber));
  }
  d_.StartTimer();
  t_.State = 307;  // wait for the packet to come again
  return Step::kExit;
}

Step Receiver::StorePacket() {
  if (Batch() && t_.PacketNumber == 0) return TakeHeader();
  return WriteData();
}

// The header's name is outside input: only a plain name in the current directory is used,
// and anything else stops the transfer before a file is created.
Step Receiver::TakeHeader() {
  const uint8_t* field = t_.Buffer;
  const size_t size = static_cast<size_t>(t_.PacketSize);
  if (field[0] == '\0') {
    t_.FileName[0] = '\0';
    return Stop(kOk);  // the empty name ends the batch
  }
  const void* nul = std::memchr(field, '\0', size);
  if (nul == nullptr) return Stop(kCannotOpenFile);
  const uint8_t* nameEnd = static_cast<const uint8_t*>(nul);
  if (!TakePlainFileName(field, static_cast<size_t>(nameEnd - field), t_.FileName)) {
    return Stop(kCannotOpenFile);
  }
  int32_t handle = d_.host().Create(t_.FileName);
  if (handle < 0) return Stop(kCannotOpenFile);
  t_.FileHandle = ToInt(handle);
  t_.FileSize = ParseHeaderSize(nameEnd + 1, field + size, kSizeSkipsOnlyBlanks);
  t_.PacketNumber = 1;
  t_.ResumeState = 305;
  t_.State = 301;
  return Step::kContinue;
}

// Single file: the whole packet, padding included. Batch: no more than the header's size.
// A failed or short write stops the transfer rather than losing data silently.
Step Receiver::WriteData() {
  int32_t count = t_.PacketSize;
  if (Batch()) count = t_.FileSize <= 0 ? 0 : (t_.FileSize < count ? t_.FileSize : count);
  if (count > 0) {
    int32_t written = d_.host().Write(t_.FileHandle, t_.Buffer, count);
    if (Batch() && written > 0) t_.FileSize -= written;
    if (written != count) return Stop(kDiskWriteError);
  }
  t_.PacketNumber = ToInt(t_.PacketNumber + 1);
  t_.State = 305;
  return Step::kContinue;
}

using StateStep = Step (Receiver::*)();

struct ReceiverState {
  Int number;
  StateStep step;
};

constexpr ReceiverState kReceiverStates[] = {
    {300, &Receiver::StartOfFile},         {301, &Receiver::SendHandshake},
    {302, &Receiver::AwaitFirstByte},      {303, &Receiver::PrepareFile},
    {304, &Receiver::SetFirstPacket},      {305, &Receiver::StartOfPacket},
    {306, &Receiver::StorePacket},         {307, &Receiver::AwaitPacketStart},
    {308, &Receiver::ReadDataField},       {309, &Receiver::ReadPacketNumber},
    {310, &Receiver::ReadComplement},      {311, &Receiver::ReadFirstCheckByte},
    {312, &Receiver::ReadSecondCheckByte}, {313, &Receiver::VerifyAndAnswer},
};

}  // namespace

Step Driver::ReceiverStep(Int port) {
  Receiver receiver(*this, port);
  for (const ReceiverState& state : kReceiverStates) {
    if (state.number == s().State) return (receiver.*state.step)();
  }
  return Step::kUnknownState;
}

FERROW_NAMESPACE_END

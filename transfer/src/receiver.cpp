// The receiver: one handler per state and the table of states at the end of this file, which
// gives each state's wait. The numeric order of the states is not the order in which they
// run: one file runs 300, 301, 302, 303, 304 and then, for every packet, 305, 307, 309, 310,
// 308, 311, (312,) 313, 306, and at its end 307, 316 (the quiet after the EOT), and for a
// single file 317 (a while after the last ACK, for an EOT sent again).
//
// A damaged packet (a byte lost inside it, a number and complement that do not add up, a
// byte that cannot start a packet, a bad check value) is answered with NAK once the line has
// gone quiet, and the packet is awaited again; only streaming, which has no NAK, stops on it.
// A packet with a byte already behind its check value was longer than its size and is
// refused too. An EOT ends the file only when the line stays quiet after it and no refused
// packet is still owed; silence where a packet should start is answered with NAK, so that a
// lost answer or a lost EOT is sent again; a run of CANs among a damaged packet's bytes is
// the far end's cancel, and so are two that the line's silence follows where a sender's
// write of a part of the packet begins.
#include <cstring>
#include <limits>

#include "driver.h"
#include "packets.h"
#include "received_name.h"
#include "receiver_states.h"
#include "state_table.h"

FERROW_NAMESPACE_BEGIN

namespace {

constexpr uint32_t kHandshakeRepeatMs = 10000;  // silence before the handshake goes out again
constexpr uint32_t kPacketStartMs = 6000;       // for the first byte of a packet
constexpr uint32_t kByteSilenceMs = 1000;       // inside a packet: longer means a byte was lost
constexpr uint32_t kQuietMs = 200;              // of silence before a NAK after damage
constexpr uint32_t kReadBudgetMs = 1000;        // reading in one step before the call returns
constexpr Int kNaksPerPacket = 10;              // the next damage stops the transfer
constexpr Int kSilentAsks = 10;                 // NAKs into silence; the next silence stops
// After a single file's last ACK the receiver stays for an EOT sent again: a sender that
// missed the ACK repeats its EOT (ours a second after it sent it), and without an answer it
// would report a failure for a file that arrived whole. The stay is counted from the arrival
// of the last EOT, not from our answer: the repeat comes a second after the sender's write of
// the EOT, which is when that EOT arrived (plus the line's delay, the same for both), so the
// 100 ms quiet before our ACK is part of the second, not added to it. The margin covers a
// sender and a receiver that run late under load and a line whose delay varies (through a
// network). One repeat is answered, and the wait starts again from its arrival: a sender
// streaming far ahead of the line may have sent more EOTs before it heard the first ACK, and
// takes more than two ACKs for a receiver that is not streaming.
// Our sender's repeat comes 1.0 s after its EOT, noticed at its next poll of the line (one
// GetByte, up to 275 ms, later): measured 1101-1102 ms after the first EOT's arrival, 1202 ms
// when the ACK arrived damaged, 1270 ms so at 1200 bit/s with 300 ms of delay each way, the
// same with the processors overloaded.
constexpr uint32_t kEotRepeatMs = 1000 + 275;
constexpr uint32_t kEotRepeatMarginMs = 125;
constexpr uint32_t kAfterLastEotMs = kEotRepeatMs + kEotRepeatMarginMs;
constexpr Int kEotsAnsweredAgain = 1;
// A real EOT is followed by silence: its sender waits for the answer. A packet whose start
// byte was lost puts its number there, and the rest of the packet follows at line speed; this
// is several character times even at 300 bit/s.
constexpr uint32_t kEotQuietMs = 100;
// After a file's first packet (the header in a batch), the quiet awaited before it is answered.
constexpr uint32_t kFirstPacketLookMs = 200;
// CANs in a row among a damaged packet's bytes that are the far end's cancel rather than
// data: a sender cancelling mid-packet sends its CANs into our data field. Random data holds
// four in a row once in 2^32 bytes.
constexpr Int kCancelRun = 4;
// A far end that gives up between the parts of a packet it writes (behind the start byte, the
// header or the data, or behind an EOT) sends its CANs there and then nothing: two are enough
// when the line falls silent right after them. A damaged packet goes on past such a pair
// with the rest of its bytes, so only a sender that stopped leaves it last.
constexpr Int kCancelPair = 2;
// A refused stretch of at least this many bytes carried a packet (noise or a damaged EOT is a
// few bytes), so the sender owes it again before its EOT.
constexpr Int kPacketSizedDamage = kSmallPacket / 2;
// PacketRefused once an EOT came while a refused packet was owed, or a good packet from further
// on: the sender went past the packet awaited.
constexpr Int kSenderWentPast = 2;
// Bytes drained after damage without the line going quiet before it counts as out of sync:
// four of the largest packets, whatever the bit rate.
constexpr Int kDrainLimit = 4 * (kLargePacket + 5);
static_assert(kDrainLimit < std::numeric_limits<Int>::max(),
              "RxCount counts the drain past its limit in the build's integer width");

constexpr Step kContinue = Step::kContinue;
constexpr Step kExit = Step::kExit;

// GetByte's negative results other than "nothing" mean it has already stopped the transfer.
bool LineFailed(int32_t result) { return result < 0 && result != kNothingWaiting; }

class Receiver;
using ReceiverRow = StateRow<Receiver>;

class Receiver {
 public:
  Receiver(Driver& driver, const ReceiverRow& row)
      : d_(driver), t_(driver.s()), xy_(driver.data().Xy), row_(row) {}

  Step StartOfFile();
  Step SendHandshake();
  Step AwaitFirstByte();
  Step PrepareFile();
  Step FirstPacketNumber();
  Step StartOfPacket();
  Step StorePacket();
  Step AwaitPacketStart();
  Step ReadDataField();
  Step ReadPacketNumber();
  Step ReadComplement();
  Step ReadFirstCheckByte();
  Step ReadSecondCheckByte();
  Step Verify();
  Step AwaitQuiet();
  Step AfterCan();
  Step AfterEot();
  Step AfterLastAck();

 private:
  bool Batch() const { return t_.BatchFlag != 0; }
  bool ChecksumMode() const { return xy_.NCGchar == NAK; }
  bool Streaming() const { return xy_.NCGchar == NCG_STREAM; }
  bool Level(Int level) const { return d_.data().DebugLevel >= level; }
  int Com() const { return d_.Port() + 1; }
  int Packet() const { return static_cast<int>(t_.PacketNumber); }
  Step Stop(int32_t code) {
    d_.ErrorStop(code);
    return kExit;
  }
  bool Put(uint8_t byte) { return d_.PutByte(byte) >= 0; }
  // This state's limit, from the table, has passed since TimerStart.
  bool LimitPassed() { return d_.StrictlyAfter(row_.limitMs); }

  // GetByte, counting the CANs in a row of a packet and its drain; atPart: the byte is the
  // first of a part of the packet as a sender writes it.
  int32_t Read(bool atPart = false) { return Counted(d_.GetByte(), atPart); }
  int32_t Counted(int32_t byte, bool atPart = false);
  bool CancelHeard() const { return xy_.RxCanRun >= kCancelRun; }
  // Asked once the line has fallen silent: the CANs before the silence were a cancel.
  bool CancelBeforeSilence() const {
    return CancelHeard() || (xy_.RxCanRun >= kCancelPair && xy_.RxCanRunAtPart != 0);
  }
  Step SilenceAtPacketStart();
  Step PacketStartByte(int32_t byte);
  Step BeginPacket(Int size);
  Step EndOfFile();
  Step NothingInPacket();
  Step NotAPacketStart(int32_t byte);
  Step Damaged(int32_t streamingCode);
  Step Nak();
  Step Refuse();
  Step TakeHeader();
  Step WriteData();
  Step Accepted(Int nextState);
  bool IsRepeatOfLastPacket() const;

  Driver& d_;
  TransferSession& t_;
  XymodemSession& xy_;
  const ReceiverRow& row_;
};

Step Receiver::StartOfFile() {
  d_.host().SioRxClear(d_.Port());
  xy_.ResumeState = kRxPrepareFile;
  t_.Tries = 0;
  xy_.SizeFromHeader = 0;
  xy_.SilentAsks = 0;
  xy_.PacketRefused = 0;
  t_.FileBytesDone = 0;
  t_.FileBytesTotal = 0;
  t_.State = kRxSendHandshake;
  return kContinue;
}

Step Receiver::SendHandshake() {
  d_.ClearLine();
  if (!Put(xy_.NCGchar)) return kExit;
  d_.StartTimer();
  t_.State = kRxAwaitFirstByte;
  return kExit;
}

// The first byte is only looked at and pushed back: state 307 reads it again.
Step Receiver::AwaitFirstByte() {
  int32_t byte = d_.GetByte();
  if (LineFailed(byte)) return kExit;
  if (byte == kNothingWaiting) {
    if (d_.AtOrAfter(row_.limitMs)) t_.State = kRxSendHandshake;
    return kContinue;
  }
  if (Level(2)) {
    // A byte 0 as %c would end the line there (the reader takes it for the line's end).
    if (byte == 0) {
      d_.Message("COM%d: Received NUL (0x0)", Com());
    } else {
      d_.Message("COM%d: Received %c (0x%x)", Com(), byte, static_cast<unsigned>(byte));
    }
  }
  // Kept: a byte 0 cannot be pushed back (the serial library's slot takes 0 for empty), so
  // a first byte 0 is lost and state 307 reads the byte after it.
  d_.host().SioUnGetc(d_.Port(), byte);
  t_.State = xy_.ResumeState;
  return kExit;
}

Step Receiver::PrepareFile() {
  if (Batch()) {
    xy_.FirstPacket = 0;
  } else {
    xy_.FirstPacket = 1;
    if (t_.FileNameTooLong) return Stop(kCannotOpenFile);
    int32_t handle = d_.CreateFileToWrite(t_.FileName);
    if (handle < 0) return Stop(kCannotOpenFile);
    t_.FileHandle = ToInt(handle);
  }
  t_.State = kRxFirstPacketNumber;
  return kContinue;
}

Step Receiver::FirstPacketNumber() {
  t_.PacketNumber = xy_.FirstPacket;
  t_.State = kRxStartOfPacket;
  return kContinue;
}

Step Receiver::StartOfPacket() {
  d_.StartTimer();
  t_.State = kRxPacketStart;
  return kContinue;
}

Step Receiver::AwaitPacketStart() {
  int32_t byte = d_.GetByte();
  if (LineFailed(byte)) return kExit;
  if (byte == kNothingWaiting) return LimitPassed() ? SilenceAtPacketStart() : kExit;
  return PacketStartByte(byte);
}

// Nothing where a packet should start: our last answer may have been lost (the sender still
// waits for it) or the sender's EOT. A NAK brings the packet again, which is taken or
// acknowledged as a repeat, or the EOT again. Ten in a row, then the sender is gone. Streaming
// has no NAK: a sender that streams would take one for a refusal of the whole transfer.
Step Receiver::SilenceAtPacketStart() {
  if (Streaming() || xy_.SilentAsks >= kSilentAsks) return Stop(kTimedOut);
  if (Level(1)) d_.Message("COM%d: Packet %d: Nothing came, asking again", Com(), Packet());
  if (!Put(NAK)) return kExit;
  t_.NakCount = ToInt(t_.NakCount + 1);
  xy_.SilentAsks = ToInt(xy_.SilentAsks + 1);
  d_.StartTimer();
  t_.State = kRxPacketStart;
  return kExit;
}

int32_t Receiver::Counted(int32_t byte, bool atPart) {
  if (byte < 0 || CancelHeard()) return byte;
  if (byte != CAN) {
    xy_.RxCanRun = 0;
  } else {
    if (xy_.RxCanRun == 0) xy_.RxCanRunAtPart = atPart ? 1 : 0;
    xy_.RxCanRun = ToInt(xy_.RxCanRun + 1);
  }
  return byte;
}

// A CAN where a packet should start: the far end cancels with two in a row, a lone one is
// line noise. The wait of state 307 goes on meanwhile.
Step Receiver::AfterCan() {
  int32_t byte = d_.GetByte();
  if (LineFailed(byte)) return kExit;
  if (byte == kNothingWaiting) return LimitPassed() ? SilenceAtPacketStart() : kExit;
  if (byte == CAN) return Stop(kCancelled);
  t_.State = kRxPacketStart;
  return PacketStartByte(byte);
}

Step Receiver::PacketStartByte(int32_t byte) {
  xy_.SilentAsks = 0;  // the far end is there
  xy_.RxCanRun = 0;
  switch (byte) {
    case SOH:
      return BeginPacket(kSmallPacket);
    case STX:
      return BeginPacket(kLargePacket);
    case EOT:
      d_.StartTimer();  // the EOT's arrival: the stay after its answer is counted from it
      t_.State = kRxAfterEot;
      return kContinue;
    case CAN:
      t_.State = kRxAfterCan;
      return kContinue;
    default:
      return NotAPacketStart(byte);
  }
}

// From here on each byte restarts the timer: the limit of every state up to the check bytes
// is a silence inside the packet.
Step Receiver::BeginPacket(Int size) {
  xy_.PacketSize = size;
  d_.StartTimer();
  t_.State = kRxPacketNumber;
  return kContinue;
}

// An EOT is believed only when the line stays quiet after it. A 0x04 with more bytes right
// behind it is the number of a packet whose start byte was lost (or noise): refused like any
// damaged packet, so that the packet comes again instead of the file ending before it.
Step Receiver::AfterEot() {
  int32_t byte = Counted(d_.GetByteWithin(kEotQuietMs), true);
  if (byte == kStillQuiet) return kExit;  // a no-wait step: the quiet is measured on
  if (LineFailed(byte)) return kExit;
  if (byte == kNothingWaiting) return EndOfFile();
  // A second EOT is the sender repeating one whose answer was late (a streaming sender is
  // far ahead of the line); 0x04 0x04 is no packet's number and complement, so the quiet
  // is awaited again after it.
  if (byte == EOT) {
    d_.StartTimer();  // the sender's next repeat is counted from this one
    return kContinue;
  }
  if (Level(1)) {
    d_.Message("COM%d: Packet %d: EOT followed by %xH", Com(), Packet(),
               static_cast<unsigned>(byte));
  }
  d_.StartTimer();
  return Damaged(kOutOfSync);
}

// The file is complete on disk before its EOT is answered. An EOT while a refused packet is
// still owed is refused in turn (the sender that sent it took our NAK for an ACK, or does not
// listen), and a file shorter than its header said is not accepted.
// Until the answer is out the state stays "quiet after an EOT" (the phase is the ending);
// the end itself is reported where the EOT arrived, as it always was.
Step Receiver::EndOfFile() {
  if (xy_.PacketRefused != 0) {
    t_.State = kRxPacketStart;
    if (Level(1)) d_.Message("COM%d: Packet %d: EOT before the refused packet", Com(), Packet());
    xy_.PacketRefused = kSenderWentPast;
    return Nak();
  }
  if (Batch() && xy_.SizeFromHeader != 0 && t_.FileSize > 0) {
    t_.State = kRxPacketStart;
    return Stop(kFileIncomplete);
  }
  if (Batch() && t_.StampKnown) {
    // The sender's date, and its permission bits without set-id or sticky ones (the host
    // applies the umask): a received file never becomes a set-user-id program.
    d_.host().SetFileTime(t_.FileHandle, t_.StampTime);
    if (t_.StampMode != 0) d_.host().SetFilePermissions(t_.FileHandle, t_.StampMode & 0777);
    t_.StampKnown = false;
  }
  d_.CloseFile();
  if (!Put(ACK)) return kExit;
  if (Batch()) {
    t_.State = kRxStartOfFile;  // the next header follows a new handshake
    return kExit;
  }
  xy_.EotsAnsweredAgain = 0;
  t_.State = kRxAfterLastAck;  // its wait counted from the EOT's arrival (TimerStart)
  return kExit;
}

// The file is complete and closed, and the transfer ends in success whatever comes now: an
// EOT is the sender asking again for the ACK it missed; other bytes are noise, or a far end
// that has given up waiting for it (its CANs). A line that fails (a far end that closed a
// pipe or a socket after our ACK) ends the wait, as does the quiet. The end is reported
// where the EOT arrived, as it always was.
Step Receiver::AfterLastAck() {
  const uint32_t elapsed = d_.Elapsed();
  const int32_t byte =
      d_.GetByteAfterTheEnd(elapsed > row_.limitMs ? 0 : row_.limitMs - elapsed + 1);
  if (byte == EOT && xy_.EotsAnsweredAgain < kEotsAnsweredAgain) {
    // Written past the adapter, which would stop the transfer with a line failure.
    if (d_.host().SioPutc(d_.Port(), ACK) >= 0) {
      ++d_.data().BytesSent;
      xy_.EotsAnsweredAgain = ToInt(xy_.EotsAnsweredAgain + 1);
      if (Level(1)) {
        d_.Message("COM%d: Packet %d: EOT again after %lu ms, ACKed again", Com(), Packet(),
                   static_cast<unsigned long>(d_.Elapsed()));
      }
      d_.StartTimer();
      return kExit;
    }
  } else if (byte != CAN && (byte >= 0 || byte == kNothingWaiting) && !LimitPassed()) {
    return byte >= 0 ? kContinue : kExit;  // the wait goes on
  }
  t_.State = kRxPacketStart;
  return Stop(kOk);
}

Step Receiver::ReadPacketNumber() {
  int32_t byte = Read(true);
  if (LineFailed(byte)) return kExit;
  if (byte == kNothingWaiting) return NothingInPacket();
  xy_.RxPacketNumber = ToInt(byte);
  d_.StartTimer();
  t_.State = kRxComplement;
  return kContinue;
}

Step Receiver::ReadComplement() {
  int32_t byte = Read(true);
  if (LineFailed(byte)) return kExit;
  if (byte == kNothingWaiting) return NothingInPacket();
  xy_.RxComplement = ToInt(byte);
  d_.StartTimer();
  if (xy_.RxPacketNumber + xy_.RxComplement != 255) {
    if (Level(1)) {
      d_.Message("COM%d: Packet %d: Bad number %d/%d", Com(), Packet(),
                 static_cast<int>(xy_.RxPacketNumber), static_cast<int>(xy_.RxComplement));
    }
    return Damaged(kBadPacketNumber);
  }
  xy_.CheckValue = 0;
  xy_.RxCount = 0;
  t_.State = kRxDataField;
  return kContinue;
}

// Reads the data field as it comes: what has arrived is taken in one block and the clock
// read once per block, so the timer restarts at the last byte of each block; only when
// nothing has arrived does GetByte wait for the next byte. A poll that brings nothing leaves
// the field where it is (the call returns and the next one goes on), and so does a long
// stretch of reading, so that no call of tqDriver runs on while a slow line delivers a
// kilobyte.
Step Receiver::ReadDataField() {
  const bool checksum = ChecksumMode();
  const uint32_t stepStart = d_.host().Tick();
  while (xy_.RxCount < xy_.PacketSize) {
    uint8_t* const block = xy_.Buffer + xy_.RxCount;
    int32_t got = d_.TakeArrived(block, xy_.PacketSize - xy_.RxCount);
    if (got < 0) return kExit;  // line failure, already stopped
    if (got == 0) {
      const int32_t result = Counted(d_.GetByte(true), xy_.RxCount == 0);
      if (LineFailed(result)) return kExit;
      if (result == kNothingWaiting) return NothingInPacket();
      block[0] = static_cast<uint8_t>(result);
      got = 1;
    } else {
      for (int32_t i = 0; i < got; ++i) Counted(block[i], xy_.RxCount + i == 0);
    }
    xy_.CheckValue = CheckValueUpdate(d_.data().CrcTable, checksum, xy_.CheckValue, block, got);
    xy_.RxCount = ToInt(xy_.RxCount + got);
    d_.StartTimer();
    if (xy_.RxCount < xy_.PacketSize && d_.host().Tick() - stepStart >= kReadBudgetMs) return kExit;
  }
  t_.State = kRxFirstCheckByte;
  return kContinue;
}

Step Receiver::ReadFirstCheckByte() {
  int32_t byte = Read(true);
  if (LineFailed(byte)) return kExit;
  if (byte == kNothingWaiting) return NothingInPacket();
  xy_.RxCheck = static_cast<uint16_t>(byte);
  if (ChecksumMode()) {
    t_.State = kRxVerify;
  } else {
    d_.StartTimer();
    t_.State = kRxSecondCheckByte;
  }
  return kContinue;
}

Step Receiver::ReadSecondCheckByte() {
  int32_t byte = Read();
  if (LineFailed(byte)) return kExit;
  if (byte == kNothingWaiting) return NothingInPacket();
  xy_.RxCheck = static_cast<uint16_t>((xy_.RxCheck << 8) | byte);
  t_.State = kRxVerify;
  return kContinue;
}

// Nothing came in one poll inside a packet: wait on, until the silence says that a byte was
// lost. The line is quiet by then, so the NAK goes out at once. A run of CANs before the
// silence was the far end cancelling in the middle of the packet. A packet whose header came
// whole with the expected number is owed again.
Step Receiver::NothingInPacket() {
  if (!LimitPassed()) return kExit;
  if (Level(1)) d_.Message("COM%d: Packet %d: Incomplete in state %d", Com(), Packet(), t_.State);
  if (CancelBeforeSilence()) return Stop(kCancelled);
  if (Streaming()) return Stop(kTimedOut);
  const bool headerWhole = t_.State != kRxPacketNumber && t_.State != kRxComplement;
  if (headerWhole && xy_.RxPacketNumber == (t_.PacketNumber & 0xFF)) return Refuse();
  return Nak();
}

Step Receiver::NotAPacketStart(int32_t byte) {
  if (Level(1)) {
    d_.Message("COM%d: Packet %d: %xH is no packet start", Com(), Packet(),
               static_cast<unsigned>(byte));
  }
  d_.StartTimer();
  return Damaged(kOutOfSync);
}

// The rest of a damaged packet is still on its way: it is drained before the NAK so that it
// is not read as the start of the next one. Streaming cannot ask again and stops.
Step Receiver::Damaged(int32_t streamingCode) {
  if (Streaming()) return Stop(streamingCode);
  xy_.RxCount = 0;
  t_.State = kRxAwaitQuiet;
  return kContinue;
}

// Drains the line until a poll finds it quiet, then NAKs. Two CANs in the drained bytes are
// not taken as a cancel (a kilobyte of data holds such a pair too often), a run of them is.
// A drain of a packet's size means a packet was refused, which the sender owes again.
Step Receiver::AwaitQuiet() {
  const uint32_t stepStart = d_.host().Tick();
  for (;;) {
    int32_t byte = Read();
    if (LineFailed(byte)) return kExit;
    if (byte == kNothingWaiting) {
      if (!d_.AtOrAfter(row_.limitMs)) return kExit;
      if (CancelBeforeSilence()) return Stop(kCancelled);
      return xy_.RxCount >= kPacketSizedDamage ? Refuse() : Nak();
    }
    d_.StartTimer();
    xy_.RxCount = ToInt(xy_.RxCount + 1);
    if (xy_.RxCount > kDrainLimit) return Stop(kOutOfSync);
    if (d_.host().Tick() - stepStart >= kReadBudgetMs) return kExit;
  }
}

// Asks for the packet again, up to ten times in a row; then waits for it as for any packet.
Step Receiver::Nak() {
  if (t_.Tries >= kNaksPerPacket) return Stop(kRetryLimit);
  if (!Put(NAK)) return kExit;
  t_.NakCount = ToInt(t_.NakCount + 1);
  t_.Tries = ToInt(t_.Tries + 1);
  d_.StartTimer();
  t_.State = kRxPacketStart;
  return kExit;
}

Step Receiver::Refuse() {
  if (xy_.PacketRefused == 0) xy_.PacketRefused = 1;
  return Nak();
}

// A good packet whose number is the one before the expected one: the sender missed our ACK
// and sent it again. Only a number that has been accepted in this file counts.
bool Receiver::IsRepeatOfLastPacket() const {
  return t_.PacketNumber != xy_.FirstPacket && xy_.RxPacketNumber == ((t_.PacketNumber - 1) & 0xFF);
}

Step Receiver::Verify() {
  if (Level(2)) {
    d_.Message("COM%d: Received packet %d: Size=%d %s: Expected=%x, Got=%x", Com(), Packet(),
               static_cast<int>(xy_.PacketSize), ChecksumMode() ? "CS" : "CRC",
               static_cast<unsigned>(xy_.CheckValue), static_cast<unsigned>(xy_.RxCheck));
  }
  const bool checkGood = xy_.CheckValue == xy_.RxCheck;
  const bool numberGood = xy_.RxPacketNumber == (t_.PacketNumber & 0xFF);

  if (Streaming()) {
    if (!checkGood) return Stop(kBadCheckValue);
    if (!numberGood) return Stop(kBadPacketNumber);
    t_.State = kRxStorePacket;
    return kContinue;
  }
  // The sender waits for our answer once its check value is out: a byte already behind it
  // means the packet was longer than its size (a byte added or doubled on the line), and what
  // was read as the check value was data. Such a packet can pass its check by chance (one in
  // 256 with the checksum), so it is refused like any damaged one. The look does not wait,
  // except after a file's first packet: a sender may hold back that packet's check value
  // (ours does for 125 ms), so a byte added before it would come only after the pause.
  const uint32_t lookMs = t_.PacketNumber == xy_.FirstPacket ? kFirstPacketLookMs : 0;
  const int32_t extra = Counted(d_.GetByteWithin(lookMs), true);  // the sender's next write
  if (extra == kStillQuiet) return kExit;
  if (LineFailed(extra)) return kExit;
  if (extra != kNothingWaiting) {
    if (Level(1)) {
      d_.Message("COM%d: Packet %d: %xH after the check value", Com(), Packet(),
                 static_cast<unsigned>(extra));
    }
    if (numberGood && xy_.PacketRefused == 0) xy_.PacketRefused = 1;
    d_.StartTimer();
    return Damaged(kOutOfSync);
  }
  if (checkGood && numberGood) {
    t_.State = kRxStorePacket;  // answered once it is stored
    return kContinue;
  }
  if (checkGood && IsRepeatOfLastPacket()) {
    // Acknowledge again and keep what was stored. A repeated batch header means the sender
    // is still waiting for the header's ACK and then for a handshake: send it one again.
    if (!Put(ACK)) return kExit;
    t_.Tries = 0;
    xy_.PacketRefused = 0;  // what was refused was this repeat
    t_.State = Batch() && t_.PacketNumber == 1 ? kRxSendHandshake : kRxStartOfPacket;
    return kContinue;
  }
  if (!checkGood) {
    d_.Message("COM%d: Packet %d: Bad CS %x", Com(), Packet(), static_cast<unsigned>(xy_.RxCheck));
  } else {
    d_.Message("COM%d: Packet %d: Bad packet # %d", Com(), Packet(),
               static_cast<int>(xy_.RxPacketNumber));
    // A whole packet from further on: the sender took one of our NAKs for an ACK and has gone
    // past the packet awaited, which it does not send again. From here on neither an EOT nor
    // a batch header is taken, the end of the batch included, until that packet comes.
    xy_.PacketRefused = kSenderWentPast;
    return Nak();
  }
  // The cancel of a sender that stopped in the packet's last bytes: CANs up to its check.
  if (!checkGood && CancelHeard()) return Stop(kCancelled);
  // Two CANs where the check value belongs may be a cancel after the data: told apart by the
  // silence after them, which the drain awaits before its NAK.
  if (!checkGood && CancelBeforeSilence()) {
    if (numberGood && xy_.PacketRefused == 0) xy_.PacketRefused = 1;
    d_.StartTimer();
    return Damaged(kBadCheckValue);
  }
  // The whole packet has been read, so the line is quiet already.
  return Refuse();
}

Step Receiver::StorePacket() {
  if (Batch() && t_.PacketNumber == 0) return TakeHeader();
  return WriteData();
}

// The ACK of a stored packet, then the next state. Streaming answers nothing.
Step Receiver::Accepted(Int nextState) {
  if (!Streaming() && !Put(ACK)) return kExit;
  t_.Tries = 0;
  xy_.PacketRefused = 0;
  t_.State = nextState;
  return kContinue;
}

// The header's name is outside input: only a plain name in the current directory is used,
// and anything else stops the transfer before a file is created. The header is acknowledged
// once its file exists.
Step Receiver::TakeHeader() {
  const uint8_t* field = xy_.Buffer;
  const size_t size = static_cast<size_t>(xy_.PacketSize);
  // The sender sent an EOT while a refused header was owed: it took our NAK for an ACK and
  // has gone on. The header that comes now (the next file's, or the end of the batch) is not
  // the one owed, and taking it would lose a file.
  if (xy_.PacketRefused == kSenderWentPast) {
    if (Level(1)) d_.Message("COM%d: Packet 0: a header after the sender went past one", Com());
    return Nak();
  }
  if (field[0] == '\0') {
    t_.FileName[0] = '\0';
    if (!Streaming() && !Put(ACK)) return kExit;
    return Stop(kOk);  // the empty name ends the batch
  }
  const void* nul = std::memchr(field, '\0', size);
  if (nul == nullptr) return Stop(kCannotOpenFile);
  const uint8_t* nameEnd = static_cast<const uint8_t*>(nul);
  if (!TakePlainFileName(field, static_cast<size_t>(nameEnd - field), t_.FileName)) {
    return Stop(kCannotOpenFile);
  }
  // The size is optional: without a usable one every data byte is written, padding included.
  // One beyond what the counter holds is refused before the file exists: cut to the largest
  // count, it would end the file early and report it complete.
  bool beyondRange = false;
  const int32_t declared =
      ParseHeaderSize(nameEnd + 1, field + size, kSizeSkipsOnlyBlanks, &beyondRange);
  if (beyondRange && declared > 0) return Stop(kFileTooLarge);
  const HeaderStamp stamp = ParseHeaderStamp(nameEnd + 1, field + size);
  t_.StampKnown = stamp.known;
  t_.StampTime = stamp.mtime;
  t_.StampMode = stamp.mode;
  int32_t handle = d_.CreateFileToWrite(t_.FileName);
  if (handle < 0) return Stop(kCannotOpenFile);
  t_.FileHandle = ToInt(handle);
  xy_.SizeFromHeader = declared > 0;
  t_.FileSize = declared > 0 ? declared : 0;
  t_.FileBytesTotal = t_.FileSize;
  t_.PacketNumber = 1;
  xy_.ResumeState = kRxStartOfPacket;
  return Accepted(kRxSendHandshake);
}

// Single file, or a batch header without a size: the whole packet, padding included.
// Otherwise no more than the header's size. The data is on disk before its ACK: a failed or
// short write stops the transfer with CANs instead.
Step Receiver::WriteData() {
  int32_t count = xy_.PacketSize;
  const bool trim = Batch() && xy_.SizeFromHeader != 0;
  if (trim) count = t_.FileSize < count ? t_.FileSize : count;
  if (count > 0) {
    int32_t written = d_.host().Write(t_.FileHandle, xy_.Buffer, count);
    if (trim && written > 0) t_.FileSize -= written;
    if (written > 0) t_.FileBytesDone += written;
    if (written != count) return Stop(kDiskWriteError);
  }
  t_.PacketNumber = ToInt(t_.PacketNumber + 1);
  return Accepted(kRxStartOfPacket);
}

// Each state's wait: its limit, the stop code when it passes (0: the state decides), what
// happens then and what starts the timer. The packet states measure a silence: every byte
// received restarts their timer.
// clang-format off
constexpr ReceiverRow kReceiverStates[] = {
  {kRxStartOfFile,       "start of a file",       &Receiver::StartOfFile,         0, 0, "", ""},
  {kRxSendHandshake,     "send the handshake",    &Receiver::SendHandshake,       0, 0, "", ""},
  {kRxAwaitFirstByte,    "first byte after it",   &Receiver::AwaitFirstByte,
   kHandshakeRepeatMs, 0, "the handshake goes out again (301)", "the handshake sent"},
  {kRxPrepareFile,       "prepare the file",      &Receiver::PrepareFile,         0, 0, "", ""},
  {kRxFirstPacketNumber, "first packet number",   &Receiver::FirstPacketNumber,   0, 0, "", ""},
  {kRxStartOfPacket,     "start of a packet",     &Receiver::StartOfPacket,       0, 0, "",
   "starts the wait of 307"},
  {kRxStorePacket,       "store and answer",      &Receiver::StorePacket,         0, 0, "", ""},
  {kRxPacketStart,       "packet start byte",     &Receiver::AwaitPacketStart,
   kPacketStartMs, 0, "NAK, asking again; -313 after ten in a row (streaming: at once)",
   "305, or the NAK sent"},
  {kRxDataField,         "data field",            &Receiver::ReadDataField,
   kByteSilenceMs, 0, "a byte was lost: NAK (streaming: -313)", "every byte received"},
  {kRxPacketNumber,      "packet number",         &Receiver::ReadPacketNumber,
   kByteSilenceMs, 0, "a byte was lost: NAK (streaming: -313)", "the start byte received"},
  {kRxComplement,        "complement",            &Receiver::ReadComplement,
   kByteSilenceMs, 0, "a byte was lost: NAK (streaming: -313)", "the number received"},
  {kRxFirstCheckByte,    "first check byte",      &Receiver::ReadFirstCheckByte,
   kByteSilenceMs, 0, "a byte was lost: NAK (streaming: -313)", "the last data byte received"},
  {kRxSecondCheckByte,   "second check byte",     &Receiver::ReadSecondCheckByte,
   kByteSilenceMs, 0, "a byte was lost: NAK (streaming: -313)", "the first check byte received"},
  {kRxVerify,            "verify",                &Receiver::Verify,              0, 0, "", ""},
  {kRxAwaitQuiet,        "drain until quiet",     &Receiver::AwaitQuiet,
   kQuietMs, 0, "NAK, or -311 after ten in a row; -310 after four packets' worth", "every byte drained"},
  {kRxAfterCan,          "after a lone CAN",      &Receiver::AfterCan,
   kPacketStartMs, 0, "as 307", "the wait of 307 goes on"},
  {kRxAfterEot,          "quiet after an EOT",    &Receiver::AfterEot,
   kEotQuietMs, 0, "the EOT is believed", "the EOT received"},
  {kRxAfterLastAck,      "after the last ACK",    &Receiver::AfterLastAck,
   kAfterLastEotMs, 0, "the end, in success (a single file)", "the EOT's arrival, and each repeat answered"},
};
// clang-format on
static_assert(ListsEachStateOnce(kReceiverStates, kRxStartOfFile, kRxAfterLastAck),
              "every state from 300 to 317 has one row");

}  // namespace

Step RunXyReceiver(Driver& driver) { return RunMachine(driver, kReceiverStates); }

FERROW_NAMESPACE_END

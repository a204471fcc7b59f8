// The sender: states 201 to 214, one handler each, and the table that lists them with their
// waits. A handler either continues (the step loop goes on in the same call) or exits (the
// call returns and the same state is taken up at the next call).
#include <cstdint>
#include <cstring>

#include "driver.h"
#include "packets.h"
#include "sender_states.h"
#include "state_table.h"

FERROW_NAMESPACE_BEGIN

namespace {

constexpr uint32_t kHandshakeWaitMs = 60000;
constexpr uint32_t kFirstPacketPauseMs = 125;
constexpr uint32_t kReplyWaitMs = 10000;
constexpr uint32_t kEotWaitMs = 1000;
// A handshake this soon after the batch header follows the receiver's ACK of it; a receiver
// that is still waiting for the header asks again only after a silence of its own.
constexpr uint32_t kPromptHandshakeMs = 500;
// Sends of the packet that ends a batch before its silence counts as the receiver gone.
constexpr Int kEndOfBatchSends = 2;
// A NAK later than this after the check value is a receiver asking after a silence of its
// own, not the answer to a damaged packet.
constexpr uint32_t kPromptNakMs = 3000;
// A 1 KiB packet goes on in 128-byte pieces after this many tries (three NAKs).
constexpr Int kSplitAfterTries = 4;
constexpr Int kPiecesPerPacket = kLargePacket / kSmallPacket;
// The quiet after a streaming receiver's ACK of the EOT that makes it the EOT's.
constexpr uint32_t kStreamQuietMs = 150;
constexpr Int kEotTries = 10;
// Largest file the signed 32-bit FileSize can describe.
constexpr int64_t kMaxFileSize = INT32_MAX;
// Packets the counters can number: 32767 in the 16-bit build.
constexpr int64_t kMaxPackets = (int64_t{1} << (kBits - 1)) - 1;

// What a poll heard besides a byte: values outside the byte range.
constexpr int32_t kLoneCan = 0x100;      // one CAN so far: maybe noise, maybe a cancel
constexpr int32_t kCancelHeard = 0x101;  // the second CAN in a row
// Bytes one look at the line reads at most; the drain that follows takes the rest.
constexpr int kLookLimit = 2 * kLargePacket;

constexpr Step kContinue = Step::kContinue;
constexpr Step kExit = Step::kExit;

// final: the table's member pointers then never need a virtual lookup (and GCC does not
// suspect one of reading the object before it is built).
class Sender final {
 public:
  Sender(Driver& driver, const StateRow<Sender>& row)
      : d_(driver), t_(driver.s()), xy_(driver.data().Xy), row_(&row) {}

  // The handlers, one per state, in the order of their numbers.
  Step Begin();           // 201
  Step OpenFile();        // 202
  Step AwaitHandshake();  // 203
  Step NumberPackets();   // 204
  Step FillBuffer();      // 205
  Step SendEot();         // 206
  Step AwaitEotReply();   // 207
  Step PrepareFrame();    // 208
  Step SendFrameStart();  // 209
  Step SendData();        // 210
  Step SendCheckValue();  // 211
  Step AwaitReply();      // 212
  Step AfterPacket();     // 213
  Step NextPacket();      // 214

 private:
  int64_t MeasureFile(int32_t handle);
  Step StreamedEotReply(int32_t byte);
  Step SendAgain(int32_t spentCode);
  bool SplitPacket();
  Step EotAcked();
  int32_t Listen();
  int32_t Classify(int32_t byte);
  bool CancelWaiting();
  void Drain();
  void AddToFrame(const uint8_t* bytes, Int count);
  bool PutFrame();
  Int Port() const { return d_.Port(); }
  // The running state's wait, as its row in the table gives it.
  uint32_t Limit() const { return row_->limitMs; }
  int32_t LimitCode() const { return row_->limitCode; }

  bool Level(Int level) const { return d_.data().DebugLevel >= level; }
  // False when the byte could not be sent: the transfer has then been stopped.
  bool Put(unsigned byte) { return d_.PutByte(static_cast<int32_t>(byte & 0xFF)) >= 0; }
  Step Stop(int32_t code) {
    d_.ErrorStop(code);
    return kExit;
  }

  Driver& d_;
  TransferSession& t_;
  XymodemSession& xy_;
  const StateRow<Sender>* row_;
};

// The sender's states and their waits. A wait's limit is measured from TimerStart; the
// state polls once per step (one GetByte, about 275 ms when the line is silent). In every
// wait two CANs in a row are the far end's cancel (-309).
// clang-format off
constexpr StateRow<Sender> kSenderStates[] = {
    {kTxBegin, "Begin", &Sender::Begin, 0, 0, nullptr, nullptr},
    {kTxOpenFile, "OpenFile", &Sender::OpenFile, 0, 0, nullptr, nullptr},
    {kTxAwaitHandshake, "AwaitHandshake", &Sender::AwaitHandshake,
     kHandshakeWaitMs, kNoStartChar, "stop, at the first poll strictly after the limit",
     "202 for the first handshake of a file or of the batch's end, 213 for the 'Restart'; "
     "an ACK or a lone CAN leaves it running"},
    {kTxNumberPackets, "NumberPackets", &Sender::NumberPackets, 0, 0, nullptr, nullptr},
    {kTxFillBuffer, "FillBuffer", &Sender::FillBuffer, 0, 0, nullptr, nullptr},
    {kTxSendEot, "SendEot", &Sender::SendEot, 0, 0, nullptr, nullptr},
    {kTxAwaitEotReply, "AwaitEotReply", &Sender::AwaitEotReply,
     kEotWaitMs, kEotNotAcked, "EOT again; after the tenth EOT, stop",
     "206, just before each EOT; no reply restarts it (two CANs stop with -309)"},
    {kTxPrepareFrame, "PrepareFrame", &Sender::PrepareFrame, 0, 0, nullptr, nullptr},
    {kTxSendFrameStart, "SendFrameStart", &Sender::SendFrameStart, 0, 0, nullptr, nullptr},
    {kTxSendData, "SendData", &Sender::SendData, 0, 0, nullptr, nullptr},
    {kTxSendCheckValue, "SendCheckValue", &Sender::SendCheckValue,
     kFirstPacketPauseMs, 0, "the first packet's check value goes out (no other packet pauses)",
     "210, after the first packet's last data byte"},
    {kTxAwaitReply, "AwaitReply", &Sender::AwaitReply,
     kReplyWaitMs, kTimedOut,
     "the packet again, counted as a try; after the last try, stop (at the first poll "
     "strictly after the limit)",
     "211, after the check value; a lone CAN leaves it running"},
    {kTxAfterPacket, "AfterPacket", &Sender::AfterPacket, 0, 0, nullptr, nullptr},
    {kTxNextPacket, "NextPacket", &Sender::NextPacket, 0, 0, nullptr, nullptr},
};
// clang-format on

static_assert(ListsEachStateOnce(kSenderStates, kTxBegin, kTxNextPacket),
              "every state from 201 to 214 has one row");

// 201: nothing to do but start.
Step Sender::Begin() {
  t_.State = kTxOpenFile;
  return kContinue;
}

// 202: opens and measures the file, or prepares the packet that ends a batch. After a file
// of a batch, the one tqNextFile handed over goes next; only without one does the batch end.
Step Sender::OpenFile() {
  if (t_.BatchFlag != 0 && t_.FileName[0] == '\0' && t_.NextFileName[0] != '\0') {
    std::memcpy(t_.FileName, t_.NextFileName, sizeof t_.FileName);
    t_.NextFileName[0] = '\0';
    t_.FileNameTooLong = 0;
  }
  if (t_.FileNameTooLong) return Stop(kCannotOpenFile);
  t_.EndOfBatch = t_.BatchFlag != 0 && t_.FileName[0] == '\0';
  if (t_.EndOfBatch) {
    xy_.Count1K = 0;
    xy_.Count128 = 0;
    t_.FileSize = 0;
  } else {
    if (t_.FileName[0] == '\0') return Stop(kCannotOpenFile);
    int32_t handle = d_.OpenFileToRead(t_.FileName);
    if (handle < 0) return Stop(kCannotOpenFile);
    t_.FileHandle = static_cast<Int>(handle);
    // A date before 1970 or none at all: the header carries the size only, as it always could.
    t_.StampKnown = d_.host().FileStamp(handle, &t_.StampTime, &t_.StampMode) && t_.StampTime > 0;
    int64_t length = MeasureFile(handle);
    if (length < 0) return Stop(kCannotOpenFile);
    if (length > kMaxFileSize) return Stop(kFileTooLarge);
    PacketCounts counts = CountPackets(length, xy_.OneKflag != 0);
    if (counts.count1K + counts.count128 > kMaxPackets) return Stop(kFileTooLarge);
    t_.FileSize = static_cast<int32_t>(length);
    xy_.Count1K = static_cast<Int>(counts.count1K);
    xy_.Count128 = static_cast<Int>(counts.count128);
  }
  t_.FileBytesDone = 0;
  t_.FileBytesTotal = t_.FileSize;
  t_.State = kTxAwaitHandshake;
  xy_.ResumeState = kTxNumberPackets;
  d_.StartTimer();
  if (Level(1)) {
    d_.Message("COM%d:TX FileName='%s' Size=%ld #1K=%u #128=%u", Port() + 1, t_.FileName,
               static_cast<long>(t_.FileSize), static_cast<unsigned>(xy_.Count1K),
               static_cast<unsigned>(xy_.Count128));
  }
  return kContinue;
}

// The length by seeking: note the position, seek to the end, seek back. -1 on failure.
int64_t Sender::MeasureFile(int32_t handle) {
  Host& host = d_.host();
  int64_t position = host.Seek(handle, 0, SeekOrigin::kCurrent);
  if (position < 0) return -1;
  int64_t length = host.Seek(handle, 0, SeekOrigin::kEnd);
  if (length < 0 || host.Seek(handle, position, SeekOrigin::kBegin) != position) return -1;
  return length;
}

// One poll of a wait. Two CANs in a row are the far end's cancel (kCancelHeard); a CAN on
// its own is line noise until the next byte says otherwise (kLoneCan), and the state's
// other rules apply to whatever else comes. Otherwise as GetByte.
int32_t Sender::Listen() { return Classify(d_.GetByte()); }

// What Listen makes of a byte read (or of a read's result).
int32_t Sender::Classify(int32_t byte) {
  if (byte < 0) return byte;
  if (byte != CAN) {
    xy_.CansInARow = 0;
    return byte;
  }
  xy_.CansInARow = ToInt(xy_.CansInARow + 1);
  return xy_.CansInARow >= 2 ? kCancelHeard : kLoneCan;
}

// Reads, without waiting, what has arrived while packets stream, and tells whether the
// transfer must stop; everything read is dropped, so the line is drained as well. A
// streaming receiver says nothing but its handshake again, or its cancel (two CANs in a
// row, -309). Any other byte (a NAK, an ACK) means the receiver is not streaming: its 'C'
// or NAK reached us as a 'G'. Going on would leave it with a file it asked to have
// resent, so the transfer stops with -310. A line failure stops it too.
bool Sender::CancelWaiting() {
  for (int i = 0; i < kLookLimit; ++i) {
    int32_t byte = d_.host().SioGetc(Port());
    if (byte == kNothingWaiting) return false;
    if (byte < 0) {
      d_.ErrorStop(byte);
      return true;
    }
    d_.data().LastByteReceived = static_cast<uint8_t>(byte);
    ++d_.data().BytesReceived;
    xy_.CansInARow = byte == CAN ? ToInt(xy_.CansInARow + 1) : 0;
    if (xy_.CansInARow >= 2) {
      d_.ErrorStop(kCancelled);
      return true;
    }
    if (byte != CAN && byte != NCG_STREAM) {
      d_.Message("COM%d: receiver is not streaming (%02XH while streaming)", Port() + 1,
                 static_cast<unsigned>(byte));
      d_.ErrorStop(kOutOfSync);
      return true;
    }
  }
  Drain();  // a flood: the rest goes unread
  return false;
}

// Discards what waits on the line; a CAN before the drain and one after it are not in a row.
void Sender::Drain() {
  d_.ClearLine();
  xy_.CansInARow = 0;
}

// 203: waits for NAK, 'C' or 'G'; the one accepted sets the check mode.
// Kept: nothing is drained before the first handshake, so a handshake character that
// arrived before tqStartTx is taken.
// An ACK here is ignored and the wait goes on with its limit unchanged: some receivers
// (boot loaders among them) answer the last EOT with two ACKs before their 'C'.
Step Sender::AwaitHandshake() {
  int32_t heard = Listen();
  if (heard == kNothingWaiting) {
    if (d_.StrictlyAfter(Limit())) d_.ErrorStop(LimitCode());
    return kExit;
  }
  if (heard < 0) return kExit;  // line failure, already stopped
  int32_t byte = heard == kLoneCan || heard == kCancelHeard ? CAN : heard;
  if (Level(1)) d_.Message("COM%d: !!! Received NCG = %c", Port() + 1, byte);
  if (heard == kCancelHeard) return Stop(kCancelled);
  if (heard == kLoneCan || heard == ACK) return kContinue;
  if (byte != NAK && byte != NCG_CRC && byte != NCG_STREAM) {
    d_.ErrorStop(kBadStartChar);
    return kContinue;
  }
  xy_.NCGchar = static_cast<uint8_t>(byte);
  Drain();  // handshake characters queued behind this one
  t_.State = xy_.ResumeState;
  return kContinue;
}

// 204: packets are numbered from 0 (the header) in a batch, from 1 otherwise.
Step Sender::NumberPackets() {
  xy_.FirstPacket = t_.BatchFlag != 0 ? 0 : 1;
  xy_.LastPacket = ToInt(xy_.Count1K + xy_.Count128);
  t_.PacketNumber = xy_.FirstPacket;
  t_.State = kTxFillBuffer;
  return kContinue;
}

// 205: the data of packet PacketNumber, read once; a resend reuses Buffer. The pieces of a
// split 1 KiB packet come from Buffer, one after the other.
Step Sender::FillBuffer() {
  if (xy_.SplitPieces > 0) {
    xy_.SplitPieces = ToInt(xy_.SplitPieces - 1);
    xy_.PieceOffset = ToInt(xy_.PieceOffset + kSmallPacket);
    xy_.PacketSize = kSmallPacket;
    t_.State = kTxPrepareFrame;
    return kContinue;
  }
  xy_.PieceOffset = 0;
  if (t_.EndOfBatch) {
    xy_.PacketSize = kSmallPacket;
    std::memset(xy_.Buffer, 0, kSmallPacket);
  } else if (t_.PacketNumber == 0) {
    HeaderStamp stamp;
    stamp.known = t_.StampKnown;
    stamp.mtime = t_.StampTime;
    stamp.mode = t_.StampMode;
    xy_.PacketSize = ToInt(BuildHeader(xy_.Buffer, t_.FileName, t_.FileSize, stamp));
  } else {
    xy_.PacketSize = t_.PacketNumber <= xy_.Count1K ? kLargePacket : kSmallPacket;
    int32_t got = d_.host().Read(t_.FileHandle, xy_.Buffer, xy_.PacketSize);
    if (got <= 0) return Stop(kDiskReadError);
    if (got < xy_.PacketSize)
      std::memset(xy_.Buffer + got, SUB, static_cast<size_t>(xy_.PacketSize - got));
  }
  t_.State = kTxPrepareFrame;
  return kContinue;
}

// 208: the frame's start byte; a fresh packet has had no tries yet.
Step Sender::PrepareFrame() {
  xy_.HeaderChar = xy_.PacketSize == kLargePacket ? STX : SOH;
  t_.Tries = 1;
  xy_.PacketInDoubt = 0;
  // Compared after the increment, so that a packet goes out PacketSends times at most.
  xy_.RetryLimit = ToInt(d_.data().PacketSends + 1);
  t_.State = kTxSendFrameStart;
  return kContinue;
}

// A packet goes out in one serial write once its frame is complete, so that the receiver
// finds it whole in one read; only the first packet, whose check value is held back, takes
// two. The states 209 to 211 build the frame's parts as they always sent them.
void Sender::AddToFrame(const uint8_t* bytes, Int count) {
  std::memcpy(xy_.Frame + xy_.FrameLength, bytes, static_cast<size_t>(count));
  xy_.FrameLength = ToInt(xy_.FrameLength + count);
}

// Writes what of the frame has not gone out. A line failure stops the transfer in the state
// of the part (start and number 209, data 210, check value 211) that the failing serial
// write began in: the bytes the line took before it (a write taken in part) tell where that
// was; a failing write tells nothing of its own bytes, so it counts from its first one.
bool Sender::PutFrame() {
  Int written = 0;
  const int32_t result =
      d_.WriteBytes(xy_.Frame + xy_.FrameSent, ToInt(xy_.FrameLength - xy_.FrameSent), &written);
  const Int failedAt = ToInt(xy_.FrameSent + written);
  xy_.FrameSent = xy_.FrameLength;
  if (result >= 0) return true;
  t_.State = failedAt < kFrameStartSize                    ? kTxSendFrameStart
             : failedAt < kFrameStartSize + xy_.PacketSize ? kTxSendData
                                                           : kTxSendCheckValue;
  d_.ErrorStop(result);
  return false;
}

// 209: start byte, packet number and its complement.
// Kept: only the low 8 bits of the number go out, so packet 256 travels as 0 while the
// diagnostic lines show 256.
// While streaming, the receiver's cancel is looked for first, without waiting for it.
Step Sender::SendFrameStart() {
  if (xy_.NCGchar == NCG_STREAM && CancelWaiting()) return kExit;
  uint8_t number = static_cast<uint8_t>(t_.PacketNumber & 0xFF);
  const uint8_t start[kFrameStartSize] = {xy_.HeaderChar, number,
                                          static_cast<uint8_t>(255 - number)};
  xy_.FrameLength = 0;
  xy_.FrameSent = 0;
  AddToFrame(start, kFrameStartSize);
  xy_.CheckValue = 0;
  t_.State = kTxSendData;
  return kContinue;
}

// 210: the data bytes, folded into the check value. The first packet goes out up to here.
Step Sender::SendData() {
  const uint8_t* const data = xy_.Buffer + xy_.PieceOffset;
  xy_.CheckValue = CheckValueUpdate(d_.data().CrcTable, xy_.NCGchar == NAK, xy_.CheckValue, data,
                                    xy_.PacketSize);
  AddToFrame(data, xy_.PacketSize);
  if (t_.PacketNumber == xy_.FirstPacket) {
    if (!PutFrame()) return kExit;
    d_.StartTimer();
  }
  t_.State = kTxSendCheckValue;
  return kContinue;
}

// 211: the check value, after the first packet's pause and a drain of the line; the packet (or
// the first packet's check value) goes out.
// Kept: the pause holds back the first packet's check value (also of each resend, and of
// the packet that ends a batch), which gives a slow receiver time to settle.
// The pause is slept through in this call (AwaitTimer), not polled by returning at once.
Step Sender::SendCheckValue() {
  const bool firstPacket = t_.PacketNumber == xy_.FirstPacket;
  if (firstPacket && !d_.AwaitTimer(Limit())) return kExit;
  // Streaming has no reply wait, so what arrived during the first packet's pause is read for
  // a cancel instead of being drained unseen (before any other packet, 209 has just looked).
  if (xy_.NCGchar == NCG_STREAM) {
    if (firstPacket && CancelWaiting()) return kExit;
  } else {
    Drain();
  }
  if (xy_.NCGchar == NAK) {
    const uint8_t sum = static_cast<uint8_t>(xy_.CheckValue & 0xFF);
    AddToFrame(&sum, 1);
    if (!PutFrame()) return kExit;
    if (Level(2)) {
      d_.Message("COM%d: Sent packet %d Size=%d NCG=%c CS=%x", Port() + 1, t_.PacketNumber,
                 xy_.PacketSize, xy_.NCGchar, static_cast<unsigned>(sum));
    }
  } else {
    const uint8_t crc[kFrameCheckSize] = {static_cast<uint8_t>(xy_.CheckValue >> 8),
                                          static_cast<uint8_t>(xy_.CheckValue & 0xFF)};
    AddToFrame(crc, kFrameCheckSize);
    if (!PutFrame()) return kExit;
    if (Level(2)) {
      d_.Message("COM%d: Sent packet %d Size=%d NCG=%c CRC=%x", Port() + 1, t_.PacketNumber,
                 xy_.PacketSize, xy_.NCGchar, static_cast<unsigned>(xy_.CheckValue));
    }
  }
  if (xy_.NCGchar == NCG_STREAM) {
    t_.State = kTxAfterPacket;
  } else {
    d_.StartTimer();
    t_.State = kTxAwaitReply;
  }
  return kContinue;
}

// 212: ACK, NAK or CAN in reply to the packet. A reply wait that passes in silence means the
// packet or its answer was lost: the packet goes again, as after a NAK, until its tries are
// spent (then -313).
Step Sender::AwaitReply() {
  int32_t byte = Listen();
  if (byte == kNothingWaiting) {
    if (!d_.StrictlyAfter(Limit())) return kExit;
    t_.Tries = ToInt(t_.Tries + 1);
    xy_.PacketInDoubt = 1;
    if (Level(1)) d_.Message("COM%d: Packet %d not answered", Port() + 1, t_.PacketNumber);
    // Every file's EOT was acknowledged, so the receiver has them all; a receiver that took
    // the end of the batch and left (its ACK lost) answers no repeat. After its second
    // silence the batch counts as done instead of failing for a lost last byte.
    if (t_.EndOfBatch && t_.Tries > kEndOfBatchSends) {
      if (Level(1)) d_.Message("COM%d: the end of the batch went unanswered", Port() + 1);
      d_.ErrorStop(kOk);
      return kExit;
    }
    if (t_.Tries >= xy_.RetryLimit) return Stop(LimitCode());
    Drain();
    t_.State = kTxSendFrameStart;
    return kContinue;
  }
  if (byte < 0) return kExit;
  // A handshake in reply to the batch header. Right after the header it is the one a
  // receiver sends behind its ACK, and the ACK was lost: the header counts as acknowledged
  // and this is the handshake that follows it. Later it is a receiver that never saw the
  // header asking again: the header goes again, as after a NAK.
  if (t_.PacketNumber == 0 && !t_.EndOfBatch && (byte == NCG_CRC || byte == NCG_STREAM)) {
    Drain();
    if (d_.Elapsed() < kPromptHandshakeMs) {
      if (Level(1)) d_.Message("COM%d: 'Restart' after packet 0, its ACK lost", Port() + 1);
      xy_.NCGchar = static_cast<uint8_t>(byte);
      t_.State = kTxNextPacket;
      return kContinue;
    }
    t_.Tries = ToInt(t_.Tries + 1);
    return SendAgain(kRetryLimit);
  }
  switch (byte) {
    case kCancelHeard:
      return Stop(kCancelled);
    case kLoneCan:
      return kContinue;  // the wait goes on; its timer is not restarted
    case ACK:
      t_.State = kTxAfterPacket;
      if (Level(2)) d_.Message("COM%d: Packet %d ACKed", Port() + 1, t_.PacketNumber);
      return kContinue;
    case NAK:
      t_.Tries = ToInt(t_.Tries + 1);
      t_.NakCount = ToInt(t_.NakCount + 1);
      if (d_.Elapsed() > kPromptNakMs) xy_.PacketInDoubt = 1;
      if (Level(1)) d_.Message("COM%d: Packet %d NAKed", Port() + 1, t_.PacketNumber);
      Drain();
      if (SplitPacket()) return kContinue;
      return SendAgain(kRetryLimit);
    default:
      if (Level(1)) {
        // Kept: the byte as a signed char widened to the build's integer width, so 0x80 to
        // 0xFF print as ffffff80 to ffffffff (ff80 to ffff in ferrow16).
        auto widened = static_cast<UInt>(static_cast<int8_t>(byte));
        d_.Message("COM%d:Packet %d expects ACK/NAK not %xH", Port() + 1, t_.PacketNumber,
                   static_cast<unsigned>(widened));
      }
      // With more than the library's four sends, a byte that is no answer is a damaged one
      // (an ACK or a NAK the line changed): the packet goes again, as after a NAK; a
      // receiver that had taken it acknowledges the repeat.
      if (d_.data().PacketSends > kDefaultPacketSends) {
        t_.Tries = ToInt(t_.Tries + 1);
        xy_.PacketInDoubt = 1;
        Drain();
        return SendAgain(kOutOfSync);
      }
      return Stop(kOutOfSync);
  }
}

// After a reply that asks for the packet again (the line drained, its try counted): the
// packet once more, unless its tries are spent; then the transfer stops with spentCode.
Step Sender::SendAgain(int32_t spentCode) {
  if (t_.Tries >= xy_.RetryLimit) return Stop(spentCode);
  t_.State = kTxSendFrameStart;
  return kContinue;
}

// A 1 KiB packet NAKed three times on a line that damages one in two of them or more: its
// 1024 bytes go on as eight 128-byte packets with the next numbers (any XMODEM-1K or YMODEM
// receiver takes either size at any point), each far likelier to arrive whole, with tries
// of its own. Only with more than the four sends the library starts with (tqSetRetries), so
// that a caller who set nothing sees the packets it always did; not for a packet the
// counters cannot number.
bool Sender::SplitPacket() {
  // Only a packet the receiver surely did not take: had it stored it (its ACK lost), the
  // pieces after the first would be stored as the packets that follow.
  if (xy_.PacketSize != kLargePacket || t_.Tries < kSplitAfterTries || xy_.PacketInDoubt != 0 ||
      d_.data().PacketSends <= kDefaultPacketSends ||
      static_cast<int64_t>(xy_.LastPacket) + kPiecesPerPacket - 1 > kMaxPackets) {
    return false;
  }
  if (Level(1)) {
    d_.Message("COM%d: Packet %d goes on as 128-byte packets", Port() + 1, t_.PacketNumber);
  }
  xy_.SplitPieces = kPiecesPerPacket - 1;
  xy_.PieceOffset = 0;
  xy_.Count1K = ToInt(xy_.Count1K + kPiecesPerPacket - 1);
  xy_.LastPacket = ToInt(xy_.LastPacket + kPiecesPerPacket - 1);
  xy_.PacketSize = kSmallPacket;
  t_.State = kTxPrepareFrame;
  return true;
}

// 213: after the batch header the receiver sends its handshake once more.
// Kept: that second handshake may choose another check mode than the first one did; the
// later one holds from packet 1 on.
Step Sender::AfterPacket() {
  if (!t_.EndOfBatch && t_.PacketNumber >= 1) {  // a data packet done: the file's bytes in it
    const int32_t left = t_.FileSize - t_.FileBytesDone;
    t_.FileBytesDone += xy_.PacketSize < left ? xy_.PacketSize : left;
  }
  if (!t_.EndOfBatch && t_.PacketNumber == 0) {
    if (Level(1)) d_.Message("COM%d: 'Restart' after packet 0", Port() + 1);
    d_.StartTimer();
    xy_.ResumeState = kTxNextPacket;
    t_.State = kTxAwaitHandshake;
  } else {
    t_.State = kTxNextPacket;
  }
  return kContinue;
}

// 214: the next packet, or the end of the data: close the file, then EOT or finish.
Step Sender::NextPacket() {
  if (t_.PacketNumber < xy_.LastPacket) {
    t_.PacketNumber = ToInt(t_.PacketNumber + 1);
    t_.State = kTxFillBuffer;
    return kContinue;
  }
  d_.CloseFile();
  if (t_.EndOfBatch) {
    d_.ErrorStop(kOk);
    return kExit;
  }
  xy_.RetryLimit = kEotTries;
  t_.State = kTxSendEot;
  return kContinue;
}

// 206: one EOT; its reply wait starts just before it.
Step Sender::SendEot() {
  d_.StartTimer();
  xy_.StreamEotAcked = 0;
  if (!Put(EOT)) return kExit;
  t_.State = kTxAwaitEotReply;
  return kContinue;
}

// 207: only ACK, and the far end's cancel, count; anything else is ignored and the wait
// goes on.
// Kept: a NAK in reply to EOT does not bring the next EOT sooner, nor is it counted in
// NakCount; only a silent second does.
Step Sender::AwaitEotReply() {
  // After a streaming receiver's ACK the wait lasts as long as the quiet that makes it the
  // EOT's, not a whole poll longer.
  const bool quietAfterAck = xy_.NCGchar == NCG_STREAM && xy_.StreamEotAcked != 0;
  const uint32_t sinceAck = d_.host().Tick() - xy_.StreamEotAckTick;
  const uint32_t quietLeft = sinceAck >= kStreamQuietMs ? 0 : kStreamQuietMs - sinceAck;
  int32_t byte = quietAfterAck ? Classify(d_.GetByteBefore(quietLeft)) : Listen();
  if (byte == kNothingWaiting && xy_.NCGchar == NCG_STREAM) return StreamedEotReply(byte);
  if (byte == kNothingWaiting) {
    if (!d_.StrictlyAfter(Limit())) return kContinue;
    xy_.RetryLimit = ToInt(xy_.RetryLimit - 1);
    if (xy_.RetryLimit <= 0) return Stop(LimitCode());
    t_.State = kTxSendEot;
    return kContinue;
  }
  if (byte < 0) return kExit;
  if (byte == kCancelHeard) return Stop(kCancelled);
  if (xy_.NCGchar == NCG_STREAM) return StreamedEotReply(byte);
  if (byte != ACK) return kContinue;
  return EotAcked();
}

// A streaming receiver answers nothing but the EOT: with an ACK (some with two, before the
// next handshake). A receiver whose 'C' or NAK reached us as 'G' answers every packet: its
// ACKs can still be on their way when the EOT goes, and the first of them would pass for the
// EOT's. So the ACK counts once the line has stayed quiet for a moment after it, or once
// another byte (the next handshake, left for its wait) follows; a third ACK, or a NAK
// after an ACK, means the receiver is not streaming (-310), as while the packets streamed.
Step Sender::StreamedEotReply(int32_t byte) {
  const uint32_t now = d_.host().Tick();
  if (byte == kNothingWaiting) {
    if (xy_.StreamEotAcked != 0 && now - xy_.StreamEotAckTick >= kStreamQuietMs) return EotAcked();
    if (!d_.StrictlyAfter(Limit())) return kContinue;
    if (xy_.StreamEotAcked != 0) return EotAcked();
    xy_.RetryLimit = ToInt(xy_.RetryLimit - 1);
    if (xy_.RetryLimit <= 0) return Stop(LimitCode());
    t_.State = kTxSendEot;
    return kContinue;
  }
  if (xy_.StreamEotAcked != 0 && byte != ACK && byte != NAK && byte != kLoneCan) {
    d_.host().SioUnGetc(Port(), byte);  // the next handshake, for its own wait
    --d_.data().BytesReceived;
    return EotAcked();
  }
  if (xy_.StreamEotAcked != 0 && (byte == NAK || (byte == ACK && xy_.StreamEotAcked >= 2))) {
    d_.Message("COM%d: receiver is not streaming (%02XH after the EOT's ACK)", Port() + 1,
               static_cast<unsigned>(byte));
    return Stop(kOutOfSync);
  }
  if (byte == ACK) {
    xy_.StreamEotAcked = ToInt(xy_.StreamEotAcked + 1);
    xy_.StreamEotAckTick = now;
  }
  return kContinue;
}

Step Sender::EotAcked() {
  if (Level(1)) d_.Message("COM%d: EOT was ACKed", Port() + 1);
  t_.FilesDone = ToInt(t_.FilesDone + 1);
  if (t_.BatchFlag) {
    t_.FileBytesDone = 0;  // the next file's, from here on
    t_.FileBytesTotal = 0;
    t_.FileName[0] = '\0';  // the next file, or the header that ends the batch
    t_.State = kTxOpenFile;
    return kContinue;
  }
  d_.ErrorStop(kOk);
  return kExit;
}

}  // namespace

Step RunXySender(Driver& driver) { return RunMachine(driver, kSenderStates); }

FERROW_NAMESPACE_END

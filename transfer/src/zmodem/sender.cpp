// The ZMODEM sender: states 600 to 613, one handler each, and the table that lists them
// with their waits. Frames go out through the encoder; what comes back is read through the
// decoder, a byte at a time, without waiting while data streams.
#include "zmodem/sender.h"

#include <cstdio>
#include <cstring>

#include "driver.h"
#include "ferrow32.h"
#include "machine.h"
#include "packets.h"
#include "state_table.h"
#include "zmodem/crc.h"
#include "zmodem/sender_states.h"

FERROW_NAMESPACE_BEGIN

using zmodem::Event;
using zmodem::EventKind;

namespace {

constexpr uint32_t kInitWaitMs = 10000;
constexpr Int kInitTries = 4;
// A 'C' or NAK followed by this much quiet at the start is a YMODEM receiver's ask.
constexpr uint32_t kYmodemAskQuietMs =
    200;  // about 40 s, under the 50 s after which rz falls back to YMODEM
constexpr uint32_t kReplyWaitMs = 10000;
constexpr Int kReplyTries = 5;
constexpr Int kFinTries = 3;
// How long the data on its way takes to arrive while the line's pace is not known yet (a
// ZRPOS repeated within this time is taken for one caused by the same data).
constexpr uint32_t kUnknownDrainMs = 1000;
// What the receiver and the back channel add to the time the data on its way takes.
constexpr uint32_t kTurnaroundMs = 100;
// Data on its way that takes at least this long to arrive can bring repeated ZRPOS.
constexpr uint32_t kStaleDrainMs = 300;
// Once the pace is known the data runs ahead of what the receiver confirmed by about this
// much of the line's time, never less than kLeastAhead bytes: a ZRPOS then throws little
// away. (A line that buffers seconds of data would otherwise lose those seconds per error.)
constexpr uint32_t kAheadMs = 250;
constexpr uint32_t kLeastAhead = 4096;
constexpr uint32_t kRateSampleMs = 300;  // a pace is measured over at least this long
// The ZCRCW after a ZRPOS, or a ZEOF, whose answer is late is sent again this often at most
// before the state's own limit applies.
constexpr uint8_t kQuickTries = 8;
// While data streams, one call of tqDriver writes for about this long at most.
constexpr uint32_t kStreamBudgetMs = 250;
// A write that took no longer than this found room at once; one that took this long waited.
constexpr uint32_t kQuickWriteMs = 1;
constexpr uint32_t kSlowWriteMs = 100;
// A write that held its step this long waited for room on the line: in steps that never
// wait, the data then runs less far ahead (at least kLeastHeld bytes).
constexpr uint32_t kWaitedWriteMs = 20;
constexpr uint32_t kLeastHeld = 1024;
// Bytes one look at the back channel reads at most.
constexpr int kLookLimit = 4096;
// Without a window a ZCRCQ goes this often, so that the position the receiver confirmed
// stays recent: a time-out then resends little, and the progress moves.
constexpr uint32_t kQueryInterval = 16 * 1024;
constexpr uint32_t kUnansweredLimit = 8 * kQueryInterval;
constexpr uint16_t kSmallestBlock = 64;
constexpr uint16_t kLargestBlock = zmodem::kMaxSubpacket;
constexpr uint16_t kCleanRunToGrow = 4;  // clean subpackets before the size doubles
// The CRC of a file for ZCRC is read this much per step.
constexpr uint32_t kCrcBytesPerStep = 8 * zmodem::kMaxSubpacket;
constexpr int64_t kMaxFileSize = INT32_MAX;

constexpr Step kContinue = Step::kContinue;
constexpr Step kExit = Step::kExit;

class ZSender final {
 public:
  ZSender(Driver& driver, const StateRow<ZSender>& row)
      : d_(driver), t_(driver.s()), z_(driver.data().ZTx), row_(row) {}

  Step Begin();          // 600
  Step AwaitInit();      // 601
  Step SendInit();       // 602
  Step AwaitInitAck();   // 603
  Step OpenFile();       // 604
  Step SendFile();       // 605
  Step AwaitFilePos();   // 606
  Step StartData();      // 607
  Step Stream();         // 608
  Step AwaitAck();       // 609
  Step AwaitEofReply();  // 610
  Step FileCrc();        // 611
  Step SendFin();        // 612
  Step AwaitFin();       // 613

 private:
  Event Look(bool wait);
  // What a reply wait does when its limit passes unanswered, or when the answer came damaged.
  using Resend = Step (ZSender::*)();
  // What a reply wait does before its limit when nothing came: true when it acted (*step).
  using Early = bool (ZSender::*)(Step*);
  bool AwaitReply(Int tries, Resend resend, Resend damaged, Event* e, Step* step,
                  Early early = nullptr);
  bool AckIsLate(Step* step);
  bool YmodemAsked(Step* step);
  void NoteYmodemAsk(uint8_t byte);
  bool EofAnswerIsLate(Step* step);
  Step GiveUp();
  Step ResendRqinit();
  Step ResendEof();
  Step ResendFromAcked();
  Step RetryFromAcked();
  Step AskPositionAtEnd();
  bool Stopped() const { return t_.State == 0; }
  Step Stop(int32_t code) {
    d_.ErrorStop(code);
    return kExit;
  }
  Step Go(Int state) {
    t_.State = state;
    return kContinue;
  }
  // The wait of the running state has passed its limit.
  bool LimitPassed() { return d_.StrictlyAfter(row_.limitMs); }
  bool Level(Int level) const { return d_.data().DebugLevel >= level; }
  Int Port() const { return d_.Port(); }

  bool Send(const uint8_t* bytes, size_t count) {
    return d_.PutBytes(bytes, static_cast<Int>(count)) >= 0;
  }
  bool SendHex(uint8_t type, uint32_t number);
  bool SendHexFlags(uint8_t type, uint8_t zf0);
  bool SendBinary(uint8_t type, const uint8_t args[4]);
  bool SendBinaryNumber(uint8_t type, uint32_t number);
  void Queue(size_t count) { z_.pendingEnd += static_cast<uint32_t>(count); }
  bool WriteChunk();

  void TakeInit(const Event& e);
  Step Common(const Event& e);
  void Reposition(uint32_t position, bool error);
  Step SkipFile();
  Step FileDone();
  Step NextSubpacket();
  void TakeAck(uint32_t value);
  bool MustWait() const;
  Step Probe();
  void Grow();
  Step TakeRpos(uint32_t position);
  bool Completed(const Event& e);
  bool CloseFrame();
  Step CompletedFile();
  bool SendEof();
  uint32_t DrainMs(uint32_t bytes) const;
  uint32_t Ahead() const;
  uint32_t PacedAhead() const;
  uint32_t AheadUntilPaced() const;
  void NoteLineFull(uint32_t unsent);
  uint32_t QueryInterval() const;
  bool Passed(uint32_t tick) { return static_cast<int32_t>(d_.host().Tick() - tick) >= 0; }

  Driver& d_;
  TransferSession& t_;
  zmodem::SenderSession& z_;
  const StateRow<ZSender>& row_;
};

// The sender's states and their waits. A wait's limit is measured from TimerStart; the
// state polls once per step (about 275 ms when the line is silent). In every wait five
// CANs are the far end's cancel (-309), and ZABORT or ZFERR end the session the same way.
// clang-format off
constexpr StateRow<ZSender> kZSenderStates[] = {
    {kZTxBegin, "Begin", &ZSender::Begin, 0, 0, nullptr, nullptr},
    {kZTxAwaitInit, "AwaitInit", &ZSender::AwaitInit,
     kInitWaitMs, kNoStartChar, "ZRQINIT again; after the fourth, stop",
     "600, and each ZRQINIT; a damaged ZRINIT brings the next ZRQINIT at once"},
    {kZTxSendInit, "SendInit", &ZSender::SendInit, 0, 0, nullptr, nullptr},
    {kZTxAwaitInitAck, "AwaitInitAck", &ZSender::AwaitInitAck,
     kReplyWaitMs, kTimedOut, "ZSINIT again; after the fifth, stop", "602"},
    {kZTxOpenFile, "OpenFile", &ZSender::OpenFile, 0, 0, nullptr, nullptr},
    {kZTxSendFile, "SendFile", &ZSender::SendFile, 0, 0, nullptr, nullptr},
    {kZTxAwaitFilePos, "AwaitFilePos", &ZSender::AwaitFilePos,
     kReplyWaitMs, kTimedOut, "ZFILE again; after the fifth, stop",
     "605, and the ZCRC answer of 611; a stale ZRINIT leaves it running"},
    {kZTxStartData, "StartData", &ZSender::StartData, 0, 0, nullptr, nullptr},
    {kZTxStream, "Stream", &ZSender::Stream, 0, 0, nullptr, nullptr},
    {kZTxAwaitAck, "AwaitAck", &ZSender::AwaitAck,
     kReplyWaitMs, kTimedOut, "resend from the last confirmed position; after five, stop",
     "608, when a ZCRCW went or the window is full; each ZACK that frees it"},
    {kZTxAwaitEofReply, "AwaitEofReply", &ZSender::AwaitEofReply,
     kReplyWaitMs, kTimedOut, "ZEOF again; after the fifth, stop", "608, with each ZEOF"},
    {kZTxFileCrc, "FileCrc", &ZSender::FileCrc, 0, 0, nullptr, nullptr},
    {kZTxSendFin, "SendFin", &ZSender::SendFin, 0, 0, nullptr, nullptr},
    {kZTxAwaitFin, "AwaitFin", &ZSender::AwaitFin,
     kReplyWaitMs, 0, "ZFIN again; after the third, the session ends as done (every file was "
     "confirmed)", "612"},
};
// clang-format on

static_assert(ListsEachStateOnce(kZSenderStates, kZTxBegin, kZTxAwaitFin),
              "every state from 600 to 613 has one row");

bool ZSender::SendHex(uint8_t type, uint32_t number) {
  uint8_t args[4];
  zmodem::SetHeaderNumber(args, number);
  uint8_t out[zmodem::kHexHeaderMax];
  return Send(out, z_.encoder.HexHeader(type, args, out));
}

bool ZSender::SendHexFlags(uint8_t type, uint8_t zf0) {
  const uint8_t args[4] = {0, 0, 0, zf0};
  uint8_t out[zmodem::kHexHeaderMax];
  return Send(out, z_.encoder.HexHeader(type, args, out));
}

bool ZSender::SendBinary(uint8_t type, const uint8_t args[4]) {
  uint8_t out[zmodem::kBinaryHeaderMax];
  return Send(out, z_.encoder.BinaryHeader(type, args, z_.crc32, out));
}

bool ZSender::SendBinaryNumber(uint8_t type, uint32_t number) {
  uint8_t args[4];
  zmodem::SetHeaderNumber(args, number);
  return SendBinary(type, args);
}

// What the back channel brought: a header, a damaged header or the far end's cancel; kNone
// when nothing complete has arrived. wait: a byte is waited for (GetByte's bound) at the
// start and while a header is partly in; otherwise only what has arrived is read.
Event ZSender::Look(bool wait) {
  Host& host = d_.host();
  for (int i = 0; i < kLookLimit; ++i) {
    int32_t byte;
    if (wait && (i == 0 || z_.decoder.InFrame())) {
      byte = d_.GetByte();
    } else {
      byte = host.SioGetc(Port());
      if (byte >= 0) {
        d_.data().LastByteReceived = static_cast<uint8_t>(byte);
        ++d_.data().BytesReceived;
      }
    }
    if (byte == kNothingWaiting) break;
    if (byte < 0) {
      d_.ErrorStop(byte);
      break;
    }
    if (t_.State == kZTxAwaitInit) NoteYmodemAsk(static_cast<uint8_t>(byte));
    Event e = z_.decoder.Feed(static_cast<uint8_t>(byte));
    if (e.kind == EventKind::kHeader || e.kind == EventKind::kBadHeader ||
        e.kind == EventKind::kCancel) {
      if (Level(2) && e.kind == EventKind::kHeader) {
        d_.Message("COM%d: ZMODEM got header %u (%lu)", Port() + 1, static_cast<unsigned>(e.type),
                   static_cast<unsigned long>(e.number()));
      }
      return e;
    }
  }
  return Event{};
}

// The answers every wait gives alike; kContinue when the event is the state's own business.
Step ZSender::Common(const Event& e) {
  if (e.kind == EventKind::kCancel) return Stop(kCancelled);
  if (e.kind != EventKind::kHeader) return kContinue;
  if (e.type == zmodem::ZABORT || e.type == zmodem::ZFERR ||
      (e.type == zmodem::ZFIN && t_.State != kZTxAwaitFin)) {
    d_.Message("!COM%d: ZMODEM: the receiver ended the session (frame %u)", Port() + 1,
               static_cast<unsigned>(e.type));
    return Stop(kCancelled);
  }
  return kContinue;
}

// The start every reply wait shares. The back channel is read (waiting up to GetByte's
// bound); the far end's cancel, ZABORT and ZFERR stop the session. Nothing within the
// state's limit: after `tries` sends the wait gives up, otherwise `resend` runs. A damaged
// header runs `damaged` at once (without counting a try); `early`, when given, may act on
// the silence before the limit. Returns true with *e a header for the state to act on; false
// when the step is decided, with what it returns in *step.
bool ZSender::AwaitReply(Int tries, Resend resend, Resend damaged, Event* e, Step* step,
                         Early early) {
  *e = Look(true);
  *step = kExit;
  if (Stopped() || Common(*e) == kExit) return false;
  switch (e->kind) {
    case EventKind::kNone:
      if (early && (this->*early)(step)) return false;
      if (!LimitPassed()) return false;
      *step = t_.Tries >= tries ? GiveUp() : (this->*resend)();
      return false;
    case EventKind::kBadHeader:
      *step = (this->*damaged)();
      return false;
    case EventKind::kHeader:
      return true;
    default:
      *step = kContinue;  // text, or a subpacket without its header
      return false;
  }
}

// The last try of a wait went unanswered: the session ends with the state's code. Only the
// wait for the closing ZFIN ends well, since every file was confirmed before it.
Step ZSender::GiveUp() {
  if (row_.limitCode == kOk)
    d_.Message("COM%d: ZMODEM: no ZFIN from the receiver; every file was confirmed", Port() + 1);
  return Stop(row_.limitCode);
}

Step ZSender::ResendRqinit() {
  t_.Tries = ToInt(t_.Tries + 1);
  if (!SendHex(zmodem::ZRQINIT, 0)) return kExit;
  d_.StartTimer();
  return kContinue;
}

Step ZSender::ResendEof() {
  t_.Tries = ToInt(t_.Tries + 1);
  if (!SendEof()) return kExit;
  d_.StartTimer();
  return kContinue;
}

// A damaged answer to a ZCRCW or a full window: the data again from the last confirmed
// position (a receiver in step acknowledges the new ZCRCW, one that lost data asks by ZRPOS).
Step ZSender::ResendFromAcked() {
  Reposition(z_.acked, true);
  return Stopped() ? kExit : Go(kZTxStartData);
}

// No answer at all: the same, and it counts as a try.
Step ZSender::RetryFromAcked() {
  t_.Tries = ToInt(t_.Tries + 1);
  return ResendFromAcked();
}

// A damaged answer to the ZEOF, a ZRINIT or a ZRPOS: an empty frame at the end asks the
// receiver where it is.
// The ZCRCW after a ZRPOS is late: it or its ZACK was lost or damaged on the way. Or the
// stream waits for the window and the ZACK is late: one more subpacket asks again.
bool ZSender::AckIsLate(Step* step) {
  if (z_.ackWanted != 0 && z_.rate != 0 && z_.quickTries < kQuickTries && Passed(z_.replyDue)) {
    ++z_.quickTries;
    *step = ResendFromAcked();
    return true;
  }
  if (z_.ackWanted == 0 && !z_.nudged &&
      d_.Elapsed() >= DrainMs(z_.offset - z_.acked) + kTurnaroundMs) {
    z_.nudge = z_.nudged = true;
    *step = Go(kZTxStream);
    return true;
  }
  return false;
}

// The ZEOF's answer is late: the ZEOF again, a few times sooner than the state's limit.
bool ZSender::EofAnswerIsLate(Step* step) {
  if (z_.rate == 0 || z_.quickTries >= kQuickTries || !Passed(z_.replyDue)) return false;
  ++z_.quickTries;
  *step = SendEof() ? kContinue : kExit;
  return true;
}

Step ZSender::AskPositionAtEnd() {
  Reposition(z_.fileSize, false);
  if (Stopped()) return kExit;
  z_.waitFirst = true;
  return Go(kZTxStartData);
}

// 600: "rz\r" (which starts a receiver at a shell on the far end), then ZRQINIT.
Step ZSender::Begin() {
  const uint32_t options = z_.options;
  z_ = zmodem::SenderSession{};
  z_.options = options;
  z_.encoder.SetEscapeAll((options & TQ_Z_ESCAPE_ALL) != 0);
  static const uint8_t kPrefix[3] = {'r', 'z', '\r'};
  if (!Send(kPrefix, sizeof kPrefix)) return kExit;
  z_.prefixSent = true;
  if (!SendHex(zmodem::ZRQINIT, 0)) return kExit;
  t_.Tries = 1;
  d_.StartTimer();
  return Go(kZTxAwaitInit);
}

// A YMODEM receiver asks with 'C' (or NAK) and then waits: such a byte outside a frame with
// nothing after it but flow control. Any other byte (a header, text) takes the ask back.
void ZSender::NoteYmodemAsk(uint8_t byte) {
  if (byte == 0x11 || byte == 0x13 || byte == 0x91 || byte == 0x93) return;
  if ((byte == 'C' || byte == NAK) && !z_.decoder.InFrame()) {
    z_.ymodemAsk = byte;
    z_.askTick = d_.host().Tick();
  } else {
    z_.ymodemAsk = 0;
  }
}

// The receiver asked for YMODEM instead of answering with ZRINIT: the files go that way. Its
// ask goes back to the line for the YMODEM sender to read.
bool ZSender::YmodemAsked(Step* step) {
  if (z_.ymodemAsk == 0 || d_.host().Tick() - z_.askTick < kYmodemAskQuietMs) return false;
  d_.Message("COM%d: ZMODEM: the receiver asks for YMODEM (%s); the files go by YMODEM", Port() + 1,
             z_.ymodemAsk == 'C' ? "'C'" : "NAK");
  d_.host().SioUnGetc(Port(), z_.ymodemAsk);
  d_.ZmodemSendBecomesYmodem();
  *step = kContinue;
  return true;
}

void ZSender::TakeInit(const Event& e) {
  z_.receiverFlags = e.args[zmodem::ZF0];
  z_.crc32 = (z_.receiverFlags & zmodem::CANFC32) != 0;
  z_.ackEach = (z_.receiverFlags & zmodem::CANFDX) == 0;
  z_.segment = uint32_t{e.args[zmodem::ZP0]} | uint32_t{e.args[zmodem::ZP1]} << 8;
  if (z_.receiverFlags & zmodem::ESCCTL) z_.encoder.SetEscapeAll(true);
  z_.window = (z_.options & TQ_Z_WINDOW_MASK) * 1024u;
  if (Level(1)) {
    d_.Message("COM%d: ZRINIT flags=%02x buffer=%lu", Port() + 1,
               static_cast<unsigned>(z_.receiverFlags), static_cast<unsigned long>(z_.segment));
  }
}

// 601: the receiver's ZRINIT. A damaged one is asked for again at once; a YMODEM receiver's
// 'C' or NAK hands the send over to YMODEM.
Step ZSender::AwaitInit() {
  Event e;
  Step step;
  if (!AwaitReply(kInitTries, &ZSender::ResendRqinit, &ZSender::ResendRqinit, &e, &step,
                  &ZSender::YmodemAsked))
    return step;
  if (e.type == zmodem::ZCHALLENGE) {
    SendHex(zmodem::ZACK, e.number());
    return kContinue;
  }
  if (e.type != zmodem::ZRINIT) return kContinue;
  TakeInit(e);
  t_.Tries = 0;
  return Go((z_.options & TQ_Z_ESCAPE_ALL) ? kZTxSendInit : kZTxOpenFile);
}

// 602: ZSINIT asks the receiver to escape every control character, and to expect that of
// us. Its own subpacket (an empty attention string) is escaped already: the receiver
// applies the flag from the header on.
Step ZSender::SendInit() {
  z_.encoder.SetEscapeAll(true);
  if (!SendHexFlags(zmodem::ZSINIT, zmodem::TESCCTL)) return kExit;
  const uint8_t attention[1] = {0};
  uint8_t out[zmodem::SubpacketMax(1)];
  if (!Send(out, z_.encoder.Subpacket(attention, 1, zmodem::ZCRCW, false, out))) return kExit;
  t_.Tries = ToInt(t_.Tries + 1);
  d_.StartTimer();
  return Go(kZTxAwaitInitAck);
}

// 603: ZACK of the ZSINIT; a second ZRINIT of the start is stale.
Step ZSender::AwaitInitAck() {
  Event e;
  Step step;
  if (!AwaitReply(kReplyTries, &ZSender::SendInit, &ZSender::SendInit, &e, &step)) return step;
  if (e.type == zmodem::ZNAK) return SendInit();
  if (e.type == zmodem::ZACK) {
    t_.Tries = 0;
    return Go(kZTxOpenFile);
  }
  return kContinue;
}

// 604: the next file: the one tqStartZTx named, then each tqNextFile handed over. Without
// one the session ends.
Step ZSender::OpenFile() {
  if (t_.FileName[0] == '\0' && t_.NextFileName[0] != '\0') {
    std::memcpy(t_.FileName, t_.NextFileName, sizeof t_.FileName);
    t_.NextFileName[0] = '\0';
    t_.FileNameTooLong = 0;
  }
  if (t_.FileNameTooLong) return Stop(kCannotOpenFile);
  if (t_.FileName[0] == '\0') {
    // The caller gets one return of tqDriver to hand over the next file: a small file can
    // be done within the call that took the last one.
    if (!z_.turnGiven) {
      z_.turnGiven = true;
      return kExit;
    }
    t_.EndOfBatch = 1;
    t_.Tries = 0;
    return Go(kZTxSendFin);
  }
  z_.turnGiven = false;
  Host& host = d_.host();
  int32_t handle = d_.OpenFileToRead(t_.FileName);
  if (handle < 0) return Stop(kCannotOpenFile);
  t_.FileHandle = static_cast<Int>(handle);
  int64_t length = host.Seek(handle, 0, SeekOrigin::kEnd);
  if (length < 0 || host.Seek(handle, 0, SeekOrigin::kBegin) != 0) return Stop(kCannotOpenFile);
  if (length > kMaxFileSize) return Stop(kFileTooLarge);
  z_.fileSize = static_cast<uint32_t>(length);
  t_.FileSize = static_cast<int32_t>(length);
  t_.FileBytesTotal = t_.FileSize;
  t_.FileBytesDone = 0;
  if (!host.FileStamp(handle, &z_.mtime, &z_.mode)) {
    z_.mtime = 0;        // the receiver takes the time of arrival
    z_.mode = 0100644u;  // a plain file, rw-r--r--
  }
  z_.offset = 0;
  z_.acked = 0;
  z_.rposSeen = false;
  z_.eofQueued = false;
  z_.eofSent = false;
  z_.pendingStart = z_.pendingEnd = 0;
  t_.Tries = 0;
  t_.PacketNumber = 0;
  if (Level(1)) {
    d_.Message("COM%d:ZTX FileName='%s' Size=%ld", Port() + 1, t_.FileName,
               static_cast<long>(t_.FileSize));
  }
  return Go(kZTxSendFile);
}

// 605: ZFILE and the file's information: its name without directories, length, time and
// mode in octal, serial 0, the files and bytes still to go as far as the driver knows them
// (this file, and the next one when tqNextFile has handed it over).
Step ZSender::SendFile() {
  const char* name = t_.FileName;
  for (const char* p = t_.FileName; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  char* info = reinterpret_cast<char*>(z_.data);
  const size_t nameLength = std::strlen(name);
  std::memcpy(info, name, nameLength + 1);
  const int filesLeft = t_.NextFileName[0] != '\0' ? 2 : 1;
  int written = std::snprintf(
      info + nameLength + 1, 96, "%lu %llo %lo 0 %d %lu", static_cast<unsigned long>(z_.fileSize),
      static_cast<unsigned long long>(z_.mtime > 0 ? z_.mtime : 0),
      static_cast<unsigned long>(z_.mode), filesLeft, static_cast<unsigned long>(z_.fileSize));
  const size_t size = nameLength + 1 + static_cast<size_t>(written) + 1;
  const uint8_t args[4] = {0, 0, 0,
                           static_cast<uint8_t>((z_.options & TQ_Z_RESUME) ? zmodem::ZCRESUM : 0)};
  if (!SendBinary(zmodem::ZFILE, args)) return kExit;
  uint8_t* out = z_.pending;
  if (!Send(out, z_.encoder.Subpacket(z_.data, size, zmodem::ZCRCW, z_.crc32, out))) return kExit;
  t_.Tries = ToInt(t_.Tries + 1);
  d_.StartTimer();
  return Go(kZTxAwaitFilePos);
}

// 606: where to start (ZRPOS), no thanks (ZSKIP), or first the CRC of our first bytes.
Step ZSender::AwaitFilePos() {
  Event e;
  Step step;
  // A damaged answer, most likely the ZRPOS: a repeated ZFILE brings it again.
  if (!AwaitReply(kReplyTries, &ZSender::SendFile, &ZSender::SendFile, &e, &step)) return step;
  switch (e.type) {
    case zmodem::ZRPOS:
      t_.Tries = 0;
      Reposition(e.number(), false);
      if (Stopped()) return kExit;
      return Go(kZTxStartData);
    case zmodem::ZSKIP:
      return SkipFile();
    case zmodem::ZNAK:
      return SendFile();
    case zmodem::ZCRC: {
      uint32_t length = e.number();
      z_.crcLength = length == 0 || length > z_.fileSize ? z_.fileSize : length;
      z_.crcDone = 0;
      z_.crcRegister = zmodem::kCrc32Start;
      if (d_.host().Seek(t_.FileHandle, 0, SeekOrigin::kBegin) != 0) return Stop(kDiskReadError);
      return Go(kZTxFileCrc);
    }
    default:
      return kContinue;  // a stale ZRINIT of the start, a stray ZACK
  }
}

// 611: the CRC-32 of the first bytes the receiver asked about, a piece per step.
Step ZSender::FileCrc() {
  uint32_t budget = kCrcBytesPerStep;
  while (z_.crcDone < z_.crcLength && budget > 0) {
    uint32_t want = z_.crcLength - z_.crcDone;
    if (want > sizeof z_.data) want = sizeof z_.data;
    int32_t got = d_.host().Read(t_.FileHandle, z_.data, static_cast<int32_t>(want));
    if (got <= 0) return Stop(kDiskReadError);
    z_.crcRegister = zmodem::Crc32Register(z_.data, static_cast<size_t>(got), z_.crcRegister);
    z_.crcDone += static_cast<uint32_t>(got);
    budget -= budget < static_cast<uint32_t>(got) ? budget : static_cast<uint32_t>(got);
  }
  if (z_.crcDone < z_.crcLength) return kExit;
  if (!SendBinaryNumber(zmodem::ZCRC, ~z_.crcRegister)) return kExit;
  if (Level(1)) {
    d_.Message("COM%d: ZCRC of %lu bytes = %08lx", Port() + 1,
               static_cast<unsigned long>(z_.crcLength),
               static_cast<unsigned long>(~z_.crcRegister));
  }
  d_.StartTimer();
  return Go(kZTxAwaitFilePos);
}

// Moves to where the receiver asked (never past the end: that position is clamped). error:
// the receiver lost data; a ZRPOS that repeats the last one within a second does not count
// again. After an error the first subpacket waits for its ZACK, so the stream starts again
// only once the receiver is back in step.
void ZSender::Reposition(uint32_t position, bool error) {
  if (position > z_.fileSize) position = z_.fileSize;
  const uint32_t now = d_.host().Tick();
  // What went on the line before our answer: until it has arrived, the receiver may ask for
  // this position again because of it.
  const uint32_t unsent = z_.pendingEnd - z_.pendingStart;
  const uint32_t written = z_.offset > unsent ? z_.offset - unsent : 0;
  // Only a line that holds much data on its way makes such repeats common; on a quick one a
  // repeat is a new error (our answer was damaged) and is obeyed at once.
  const uint32_t drain = DrainMs(written > position ? written - position : 0);
  z_.staleUntil = now + (drain >= kStaleDrainMs ? drain + kTurnaroundMs : 0);
  if (error) {
    // Without the pace, a repeat within kUnknownDrainMs may be caused by the same data (it
    // is obeyed, but it is not a new error).
    const bool repeat = z_.rposSeen && position == z_.lastRpos;
    if (!(repeat && z_.rate == 0 && now - z_.lastRposTick < kUnknownDrainMs)) {
      z_.blockSize = static_cast<uint16_t>(z_.blockSize / (repeat ? 4 : 2));
      if (z_.blockSize < kSmallestBlock) z_.blockSize = kSmallestBlock;
      t_.NakCount = ToInt(t_.NakCount + 1);
    }
    z_.waitFirst = true;
  }
  if (!error) {  // the file's start: the pace is sampled from here on
    z_.sampleTick = now;
    z_.sampleAcked = position;
  }
  z_.queryEnd = position;
  z_.nudge = z_.nudged = false;
  z_.rposSeen = true;
  z_.lastRpos = position;
  z_.lastRposTick = now;
  z_.cleanRun = 0;
  z_.offset = position;
  z_.acked = position;
  t_.FileBytesDone = static_cast<int32_t>(position);
  z_.ackWanted = 0;
  z_.eofQueued = false;
  z_.probe = false;
  // What is not on the line yet, the receiver would throw away.
  if (!CloseFrame()) return;
  if (d_.host().Seek(t_.FileHandle, position, SeekOrigin::kBegin) != position) {
    d_.ErrorStop(kDiskReadError);
    return;
  }
  if (Level(1)) {
    d_.Message("COM%d: ZRPOS %lu%s", Port() + 1, static_cast<unsigned long>(position),
               error ? " (resend)" : "");
  }
}

Step ZSender::SkipFile() {
  d_.Message("COM%d: ZMODEM: the receiver skipped '%s'", Port() + 1, t_.FileName);
  return FileDone();
}

Step ZSender::FileDone() {
  d_.CloseFile();
  t_.FileBytesDone = 0;  // the next file's, from here on
  t_.FileBytesTotal = 0;
  t_.FilesDone = ToInt(t_.FilesDone + 1);
  t_.FileName[0] = '\0';
  return Go(kZTxOpenFile);
}

// 607: a ZDATA frame from the current position.
Step ZSender::StartData() {
  if (!SendBinaryNumber(zmodem::ZDATA, z_.offset)) return kExit;
  z_.frameOpen = true;
  z_.frameStart = z_.offset;
  // Until the pace is known the first ZACK is asked for soon, so that it becomes known.
  z_.nextQuery = z_.offset + (z_.rate == 0 && z_.window == 0 ? kLeastAhead : QueryInterval());
  return Go(kZTxStream);
}

// Writes the next piece of what is pending; a piece never ends right after a ZDLE, so
// that a ZRPOS that cuts the rest never leaves half an escape on the line. The pieces grow
// while the line takes them at once (a fast line costs few calls) and shrink when a write
// has to wait for the line, so one write never holds the call long on a slow line.
bool ZSender::WriteChunk() {
  if (z_.chunk == 0) z_.chunk = zmodem::kWriteChunk;
  uint32_t end = z_.pendingStart + z_.chunk;
  if (end >= z_.pendingEnd) {
    end = z_.pendingEnd;
  } else if (z_.pending[end - 1] == zmodem::ZDLE) {
    ++end;
  }
  const uint32_t before = d_.host().Tick();
  if (!Send(z_.pending + z_.pendingStart, end - z_.pendingStart)) return false;
  const uint32_t took = d_.host().Tick() - before;
  if (took >= kWaitedWriteMs && d_.data().NoWait) NoteLineFull(z_.pendingEnd - end);
  if (took <= kQuickWriteMs && z_.chunk < zmodem::kLargestWriteChunk) {
    z_.chunk *= 2;
  } else if (took >= kSlowWriteMs && z_.chunk > zmodem::kSmallestWriteChunk) {
    z_.chunk /= 2;
  }
  z_.pendingStart = end;
  if (z_.pendingStart == z_.pendingEnd) z_.pendingStart = z_.pendingEnd = 0;
  return true;
}

// A write waited for room: what was ahead of the confirmed position then (`unsent` of it still
// waiting to be written) is more than the line holds. From now on the data runs at most half
// of that ahead, since the subpacket that reaches the limit may pass it by half the limit:
// the loop's other ports are not held by this one's writes again.
void ZSender::NoteLineFull(uint32_t unsent) {
  const uint32_t ahead = z_.offset - z_.acked;
  uint32_t holds = (ahead > unsent ? ahead - unsent : 0) / 2;
  if (holds < kLeastHeld) holds = kLeastHeld;
  if (z_.lineHolds == 0 || holds < z_.lineHolds) {
    z_.lineHolds = holds;
    if (Level(1)) {
      d_.Message("COM%d: ZMODEM: a write waited for the line; %lu bytes ahead at most", Port() + 1,
                 static_cast<unsigned long>(holds));
    }
  }
}

// A ZACK: the receiver holds everything before value. One that answers the ZCRCW waited
// for ends the wait.
void ZSender::TakeAck(uint32_t value) {
  if (value > z_.acked && value <= z_.offset) {
    z_.acked = value;
    t_.FileBytesDone = static_cast<int32_t>(value);
    t_.Tries = 0;  // the receiver is there and keeps up
    z_.quickTries = 0;
    z_.nudged = false;
    // The pace: a sample that is lower than the last lowers it only a little (a wait or a
    // repair inside the sample made it low, not the line).
    const uint32_t now = d_.host().Tick();
    const uint32_t took = now - z_.sampleTick;
    if (took >= kRateSampleMs) {
      const uint64_t sample = uint64_t{value - z_.sampleAcked} * 1000u / took;
      const uint32_t measured = sample > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sample);
      z_.rate = measured >= z_.rate ? measured : z_.rate - (z_.rate - measured) / 16;
      z_.sampleTick = now;
      z_.sampleAcked = value;
    }
  }
  if (z_.ackWanted && z_.acked >= z_.ackWanted) z_.ackWanted = 0;
}

// Without a window of its own the stream still stops when the receiver has answered none
// of several ZCRCQ: a receiver that died says nothing, and the wait's limit then ends it.
// Past the limit the stream waits only while a ZACK is owed: the subpacket that reaches the
// limit asks for one (a limit that shrank mid-frame gets that subpacket first).
bool ZSender::MustWait() const {
  if (z_.ackWanted != 0) return true;
  return z_.offset - z_.acked >= Ahead() && z_.queryEnd > z_.acked && !z_.nudge;
}

// Milliseconds the line takes to carry bytes, at the pace measured.
uint32_t ZSender::DrainMs(uint32_t bytes) const {
  if (z_.rate == 0) return kUnknownDrainMs;
  const uint64_t ms = uint64_t{bytes} * 1000u / z_.rate;
  return ms > kReplyWaitMs ? kReplyWaitMs : static_cast<uint32_t>(ms);
}

// How far the data may run ahead of the confirmed position: the window when there is one,
// else about kAheadMs of the line once its pace is known, and never more than a line whose
// fullness made a write wait was found to hold (steps that never wait only).
uint32_t ZSender::Ahead() const {
  if (z_.window != 0) return z_.window;
  const uint32_t ahead = PacedAhead();
  return z_.lineHolds != 0 && ahead > z_.lineHolds ? z_.lineHolds : ahead;
}

uint32_t ZSender::PacedAhead() const {
  if (z_.rate == 0) return d_.data().NoWait ? AheadUntilPaced() : kUnansweredLimit;
  const uint64_t ahead = uint64_t{z_.rate} * kAheadMs / 1000u;
  if (ahead < kLeastAhead) return kLeastAhead;
  return ahead > kUnansweredLimit ? kUnansweredLimit : static_cast<uint32_t>(ahead);
}

// Before the pace is known, a driver whose steps never wait (one loop drives many ports)
// must not fill the line's buffers: once they are full every write waits for the line, and
// that wait holds every other port of the loop (a step wrote for its whole stream budget and
// the receivers' answers on the other ports lay unread for seconds). So the data runs
// kLeastAhead ahead of the file's start, then twice what the receiver confirmed since, until
// a ZACK that comes late enough measures the pace. A driver that may wait keeps the wider
// limit: its write waits only for its own line.
uint32_t ZSender::AheadUntilPaced() const {
  const uint32_t confirmed = z_.acked > z_.sampleAcked ? z_.acked - z_.sampleAcked : 0;
  const uint64_t twice = uint64_t{confirmed} * 2u;
  if (twice < kLeastAhead) return kLeastAhead;
  return twice > kUnansweredLimit ? kUnansweredLimit : static_cast<uint32_t>(twice);
}

uint32_t ZSender::QueryInterval() const {
  if (z_.window != 0) return z_.window / 4;
  const uint32_t quarter = Ahead() / 4;
  return quarter < kQueryInterval ? quarter : kQueryInterval;
}

void ZSender::Grow() {
  if (++z_.cleanRun < kCleanRunToGrow || z_.blockSize >= kLargestBlock) return;
  z_.cleanRun = 0;
  z_.blockSize = static_cast<uint16_t>(z_.blockSize * 2);
  if (z_.blockSize > kLargestBlock) z_.blockSize = kLargestBlock;
}

// The next subpacket into the pending bytes, its end chosen by what must be waited for:
// ZCRCW ends a frame that waits for its ZACK (after an error, a receiver that cannot take
// a stream, the end of a segment of the receiver's buffer), ZCRCE ends the file's data,
// ZCRCQ asks for a ZACK without stopping (the window), ZCRCG goes on.
Step ZSender::NextSubpacket() {
  uint32_t count = z_.fileSize - z_.offset;
  if (count > z_.blockSize) count = z_.blockSize;
  if (z_.window) {
    uint32_t quarter = z_.window / 4 < kSmallestBlock ? kSmallestBlock : z_.window / 4;
    if (count > quarter) count = quarter;
  } else if (count > Ahead() / 2 && count > 1024) {
    // Two subpackets fit in what may run ahead.
    count = Ahead() / 2 > 1024 ? Ahead() / 2 : 1024;
  }
  bool segmentEnds = false;
  if (z_.segment) {
    uint32_t room = z_.frameStart + z_.segment - z_.offset;
    if (count >= room) {
      count = room;
      segmentEnds = true;
    }
  }
  if (count > 0) {
    int32_t got = d_.host().Read(t_.FileHandle, z_.data, static_cast<int32_t>(count));
    if (got != static_cast<int32_t>(count)) return Stop(kDiskReadError);
  }
  const bool last = z_.offset + count == z_.fileSize;
  if (z_.nextQuery > z_.offset + QueryInterval()) z_.nextQuery = z_.offset + QueryInterval();
  uint8_t marker = zmodem::ZCRCG;
  if (z_.waitFirst || z_.ackEach || segmentEnds) {
    marker = zmodem::ZCRCW;
  } else if (last) {
    marker = zmodem::ZCRCE;
  } else if (z_.offset + count >= z_.nextQuery || z_.offset + count - z_.acked >= Ahead() ||
             z_.nudge) {
    marker = zmodem::ZCRCQ;
  }
  z_.nudge = false;
  Queue(z_.encoder.Subpacket(z_.data, count, marker, z_.crc32, z_.pending + z_.pendingEnd));
  z_.offset += count;
  t_.PacketNumber = ToInt(t_.PacketNumber + 1);
  Grow();
  if (Level(2)) {
    d_.Message("COM%d: ZDATA %lu+%lu %c", Port() + 1, static_cast<unsigned long>(z_.offset - count),
               static_cast<unsigned long>(count), marker);
  }
  switch (marker) {
    case zmodem::ZCRCW: {
      z_.waitFirst = false;
      z_.frameOpen = false;
      z_.ackWanted = z_.offset;
      z_.queryEnd = z_.offset;
      // Its ZACK comes once what was on the line before it and it itself have arrived.
      const uint32_t from = static_cast<int32_t>(z_.staleUntil - d_.host().Tick()) > 0
                                ? z_.staleUntil
                                : d_.host().Tick();
      z_.replyDue = from + DrainMs(count + zmodem::kBinaryHeaderMax) + kTurnaroundMs;
      break;
    }
    case zmodem::ZCRCE:
      z_.frameOpen = false;
      z_.eofQueued = true;
      break;
    case zmodem::ZCRCQ:
      z_.nextQuery = z_.offset + QueryInterval();
      z_.queryEnd = z_.offset;
      break;
    default:
      break;
  }
  return kContinue;
}

// A ZRPOS while data goes or after the ZEOF. Once the pace is known, the one just obeyed,
// again before our answer could have arrived, was caused by data sent before that answer:
// it is ignored (obeying it would send the same data again behind our answer, and the
// receiver would ask again for each copy).
Step ZSender::TakeRpos(uint32_t position) {
  if (z_.rate != 0 && z_.rposSeen && position == z_.lastRpos && !Passed(z_.staleUntil)) {
    if (Level(2)) {
      d_.Message("COM%d: ZRPOS %lu again, sent before our answer came: ignored", Port() + 1,
                 static_cast<unsigned long>(position));
    }
    return kContinue;
  }
  Reposition(position, true);
  return Stopped() ? kExit : Go(kZTxStartData);
}

// A ZRINIT after this file's ZEOF went: the receiver has the whole file, even when a late
// ZRPOS had sent us back into the data meanwhile (its ZEOF answer is this ZRINIT).
bool ZSender::Completed(const Event& e) {
  return e.kind == EventKind::kHeader && e.type == zmodem::ZRINIT && z_.eofSent;
}

// Drops what is not on the line yet and ends the frame on the line with an empty ZCRCE:
// after a subpacket cut short, its marker and check bytes end the cut one (as damaged) in a
// decoder that still reads data, so the next header is seen whole.
bool ZSender::CloseFrame() {
  const bool cut = z_.pendingStart > 0;
  z_.pendingStart = z_.pendingEnd = 0;
  if (cut || z_.frameOpen) {
    z_.frameOpen = false;
    Queue(z_.encoder.Subpacket(z_.data, 0, zmodem::ZCRCE, z_.crc32, z_.pending));
    while (z_.pendingEnd > 0)
      if (!WriteChunk()) return false;
  }
  return true;
}

Step ZSender::CompletedFile() {
  if (Level(1)) d_.Message("COM%d: ZRINIT: the receiver has the whole file", Port() + 1);
  if (!CloseFrame()) return kExit;
  return FileDone();
}

bool ZSender::SendEof() {
  if (!SendBinaryNumber(zmodem::ZEOF, z_.fileSize)) return false;
  z_.eofSent = true;
  z_.replyDue =
      d_.host().Tick() + DrainMs(z_.offset - z_.acked + zmodem::kBinaryHeaderMax) + kTurnaroundMs;
  return true;
}

// A damaged header came while data streamed: most likely a ZRPOS, but its position is lost.
// The frame is closed (an empty ZCRCE) and a new one asks for a ZACK at once: a receiver in
// step takes it and acknowledges, one that lost data answers ZRPOS with its position.
Step ZSender::Probe() {
  z_.probe = false;
  if (z_.frameOpen) {
    Queue(z_.encoder.Subpacket(z_.data, 0, zmodem::ZCRCE, z_.crc32, z_.pending + z_.pendingEnd));
    while (z_.pendingEnd > 0)
      if (!WriteChunk()) return kExit;
  }
  z_.waitFirst = true;
  z_.eofQueued = false;
  return Go(kZTxStartData);
}

// 608: data, written a piece at a time; between two pieces the back channel is read
// without waiting, so a ZRPOS is obeyed before more goes out.
Step ZSender::Stream() {
  const uint32_t now = d_.host().Tick();
  if (z_.callMark != d_.data().DriverCalls) {
    z_.callMark = d_.data().DriverCalls;
    z_.callStartTick = now;
  }
  for (;;) {
    Event e = Look(false);
    if (Stopped()) return kExit;
    if (Common(e) == kExit) return kExit;
    if (Completed(e)) return CompletedFile();
    if (e.kind == EventKind::kBadHeader) {
      z_.probe = true;
    } else if (e.kind == EventKind::kHeader) {
      switch (e.type) {
        case zmodem::ZRPOS:
          if (TakeRpos(e.number()) == kExit) return kExit;
          if (t_.State != kZTxStream) return kContinue;
          break;
        case zmodem::ZACK:
          TakeAck(e.number());
          break;
        case zmodem::ZSKIP:
          return SkipFile();
        default:
          break;  // a stale ZRINIT, a ZNAK for data it will ask for by ZRPOS
      }
    }
    if (z_.pendingEnd > 0) {
      if (!WriteChunk()) return kExit;
    } else if (z_.probe) {
      return Probe();
    } else if (z_.eofQueued) {
      if (!SendEof()) return kExit;
      t_.Tries = 1;
      z_.quickTries = 0;
      d_.StartTimer();
      return Go(kZTxAwaitEofReply);
    } else if (MustWait()) {
      d_.StartTimer();
      return Go(kZTxAwaitAck);
    } else if (!z_.frameOpen) {
      // A frame that ended with ZCRCW and was acknowledged: the ZEOF, or a new frame.
      if (z_.offset < z_.fileSize) return Go(kZTxStartData);
      z_.eofQueued = true;
    } else {
      if (NextSubpacket() == kExit) return kExit;
    }
    if (d_.host().Tick() - z_.callStartTick >= kStreamBudgetMs) return kExit;
  }
}

// 609: the ZACK of a ZCRCW, or one that frees the window. After a ZCRCW the data goes on
// in a new frame; at the end of the file the ZEOF follows.
Step ZSender::AwaitAck() {
  Event e;
  Step step;
  if (!AwaitReply(kReplyTries, &ZSender::RetryFromAcked, &ZSender::ResendFromAcked, &e, &step,
                  &ZSender::AckIsLate))
    return step;
  if (Completed(e)) return CompletedFile();
  switch (e.type) {
    case zmodem::ZRPOS:
      return TakeRpos(e.number());
    case zmodem::ZSKIP:
      return SkipFile();
    case zmodem::ZACK:
      break;
    default:
      return kContinue;
  }
  TakeAck(e.number());
  if (MustWait()) return kContinue;
  t_.Tries = 0;
  return Go(kZTxStream);
}

// 610: ZRINIT says the file is complete; a ZRPOS, even now, asks for data again.
Step ZSender::AwaitEofReply() {
  Event e;
  Step step;
  if (!AwaitReply(kReplyTries, &ZSender::ResendEof, &ZSender::AskPositionAtEnd, &e, &step,
                  &ZSender::EofAnswerIsLate))
    return step;
  switch (e.type) {
    case zmodem::ZRINIT:
      if (Level(1)) d_.Message("COM%d: ZEOF was confirmed", Port() + 1);
      return FileDone();
    case zmodem::ZRPOS:
      return TakeRpos(e.number());
    case zmodem::ZSKIP:
      return SkipFile();
    default:
      return kContinue;
  }
}

// 612: the session's end.
Step ZSender::SendFin() {
  if (!SendHex(zmodem::ZFIN, 0)) return kExit;
  t_.Tries = ToInt(t_.Tries + 1);
  d_.StartTimer();
  return Go(kZTxAwaitFin);
}

// 613: the receiver's ZFIN, answered by "OO". The files are all confirmed by now, so a
// receiver that never answers does not make the session fail.
Step ZSender::AwaitFin() {
  Event e;
  Step step;
  if (!AwaitReply(kFinTries, &ZSender::SendFin, &ZSender::SendFin, &e, &step)) return step;
  if (e.type != zmodem::ZFIN) return kContinue;
  static const uint8_t kOverAndOut[2] = {'O', 'O'};
  if (!Send(kOverAndOut, sizeof kOverAndOut)) return kExit;
  d_.ErrorStop(kOk);
  return kExit;
}

}  // namespace

Step RunZmodemSender(Driver& driver) { return RunMachine(driver, kZSenderStates); }

void SendZmodemCancel(Driver& driver) {
  uint8_t cancel[zmodem::kCancelLength];
  driver.host().SioPuts(driver.Port(), cancel,
                        static_cast<int32_t>(zmodem::Encoder::Cancel(cancel)));
}

FERROW_NAMESPACE_END

// The ZMODEM receiver: states 500 to 505, one handler each, and the table that lists them
// with their waits. What the sender sends is read through the frame decoder; every answer
// is a hex header, as lrzsz's rz sends them. The data of a subpacket is on disk before the
// ZACK or the next ZRPOS that counts it, and every way out of the session closes the file.
#include <cstdio>
#include <cstring>

#include "driver.h"
#include "ferrow32.h"
#include "machine.h"
#include "received_name.h"
#include "state_table.h"
#include "zmodem/crc.h"
#include "zmodem/file_info.h"
#include "zmodem/receiver_states.h"

FERROW_NAMESPACE_BEGIN

using zmodem::Event;
using zmodem::EventKind;

namespace {

constexpr uint32_t kInitRepeatMs = 10000;   // silence before ZRINIT goes out again
constexpr int32_t kInitTries = 10;          // ZRINITs without an answer before giving up
constexpr uint32_t kInfoSilenceMs = 10000;  // inside the subpacket of ZFILE/ZSINIT/ZCOMMAND
constexpr uint32_t kDataWaitMs = 10000;     // for ZDATA at our position after a ZRPOS
constexpr uint32_t kDataSilenceMs = 10000;  // inside a data frame
// After a ZRPOS: bytes came but no ZDATA at our position, and then the line went quiet for
// this long. The sender waits (sz sends one ZCRCW subpacket after its ZDATA and waits for
// the ZACK), so its ZDATA header was lost: ask again now instead of after kDataWaitMs.
constexpr uint32_t kQuietAfterBytesMs = 1500;
constexpr int32_t kDataTries = 10;  // ZRPOS after silence before giving up
// Damaged subpackets in a row, each answered with a ZRPOS, before the line counts as
// unusable. A subpacket that arrives whole starts the count again; a noisy line that lets
// one in now and then keeps going (the sender makes its subpackets smaller meanwhile).
constexpr int32_t kDamageLimit = 40;
constexpr uint32_t kOverMs = 2000;  // for the "OO" after our ZFIN; it is often lost
// Bytes one step reads at most before it lets the step loop count a step.
constexpr int kBytesPerStep = 16384;
constexpr uint32_t kLargestFile = INT32_MAX;
// Bytes of the attention string that are commands, not characters to send.
constexpr uint8_t kAttnBreak = 0xDD;
constexpr uint8_t kAttnPause = 0xDE;
constexpr uint32_t kCommandRefused = 1;  // the ZCOMPL status of a command not run
// Resuming: the wait for the sender's answer to our ZCRC, and the ZCRCs sent before the file
// comes from its start instead; the held part's CRC is read this much per step.
constexpr uint32_t kCrcAnswerMs = 10000;
constexpr int32_t kCrcTries = 2;
constexpr uint32_t kHeldBytesPerStep = 256 * 1024;
// The numbered parts of a name looked at (NAME.partial.1 to .999, as receives number them),
// until this many numbers in a row are missing.
constexpr int kHeldNumbers = 999;
constexpr int kHeldGap = 8;

constexpr Step kContinue = Step::kContinue;
constexpr Step kExit = Step::kExit;

class ZReceiver final {
 public:
  ZReceiver(Driver& driver, const StateRow<ZReceiver>& row)
      : d_(driver), t_(driver.s()), z_(driver.data().ZRx), row_(row) {}

  Step Begin();      // 500
  Step AwaitFile();  // 501
  Step AwaitInfo();  // 502
  Step AwaitData();  // 503
  Step Data();       // 504
  Step AwaitOver();  // 505
  Step CheckHeld();  // 506

 private:
  // The next event, reading bytes until one completes or the line has none; kind kNone
  // (with quiet_ set when the line ran dry) otherwise. restartTimer: every byte restarts
  // the state's timer (the state measures a silence).
  Event Next(bool restartTimer, bool wait = true);
  // The next byte from the line (read in blocks), kNothingWaiting, or a failure's code.
  int32_t NextByte();
  bool Stopped() const { return t_.State == 0; }
  Step Stop(int32_t code) {
    d_.ErrorStop(code);
    return kExit;
  }
  // Our own stop: the ZMODEM cancel first, so that the sender stops too.
  Step Cancel(int32_t code);
  Step Go(Int state) {
    t_.State = state;
    return kContinue;
  }
  bool LimitPassed() { return d_.StrictlyAfter(row_.limitMs); }
  bool Level(Int level) const { return d_.data().DebugLevel >= level; }
  int Com() const { return d_.Port() + 1; }

  bool SendHeader(uint8_t type, const uint8_t args[4]);
  bool SendNumber(uint8_t type, uint32_t number);
  bool SendInit();
  bool SendRpos();  // the attention string, then ZRPOS(position)
  Step Resend();    // a ZNAK: our last header again

  Step Common(const Event& e, bool* handled);
  Step TakeHeaderAwaitingFile(const Event& e);
  Step TakeHeaderInFile(const Event& e);
  Step TakeInfo(const Event& e);
  Step TakeFile(const uint8_t* data, size_t size);
  Step ReceiveFromStart();
  Step AskForData();
  bool OpenHeldPart();
  bool OpenNewestPart();
  void SayHeldPart();
  bool HeldPath(const char* suffix, char (&path)[zmodem::kHeldPathSize]) const;
  Step AskHeldCrc();
  bool ReadHeldCrc();
  Step ContinueHeld();
  Step NotResumed(const char* why);
  Step SkipFile(const uint8_t* name, size_t length, const char* why);
  Step TakeData(const Event& e);
  Step Damaged();
  Step EndOfFile();
  Step Finish();

  Driver& d_;
  TransferSession& t_;
  zmodem::ReceiverSession& z_;
  const StateRow<ZReceiver>& row_;
  bool quiet_ = false;
};

int32_t ZReceiver::NextByte() {
  if (z_.inputAt == z_.inputEnd) {
    const int32_t got = d_.GetBytes(z_.input, static_cast<int32_t>(sizeof z_.input));
    if (got < 0) return got;
    z_.inputAt = 0;
    z_.inputEnd = static_cast<uint16_t>(got);
  }
  return z_.input[z_.inputAt++];
}

Event ZReceiver::Next(bool restartTimer, bool wait) {
  quiet_ = false;
  for (int read = 0; read < kBytesPerStep;) {
    if (z_.inputAt == z_.inputEnd) {
      int32_t got = wait ? d_.GetBytes(z_.input, static_cast<int32_t>(sizeof z_.input))
                         : d_.TakeArrived(z_.input, static_cast<int32_t>(sizeof z_.input));
      if (got == 0) got = kNothingWaiting;
      if (got == kNothingWaiting) {
        quiet_ = true;
        break;
      }
      if (got < 0) break;  // the transfer has stopped
      z_.inputAt = 0;
      z_.inputEnd = static_cast<uint16_t>(got);
    }
    if (restartTimer) d_.StartTimer();
    z_.heardSinceRequest = true;
    z_.lastHeardTick = d_.host().Tick();
    Event e;
    const size_t used =
        z_.decoder.Feed(z_.input + z_.inputAt, static_cast<size_t>(z_.inputEnd - z_.inputAt), &e);
    z_.inputAt = static_cast<uint16_t>(z_.inputAt + used);
    read += static_cast<int>(used);
    if (e.kind == EventKind::kNone) continue;
    if (Level(2) && e.kind == EventKind::kHeader) {
      d_.Message("COM%d: ZMODEM got header %u (%lu)", Com(), static_cast<unsigned>(e.type),
                 static_cast<unsigned long>(e.number()));
    }
    return e;
  }
  return Event{};
}

Step ZReceiver::Cancel(int32_t code) {
  uint8_t cancel[zmodem::kCancelLength];
  d_.host().SioPuts(d_.Port(), cancel, static_cast<int32_t>(zmodem::Encoder::Cancel(cancel)));
  return Stop(code);
}

bool ZReceiver::SendHeader(uint8_t type, const uint8_t args[4]) {
  uint8_t out[zmodem::kHexHeaderMax];
  size_t count = z_.encoder.HexHeader(type, args, out);
  z_.lastType = type;
  std::memcpy(z_.lastArgs, args, 4);
  return d_.PutBytes(out, static_cast<Int>(count)) >= 0;
}

bool ZReceiver::SendNumber(uint8_t type, uint32_t number) {
  uint8_t args[4];
  zmodem::SetHeaderNumber(args, number);
  return SendHeader(type, args);
}

// Full duplex, writes while it receives, CRC-32; escaping of every control character when
// either end asked. The buffer size is 0 (send without a pause) unless the caller gave one.
bool ZReceiver::SendInit() {
  uint32_t buffer = (z_.options & TQ_Z_WINDOW_MASK) * 1024u;
  if (buffer > 0xFFFF) buffer = 0xFFFF;
  uint8_t args[4] = {static_cast<uint8_t>(buffer), static_cast<uint8_t>(buffer >> 8), 0,
                     static_cast<uint8_t>(zmodem::CANFDX | zmodem::CANOVIO | zmodem::CANFC32 |
                                          (z_.escapeAll ? zmodem::ESCCTL : 0))};
  d_.StartTimer();
  return SendHeader(zmodem::ZRINIT, args);
}

bool ZReceiver::SendRpos() {
  uint8_t attention[zmodem::kMaxAttention];
  Int count = 0;
  for (uint8_t i = 0; i < z_.attentionLength; ++i) {
    // A break or a pause cannot be sent through the port; the characters around them are.
    uint8_t b = z_.attention[i];
    if (b != kAttnBreak && b != kAttnPause) attention[count++] = b;
  }
  if (count > 0 && d_.PutBytes(attention, count) < 0) return false;
  d_.StartTimer();
  z_.heardSinceRequest = false;
  return SendNumber(zmodem::ZRPOS, z_.position);
}

Step ZReceiver::Resend() {
  uint8_t args[4];
  std::memcpy(args, z_.lastArgs, 4);
  if (!SendHeader(z_.lastType, args)) return kExit;
  return kContinue;
}

// 500: a fresh session; ZRINIT at once (the sender may be waiting for it already).
Step ZReceiver::Begin() {
  d_.host().SioRxClear(d_.Port());
  const uint32_t options = z_.options;
  z_ = zmodem::ReceiverSession{};
  z_.options = options;
  z_.escapeAll = (options & TQ_Z_ESCAPE_ALL) != 0;
  z_.encoder.SetEscapeAll(z_.escapeAll);
  z_.decoder.SetEscapeControls(z_.escapeAll);
  t_.FilesDone = 0;
  t_.NakCount = 0;
  if (!SendInit()) return kExit;
  return Go(kZRxAwaitFile);
}

// What every state does alike: the far end's cancel, and the frames that mean the same
// wherever they come. *handled is false when the event is the state's business.
Step ZReceiver::Common(const Event& e, bool* handled) {
  *handled = true;
  if (e.kind == EventKind::kCancel) {
    d_.Message("!COM%d: ZMODEM: the sender cancelled", Com());
    return Stop(kCancelled);
  }
  if (e.kind == EventKind::kGarbage) {
    if (Level(2))
      d_.Message("COM%d: ZMODEM skipped %lu bytes", Com(), static_cast<unsigned long>(e.skipped));
    return kContinue;
  }
  if (e.kind == EventKind::kHeader) {
    switch (e.type) {
      case zmodem::ZNAK:
        return Resend();
      case zmodem::ZFREECNT:
        // Free space unknown: as much as you like (what rz answers).
        return SendNumber(zmodem::ZACK, 0xFFFFFFFFu) ? kContinue : kExit;
      default:
        break;
    }
  }
  *handled = false;
  return kContinue;
}

// 501: after ZRINIT, waiting for ZSINIT, ZFILE, ZCOMMAND or ZFIN.
Step ZReceiver::AwaitFile() {
  Event e = Next(false);
  if (Stopped()) return kExit;
  if (e.kind == EventKind::kNone) {
    if (!quiet_) return kContinue;
    if (!LimitPassed()) return kExit;
    if (++z_.tries >= kInitTries) {
      d_.Message("!COM%d: ZMODEM: no sender answered %d ZRINITs", Com(),
                 static_cast<int>(kInitTries));
      return Cancel(kTimedOut);
    }
    SendInit();
    return kExit;
  }
  bool handled;
  Step step = Common(e, &handled);
  if (handled) return step;
  if (e.kind == EventKind::kBadHeader) {
    ++t_.NakCount;
    return SendNumber(zmodem::ZNAK, 0) ? kContinue : kExit;
  }
  if (e.kind != EventKind::kHeader) return kContinue;  // a subpacket without its header
  return TakeHeaderAwaitingFile(e);
}

Step ZReceiver::TakeHeaderAwaitingFile(const Event& e) {
  switch (e.type) {
    case zmodem::ZRQINIT:
    case zmodem::ZEOF:   // a repeated ZEOF: our ZRINIT after it was lost
    case zmodem::ZDATA:  // a sender sent back by a late ZRPOS after the file was complete
      return SendInit() ? kContinue : kExit;
    case zmodem::ZSINIT:
      // Escaping every control character starts with the ZSINIT's own subpacket.
      if (e.args[zmodem::ZF0] & zmodem::TESCCTL) {
        z_.escapeAll = true;
        z_.encoder.SetEscapeAll(true);
        z_.decoder.SetEscapeControls(true);
      }
      [[fallthrough]];
    case zmodem::ZFILE:
    case zmodem::ZCOMMAND:
      z_.awaited = e.type;
      std::memcpy(z_.fileFlags, e.args, 4);
      d_.StartTimer();
      return Go(kZRxAwaitInfo);
    case zmodem::ZFIN:
      return Finish();
    default:
      return kContinue;  // a stray ZSTDERR: nothing to do
  }
}

// 502: the subpacket of the ZSINIT, ZFILE or ZCOMMAND just received.
Step ZReceiver::AwaitInfo() {
  Event e = Next(true);
  if (Stopped()) return kExit;
  if (e.kind == EventKind::kNone) {
    if (!quiet_ || !LimitPassed()) return quiet_ ? kExit : kContinue;
    z_.decoder.Reset();
    ++t_.NakCount;
    if (!SendNumber(zmodem::ZNAK, 0)) return kExit;
    d_.StartTimer();
    return Go(kZRxAwaitFile);
  }
  bool handled;
  Step step = Common(e, &handled);
  if (handled) return step;
  if (e.kind == EventKind::kSubpacket) return TakeInfo(e);
  // A damaged subpacket, or a header where it should have been: ask for the frame again.
  ++t_.NakCount;
  if (!SendNumber(zmodem::ZNAK, 0)) return kExit;
  d_.StartTimer();
  t_.State = kZRxAwaitFile;
  if (e.kind == EventKind::kHeader) return TakeHeaderAwaitingFile(e);
  return kContinue;
}

Step ZReceiver::TakeInfo(const Event& e) {
  d_.StartTimer();
  switch (z_.awaited) {
    case zmodem::ZSINIT: {
      size_t n = e.size < zmodem::kMaxAttention ? e.size : zmodem::kMaxAttention;
      const void* nul = std::memchr(e.data, 0, n);
      if (nul != nullptr) n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - e.data);
      std::memcpy(z_.attention, e.data, n);
      z_.attentionLength = static_cast<uint8_t>(n);
      t_.State = kZRxAwaitFile;
      return SendNumber(zmodem::ZACK, 1) ? kContinue : kExit;
    }
    case zmodem::ZCOMMAND:
      // A command from the far end is never run.
      d_.Message("COM%d: ZMODEM: refused a remote command", Com());
      t_.State = kZRxAwaitFile;
      return SendNumber(zmodem::ZCOMPL, kCommandRefused) ? kContinue : kExit;
    default:
      return TakeFile(e.data, e.size);
  }
}

// The name as sent (at most 32 bytes of it) goes into the line; whoever shows it escapes
// its control characters.
Step ZReceiver::SkipFile(const uint8_t* name, size_t length, const char* why) {
  ++z_.skipped;
  d_.Message("COM%d: ZMODEM: refused '%.*s' from the sender: %s", Com(),
             static_cast<int>(length < 32 ? length : 32), reinterpret_cast<const char*>(name), why);
  z_.decoder.Reset();
  t_.State = kZRxAwaitFile;
  d_.StartTimer();
  return SendNumber(zmodem::ZSKIP, 0) ? kContinue : kExit;
}

// The ZFILE's information: only a plain name in the current directory is used; a file the
// driver cannot store as sent (compressed, encrypted, sparse, too large) is skipped.
Step ZReceiver::TakeFile(const uint8_t* data, size_t size) {
  const zmodem::FileInfo info = zmodem::ParseFileInfo(data, size);
  if (!TakePlainFileName(data, info.nameLength, t_.FileName))
    return SkipFile(data, info.nameLength, "not a plain file name");
  if (z_.fileFlags[zmodem::ZF2] != 0 || (z_.fileFlags[zmodem::ZF3] & zmodem::ZXSPARS) != 0)
    return SkipFile(data, info.nameLength, "compressed, encrypted or sparse");
  if (info.length > kLargestFile) return SkipFile(data, info.nameLength, "larger than 2 GiB");
  t_.FileSize = static_cast<int32_t>(info.length);
  t_.FileBytesTotal = static_cast<int32_t>(info.length);
  t_.FileBytesDone = 0;
  t_.PacketNumber = 1;  // the progress counts the subpackets of this file from here
  z_.announced = static_cast<uint32_t>(info.length);
  z_.mtime = info.mtime;
  z_.position = 0;
  z_.tries = 0;
  if (Level(1)) {
    d_.Message("COM%d: ZMODEM: receiving %s, %lu bytes", Com(), t_.FileName,
               static_cast<unsigned long>(info.length));
  }
  if ((z_.options & TQ_Z_RESUME) != 0) {
    if (z_.skipCheck) {
      z_.skipCheck = false;
      return NotResumed("no answer to ZCRC");
    }
    if (OpenHeldPart()) return AskHeldCrc();
  }
  return ReceiveFromStart();
}

Step ZReceiver::ReceiveFromStart() {
  int32_t handle = d_.CreateFileToWrite(t_.FileName);
  if (handle < 0) {
    d_.Message("!COM%d: ZMODEM: cannot create %s", Com(), t_.FileName);
    return Cancel(kCannotOpenFile);
  }
  t_.FileHandle = ToInt(handle);
  z_.position = 0;
  z_.fileOpen = true;
  return AskForData();
}

// The first ZRPOS of a file. The call ends here: its caller sees the file open before any
// of its data comes, however small it is, so that it counts the file and moves it into
// place once it is complete, before the next file (maybe of the same name) is created.
Step ZReceiver::AskForData() {
  if (!SendRpos()) return kExit;
  t_.State = kZRxAwaitData;
  return kExit;
}

// The held part of the file offered: the part of NAME an earlier receive kept last, or else
// NAME itself when it is shorter than the file offered. A part longer than the file cannot
// be its beginning. Opened for reading into FileHandle; false when there is none.
bool ZReceiver::OpenHeldPart() {
  z_.heldSuffix[0] = '\0';
  if (OpenNewestPart()) {
    SayHeldPart();
    const int64_t size = d_.host().Seek(t_.FileHandle, 0, SeekOrigin::kEnd);
    if (size > z_.announced) {
      d_.CloseFile();
      d_.Message("COM%d: ZMODEM: not resumed, the held part is longer: %s", Com(), t_.FileName);
      return false;
    }
    if (d_.host().Seek(t_.FileHandle, 0, SeekOrigin::kBegin) == 0) {
      z_.heldLength = static_cast<uint32_t>(size);
      z_.heldIsPartial = true;
      return true;
    }
    d_.CloseFile();
  }
  if (!HeldPath("", z_.heldPath)) return false;
  const int32_t handle = d_.host().OpenHeld(d_.data().Directory, z_.heldPath);
  if (handle < 0) return false;
  const int64_t size = d_.host().Seek(handle, 0, SeekOrigin::kEnd);
  if (size <= 0 || size >= z_.announced || d_.host().Seek(handle, 0, SeekOrigin::kBegin) != 0) {
    d_.host().Close(handle);
    return false;
  }
  t_.FileHandle = ToInt(handle);
  z_.heldLength = static_cast<uint32_t>(size);
  z_.heldIsPartial = false;
  std::snprintf(z_.heldSuffix, sizeof z_.heldSuffix, "itself");
  SayHeldPart();
  return true;
}

// Which part is checked, before the line that says what became of it: "held part SUFFIX:
// NAME", SUFFIX what follows NAME in the part's name (".partial", ".partial.2") or "itself".
void ZReceiver::SayHeldPart() {
  d_.Message("COM%d: ZMODEM: held part %s: %s", Com(), z_.heldSuffix, t_.FileName);
}

// The path of NAME + suffix in the directory held parts are looked for in; false when too long.
bool ZReceiver::HeldPath(const char* suffix, char (&path)[zmodem::kHeldPathSize]) const {
  const char* dir = d_.data().HeldDir;
  const size_t dirLength = std::strlen(dir);
  const bool separator = dirLength > 0 && dir[dirLength - 1] != '/' && dir[dirLength - 1] != '\\';
  const int n = std::snprintf(path, zmodem::kHeldPathSize, "%s%s%s%s", dir, separator ? "/" : "",
                              t_.FileName, suffix);
  return n >= 0 && n < zmodem::kHeldPathSize;
}

// The parts of NAME that receives kept: NAME.partial, and NAME.partial.1, .2, ... that a later
// failed file got while that name was held (the first free number, so a gap is rare: the
// search ends after a run of missing numbers). Opens into FileHandle the one kept last, the
// newest by modification time (of two alike, or where time is unknown, the higher number), of
// those that hold a byte; its path in heldPath, its suffix in heldSuffix. False when none is.
bool ZReceiver::OpenNewestPart() {
  int32_t best = -1;
  int64_t bestTime = 0;
  int bestNumber = 0;
  int missing = 0;
  char path[zmodem::kHeldPathSize];
  char suffix[sizeof z_.heldSuffix];
  for (int number = 0; number <= kHeldNumbers && missing < kHeldGap; ++number) {
    if (number == 0) {
      std::snprintf(suffix, sizeof suffix, ".partial");
    } else {
      std::snprintf(suffix, sizeof suffix, ".partial.%d", number);
    }
    if (!HeldPath(suffix, path)) break;
    const int32_t handle = d_.host().OpenHeld(d_.data().Directory, path);
    if (handle < 0) {
      ++missing;
      continue;
    }
    missing = 0;
    int64_t mtime = 0;
    uint32_t mode = 0;
    if (!d_.host().FileStamp(handle, &mtime, &mode)) mtime = 0;
    const bool holdsData = d_.host().Seek(handle, 0, SeekOrigin::kEnd) > 0;
    if (!holdsData || (best >= 0 && mtime < bestTime)) {
      d_.host().Close(handle);
      continue;
    }
    if (best >= 0) d_.host().Close(best);
    best = handle;
    bestTime = mtime;
    bestNumber = number;
  }
  if (best < 0) return false;
  if (bestNumber == 0) {
    std::snprintf(z_.heldSuffix, sizeof z_.heldSuffix, ".partial");
  } else {
    std::snprintf(z_.heldSuffix, sizeof z_.heldSuffix, ".partial.%d", bestNumber);
  }
  HeldPath(z_.heldSuffix, z_.heldPath);
  t_.FileHandle = ToInt(best);
  return true;
}

// Both ends work out the CRC-32 of the held length at once: the sender once it has our
// ZCRC, we while its answer is on the way.
Step ZReceiver::AskHeldCrc() {
  z_.heldChecked = 0;
  z_.heldRegister = zmodem::kCrc32Start;
  z_.senderAnswered = false;
  z_.tries = 0;
  if (Level(1)) {
    d_.Message("COM%d: ZMODEM: %lu bytes of %s held, asking their CRC", Com(),
               static_cast<unsigned long>(z_.heldLength), t_.FileName);
  }
  if (!SendNumber(zmodem::ZCRC, z_.heldLength)) return kExit;
  d_.StartTimer();
  return Go(kZRxCheckHeld);
}

// A piece of the held part through the CRC; true once all of it is.
bool ZReceiver::ReadHeldCrc() {
  uint32_t budget = kHeldBytesPerStep;
  while (z_.heldChecked < z_.heldLength && budget > 0) {
    uint32_t want = z_.heldLength - z_.heldChecked;
    if (want > sizeof z_.heldBuffer) want = sizeof z_.heldBuffer;
    const int32_t got = d_.host().Read(t_.FileHandle, z_.heldBuffer, static_cast<int32_t>(want));
    if (got <= 0) {
      // Shorter than it was a moment ago, or unreadable: no prefix to trust.
      z_.heldLength = 0;
      return true;
    }
    z_.heldRegister =
        zmodem::Crc32Register(z_.heldBuffer, static_cast<size_t>(got), z_.heldRegister);
    z_.heldChecked += static_cast<uint32_t>(got);
    budget -= budget < static_cast<uint32_t>(got) ? budget : static_cast<uint32_t>(got);
  }
  return z_.heldChecked >= z_.heldLength;
}

// 506: the held part's CRC against the sender's answer to our ZCRC.
Step ZReceiver::CheckHeld() {
  const bool ours = ReadHeldCrc();
  // While our CRC is not done, only what has arrived is read: the work goes on.
  Event e = Next(false, ours);
  if (Stopped()) return kExit;
  if (e.kind != EventKind::kNone) {
    bool handled;
    Step step = Common(e, &handled);
    if (handled) return step;
    if (e.kind == EventKind::kBadHeader) {
      // Most likely the answer: ask again.
      return SendNumber(zmodem::ZCRC, z_.heldLength) ? kContinue : kExit;
    }
    if (e.kind == EventKind::kHeader) {
      switch (e.type) {
        case zmodem::ZCRC:
          z_.senderAnswered = true;
          z_.senderCrc = e.number();
          break;
        case zmodem::ZFILE:
          // The sender did not take our ZCRC and offers the file again: it comes from its
          // start (said once its information is read again).
          d_.CloseFile();
          z_.skipCheck = true;
          return TakeHeaderAwaitingFile(e);
        case zmodem::ZFIN:
          d_.CloseFile();
          t_.State = kZRxAwaitData;
          return TakeHeaderInFile(e);
        default:
          break;  // a stale ZRINIT answer, ZRQINIT: nothing to do
      }
    }
  }
  if (ours && z_.heldLength == 0) {
    d_.CloseFile();
    return NotResumed("the held part cannot be read");
  }
  if (ours && z_.senderAnswered) {
    d_.CloseFile();
    if (z_.senderCrc != ~z_.heldRegister) return NotResumed("its CRC differs");
    return ContinueHeld();
  }
  if (e.kind != EventKind::kNone || !ours) return kContinue;
  if (!quiet_ || !LimitPassed()) return kExit;
  if (++z_.tries >= kCrcTries) {
    d_.CloseFile();
    return NotResumed("no answer to ZCRC");
  }
  if (!SendNumber(zmodem::ZCRC, z_.heldLength)) return kExit;
  d_.StartTimer();
  return kExit;
}

// The held part is the beginning of the file offered: it becomes the file in the current
// directory, and the data is asked for from its end.
Step ZReceiver::ContinueHeld() {
  const bool here = d_.data().HeldDir[0] == '\0' && !z_.heldIsPartial;
  if (!here && !d_.host().MoveHere(d_.data().Directory, z_.heldPath, t_.FileName))
    return NotResumed("it cannot be moved here");
  const int32_t handle = d_.host().OpenToContinue(d_.data().Directory, t_.FileName, z_.heldLength);
  if (handle < 0) {
    // It is here now, whole: never created again over it.
    d_.Message("!COM%d: ZMODEM: cannot continue %s", Com(), t_.FileName);
    return Cancel(kCannotOpenFile);
  }
  t_.FileHandle = ToInt(handle);
  z_.position = z_.heldLength;
  t_.FileBytesDone = static_cast<int32_t>(z_.position);
  z_.fileOpen = true;
  z_.tries = 0;
  d_.Message("COM%d: ZMODEM: resumed at %lu: %s", Com(), static_cast<unsigned long>(z_.position),
             t_.FileName);
  return AskForData();
}

// No continuing: the file comes from its start, the held part stays as it was.
Step ZReceiver::NotResumed(const char* why) {
  d_.Message("COM%d: ZMODEM: not resumed, %s: %s", Com(), why, t_.FileName);
  z_.tries = 0;
  return ReceiveFromStart();
}

// 503: after a ZRPOS or a frame's end, waiting for ZDATA at our position or ZEOF.
Step ZReceiver::AwaitData() {
  Event e = Next(false);
  if (Stopped()) return kExit;
  if (e.kind == EventKind::kNone) {
    if (!quiet_) return kContinue;
    const bool senderWaits =
        z_.heardSinceRequest && d_.host().Tick() - z_.lastHeardTick >= kQuietAfterBytesMs;
    if (!LimitPassed() && !senderWaits) return kExit;
    if (++z_.tries >= kDataTries) {
      d_.Message("!COM%d: ZMODEM: no data after %d ZRPOS", Com(), static_cast<int>(kDataTries));
      return Cancel(kTimedOut);
    }
    SendRpos();
    return kExit;
  }
  bool handled;
  Step step = Common(e, &handled);
  if (handled) return step;
  if (e.kind == EventKind::kBadHeader) return Damaged();
  if (e.kind != EventKind::kHeader) return kContinue;  // subpackets of a frame we refused
  return TakeHeaderInFile(e);
}

Step ZReceiver::TakeHeaderInFile(const Event& e) {
  switch (e.type) {
    case zmodem::ZDATA:
      if (e.number() != z_.position) {
        // Its subpackets are read and dropped until a ZDATA at our position comes.
        return SendRpos() ? kContinue : kExit;
      }
      d_.StartTimer();
      return Go(kZRxData);
    case zmodem::ZEOF:
      if (e.number() == z_.position) return EndOfFile();
      // Kept as rz does: a ZEOF elsewhere is not answered. It is mostly the end of the
      // stream that was on its way when our ZRPOS went out, and answering it would make
      // the sender send the same data twice; a ZEOF whose data really was lost gets the
      // ZRPOS of this state's time-out.
      return kContinue;
    case zmodem::ZFILE:
      // The sender missed our ZRPOS.
      return SendRpos() ? kContinue : kExit;
    case zmodem::ZFIN:
      d_.Message("!COM%d: ZMODEM: the session ended inside %s", Com(), t_.FileName);
      if (!SendNumber(zmodem::ZFIN, 0)) return kExit;
      return Stop(kFileIncomplete);
    default:
      return kContinue;
  }
}

// 504: the subpackets of a ZDATA frame at our position.
Step ZReceiver::Data() {
  Event e = Next(true);
  if (Stopped()) return kExit;
  if (e.kind == EventKind::kNone) {
    if (!quiet_ || !LimitPassed()) return quiet_ ? kExit : kContinue;
    // Silence inside a frame: the rest of it was lost.
    z_.decoder.Reset();
    if (++z_.tries >= kDataTries) {
      d_.Message("!COM%d: ZMODEM: the data stopped", Com());
      return Cancel(kTimedOut);
    }
    if (!SendRpos()) return kExit;
    return Go(kZRxAwaitData);
  }
  bool handled;
  Step step = Common(e, &handled);
  if (handled) return step;
  if (e.kind == EventKind::kSubpacket) return TakeData(e);
  if (e.kind == EventKind::kBadSubpacket || e.kind == EventKind::kBadHeader) return Damaged();
  t_.State = kZRxAwaitData;
  return TakeHeaderInFile(e);
}

// A good subpacket: on disk first, then acknowledged if the sender asked.
Step ZReceiver::TakeData(const Event& e) {
  if (e.size > 0) {
    if (z_.position + e.size > kLargestFile) {
      d_.Message("!COM%d: ZMODEM: %s grows past 2 GiB", Com(), t_.FileName);
      return Cancel(kFileTooLarge);
    }
    int32_t written = d_.host().Write(t_.FileHandle, e.data, static_cast<int32_t>(e.size));
    if (written != static_cast<int32_t>(e.size)) return Cancel(kDiskWriteError);
    z_.position += static_cast<uint32_t>(e.size);
    t_.FileBytesDone = static_cast<int32_t>(z_.position);
    t_.PacketNumber = ToInt(t_.PacketNumber + 1);
  }
  z_.tries = 0;
  t_.Tries = 0;
  if ((e.end == zmodem::ZCRCQ || e.end == zmodem::ZCRCW) && !SendNumber(zmodem::ZACK, z_.position))
    return kExit;
  if (e.end == zmodem::ZCRCE || e.end == zmodem::ZCRCW) {
    d_.StartTimer();
    return Go(kZRxAwaitData);
  }
  return kContinue;
}

// A damaged subpacket or header in the data phase: ask for the data from our position.
Step ZReceiver::Damaged() {
  ++t_.NakCount;
  if (++t_.Tries >= kDamageLimit) {
    d_.Message("!COM%d: ZMODEM: %d damaged frames in a row", Com(), static_cast<int>(kDamageLimit));
    return Cancel(kRetryLimit);
  }
  if (!SendRpos()) return kExit;
  return Go(kZRxAwaitData);
}

// ZEOF at our position: the file is complete. Its time is set before it is closed, and the
// sender hears ZRINIT only once the file is closed.
Step ZReceiver::EndOfFile() {
  if (z_.mtime > 0) d_.host().SetFileTime(t_.FileHandle, z_.mtime);
  d_.CloseFile();
  z_.fileOpen = false;
  t_.FilesDone = ToInt(t_.FilesDone + 1);
  if (Level(1)) {
    d_.Message("COM%d: ZMODEM: %s complete, %lu bytes", Com(), t_.FileName,
               static_cast<unsigned long>(z_.position));
  }
  z_.tries = 0;
  t_.Tries = 0;
  if (!SendInit()) return kExit;
  // The call ends here, so that its caller sees the file complete (and can move it into
  // place) before the next file is created.
  t_.State = kZRxAwaitFile;
  return kExit;
}

Step ZReceiver::Finish() {
  if (!SendNumber(zmodem::ZFIN, 0)) return kExit;
  z_.oCount = 0;
  d_.StartTimer();
  return Go(kZRxAwaitOver);
}

// 505: after our ZFIN, the sender's "OO" ends the session; it is often lost, so a short
// wait ends it too. A repeated ZFIN (ours was lost) is answered again.
Step ZReceiver::AwaitOver() {
  for (int i = 0; i < kBytesPerStep; ++i) {
    int32_t byte = NextByte();
    if (byte == kNothingWaiting) break;
    if (byte < 0) return kExit;
    if (byte == 'O' && ++z_.oCount == 2) return Stop(kOk);
    Event e = z_.decoder.Feed(static_cast<uint8_t>(byte));
    if (e.kind == EventKind::kHeader && e.type == zmodem::ZFIN) {
      if (!SendNumber(zmodem::ZFIN, 0)) return kExit;
      d_.StartTimer();
    }
  }
  if (LimitPassed()) return Stop(kOk);
  return kExit;
}

// The receiver's states and their waits. A wait's limit is measured from TimerStart; in
// every state five CANs are the sender's cancel (-309), and our own stops send the ZMODEM
// cancel first.
// clang-format off
constexpr StateRow<ZReceiver> kZReceiverStates[] = {
    {kZRxBegin, "Begin", &ZReceiver::Begin, 0, 0, nullptr, nullptr},
    {kZRxAwaitFile, "AwaitFile", &ZReceiver::AwaitFile,
     kInitRepeatMs, kTimedOut, "ZRINIT again; after the tenth, stop",
     "each ZRINIT sent"},
    {kZRxAwaitInfo, "AwaitInfo", &ZReceiver::AwaitInfo,
     kInfoSilenceMs, 0, "ZNAK, back to 501", "the header, and every byte of its subpacket"},
    {kZRxAwaitData, "AwaitData", &ZReceiver::AwaitData,
     kDataWaitMs, kTimedOut,
     "attention and ZRPOS again (after 1.5 s when bytes came and then quiet); after the tenth, stop",
     "each ZRPOS sent, and the end of each frame"},
    {kZRxData, "Data", &ZReceiver::Data,
     kDataSilenceMs, 0, "attention and ZRPOS, back to 503", "every byte received"},
    {kZRxAwaitOver, "AwaitOver", &ZReceiver::AwaitOver,
     kOverMs, 0, "the session ends with 0", "our ZFIN sent"},
    {kZRxCheckHeld, "CheckHeld", &ZReceiver::CheckHeld,
     kCrcAnswerMs, 0, "ZCRC again; after the second, the file from its start",
     "each ZCRC sent"},
};
// clang-format on
static_assert(ListsEachStateOnce(kZReceiverStates, kZRxBegin, kZRxCheckHeld),
              "every state from 500 to 506 has one row");

}  // namespace

Step RunZmodemReceiver(Driver& driver) { return RunMachine(driver, kZReceiverStates); }

FERROW_NAMESPACE_END

// The ZMODEM frame decoder: fed the received bytes one at a time, in whatever pieces they
// arrive, it reports headers, data subpackets, damage, the far end's cancel and skipped
// text. It knows nothing of the session: what a frame means is the machine's business.
// No heap: one subpacket of at most kMaxSubpacket bytes lives inside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames.h"

namespace ferrow {
namespace zmodem {

enum class HeaderForm : uint8_t { kHex, kBin16, kBin32 };

enum class EventKind : uint8_t {
  kNone,          // the byte completed nothing
  kHeader,        // type, args, form
  kBadHeader,     // a header that started but failed (reason)
  kSubpacket,     // data, size, end (ZCRCE/G/Q/W)
  kBadSubpacket,  // a subpacket that failed (reason); the decoder hunts for a header
  kCancel,        // five CANs in a row
  kGarbage,       // skipped counts bytes that were not part of any frame
};

enum class Damage : uint8_t {
  kNone,
  kCheck,     // CRC mismatch
  kEscape,    // ZDLE followed by a byte that is no escape
  kTooLong,   // more than kMaxSubpacket data bytes
  kHexDigit,  // a hex header with a byte that is no hex digit
  kMarkerInHeader,
};

struct Event {
  EventKind kind = EventKind::kNone;
  // kHeader
  uint8_t type = 0;
  uint8_t args[4] = {};
  HeaderForm form = HeaderForm::kHex;
  // kSubpacket: valid until the next Feed
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t end = 0;
  // kBadHeader, kBadSubpacket
  Damage damage = Damage::kNone;
  // kGarbage
  size_t skipped = 0;

  uint32_t number() const { return HeaderNumber(args); }
};

// The frame types a data subpacket follows.
constexpr bool CarriesData(uint8_t type) {
  return type == ZSINIT || type == ZFILE || type == ZDATA || type == ZCOMMAND || type == ZSTDERR;
}

// A literal type (no constructor of its own): the driver's record, which holds one, is
// built at compile time on Windows.
class Decoder {
 public:
  // Forgets any partial frame and hunts for the next header.
  void Reset();
  // Raw control characters are line noise once escaping every one was agreed (ESCCTL or
  // TESCCTL): they are dropped inside headers and subpackets.
  void SetEscapeControls(bool on) { escapeControls_ = on; }
  bool escapeControls() const { return escapeControls_; }

  // Takes one byte; returns what it completed.
  Event Feed(uint8_t byte);
  // Takes bytes up to and including the first that completes an event (stored in *event,
  // kind kNone when none did); returns how many it took.
  size_t Feed(const uint8_t* bytes, size_t count, Event* event);

  // True while a header or a subpacket is only partly received.
  bool InFrame() const { return state_ != State::kHunt && state_ != State::kHuntPad; }
  // True while the decoder reads the subpackets that follow a header.
  bool InData() const { return state_ == State::kData || state_ == State::kCheck; }

 private:
  enum class State : uint8_t {
    kHunt,        // looking for ZPAD
    kHuntPad,     // ZPAD seen
    kHuntDle,     // ZPAD ZDLE seen: the format byte follows
    kHexDigits,   // reading the 14 digits of a hex header
    kHexTrailer,  // after a hex header that data follows: an optional CR LF
    kBinary,      // reading the escaped bytes of a binary header
    kData,        // reading a subpacket's data
    kCheck,       // reading the check value after the end marker
  };
  // What one escaped byte decoded to.
  enum class Decoded : uint8_t { kPending, kByte, kMarker, kInvalid };

  Event Step(uint8_t byte);
  Event Hunt(uint8_t byte);
  Event HexDigit(uint8_t byte);
  Event BinaryByte(uint8_t byte);
  Event DataByte(uint8_t byte);
  Event CheckByte(uint8_t byte);
  Decoded Unescape(uint8_t byte, uint8_t* out);
  Event FinishHeader();
  Event FinishSubpacket();
  Event Bad(EventKind kind, Damage damage);
  Event TakeGarbage();

  State state_ = State::kHunt;
  bool escapeControls_ = false;
  bool escapePending_ = false;
  bool escapeSpoiled_ = false;  // CANs after the ZDLE that did not reach five
  int canRun_ = 0;
  size_t garbage_ = 0;  // bytes skipped since the last kGarbage
  int trailer_ = 0;     // bytes of a hex header's CR LF still excused from garbage
  HeaderForm form_ = HeaderForm::kHex;
  uint8_t header_[9] = {};  // type, P0..P3, up to four check bytes
  int headerCount_ = 0;
  uint8_t hexHigh_ = 0;
  uint8_t end_ = 0;
  uint8_t check_[4] = {};
  int checkCount_ = 0;
  size_t size_ = 0;
  uint8_t data_[kMaxSubpacket] = {};
};

}  // namespace zmodem
}  // namespace ferrow

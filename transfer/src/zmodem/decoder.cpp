#include "decoder.h"

#include <cstring>

#include "crc.h"

namespace ferrow {
namespace zmodem {
namespace {

// Skipped text is reported at the latest every this many bytes, so that a machine can
// give up on a line that only ever brings noise.
constexpr size_t kGarbageReport = 1024;

// Software flow control never is ZMODEM payload: dropped wherever it appears unescaped.
constexpr bool IsFlowControl(uint8_t b) { return (b & 0x7F) == XON || (b & 0x7F) == XOFF; }
constexpr bool IsCr(uint8_t b) { return (b & 0x7F) == '\r'; }
constexpr bool IsLf(uint8_t b) { return (b & 0x7F) == '\n'; }
constexpr bool IsControl(uint8_t b) { return (b & 0x60) == 0; }

int HexValue(uint8_t byte) {
  uint8_t c = byte & 0x7F;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int CheckWidth(HeaderForm form) { return form == HeaderForm::kBin32 ? 4 : 2; }

// Per mode (0: usual, 1: raw control characters are noise): 1 for a byte that inside a
// subpacket is plain data, to be kept as it is.
struct PlainTable {
  uint8_t plain[2][256];
  constexpr PlainTable() : plain() {
    for (unsigned i = 0; i < 256; ++i) {
      const uint8_t b = static_cast<uint8_t>(i);
      const bool special = b == ZDLE || IsFlowControl(b);
      plain[0][i] = !special;
      plain[1][i] = !special && !IsControl(b);
    }
  }
};
constexpr PlainTable kPlain;

}  // namespace

void Decoder::Reset() {
  state_ = State::kHunt;
  escapePending_ = false;
  escapeSpoiled_ = false;
  canRun_ = 0;
  garbage_ = 0;
  trailer_ = 0;
  headerCount_ = 0;
  size_ = 0;
}

Event Decoder::Feed(uint8_t byte) {
  if (byte == CAN_BYTE) {
    // A legitimate stream never holds two CANs in a row (a data ZDLE is sent as ZDLE
    // ZDLEE), so five are the far end's cancel, whatever the decoder was doing.
    if (++canRun_ == 5) {
      Reset();
      canRun_ = 5;  // the rest of a longer cancel run does not count again
      Event event;
      event.kind = EventKind::kCancel;
      return event;
    }
  } else if (!IsFlowControl(byte)) {
    canRun_ = 0;
  }
  return Step(byte);
}

size_t Decoder::Feed(const uint8_t* bytes, size_t count, Event* event) {
  const uint8_t* plain = kPlain.plain[escapeControls_ ? 1 : 0];
  for (size_t i = 0; i < count; ++i) {
    // The common case, a run of plain data bytes inside a subpacket, is copied straight
    // into the subpacket; everything else takes the byte-by-byte path.
    if (state_ == State::kData && !escapePending_) {
      const size_t room = kMaxSubpacket - size_;
      const size_t limit = count - i < room ? count : i + room;
      size_t end = i;
      while (end < limit && plain[bytes[end]]) ++end;
      if (end > i) {
        std::memcpy(data_ + size_, bytes + i, end - i);
        size_ += end - i;
        canRun_ = 0;
        i = end;
        if (i == count) break;
      }
    }
    *event = Feed(bytes[i]);
    if (event->kind != EventKind::kNone) return i + 1;
  }
  *event = Event{};
  return count;
}

Event Decoder::Step(uint8_t byte) {
  if (IsFlowControl(byte)) return Event{};
  switch (state_) {
    case State::kHunt:
    case State::kHuntPad:
    case State::kHuntDle: {
      Event event = Hunt(byte);
      if (event.kind == EventKind::kNone && state_ == State::kHunt && garbage_ >= kGarbageReport)
        return TakeGarbage();
      return event;
    }
    case State::kHexDigits:
      return HexDigit(byte);
    case State::kHexTrailer:
      if (trailer_ == 0 && IsCr(byte)) {
        trailer_ = 1;
        return Event{};
      }
      state_ = State::kData;
      if (IsLf(byte)) return Event{};
      return DataByte(byte);
    case State::kBinary:
      return BinaryByte(byte);
    case State::kData:
      return DataByte(byte);
    case State::kCheck:
      return CheckByte(byte);
  }
  return Event{};
}

Event Decoder::Hunt(uint8_t byte) {
  switch (state_) {
    case State::kHunt:
      // The CR LF that ends a hex header is part of it, not skipped text.
      if (trailer_ > 0 && (IsCr(byte) || IsLf(byte))) {
        --trailer_;
        return Event{};
      }
      trailer_ = 0;
      if (byte == ZPAD) {
        state_ = State::kHuntPad;
        headerCount_ = 1;  // the lead-in bytes seen, given back as garbage if no header follows
      } else {
        ++garbage_;
      }
      return Event{};
    case State::kHuntPad:
      if (byte == ZPAD) {
        ++headerCount_;
      } else if (byte == ZDLE) {
        ++headerCount_;
        state_ = State::kHuntDle;
      } else {
        garbage_ += static_cast<size_t>(headerCount_);
        state_ = State::kHunt;
        return Hunt(byte);
      }
      return Event{};
    default:  // kHuntDle: the format byte
      if (byte == ZHEX) {
        state_ = State::kHexDigits;
        form_ = HeaderForm::kHex;
      } else if (byte == ZBIN || byte == ZBIN32) {
        state_ = State::kBinary;
        form_ = byte == ZBIN ? HeaderForm::kBin16 : HeaderForm::kBin32;
        escapePending_ = false;
        escapeSpoiled_ = false;
      } else {
        // Also the variable-length and run-length forms, which are never offered.
        garbage_ += static_cast<size_t>(headerCount_);
        state_ = State::kHunt;
        return Hunt(byte);
      }
      headerCount_ = 0;
      hexHigh_ = 0;
      return garbage_ > 0 ? TakeGarbage() : Event{};
  }
}

Event Decoder::HexDigit(uint8_t byte) {
  if (escapeControls_ && IsControl(byte) && byte != ZDLE) return Event{};
  int value = HexValue(byte);
  if (value < 0) {
    Event event = Bad(EventKind::kBadHeader, Damage::kHexDigit);
    Hunt(byte);  // the byte may be the lead-in of the header sent next
    return event;
  }
  if (hexHigh_ == 0) {
    hexHigh_ = static_cast<uint8_t>(0x10 | value);
    return Event{};
  }
  header_[headerCount_++] = static_cast<uint8_t>((hexHigh_ & 0x0F) << 4 | value);
  hexHigh_ = 0;
  return headerCount_ == 7 ? FinishHeader() : Event{};
}

Decoder::Decoded Decoder::Unescape(uint8_t byte, uint8_t* out) {
  if (escapeControls_ && IsControl(byte) && byte != ZDLE) return Decoded::kPending;
  if (escapePending_) {
    if (byte == ZDLE) {
      escapeSpoiled_ = true;  // counted toward a cancel by Feed; short of five it is damage
      return Decoded::kPending;
    }
    escapePending_ = false;
    if (escapeSpoiled_) {
      escapeSpoiled_ = false;
      return Decoded::kInvalid;
    }
    if (byte >= ZCRCE && byte <= ZCRCW) {
      *out = byte;
      return Decoded::kMarker;
    }
    if (byte == ZRUB0 || byte == ZRUB1) {
      *out = byte == ZRUB0 ? 0x7F : 0xFF;
      return Decoded::kByte;
    }
    if ((byte & 0x60) == 0x40) {
      *out = byte ^ 0x40;
      return Decoded::kByte;
    }
    return Decoded::kInvalid;
  }
  if (byte == ZDLE) {
    escapePending_ = true;
    return Decoded::kPending;
  }
  *out = byte;
  return Decoded::kByte;
}

Event Decoder::BinaryByte(uint8_t byte) {
  uint8_t value = 0;
  switch (Unescape(byte, &value)) {
    case Decoded::kPending:
      return Event{};
    case Decoded::kMarker:
      return Bad(EventKind::kBadHeader, Damage::kMarkerInHeader);
    case Decoded::kInvalid:
      return Bad(EventKind::kBadHeader, Damage::kEscape);
    case Decoded::kByte:
      break;
  }
  header_[headerCount_++] = value;
  return headerCount_ == 5 + CheckWidth(form_) ? FinishHeader() : Event{};
}

Event Decoder::FinishHeader() {
  bool good = form_ == HeaderForm::kBin32 ? Crc32Register(header_, 9) == kCrc32Residue
                                          : Crc16(header_, 7) == 0;
  if (!good) {
    Event bad = Bad(EventKind::kBadHeader, Damage::kCheck);
    if (form_ == HeaderForm::kHex) trailer_ = 2;
    return bad;
  }
  Event event;
  event.kind = EventKind::kHeader;
  event.type = header_[0];
  for (int i = 0; i < 4; ++i) event.args[i] = header_[1 + i];
  event.form = form_;
  escapePending_ = false;
  escapeSpoiled_ = false;
  size_ = 0;
  if (!CarriesData(event.type)) {
    state_ = State::kHunt;
    trailer_ = form_ == HeaderForm::kHex ? 2 : 0;
  } else if (form_ == HeaderForm::kHex) {
    state_ = State::kHexTrailer;  // sz -e sends ZSINIT as a hex header with data
    trailer_ = 0;
  } else {
    state_ = State::kData;
  }
  return event;
}

Event Decoder::DataByte(uint8_t byte) {
  uint8_t value = 0;
  switch (Unescape(byte, &value)) {
    case Decoded::kPending:
      return Event{};
    case Decoded::kInvalid:
      return Bad(EventKind::kBadSubpacket, Damage::kEscape);
    case Decoded::kMarker:
      end_ = value;
      checkCount_ = 0;
      state_ = State::kCheck;
      return Event{};
    case Decoded::kByte:
      break;
  }
  if (size_ == kMaxSubpacket) return Bad(EventKind::kBadSubpacket, Damage::kTooLong);
  data_[size_++] = value;
  return Event{};
}

Event Decoder::CheckByte(uint8_t byte) {
  uint8_t value = 0;
  switch (Unescape(byte, &value)) {
    case Decoded::kPending:
      return Event{};
    case Decoded::kInvalid:
    case Decoded::kMarker:
      return Bad(EventKind::kBadSubpacket, Damage::kEscape);
    case Decoded::kByte:
      break;
  }
  check_[checkCount_++] = value;
  return checkCount_ == CheckWidth(form_) ? FinishSubpacket() : Event{};
}

Event Decoder::FinishSubpacket() {
  bool good;
  if (form_ == HeaderForm::kBin32) {
    uint32_t reg = Crc32Update(Crc32Register(data_, size_), end_);
    good = ~reg == HeaderNumber(check_);
  } else {
    uint16_t crc = Crc16Update(Crc16(data_, size_), end_);
    good = crc == (check_[0] << 8 | check_[1]);
  }
  if (!good) return Bad(EventKind::kBadSubpacket, Damage::kCheck);
  Event event;
  event.kind = EventKind::kSubpacket;
  event.data = data_;
  event.size = size_;
  event.end = end_;
  // The bytes stay in data_ until the next subpacket's first byte overwrites them.
  size_ = 0;
  state_ = (end_ == ZCRCE || end_ == ZCRCW) ? State::kHunt : State::kData;
  trailer_ = 0;
  return event;
}

Event Decoder::Bad(EventKind kind, Damage damage) {
  state_ = State::kHunt;
  escapePending_ = false;
  escapeSpoiled_ = false;
  trailer_ = 0;
  headerCount_ = 0;
  size_ = 0;
  Event event;
  event.kind = kind;
  event.damage = damage;
  return event;
}

Event Decoder::TakeGarbage() {
  Event event;
  event.kind = EventKind::kGarbage;
  event.skipped = garbage_;
  garbage_ = 0;
  return event;
}

}  // namespace zmodem
}  // namespace ferrow

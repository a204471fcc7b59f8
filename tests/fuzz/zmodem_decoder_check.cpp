/*
 * Feeds the same line to a fresh decoder three times, byte by byte, in pieces and whole, and
 * demands the same events from each. Decode checks the bounds of an event as it comes and boils it
 * down to a Seen record; the three lists of records are then compared. Broken checks of both kinds
 * go into one list, empty when all held.
 */
#include "zmodem_decoder_check.h"

#include <cstdio>

#include "zmodem/decoder.h"

namespace ferrow_fuzz {
namespace {

using ferrow::zmodem::Decoder;
using ferrow::zmodem::Event;
using ferrow::zmodem::EventKind;

// Data is kept as a sum, so records compare by content and not by the address in event.data.
struct Seen {
  EventKind kind;
  uint8_t type;
  uint32_t number;
  size_t size;
  uint8_t end;
  uint32_t dataSum;
  size_t at;  // bytes fed when it came

  bool operator==(const Seen& o) const {
    return kind == o.kind && type == o.type && number == o.number && size == o.size &&
           end == o.end && dataSum == o.dataSum && at == o.at;
  }
};

std::vector<Seen> Decode(const uint8_t* line, size_t size, size_t piece, bool escape,
                         std::vector<std::string>& violations) {
  Decoder decoder;
  decoder.SetEscapeControls(escape);
  std::vector<Seen> seen;
  size_t skipped = 0;
  size_t fed = 0;
  while (fed < size) {
    size_t left = size - fed < piece ? size - fed : piece;
    Event event;
    // One by one goes through the single-byte path, which the block path (with its shortcut
    // for plain data) must match.
    size_t used = 1;
    if (piece == 1) {
      event = decoder.Feed(line[fed]);
    } else {
      used = decoder.Feed(line + fed, left, &event);
    }
    fed += used;
    // Going on would loop for ever on 0, or leave fed past the bytes that were given.
    if (used == 0 || used > left) {
      violations.push_back("Feed took no byte or more than it was given");
      break;
    }
    if (event.kind == EventKind::kNone) continue;
    uint32_t sum = 0;
    if (event.kind == EventKind::kSubpacket) {
      if (event.size > ferrow::zmodem::kMaxSubpacket) violations.push_back("subpacket too long");
      if (event.size > 0 && event.data == nullptr) violations.push_back("subpacket without data");
      if (event.end < ferrow::zmodem::ZCRCE || event.end > ferrow::zmodem::ZCRCW)
        violations.push_back("subpacket with an unknown end");
      // The factor makes the order count: bytes 1, 2 sum to 33, bytes 2, 1 to 63.
      for (size_t i = 0; i < event.size; ++i) sum = sum * 31 + event.data[i];
    }
    if (event.kind == EventKind::kGarbage) {
      if (event.skipped == 0) violations.push_back("garbage of no bytes");
      skipped += event.skipped;
    }
    if (event.kind == EventKind::kCancel && decoder.InFrame())
      violations.push_back("still in a frame after a cancel");
    // fed is the count after the event, so the block path must stop right at the byte where the
    // single-byte path reports it.
    seen.push_back({event.kind, event.type, event.number(), event.size, event.end, sum, fed});
  }
  if (skipped > size) violations.push_back("more garbage than bytes");
  return seen;
}

}  // namespace

std::vector<std::string> CheckZmodemDecoder(const uint8_t* data, size_t size) {
  std::vector<std::string> violations;
  if (size == 0) return violations;
  const bool escape = data[0] & 1;
  // Sizes run from 2 to 557 and never 1, which would take the single-byte path again; a first byte
  // of 0x07 gives 2 + 3 * 37 = 113.
  const size_t piece = 2 + ((data[0] >> 1) & 0x0F) * 37;
  const uint8_t* line = data + 1;
  const size_t length = size - 1;
  const std::vector<Seen> one = Decode(line, length, 1, escape, violations);
  const std::vector<Seen> some = Decode(line, length, piece, escape, violations);
  const std::vector<Seen> all = Decode(line, length, length ? length : 1, escape, violations);
  if (!(one == some) || !(one == all)) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "events differ with the pieces: %zu one by one, %zu in %zu, %zu at once",
                  one.size(), some.size(), piece, all.size());
    violations.push_back(text);
  }
  return violations;
}

}  // namespace ferrow_fuzz

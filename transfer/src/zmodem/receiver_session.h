// What the ZMODEM receiver keeps between steps, besides the session every protocol shares.
#pragma once

#include <cstdint>

#include "zmodem/decoder.h"
#include "zmodem/encoder.h"
#include "zmodem/frames.h"

namespace ferrow {
namespace zmodem {

// Where held parts are looked for (tqZResumeFrom), and one such part's path: that
// directory, a separator, a name and ".partial" (with a number).
constexpr int kHeldDirSize = 512;
constexpr int kHeldPathSize = kHeldDirSize + 256 + 16;

struct ReceiverSession {
  Encoder encoder;
  Decoder decoder;

  uint32_t options = 0;    // tqStartZRx's, as given
  bool escapeAll = false;  // every control character escaped both ways (ours or TESCCTL)
  uint8_t attention[kMaxAttention] = {};  // sent before a ZRPOS that interrupts a stream
  uint8_t attentionLength = 0;

  uint8_t awaited = 0;        // 502: the header whose subpacket is read (ZFILE, ZSINIT, ZCOMMAND)
  uint8_t fileFlags[4] = {};  // the ZFILE header's argument bytes

  // The file.
  uint32_t position = 0;   // bytes on disk: where the next data must start
  uint32_t announced = 0;  // the length the ZFILE gave (a hint: a file may grow)
  int64_t mtime = 0;       // 0: not given
  bool fileOpen = false;
  uint32_t skipped = 0;  // files refused with ZSKIP this session

  // The last header we sent, for a ZNAK, and the tries of the current wait.
  uint8_t lastType = 0;
  uint8_t lastArgs[4] = {};
  int32_t tries = 0;
  uint8_t oCount = 0;  // 'O's of the closing "OO" seen
  // Bytes came since our last ZRPOS, the last of them at lastHeardTick.
  bool heardSinceRequest = false;
  uint32_t lastHeardTick = 0;

  // Resuming (TQ_Z_RESUME): the held part of the file offered, open for reading in the
  // session's FileHandle while both ends work out the CRC-32 of its heldLength bytes.
  char heldPath[kHeldPathSize] = {};
  uint32_t heldLength = 0;
  uint32_t heldChecked = 0;    // bytes of it through heldRegister so far
  uint32_t heldRegister = 0;   // ours, uncomplemented
  bool heldIsPartial = false;  // NAME.partial or a numbered one, not NAME itself
  // What follows NAME in the held part's name (".partial", ".partial.2"), or "itself".
  char heldSuffix[24] = {};
  bool senderAnswered = false;
  uint32_t senderCrc = 0;
  // The sender sent its ZFILE again instead of answering our ZCRC: it cannot, so this
  // file comes from its start.
  bool skipCheck = false;
  uint8_t heldBuffer[8192] = {};

  // Bytes read from the line in one call and not yet through the decoder.
  uint16_t inputAt = 0;
  uint16_t inputEnd = 0;
  uint8_t input[4096] = {};
};

}  // namespace zmodem
}  // namespace ferrow

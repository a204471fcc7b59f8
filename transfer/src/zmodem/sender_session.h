// What the ZMODEM sender keeps between steps, besides the session every protocol shares.
#pragma once

#include <cstdint>

#include "zmodem/decoder.h"
#include "zmodem/encoder.h"
#include "zmodem/frames.h"

namespace ferrow {
namespace zmodem {

// Bytes of one write while data streams: a call of tqDriver that writes never holds its
// caller much longer than this takes on the line, and the back channel is looked at between
// two writes. It starts at kWriteChunk and adapts to the line between the two bounds.
constexpr uint32_t kWriteChunk = 1024;
constexpr uint32_t kSmallestWriteChunk = 256;
constexpr uint32_t kLargestWriteChunk = 16384;

struct SenderSession {
  Encoder encoder;
  Decoder decoder;  // the back channel

  uint32_t options = 0;       // tqStartZTx's, as given
  uint32_t window = 0;        // bytes sent and not yet acknowledged at most; 0: no limit
  uint32_t segment = 0;       // the receiver's buffer: bytes per ZDATA frame at most; 0: any
  uint8_t receiverFlags = 0;  // ZRINIT's capabilities
  bool crc32 = false;         // frames with CRC-32 (the receiver offered CANFC32)
  bool ackEach = false;       // every subpacket waits for its ZACK (no CANFDX)
  bool prefixSent = false;    // "rz\r" goes once, before the first ZRQINIT only
  bool turnGiven = false;     // a call ended for the caller to hand over a next file
  uint8_t ymodemAsk = 0;      // a 'C' or NAK came at the start outside a frame, at askTick,
  uint32_t askTick = 0;       // and nothing else since: the receiver asks for YMODEM

  // The file.
  uint32_t fileSize = 0;
  int64_t mtime = 0;
  uint32_t mode = 0;
  uint32_t offset = 0;        // the next byte to frame
  uint32_t acked = 0;         // what the receiver confirmed it holds (ZACK, ZRPOS)
  uint32_t frameStart = 0;    // where the current ZDATA frame began
  uint32_t nextQuery = 0;     // offset at which the next subpacket asks for a ZACK (ZCRCQ)
  uint32_t lastRpos = 0;      // the last ZRPOS obeyed, and when: a repeat does not count
  uint32_t lastRposTick = 0;  // as a new error
  bool rposSeen = false;
  uint16_t blockSize = 1024;  // data bytes of the next subpacket
  uint16_t cleanRun = 0;      // subpackets sent since the last error
  bool waitFirst = false;     // the frame's first subpacket ends ZCRCW (after a ZRPOS)
  bool frameOpen = false;     // a ZDATA frame goes on (its last subpacket was ZCRCG/ZCRCQ)
  bool eofQueued = false;     // the last data went out; the ZEOF follows
  uint32_t ackWanted = 0;     // the ZACK value the current wait expects (0: none)
  bool probe = false;         // a damaged header came: ask where the receiver is
  bool eofSent = false;       // a ZEOF of this file went: a ZRINIT now says it is complete

  // The line's pace as the receiver's ZACKs show it (bytes per second, 0 until measured),
  // from the acknowledged position sampled at a tick. It bounds how far the data may run
  // ahead of the receiver (so that a ZRPOS throws little away) and how long the data on
  // its way takes to arrive.
  uint32_t rate = 0;
  uint32_t sampleTick = 0;
  uint32_t sampleAcked = 0;
  uint32_t queryEnd = 0;    // the end of the last subpacket that asked for a ZACK
  bool nudge = false;       // the next subpacket may go past the limit (a ZACK is late)
  bool nudged = false;      // one did since the last ZACK
  uint32_t staleUntil = 0;  // a ZRPOS for lastRpos until then was caused by data sent
                            // before our answer to it: it is not a new error
  uint32_t replyDue = 0;    // the ZACK of the ZCRCW after a ZRPOS is late from then on
  uint8_t quickTries = 0;   // resends of that ZCRCW because its ZACK was late
  // Steps that never wait (DriverData::NoWait): the most that may run ahead of the confirmed
  // position, learned when a write had to wait for the line (0: none had to).
  uint32_t lineHolds = 0;

  // A ZCRC request: the CRC-32 of the first crcLength bytes, read a piece per step.
  uint32_t crcLength = 0;
  uint32_t crcDone = 0;
  uint32_t crcRegister = 0;

  // Call accounting: a call of tqDriver ends its streaming after a time budget.
  int32_t callMark = -1;
  uint32_t callStartTick = 0;

  // Encoded bytes not yet written: a subpacket goes out in chunks.
  uint32_t chunk = 0;  // bytes of the next write (0: kWriteChunk)
  uint32_t pendingStart = 0;
  uint32_t pendingEnd = 0;
  uint8_t data[kMaxSubpacket] = {};
  uint8_t pending[SubpacketMax(kMaxSubpacket) + kBinaryHeaderMax] = {};
};

}  // namespace zmodem
}  // namespace ferrow

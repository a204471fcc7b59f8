// A fuzz input read as the far end of a serial line: which transfer our driver runs, then
// chunks of bytes with the moment each arrives.
//
//   byte 0        the run (see Run below), taken modulo its count
//   then chunks:  a header byte h, then (h & 0x3F) + 1 bytes of the line.
//                 h >> 6 says when they arrive:
//                   0  together with the chunk before (at once for the first)
//                   1  as a reply: once the driver, having sent a byte since the chunk
//                      before, waits and looks at the line again (so it has finished what
//                      it sends and waits for an answer)
//                   2  1.5 s after the chunk before
//                   3  after a gap of (next byte + 1) * 100 ms, read before the data
// A chunk cut short by the end of the input carries what is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "test_host.h"

namespace ferrow_fuzz {

enum class Run : uint8_t {
  kReceiveChecksum,
  kReceiveCrc,
  kReceiveStream,
  kReceiveBatch,
  kReceiveBatchStream,
  kSend128,
  kSend1K,
  kSendBatch1K,
  kReceiveZmodem,  // tqStartZRx: the input is a ZMODEM sender
  kSendZmodem,     // tqStartZTx: the input is a ZMODEM receiver's answers
  kCount
};

// The XMODEM and YMODEM receivers wait for their sender without a limit; every other run
// ends on its own on a silent line.
inline bool WaitsForSenderWithoutLimit(Run run) { return run < Run::kSend128; }

enum class When : uint8_t { kWithPrevious, kAfterReply, kAfterPause, kAfterGap };

struct Chunk {
  When when = When::kWithPrevious;
  uint32_t gapMs = 0;  // kAfterPause, kAfterGap
  ferrow_test::Bytes bytes;
};

struct Script {
  Run run = Run::kReceiveCrc;
  std::vector<Chunk> chunks;
};

Script ParseScript(const uint8_t* data, size_t size);
// The inverse, for writing seed inputs; chunks longer than 64 bytes are split.
ferrow_test::Bytes EncodeScript(const Script& script);

// Plays a script into a test host as the far end: call Pump whenever the host's peer is
// called (after each byte the driver sends and each time the clock moves).
class LinePlayer {
 public:
  explicit LinePlayer(const Script& script) : script_(script) {}
  void Pump(ferrow_test::TestHost& host);
  // The application's own pause between two tqDriver calls: time passes, but the driver
  // is not waiting for a reply.
  void Idle(ferrow_test::TestHost& host, uint32_t ms);
  bool Finished() const { return next_ >= script_.chunks.size(); }
  // The tick at which the last chunk so far arrived (the start before any).
  uint32_t LastArrival() const { return lastArrival_; }

 private:
  const Script& script_;
  size_t next_ = 0;
  uint32_t lastArrival_ = 0;
  size_t sentAtLastArrival_ = 0;
  size_t sentSeen_ = 0;            // the driver's bytes sent at the last Pump
  int readsAtLastSend_ = 0;        // its SioGetc calls when it last sent
  uint32_t idleMs_ = 0;            // time passed in Idle
  uint32_t waitedAtLastSend_ = 0;  // the driver's own waiting (now - idle) when it last sent
};

}  // namespace ferrow_fuzz

/*
 * Turns fuzz bytes into a script of timed chunks, turns scripts back into bytes, and plays them
 * into a test host. Chunks arrive strictly in order: Pump stops at the first one not yet due, and
 * judges it by the tick and the driver's sent count kept from the arrival before it.
 */
#include "line_script.h"

#include <algorithm>

namespace ferrow_fuzz {

Script ParseScript(const uint8_t* data, size_t size) {
  Script script;
  if (size == 0) return script;
  script.run = static_cast<Run>(data[0] % static_cast<uint8_t>(Run::kCount));
  size_t at = 1;
  while (at < size) {
    const uint8_t header = data[at++];
    Chunk chunk;
    chunk.when = static_cast<When>(header >> 6);
    if (chunk.when == When::kAfterPause) chunk.gapMs = 1500;
    if (chunk.when == When::kAfterGap) {
      // A gap header as the input's last byte has no gap to read, so its chunk is dropped.
      if (at >= size) break;
      chunk.gapMs = (static_cast<uint32_t>(data[at++]) + 1) * 100;
    }
    const size_t count = std::min<size_t>((header & 0x3F) + 1, size - at);
    chunk.bytes.assign(data + at, data + at + count);
    at += count;
    if (!chunk.bytes.empty()) script.chunks.push_back(std::move(chunk));
  }
  return script;
}

ferrow_test::Bytes EncodeScript(const Script& script) {
  ferrow_test::Bytes out;
  out.push_back(static_cast<uint8_t>(script.run));
  for (const Chunk& chunk : script.chunks) {
    When when = chunk.when;
    for (size_t at = 0; at < chunk.bytes.size(); at += 64) {
      const size_t count = std::min<size_t>(64, chunk.bytes.size() - at);
      out.push_back(static_cast<uint8_t>((static_cast<uint8_t>(when) << 6) | (count - 1)));
      // 1000 ms becomes 10 - 1 = 9; a remainder under 100 ms is lost, and the result is held to
      // 100 to 25600 ms.
      if (when == When::kAfterGap)
        out.push_back(static_cast<uint8_t>(
            std::max<uint32_t>(1, std::min<uint32_t>(256, chunk.gapMs / 100)) - 1));
      out.insert(out.end(), chunk.bytes.begin() + at, chunk.bytes.begin() + at + count);
      when = When::kWithPrevious;  // the rest of a long chunk goes with its start
    }
  }
  return out;
}

void LinePlayer::Pump(ferrow_test::TestHost& host) {
  const uint32_t waited = host.now() - idleMs_;
  if (host.sent.size() != sentSeen_) {
    sentSeen_ = host.sent.size();
    readsAtLastSend_ = host.getcCalls;
    waitedAtLastSend_ = waited;
  }
  while (next_ < script_.chunks.size()) {
    const Chunk& chunk = script_.chunks[next_];
    const uint32_t now = host.now();
    bool due = false;
    switch (chunk.when) {
      case When::kWithPrevious:
        due = true;
        break;
      // Sending alone is not enough: the driver must since have read the line and let time pass,
      // or the reply would land in the middle of what it sends.
      case When::kAfterReply:
        due = host.sent.size() > sentAtLastArrival_ && host.getcCalls > readsAtLastSend_ &&
              waited != waitedAtLastSend_;
        break;
      case When::kAfterPause:
      case When::kAfterGap:
        // The signed difference stays right when the 32-bit tick wraps.
        due = static_cast<int32_t>(now - (lastArrival_ + chunk.gapMs)) >= 0;
        break;
    }
    if (!due) return;
    host.Arrive(chunk.bytes);
    lastArrival_ = now;
    sentAtLastArrival_ = host.sent.size();
    ++next_;
  }
}

void LinePlayer::Idle(ferrow_test::TestHost& host, uint32_t ms) {
  // Added before Sleep, which moves the clock and so leads to Pump; the pause must not look like
  // the driver's own waiting.
  idleMs_ += ms;
  host.Sleep(ms);
}

}  // namespace ferrow_fuzz

/*
 * Stamps and copies the chunks a relay reports, then pairs lone EOT bytes with the replies to
 * them. The trace callback and chunks() share the list under a mutex; eotExchanges and describe
 * work on plain copies and need no lock.
 */
#include "line_recorder.h"

#include <cstdio>

namespace testsupport {
namespace {

constexpr unsigned char kEot = 0x04;

std::string nameOf(int byte) {
  switch (byte) {
    case -1:
      return "nothing";
    case 0x06:
      return "ACK";
    case 0x15:
      return "NAK";
    case 0x18:
      return "CAN";
    case 'C':
      return "'C'";
    case 'G':
      return "'G'";
    default: {
      // Room for a byte such as 0x2a and its terminator.
      char text[8];
      std::snprintf(text, sizeof text, "0x%02x", byte);
      return text;
    }
  }
}

}  // namespace

LineRecorder::LineRecorder() : origin_(std::chrono::steady_clock::now()) {}

nullmodem::LineTrace LineRecorder::trace() {
  return [this](int direction, const unsigned char* data, std::size_t size) {
    // Taken before the lock, so waiting for the mutex does not delay the stamp.
    double at =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin_)
            .count();
    std::lock_guard<std::mutex> lock(mutex_);
    chunks_.push_back({at, direction, Bytes(data, data + size)});
  };
}

std::vector<Chunk> LineRecorder::chunks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return chunks_;
}

std::vector<EotExchange> eotExchanges(const std::vector<Chunk>& chunks, int senderDirection) {
  std::vector<EotExchange> result;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& chunk = chunks[i];
    // A 0x04 inside a longer chunk may be ordinary data, so it does not count.
    if (chunk.direction != senderDirection || chunk.data.size() != 1 || chunk.data[0] != kEot)
      continue;
    EotExchange exchange{chunk.atMs, -1, 0};
    // Further sender chunks are passed over, so repeated EOTs can share a reply: EOTs at 0 and
    // 1000 ms with an ACK at 1003 get delays of 1003 and 3.
    for (std::size_t j = i + 1; j < chunks.size(); ++j) {
      if (chunks[j].direction == senderDirection) continue;
      exchange.reply = chunks[j].data[0];
      exchange.replyDelayMs = chunks[j].atMs - chunk.atMs;
      break;
    }
    result.push_back(exchange);
  }
  return result;
}

std::string describe(const std::vector<EotExchange>& exchanges) {
  std::string text;
  // Gaps run from the EOT before, which makes the first one +0ms.
  double previous = exchanges.empty() ? 0 : exchanges.front().atMs;
  for (const auto& exchange : exchanges) {
    char line[96];
    std::snprintf(line, sizeof line, "%sEOT +%.0fms -> %s after %.0fms", text.empty() ? "" : "; ",
                  exchange.atMs - previous, nameOf(exchange.reply).c_str(), exchange.replyDelayMs);
    text += line;
    previous = exchange.atMs;
  }
  return text;
}

}  // namespace testsupport

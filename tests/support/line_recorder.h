// Records what a relay carries, with times, to study a protocol exchange after the fact.
#ifndef FERROW_TESTS_LINE_RECORDER_H
#define FERROW_TESTS_LINE_RECORDER_H

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "nullmodem/line_trace.h"
#include "test_files.h"

namespace testsupport {

struct Chunk {
  double atMs;  // since the recorder was made
  int direction;
  Bytes data;
};

// One EOT from the sender and what the receiver answered next.
struct EotExchange {
  double atMs;
  int reply;  // first byte the receiver sent after the EOT; -1 when it sent nothing more
  double replyDelayMs;
};

class LineRecorder {
 public:
  LineRecorder();
  // A trace to hand to NullModem or PeerRelay; the recorder must outlive the relay.
  nullmodem::LineTrace trace();
  std::vector<Chunk> chunks() const;

 private:
  std::chrono::steady_clock::time_point origin_;
  mutable std::mutex mutex_;
  std::vector<Chunk> chunks_;
};

// Every chunk from the sender that is a lone EOT, with the reply that followed it.
std::vector<EotExchange> eotExchanges(const std::vector<Chunk>& chunks, int senderDirection);
// "EOT +0ms -> NAK after 3ms; EOT +1005ms -> ACK after 1001ms" and the like.
std::string describe(const std::vector<EotExchange>& exchanges);

}  // namespace testsupport

#endif

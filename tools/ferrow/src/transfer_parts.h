// The parts of a transfer run that the one-line run and the run on several devices share:
// the port's opening, what waits on it before the start, the driver's lines about skipped
// and refused files, and the progress of one transfer as the driver's counters tell it.
#ifndef FERROW_TOOL_TRANSFER_PARTS_H
#define FERROW_TOOL_TRANSFER_PARTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "ferrow_progress.h"
#include "progress.h"
#include "transfer_runner.h"

namespace ferrow_tool {

// Cancelling the far end: CANs for this long reach a sender in any state (one in the middle
// of a packet drains its input before the check value and reads the answer only then, so a
// few CANs can go unseen); the last bytes then get three seconds to leave; but the program
// ends within two seconds of a Ctrl-C.
constexpr int kCan = 24;
constexpr int64_t kCancelMs = 1000;
constexpr int64_t kDrainMs = 3000;
constexpr int64_t kInterruptBudgetMs = 1900;

int64_t NowMs();
// A run that ended before its transfer began.
TransferResult Failure(int exitCode, int32_t code, std::string text);
// Opens the port (index 0 for COM1) with the serial library and applies the line settings:
// a result with exitCode 0, or the failure.
TransferResult OpenPort(const LineSettings& line, int32_t index);
// Drops what waits on the line when the port opens (a sender keeps a handshake byte).
void DrainStaleInput(int32_t index, bool keepHandshake);
// The driver's line for a file a ZMODEM receiver declined, and for one ours refused.
void NoteSkip(const char* line, std::vector<std::string>* skipped);
void NoteRefusal(const std::string& line, std::vector<std::string>* refused);

// Sending: whether anything came from the far end once the current file's end (its EOT)
// was under way. A receiver that answers the EOT and leaves may have the whole file when
// that answer is lost; the failure (-307) then says so.
class EndWatch {
 public:
  void Step(const TqCounters& counters) {
    if (counters.phase == TQ_PHASE_ENDING) {
      if (bytesAtEnding_ < 0) bytesAtEnding_ = counters.bytesReceived;
    } else if (counters.phase != TQ_PHASE_NONE) {
      bytesAtEnding_ = -1;
    }
  }
  bool Unanswered(const TqCounters& counters) const {
    return bytesAtEnding_ >= 0 && counters.bytesReceived == bytesAtEnding_;
  }

 private:
  int32_t bytesAtEnding_ = -1;  // the bytes received when the ending was first seen
};

class Tracker {
 public:
  Tracker(const TransferRequest& request, int64_t startMs) : request_(request), startMs_(startMs) {
    tqProgressStart(&progress_, request.send ? 1 : 0, request.oneK ? 1 : 0, request.batch ? 1 : 0);
    sample_.label = request.label;
    sample_.total = request.send ? request.totalSize : -1;
  }

  const TqProgress& Update(const TqCounters& counters) {
    tqProgressStep(&progress_, &counters);
    return progress_;
  }

  // failed: the transfer ended in a failure, so the bytes that came are no total of a batch.
  const ProgressSample& Sample(bool failed = false) {
    const TqProgress& p = progress_;
    const int64_t now = NowMs();
    sample_.elapsedMs = now - startMs_;
    if (!p.waiting && dataStartMs_ < 0) dataStartMs_ = now;
    sample_.dataMs = dataStartMs_ < 0 ? -1 : now - dataStartMs_;
    sample_.naks = p.naks;
    sample_.packets = p.totalPackets;
    sample_.waiting = p.waiting != 0;
    sample_.done = p.totalBytes;
    if (!request_.send) {
      // Known while the current file's size is: the files before it and this one.
      bool sizeKnown = p.fileSize >= 0;
      sample_.total = sizeKnown ? p.totalBytes - p.fileBytes + p.fileSize
                      : (p.ended && request_.batch && !failed) ? p.totalBytes
                                                               : -1;
    }
    return sample_;
  }

  const TqProgress& progress() const { return progress_; }

 private:
  const TransferRequest& request_;
  int64_t startMs_;
  int64_t dataStartMs_ = -1;
  TqProgress progress_;
  ProgressSample sample_;
};

// The -v line for each file as it starts: its name and size, as far as they are known.
class FileAnnouncer {
 public:
  FileAnnouncer(const TransferRequest& request, std::string port)
      : request_(request), port_(std::move(port)) {}

  void Step(const TqProgress& p, TransferHooks& hooks, TransferView& view) {
    if (p.waiting || p.ended || p.filesDone == announced_) return;
    std::string name = request_.send ? SentName(p.filesDone) : hooks.CurrentFileName();
    if (name.empty() && (request_.batch || p.fileBytes <= 0)) return;  // not known yet
    if (name.empty()) name = "the file";
    announced_ = p.filesDone;
    std::string size =
        p.fileSize >= 0 ? std::to_string(p.fileSize) + " bytes" : std::string("size not given");
    view.Message(port_ + ": " + (request_.send ? "sending " : "receiving ") + name + " (" + size +
                 ")");
  }

 private:
  std::string SentName(int32_t index) const {
    if (index == 0) return request_.driverName;
    std::size_t more = static_cast<std::size_t>(index - 1);
    return more < request_.moreNames.size() ? request_.moreNames[more] : "";
  }

  const TransferRequest& request_;
  std::string port_;
  int32_t announced_ = -1;
};

}  // namespace ferrow_tool

#endif

// Progress of one transfer as text: a one-line bar for terminals and a plain line for logs.
// Pure formatting; the caller decides when to print (ProgressClock).
#ifndef FERROW_TOOL_PROGRESS_H
#define FERROW_TOOL_PROGRESS_H

#include <cstdint>
#include <string>

namespace ferrow_tool {

struct ProgressSample {
  std::string label;    // "send", "receive"
  int64_t done = 0;     // file bytes transferred
  int64_t total = -1;   // file size, -1 when not known (XMODEM receive)
  int32_t packets = 0;  // data packets transferred
  int32_t naks = 0;
  int64_t elapsedMs = 0;
  // Since the data began (the far end answered): the rate and the time left count from
  // there, not from the wait for the handshake. -1 before it began.
  int64_t dataMs = -1;
  bool waiting = false;  // nothing happens until the far end starts
};

std::string FormatBytes(int64_t bytes);                    // "512 B", "1.5 KiB", "3.0 MiB"
std::string FormatDuration(int64_t seconds);               // "0:07", "12:30", "1:02:03"
std::string FormatRate(int64_t bytes, int64_t elapsedMs);  // "12.3 KiB/s", "-" at 0 ms

// Bytes per second so far, 0 before any time has passed.
double BytesPerSecond(const ProgressSample& sample);
// Seconds to go at the rate so far, -1 when that cannot be said.
int64_t SecondsLeft(const ProgressSample& sample);

// "send    [#####.....]  45% 460.0 KiB/1.0 MiB pkt 460 12.3 KiB/s NAK 0 ETA 0:45", at most
// width columns: a 30-column bar from 100 columns on, 10 from 70, none below.
std::string FormatProgressBar(const ProgressSample& sample, int width);
// "send: 471040 of 1048576 bytes (45%), 460 packets, 12.3 KiB/s, 0 NAKs, 0:45 left"
std::string FormatProgressLine(const ProgressSample& sample);

// Decides when the next progress output is due: at most every intervalMs.
class ProgressClock {
 public:
  explicit ProgressClock(int64_t intervalMs) : intervalMs_(intervalMs) {}
  bool Due(int64_t nowMs) {
    if (started_ && nowMs - lastMs_ < intervalMs_) return false;
    started_ = true;
    lastMs_ = nowMs;
    return true;
  }

 private:
  int64_t intervalMs_;
  int64_t lastMs_ = 0;
  bool started_ = false;
};

// When a progress line is due on an output that is not a terminal: when something changed,
// at most every second; while nothing changes (an idle receiver), every 10 s; and at the end.
class ProgressLineSchedule {
 public:
  static constexpr int64_t kChangedMs = 1000;
  static constexpr int64_t kUnchangedMs = 10000;
  bool Due(const ProgressSample& sample, int64_t nowMs, bool final);

 private:
  bool printed_ = false;
  int64_t lastMs_ = 0;
  ProgressSample last_;
};

}  // namespace ferrow_tool

#endif

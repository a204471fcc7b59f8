// How a transfer shows itself: a live bar on a terminal, periodic lines in a log, lines for
// another program (--machine), or nothing (--quiet).
#ifndef FERROW_TOOL_VIEWS_H
#define FERROW_TOOL_VIEWS_H

#include <cstdio>
#include <functional>
#include <string>

#include "progress.h"
#include "transfer_runner.h"

namespace ferrow_tool {

// The millisecond clock the views throttle by; replaceable in tests.
using Clock = std::function<int64_t()>;
Clock SteadyClock();

class HumanView : public TransferView {
 public:
  // terminal: draw a bar redrawn in place; otherwise print lines (ProgressLineSchedule).
  HumanView(std::FILE* out, bool terminal, bool quiet, bool showMessages, Clock clock);
  void Message(const std::string& line) override;
  void Progress(const ProgressSample& sample, bool final) override;

 private:
  void DrawBar(const ProgressSample& sample);
  void ClearBar();

  std::FILE* out_;
  bool terminal_, quiet_, showMessages_;
  Clock clock_;
  ProgressClock due_;  // the bar
  ProgressLineSchedule lineDue_;
  bool barShown_ = false;
  ProgressSample lastSample_;
};

// "progress DONE TOTAL PACKETS NAKS MS" at most every 200 ms and at the end, and
// "message TEXT" for every diagnostic line.
class MachineView : public TransferView {
 public:
  MachineView(std::FILE* out, Clock clock);
  void Message(const std::string& line) override;
  void Progress(const ProgressSample& sample, bool final) override;

 private:
  std::FILE* out_;
  Clock clock_;
  ProgressClock due_;
};

}  // namespace ferrow_tool

#endif

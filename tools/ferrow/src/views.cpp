/*
 * Shows transfer progress and messages on a stdio stream, for a person or for another program.
 * HumanView remembers the last sample and whether a bar is on screen, so a message can wipe the
 * bar, print itself and draw the bar again below. Both views flush after writing, so a reader
 * behind a pipe is not kept waiting.
 */
#include "views.h"

#include <chrono>

#include "messages.h"
#include "terminal.h"

namespace ferrow_tool {

Clock SteadyClock() {
  return [] {
    using namespace std::chrono;
    return static_cast<int64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  };
}

HumanView::HumanView(std::FILE* out, bool terminal, bool quiet, bool showMessages, Clock clock)
    : out_(out),
      terminal_(terminal),
      quiet_(quiet),
      showMessages_(showMessages),
      clock_(std::move(clock)),
      due_(terminal ? 100 : 1000) {}

void HumanView::ClearBar() {
  if (barShown_) std::fputs("\r\033[K", out_);
}

void HumanView::DrawBar(const ProgressSample& sample) {
  // Erasing to the end of the line leaves no remains of a longer bar; one column stays free so the
  // cursor does not wrap.
  std::fprintf(out_, "\r\033[K%s",
               FormatProgressBar(sample, TerminalWidth(fileno(out_)) - 1).c_str());
  barShown_ = true;
}

void HumanView::Message(const std::string& line) {
  if (!showMessages_) return;
  ClearBar();
  std::fprintf(out_, "%s\n", SafeText(line).c_str());
  if (barShown_) DrawBar(lastSample_);
  std::fflush(out_);
}

void HumanView::Progress(const ProgressSample& sample, bool final) {
  lastSample_ = sample;
  if (quiet_) return;
  if (!terminal_) {
    if (lineDue_.Due(sample, clock_(), final)) {
      std::fprintf(out_, "%s\n", FormatProgressLine(sample).c_str());
      std::fflush(out_);
    }
    return;
  }
  if (!due_.Due(clock_()) && !final) return;
  DrawBar(sample);
  if (final) {
    std::fputc('\n', out_);
    // The newline has left the finished bar behind, so a later message must neither erase nor
    // redraw it.
    barShown_ = false;
  }
  std::fflush(out_);
}

MachineView::MachineView(std::FILE* out, Clock clock)
    : out_(out), clock_(std::move(clock)), due_(200) {}

void MachineView::Message(const std::string& line) {
  std::fprintf(out_, "message %s\n", SafeText(line).c_str());
  std::fflush(out_);
}

void MachineView::Progress(const ProgressSample& s, bool final) {
  if (!due_.Due(clock_()) && !final) return;
  std::fprintf(out_, "progress %lld %lld %d %d %lld\n", static_cast<long long>(s.done),
               static_cast<long long>(s.total), s.packets, s.naks,
               static_cast<long long>(s.elapsedMs));
  std::fflush(out_);
}

}  // namespace ferrow_tool

/*
 * Turns a transfer sample into text and decides when a log line is due. The bar and the plain line
 * share the same percent, rate and time-left helpers, so both show the same figures for one
 * sample. Rates count from the start of the data once that is known. Only the schedule keeps
 * state: the sample it last let through and when.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace ferrow_tool {

namespace {

std::string Printf(const char* format, double a, const char* unit) {
  char text[48];
  std::snprintf(text, sizeof text, format, a, unit);
  return text;
}

int Percent(const ProgressSample& s) {
  // An empty file counts as complete, which also avoids dividing by zero; -1 for an unknown total
  // makes the bar leave out its percentage.
  if (s.total <= 0) return s.total == 0 ? 100 : -1;
  return static_cast<int>(std::min<int64_t>(100, s.done * 100 / s.total));
}

}  // namespace

std::string FormatBytes(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // Stops at GiB, the last entry of kUnits, so 5 TiB reads "5120.0 GiB".
  while (value >= 1024 && unit < 2) {
    value /= 1024;
    ++unit;
  }
  return Printf("%.1f %s", value, kUnits[unit]);
}

std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(s));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(m),
                  static_cast<long long>(s));
  }
  return text;
}

std::string FormatRate(int64_t bytes, int64_t elapsedMs) {
  if (elapsedMs <= 0) return "-";
  return FormatBytes(bytes * 1000 / elapsedMs) + "/s";
}

namespace {

// dataMs is -1 until the data begins; until then the whole elapsed time stands in.
int64_t RateMs(const ProgressSample& s) { return s.dataMs >= 0 ? s.dataMs : s.elapsedMs; }

}  // namespace

double BytesPerSecond(const ProgressSample& s) {
  const int64_t ms = RateMs(s);
  return ms > 0 ? static_cast<double>(s.done) * 1000 / static_cast<double>(ms) : 0;
}

int64_t SecondsLeft(const ProgressSample& s) {
  double rate = BytesPerSecond(s);
  if (s.total < 0 || rate <= 0) return -1;
  int64_t left = std::max<int64_t>(0, s.total - s.done);
  // Adding 0.5 rounds to the nearest second: 1000 bytes left at 400 per second is 2.5, shown as 3.
  return static_cast<int64_t>(static_cast<double>(left) / rate + 0.5);
}

std::string FormatProgressBar(const ProgressSample& s, int width) {
  // A wide terminal gets a long bar and airy spacing; at 80 columns everything still fits on
  // one line with a short bar. The bar's length depends only on the width, so it stays put.
  const bool wide = width >= 100;
  const std::string gap = wide ? "  " : " ";
  std::string amount = FormatBytes(s.done);
  if (s.total >= 0) amount += (wide ? " / " : "/") + FormatBytes(s.total);
  std::string tail = gap + amount + gap + "pkt " + std::to_string(s.packets) + gap +
                     FormatRate(s.done, RateMs(s)) + gap + "NAK " + std::to_string(s.naks);
  int64_t left = SecondsLeft(s);
  if (left >= 0) tail += gap + "ETA " + FormatDuration(left);

  std::string head = s.label;
  if (head.size() < 7) head.resize(7, ' ');  // "send" and "receive" line up
  int percent = Percent(s);
  if (percent >= 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%3d%%", percent);
    int bar = wide ? 30 : width >= 70 ? 10 : 0;
    if (bar > 0) {
      // Rounds down, so the bar is full only at 100%: 45% of 30 columns gives 13 marks.
      int filled = bar * percent / 100;
      head += " [" + std::string(filled, '#') + std::string(bar - filled, '.') + "]";
    }
    head += std::string(" ") + text;
  }
  std::string line = head + tail;
  // Cuts from the right, so the time left goes first and the label and percentage last. A width of
  // 0 or less means no limit.
  if (width > 0 && static_cast<int>(line.size()) > width) line.resize(width);
  return line;
}

std::string FormatProgressLine(const ProgressSample& s) {
  std::string line = s.label + ": " + std::to_string(s.done);
  if (s.total >= 0) {
    line += " of " + std::to_string(s.total) + " bytes (" + std::to_string(Percent(s)) + "%)";
  } else {
    line += " bytes";
  }
  line += ", " + std::to_string(s.packets) + (s.packets == 1 ? " packet, " : " packets, ") +
          FormatRate(s.done, RateMs(s)) + ", " + std::to_string(s.naks) +
          (s.naks == 1 ? " NAK" : " NAKs");
  int64_t left = SecondsLeft(s);
  if (left >= 0) line += ", " + FormatDuration(left) + " left";
  return line;
}

bool ProgressLineSchedule::Due(const ProgressSample& s, int64_t nowMs, bool final) {
  // The first call and the final one skip the interval check; before the first, last_ holds no
  // real sample to compare with.
  if (printed_ && !final) {
    // The time fields are left out, since they can advance while the transfer stands still.
    bool changed = s.done != last_.done || s.total != last_.total || s.packets != last_.packets ||
                   s.naks != last_.naks;
    int64_t since = nowMs - lastMs_;
    // Returning here leaves last_ and lastMs_ alone, so changes add up against the last accepted
    // sample, not the last one asked about.
    if (since < (changed ? kChangedMs : kUnchangedMs)) return false;
  }
  printed_ = true;
  lastMs_ = nowMs;
  last_ = s;
  return true;
}

}  // namespace ferrow_tool

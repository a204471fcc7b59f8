// Progress text: units, rate, time left, the bar's fit to the terminal, the sender's bytes.
#include "progress.h"

#include <gtest/gtest.h>

namespace ferrow_tool {
namespace {

ProgressSample Sample(int64_t done, int64_t total, int64_t ms) {
  ProgressSample s;
  s.label = "send";
  s.done = done;
  s.total = total;
  s.packets = 460;
  s.naks = 2;
  s.elapsedMs = ms;
  return s;
}

TEST(Progress, Units) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(FormatBytes(1048576), "1.0 MiB");
  EXPECT_EQ(FormatBytes(int64_t{3} << 30), "3.0 GiB");
  EXPECT_EQ(FormatDuration(7), "0:07");
  EXPECT_EQ(FormatDuration(750), "12:30");
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
  EXPECT_EQ(FormatRate(10240, 0), "-");
  EXPECT_EQ(FormatRate(20480, 2000), "10.0 KiB/s");
}

TEST(Progress, TimeLeftFromTheRateSoFar) {
  EXPECT_EQ(SecondsLeft(Sample(250, 1000, 1000)), 3);  // 250 B/s, 750 B to go
  EXPECT_EQ(SecondsLeft(Sample(0, 1000, 1000)), -1);   // no rate yet
  EXPECT_EQ(SecondsLeft(Sample(500, -1, 1000)), -1);   // size unknown
  EXPECT_EQ(SecondsLeft(Sample(1000, 1000, 1000)), 0);
  // A minute's wait for the far end does not count in the rate: the data took 1 s.
  ProgressSample waited = Sample(1000, 10000, 61000);
  waited.dataMs = 1000;
  EXPECT_EQ(SecondsLeft(waited), 9);
  EXPECT_EQ(FormatRate(waited.done, waited.dataMs), FormatRate(1000, 1000));
  EXPECT_NE(FormatProgressLine(waited).find("0:09 left"), std::string::npos)
      << FormatProgressLine(waited);
}

TEST(Progress, PlainLine) {
  EXPECT_EQ(FormatProgressLine(Sample(471040, 1048576, 40000)),
            "send: 471040 of 1048576 bytes (44%), 460 packets, 11.5 KiB/s, 2 NAKs, 0:49 left");
  ProgressSample unknown = Sample(1280, -1, 0);
  unknown.label = "receive";
  unknown.packets = 1;
  unknown.naks = 1;
  EXPECT_EQ(FormatProgressLine(unknown), "receive: 1280 bytes, 1 packet, -, 1 NAK");
}

TEST(Progress, BarFitsTheWidth) {
  ProgressSample s = Sample(524288, 1048576, 4000);
  EXPECT_EQ(FormatProgressBar(s, 120),
            "send    [###############...............]  50%  512.0 KiB / 1.0 MiB  pkt 460  "
            "128.0 KiB/s  NAK 2  ETA 0:04");
  // 80 columns: a short bar, tight spacing, still whole.
  EXPECT_EQ(FormatProgressBar(s, 79),
            "send    [#####.....]  50% 512.0 KiB/1.0 MiB pkt 460 128.0 KiB/s NAK 2 ETA 0:04");
  s.label = "receive";
  s.done = 1000000;
  s.packets = 1000;
  s.naks = 1234;
  s.elapsedMs = 1;
  EXPECT_LE(FormatProgressBar(s, 79).size(), 79u);
  std::string narrow = FormatProgressBar(s, 50);
  EXPECT_EQ(narrow.size(), 50u);
  EXPECT_EQ(narrow.find('['), std::string::npos);  // too narrow for a bar
  EXPECT_EQ(narrow.rfind("receive  95%", 0), 0u) << narrow;
}

TEST(Progress, BarWithoutKnownSize) {
  std::string line = FormatProgressBar(Sample(2048, -1, 1000), 100);
  EXPECT_EQ(line.find('%'), std::string::npos);
  EXPECT_EQ(line.find("ETA"), std::string::npos);
  EXPECT_NE(line.find("2.0 KiB"), std::string::npos);
}

TEST(Progress, ClockThrottles) {
  ProgressClock clock(1000);
  EXPECT_TRUE(clock.Due(5000));
  EXPECT_FALSE(clock.Due(5999));
  EXPECT_TRUE(clock.Due(6000));
  EXPECT_FALSE(clock.Due(6500));
}

// Piped output, in virtual time: a line when something changed (at most one a second), one
// every 10 s while nothing does, and always the last.
TEST(Progress, PipedLinesComeOnChangeOrEveryTenSeconds) {
  ProgressLineSchedule due;
  ProgressSample idle = Sample(0, -1, 0);
  EXPECT_TRUE(due.Due(idle, 0, false));  // the first
  int printed = 0;
  for (int64_t ms = 100; ms <= 60000; ms += 100) printed += due.Due(idle, ms, false);
  EXPECT_EQ(printed, 6);  // 8 minutes of waiting would give 48 lines, not 153

  ProgressSample moving = Sample(0, 1000, 0);
  ProgressLineSchedule busy;
  printed = 0;
  for (int64_t ms = 0; ms < 5000; ms += 100) {
    moving.done = ms / 10;
    printed += busy.Due(moving, ms, false);
  }
  EXPECT_EQ(printed, 5);                      // changing all the time: once a second
  EXPECT_TRUE(busy.Due(moving, 5001, true));  // the end is always shown
}

}  // namespace
}  // namespace ferrow_tool

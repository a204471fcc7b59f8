// The benchmark's table from made-up runs: a run that failed or was killed as hung is never
// shown as a time, and medians are taken over the exact runs only.
#include "bench_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace bench {
namespace {

// Feeds hand-made transfer results through the benchmark's summary, cell and table functions and
// checks the text that comes out. Small builders make single results and whole rows, printTable's
// output is captured as a string, and one row's line is cut out of it so that another row can't
// satisfy a check. The tests go from single summaries to full tables: paced and unpaced, split
// into fixed time and data path, and grouped by carrier. No transfer is run, so the expected
// figures follow from the seconds given in each test.
TransferResult run(Outcome outcome, double seconds, double senderCpu = 0) {
  TransferResult result;
  result.outcome = outcome;
  result.seconds = seconds;
  result.senderTime.userSeconds = senderCpu;
  return result;
}

// open_memstream makes text and size valid only once the stream is flushed or closed, so the copy
// has to come after fclose. The buffer is malloc'ed and belongs to the caller, hence the free.
std::string printed(const TableSetup& setup, const std::vector<Row>& rows) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  printTable(out, setup, rows);
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

// Gives rows the same mode, so that they can be compared within one table. smallRuns stays empty
// unless a test splits the time.
Row makeRow(const std::string& pair, bool lrzsz, std::vector<TransferResult> runs,
            std::vector<TransferResult> smallRuns = {}) {
  Row row;
  row.mode = "XMODEM-1K CRC";
  row.pair = pair;
  row.lrzszPair = lrzsz;
  row.runs = std::move(runs);
  row.smallRuns = std::move(smallRuns);
  return row;
}

// The printed line of the row whose pair is `pair`.
std::string lineOf(const std::string& table, const std::string& pair) {
  // The cell borders are part of the search, so "sz → rz" does not match the row "sz → rz (to sz's
  // exit)".
  const std::size_t at = table.find("| " + pair + " |");
  // A missing row gives an empty line, so a check that some text is absent needs another beside it
  // that a cell is present.
  if (at == std::string::npos) return "";
  // On the table's first line rfind returns npos, and adding 1 wraps it to 0, the start of the
  // text.
  const std::size_t start = table.rfind('\n', at) + 1;
  return table.substr(start, table.find('\n', at) - start);
}

TEST(BenchTable, MediansAreOverTheExactRunsOnlyWithTheirCount) {
  // The failed and hung runs carry 9 s of sender CPU: if they counted, the CPU median would be 0.5
  // instead of 0.4.
  const Summary s = summarize({run(Outcome::kExact, 3.0, 0.3), run(Outcome::kFailed, 0.1, 9),
                               run(Outcome::kExact, 5.0, 0.5), run(Outcome::kHung, 120, 9),
                               run(Outcome::kExact, 4.0, 0.4)});
  EXPECT_EQ(s.runs, 5);
  EXPECT_EQ(s.exact, 3);
  EXPECT_DOUBLE_EQ(s.seconds, 4.0);
  EXPECT_DOUBLE_EQ(s.senderCpu, 0.4);
  EXPECT_EQ(timeCell(s), "4.00 (3 of 5)");
  EXPECT_EQ(s.problems, "1 of 5 failed, 1 of 5 HUNG");

  // With an even number of runs the median is the mean of the middle two, (2.0 + 4.0) / 2. All
  // runs are exact, so the cell has no count.
  const Summary all = summarize({run(Outcome::kExact, 2.0), run(Outcome::kExact, 4.0)});
  EXPECT_EQ(timeCell(all), "3.00");
  EXPECT_EQ(all.problems, "");
}

TEST(BenchTable, ARowWithoutAnExactRunSaysWhatHappened) {
  // One kind of outcome is named without a count; mixed kinds are counted. In the mixed case the
  // time shown is the hung run's 240 s, untouched by the failed runs' 3 s and 1 s.
  const struct {
    std::vector<TransferResult> runs;
    const char* cell;
  } cases[] = {
      {{run(Outcome::kHung, 120.2), run(Outcome::kHung, 119.9)}, "hung at 120 s"},
      {{run(Outcome::kFailed, 0.0)}, "failed"},
      {{run(Outcome::kFailed, 3.0), run(Outcome::kHung, 240), run(Outcome::kFailed, 1.0)},
       "2 failed, 1 hung at 240 s"},
      {{run(Outcome::kCorrupted, 5.0)}, "CORRUPTED"},
      {{run(Outcome::kNotRun, 0.0)}, "not run"},
      {{}, "–"},
  };
  for (const auto& c : cases) EXPECT_EQ(timeCell(summarize(c.runs)), c.cell);
}

TEST(BenchTable, RunOutcomeGivesAHungRunItsKillTimeNotAResult) {
  // A kill time is shown in whole seconds, the other times with two decimals.
  EXPECT_EQ(runOutcome(run(Outcome::kHung, 120.0)), "HUNG: killed at 120 s");
  EXPECT_EQ(runOutcome(run(Outcome::kExact, 3.214)), "exact in 3.21 s");
  EXPECT_EQ(runOutcome(run(Outcome::kFailed, 0.5)), "failed after 0.50 s");
}

TEST(BenchTable, EveryTableShowsAHungRowWithoutATimeAndComparesExactRunsOnly) {
  const Row ours =
      makeRow("ferrow → ferrow", false,
              {run(Outcome::kExact, 3.0), run(Outcome::kExact, 3.0), run(Outcome::kFailed, 0.0)});
  const Row hung = makeRow("ferrow → rx -c", false, {run(Outcome::kHung, 120.0)});
  const Row theirs =
      makeRow("sx -k → rx -c", true,
              {run(Outcome::kExact, 2.0), run(Outcome::kHung, 120.0), run(Outcome::kExact, 2.0)});
  // The same rows must read alike in both kinds of table, so the checks below don't depend on the
  // pacing.
  for (bool paced : {true, false}) {
    const std::string table = printed({paced, 115200, 204800}, {ours, hung, theirs});
    SCOPED_TRACE(table);
    EXPECT_NE(lineOf(table, "ferrow → ferrow").find("| 3.00 (2 of 3) |"), std::string::npos);
    // Against the lrzsz pair's median of its exact runs (2.0), not of all three.
    EXPECT_NE(lineOf(table, "ferrow → ferrow").find("| 1.50 |"), std::string::npos);
    // Every line has the header's number of cells.
    const auto cells = [](const std::string& line) {
      return std::count(line.begin(), line.end(), '|');
    };
    const std::string header = table.substr(0, table.find('\n'));
    for (const char* pair : {"ferrow → ferrow", "ferrow → rx -c", "sx -k → rx -c"})
      EXPECT_EQ(cells(lineOf(table, pair)), cells(header)) << pair;
    const std::string hungLine = lineOf(table, "ferrow → rx -c");
    EXPECT_NE(hungLine.find("| hung at 120 s |"), std::string::npos);
    // A missing median must not be formatted as a zero time.
    EXPECT_EQ(hungLine.find("0.00"), std::string::npos);
    EXPECT_NE(hungLine.find("1 of 1 HUNG"), std::string::npos);
    EXPECT_NE(lineOf(table, "sx -k → rx -c").find("| 2.00 (2 of 3) |"), std::string::npos);
  }
}

TEST(BenchTable, DataPathIsTheTimeBeyondTheSmallFilePerKibBeyondIt) {
  // 8 MiB in 5.07 s, 3 KiB in 2.09 s: 2.98 s over 8189 KiB.
  EXPECT_NEAR(dataPathMicrosPerKib(5.07, 2.09, 8 << 20, 3072), 2.98e6 / 8189, 1e-6);
  // 1.0 s over 3072 - 1024 = 2048 bytes, or 2 KiB, is 500000 µs per KiB.
  EXPECT_DOUBLE_EQ(dataPathMicrosPerKib(1.5, 0.5, 2048 + 1024, 1024), 1e6 / 2);
}

TEST(BenchTable, ASplitTableGivesTheFixedTimeAndTheDataPathAgainstLrzsz) {
  // 1 MiB and 1 KiB: the data path is (big - small) s per 1023 KiB.
  const TableSetup setup{false, 0, 1 << 20, 1024};
  // The hung small run is left out, so the fixed time is 2.0 s and the data path takes 2.5 - 2.0 =
  // 0.5 s.
  const Row ours = makeRow("ferrow → ferrow", false, {run(Outcome::kExact, 2.5)},
                           {run(Outcome::kExact, 2.0), run(Outcome::kHung, 60)});
  const Row theirs =
      makeRow("sx -k → rx -c", true, {run(Outcome::kExact, 2.0)}, {run(Outcome::kExact, 1.0)});
  // Its full-size run is exact but the small one failed, so there is no fixed time to subtract and
  // both data columns show a dash.
  const Row noSmall =
      makeRow("sx -k → ferrow", false, {run(Outcome::kExact, 2.2)}, {run(Outcome::kFailed, 0.1)});
  const std::string table = printed(setup, {ours, theirs, noSmall});
  SCOPED_TRACE(table);
  EXPECT_NE(table.find("| fixed s | data µs/KiB | data vs lrzsz | notes |"), std::string::npos);
  // 0.5 s / 1023 KiB = 488.8 µs/KiB against 1.0 s / 1023 KiB = 977.5: 0.50.
  EXPECT_NE(lineOf(table, "ferrow → ferrow").find("| 2.00 (1 of 2) | 488.8 | 0.50 |"),
            std::string::npos);
  EXPECT_NE(lineOf(table, "ferrow → ferrow").find("small file: 1 of 2 HUNG"), std::string::npos);
  EXPECT_NE(lineOf(table, "sx -k → rx -c").find("| 1.00 | 977.5 | 1.00 |"), std::string::npos);
  EXPECT_NE(lineOf(table, "sx -k → ferrow").find("| failed | – | – |"), std::string::npos);
  const std::string header = table.substr(0, table.find('\n'));
  for (const char* pair : {"ferrow → ferrow", "sx -k → rx -c", "sx -k → ferrow"}) {
    const std::string line = lineOf(table, pair);
    EXPECT_EQ(std::count(line.begin(), line.end(), '|'),
              std::count(header.begin(), header.end(), '|'))
        << pair;
  }

  // Without the split the columns are not there.
  const std::string plain = printed({false, 0, 1 << 20}, {ours, theirs});
  EXPECT_EQ(plain.find("fixed s"), std::string::npos);
  // 1 MiB in 2.5 s is 419 thousand bytes per second, and 2.5 / 2.0 gives the ratio 1.25. The small
  // runs still in the rows leave no trace here.
  EXPECT_EQ(lineOf(plain, "ferrow → ferrow"),
            "| XMODEM-1K CRC | ferrow → ferrow | 2.50 | 419 | 1.25 | 0.000 | 0.000 | 0.000 |  |");
}

TEST(BenchTable, ByCarrierEachRowIsComparedWithLrzszOnItsOwnCarrier) {
  auto onCarrier = [](Row row, const char* carrier) {
    row.mode = "ZMODEM";
    row.carrier = carrier;
    return row;
  };
  const std::vector<Row> rows = {
      onCarrier(makeRow("ferrow → ferrow", false, {run(Outcome::kExact, 0.9)}), "pty pair"),
      onCarrier(makeRow("sz → rz", true, {run(Outcome::kExact, 0.5)}), "socket pairs"),
      onCarrier(makeRow("ferrow --stdio → ferrow --stdio", false, {run(Outcome::kExact, 0.2)}),
                "socket pairs"),
      onCarrier(makeRow("sz → rz (to sz's exit)", true, {run(Outcome::kExact, 1.0)}), "pty pair"),
      onCarrier(makeRow("ferrow → rz", false, {run(Outcome::kExact, 1.0)}), "pty → socket pair"),
  };
  // Row 1 is the first lrzsz row, but it ran over socket pairs; row 3 is the one that shares row
  // 0's pty pair. Row 4's carrier has no lrzsz row, which gives -1.
  EXPECT_EQ(referenceRow(rows, 0, true), 3);
  EXPECT_EQ(referenceRow(rows, 2, true), 1);
  EXPECT_EQ(referenceRow(rows, 4, true), -1);
  EXPECT_EQ(referenceRow(rows, 0, false), 1);  // without carriers: the mode's first

  TableSetup setup{false, 0, 1 << 20};
  setup.byCarrier = true;
  const std::string table = printed(setup, rows);
  SCOPED_TRACE(table);
  EXPECT_NE(table.find("| receiver µs/byte | carrier | notes |"), std::string::npos);
  // 0.9 s against row 3's 1.0 s. Taking row 1's 0.5 s instead would print 1.80.
  EXPECT_NE(lineOf(table, "ferrow → ferrow").find("| 0.90 | 1165 | 0.90 |"), std::string::npos);
  EXPECT_NE(lineOf(table, "ferrow → ferrow").find("| pty pair |"), std::string::npos);
  EXPECT_NE(lineOf(table, "ferrow --stdio → ferrow --stdio").find("| 0.40 |"), std::string::npos);
  // No lrzsz pair on its carrier: no ratio, rather than one against another line.
  EXPECT_NE(lineOf(table, "ferrow → rz").find("| 1.00 | 1049 | – |"), std::string::npos);
}

}  // namespace
}  // namespace bench

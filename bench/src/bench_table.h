// The benchmark's table: one row per mode and pair, the median of its runs.
#ifndef FERROW_BENCH_BENCH_TABLE_H
#define FERROW_BENCH_BENCH_TABLE_H

#include <cstdio>
#include <string>
#include <vector>

#include "transfer_run.h"

namespace bench {

struct Row {
  std::string mode;
  std::string pair;
  bool lrzszPair = false;  // the row the others of its mode are compared with
  std::string carrier;     // what carries the pair (see carrierOf)
  std::vector<TransferResult> runs;
  // With a split table: the same pair's runs with the small file.
  std::vector<TransferResult> smallRuns;
};

struct TableSetup {
  bool paced = true;
  double bitsPerSecond = 0;  // of a paced line
  std::size_t fileSize = 0;
  // Not 0 (unpaced only): every row also ran with a file of this size, and the table splits
  // each time into the fixed part (the small file's time) and the data path per KiB.
  std::size_t smallSize = 0;
  // The table has a carrier column, and each row is compared with the lrzsz pair of its
  // mode on the same carrier (otherwise with the lrzsz pair of its mode).
  bool byCarrier = false;
};

// A Markdown table. Paced: efficiency is file bytes / time / (rate / 10). Unpaced: kB/s and
// the receiver's processor time per byte. "vs lrzsz" is the time over that of the lrzsz pair
// of the same mode (and carrier, byCarrier) (below 1: faster). Times are medians over the exact
// runs; a row none of whose runs was exact says what happened instead of a time. A split table adds
// "fixed s", "data µs/KiB" (see dataPathMicrosPerKib) and that figure over the lrzsz pair's.
void printTable(std::FILE* out, const TableSetup& setup, const std::vector<Row>& rows);

// What the data costs apart from what a transfer costs once (start, end, waits): the time
// the big file took beyond the small one, per KiB that it had beyond it, in µs.
double dataPathMicrosPerKib(double bigSeconds, double smallSeconds, std::size_t bigBytes,
                            std::size_t smallBytes);

// What a row's runs came to. The medians are over the exact runs only.
struct Summary {
  int runs = 0;
  int exact = 0;
  double seconds = 0, senderCpu = 0, receiverCpu = 0;
  std::string problems;  // for the notes: "1 of 3 failed, 1 of 3 HUNG"
  std::string happened;  // when none was exact: "failed", "hung at 120 s", "2 failed, 1 hung"
};
Summary summarize(const std::vector<TransferResult>& runs);

// The time cell of a row: "5.07", "5.07 (2 of 3)" when not every run was exact, or what
// happened when none was.
std::string timeCell(const Summary& summary);

// One run in words for the progress lines: "exact in 3.21 s", "failed after 3.21 s",
// "HUNG: killed at 120 s".
std::string runOutcome(const TransferResult& run);

// The median time of a row's exact runs; 0 when none was exact.
double medianSeconds(const Row& row);

// The row that rows[index] is compared with: the first lrzsz pair of its mode (and carrier,
// when byCarrier); -1 when there is none.
int referenceRow(const std::vector<Row>& rows, std::size_t index, bool byCarrier);

}  // namespace bench

#endif

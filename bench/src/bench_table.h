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
  std::vector<TransferResult> runs;
};

struct TableSetup {
  bool paced = true;
  double bitsPerSecond = 0;  // of a paced line
  std::size_t fileSize = 0;
};

// A Markdown table. Paced: efficiency is file bytes / time / (rate / 10). Unpaced: kB/s and
// the receiver's processor time per byte. "vs lrzsz" is the time over that of the lrzsz pair
// of the same mode (below 1: faster). Times are medians over the exact runs.
void printTable(std::FILE* out, const TableSetup& setup, const std::vector<Row>& rows);

// The median time of a row's exact runs; 0 when none was exact.
double medianSeconds(const Row& row);

}  // namespace bench

#endif

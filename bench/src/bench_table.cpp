/*
 * Reduces lists of transfer runs to medians, counts and short phrases, and writes them as a
 * Markdown table. summarize is the base: the time cells, medianSeconds and printTable work from
 * its Summary, in which an exact count of 0 means that the zero medians are no measurements.
 * printTable summarizes all rows before it writes one, because a row may be compared with a
 * reference row further down. No state is kept between calls.
 */
#include "bench_table.h"

#include <algorithm>
#include <map>

namespace bench {
namespace {

// Takes its own copy, so sorting leaves the caller's list in run order. An empty list gives 0,
// which callers tell from a real time by the count of exact runs.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  // An even count averages the two middle values: 1, 2, 4, 9 has middle = 2 and gives (2 + 4) / 2
  // = 3.
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The pattern must take exactly one double. Text beyond 63 characters is cut off by snprintf, not
// written past the buffer.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// The words for runs that ended so, in a time cell; a hung run says when it was killed.
std::string whatHappened(Outcome outcome, const std::vector<TransferResult>& runs) {
  if (outcome != Outcome::kHung)
    return outcome == Outcome::kFailed ? "failed" : outcomeName(outcome);
  // Several hung runs share one phrase, which gives the longest time: kills at 118.6 s and 120.2 s
  // read "hung at 120 s".
  double killedAt = 0;
  for (const TransferResult& run : runs)
    if (run.outcome == Outcome::kHung) killedAt = std::max(killedAt, run.seconds);
  return "hung at " + format("%.0f", killedAt) + " s";
}

}  // namespace

Summary summarize(const std::vector<TransferResult>& runs) {
  Summary summary;
  summary.runs = static_cast<int>(runs.size());
  std::vector<double> seconds, senderCpu, receiverCpu;
  // Ordered by the enum's values, so the phrases come out in the same order whatever the order of
  // the runs.
  std::map<Outcome, int> others;
  for (const TransferResult& run : runs) {
    if (run.outcome != Outcome::kExact) {
      ++others[run.outcome];
      // A run that was not exact adds to the counts but never to the medians, since its time says
      // nothing about a complete transfer.
      continue;
    }
    ++summary.exact;
    seconds.push_back(run.seconds);
    senderCpu.push_back(run.senderTime.total());
    receiverCpu.push_back(run.receiverTime.total());
  }
  summary.seconds = median(seconds);
  summary.senderCpu = median(senderCpu);
  summary.receiverCpu = median(receiverCpu);
  for (const auto& [outcome, count] : others) {
    if (!summary.problems.empty()) summary.problems += ", ";
    summary.problems +=
        std::to_string(count) + " of " + std::to_string(runs.size()) + " " + outcomeName(outcome);
    // One exact run is enough to give the row a time, so happened stays empty; problems is already
    // extended above and still reaches the notes.
    if (summary.exact > 0) continue;
    if (!summary.happened.empty()) summary.happened += ", ";
    // One kind of end needs no count; several are counted each.
    if (others.size() > 1) summary.happened += std::to_string(count) + " ";
    summary.happened += whatHappened(outcome, runs);
  }
  return summary;
}

std::string timeCell(const Summary& summary) {
  // happened is empty here when the row had no runs at all, and the cell is then a dash.
  if (summary.exact == 0) return summary.happened.empty() ? "–" : summary.happened;
  std::string cell = format("%.2f", summary.seconds);
  if (summary.exact < summary.runs)
    cell += " (" + std::to_string(summary.exact) + " of " + std::to_string(summary.runs) + ")";
  return cell;
}

std::string runOutcome(const TransferResult& run) {
  switch (run.outcome) {
    case Outcome::kExact:
      return "exact in " + format("%.2f", run.seconds) + " s";
    case Outcome::kHung:
      return "HUNG: killed at " + format("%.0f", run.seconds) + " s";
    case Outcome::kNotRun:
      return "not run";
    default:
      return std::string(outcomeName(run.outcome)) + " after " + format("%.2f", run.seconds) + " s";
  }
}

double medianSeconds(const Row& row) {
  const Summary summary = summarize(row.runs);
  return summary.exact > 0 ? summary.seconds : 0;
}

double dataPathMicrosPerKib(double bigSeconds, double smallSeconds, std::size_t bigBytes,
                            std::size_t smallBytes) {
  // The sizes become double before the subtraction, as unsigned values would wrap if the small one
  // were larger. They must differ, because the result is a divisor. With 1,048,576 and 1,024 bytes
  // kib is 1023, so 10.23 s more time comes to 10,000 µs per KiB.
  const double kib = (static_cast<double>(bigBytes) - static_cast<double>(smallBytes)) / 1024;
  return (bigSeconds - smallSeconds) * 1e6 / kib;
}

// index must be a valid position in rows. The search includes that row itself, so the first lrzsz
// pair of a mode is its own reference and shows a ratio of 1.00 when its time is above 0.
int referenceRow(const std::vector<Row>& rows, std::size_t index, bool byCarrier) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].lrzszPair && rows[i].mode == rows[index].mode &&
        (!byCarrier || rows[i].carrier == rows[index].carrier))
      return static_cast<int>(i);
  }
  return -1;
}

void printTable(std::FILE* out, const TableSetup& setup, const std::vector<Row>& rows) {
  const bool split = !setup.paced && setup.smallSize > 0;
  // Per row: its summaries and, when split, its data path (µs/KiB; absent: not measured).
  struct Figures {
    Summary big, small;
    bool hasDataPath = false;
    double dataPath = 0;
  };
  std::vector<Figures> figures;
  for (const Row& row : rows) {
    Figures f{summarize(row.runs), summarize(row.smallRuns)};
    // Without an exact run at both sizes one of the medians would be the placeholder 0, and the
    // difference would look like a measurement.
    if (split && f.big.exact > 0 && f.small.exact > 0) {
      f.hasDataPath = true;
      f.dataPath =
          dataPathMicrosPerKib(f.big.seconds, f.small.seconds, setup.fileSize, setup.smallSize);
    }
    figures.push_back(f);
  }

  // The optional columns hang on the same conditions in three places: these headings, the
  // alignment line and the cells of each row. A column added or moved in one must be changed in
  // all three, or the cells slide under the wrong headings.
  std::fprintf(out, "| mode | pair | time s | %s | vs lrzsz | sender cpu s | receiver cpu s |",
               setup.paced ? "efficiency" : "kB/s");
  if (!setup.paced) std::fprintf(out, " receiver µs/byte |");
  if (split) std::fprintf(out, " fixed s | data µs/KiB | data vs lrzsz |");
  if (setup.byCarrier) std::fprintf(out, " carrier |");
  std::fprintf(out, " notes |\n|---|---|---:|---:|---:|---:|---:|%s%s%s---|\n",
               setup.paced ? "" : "---:|", split ? "---:|---:|---:|" : "",
               setup.byCarrier ? "---|" : "");
  const double bytes = static_cast<double>(setup.fileSize);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const Summary& s = figures[i].big;
    const int reference = referenceRow(rows, i, setup.byCarrier);
    std::vector<std::string> cells = {row.mode, row.pair, timeCell(s)};
    // Speed or efficiency, ratio and two processor times make 4; unpaced adds the receiver's µs
    // per byte. The count must match the cells pushed in the else branch.
    const std::size_t columns = setup.paced ? 4 : 5;  // the figures after the time
    if (s.exact == 0) {
      cells.insert(cells.end(), columns, "–");
    } else {
      std::string ratio = "–";
      if (reference >= 0) {
        const Summary& theirs = figures[static_cast<std::size_t>(reference)].big;
        if (theirs.exact > 0 && theirs.seconds > 0)
          ratio = format("%.2f", s.seconds / theirs.seconds);
      }
      // Paced, ten bits on the line count as one byte: at 115200 bit/s, 1,152,000 bytes in 125 s
      // are 9216 of 11520 bytes/s, shown as 0.80. Unpaced, a kB is 1000 bytes.
      cells.push_back(setup.paced ? format("%.2f", bytes / s.seconds / (setup.bitsPerSecond / 10))
                                  : format("%.0f", bytes / s.seconds / 1000));
      cells.push_back(ratio);
      cells.push_back(format("%.3f", s.senderCpu));
      cells.push_back(format("%.3f", s.receiverCpu));
      if (!setup.paced) cells.push_back(format("%.3f", s.receiverCpu / bytes * 1e6));
    }
    if (split) {
      const Figures& f = figures[i];
      cells.push_back(timeCell(f.small));
      std::string dataPath = "–", dataRatio = "–";
      if (f.hasDataPath) {
        dataPath = format("%.1f", f.dataPath);
        const Figures* theirs =
            reference >= 0 ? &figures[static_cast<std::size_t>(reference)] : nullptr;
        // A path at or below 0 is noise over a difference too small to measure: no ratio.
        if (theirs && theirs->hasDataPath && theirs->dataPath > 0 && f.dataPath > 0)
          dataRatio = format("%.2f", f.dataPath / theirs->dataPath);
      }
      cells.push_back(dataPath);
      cells.push_back(dataRatio);
    }
    if (setup.byCarrier) cells.push_back(row.carrier);
    std::string problems = s.problems;
    // Trouble with the small file is labelled, so that "1 of 3" in the notes is not taken for the
    // big file's runs.
    if (split && !figures[i].small.problems.empty())
      problems +=
          (problems.empty() ? "" : "; ") + std::string("small file: ") + figures[i].small.problems;
    cells.push_back(problems);
    std::string line;
    for (const std::string& cell : cells) line += "| " + cell + " ";
    std::fprintf(out, "%s|\n", line.c_str());
  }
  std::fflush(out);
}

}  // namespace bench

#include "bench_table.h"

#include <algorithm>
#include <map>

namespace bench {
namespace {

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// The words for runs that ended so, in a time cell; a hung run says when it was killed.
std::string whatHappened(Outcome outcome, const std::vector<TransferResult>& runs) {
  if (outcome != Outcome::kHung)
    return outcome == Outcome::kFailed ? "failed" : outcomeName(outcome);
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
  std::map<Outcome, int> others;
  for (const TransferResult& run : runs) {
    if (run.outcome != Outcome::kExact) {
      ++others[run.outcome];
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
    if (summary.exact > 0) continue;
    if (!summary.happened.empty()) summary.happened += ", ";
    // One kind of end needs no count; several are counted each.
    if (others.size() > 1) summary.happened += std::to_string(count) + " ";
    summary.happened += whatHappened(outcome, runs);
  }
  return summary;
}

std::string timeCell(const Summary& summary) {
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

void printTable(std::FILE* out, const TableSetup& setup, const std::vector<Row>& rows) {
  std::map<std::string, double> lrzszSeconds;
  for (const Row& row : rows) {
    const Summary summary = summarize(row.runs);
    if (row.lrzszPair && summary.exact > 0) lrzszSeconds[row.mode] = summary.seconds;
  }
  if (setup.paced)
    std::fprintf(out,
                 "| mode | pair | time s | efficiency | vs lrzsz | sender cpu s | receiver cpu s "
                 "| notes |\n|---|---|---:|---:|---:|---:|---:|---|\n");
  else
    std::fprintf(out,
                 "| mode | pair | time s | kB/s | vs lrzsz | sender cpu s | receiver cpu s "
                 "| receiver µs/byte | notes |\n|---|---|---:|---:|---:|---:|---:|---:|---|\n");
  const double bytes = static_cast<double>(setup.fileSize);
  for (const Row& row : rows) {
    const Summary s = summarize(row.runs);
    const std::string time = timeCell(s);
    if (s.exact == 0) {
      std::fprintf(out, "| %s | %s | %s | – | – | – | – |%s %s |\n", row.mode.c_str(),
                   row.pair.c_str(), time.c_str(), setup.paced ? "" : " – |", s.problems.c_str());
      continue;
    }
    char ratio[32] = "–";
    auto reference = lrzszSeconds.find(row.mode);
    if (reference != lrzszSeconds.end() && reference->second > 0)
      std::snprintf(ratio, sizeof ratio, "%.2f", s.seconds / reference->second);
    if (setup.paced) {
      const double efficiency = bytes / s.seconds / (setup.bitsPerSecond / 10);
      std::fprintf(out, "| %s | %s | %s | %.2f | %s | %.3f | %.3f | %s |\n", row.mode.c_str(),
                   row.pair.c_str(), time.c_str(), efficiency, ratio, s.senderCpu, s.receiverCpu,
                   s.problems.c_str());
    } else {
      std::fprintf(out, "| %s | %s | %s | %.0f | %s | %.3f | %.3f | %.3f | %s |\n",
                   row.mode.c_str(), row.pair.c_str(), time.c_str(), bytes / s.seconds / 1000,
                   ratio, s.senderCpu, s.receiverCpu, s.receiverCpu / bytes * 1e6,
                   s.problems.c_str());
    }
  }
  std::fflush(out);
}

}  // namespace bench

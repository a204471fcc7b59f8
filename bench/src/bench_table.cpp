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

struct Summary {
  int exact = 0;
  double seconds = 0, senderCpu = 0, receiverCpu = 0;
  std::string problems;  // "1 failed, 1 HUNG"
};

Summary summarize(const Row& row) {
  Summary summary;
  std::vector<double> seconds, senderCpu, receiverCpu;
  std::map<std::string, int> others;
  for (const TransferResult& run : row.runs) {
    if (run.outcome != Outcome::kExact) {
      ++others[outcomeName(run.outcome)];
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
  for (const auto& [name, count] : others) {
    if (!summary.problems.empty()) summary.problems += ", ";
    summary.problems +=
        std::to_string(count) + " of " + std::to_string(row.runs.size()) + " " + name;
  }
  return summary;
}

}  // namespace

double medianSeconds(const Row& row) {
  const Summary summary = summarize(row);
  return summary.exact > 0 ? summary.seconds : 0;
}

void printTable(std::FILE* out, const TableSetup& setup, const std::vector<Row>& rows) {
  std::map<std::string, double> lrzszSeconds;
  for (const Row& row : rows) {
    Summary summary = summarize(row);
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
    Summary s = summarize(row);
    std::string notes = s.problems;
    if (s.exact == 0) {
      std::fprintf(out, "| %s | %s | – | – | – | – | – |%s %s |\n", row.mode.c_str(),
                   row.pair.c_str(), setup.paced ? "" : " – |", notes.c_str());
      continue;
    }
    char ratio[32] = "–";
    auto reference = lrzszSeconds.find(row.mode);
    if (reference != lrzszSeconds.end() && reference->second > 0)
      std::snprintf(ratio, sizeof ratio, "%.2f", s.seconds / reference->second);
    if (setup.paced) {
      const double efficiency = bytes / s.seconds / (setup.bitsPerSecond / 10);
      std::fprintf(out, "| %s | %s | %.2f | %.2f | %s | %.3f | %.3f | %s |\n", row.mode.c_str(),
                   row.pair.c_str(), s.seconds, efficiency, ratio, s.senderCpu, s.receiverCpu,
                   notes.c_str());
    } else {
      std::fprintf(out, "| %s | %s | %.2f | %.0f | %s | %.3f | %.3f | %.3f | %s |\n",
                   row.mode.c_str(), row.pair.c_str(), s.seconds, bytes / s.seconds / 1000, ratio,
                   s.senderCpu, s.receiverCpu, s.receiverCpu / bytes * 1e6, notes.c_str());
    }
  }
  std::fflush(out);
}

}  // namespace bench

// ferrow_soak: many ferrow -> ferrow transfers over a paced null-modem that drops and damages
// bytes with seeded faults, in both directions; one table row per mode and fault rate. With
// --receivers lrzsz (or ferrow,lrzsz) lrzsz's receiver takes our sender's files on the same
// lines, for comparison; ferrow-from-lrzsz adds lrzsz's sender to our receiver and lrzsz-pair
// lrzsz to itself.
//
//   ferrow_soak [--transfers N] [--size BYTES] [--modes LIST] [--faults LIST] [--seed S]
//               [--jobs N] [--hang-seconds S] [--check]
//
// Outcomes: exact (both ends succeed, the copy is exact), clean failure (an end reports the
// failure), silent corruption (the receiver reports success but the copy differs) and hang
// (still running after the bound, killed). Transfer k of a row uses seed S + k for its file
// and its faults, so any row's transfer can be run again alone. With --check the exit status
// is 1 when a transfer hung, a CRC mode corrupted a file silently, or a transfer on a clean
// line was not exact.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scratch.h"
#include "transfer_run.h"

namespace {

using bench::Outcome;
using bench::Program;
using bench::TransferResult;
using bench::TransferSpec;

// One protocol under test, with the argument lists for each end. The ferrow lists hold options
// only, while the lrzsz lists start with the program's name. An empty lrzsz list means there is no
// counterpart, and main then leaves out the pairs that need it.
struct Mode {
  const char* key;
  const char* name;
  bool batch;
  // Read by --check: a silent corruption counts against the row only where this is set.
  bool crc;  // corruption here is never acceptable
  std::vector<std::string> send, receive;
  std::vector<std::string> lrzszReceive;  // the lrzsz receiver for --receivers lrzsz
  std::vector<std::string> lrzszSend;     // the lrzsz sender of the lrzsz-to-lrzsz rows
};

// The keys are what --modes accepts. The sender's and receiver's options differ on purpose: in 1k
// mode the sender gets --1k for the block size, while the receiver gets --crc for the check. The
// stream row has no lrzsz lists, so only ferrow to ferrow runs there.
const Mode kModes[] = {
    {"1k", "XMODEM-1K CRC", false, true, {"--1k"}, {"--crc"}, {"rx", "-c"}, {"sx", "-k"}},
    {"crc", "XMODEM CRC", false, true, {}, {"--crc"}, {"rx", "-c"}, {"sx"}},
    {"checksum", "XMODEM checksum", false, false, {}, {"--checksum"}, {"rx"}, {"sx"}},
    {"ymodem", "YMODEM 1K", true, true, {"--batch", "--1k"}, {"--batch"}, {"rb"}, {"sb", "-k"}},
    {"stream",
     "YMODEM streaming (G)",
     true,
     true,
     {"--batch", "--1k"},
     {"--batch", "--stream"},
     {},
     {}},
    {"zmodem", "ZMODEM", true, true, {"--zmodem"}, {"--zmodem"}, {"rz"}, {"sz"}},
};

// The fault rates of one table row. Both are probabilities from 0 to 1 per byte, and 0 for both is
// a clean line.
struct Fault {
  std::string name;  // as given: "clean", "drop:1e-4", "flip:1e-3", "drop:1e-4+flip:1e-3"
  double drop = 0;
  double flip = 0;
};

// The options after parsing. Cells keep pointers into faults, so that vector must not change once
// main has built them.
struct Settings {
  int transfers = 10;
  std::size_t size = 64 * 1024;
  std::uint32_t rate = 115200;
  std::vector<const Mode*> modes;
  std::vector<Fault> faults;
  std::uint64_t seed = 1000;
  int jobs = 8;
  int hangSeconds = 0;  // 0: from the size and rate
  bool check = false;
  bool ferrowReceives = true;  // --receivers: ferrow and/or lrzsz
  bool lrzszReceives = false;
  bool lrzszPair = false;   // --receivers lrzsz-pair: lrzsz to lrzsz, for comparison
  bool lrzszSends = false;  // --receivers ferrow-from-lrzsz: lrzsz's sender to our receiver
  std::vector<std::string> ferrowOptions;  // --ferrow-option: more options for both ferrow ends
  bool keep = false;                       // --keep: leave the scratch directory (the logs)
  std::string ferrow = FERROW_PATH;
};

// Prints the help to stdout when problem is empty, otherwise the problem and the help to stderr.
// It returns -1 for help and 2 for an error, since parse returns 0 for "go on"; main turns the -1
// into exit status 0.
int usage(const std::string& problem) {
  std::FILE* out = problem.empty() ? stdout : stderr;
  if (!problem.empty()) std::fprintf(out, "ferrow_soak: %s\n", problem.c_str());
  std::fprintf(out,
               "usage: ferrow_soak [options]\n"
               "  --transfers N     transfers per mode and fault rate (default 10)\n"
               "  --size BYTES      random file size (default 65536)\n"
               "  --rate BPS        line pace (default 115200)\n"
               "  --modes LIST      some of 1k,crc,checksum,ymodem,stream,zmodem (default all)\n"
               "  --faults LIST     e.g. clean,drop:1e-4,flip:1e-3,drop:1e-4+flip:1e-4; each\n"
               "                    rate applies per byte in both directions\n"
               "                    (default clean,drop:1e-4,flip:1e-3)\n"
               "  --receivers LIST  ferrow, lrzsz or both (ferrow,lrzsz): who receives from\n"
               "                    our sender; lrzsz is rx, rx -c or rb (default ferrow);\n"
               "                    lrzsz-pair adds lrzsz's sender to lrzsz's receiver (sx\n"
               "                    to rx, sb to rb, sz to rz) on the same lines, for\n"
               "                    comparison; ferrow-from-lrzsz has lrzsz's sender (sx,\n"
               "                    sb, sz) send to our receiver\n"
               "  --seed S          transfer k of a row uses seed S+k (default 1000)\n"
               "  --jobs N          transfers at the same time (default 8)\n"
               "  --hang-seconds S  a transfer still running after S s is a hang\n"
               "                    (default: 240 s plus 20 times the line time)\n"
               "  --check           exit 1 on a hang, a silent corruption in a CRC mode, or a\n"
               "                    transfer on a clean line that is not exact\n"
               "  --ferrow PATH     the ferrow program (default: the one built beside)\n"
               "  --ferrow-option O one more option for every ferrow end (e.g. -vv; may be\n"
               "                    repeated); each end's output goes to its log\n"
               "  --keep            keep the scratch directory with every run's logs\n");
  return problem.empty() ? -1 : 2;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece. A
// stray comma in --modes or --faults therefore ends as an unknown mode or a bad fault instead of
// being skipped. The condition is <= so that a trailing separator still yields its last, empty
// piece.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Reads "clean" or parts joined by '+'. "drop:1e-4+flip:1e-3" splits into two parts and sets drop
// to 0.0001 and flip to 0.001. When a kind is given twice, the last one counts. As '+' separates
// parts, an exponent cannot be written with a plus sign.
bool parseFault(const std::string& text, Fault* fault) {
  fault->name = text;
  if (text == "clean") return true;
  for (const std::string& part : split(text, '+')) {
    const std::size_t colon = part.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = part.substr(0, colon);
    const std::string value = part.substr(colon + 1);
    char* end = nullptr;
    double rate = std::strtod(value.c_str(), &end);
    // strtod stops at the first character it cannot use, so *end catches trailing text such as
    // "1e-4x". An empty value leaves *end at the terminator and needs its own test.
    if (value.empty() || *end || rate < 0 || rate > 1) return false;
    if (kind == "drop")
      fault->drop = rate;
    else if (kind == "flip")
      fault->flip = rate;
    else
      return false;
  }
  return true;
}

// Returns 0 to go on, or usage's status. The mode and fault lists are kept as text and resolved
// only after the loop, so the defaults take the same path as given lists, and a repeated option
// replaces the earlier list.
int parse(int argc, char** argv, Settings* s) {
  std::string modes = "1k,crc,checksum,ymodem,stream,zmodem";
  std::string faults = "clean,drop:1e-4,flip:1e-3";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Reads the next argument as a whole decimal number within low and high, and steps i past it
    // only on success. Too large a number is refused as well: strtoll then returns the largest
    // long long, which lies above every limit used here.
    auto number = [&](long long low, long long high, long long* out) {
      if (!value) return false;
      char* end = nullptr;
      long long n = std::strtoll(value, &end, 10);
      if (!*value || *end || n < low || n > high) return false;
      *out = n;
      ++i;
      return true;
    };
    long long n = 0;
    if (arg == "--help" || arg == "-h") return usage("");
    if (arg == "--transfers") {
      if (!number(1, 100000, &n)) return usage("--transfers is 1 to 100000");
      s->transfers = static_cast<int>(n);
    } else if (arg == "--size") {
      if (!number(1, 1 << 26, &n)) return usage("--size is 1 to 2^26 bytes");
      s->size = static_cast<std::size_t>(n);
    } else if (arg == "--rate") {
      if (!number(50, 4000000, &n)) return usage("--rate is 50 to 4000000 bit/s");
      s->rate = static_cast<std::uint32_t>(n);
    } else if (arg == "--seed") {
      if (!number(0, 1LL << 62, &n)) return usage("--seed is a whole number");
      s->seed = static_cast<std::uint64_t>(n);
    } else if (arg == "--jobs") {
      if (!number(1, 64, &n)) return usage("--jobs is 1 to 64");
      s->jobs = static_cast<int>(n);
    } else if (arg == "--hang-seconds") {
      if (!number(1, 86400, &n)) return usage("--hang-seconds is 1 to 86400");
      s->hangSeconds = static_cast<int>(n);
    } else if (arg == "--modes" && value) {
      modes = argv[++i];
    } else if (arg == "--faults" && value) {
      faults = argv[++i];
    } else if (arg == "--receivers" && value) {
      // The list replaces the default, so "lrzsz" alone switches our own receiver off. The same
      // goes for "lrzsz-pair" or "ferrow-from-lrzsz" alone: ferrow must be named to keep the
      // ferrow to ferrow rows.
      s->ferrowReceives = s->lrzszReceives = false;
      for (const std::string& who : split(argv[++i], ',')) {
        if (who == "ferrow")
          s->ferrowReceives = true;
        else if (who == "lrzsz")
          s->lrzszReceives = true;
        else if (who == "lrzsz-pair")
          s->lrzszPair = true;
        else if (who == "ferrow-from-lrzsz")
          s->lrzszSends = true;
        else
          return usage("--receivers is a list of ferrow, lrzsz, lrzsz-pair and ferrow-from-lrzsz");
      }
    } else if (arg == "--ferrow" && value) {
      s->ferrow = argv[++i];
    } else if (arg == "--ferrow-option" && value) {
      s->ferrowOptions.push_back(argv[++i]);
    } else if (arg == "--keep") {
      s->keep = true;
    } else if (arg == "--check") {
      s->check = true;
    } else {
      // Also reached by a known option that takes a text value but stands last, as its branch asks
      // for a value.
      return usage("unknown or incomplete option " + arg);
    }
  }
  // Rows come out in the order the keys were given. The stored pointers lead into kModes, which
  // lives as long as the program.
  for (const std::string& key : split(modes, ',')) {
    const Mode* found = nullptr;
    for (const Mode& mode : kModes)
      if (key == mode.key) found = &mode;
    if (!found) return usage("unknown mode '" + key + "'");
    s->modes.push_back(found);
  }
  for (const std::string& text : split(faults, ',')) {
    Fault fault;
    if (!parseFault(text, &fault)) return usage("bad fault '" + text + "'");
    s->faults.push_back(fault);
  }
  return 0;
}

// One table row: a mode, a fault rate and who stands at each end. The slots of runs exist before
// the workers start, and slot k belongs to the transfer with seed S + k.
struct Cell {
  const Mode* mode;
  const Fault* fault;
  bool lrzsz;        // lrzsz receives
  bool lrzszSender;  // lrzsz sends
  std::vector<TransferResult> runs;
};

struct Tally {
  // The Outcome value is the index, here and in seeds, so five slots cover the outcomes only while
  // their values stay within 0 to 4.
  int counts[5] = {};  // by Outcome
  double exactSeconds = 0;
  double faultsPerExact = 0;  // bytes dropped or flipped, both directions, per exact run
  std::string seeds[5];       // seeds of the runs with each outcome, for reruns
};

std::string Words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::string senderName(const Cell& cell) {
  return cell.lrzszSender ? Words(cell.mode->lrzszSend) : "ferrow";
}

std::string receiverName(const Cell& cell) {
  return cell.lrzsz ? Words(cell.mode->lrzszReceive) : "ferrow";
}

// Counts a row's outcomes and averages time and faults over the exact runs alone, so a hang's long
// wait does not distort the mean. Without an exact run both averages stay 0.
Tally tally(const Cell& cell, std::uint64_t baseSeed) {
  Tally t;
  for (std::size_t k = 0; k < cell.runs.size(); ++k) {
    const TransferResult& run = cell.runs[k];
    const int o = static_cast<int>(run.outcome);
    ++t.counts[o];
    if (run.outcome == Outcome::kExact) {
      t.exactSeconds += run.seconds;
      for (const auto& faults : run.faults) t.faultsPerExact += faults.dropped + faults.flipped;
    } else if (t.seeds[o].size() < 60) {
      t.seeds[o] += (t.seeds[o].empty() ? "" : " ") + std::to_string(baseSeed + k);
    }
  }
  const int exact = t.counts[static_cast<int>(Outcome::kExact)];
  if (exact > 0) {
    t.exactSeconds /= exact;
    t.faultsPerExact /= exact;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  // Zero goes on; help arrives as -1 and exits with 0, a bad option with 2.
  if (int status = parse(argc, argv, &s)) return status < 0 ? 0 : status;
  if (access(s.ferrow.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "ferrow_soak: no ferrow program at %s\n", s.ferrow.c_str());
    return 2;
  }
  bench::ScratchDir scratch("ferrow-soak");
  if (!scratch.ok()) {
    std::perror("ferrow_soak: scratch directory");
    return 2;
  }
  if (s.keep) {
    scratch.keep();
    std::fprintf(stderr, "ferrow_soak: the logs stay in %s\n", scratch.path().c_str());
  }
  // Ten bits go over the line per byte: a start bit, eight data bits and a stop bit. The default
  // 65536 bytes at 115200 bit/s take 65536 / 11520, about 5.7 s.
  const double lineSeconds = static_cast<double>(s.size) / (s.rate / 10.0);
  // The bound grows with the line time, so a slow line is not taken for a hang. The defaults give
  // 240 + 20 * 5.69, about 353 s.
  const int hangMs =
      s.hangSeconds > 0 ? s.hangSeconds * 1000 : static_cast<int>((240 + 20 * lineSeconds) * 1000);

  // Per mode and fault rate the pairs side by side: ours, lrzsz's sender to our receiver,
  // our sender to lrzsz's receiver, lrzsz to lrzsz.
  std::vector<Cell> cells;
  for (const Mode* mode : s.modes)
    for (const Fault& fault : s.faults) {
      // Asking for lrzsz in a mode it has no arguments for drops that pair without an error.
      const bool hasReceive = !mode->lrzszReceive.empty(), hasSend = !mode->lrzszSend.empty();
      const struct {
        bool wanted, lrzszReceives, lrzszSends;
      } pairs[] = {{s.ferrowReceives, false, false},
                   {s.lrzszSends && hasSend, false, true},
                   {s.lrzszReceives && hasReceive, true, false},
                   {s.lrzszPair && hasSend && hasReceive, true, true}};
      for (const auto& pair : pairs)
        if (pair.wanted)
          cells.push_back({mode, &fault, pair.lrzszReceives, pair.lrzszSends,
                           std::vector<TransferResult>(s.transfers)});
    }

  struct Job {
    Cell* cell;
    int k;
  };
  // Jobs point into cells, so cells must be complete by now: a later push_back could move its
  // elements.
  std::vector<Job> jobs;
  // The transfer number is the outer loop, so the rows advance together: every row's transfer 0 is
  // queued before any row's transfer 1.
  for (int k = 0; k < s.transfers; ++k)
    for (Cell& cell : cells) jobs.push_back({&cell, k});
  // Hands each job index to exactly one worker, without a lock.
  std::atomic<std::size_t> next{0};
  std::mutex printing;
  auto worker = [&] {
    // Each worker takes the next index until they run out. With more workers than jobs, the
    // surplus ones get an index past the end at once and return.
    for (std::size_t index; (index = next++) < jobs.size();) {
      const Job& job = jobs[index];
      // Depends on k alone and not on the row, so transfer k has the same seed in every mode and
      // fault rate, and rows can be compared.
      const std::uint64_t seed = s.seed + static_cast<std::uint64_t>(job.k);
      // Named after the job's index, which is unique over all rows, so transfers running at the
      // same time do not share files.
      const std::string dir = scratch.subdir("t" + std::to_string(index));
      TransferSpec spec;
      spec.sender = job.cell->lrzszSender ? Program{false, job.cell->mode->lrzszSend}
                                          : Program{true, job.cell->mode->send};
      spec.receiver = job.cell->lrzsz ? Program{false, job.cell->mode->lrzszReceive}
                                      : Program{true, job.cell->mode->receive};
      // Only ferrow ends get the extra options; lrzsz's programs have a command line of their own.
      for (Program* end : {&spec.sender, &spec.receiver})
        if (end->ferrow)
          end->args.insert(end->args.end(), s.ferrowOptions.begin(), s.ferrowOptions.end());
      spec.batch = job.cell->mode->batch;
      // XMODEM carries no file length, so a received copy can end in padding up to a block
      // boundary. The batch protocols send the length and need no such allowance.
      spec.padTo = job.cell->mode->batch ? 0 : 1024;
      // The source has a directory of its own because batch receivers name their copy after the
      // sent file.
      spec.source = scratch.subdir("t" + std::to_string(index) + "/source") + "/soak.bin";
      spec.workDirectory = dir;
      spec.ferrowPath = s.ferrow;
      spec.baud = s.rate;
      spec.timeoutMs = hangMs;
      // Both directions get the same pace and fault rates, so acknowledgements suffer like data.
      for (auto& line : spec.line.direction) {
        line.bitsPerSecond = s.rate;
        line.dropProbability = job.cell->fault->drop;
        line.flipProbability = job.cell->fault->flip;
      }
      spec.line.seed = seed;
      TransferResult result;
      if (!bench::writeRandomFile(spec.source, s.size, seed))
        result.note = "cannot write " + spec.source;
      else
        result = bench::runTransfer(spec);
      if (s.keep) result.note += (result.note.empty() ? "" : "  ") + std::string("logs in ") + dir;
      {
        // Guards only the progress text, which several workers write to stderr; the table goes to
        // stdout after they have finished.
        std::lock_guard<std::mutex> lock(printing);
        std::fprintf(stderr,
                     "%s, %s to %s, %s, seed %llu: %s in %.1f s (%llu+%llu dropped, %llu+%llu "
                     "flipped)%s%s\n",
                     job.cell->mode->name, senderName(*job.cell).c_str(),
                     receiverName(*job.cell).c_str(), job.cell->fault->name.c_str(),
                     static_cast<unsigned long long>(seed), bench::outcomeName(result.outcome),
                     result.seconds, static_cast<unsigned long long>(result.faults[0].dropped),
                     static_cast<unsigned long long>(result.faults[1].dropped),
                     static_cast<unsigned long long>(result.faults[0].flipped),
                     static_cast<unsigned long long>(result.faults[1].flipped),
                     result.note.empty() ? "" : "\n  ", result.note.c_str());
      }
      // Needs no lock: each job owns its slot, and the vector is not resized while workers run.
      job.cell->runs[static_cast<std::size_t>(job.k)] = result;
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < s.jobs; ++i) workers.emplace_back(worker);
  // The results may be read only after every worker has been joined.
  for (std::thread& t : workers) t.join();

  std::printf(
      "\nSoak: our sender to our receiver (or lrzsz's), %zu-byte random files, line paced at %u "
      "bit/s, faults per "
      "byte in both directions, %d transfer%s per row (seeds %llu to %llu), hang after "
      "%d s\n\n",
      s.size, s.rate, s.transfers, s.transfers == 1 ? "" : "s",
      static_cast<unsigned long long>(s.seed),
      static_cast<unsigned long long>(s.seed + s.transfers - 1), hangMs / 1000);
  std::printf(
      "| mode | sender | receiver | faults | transfers | exact | clean failure | silent "
      "corruption | hang | mean s (exact) | faults per exact |\n"
      "|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
  int violations = 0;
  std::string seedNotes;
  for (const Cell& cell : cells) {
    const Tally t = tally(cell, s.seed);
    const int exact = t.counts[static_cast<int>(Outcome::kExact)];
    const int failed = t.counts[static_cast<int>(Outcome::kFailed)];
    const int corrupted = t.counts[static_cast<int>(Outcome::kCorrupted)];
    const int hung = t.counts[static_cast<int>(Outcome::kHung)];
    const int notRun = t.counts[static_cast<int>(Outcome::kNotRun)];
    // Shown when no run was exact, as a mean of 0.0 s would look like a measurement.
    char seconds[32] = "–";
    if (exact > 0) std::snprintf(seconds, sizeof seconds, "%.1f", t.exactSeconds);
    std::printf("| %s | %s | %s | %s | %d | %d | %d | %d | %d | %s | %.1f |\n", cell.mode->name,
                senderName(cell).c_str(), receiverName(cell).c_str(), cell.fault->name.c_str(),
                static_cast<int>(cell.runs.size()), exact, failed, corrupted, hung, seconds,
                t.faultsPerExact);
    // The order must follow Outcome's values. Index 0 has no label because tally stores no seeds
    // for exact runs, and the loop starts at 1.
    const char* labels[] = {nullptr, "clean failure", "SILENT CORRUPTION", "HANG", "not run"};
    for (int o = 1; o < 5; ++o)
      if (!t.seeds[o].empty())
        seedNotes += std::string("  ") + cell.mode->name + ", " + senderName(cell) + " to " +
                     receiverName(cell) + ", " + cell.fault->name + ", " + labels[o] + ": seeds " +
                     t.seeds[o] + "\n";
    // Judged by the rates and not by the name, so "drop:0" is held to the clean line's standard
    // too.
    const bool clean = cell.fault->drop == 0 && cell.fault->flip == 0;
    // Counts a row once, however many of its runs broke a rule. A transfer that did not run counts
    // too, or a broken setup could pass. Silent corruption in checksum mode is tolerated on a
    // faulty line, but on a clean one the last test still catches it.
    if (hung > 0 || notRun > 0 || (cell.mode->crc && corrupted > 0) ||
        (clean && exact != static_cast<int>(cell.runs.size())))
      violations += 1;
  }
  if (!seedNotes.empty())
    std::printf("\nSeeds of the transfers that did not end exact:\n%s", seedNotes.c_str());
  std::fflush(stdout);
  // Without --check the exit status is 0 whatever the table shows.
  if (s.check) {
    std::printf(
        "\nsoak check: %s (no hang, no silent corruption in a CRC mode, every transfer "
        "on a clean line exact)\n",
        violations == 0 ? "passed" : "FAILED");
    return violations == 0 ? 0 : 1;
  }
  return 0;
}

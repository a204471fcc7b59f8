// ferrow_bench: our program and lrzsz side by side on equal lines, in every mode.
//
//   ferrow_bench [--size BYTES] [--rate BPS] [--repeat N] [--modes LIST] [--jobs N] ...
//
// For each mode it runs ferrow -> ferrow, ferrow -> the lrzsz receiver, the lrzsz sender ->
// ferrow and lrzsz -> lrzsz, each on a fresh null-modem paced at the rate, then the modes
// with 1 KiB packets again on an unpaced line, and prints one table for each. ZMODEM has two
// tables of its own: unpaced with a large file, where the ferrow pairs run once on the
// null-modem's pseudo-terminals and once with --stdio on socket pairs (the carrier lrzsz
// has), beside sz → rz on each of those carriers, and paced with seeded drops and bit flips
// in both directions, one run per seed. Elsewhere lrzsz runs on a socket pair behind the line
// (never on a terminal, which can lose its last bytes when it exits).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "busy_caller.h"
#include "line_probe.h"
#include "nullmodem/cable_arguments.h"
#include "resume_run.h"
#include "scratch.h"
#include "ser2net_server.h"
#include "syscall_count.h"
#include "transfer_run.h"

namespace {

using bench::Program;
using bench::Row;
using bench::TransferResult;
using bench::TransferSpec;

struct Mode {
  const char* key;   // for --modes
  const char* name;  // in the table
  bool batch;
  std::size_t padTo;
  std::vector<std::string> ferrowSend, ferrowReceive;
  std::vector<std::string> lrzszSend, lrzszReceive;  // empty: lrzsz has no such end
  bool unpaced;                                      // also run on the unpaced line
  bool ferrowReceiveProbe = false;  // the ferrow receiver's rows only when the program has it
};

const Mode kModes[] = {
    {"1k", "XMODEM-1K CRC", false, 1024, {"--1k"}, {"--crc"}, {"sx", "-k"}, {"rx", "-c"}, true},
    {"crc", "XMODEM CRC", false, 128, {}, {"--crc"}, {"sx"}, {"rx", "-c"}, false},
    {"checksum", "XMODEM checksum", false, 128, {}, {"--checksum"}, {"sx"}, {"rx"}, false},
    {"ymodem", "YMODEM 1K", true, 0, {"--batch", "--1k"}, {"--batch"}, {"sb", "-k"}, {"rb"}, true},
    {"stream",
     "YMODEM streaming (G)",
     true,
     0,
     {"--batch", "--1k"},
     {"--batch", "--stream"},
     {"sb", "-k"},
     {},
     true},
    {"zmodem", "ZMODEM", true, 0, {"--zmodem"}, {"--zmodem"}, {"sz"}, {"rz"}, true, true},
};

struct Settings {
  std::size_t size = 200 * 1024;
  std::size_t unpacedSize = 0;  // 0: the same as size
  // Not 0: every unpaced pair runs again with a file of this size, and the unpaced tables
  // split each time into what a transfer costs once and what its data costs per KiB.
  std::size_t splitSize = 0;
  std::size_t zmodemSize = 32 << 20;  // ZMODEM's unpaced table
  // ZMODEM on the paced line with faults: one run per seed (1 to faultSeeds) and fault.
  int faultSeeds = 3;
  std::size_t faultSize = 64 * 1024;
  int faultJobs = 6;  // those runs at the same time (the line's pace sets their time)
  // lrzsz takes minutes over a 64 KiB file with flips: more than the usual bound.
  int faultTimeoutSeconds = 240;
  nullmodem::CableOptions line;
  int repeat = 1;
  int jobs = 1;
  bool paced = true;
  bool unpaced = true;
  bool busy = true;
  bool network = true;   // the rows through ser2net
  bool syscalls = true;  // the system calls of each end, counted with strace
  bool resume = true;    // ZMODEM resumed after an interruption
  // The unpaced table also has the ferrow pairs with --stdio, on socket pairs as lrzsz is.
  bool stdioPairs = false;
  std::size_t syscallSize = 1024 * 1024;
  std::string modes;  // empty: all
  std::string ferrow = FERROW_PATH;
  int timeoutSeconds = 0;  // 0: from the size and rate
  bool keep = false;
};

int usage(const std::string& problem) {
  std::FILE* out = problem.empty() ? stdout : stderr;
  if (!problem.empty()) std::fprintf(out, "ferrow_bench: %s\n", problem.c_str());
  std::fprintf(out,
               "usage: ferrow_bench [options]\n"
               "  --size BYTES         file size (default 204800)\n"
               "  --unpaced-size BYTES file size on the unpaced line (default: --size)\n"
               "  --zmodem-size BYTES  file size of ZMODEM's unpaced table (default 33554432)\n"
               "  --split BYTES        run every unpaced pair again with a file of BYTES; the\n"
               "                       unpaced tables then show that time (fixed costs) and\n"
               "                       the data path: the time beyond it per KiB beyond it\n"
               "  --fault-seeds N      ZMODEM with drops (1e-4) and flips (1e-3) both ways on\n"
               "                       the paced line: N seeds each (default 3; 0: none)\n"
               "  --fault-size BYTES   file size of those runs (default 65536)\n"
               "  --fault-jobs N       of those runs at the same time (default 6)\n"
               "  --fault-timeout S    one of them still going after S s is killed (default 240)\n"
               "  --repeat N           runs of each pair; the table shows medians (default 1)\n"
               "  --modes LIST         some of 1k,crc,checksum,ymodem,stream,zmodem (default all)\n"
               "  --no-paced, --no-unpaced   leave out one of the two tables\n"
               "  --stdio-pairs        the unpaced table also has the ferrow pairs with --stdio\n"
               "                       on socket pairs (lrzsz's carrier), a carrier column, and\n"
               "                       each row against the lrzsz pair on its carrier\n"
               "  --no-busy            leave out the application that loops on tqDriver\n"
               "  --no-network         leave out the pairs through ser2net (RFC 2217)\n"
               "  --no-syscalls        leave out the system calls per KiB of each end\n"
               "  --syscall-size BYTES file size for counting them (default 1048576)\n"
               "  --no-resume          leave out ZMODEM resumed after an interrupted run\n"
               "  --jobs N             pairs run at the same time (default 1)\n"
               "  --timeout S          a run still going after S seconds is killed\n"
               "  --ferrow PATH        the ferrow program (default: the one built beside)\n"
               "  --keep               keep the scratch directory\n"
               "The line (default --rate 115200):\n%s",
               nullmodem::cableArgumentsHelp());
  return problem.empty() ? 0 : 2;
}

bool parseCount(const char* text, long long low, long long high, long long* value) {
  char* end = nullptr;
  long long number = std::strtoll(text, &end, 10);
  if (!*text || *end || number < low || number > high) return false;
  *value = number;
  return true;
}

int parse(int argc, char** argv, Settings* s) {
  s->line.direction[0].bitsPerSecond = s->line.direction[1].bitsPerSecond = 115200;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string error;
    auto result = nullmodem::takeCableArgument(argc, argv, &i, &s->line, &error);
    if (result == nullmodem::ArgumentResult::kBad) return usage(error);
    if (result == nullmodem::ArgumentResult::kTaken) continue;
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long long number = 0;
    auto numeric = [&](long long low, long long high) {
      if (!value || !parseCount(value, low, high, &number)) return false;
      ++i;
      return true;
    };
    if (arg == "--help" || arg == "-h") return usage("") - 1;
    if (arg == "--size" || arg == "--unpaced-size" || arg == "--zmodem-size" ||
        arg == "--fault-size" || arg == "--split") {
      if (!numeric(1, 1LL << 30)) return usage(arg + " is 1 to 2^30 bytes");
      (arg == "--size"           ? s->size
       : arg == "--unpaced-size" ? s->unpacedSize
       : arg == "--zmodem-size"  ? s->zmodemSize
       : arg == "--split"        ? s->splitSize
                                 : s->faultSize) = static_cast<std::size_t>(number);
    } else if (arg == "--fault-seeds") {
      if (!numeric(0, 100)) return usage("--fault-seeds is 0 to 100");
      s->faultSeeds = static_cast<int>(number);
    } else if (arg == "--fault-timeout") {
      if (!numeric(1, 86400)) return usage("--fault-timeout is 1 to 86400 s");
      s->faultTimeoutSeconds = static_cast<int>(number);
    } else if (arg == "--fault-jobs") {
      if (!numeric(1, 64)) return usage("--fault-jobs is 1 to 64");
      s->faultJobs = static_cast<int>(number);
    } else if (arg == "--syscall-size") {
      if (!numeric(65536, 1LL << 30)) return usage("--syscall-size is 65536 to 2^30 bytes");
      s->syscallSize = static_cast<std::size_t>(number);
    } else if (arg == "--repeat") {
      if (!numeric(1, 1000)) return usage("--repeat is 1 to 1000");
      s->repeat = static_cast<int>(number);
    } else if (arg == "--jobs") {
      if (!numeric(1, 64)) return usage("--jobs is 1 to 64");
      s->jobs = static_cast<int>(number);
    } else if (arg == "--timeout") {
      if (!numeric(1, 86400)) return usage("--timeout is 1 to 86400 s");
      s->timeoutSeconds = static_cast<int>(number);
    } else if (arg == "--modes" && value) {
      s->modes = argv[++i];
      for (std::size_t at = 0; at <= s->modes.size();) {
        std::size_t comma = s->modes.find(',', at);
        if (comma == std::string::npos) comma = s->modes.size();
        const std::string key = s->modes.substr(at, comma - at);
        bool known = false;
        for (const Mode& mode : kModes) known |= key == mode.key;
        if (!known) return usage("unknown mode '" + key + "'");
        at = comma + 1;
      }
    } else if (arg == "--ferrow" && value) {
      s->ferrow = argv[++i];
    } else if (arg == "--no-paced") {
      s->paced = false;
    } else if (arg == "--no-unpaced") {
      s->unpaced = false;
    } else if (arg == "--stdio-pairs") {
      s->stdioPairs = true;
    } else if (arg == "--no-busy") {
      s->busy = false;
    } else if (arg == "--no-network") {
      s->network = false;
    } else if (arg == "--no-syscalls") {
      s->syscalls = false;
    } else if (arg == "--no-resume") {
      s->resume = false;
    } else if (arg == "--keep") {
      s->keep = true;
    } else {
      return usage("unknown or incomplete option " + arg);
    }
  }
  if (s->unpacedSize == 0) s->unpacedSize = s->size;
  if (s->splitSize > 0 && s->splitSize >= s->unpacedSize)
    return usage("--split needs a size below the unpaced one (--unpaced-size)");
  if (s->line.direction[0].bitsPerSecond == 0 || s->line.direction[1].bitsPerSecond == 0)
    return usage("the paced line needs a --rate in both directions (the unpaced one is extra)");
  return 0;
}

bool selected(const Settings& s, const Mode& mode) {
  if (s.modes.empty()) return true;
  const std::string list = "," + s.modes + ",";
  return list.find("," + std::string(mode.key) + ",") != std::string::npos;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    if (access((dirs.substr(at, colon - at) + "/" + program).c_str(), X_OK) == 0) return true;
    at = colon + 1;
  }
  return false;
}

std::string describe(const Program& program) {
  if (program.ferrow) return program.stdio ? "ferrow --stdio" : "ferrow";
  std::string text;
  for (const std::string& word : program.args) text += (text.empty() ? "" : " ") + word;
  return text;
}

// One table's rows and the transfers that fill them.
struct Section {
  bench::TableSetup setup;
  nullmodem::CableOptions line;
  std::string source;
  std::string smallSource;  // not empty: the rows run with this file too (setup.smallSize)
  std::string title;        // above the table
  std::string modeName;     // the rows' mode, when not the mode's own name
  // Which modes have rows here: all selected ones, the unpaced ones but ZMODEM, or ZMODEM.
  enum class Modes { kAll, kUnpacedButZmodem, kZmodem } modes = Modes::kAll;
  bool stdioPairs = false;  // the ferrow pairs again with --stdio on socket pairs
  // sz → rz also on the carriers of the ferrow pairs without --stdio (ZMODEM only: on a
  // terminal sx, sb, rx and rb could lose their last byte with no one to notice).
  bool lrzszOnTerminals = false;
  // Run k of each row has line seed k + 1 (the faulty table: its runs are seeds).
  bool seeded = false;
  int runs = 1;
  std::vector<Row> rows;
  std::vector<TransferSpec> pairs;  // one per row
};

bool isZmodem(const Mode& mode) { return std::string(mode.key) == "zmodem"; }

bool belongs(const Section& section, const Mode& mode) {
  switch (section.modes) {
    case Section::Modes::kAll:
      return true;
    case Section::Modes::kUnpacedButZmodem:
      return mode.unpaced && !isZmodem(mode);
    case Section::Modes::kZmodem:
      return isZmodem(mode);
  }
  return false;
}

// Whether the ferrow program takes `receive` with these options: a command line it refuses
// ends with 2 before any port is opened; one it takes fails on the missing device instead.
bool ferrowReceives(const Settings& s, const std::vector<std::string>& args) {
  std::string command = "'" + s.ferrow + "' receive --quiet --device /nonexistent/ferrow-bench";
  for (const std::string& arg : args) command += " " + arg;
  command += " /tmp >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

void addRows(const Settings& s, const Mode& mode, bool haveLrzsz, Section* section) {
  const Program ferrowSend{true, mode.ferrowSend}, ferrowReceive{true, mode.ferrowReceive};
  const Program lrzszSend{false, mode.lrzszSend}, lrzszReceive{false, mode.lrzszReceive};
  const Program stdioSend{true, mode.ferrowSend, true};
  const Program stdioReceive{true, mode.ferrowReceive, true};
  const bool weReceive = !mode.ferrowReceiveProbe || ferrowReceives(s, mode.ferrowReceive);
  std::vector<std::pair<Program, Program>> pairs;
  if (weReceive) pairs.push_back({ferrowSend, ferrowReceive});
  const bool lrzszSends = haveLrzsz && !mode.lrzszSend.empty();
  const bool lrzszReceives = haveLrzsz && !mode.lrzszReceive.empty();
  if (lrzszReceives) pairs.push_back({ferrowSend, lrzszReceive});
  if (lrzszSends && weReceive) pairs.push_back({lrzszSend, ferrowReceive});
  if (lrzszSends && lrzszReceives) pairs.push_back({lrzszSend, lrzszReceive});
  if (section->stdioPairs) {
    if (weReceive) pairs.push_back({stdioSend, stdioReceive});
    if (lrzszReceives) pairs.push_back({stdioSend, lrzszReceive});
    if (lrzszSends && weReceive) pairs.push_back({lrzszSend, stdioReceive});
    // lrzsz on the carriers the ferrow pairs above have, so that each is compared with
    // lrzsz on its own: both on the null-modem's pseudo-terminals, and one end on the relay's.
    if (section->lrzszOnTerminals && lrzszSends && lrzszReceives) {
      const Program terminalSend{false, mode.lrzszSend, false, true};
      const Program terminalReceive{false, mode.lrzszReceive, false, true};
      pairs.push_back({terminalSend, terminalReceive});
      pairs.push_back({terminalSend, lrzszReceive});
      pairs.push_back({lrzszSend, terminalReceive});
    }
  }
  // The same pair with the sender behind a serial server, where one is installed.
  const bool network = section->setup.paced && s.network &&
                       (std::string(mode.key) == "1k" || std::string(mode.key) == "ymodem") &&
                       testsupport::Ser2netServer::Installed();
  if (network) pairs.push_back({ferrowSend, ferrowReceive});
  for (std::size_t index = 0; index < pairs.size(); ++index) {
    const Program& sender = pairs[index].first;
    const Program& receiver = pairs[index].second;
    const bool throughServer = network && index + 1 == pairs.size();
    // lrzsz's sender on a terminal can throw its last bytes away as it leaves, and its
    // receiver then waits long for them: such a pair is timed to the sender's exit.
    const bool toSenderExit = !sender.ferrow && sender.terminal;
    Row row;
    row.mode = section->modeName.empty() ? mode.name : section->modeName;
    row.pair = describe(sender) + (throughServer ? " via ser2net (RFC 2217)" : "") + " → " +
               describe(receiver) + (toSenderExit ? " (to " + describe(sender) + "'s exit)" : "");
    row.lrzszPair = !sender.ferrow && !receiver.ferrow;
    row.carrier = bench::carrierOf(sender, receiver);
    section->rows.push_back(row);
    TransferSpec spec;
    spec.sender = sender;
    spec.receiver = receiver;
    spec.batch = mode.batch;
    spec.padTo = mode.padTo;
    spec.senderThroughSer2net = throughServer;
    spec.timedToSenderExit = toSenderExit;
    spec.source = section->source;
    spec.ferrowPath = s.ferrow;
    spec.baud =
        section->setup.paced ? static_cast<std::uint32_t>(section->setup.bitsPerSecond) : 115200;
    spec.line = section->line;
    // Generous: a minute plus ten times the line time (or 10 s per 100 kB unpaced).
    const double lineSeconds = section->setup.paced
                                   ? section->setup.fileSize / (section->setup.bitsPerSecond / 10)
                                   : section->setup.fileSize / 10000.0;
    spec.timeoutMs = s.timeoutSeconds > 0 ? s.timeoutSeconds * 1000
                                          : static_cast<int>((60 + 10 * lineSeconds) * 1000);
    section->pairs.push_back(spec);
  }
}

// What the paced line itself costs each packet and its answer, and so the best efficiency any
// pair can reach on it with 128-byte and 1 KiB packets (CRC frames), before its own time.
void printLineCost(const Settings& s) {
  const double bytesPerMs = s.line.direction[0].bitsPerSecond / 10.0 / 1000.0;
  std::printf(
      "\nThe line itself (a packet from one end and a 1-byte answer from the other, nothing "
      "else running on it, median of 40):\n");
  for (std::size_t data : {std::size_t{128}, std::size_t{1024}}) {
    bench::ExchangeCost cost;
    std::string error;
    if (!bench::probeExchange(s.line, data + 5, 40, &cost, &error)) {
      std::printf("  %zu-byte packets: not measured (%s)\n", data, error.c_str());
      continue;
    }
    const double packets = static_cast<double>((s.size + data - 1) / data);
    const double bestMs = packets * (cost.wireMs + cost.extraMs);
    std::printf(
        "  %zu-byte packets: %.2f ms more than the %.2f ms on the wire; at best %.3f of "
        "the line rate\n",
        data, cost.extraMs, cost.wireMs, s.size / bytesPerMs / bestMs);
  }
}

// Each pair through the server against the same pair on the direct line, in this run.
void printNetworkCost(const std::vector<Row>& rows) {
  for (const Row& through : rows) {
    if (through.pair.find("via ser2net") == std::string::npos) continue;
    for (const Row& direct : rows) {
      if (direct.mode != through.mode || direct.pair != "ferrow → ferrow") continue;
      const double directSeconds = bench::medianSeconds(direct);
      const double throughSeconds = bench::medianSeconds(through);
      if (directSeconds > 0 && throughSeconds > 0) {
        std::printf("\n%s through ser2net with RFC 2217: %.3f of the direct line's efficiency",
                    through.mode.c_str(), directSeconds / throughSeconds);
      }
    }
  }
  std::printf("\n");
}

// Under the table of a seeded section: each pair's outcome per seed, so that pairs can be
// compared on the same seeds.
void printSeeds(const std::vector<Row>& rows) {
  std::printf("\nPer seed (time in s, or the outcome):\n");
  for (const Row& row : rows) {
    std::printf("  %-36s", row.pair.c_str());
    for (const TransferResult& run : row.runs) {
      if (run.outcome == bench::Outcome::kExact)
        std::printf(" %7.2f", run.seconds);
      else
        std::printf(" %7s", bench::outcomeName(run.outcome));
    }
    std::printf("\n");
  }
}

// Each end's system calls per KiB of file, on the unpaced line, one pair at a time: the
// difference between a transfer of the full size and one of an eighth of it, so that what a
// program does once (loading, opening, closing) drops out and what remains is what the data
// costs. One line per mode then sets our sender beside lrzsz's (both to lrzsz's receiver) and
// our receiver beside lrzsz's (both from lrzsz's sender).
int printSystemCalls(const Settings& s, bool haveLrzsz, const bench::ScratchDir& scratch) {
  const std::size_t sizes[2] = {s.syscallSize, s.syscallSize / 8};
  const std::string sources[2] = {scratch.subdir("source") + "/syscalls-full.bin",
                                  scratch.subdir("source") + "/syscalls-eighth.bin"};
  for (int i = 0; i < 2; ++i) {
    if (!bench::writeRandomFile(sources[i], sizes[i], 20261226)) {
      std::fprintf(stderr, "ferrow_bench: cannot write %s\n", sources[i].c_str());
      return 1;
    }
  }
  const double kib = static_cast<double>(sizes[0] - sizes[1]) / 1024;
  std::printf(
      "\nSystem calls per KiB of file, unpaced line, each end counted by strace -c (the "
      "difference between %zu and %zu bytes, one run each; lrzsz on a socket pair):\n\n"
      "| mode | pair | sender calls/KiB | receiver calls/KiB | notes |\n"
      "|---|---|---:|---:|---|\n",
      sizes[0], sizes[1]);
  int failures = 0;
  int run = 0;
  for (const Mode& mode : kModes) {
    if (!selected(s, mode) || !mode.unpaced) continue;
    Section section;
    section.setup = {false, 0, sizes[0]};
    addRows(s, mode, haveLrzsz, &section);
    // Per row: the calls per KiB of each end (-1: not measured).
    std::vector<std::pair<double, double>> perKib;
    for (std::size_t row = 0; row < section.rows.size(); ++row) {
      long long calls[2][2] = {{-1, -1}, {-1, -1}};  // [size][end]
      std::string note;
      for (int size = 0; size < 2; ++size) {
        TransferSpec spec = section.pairs[row];
        spec.source = sources[size];
        const std::string dir = scratch.subdir("syscalls" + std::to_string(run++));
        spec.workDirectory = dir;
        spec.systemCallSummary[0] = dir + "/sender.strace";
        spec.systemCallSummary[1] = dir + "/receiver.strace";
        const TransferResult result = bench::runTransfer(spec);
        if (result.outcome != bench::Outcome::kExact) {
          note = std::string(bench::outcomeName(result.outcome)) + " at " +
                 std::to_string(sizes[size]) + " bytes";
          ++failures;
          break;
        }
        calls[size][0] = result.systemCalls[0];
        calls[size][1] = result.systemCalls[1];
      }
      double ends[2] = {-1, -1};
      char text[2][32] = {"–", "–"};
      for (int end = 0; end < 2; ++end) {
        if (calls[0][end] < 0 || calls[1][end] < 0) continue;
        ends[end] = static_cast<double>(calls[0][end] - calls[1][end]) / kib;
        std::snprintf(text[end], sizeof text[end], "%.2f", ends[end]);
      }
      perKib.push_back({ends[0], ends[1]});
      std::printf("| %s | %s | %s | %s | %s |\n", mode.name, section.rows[row].pair.c_str(),
                  text[0], text[1], note.c_str());
      std::fflush(stdout);
    }
    // The pairs in addRows' order: ferrow → ferrow (when we receive), ferrow → lrzsz,
    // lrzsz → ferrow, lrzsz → lrzsz.
    auto find = [&](bool ourSender, bool ourReceiver) -> const std::pair<double, double>* {
      for (std::size_t row = 0; row < section.pairs.size(); ++row) {
        if (section.pairs[row].sender.ferrow == ourSender &&
            section.pairs[row].receiver.ferrow == ourReceiver)
          return &perKib[row];
      }
      return nullptr;
    };
    const auto* ourSender = find(true, false);
    const auto* ourReceiver = find(false, true);
    const auto* theirs = find(false, false);
    if (theirs && ourSender && ourSender->first >= 0 && theirs->first >= 0)
      std::printf("  %s: our sender %.2f calls/KiB, %s's %.2f (same receiver %s)\n", mode.name,
                  ourSender->first, describe({false, mode.lrzszSend}).c_str(), theirs->first,
                  describe({false, mode.lrzszReceive}).c_str());
    if (theirs && ourReceiver && ourReceiver->second >= 0 && theirs->second >= 0)
      std::printf("  %s: our receiver %.2f calls/KiB, %s's %.2f (same sender %s)\n", mode.name,
                  ourReceiver->second, describe({false, mode.lrzszReceive}).c_str(), theirs->second,
                  describe({false, mode.lrzszSend}).c_str());
  }
  return failures;
}

// A ZMODEM file stopped halfway and then continued, on the paced line: the first run ends
// with a Ctrl-C to its receiver once half the file has crossed; the second continues what
// the receiver kept. What counts is how much of the file the second run carries, and that the
// file is exact.
int printResume(const Settings& s, bool haveLrzsz, const bench::ScratchDir& scratch) {
  struct Case {
    const char* pair;
    std::vector<std::string> firstSender, firstReceiver, secondSender, secondReceiver;
    bool lrzszOnly;
  };
  const std::vector<std::string> keep = {s.ferrow,   "receive",        "--stdio",
                                         "--zmodem", "--keep-partial", "."};
  const std::vector<std::string> resume = {s.ferrow,   "receive",  "--stdio",
                                           "--zmodem", "--resume", "."};
  const std::vector<std::string> ourSender = {s.ferrow, "send", "--stdio", "--zmodem"};
  std::vector<std::string> ourResumingSender = ourSender;
  ourResumingSender.push_back("--resume");
  const std::vector<Case> cases = {
      {"sz -r → ferrow --resume", {"sz"}, keep, {"sz", "-r"}, resume, false},
      {"sz → ferrow --resume", {"sz"}, keep, {"sz"}, resume, false},
      {"ferrow --resume → ferrow --resume", ourSender, keep, ourResumingSender, resume, false},
      {"sz -r → rz -r", {"sz"}, {"rz"}, {"sz", "-r"}, {"rz", "-r"}, true},
  };
  const std::string source = scratch.subdir("source") + "/resume.bin";
  if (!bench::writeRandomFile(source, s.size, 20261227)) {
    std::fprintf(stderr, "ferrow_bench: cannot write %s\n", source.c_str());
    return 1;
  }
  std::printf(
      "\nZMODEM resumed, paced line %u bit/s, %zu-byte random file: the first run is stopped "
      "once half the file has crossed (a Ctrl-C to its receiver), the second continues what the "
      "receiver kept (goal: less than 75%% of the file's bytes on the line, and exact):\n\n"
      "| pair, second run | kept after the first | bytes on the line, second run | of the file "
      "| time (s) | result | the receiver said |\n"
      "|---|---:|---:|---:|---:|---|---|\n",
      s.line.direction[0].bitsPerSecond, s.size);
  int failures = 0;
  int index = 0;
  for (const Case& c : cases) {
    if ((!haveLrzsz && c.firstSender[0] == "sz") || (c.lrzszOnly && !haveLrzsz)) continue;
    bench::ResumeSpec spec;
    spec.firstSender = c.firstSender;
    spec.firstReceiver = c.firstReceiver;
    spec.secondSender = c.secondSender;
    spec.secondReceiver = c.secondReceiver;
    spec.source = source;
    spec.workDirectory = scratch.subdir("resume" + std::to_string(index++));
    spec.line = s.line;
    const double lineSeconds = s.size / (s.line.direction[0].bitsPerSecond / 10.0);
    spec.timeoutMs = s.timeoutSeconds > 0 ? s.timeoutSeconds * 1000
                                          : static_cast<int>((60 + 10 * lineSeconds) * 1000);
    const bench::ResumeResult r = bench::runResume(spec);
    const double share = static_cast<double>(r.secondLineBytes) / static_cast<double>(s.size);
    const char* result = !r.ran ? "not run" : r.exact ? "exact" : "FAILED";
    // Our receivers are judged by the goal; lrzsz's row is the comparison.
    if (!c.lrzszOnly && (!r.exact || share >= 0.75)) ++failures;
    // A run that did not end, or failed, has no figures: its cells say what happened.
    char kept[64] = "–", bytes[32] = "–", ofFile[32] = "–", time[64];
    if (r.firstEnded)
      std::snprintf(kept, sizeof kept, "%lld%s", r.kept,
                    r.kept > 0 && !r.keptIsPrefix ? " (not the file's start)" : "");
    if (r.ran) {
      std::snprintf(bytes, sizeof bytes, "%llu",
                    static_cast<unsigned long long>(r.secondLineBytes));
      std::snprintf(ofFile, sizeof ofFile, "%.1f%%", 100 * share);
    }
    if (r.exact)
      std::snprintf(time, sizeof time, "%.2f", r.secondSeconds);
    else
      std::snprintf(time, sizeof time, "%s", r.ran ? "failed" : r.happened.c_str());
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", c.pair, kept, bytes, ofFile, time, result,
                r.printed.empty() ? (r.note.empty() ? "–" : r.note.c_str()) : r.printed.c_str());
    std::fflush(stdout);
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (int status = parse(argc, argv, &s)) return status < 0 ? 0 : status;
  if (access(s.ferrow.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "ferrow_bench: no ferrow program at %s\n", s.ferrow.c_str());
    return 2;
  }
  const bool haveLrzsz =
      onPath("sx") && onPath("rx") && onPath("sb") && onPath("rb") && onPath("sz") && onPath("rz");
  bench::ScratchDir scratch("ferrow-bench");
  if (!scratch.ok()) {
    std::perror("ferrow_bench: scratch directory");
    return 2;
  }
  if (s.keep) scratch.keep();

  std::vector<Section> sections;
  const std::string sources = scratch.subdir("source");
  bool zmodem = false;
  for (const Mode& mode : kModes) zmodem |= isZmodem(mode) && selected(s, mode);
  if (s.paced) {
    Section paced;
    paced.setup = {true, static_cast<double>(s.line.direction[0].bitsPerSecond), s.size};
    paced.line = s.line;
    paced.source = sources + "/paced.bin";
    sections.push_back(paced);
  }
  if (s.unpaced) {
    Section unpaced;
    unpaced.setup = {false, 0, s.unpacedSize, s.splitSize};
    unpaced.source = sources + "/unpaced.bin";
    unpaced.modes = Section::Modes::kUnpacedButZmodem;
    unpaced.stdioPairs = unpaced.setup.byCarrier = s.stdioPairs;
    sections.push_back(unpaced);
    if (zmodem) {
      Section z;
      // A split needs a small file smaller than the big one; not here otherwise.
      z.setup = {false, 0, s.zmodemSize, s.splitSize < s.zmodemSize ? s.splitSize : 0};
      z.source = sources + "/unpaced-zmodem.bin";
      z.modes = Section::Modes::kZmodem;
      z.stdioPairs = true;
      z.lrzszOnTerminals = true;
      z.setup.byCarrier = true;
      z.title =
          "ZMODEM on an unpaced line, each pair on the carrier its row names (pty: a "
          "pseudo-terminal of the null-modem, as ferrow uses; socket pair: as ferrow --stdio "
          "and lrzsz use), \"vs lrzsz\" against sz → rz on the same carrier; where sz is on a "
          "pty the time ends at its exit (rz may wait half a minute there for the last two "
          "bytes that sz threw away as it left)";
      sections.push_back(z);
    }
  }
  if (zmodem && s.faultSeeds > 0) {
    // Drops, then flips, in both directions of the paced line; run k has seed k + 1.
    const std::pair<const char*, double> faults[] = {{"drop 1e-4", 1e-4}, {"flip 1e-3", 1e-3}};
    for (const auto& [name, rate] : faults) {
      Section f;
      f.setup = {true, static_cast<double>(s.line.direction[0].bitsPerSecond), s.faultSize};
      f.line = s.line;
      for (nullmodem::LineOptions& direction : f.line.direction)
        (name[0] == 'd' ? direction.dropProbability : direction.flipProbability) = rate;
      f.source = sources + "/faults.bin";
      f.modes = Section::Modes::kZmodem;
      f.seeded = true;
      f.runs = s.faultSeeds;
      f.modeName = std::string("ZMODEM, ") + name;
      f.title = std::string("ZMODEM on the paced line with ") + name +
                " in both directions, one run per seed (1 to " + std::to_string(s.faultSeeds) +
                "; HUNG: still running after " + std::to_string(s.faultTimeoutSeconds) + " s)";
      sections.push_back(f);
    }
  }
  for (Section& section : sections) {
    if (!section.seeded) section.runs = s.repeat;
    if (!bench::writeRandomFile(section.source, section.setup.fileSize, 20261224)) {
      std::fprintf(stderr, "ferrow_bench: cannot write %s\n", section.source.c_str());
      return 2;
    }
    if (section.setup.smallSize > 0) {
      section.smallSource = section.source.substr(0, section.source.size() - 4) + "-small.bin";
      if (!bench::writeRandomFile(section.smallSource, section.setup.smallSize, 20261224)) {
        std::fprintf(stderr, "ferrow_bench: cannot write %s\n", section.smallSource.c_str());
        return 2;
      }
    }
    for (const Mode& mode : kModes)
      if (selected(s, mode) && belongs(section, mode)) addRows(s, mode, haveLrzsz, &section);
    for (Row& row : section.rows) {
      row.runs.resize(static_cast<std::size_t>(section.runs));
      if (!section.smallSource.empty())
        row.smallRuns.resize(static_cast<std::size_t>(section.runs));
    }
  }

  // Every run, in table order, taken by the workers one after another: first those whose
  // time is the measure (--jobs at once), then the seeded runs with faults (--fault-jobs).
  struct Job {
    Section* section;
    std::size_t row;
    int run;
    bool small;  // with the section's small file
  };
  std::vector<Job> timed, seeded;
  int mostRuns = 0;
  for (const Section& section : sections) mostRuns = std::max(mostRuns, section.runs);
  for (int run = 0; run < mostRuns; ++run)
    for (Section& section : sections)
      for (std::size_t row = 0; run < section.runs && row < section.rows.size(); ++row) {
        (section.seeded ? seeded : timed).push_back({&section, row, run, false});
        if (!section.smallSource.empty()) timed.push_back({&section, row, run, true});
      }
  std::mutex printing;
  std::atomic<int> runNumber{0};
  auto runAll = [&](const std::vector<Job>& jobs, int workerCount) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t index; (index = next++) < jobs.size();) {
        const Job& job = jobs[index];
        TransferSpec spec = job.section->pairs[job.row];
        spec.workDirectory = scratch.subdir("run" + std::to_string(runNumber++));
        if (job.small) spec.source = job.section->smallSource;
        if (job.section->seeded) {
          spec.line.seed = static_cast<std::uint64_t>(job.run) + 1;
          spec.timeoutMs = s.faultTimeoutSeconds * 1000;
        }
        TransferResult result = bench::runTransfer(spec);
        {
          std::lock_guard<std::mutex> lock(printing);
          const Row& row = job.section->rows[job.row];
          std::fprintf(stderr, "%s%s %s, %s%s: %s%s%s\n",
                       job.section->setup.paced ? "paced" : "unpaced",
                       job.small ? " (small file)" : "", row.mode.c_str(), row.pair.c_str(),
                       job.section->seeded ? (", seed " + std::to_string(job.run + 1)).c_str() : "",
                       bench::runOutcome(result).c_str(), result.note.empty() ? "" : "\n  ",
                       result.note.c_str());
        }
        Row& row = job.section->rows[job.row];
        (job.small ? row.smallRuns : row.runs)[static_cast<std::size_t>(job.run)] = result;
      }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < workerCount; ++i) workers.emplace_back(worker);
    for (std::thread& t : workers) t.join();
  };
  runAll(timed, s.jobs);
  runAll(seeded, std::max(s.jobs, s.faultJobs));

  int failures = 0;
  if (s.busy) {
    std::printf(
        "\nAn application looping on tqDriver without sleeping, 3 KiB in 1K packets to "
        "the ferrow program, unpaced:\n");
    for (bool batch : {false, true}) {
      const bench::BusyCallerResult busy = bench::runBusyCaller(
          s.ferrow, scratch.subdir(batch ? "busy-batch" : "busy-single"), 3072, batch);
      const char* what = batch ? "YMODEM batch" : "XMODEM-1K";
      if (busy.ok) {
        std::printf("  %-13s %7d calls, %.4f s of processor time, %.3f s in all\n", what,
                    static_cast<int>(busy.calls), busy.cpuSeconds, busy.seconds);
      } else {
        std::printf("  %-13s failed: %s\n", what, busy.note.c_str());
        ++failures;
      }
    }
  }
  bool zmodemSelected = false;
  for (const Mode& mode : kModes)
    zmodemSelected |= std::string(mode.key) == "zmodem" && selected(s, mode);
  if (s.resume && s.paced && zmodemSelected) failures += printResume(s, haveLrzsz, scratch);
  if (s.syscalls && s.unpaced) {
    if (bench::canCountSystemCalls())
      failures += printSystemCalls(s, haveLrzsz, scratch);
    else
      std::printf("\nSystem calls: not counted (strace is not installed or may not trace)\n");
  }
  for (const Section& section : sections) {
    if (section.rows.empty()) continue;
    std::printf("\n");
    if (!section.title.empty())
      std::printf("%s, %zu-byte random file", section.title.c_str(), section.setup.fileSize);
    else if (section.setup.paced)
      std::printf("Paced line, %u bit/s (%.0f bytes/s), %zu-byte random file",
                  s.line.direction[0].bitsPerSecond, section.setup.bitsPerSecond / 10,
                  section.setup.fileSize);
    else
      std::printf("Unpaced line (pseudo-terminals, no pacing), %zu-byte random file",
                  section.setup.fileSize);
    if (!section.seeded) std::printf(", %d run%s each", s.repeat, s.repeat == 1 ? "" : "s");
    if (section.seeded && section.setup.paced)
      std::printf(", %u bit/s", s.line.direction[0].bitsPerSecond);
    if (!haveLrzsz) std::printf(" (lrzsz not installed: its pairs left out)");
    if (section.setup.byCarrier && section.title.empty())
      std::printf(
          "; \"vs lrzsz\" against the lrzsz pair on the same carrier (lrzsz runs on socket "
          "pairs here: the rows with an end on a pseudo-terminal have none)");
    if (section.setup.smallSize > 0)
      std::printf(
          "; each pair also with a %zu-byte file: \"fixed s\" is that time (start, end and their "
          "waits), \"data µs/KiB\" the time beyond it per KiB beyond it, \"data vs lrzsz\" "
          "that against the lrzsz pair's",
          section.setup.smallSize);
    std::printf(":\n\n");
    bench::printTable(stdout, section.setup, section.rows);
    if (section.seeded) {
      printSeeds(section.rows);
    } else if (section.setup.paced) {
      printNetworkCost(section.rows);
      printLineCost(s);
    }
    for (const Row& row : section.rows) {
      std::vector<TransferResult> runs = row.runs;
      runs.insert(runs.end(), row.smallRuns.begin(), row.smallRuns.end());
      for (const TransferResult& run : runs) {
        // With faults a clean failure is an outcome to count, not a fault of the bench; a
        // silent corruption or a hang of a pair with ferrow is one.
        const bool bad = section.seeded
                             ? !row.lrzszPair && (run.outcome == bench::Outcome::kCorrupted ||
                                                  run.outcome == bench::Outcome::kHung)
                             : run.outcome != bench::Outcome::kExact;
        failures += bad;
      }
    }
  }
  return failures == 0 ? 0 : 1;
}

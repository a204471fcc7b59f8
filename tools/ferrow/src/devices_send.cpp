// ferrow send to several devices at once: the same files to every device, from one loop,
// then a summary that names each device and its result.
#include <cstdio>
#include <memory>
#include <set>

#include "commands.h"
#include "devices_runner.h"
#include "devices_view.h"
#include "exit_codes.h"
#include "ferrow32.h"
#include "host.h"
#include "interrupt.h"
#include "line_guard.h"
#include "messages.h"
#include "stdio_line.h"
#include "terminal.h"
#include "transfer_parts.h"
#include "transfer_plans.h"

namespace ferrow_tool {

namespace {

// The exit code of the whole run: 0 when every device succeeded; 130 after a Ctrl-C; the
// code the failed devices share, or 1 (a transfer failure) when theirs differ.
int OverallExit(const std::vector<TransferResult>& results) {
  // The first failure's code goes into shared, an equal one keeps it, and a different one turns it
  // into kExitTransfer. Codes 0, 4, 4 give 4; codes 4, 3, 3 give 1, because once shared is 1 the
  // later 3 no longer matches it.
  int shared = kExitOk;
  for (const TransferResult& r : results) {
    if (r.exitCode == kExitOk) continue;
    // An interrupt outranks every other failure, wherever it stands in the list, so the loop need
    // not look further.
    if (r.exitCode == kExitInterrupted) return kExitInterrupted;
    shared = shared == kExitOk || shared == r.exitCode ? r.exitCode : kExitTransfer;
  }
  return shared;
}

// One decimal, rounded by printf: 1234 ms reads "1.2 s".
std::string Seconds(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000);
  return text;
}

// One line per device, successes on standard output, failures (with their hint) on standard
// error; then the count. --quiet keeps the failures only, --machine adds "summary EXIT DONE
// FAILED" to its result lines.
void Summarise(const Options& o, const SendPlan& plan, const std::vector<std::string>& labels,
               const std::vector<TransferResult>& results, int64_t elapsedMs, int exitCode) {
  // The planned size of one device's copy, the same for each device; it is not a sum over the
  // devices.
  int64_t bytes = 0;
  for (int64_t size : plan.sizes) bytes += size;
  std::size_t done = 0;
  std::string failed;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const TransferResult& r = results[i];
    // results and labels share the order of the devices, so index i names the device in both.
    const std::string label = SafeText(labels[i]);
    if (r.exitCode == kExitOk) {
      ++done;
      if (o.quiet || o.machine) continue;
      const std::set<std::string> skipped(r.skipped.begin(), r.skipped.end());
      // A single file is shown by its path from the plan, several only by their number, as in "3
      // files".
      std::string what = plan.names.size() == 1 ? SafeText(plan.paths[0])
                                                : std::to_string(plan.names.size()) + " files";
      std::fprintf(stdout, "ferrow: %s: sent %s (%lld bytes) in %s\n", label.c_str(), what.c_str(),
                   static_cast<long long>(bytes), Seconds(r.last.elapsedMs).c_str());
      // A device counts as done even when its receiver declined some files, so their names are
      // printed below the success line.
      for (const std::string& name : r.skipped) {
        std::fprintf(stdout, "ferrow: %s: the receiver skipped '%s'\n", label.c_str(),
                     SafeText(name).c_str());
      }
      continue;
    }
    failed += (failed.empty() ? "" : ", ") + label;
    // Both flags are needed: the far end was told, and it was heard.
    const std::string told = r.farEndTold && r.farEndHeard ? "; the receiver was told to stop" : "";
    // An interrupt is tested before the code, so it is reported as such even if the result also
    // carries an error number.
    if (r.stop == LocalStop::kInterrupted) {
      std::fprintf(stderr, "ferrow: %s: interrupted%s\n", label.c_str(), told.c_str());
    } else if (r.code != 0) {
      std::fprintf(stderr, "ferrow: %s: send failed: %s (error %d)%s\n", label.c_str(),
                   SafeText(r.text).c_str(), static_cast<int>(r.code), told.c_str());
    } else {
      std::fprintf(stderr, "ferrow: %s: send failed: %s%s\n", label.c_str(),
                   SafeText(r.text).c_str(), told.c_str());
    }
    // A hint that names no line (the end unanswered) is said of the device it concerns.
    if (!r.hint.empty()) {
      // The prefix is added only when the hint does not contain the label already, which keeps the
      // device from being named twice in one line.
      const bool named = r.hint.find(label) != std::string::npos;
      std::fprintf(stderr, "ferrow: %s%s\n", named ? "" : (label + ": ").c_str(),
                   SafeText(r.hint).c_str());
    }
    if (plan.names.size() > 1 && r.started) {
      // filesDone is held between 0 and the number of names. The max comes before the cast because
      // a negative int would become a huge size_t; -1 gives 0, and 7 of 5 files gives 5.
      const std::size_t files = std::min<std::size_t>(
          plan.names.size(), static_cast<std::size_t>(std::max(0, r.progress.filesDone)));
      std::fprintf(stderr, "ferrow: %s: %zu of %zu files sent\n", label.c_str(), files,
                   plan.names.size());
    }
  }
  // The success lines may still sit in stdout's buffer, so they are pushed out before the closing
  // count, which goes to stderr when a device failed.
  std::fflush(stdout);
  if (o.machine) {
    // Whatever is not done counts as failed, so the two numbers add up to the number of devices.
    // This line is printed under --quiet too.
    std::printf("summary %d %zu %zu\n", exitCode, done, results.size() - done);
    std::fflush(stdout);
    return;
  }
  if (done == results.size()) {
    if (!o.quiet) {
      std::printf("ferrow: sent to all %zu devices in %s\n", results.size(),
                  Seconds(elapsedMs).c_str());
    }
    std::fflush(stdout);
    return;
  }
  std::fprintf(stderr, "ferrow: sent to %zu of %zu devices in %s; failed: %s\n", done,
               results.size(), Seconds(elapsedMs).c_str(), failed.c_str());
}

}  // namespace

// The steps depend on each other: ports are bound to devices first, then the files are planned,
// the lines claimed, the transfers run, and last the guards and the staging are given back before
// the summary. The returns before the claims have no guard to release.
int RunSendToDevices(const Options& o) {
  std::vector<std::string> labels;
  std::set<std::string> seen;
  for (const Target& target : o.targets) {
    std::string error;
    if (!target.device.empty()) {
      // This has to precede the PortDevice and PortDescription calls below, which look the device
      // up by its port number. A device that cannot be assigned is a usage error, a refused name a
      // port error.
      if (!SetPortDevice(target.port, target.device, &error)) return UsageError(error, kExitUsage);
      if (!CheckLineName(target.device, &error)) return UsageError(error, kExitPort);
    }
    const std::string device = PortDevice(target.port);
    // Duplicates are found by the device behind the port, not by what was typed, so a port number
    // and a --device path that lead to the same name are caught.
    if (!seen.insert(device).second)
      return UsageError("two of the devices are " + device + ": each gets the files once",
                        kExitUsage);
    labels.push_back(PortDescription(target.port));
  }
  SendPlan plan;
  Refusal refusal = PlanSend(o, &plan);
  if (refusal.exitCode != kExitOk) {
    // Staging is removed on a refusal as well, since this return skips the removal at the end.
    RemoveStaging(plan);
    return UsageError(refusal.text, refusal.exitCode);
  }

  // Every device has its own request (its line) and the same files; a device whose line guard
  // refuses it (another program's lock file) fails alone.
  std::vector<TransferRequest> requests;
  // Slot i belongs to target i and is filled only when the claim of that line fails.
  std::vector<TransferResult> refused(o.targets.size());
  // LineGuard can be neither copied nor moved, so the vector holds pointers to them; they stay
  // alive through the whole run.
  std::vector<std::unique_ptr<LineGuard>> guards;
  for (std::size_t i = 0; i < o.targets.size(); ++i) {
    const Target& target = o.targets[i];
    TransferRequest request;
    request.send = true;
    request.label = "send";
    request.line = LineSettings{target.port, o.baud, o.parity, o.flow};
    request.oneK = o.oneK;
    // ZMODEM implies a batch, even without the batch option.
    request.batch = o.batch || o.zmodem;
    request.zmodem = o.zmodem;
    // The window shares one word with the two flags; the mask keeps an oversized value from
    // spilling into bits outside its field.
    request.zmodemOptions = (o.resume ? TQ_Z_RESUME : 0) | (o.escape ? TQ_Z_ESCAPE_ALL : 0) |
                            (o.windowKib & TQ_Z_WINDOW_MASK);
    request.debugLevel = o.verbose;
    request.packetSends = o.retries;
    request.workDir = plan.workDir;
    // The first name travels alone and the others follow in moreNames: a, b, c become a, then b
    // and c. plan.names must therefore hold at least one name here.
    request.driverName = plan.names[0];
    request.moreNames.assign(plan.names.begin() + 1, plan.names.end());
    request.totalSize = 0;
    for (int64_t size : plan.sizes) request.totalSize += size;
    requests.push_back(request);
    guards.push_back(std::make_unique<LineGuard>());
    std::string error;
    if (!guards.back()->Claim(PortDevice(target.port), !target.device.empty(), &error)) {
      // The loop goes on after a refusal and the request stays in the list, so requests, refused,
      // guards and labels keep the same indexes.
      refused[i].exitCode = kExitPort;
      refused[i].text = error;
    }
  }

  CatchInterrupts();
  // Both views are built but only one receives events. The human one draws on stderr and leaves
  // stdout to the success lines; the machine one writes to stdout.
  HumanDevicesView human(stderr, labels, IsTerminal(stderr), o.quiet, o.verbose > 0, SteadyClock());
  MachineDevicesView machine(stdout, labels);
  DevicesView& view = o.machine ? static_cast<DevicesView&>(machine) : human;
  const ReceivePlan noReceive;
  // DescribeFailure takes the options of a single port, so it gets a copy with this device's port
  // filled in. The lambda refers to locals by reference and must not outlive this function.
  const DescribeDevice describe = [&](std::size_t i, TransferResult* r) {
    Options one = o;
    one.port = o.targets[i].port;
    DescribeFailure(one, requests[i], plan, noReceive, "", r);
  };
  const int64_t start = NowMs();
  std::vector<TransferResult> results = RunOnDevices(requests, refused, view, describe);
  const int64_t elapsed = NowMs() - start;
  // The guards put the line settings back and drop the lock files, which has to wait until the run
  // is over and the ports are closed.
  for (auto& guard : guards) guard->Release();
  RemoveStaging(plan);
  const int exitCode = OverallExit(results);
  Summarise(o, plan, labels, results, elapsed, exitCode);
  return exitCode;
}

}  // namespace ferrow_tool

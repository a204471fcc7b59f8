// ferrow send and ferrow receive: check the local files, run the transfer, put the received
// files in place, report.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "abandoned_receives.h"
#include "commands.h"
#include "exit_codes.h"
#include "ferrow32.h"
#include "files.h"
#include "host.h"
#include "interrupt.h"
#include "line_guard.h"
#include "messages.h"
#include "received_files.h"
#include "stdio_line.h"
#include "terminal.h"
#include "transfer_plans.h"
#include "transfer_runner.h"
#include "views.h"

namespace ferrow_tool {

namespace {

// The serial library opens a port at this rate; --baud changes it.
constexpr int32_t kOpeningRate = 19200;

// The driver keeps names of up to 255 bytes, as long as file systems make them.
constexpr std::size_t kMaxDriverName = 255;

void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  std::size_t slash = path.find_last_of(kPathSeparators);
  if (slash == std::string::npos) {
    *dir = "";
    *base = path;
  } else {
    // A root ("/", "C:\") stays a root when the name is taken off.
    bool root = slash == 0 || (slash == 2 && path[1] == ':');
    *dir = path.substr(0, root ? slash + 1 : slash);
    *base = path.substr(slash + 1);
  }
}

Refusal Refuse(int exitCode, std::string text) { return Refusal{exitCode, std::move(text)}; }

Refusal CheckFileToSend(const std::string& path, int64_t* size) {
  PathInfo info;
  std::string error;
  if (!GetPathInfo(path, &info, &error))
    return Refuse(kExitFile, "cannot read '" + path + "': " + error);
  if (!info.regular) return Refuse(kExitFile, "'" + path + "' is not a regular file");
  if (!CanRead(path, &error)) return Refuse(kExitFile, "cannot read '" + path + "': " + error);
  if (info.size > 0x7fffffff)
    return Refuse(kExitFile, "'" + path + "' is too large: the protocol carries at most 2 GiB - 1");
  *size = info.size;
  return Refusal{};
}

}  // namespace

Refusal PlanSend(const Options& o, SendPlan* plan) {
  std::set<std::string> dirs, names;
  for (const std::string& path : o.files) {
    int64_t size = 0;
    Refusal refusal = CheckFileToSend(path, &size);
    if (refusal.exitCode != kExitOk) return refusal;
    std::string dir, base;
    SplitPath(path, &dir, &base);
    if (base.size() > kMaxDriverName)
      return Refuse(kExitFile, "the name '" + base + "' is longer than " +
                                   std::to_string(kMaxDriverName) + " bytes");
    if (!names.insert(base).second)
      return Refuse(kExitUsage, "two files named '" + base + "' in one batch");
    dirs.insert(dir);
    plan->names.push_back(base);
    plan->paths.push_back(path);
    plan->sizes.push_back(size);
  }
  if (dirs.size() == 1) {
    plan->workDir = *dirs.begin();
    return Refusal{};
  }
  // The driver opens plain names in its directory and sends them as they are: files from
  // several directories are made to appear side by side in a directory of their own.
  std::string error;
  if (!MakePrivateDirectory(TemporaryDirectory(), "ferrow-send-", &plan->stagingDir, &error))
    return Refuse(kExitFile, "cannot make a directory for the batch: " + error);
  for (std::size_t i = 0; i < plan->names.size(); ++i) {
    if (!LinkAs(plan->stagingDir, plan->names[i], plan->paths[i], &error))
      return Refuse(kExitFile, "cannot link '" + plan->paths[i] + "' for the batch: " + error);
  }
  plan->workDir = plan->stagingDir;
  return Refusal{};
}

void RemoveStaging(const SendPlan& plan) {
  if (plan.stagingDir.empty()) return;
  for (const std::string& name : plan.names) RemoveFile(JoinPath(plan.stagingDir, name), nullptr);
  RemoveEmptyDirectory(plan.stagingDir, nullptr);
}

namespace {

Refusal PlanReceive(const Options& o, ReceivePlan* plan) {
  const std::string file = o.files.empty() ? "" : o.files[0];
  if (o.batch) {
    plan->dir = file;
    if (!file.empty() && !IsDirectory(file))
      return Refuse(kExitFile, "'" + file + "' is not a directory to receive into");
    return Refusal{};
  }
  if (IsDirectory(file))
    return Refuse(kExitFile, "'" + file + "' is a directory; give a file name (or use --batch)");
  SplitPath(file, &plan->dir, &plan->name);
  if (plan->name.empty()) return Refuse(kExitFile, "'" + file + "' names no file");
  if (!plan->dir.empty() && !IsDirectory(plan->dir))
    return Refuse(kExitFile, "cannot write '" + file + "': no directory '" + plan->dir + "'");
  if (plan->name.size() > kMaxDriverName)
    return Refuse(kExitFile, "the name '" + plan->name + "' is longer than " +
                                 std::to_string(kMaxDriverName) + " bytes");
  if (o.existing == ExistingFile::kRefuse && PathExists(file))
    return Refuse(kExitFile, "'" + file +
                                 "' exists; --overwrite replaces it, --rename keeps both "
                                 "(the new file as '" +
                                 plan->name + ".1')");
  return Refusal{};
}

// A batch receive moves each file into place as soon as it is complete.
class ReceiveHooks : public TransferHooks {
 public:
  ReceiveHooks(ReceiveArea& area, bool batch) : area_(area), batch_(batch) {}
  void AfterStep(const TqProgress& progress) override {
    if (batch_ && progress.fileJustCompleted) {
      std::string error;
      if (!area_.PlaceComplete("", &error) && placeError_.empty()) placeError_ = error;
    }
  }
  std::string CurrentFileName() override { return area_.CurrentName(); }
  const std::string& placeError() const { return placeError_; }

 private:
  ReceiveArea& area_;
  bool batch_;
  std::string placeError_;
};

std::string Display(const std::string& dir, const std::string& name) { return JoinPath(dir, name); }

// Where the reports of a transfer go: standard output, unless that is the line.
std::FILE* ReportStream(const Options& o) { return o.stdio ? stderr : stdout; }

void ReportPlaced(const Options& o, const ReceivePlan& plan, const ReceiveArea& area) {
  for (const PlacedFile& f : area.placed()) {
    std::string wanted = Display(plan.dir, f.name);
    if (f.partial) {
      std::fprintf(stderr,
                   f.path.empty() ? "ferrow: the partial file '%s' was removed\n"
                                  : "ferrow: what arrived of '%s' is kept as '%s'\n",
                   SafeText(wanted).c_str(), SafeText(f.path).c_str());
      continue;
    }
    if (f.renamed) {
      std::fprintf(stderr, "ferrow: '%s' exists; the received file is kept as '%s'\n",
                   SafeText(wanted).c_str(), SafeText(f.path).c_str());
    }
    if (o.quiet || o.machine) continue;
    if (o.batch) {
      std::fprintf(ReportStream(o), "ferrow: received %s (%lld bytes)%s\n",
                   SafeText(f.path).c_str(), static_cast<long long>(f.size),
                   f.replaced ? ", replacing the old one" : "");
    }
  }
  std::fflush(ReportStream(o));
}

// What became of the held parts: each file continued (with the bytes the line carried for
// it), and each that came from its start instead, said even with --quiet: the user asked
// for it to be continued. Each names the part that was checked.
void ReportResumes(const Options& o, const TransferResult& r, const ReceiveArea& area) {
  std::string checkedName, checkedPart;  // from the last "held part SUFFIX: NAME"
  for (const std::string& note : r.resumeNotes) {
    const std::size_t colon = note.find(": ");
    if (colon == std::string::npos) continue;
    const std::string name = note.substr(colon + 2);
    if (note.rfind("held part ", 0) == 0) {
      const std::string suffix = note.substr(10, colon - 10);
      checkedName = name;
      checkedPart = suffix == "itself" ? name : name + suffix;
      continue;
    }
    const std::string checked = checkedName == name ? "checked " + checkedPart : "";
    checkedName.clear();
    if (note.rfind("resumed at ", 0) == 0) {
      if (o.quiet || o.machine) continue;
      const long long from = std::atoll(note.c_str() + 11);
      long long size = -1;
      for (const PlacedFile& f : area.placed()) {
        if (f.name == name && !f.partial) size = f.size;
      }
      std::string carried = size >= from ? ": " + std::to_string(size - from) + " of its " +
                                               std::to_string(size) + " bytes carried"
                                         : "";
      std::fprintf(stderr, "ferrow: continued %s from byte %lld%s%s\n", SafeText(name).c_str(),
                   from, checked.empty() ? "" : (" (" + SafeText(checked) + ")").c_str(),
                   carried.c_str());
    } else {
      const std::string why = note.substr(13, colon - 13);
      std::fprintf(stderr, "ferrow: %s was not continued (%s%s): it came from its start\n",
                   SafeText(name).c_str(),
                   checked.empty() ? "" : (SafeText(checked) + ": ").c_str(),
                   SafeText(why).c_str());
    }
  }
}

// The reason for a file failure, found by looking at the disk.
std::string WriteProblem(const std::string& dir) {
  if (FreeBytes(dir) == 0) return "no space left on the disk";
  return "the system refused the data (disk full, quota or an I/O error)";
}

}  // namespace

void DescribeFailure(const Options& o, const TransferRequest& request, const SendPlan& send,
                     const ReceivePlan& receive, const std::string& currentFile,
                     TransferResult* r) {
  const std::string port = PortDescription(o.port);
  const int32_t code = r->code;
  if (r->stop == LocalStop::kRefusedFile) return;  // the runner's words say it
  if (r->stop == LocalStop::kTimedOut) {
    int seconds = o.timeoutSeconds;
    r->text =
        r->progress.filesDone > 0 ? "no further file came within " + std::to_string(seconds) + " s"
        : r->progress.waiting     ? "no sender started within " + std::to_string(seconds) + " s"
                                  : "the sender went silent for " + std::to_string(seconds) + " s";
    if (r->progress.filesDone == 0 && r->progress.waiting) r->hint = NoSenderHint(port);
    return;
  }
  if (code > TQ_ERR_UNKNOWN && code < 0) {
    r->text = LineFailure(port, code, SystemErrorText(r->systemError));
    return;
  }
  int32_t index = r->progress.filesDone;
  std::string sendPath =
      index >= 0 && index < static_cast<int32_t>(send.paths.size()) ? send.paths[index] : "";
  std::string receivePath =
      request.batch ? Display(receive.dir, currentFile) : Display(receive.dir, receive.name);
  switch (code) {
    case TQ_ERR_NO_START_CHAR:
      r->text = request.zmodem ? "no ZMODEM receiver answered within 40 s"
                               : "no receiver answered within 60 s";
      r->hint = NoAnswerHint(port);
      break;
    case TQ_ERR_BAD_START_CHAR:
    case TQ_ERR_TIMED_OUT:
    case TQ_ERR_RETRY_LIMIT:
      // Garbage instead of a handshake, or nothing usable before the first packet (silence,
      // or noise asked for again until the retries ran out): what a far end at another
      // speed or framing looks like.
      if (r->progress.totalPackets == 0 && r->progress.filesDone <= 0)
        r->hint = StartGarbageHint(port, o.baud > 0 ? o.baud : kOpeningRate);
      break;
    case TQ_ERR_CANNOT_OPEN_FILE:
      if (request.send) {
        std::string reason;
        if (!CanRead(sendPath, &reason)) reason = reason.empty() ? "cannot open it" : reason;
        r->text = "cannot open '" + sendPath + "': " + reason;
      } else if (request.batch) {
        std::string reason = CreateProblem(receive.dir);
        r->text = "cannot create the file the sender named: " +
                  (reason.empty() ? std::string("its name was refused (empty, '.', '..', control "
                                                "characters, or longer than 255 bytes)")
                                  : reason);
      } else {
        std::string reason = CreateProblem(receive.dir);
        r->text = "cannot create '" + receivePath +
                  "': " + (reason.empty() ? std::string("the system refused it") : reason);
      }
      break;
    case TQ_ERR_EOT_NOT_ACKED:
      if (request.send && r->endUnanswered) r->hint = UnansweredEndHint();
      break;
    case TQ_ERR_DISK_WRITE:
      r->text = "cannot write '" + receivePath + "': " + WriteProblem(receive.dir);
      break;
    case TQ_ERR_DISK_READ:
      r->text = "cannot read '" + sendPath + "': it ended early, or a read failed";
      break;
    default:
      break;
  }
}

int RunTransferCommand(const Options& given) {
  if (!given.targets.empty()) return RunSendToDevices(given);
  // A ZMODEM receive is a batch receive: the sender names the files, DIR holds them.
  Options o = given;
  if (o.zmodem && o.command == Command::kReceive) o.batch = true;
  TransferRequest request;
  request.send = o.command == Command::kSend;
  request.label = request.send ? "send" : "receive";
  request.line = LineSettings{o.port, o.baud, o.parity, o.flow};
  request.oneK = o.oneK;
  request.batch = o.batch || o.zmodem;
  request.zmodem = o.zmodem;
  request.zmodemOptions = (o.resume ? TQ_Z_RESUME : 0) | (o.escape ? TQ_Z_ESCAPE_ALL : 0) |
                          (o.windowKib & TQ_Z_WINDOW_MASK);
  // The driver runs in a private directory inside the target one, where held parts are.
  if (o.resume && !request.send) request.heldDir = "..";
  request.ncgChar = o.check == CheckMode::kChecksum ? TQ_NCG_CHECKSUM
                    : o.check == CheckMode::kStream ? TQ_NCG_STREAM
                                                    : TQ_NCG_CRC;
  request.debugLevel = o.verbose;
  request.packetSends = o.retries;
  if (!request.send) request.timeoutMs = o.timeoutSeconds * 1000;
  if (!o.device.empty()) {
    std::string error;
    if (!SetPortDevice(o.port, o.device, &error)) return UsageError(error, kExitUsage);
    if (!CheckLineName(o.device, &error)) return UsageError(error, kExitPort);
  }
  if (o.stdio) {
    std::string device, error;
    if (!StdioDeviceName(&device, &error) || !SetPortDevice(o.port, device, &error))
      return UsageError(error, kExitUsage);
  }

  SendPlan send;
  ReceivePlan receive;
  Refusal refusal = request.send ? PlanSend(o, &send) : PlanReceive(o, &receive);
  if (refusal.exitCode != kExitOk) {
    RemoveStaging(send);
    return UsageError(refusal.text, refusal.exitCode);
  }
  LineGuard guard;
  std::string guardError;
  if (!guard.Claim(PortDevice(o.port), !o.device.empty(), &guardError)) {
    RemoveStaging(send);
    return UsageError(request.label + " failed: " + guardError, kExitPort);
  }
  std::unique_ptr<ReceiveArea> area;
  if (request.send) {
    request.workDir = send.workDir;
    request.driverName = send.names[0];
    request.moreNames.assign(send.names.begin() + 1, send.names.end());
    request.totalSize = 0;
    for (int64_t size : send.sizes) request.totalSize += size;
  } else {
    // A receive into this directory that was killed outright left its part in its private
    // directory: back beside the others, said even with --quiet (it is the user's data).
    for (const RecoveredPart& part : RecoverAbandonedReceives(receive.dir)) {
      std::fprintf(stderr,
                   "ferrow: a receive killed earlier left what arrived of '%s' (%lld bytes): "
                   "kept as '%s'\n",
                   SafeText(part.name).c_str(), static_cast<long long>(part.size),
                   SafeText(part.path).c_str());
    }
    // What arrived of a file is kept for the next --resume to continue it; a file continued
    // holds what an earlier run kept, which a failure must not remove either.
    area = std::make_unique<ReceiveArea>(receive.dir, o.existing, o.keepPartial || o.resume);
    std::string error;
    if (!area->Create(&error)) {
      std::string where = receive.dir.empty() ? "the current directory" : "'" + receive.dir + "'";
      return UsageError("cannot receive into " + where + ": " + error, kExitFile);
    }
    request.workDir = area->workDir();
    request.driverName = receive.name;
  }

  CatchInterrupts();
  if (o.stdio) GuardStdioLine();
  // Standard error on the line's own terminal would put words into the protocol's bytes.
  const bool errorsOnLine = o.stdio && ErrorsGoToTheLine();
  HumanView human(stderr, IsTerminal(stderr) && !errorsOnLine, o.quiet || errorsOnLine,
                  o.verbose > 0 && !errorsOnLine, SteadyClock());
  MachineView machine(stdout, SteadyClock());
  TransferView& view = o.machine ? static_cast<TransferView&>(machine) : human;
  TransferHooks noHooks;
  std::unique_ptr<ReceiveHooks> receiveHooks;
  if (area) receiveHooks = std::make_unique<ReceiveHooks>(*area, o.batch);
  TransferHooks& hooks = receiveHooks ? static_cast<TransferHooks&>(*receiveHooks) : noHooks;
  TransferResult result = RunTransfer(request, view, hooks);
  guard.Release();
  RemoveStaging(send);

  std::string currentFile;
  if (area) {
    currentFile = area->CurrentName();
    std::string error;
    if (result.exitCode == kExitOk) {
      if (!area->PlaceComplete(receive.name, &error)) {
        result.exitCode = kExitFile;
        result.text = error;
      }
    } else {
      area->DisposePartial(receive.name);
    }
    if (result.exitCode == kExitOk && !receiveHooks->placeError().empty()) {
      result.exitCode = kExitFile;
      result.text = receiveHooks->placeError();
    }
    area->Close();
  }
  if (result.exitCode != kExitOk && result.started)
    DescribeFailure(o, request, send, receive, currentFile, &result);

  if (o.machine) {
    std::printf("result %d %d %s\n", result.exitCode, static_cast<int>(result.code),
                SafeText(result.text).c_str());
    std::fflush(stdout);
  }
  const double seconds = static_cast<double>(result.last.elapsedMs) / 1000;
  const char* farEnd = request.send ? "receiver" : "sender";
  // A file the ZMODEM receiver declined was not sent; say so even with --quiet.
  std::set<std::string> skipped(result.skipped.begin(), result.skipped.end());
  for (const std::string& name : result.skipped) {
    std::fprintf(stderr,
                 "ferrow: the receiver skipped '%s' (it may exist there already; rz keeps an "
                 "existing file unless started with -y or -r)\n",
                 SafeText(name).c_str());
  }
  // A file the sender offered and our receiver refused (its name, or a form it cannot
  // store): the other files came; say so even with --quiet.
  for (const std::string& refusal : result.refused)
    std::fprintf(stderr, "ferrow: refused %s\n", SafeText(refusal).c_str());
  std::FILE* out = ReportStream(o);
  if (result.exitCode == kExitOk) {
    if (area) ReportPlaced(o, receive, *area);
    if (area) ReportResumes(o, result, *area);
    if (o.quiet || o.machine) return kExitOk;
    if (request.send && send.names.size() == 1 && skipped.empty()) {
      std::fprintf(out, "ferrow: sent %s (%lld bytes) in %.1f s\n", SafeText(send.paths[0]).c_str(),
                   static_cast<long long>(send.sizes[0]), seconds);
    } else if (request.send) {
      for (std::size_t i = 0; i < send.paths.size(); ++i) {
        if (skipped.count(send.names[i]) != 0) continue;
        std::fprintf(out, "ferrow: sent %s (%lld bytes)\n", SafeText(send.paths[i]).c_str(),
                     static_cast<long long>(send.sizes[i]));
      }
      std::fprintf(out, "ferrow: batch complete, %zu files in %.1f s\n", send.paths.size(),
                   seconds);
    } else if (!o.batch) {
      const PlacedFile& f = area->placed().front();
      std::fprintf(out, "ferrow: received %s (%lld bytes, padded to whole packets) in %.1f s\n",
                   SafeText(f.path).c_str(), static_cast<long long>(f.size), seconds);
    } else {
      std::size_t files = area->placed().size();
      std::fprintf(out, "ferrow: batch complete, %zu file%s in %.1f s\n", files,
                   files == 1 ? "" : "s", seconds);
    }
    std::fflush(out);
    return kExitOk;
  }

  // Only what is known: the CANs went out; whether anyone was there to read them, only a far
  // end that spoke before can suggest.
  std::string told = result.farEndTold && result.farEndHeard
                         ? std::string("; the ") + farEnd + " was told to stop"
                         : "";
  if (result.stop == LocalStop::kInterrupted) {
    std::fprintf(stderr, "ferrow: interrupted%s\n", told.c_str());
  } else if (result.code != 0) {
    std::fprintf(stderr, "ferrow: %s failed: %s (error %d)%s\n", request.label.c_str(),
                 SafeText(result.text).c_str(), static_cast<int>(result.code), told.c_str());
  } else {
    std::fprintf(stderr, "ferrow: %s failed: %s%s\n", request.label.c_str(),
                 SafeText(result.text).c_str(), told.c_str());
  }
  if (!result.hint.empty()) std::fprintf(stderr, "ferrow: %s\n", SafeText(result.hint).c_str());
  if (request.send && send.names.size() > 1) {
    std::size_t done = std::min<std::size_t>(send.names.size(), result.progress.filesDone);
    std::fprintf(stderr, "ferrow: %zu of %zu files sent%s%s\n", done, send.names.size(),
                 done > 0 ? ", the last " : "",
                 done > 0 ? SafeText(send.paths[done - 1]).c_str() : "");
  }
  if (area) ReportPlaced(o, receive, *area);
  if (area) ReportResumes(o, result, *area);
  return result.exitCode;
}

}  // namespace ferrow_tool

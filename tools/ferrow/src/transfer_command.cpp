// ferrow send and ferrow receive: check the local files, run the transfer, report.
#include <cstdio>
#include <map>

#include "commands.h"
#include "exit_codes.h"
#include "ferrow32.h"
#include "files.h"
#include "host.h"
#include "interrupt.h"
#include "terminal.h"
#include "transfer_runner.h"
#include "views.h"

namespace ferrow_tool {

namespace {

// The driver keeps names of up to 63 characters.
constexpr std::size_t kMaxDriverName = 63;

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

// The regular files of a directory with their size and modification time, to tell afterwards
// which files a batch receive wrote.
using Listing = std::map<std::string, PathInfo>;

bool SameFile(const PathInfo& a, const PathInfo& b) {
  return a.size == b.size && a.modified == b.modified;
}

// Fills the request's file part; on a problem prints it and returns the exit code.
int PrepareFiles(const Options& o, TransferRequest* request) {
  std::string dir, base;
  if (o.command == Command::kSend) {
    PathInfo info;
    std::string error;
    if (!GetPathInfo(o.file, &info, &error)) {
      return UsageError("cannot read '" + o.file + "': " + error, kExitFile);
    }
    if (!info.regular) {
      return UsageError("'" + o.file + "' is not a regular file", kExitFile);
    }
    if (!CanRead(o.file, &error)) {
      return UsageError("cannot read '" + o.file + "': " + error, kExitFile);
    }
    if (info.size > 0x7fffffff) {
      std::fprintf(stderr, "ferrow: '%s' is too large: the protocol carries at most 2 GiB - 1\n",
                   o.file.c_str());
      return kExitFile;
    }
    SplitPath(o.file, &dir, &base);
    request->size = info.size;
  } else if (o.batch) {
    dir = o.file.empty() ? "" : o.file;
    if (!dir.empty() && !IsDirectory(dir)) {
      return UsageError("'" + dir + "' is not a directory to receive into", kExitFile);
    }
  } else {
    if (IsDirectory(o.file)) {
      return UsageError("'" + o.file + "' is a directory; give a file name (or use --batch)",
                        kExitFile);
    }
    SplitPath(o.file, &dir, &base);
    if (base.empty()) return UsageError("'" + o.file + "' names no file", kExitFile);
    if (!dir.empty() && !IsDirectory(dir)) {
      return UsageError("cannot write '" + o.file + "': no directory '" + dir + "'", kExitFile);
    }
  }
  if (base.size() > kMaxDriverName) {
    std::fprintf(stderr, "ferrow: the name '%s' is longer than %zu characters\n", base.c_str(),
                 kMaxDriverName);
    return kExitFile;
  }
  request->workDir = dir;
  request->driverName = base;
  return kExitOk;
}

void ReportSuccess(const Options& o, const TransferRequest& request, const TransferResult& result,
                   const Listing& before) {
  if (o.quiet || o.machine) return;
  double seconds = static_cast<double>(result.last.elapsedMs) / 1000;
  if (o.command == Command::kSend) {
    std::printf("ferrow: sent %s (%lld bytes) in %.1f s\n", o.file.c_str(),
                static_cast<long long>(request.size), seconds);
  } else if (!o.batch) {
    std::printf("ferrow: received %s (%lld bytes, padded to whole packets) in %.1f s\n",
                o.file.c_str(), static_cast<long long>(result.last.done), seconds);
  } else {
    Listing after = ListRegularFiles(request.workDir);
    int files = 0;
    for (const auto& [name, info] : after) {
      auto old = before.find(name);
      if (old != before.end() && SameFile(old->second, info)) continue;
      std::string path = request.workDir.empty() ? name : request.workDir + "/" + name;
      std::printf("ferrow: received %s (%lld bytes)\n", path.c_str(),
                  static_cast<long long>(info.size));
      ++files;
    }
    std::printf("ferrow: batch complete, %d file%s in %.1f s\n", files, files == 1 ? "" : "s",
                seconds);
  }
  std::fflush(stdout);
}

}  // namespace

int RunTransferCommand(const Options& o) {
  TransferRequest request;
  request.send = o.command == Command::kSend;
  request.label = request.send ? "send" : "receive";
  request.line = LineSettings{o.port, o.baud, o.parity, o.flow};
  request.oneK = o.oneK;
  request.batch = o.batch;
  request.ncgChar = o.check == CheckMode::kChecksum ? TQ_NCG_CHECKSUM
                    : o.check == CheckMode::kStream ? TQ_NCG_STREAM
                                                    : TQ_NCG_CRC;
  request.debugLevel = o.verbose;
  if (!o.device.empty()) {
    std::string error;
    if (!SetPortDevice(o.port, o.device, &error)) return UsageError(error, kExitUsage);
  }
  if (int code = PrepareFiles(o, &request); code != kExitOk) return code;

  Listing before;
  if (!request.send && o.batch) before = ListRegularFiles(request.workDir);

  CatchInterrupts();
  HumanView human(stderr, IsTerminal(stderr), o.quiet, o.verbose > 0, SteadyClock());
  MachineView machine(stdout, SteadyClock());
  TransferView& view = o.machine ? static_cast<TransferView&>(machine) : human;
  TransferResult result = RunTransfer(request, view);

  if (o.machine) {
    std::printf("result %d %d %s\n", result.exitCode, static_cast<int>(result.code),
                result.text.c_str());
    std::fflush(stdout);
  }
  if (result.exitCode == kExitOk) {
    ReportSuccess(o, request, result, before);
  } else if (result.exitCode == kExitInterrupted) {
    std::fprintf(stderr, "ferrow: %s\n", result.text.c_str());
  } else if (result.code != 0) {
    std::fprintf(stderr, "ferrow: %s failed: %s (error %d)\n", request.label.c_str(),
                 result.text.c_str(), static_cast<int>(result.code));
  } else {
    std::fprintf(stderr, "ferrow: %s failed: %s\n", request.label.c_str(), result.text.c_str());
  }
  return result.exitCode;
}

}  // namespace ferrow_tool

// ferrow send and ferrow receive: check the local files, run the transfer, report.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "commands.h"
#include "exit_codes.h"
#include "ferrow32.h"
#include "interrupt.h"
#include "transfer_runner.h"
#include "views.h"

namespace ferrow_tool {

namespace {

// The driver keeps names of up to 63 characters.
constexpr std::size_t kMaxDriverName = 63;

void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *dir = "";
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Regular files of a directory with their size and modification time, to tell afterwards
// which files a batch receive wrote.
using Listing = std::map<std::string, std::pair<int64_t, int64_t>>;

Listing ListDirectory(const std::string& dir) {
  Listing listing;
  DIR* handle = opendir(dir.empty() ? "." : dir.c_str());
  if (!handle) return listing;
  while (dirent* entry = readdir(handle)) {
    std::string path = (dir.empty() ? "." : dir) + "/" + entry->d_name;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      listing[entry->d_name] = {
          static_cast<int64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    }
  }
  closedir(handle);
  return listing;
}

// Fills the request's file part; on a problem prints it and returns the exit code.
int PrepareFiles(const Options& o, TransferRequest* request) {
  std::string dir, base;
  if (o.command == Command::kSend) {
    struct stat info;
    if (stat(o.file.c_str(), &info) != 0) {
      return UsageError("cannot read '" + o.file + "': " + std::strerror(errno), kExitFile);
    }
    if (!S_ISREG(info.st_mode)) {
      return UsageError("'" + o.file + "' is not a regular file", kExitFile);
    }
    if (access(o.file.c_str(), R_OK) != 0) {
      return UsageError("cannot read '" + o.file + "': " + std::strerror(errno), kExitFile);
    }
    if (info.st_size > 0x7fffffff) {
      std::fprintf(stderr, "ferrow: '%s' is too large: the protocol carries at most 2 GiB - 1\n",
                   o.file.c_str());
      return kExitFile;
    }
    SplitPath(o.file, &dir, &base);
    request->size = info.st_size;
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
    Listing after = ListDirectory(request.workDir);
    int files = 0;
    for (const auto& [name, sizeAndTime] : after) {
      auto old = before.find(name);
      if (old != before.end() && old->second == sizeAndTime) continue;
      std::string path = request.workDir.empty() ? name : request.workDir + "/" + name;
      std::printf("ferrow: received %s (%lld bytes)\n", path.c_str(),
                  static_cast<long long>(sizeAndTime.first));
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
  request.line = LineSettings{o.port, o.device, o.baud, o.parity, o.flow};
  request.oneK = o.oneK;
  request.batch = o.batch;
  request.ncgChar = o.check == CheckMode::kChecksum ? TQ_NCG_CHECKSUM
                    : o.check == CheckMode::kStream ? TQ_NCG_STREAM
                                                    : TQ_NCG_CRC;
  request.debugLevel = o.verbose;
  if (int code = PrepareFiles(o, &request); code != kExitOk) return code;

  Listing before;
  if (!request.send && o.batch) before = ListDirectory(request.workDir);

  CatchInterrupts();
  HumanView human(stderr, isatty(fileno(stderr)) == 1, o.quiet, o.verbose > 0, SteadyClock());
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

/*
 * Runs xfer against a peer program over a relay and gathers exit codes, logs and the byte count;
 * it also makes and checks the dated files for such transfers. The contents that writeDatedFiles
 * hands back are matched by index in datedFilesDiffer, so both need the same file list in the same
 * order.
 */
#include "peer_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "xfer_process.h"

namespace testsupport {

namespace {
constexpr int kToPeer = 1;          // the relay's direction of what the peer is sent
constexpr int kPeerWaitMs = 10000;  // for the peer once xfer has ended
}  // namespace

std::string PeerRun::logs() const { return "xfer:\n" + xferLog + "peer:\n" + peerLog; }

bool RunWithPeer(const std::string& xferPath, const PeerRunOptions& options, PeerRun* run,
                 std::string* error) {
  nullmodem::PeerRelay peer;
  if (!peer.open(options.line, error)) return false;
  XferProcess xfer;
  const XferOptions ours{peer.slavePath(), options.ours, options.ourDirectory, options.ourLog,
                         options.ourTimeoutSeconds};
  if (!xfer.start(xferPath, ours, error)) return false;
  if (!peer.launch(options.peer, error)) {
    // xfer is already running here, so it is waited for before the failure is returned; *run stays
    // as the caller had it.
    xfer.wait();
    return false;
  }
  if (options.whileRunning) options.whileRunning(peer);
  run->ourExit = xfer.wait();
  // Taken after xfer has ended, so peerStopSeconds leaves out the transfer itself.
  const auto stopped = std::chrono::steady_clock::now();
  run->peerExit = peer.wait(kPeerWaitMs);
  run->peerStopSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  run->toPeer = peer.forwarded(kToPeer);
  run->xferLog = xfer.log();
  run->peerLog = readText(options.peer.logPath);
  return true;
}

bool writeDatedFile(const std::string& path, const Bytes& content, std::time_t date) {
  if (!writeFile(path, content)) return false;
  // Access time, then modification time, in whole seconds so that st_mtime compares equal later.
  // They are set after the write, which would itself change the modification time.
  struct timespec times[2] = {{date, 0}, {date, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool writeDatedFiles(const std::string& dir, const std::vector<CaseFile>& files, std::uint32_t seed,
                     std::time_t date, std::vector<Bytes>* contents) {
  contents->clear();
  for (const CaseFile& file : files) {
    // With seed 7 the files get 7, 8, 9 and so on, which keeps their contents reproducible yet
    // separate.
    contents->push_back(randomBytes(file.size, seed++));
    if (!writeDatedFile(dir + "/" + file.name, contents->back(), date)) return false;
  }
  return true;
}

std::string datedFilesDiffer(const std::string& dir, const std::vector<CaseFile>& files,
                             const std::vector<Bytes>& contents, std::time_t date) {
  std::string differences;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir + "/" + files[i].name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      differences += files[i].name + ": not there\n";
      continue;
    }
    // A file without an entry in contents counts as different. One file can yield two lines, for
    // its contents and for its date.
    if (i >= contents.size() || readFile(path) != contents[i]) {
      differences += files[i].name + ": other contents\n";
    }
    if (info.st_mtime != date) {
      differences += files[i].name + ": dated " + std::to_string(info.st_mtime) + ", not " +
                     std::to_string(date) + "\n";
    }
  }
  return differences;
}

}  // namespace testsupport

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
    xfer.wait();
    return false;
  }
  if (options.whileRunning) options.whileRunning(peer);
  run->ourExit = xfer.wait();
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
  struct timespec times[2] = {{date, 0}, {date, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace testsupport

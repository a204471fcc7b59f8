/*
 * Connects a child program to a pseudo-terminal: the child's standard input and output are one end
 * of a socket pair, and the bridge joins the other end to the terminal's master. open() builds
 * sockets, terminal and bridge, launch() then starts the child, and stop() takes everything down.
 * Each open() allows one launch() attempt.
 */
#include "nullmodem/peer_relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "byte_bridge.h"
#include "pty_pair.h"
#include "sys_error.h"

namespace nullmodem {

struct PeerRelay::Parts {
  PtyPair line;
  int ourSocket = -1;
  int programSocket = -1;  // until launch() hands it to the program
  ByteBridge bridge;
  ChildProcess child;
};

PeerRelay::PeerRelay() : parts_(new Parts) {}

PeerRelay::~PeerRelay() { stop(); }

// When only the launch fails, the line and bridge stay up until stop(), another open() or
// destruction.
bool PeerRelay::start(const ChildOptions& options, std::string* error, LineTrace trace) {
  return open(error, std::move(trace)) && launch(options, error);
}

bool PeerRelay::open(std::string* error, LineTrace trace) {
  return open(CableOptions(), error, std::move(trace));
}

bool PeerRelay::open(const CableOptions& options, std::string* error, LineTrace trace) {
  stop();
  int sockets[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    return failWithErrno(error, "socketpair");
  parts_->ourSocket = sockets[0];
  parts_->programSocket = sockets[1];
  // The program gets a blocking socket; ours is non-blocking for the relay.
  bool ok = fcntl(sockets[0], F_SETFL, O_NONBLOCK) == 0 || failWithErrno(error, "fcntl");
  // The line opens first because master() is -1 until then; the short circuit keeps the first
  // failure's message.
  ok = ok && parts_->line.open(error) &&
       parts_->bridge.start(sockets[0], parts_->line.master(), std::move(trace), error, options);
  if (!ok) stop();
  return ok;
}

bool PeerRelay::launch(const ChildOptions& options, std::string* error) {
  if (parts_->programSocket < 0) return fail(error, "peer relay not open, or already launched");
  ChildOptions childOptions = options;
  childOptions.stdinFd = parts_->programSocket;
  childOptions.stdoutFd = parts_->programSocket;
  bool ok = parts_->child.start(childOptions, error);
  // The child has its copy; end of file on ours then means it has gone.
  ::close(parts_->programSocket);
  // The -1 makes a second launch() fail and keeps stop() from closing a number the system may have
  // reused. It is set after a failed start too, so retrying needs a new open().
  parts_->programSocket = -1;
  return ok;
}

int PeerRelay::wait(int timeoutMs) { return parts_->child.wait(timeoutMs); }

bool PeerRelay::ended() { return parts_->child.ended(); }

void PeerRelay::stop() {
  parts_->child.kill();
  // The bridge was given the raw descriptors, so it stops before the line and sockets close.
  parts_->bridge.stop();
  parts_->line.close();
  for (int* fd : {&parts_->ourSocket, &parts_->programSocket}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

const std::string& PeerRelay::slavePath() const { return parts_->line.slavePath(); }

int PeerRelay::pid() const { return parts_->child.pid(); }

const ProcessorTime& PeerRelay::processorTime() const { return parts_->child.processorTime(); }

std::uint64_t PeerRelay::forwarded(int direction) const {
  return parts_->bridge.forwarded(direction);
}

FaultCounts PeerRelay::faults(int direction) const { return parts_->bridge.faults(direction); }

}  // namespace nullmodem

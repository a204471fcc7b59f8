/*
 * Connects two child programs back to back without a terminal: each end has its own socket pair,
 * one side for the program's standard input and output, the other for the bridge that joins the
 * ends. open() must succeed before launch(), which is called once for each end, in either order.
 * stop() ends both programs and releases whatever open() had set up.
 */
#include "nullmodem/program_cable.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "byte_bridge.h"
#include "sys_error.h"

namespace nullmodem {

struct ProgramCable::Parts {
  int lineSocket[2] = {-1, -1};     // the bridge's side of each end
  int programSocket[2] = {-1, -1};  // until launch() hands it to the program
  ByteBridge bridge;
  ChildProcess child[2];
};

ProgramCable::ProgramCable() : parts_(new Parts) {}

ProgramCable::~ProgramCable() { stop(); }

bool ProgramCable::open(const CableOptions& options, std::string* error, LineTrace trace) {
  // Reopening ends programs still running from an earlier open().
  stop();
  for (int end = 0; end < 2; ++end) {
    int sockets[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
      stop();
      return failWithErrno(error, "socketpair");
    }
    // Stored at once so that stop() also closes this pair when a later step fails, for instance
    // when end 1 gets no sockets.
    parts_->lineSocket[end] = sockets[0];
    parts_->programSocket[end] = sockets[1];
    // Programs get blocking sockets; the bridge's are non-blocking.
    if (fcntl(sockets[0], F_SETFL, O_NONBLOCK) != 0) {
      stop();
      return failWithErrno(error, "fcntl");
    }
  }
  if (!parts_->bridge.start(parts_->lineSocket[0], parts_->lineSocket[1], std::move(trace), error,
                            options)) {
    stop();
    return false;
  }
  return true;
}

bool ProgramCable::launch(int end, const ChildOptions& options, std::string* error) {
  // Only the lowest bit counts, so the index stays within the arrays: 2 selects end 0, 3 selects
  // end 1.
  end &= 1;
  if (parts_->programSocket[end] < 0) return fail(error, "program cable not open, or end in use");
  ChildOptions childOptions = options;
  childOptions.stdinFd = parts_->programSocket[end];
  childOptions.stdoutFd = parts_->programSocket[end];
  bool ok = parts_->child[end].start(childOptions, error);
  // The child has its copy; end of file on ours then means it has gone.
  ::close(parts_->programSocket[end]);
  // Marks this end as used, even when the start failed; the other end can still be launched.
  parts_->programSocket[end] = -1;
  return ok;
}

int ProgramCable::wait(int end, int timeoutMs) { return parts_->child[end & 1].wait(timeoutMs); }

bool ProgramCable::ended(int end) { return parts_->child[end & 1].ended(); }

int ProgramCable::pid(int end) const { return parts_->child[end & 1].pid(); }

const ProcessorTime& ProgramCable::processorTime(int end) const {
  return parts_->child[end & 1].processorTime();
}

void ProgramCable::stop() {
  for (ChildProcess& child : parts_->child) child.kill();
  // The bridge works on both line sockets, so it stops before the loop closes them.
  parts_->bridge.stop();
  for (int end = 0; end < 2; ++end) {
    for (int* fd : {&parts_->lineSocket[end], &parts_->programSocket[end]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
}

std::uint64_t ProgramCable::forwarded(int direction) const {
  return parts_->bridge.forwarded(direction);
}

FaultCounts ProgramCable::faults(int direction) const { return parts_->bridge.faults(direction); }

}  // namespace nullmodem

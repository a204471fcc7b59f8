// Moving bytes over the lines of line.h: everything non-blocking, every wait bounded.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "line.h"

namespace tamrel {
namespace posix {
namespace {

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

uint32_t Waiting(const Line& line) { return line.inputEnd - line.inputStart; }
uint32_t Queued(const Line& line) { return line.outputEnd - line.outputStart; }

void CompactInput(Line& line) {
  const uint32_t waiting = Waiting(line);
  if (line.inputStart == 0) return;
  memmove(line.input, line.input + line.inputStart, waiting);
  line.inputStart = 0;
  line.inputEnd = waiting;
}

void CompactOutput(Line& line) {
  const uint32_t queued = Queued(line);
  if (line.outputStart == 0) return;
  memmove(line.output, line.output + line.outputStart, queued);
  line.outputStart = 0;
  line.outputEnd = queued;
}

bool Lose(Line& line, int error) {
  if (line.lostError == 0) line.lostError = error;
  errno = line.lostError;
  return false;
}

bool FailLost(const Line& line) {
  errno = line.lostError;
  return false;
}

ssize_t Send(const Line& line, const void* bytes, size_t count) {
  for (;;) {
    const ssize_t put = line.writeIsSocket ? send(line.writeFd, bytes, count, MSG_NOSIGNAL)
                                           : write(line.writeFd, bytes, count);
    if (put >= 0 || errno != EINTR) return put;
  }
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Sends queued bytes as far as the descriptor takes them now.
bool SendQueued(Line& line) {
  if (line.lostError) return FailLost(line);
  while (Queued(line) > 0) {
    const ssize_t put = Send(line, line.output + line.outputStart, Queued(line));
    if (put > 0) {
      line.outputStart += static_cast<uint32_t>(put);
      continue;
    }
    if (put < 0 && !WouldBlock(errno)) return Lose(line, errno);
    break;
  }
  if (Queued(line) == 0) line.outputStart = line.outputEnd = 0;
  return true;
}

// Sleeps until the descriptor can take bytes, or the deadline passes (false).
bool WaitWritable(const Line& line, int64_t deadlineMs) {
  const int64_t left = deadlineMs - NowMs();
  if (left <= 0) return false;
  pollfd watch = {line.writeFd, POLLOUT, 0};
  const int result = poll(&watch, 1, static_cast<int>(left));
  return result != 0;  // ready, an error to be found by the next write, or a signal
}

// The error of an end of input: the far end closed its side.
int EndOfInputError(const Line& line) {
  return line.kind == LineKind::kAdopted ? EPIPE : ECONNRESET;
}

}  // namespace

bool LinePull(Line& line) {
  for (;;) {
    if (line.lostError) return false;
    CompactInput(line);
    uint32_t room = kLineInputSize - line.inputEnd;
    const bool telnet = line.kind == LineKind::kTelnet;
    if (telnet) {
      CompactOutput(line);
      const uint32_t replyRoom = (kLineOutputSize - line.outputEnd) / telnet::kMostReplyPerByte;
      if (replyRoom < room) room = replyRoom;
    }
    uint8_t raw[2048];
    if (room > sizeof raw) room = sizeof raw;
    if (room == 0) return true;  // full: the caller reads (or the server takes answers) first
    uint8_t* target = telnet ? raw : line.input + line.inputEnd;
    const ssize_t got = read(line.readFd, target, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock(errno)) return true;
      return Lose(line, errno);
    }
    // A terminal in raw mode reads nothing as zero bytes (its hang-up is an error); anything
    // else does so only at the end of its input.
    if (got == 0 && line.readTerminal) return true;
    if (got == 0) return Lose(line, EndOfInputError(line));
    if (telnet) {
      telnet::Sink sink{line.input + line.inputEnd, 0, line.output + line.outputEnd, 0};
      telnet::Receive(line.telnet, raw, static_cast<uint32_t>(got), sink);
      line.inputEnd += sink.dataLength;
      line.outputEnd += sink.replyLength;
      if (sink.replyLength > 0 && !SendQueued(line)) return false;
    } else {
      line.inputEnd += static_cast<uint32_t>(got);
    }
    if (static_cast<uint32_t>(got) < room) return true;  // nothing more waits
  }
}

bool LineRead(Line& line, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  if (Waiting(line) == 0) LinePull(line);
  uint32_t take = Waiting(line);
  if (take > count) take = count;
  if (take == 0 && line.lostError) return FailLost(line);
  memcpy(buffer, line.input + line.inputStart, take);
  line.inputStart += take;
  *got = take;
  return true;
}

bool LineWrite(Line& line, const void* data, uint32_t count, uint32_t* written) {
  *written = 0;
  const uint8_t* next = static_cast<const uint8_t*>(data);
  uint32_t left = count;
  const int64_t deadline = NowMs() + kWriteWaitMs;
  while (left > 0) {
    if (!SendQueued(line)) return false;
    uint32_t took = 0;
    if (line.kind == LineKind::kTelnet) {
      // Encoded into the output buffer whole, so that what the socket does not take now
      // goes out later without a doubled IAC being cut.
      CompactOutput(line);
      const uint32_t length = telnet::EncodeData(next, left, line.output + line.outputEnd,
                                                 kLineOutputSize - line.outputEnd, &took);
      line.outputEnd += length;
      if (took > 0 && !SendQueued(line)) return false;
    } else if (Queued(line) == 0) {
      const ssize_t put = Send(line, next, left);
      if (put > 0) took = static_cast<uint32_t>(put);
      if (put < 0 && !WouldBlock(errno)) return Lose(line, errno);
    }
    next += took;
    left -= took;
    *written += took;
    if (left > 0 && took == 0 && !WaitWritable(line, deadline)) break;
  }
  return true;
}

bool LineStatus(Line& line, uint32_t* errors, comm::ComStat* status) {
  LinePull(line);
  SendQueued(line);
  if (Waiting(line) == 0 && line.lostError) return FailLost(line);
  if (errors != nullptr) {
    const uint8_t state = line.telnet.lineState;
    line.telnet.lineState = 0;
    uint32_t flags = 0;
    if (state & telnet::kLineOverrun) flags |= comm::kCeOverrun;
    if (state & telnet::kLineParity) flags |= comm::kCeRxParity;
    if (state & telnet::kLineFraming) flags |= comm::kCeFrame;
    if (state & telnet::kLineBreak) flags |= comm::kCeBreak;
    *errors = flags;
  }
  if (status != nullptr) {
    *status = comm::ComStat{};
    status->cbInQue = Waiting(line);
    int unsent = 0;  // a terminal's or a socket's queue; a pipe has no count
    if (ioctl(line.writeFd, TIOCOUTQ, &unsent) != 0 || unsent < 0) unsent = 0;
    status->cbOutQue = Queued(line) + static_cast<uint32_t>(unsent);
  }
  return true;
}

bool LineWait(Line& line, uint32_t microseconds, uint32_t* ready) {
  *ready = 0;
  const int64_t deadlineUs = NowMs() * 1000 + microseconds;
  for (;;) {
    // A lost line is reported as input, so that the read that follows tells why.
    if (Waiting(line) > 0 || line.lostError) {
      *ready = 1;
      return true;
    }
    const int64_t left = deadlineUs - NowMs() * 1000;
    if (left <= 0) return true;
    pollfd watch[2] = {{line.readFd, POLLIN, 0}, {line.writeFd, POLLOUT, 0}};
    const nfds_t count = Queued(line) > 0 ? 2 : 1;
    timespec wait{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000L};
    const int result = ppoll(watch, count, &wait, nullptr);
    if (result < 0) {
      if (errno == EINTR) return true;  // a signal ends the wait early
      return false;
    }
    if (result == 0) return true;
    if (count == 2 && watch[1].revents) SendQueued(line);
    // Only telnet commands may have come: then the wait goes on.
    if (watch[0].revents) LinePull(line);
    // A terminal that hung up reads as empty for ever: it is gone.
    if ((watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && Waiting(line) == 0) {
      Lose(line, EIO);
    }
  }
}

bool LinePurge(Line& line, bool input, bool output) {
  const bool terminal = line.kind == LineKind::kAdopted && line.readTerminal;
  if (input) {
    if (terminal) tcflush(line.readFd, TCIFLUSH);
    line.inputStart = line.inputEnd = 0;
    // What already waits goes too, bounded: a line that never stops talking must not hold
    // the caller here.
    for (int round = 0; round < 8 && LinePull(line) && Waiting(line) > 0; ++round) {
      line.inputStart = line.inputEnd = 0;
    }
    if (line.kind == LineKind::kTelnet) TelnetControl(line, telnet::kPurgeData, 1);
  }
  if (output) {
    if (line.kind == LineKind::kAdopted && isatty(line.writeFd)) tcflush(line.writeFd, TCOFLUSH);
    if (line.kind == LineKind::kTelnet) TelnetControl(line, telnet::kPurgeData, 2);
  }
  if (line.lostError) return FailLost(line);
  return true;
}

bool LineQueue(Line& line, const uint8_t* bytes, uint32_t count) {
  if (line.lostError) return FailLost(line);
  CompactOutput(line);
  if (kLineOutputSize - line.outputEnd < count) {
    LineFlush(line, kWriteWaitMs);
    CompactOutput(line);
    if (kLineOutputSize - line.outputEnd < count) {
      errno = line.lostError ? line.lostError : ENOBUFS;
      return false;
    }
  }
  memcpy(line.output + line.outputEnd, bytes, count);
  line.outputEnd += count;
  return SendQueued(line);
}

bool LineFlush(Line& line, int milliseconds) {
  const int64_t deadline = NowMs() + milliseconds;
  while (SendQueued(line) && Queued(line) > 0) {
    if (!WaitWritable(line, deadline)) break;
  }
  if (line.lostError) return FailLost(line);
  return Queued(line) == 0;
}

}  // namespace posix
}  // namespace tamrel

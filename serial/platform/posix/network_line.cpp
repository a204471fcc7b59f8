// Serial servers reached over TCP: "socket://HOST:PORT" carries the bytes as they are, and
// "rfc2217://HOST:PORT" speaks telnet with the COM-PORT-OPTION, so that the rate, framing,
// flow control, DTR, RTS and break set here are set on the device behind the server.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "line.h"
#include "network_address.h"

namespace tamrel {
namespace posix {
namespace {

constexpr char kRawScheme[] = "socket://";
constexpr char kTelnetScheme[] = "rfc2217://";
constexpr int kConnectWaitMs = 5000;
// How long a server has to answer the COM-PORT-OPTION, and a rate change.
constexpr int kNegotiationWaitMs = 3000;
constexpr int kAnswerWaitMs = 2000;
constexpr int kDeviceReadyWaitMs = 1000;

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool StartsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The error of a failed name look-up, as close as errno comes.
int LookupError(int code) {
  switch (code) {
    case EAI_SYSTEM:
      return errno;
    case EAI_AGAIN:
      return EAGAIN;
    case EAI_MEMORY:
      return ENOMEM;
    default:
      return ENXIO;  // the name has no address
  }
}

// Connects without blocking past kConnectWaitMs; the socket stays non-blocking.
int ConnectTo(const addrinfo& address, int* error) {
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        address.ai_protocol);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      *error = errno;
      close(fd);
      return -1;
    }
    pollfd watch = {fd, POLLOUT, 0};
    int result;
    do {
      result = poll(&watch, 1, kConnectWaitMs);
    } while (result < 0 && errno == EINTR);
    int failure = 0;
    socklen_t size = sizeof failure;
    if (result == 0) failure = ETIMEDOUT;
    if (result < 0) failure = errno;
    if (result > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
    if (failure != 0) {
      *error = failure;
      close(fd);
      return -1;
    }
  }
  const int on = 1;
  // Each packet and each answer goes at once: the protocols wait for one another.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Waits up to the milliseconds for the server's telnet state to satisfy done.
bool WaitForServer(Line& line, bool (*done)(const telnet::State&), int milliseconds) {
  const int64_t deadline = NowMs() + milliseconds;
  for (;;) {
    LinePull(line);
    if (done(line.telnet)) return true;
    if (line.lostError) return false;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd watch = {line.readFd, POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
}

bool ComPortAnswered(const telnet::State& state) { return state.comPortAnswered; }
bool ModemStateSeen(const telnet::State& state) { return state.modemStateSeen; }
bool AllAnswered(const telnet::State& state) { return state.answersOwed == 0; }

}  // namespace

bool IsNetworkName(const char* name) {
  return StartsWith(name, kRawScheme) || StartsWith(name, kTelnetScheme);
}

bool ConnectNetwork(Line& line, const char* name) {
  const bool telnet = StartsWith(name, kTelnetScheme);
  const char* address = name + (telnet ? sizeof kTelnetScheme : sizeof kRawScheme) - 1;
  char host[256];
  char port[8];
  if (!SplitNetworkAddress(address, host, sizeof host, port, sizeof port)) {
    errno = EINVAL;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int lookup = getaddrinfo(host, port, &hints, &found);
  if (lookup != 0) {
    errno = LookupError(lookup);
    return false;
  }
  int error = EHOSTUNREACH;
  int fd = -1;
  for (const addrinfo* each = found; each != nullptr && fd < 0; each = each->ai_next) {
    fd = ConnectTo(*each, &error);
  }
  freeaddrinfo(found);
  if (fd < 0) {
    errno = error;
    return false;
  }
  line.kind = telnet ? LineKind::kTelnet : LineKind::kTcp;
  line.readFd = line.writeFd = fd;
  line.writeIsSocket = true;
  line.settings = comm::Dcb{};
  line.settings.DCBlength = sizeof(comm::Dcb);
  line.settings.BaudRate = 0;  // unknown until set: the first settings all go to the server
  line.settings.ByteSize = 8;
  line.settings.fBinary = 1;
  if (!telnet) return true;

  uint8_t opening[16];
  const uint32_t length = telnet::Opening(line.telnet, opening);
  if (!LineQueue(line, opening, length) ||
      !WaitForServer(line, ComPortAnswered, kNegotiationWaitMs) || !line.telnet.comPortAccepted) {
    const int failure = line.lostError ? line.lostError : EPROTONOSUPPORT;
    close(fd);
    errno = failure;
    return false;
  }
  // A server tells the device's modem state once it has opened and set up the device;
  // settings sent before that may be overwritten by its own defaults. Not every server
  // tells, so the wait is short.
  WaitForServer(line, ModemStateSeen, kDeviceReadyWaitMs);
  if (line.lostError) {
    close(fd);
    errno = line.lostError;
    return false;
  }
  return true;
}

void CloseNetwork(Line& line) {
  if (line.lostError == 0) LineFlush(line, kWriteWaitMs);
  close(line.readFd);
}

bool TelnetControl(Line& line, uint8_t command, uint8_t value) {
  uint8_t bytes[telnet::kMostCommandSize];
  return LineQueue(line, bytes, telnet::CommandByte(command, value, bytes));
}

bool TelnetApplySettings(Line& line, const comm::Dcb& block) {
  uint8_t bytes[telnet::kMostSettingsSize];
  uint32_t commands = 0;
  bool rateChanged = false;
  // The settings start unknown (rate 0): the first ones all go to the server.
  const uint32_t length = telnet::EncodeSettings(line.settings, block, line.settings.BaudRate == 0,
                                                 bytes, &commands, &rateChanged);
  if (rateChanged) line.telnet.baudAnswered = false;
  line.telnet.answersOwed += commands;
  if (!LineQueue(line, bytes, length)) return false;
  // The settings are in force behind the server before the first byte goes at the device:
  // a server may flush the device's queues as it sets them. A server that answers with
  // another rate refused this one; one that does not answer in time is taken at its word.
  const bool answered = WaitForServer(line, AllAnswered, kAnswerWaitMs);
  if (!answered) line.telnet.answersOwed = 0;
  if (rateChanged && line.telnet.baudAnswered && line.telnet.baudAnswer != 0 &&
      line.telnet.baudAnswer != block.BaudRate) {
    errno = EINVAL;
    return false;
  }
  if (line.lostError) {
    errno = line.lostError;
    return false;
  }
  line.settings = block;
  return true;
}

}  // namespace posix
}  // namespace tamrel

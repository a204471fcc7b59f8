// The network lines of network_win32.h over non-blocking Winsock sockets: bytes come in through
// each record's input buffer (decoded, for telnet) and go out through its output buffer when
// the socket cannot take them at once (encoded, so that no doubled IAC is cut). A far end
// that closes or resets fails every later call, once its last bytes have been read.
#ifdef _WIN32

// Winsock's headers go before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#include "network_win32.h"

#include <string.h>

#include "network_address.h"
#include "telnet.h"

namespace tamrel {
namespace network {
namespace {

// Keeps up to nine server connections in a process-wide table and makes them behave like serial
// ports. Open connects, and for telnet negotiates, before it hands out a handle; the other calls
// turn that handle back into its record through Find. Pull moves arriving bytes from the socket to
// the input buffer, and SendQueued moves the output buffer to the socket. No thread runs in the
// background, so data flows only while a caller is inside one of these functions.
constexpr uint32_t kBufferSize = 4096;
constexpr int kSlots = 9;
// A handle is this value plus the slot number, so the nine slots give 0x7E000000 to 0x7E000008.
constexpr comm::Handle kFirstHandle = 0x7E000000;
constexpr DWORD kConnectWaitMs = 5000;
constexpr DWORD kNegotiationWaitMs = 3000;
constexpr DWORD kDeviceReadyWaitMs = 1000;
constexpr DWORD kAnswerWaitMs = 2000;
constexpr DWORD kWriteWaitMs = 2000;

// In both buffers the live bytes lie from Start up to, not including, End. Input holds decoded
// data; output holds bytes exactly as they go on the wire. Once lostError is nonzero it stays so
// until the slot is opened again.
struct Line {
  bool open = false;
  bool telnet = false;
  SOCKET socket = INVALID_SOCKET;
  comm::Dcb settings = {};
  telnet::State state = {};
  uint8_t input[kBufferSize] = {};
  uint32_t inputStart = 0, inputEnd = 0;
  uint8_t output[kBufferSize] = {};
  uint32_t outputStart = 0, outputEnd = 0;
  int lostError = 0;
};

Line lines[kSlots];

// Gives null for values outside the table and for closed slots. Slots are reused, so a handle kept
// after Close may come to name a newer line.
Line* Find(comm::Handle handle) {
  if (handle < kFirstHandle || handle >= kFirstHandle + kSlots) return nullptr;
  Line& line = lines[handle - kFirstHandle];
  return line.open ? &line : nullptr;
}

// Returning 0 lets int32_t functions fail in one statement; bool functions write Fail(...) != 0,
// which is false.
int32_t Fail(int error) {
  ::SetLastError(static_cast<DWORD>(error));
  return 0;
}

uint32_t Waiting(const Line& line) { return line.inputEnd - line.inputStart; }
uint32_t Queued(const Line& line) { return line.outputEnd - line.outputStart; }

// Moves the live bytes to the front, so that all the free room lies after End. The regions may
// overlap, hence memmove.
void Compact(uint8_t* buffer, uint32_t* start, uint32_t* end) {
  const uint32_t count = *end - *start;
  if (*start == 0) return;
  memmove(buffer, buffer + *start, count);
  *start = 0;
  *end = count;
}

// Keeps the first error, as later ones are mostly consequences of it. The false result lets a
// sender return it directly.
bool Lose(Line& line, int error) {
  if (line.lostError == 0) line.lostError = error;
  return false;
}

// True means the line is still up, not that everything went out: a full socket ends the loop with
// bytes still queued. Callers that need an empty queue check Queued as well.
bool SendQueued(Line& line) {
  if (line.lostError) return false;
  while (Queued(line) > 0) {
    const int put =
        ::send(line.socket, reinterpret_cast<const char*>(line.output + line.outputStart),
               static_cast<int>(Queued(line)), 0);
    if (put > 0) {
      line.outputStart += static_cast<uint32_t>(put);
      continue;
    }
    const int error = ::WSAGetLastError();
    if (put == SOCKET_ERROR && error == WSAEWOULDBLOCK) break;
    return Lose(line, put == SOCKET_ERROR ? error : WSAECONNRESET);
  }
  // Rewinding an empty buffer spares the next Compact a move.
  if (Queued(line) == 0) line.outputStart = line.outputEnd = 0;
  return true;
}

// Takes in what the server has sent, without waiting.
void Pull(Line& line) {
  for (;;) {
    if (line.lostError) return;
    Compact(line.input, &line.inputStart, &line.inputEnd);
    Compact(line.output, &line.outputStart, &line.outputEnd);
    uint32_t room = kBufferSize - line.inputEnd;
    // Telnet input can call for replies, so no more is read than the output buffer could answer in
    // the worst case. With no room for replies the bytes stay in the socket until output drains.
    const uint32_t replyRoom = (kBufferSize - line.outputEnd) / telnet::kMostReplyPerByte;
    if (line.telnet && replyRoom < room) room = replyRoom;
    uint8_t raw[2048];
    if (room > sizeof raw) room = sizeof raw;
    if (room == 0) return;
    uint8_t* target = line.telnet ? raw : line.input + line.inputEnd;
    const int got = ::recv(line.socket, reinterpret_cast<char*>(target), static_cast<int>(room), 0);
    if (got == SOCKET_ERROR) {
      const int error = ::WSAGetLastError();
      if (error != WSAEWOULDBLOCK) Lose(line, error);
      return;
    }
    if (got == 0) {
      Lose(line, WSAECONNRESET);
      return;
    }
    if (line.telnet) {
      telnet::Sink sink{line.input + line.inputEnd, 0, line.output + line.outputEnd, 0};
      telnet::Receive(line.state, raw, static_cast<uint32_t>(got), sink);
      line.inputEnd += sink.dataLength;
      line.outputEnd += sink.replyLength;
      if (sink.replyLength > 0) SendQueued(line);
    } else {
      line.inputEnd += static_cast<uint32_t>(got);
    }
    // A short read means the socket was drained for now; a full one may have left more, so the
    // loop goes round again.
    if (static_cast<uint32_t>(got) < room) return;
  }
}

// Sleeps until the socket has something to read (or, with write, room to send) or the
// milliseconds pass.
void Sleep(const Line& line, DWORD milliseconds, bool write) {
  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_SET(line.socket, &readable);
  if (write) FD_SET(line.socket, &writable);
  // The wait is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. The result
  // of select is not used, since callers look at the line again anyway.
  timeval wait{static_cast<long>(milliseconds / 1000),
               static_cast<long>(milliseconds % 1000) * 1000};
  ::select(0, &readable, write ? &writable : nullptr, nullptr, &wait);
}

// Takes a command whole or not at all, so count must not exceed kBufferSize. It waits up to
// kWriteWaitMs for room and then fails with WSAENOBUFS. Success means queued, perhaps not yet
// sent.
bool Queue(Line& line, const uint8_t* bytes, uint32_t count) {
  if (line.lostError) return Fail(line.lostError) != 0;
  Compact(line.output, &line.outputStart, &line.outputEnd);
  const DWORD start = ::GetTickCount();
  while (kBufferSize - line.outputEnd < count) {
    if (!SendQueued(line) || ::GetTickCount() - start >= kWriteWaitMs) {
      return Fail(line.lostError ? line.lostError : WSAENOBUFS) != 0;
    }
    Compact(line.output, &line.outputStart, &line.outputEnd);
    if (kBufferSize - line.outputEnd < count) Sleep(line, 10, true);
  }
  memcpy(line.output + line.outputEnd, bytes, count);
  line.outputEnd += count;
  return SendQueued(line) || Fail(line.lostError) != 0;
}

bool WaitForServer(Line& line, bool (*done)(const telnet::State&), DWORD milliseconds) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    Pull(line);
    // Tested before lostError, so an answer that arrived just ahead of the close still counts.
    if (done(line.state)) return true;
    if (line.lostError) return false;
    const DWORD waited = ::GetTickCount() - start;
    if (waited >= milliseconds) return false;
    Sleep(line, milliseconds - waited, false);
  }
}

bool ComPortAnswered(const telnet::State& state) { return state.comPortAnswered; }
bool ModemStateSeen(const telnet::State& state) { return state.modemStateSeen; }
bool AllAnswered(const telnet::State& state) { return state.answersOwed == 0; }

bool StartsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The socket is made non-blocking before connect, so that select can bound the attempt to 5
// seconds; it stays non-blocking, which Pull and SendQueued depend on. On failure the socket is
// closed and *error says why.
SOCKET Connect(const addrinfo& address, int* error) {
  SOCKET fd = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (fd == INVALID_SOCKET) {
    *error = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  u_long nonBlocking = 1;
  ::ioctlsocket(fd, FIONBIO, &nonBlocking);
  if (::connect(fd, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      *error = ::WSAGetLastError();
      ::closesocket(fd);
      return INVALID_SOCKET;
    }
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(fd, &writable);
    // Winsock reports a failed connection attempt through the exception set, not the writable one,
    // so both must be watched.
    FD_SET(fd, &failed);
    timeval wait{kConnectWaitMs / 1000, 0};
    const int result = ::select(0, nullptr, &writable, &failed, &wait);
    int failure = 0;
    int size = sizeof failure;
    if (result == 0) failure = WSAETIMEDOUT;
    if (result < 0) failure = ::WSAGetLastError();
    if (result > 0 && (FD_ISSET(fd, &failed) || !FD_ISSET(fd, &writable))) {
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &size);
      if (failure == 0) failure = WSAECONNREFUSED;
    }
    if (failure != 0) {
      *error = failure;
      ::closesocket(fd);
      return INVALID_SOCKET;
    }
  }
  BOOL on = TRUE;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return fd;
}

}  // namespace

// COM3 is looked up as TAMREL_COM3. The result points into a static buffer that the next lookup
// overwrites, so it must be used at once. An unset, too long or unknown value counts as no
// mapping, and the name goes to the system.
const char* ServerOf(const char* name) {
  if (name == nullptr || strncmp(name, "COM", 3) != 0) return nullptr;
  char variable[24] = "TAMREL_";
  strncat(variable, name, sizeof variable - strlen(variable) - 1);
  // The process's environment itself, whichever C runtime set it.
  static char mapped[512];
  const DWORD length = ::GetEnvironmentVariableA(variable, mapped, sizeof mapped);
  if (length == 0 || length >= sizeof mapped) return nullptr;
  return StartsWith(mapped, "socket://") || StartsWith(mapped, "rfc2217://") ? mapped : nullptr;
}

bool IsNetwork(comm::Handle handle) { return Find(handle) != nullptr; }

comm::Handle Open(const char* url) {
  static bool started = false;
  // Winsock is started on the first Open only; a failed start leaves the flag clear, so the next
  // Open tries again.
  if (!started) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      Fail(WSASYSNOTREADY);
      return comm::kInvalidHandle;
    }
    started = true;
  }
  int slot = 0;
  while (slot < kSlots && lines[slot].open) ++slot;
  if (slot == kSlots) {
    Fail(WSAEMFILE);
    return comm::kInvalidHandle;
  }
  const bool telnet = StartsWith(url, "rfc2217://");
  const char* address = url + (telnet ? strlen("rfc2217://") : strlen("socket://"));
  char host[256], port[8];
  if (!SplitNetworkAddress(address, host, sizeof host, port, sizeof port)) {
    Fail(ERROR_INVALID_PARAMETER);
    return comm::kInvalidHandle;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(host, port, &hints, &found);
  if (lookup != 0) {
    Fail(lookup);  // a Winsock code: WSAHOST_NOT_FOUND and the like
    return comm::kInvalidHandle;
  }
  // Reported only if no address was tried; otherwise the error of the last failed attempt replaces
  // it.
  int error = WSAEHOSTUNREACH;
  SOCKET fd = INVALID_SOCKET;
  for (const addrinfo* each = found; each != nullptr && fd == INVALID_SOCKET; each = each->ai_next)
    fd = Connect(*each, &error);
  ::freeaddrinfo(found);
  if (fd == INVALID_SOCKET) {
    Fail(error);
    return comm::kInvalidHandle;
  }
  Line& line = lines[slot];
  // Clears buffers, telnet state and lostError left from the slot's previous use. BaudRate stays
  // 0, which marks a line whose settings have not been set yet.
  line = Line{};
  line.open = true;
  line.telnet = telnet;
  line.socket = fd;
  line.settings.DCBlength = sizeof(comm::Dcb);
  line.settings.ByteSize = 8;
  line.settings.fBinary = 1;
  if (telnet) {
    uint8_t opening[16];
    const uint32_t length = telnet::Opening(line.state, opening);
    // A telnet line is usable only if the server answers the option in time and accepts it. The
    // later wait for the modem state has its result ignored, so a server that stays silent there
    // delays the open by about a second but does not fail it.
    if (!Queue(line, opening, length) ||
        !WaitForServer(line, ComPortAnswered, kNegotiationWaitMs) || !line.state.comPortAccepted) {
      const int failure = line.lostError ? line.lostError : WSAEPROTONOSUPPORT;
      ::closesocket(fd);
      line.open = false;
      Fail(failure);
      return comm::kInvalidHandle;
    }
    // The server tells the device's modem state once it has set the device up.
    WaitForServer(line, ModemStateSeen, kDeviceReadyWaitMs);
  }
  return kFirstHandle + slot;
}

int32_t Close(comm::Handle handle) {
  Line* line = Find(handle);
  if (line == nullptr) return Fail(ERROR_INVALID_HANDLE);
  const DWORD start = ::GetTickCount();
  // Gives queued output up to kWriteWaitMs to leave, as closing the socket drops whatever is still
  // in our buffer.
  while (SendQueued(*line) && Queued(*line) > 0 && ::GetTickCount() - start < kWriteWaitMs)
    Sleep(*line, 10, true);
  ::closesocket(line->socket);
  line->open = false;
  return 1;
}

int32_t GetState(comm::Handle handle, comm::Dcb* block) {
  Line* line = Find(handle);
  if (line == nullptr) return Fail(ERROR_INVALID_HANDLE);
  *block = line->settings;
  // Replaces the internal "not set yet" mark in the caller's copy only; the stored 0 must remain
  // for SetState to see.
  if (block->BaudRate == 0) block->BaudRate = 19200;
  block->DCBlength = sizeof(comm::Dcb);
  return 1;
}

int32_t SetState(comm::Handle handle, comm::Dcb* block) {
  Line* line = Find(handle);
  if (line == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // Raw TCP has no way to carry settings, so they are just remembered for GetState.
  if (!line->telnet) {
    line->settings = *block;
    return 1;
  }
  uint8_t bytes[telnet::kMostSettingsSize];
  uint32_t commands = 0;
  bool rateChanged = false;
  const uint32_t length = telnet::EncodeSettings(
      line->settings, *block, line->settings.BaudRate == 0, bytes, &commands, &rateChanged);
  // Both the flag and the count are updated before the commands go out. Otherwise an old answer
  // could pass for the new one, or a count of 0 would end the wait at once.
  if (rateChanged) line->state.baudAnswered = false;
  line->state.answersOwed += commands;
  if (!Queue(*line, bytes, length)) return 0;
  // Missing answers are not an error. The count is cleared so the next change does not wait for
  // them too.
  if (!WaitForServer(*line, AllAnswered, kAnswerWaitMs)) line->state.answersOwed = 0;
  if (line->lostError) return Fail(line->lostError);
  // If 115200 is asked for and the server answers 9600, the call fails and the stored settings
  // stay as they were. An answer of 0 is not taken as a refusal.
  if (rateChanged && line->state.baudAnswered && line->state.baudAnswer != 0 &&
      line->state.baudAnswer != block->BaudRate) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  line->settings = *block;
  return 1;
}

int32_t Escape(comm::Handle handle, uint32_t function) {
  Line* line = Find(handle);
  if (line == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (function < comm::kSetXoff || function > comm::kClrBreak) return Fail(ERROR_INVALID_PARAMETER);
  // On raw lines, and for kResetDev, there is nothing to send, so the call succeeds without
  // effect.
  if (!line->telnet || function == comm::kResetDev) return 1;
  uint8_t bytes[telnet::kMostCommandSize];
  return Queue(*line, bytes, telnet::EscapeCommand(function, bytes)) ? 1 : 0;
}

int32_t Status(comm::Handle handle, uint32_t* errors, comm::ComStat* status) {
  Line* line = Find(handle);
  if (line == nullptr) return Fail(ERROR_INVALID_HANDLE);
  Pull(*line);
  SendQueued(*line);
  // A lost line fails only once its input is used up, so the last bytes received can still be
  // counted and read.
  if (Waiting(*line) == 0 && line->lostError) return Fail(line->lostError);
  if (errors != nullptr) {
    const uint8_t state = line->state.lineState;
    // Reporting the errors clears them, as ClearCommError does for a real port; with a null errors
    // pointer they are kept.
    line->state.lineState = 0;
    uint32_t flags = 0;
    if (state & telnet::kLineOverrun) flags |= comm::kCeOverrun;
    if (state & telnet::kLineParity) flags |= comm::kCeRxParity;
    if (state & telnet::kLineFraming) flags |= comm::kCeFrame;
    if (state & telnet::kLineBreak) flags |= comm::kCeBreak;
    *errors = flags;
  }
  if (status != nullptr) {
    *status = comm::ComStat{};
    status->cbInQue = Waiting(*line);
    // Counts bytes as encoded for the wire, so for telnet it can exceed the number of data bytes
    // the caller wrote.
    status->cbOutQue = Queued(*line);
  }
  return 1;
}

int32_t Read(comm::Handle handle, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  Line* line = Find(handle);
  if (line == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // The socket is consulted only when nothing is buffered, so a read can come up short: with 3
  // bytes buffered and 10 asked for, it returns 3. Nothing at all on a live line is a success with
  // *got at 0.
  if (Waiting(*line) == 0) Pull(*line);
  uint32_t take = Waiting(*line);
  if (take > count) take = count;
  if (take == 0 && line->lostError) return Fail(line->lostError);
  memcpy(buffer, line->input + line->inputStart, take);
  line->inputStart += take;
  *got = take;
  return 1;
}

int32_t Write(comm::Handle handle, const void* data, uint32_t count, uint32_t* written) {
  *written = 0;
  Line* line = Find(handle);
  if (line == nullptr) return Fail(ERROR_INVALID_HANDLE);
  const uint8_t* next = static_cast<const uint8_t*>(data);
  uint32_t left = count;
  const DWORD start = ::GetTickCount();
  while (left > 0) {
    if (!SendQueued(*line)) return Fail(line->lostError);
    Compact(line->output, &line->outputStart, &line->outputEnd);
    uint32_t took = 0;
    uint32_t length = 0;
    if (line->telnet) {
      length = telnet::EncodeData(next, left, line->output + line->outputEnd,
                                  kBufferSize - line->outputEnd, &took);
    } else {
      // Raw data is cut to the free room: 5000 bytes into an empty buffer go as 4096 first, and
      // the remaining 904 in a later round.
      took = left < kBufferSize - line->outputEnd ? left : kBufferSize - line->outputEnd;
      memcpy(line->output + line->outputEnd, next, took);
      length = took;
    }
    line->outputEnd += length;
    next += took;
    left -= took;
    *written += took;
    if (!SendQueued(*line)) return Fail(line->lostError);
    // Waits only when no byte could be taken. The limit runs from the start of the call, and
    // reaching it still returns 1, so the caller must compare *written with count. Written bytes
    // may still be queued here.
    if (left > 0 && took == 0) {
      if (::GetTickCount() - start >= kWriteWaitMs) break;
      Sleep(*line, 10, true);
    }
  }
  return 1;
}

int32_t Purge(comm::Handle handle, uint32_t flags) {
  Line* line = Find(handle);
  if (line == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (flags & (comm::kPurgeRxAbort | comm::kPurgeRxClear)) {
    line->inputStart = line->inputEnd = 0;
    // Each round drops what Pull brings in from the socket. Eight rounds at most, so a server that
    // keeps sending cannot hold the call forever. Telnet commands among the dropped bytes are
    // still processed, because Pull decodes first.
    for (int round = 0; round < 8; ++round) {
      Pull(*line);
      if (Waiting(*line) == 0) break;
      line->inputStart = line->inputEnd = 0;
    }
  }
  return line->lostError ? Fail(line->lostError) : 1;
}

// Gives the state last received, without reading the socket. The mask keeps the four current
// signal levels and drops the change bits: 0xB1 becomes 0xB0. A raw line has no such report, so
// CTS, DSR and carrier are shown as on.
int32_t ModemStatus(comm::Handle handle, uint32_t* status) {
  Line* line = Find(handle);
  if (line == nullptr) return Fail(ERROR_INVALID_HANDLE);
  *status = line->telnet ? (line->state.modemState & 0xF0u)
                         : (comm::kMsCtsOn | comm::kMsDsrOn | comm::kMsRlsdOn);
  return 1;
}

int32_t Wait(comm::Handle handle, uint32_t microseconds, uint32_t* ready) {
  *ready = 0;
  Line* line = Find(handle);
  if (line == nullptr) return Fail(ERROR_INVALID_HANDLE);
  const DWORD start = ::GetTickCount();
  // Rounded up so that a short wait does not become none: 1 us gives 1 ms and 1500 us gives 2 ms,
  // while 0 stays a single look.
  const DWORD limit = (microseconds + 999) / 1000;
  for (;;) {
    Pull(*line);
    SendQueued(*line);
    if (Waiting(*line) > 0 || line->lostError) {
      *ready = 1;  // a lost line is news too: the read that follows says why
      return 1;
    }
    const DWORD waited = ::GetTickCount() - start;
    if (waited >= limit) return 1;
    // With output queued it also wakes when the socket has room, so pending bytes keep going out
    // during a wait for input.
    Sleep(*line, limit - waited, Queued(*line) > 0);
  }
}

}  // namespace network
}  // namespace tamrel

#endif  // _WIN32

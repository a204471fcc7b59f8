// Lines that are not a terminal device opened by its path: descriptors the program already
// holds ("fd:R[,W]"), raw TCP ("socket://HOST:PORT") and telnet with the COM-PORT-OPTION
// ("rfc2217://HOST:PORT"). Each is one record in a fixed table; its handle is
// kFirstLineHandle plus its slot, a value no descriptor reaches.
//
// Bytes come in through the record's input buffer (for telnet already decoded) and go out
// through its output buffer when the descriptor cannot take them at once (for telnet already
// encoded, so that a doubled IAC or a command is never cut). A far end that has gone (end of
// file, a reset) makes every later call fail with the same error, once the bytes it sent
// before have been read.
#ifndef TAMREL_SERIAL_PLATFORM_POSIX_LINE_H
#define TAMREL_SERIAL_PLATFORM_POSIX_LINE_H

#include <stdint.h>

#include "comm.h"
#include "posix_comm.h"
#include "telnet.h"

namespace tamrel {
namespace posix {

enum class LineKind : uint8_t { kAdopted, kTcp, kTelnet };

constexpr uint32_t kLineInputSize = 4096;
constexpr uint32_t kLineOutputSize = 4096;
constexpr int kLineSlots = 16;
constexpr comm::Handle kFirstLineHandle = 0x40000000;

// The longest a write waits for the far end to take bytes; what it could not write by then
// is left to the caller (the count written says how much went).
constexpr int kWriteWaitMs = 2000;

struct Line {
  bool open = false;
  LineKind kind = LineKind::kAdopted;
  int readFd = -1;
  int writeFd = -1;
  bool writeIsSocket = false;  // sent with MSG_NOSIGNAL: a closed peer is an error, not a signal
  // Adopted descriptors: what they were before, to be put back on close.
  bool readTerminal = false;
  bool writeTerminal = false;
  SavedTerminal readSaved = {};
  SavedTerminal writeSaved = {};
  int readFlags = 0;
  int writeFlags = 0;
  // The caller's settings where the line has none of its own to report.
  comm::Dcb settings = {};
  telnet::State telnet = {};
  uint8_t input[kLineInputSize] = {};
  uint32_t inputStart = 0;
  uint32_t inputEnd = 0;
  uint8_t output[kLineOutputSize] = {};
  uint32_t outputStart = 0;
  uint32_t outputEnd = 0;
  int lostError = 0;  // errno of the far end's going; 0 while the line works
};

// The table.
Line* FindLine(comm::Handle handle);
// A free record, reset, with its handle; nullptr when every slot is taken.
Line* ClaimLine(comm::Handle* handle);
void ReleaseLine(Line& line);

// Opening, by the name's form. Each returns false with errno set, the record released.
// "fd:R" or "fd:R,W" (decimal descriptors).
bool IsAdoptedName(const char* name);
bool AdoptDescriptors(Line& line, const char* name);
// "socket://HOST:PORT" or "rfc2217://HOST:PORT"; HOST may be a name, an IPv4 address or an
// IPv6 address in brackets.
bool IsNetworkName(const char* name);
bool ConnectNetwork(Line& line, const char* name);

// Closing: adopted descriptors get their settings back and stay open; sockets are closed.
void PutBackAdopted(Line& line);
void CloseNetwork(Line& line);

// Moving bytes (line_io.cpp). Each returns false with errno set.
bool LineRead(Line& line, void* buffer, uint32_t count, uint32_t* got);
bool LineWrite(Line& line, const void* data, uint32_t count, uint32_t* written);
bool LineStatus(Line& line, uint32_t* errors, comm::ComStat* status);
bool LineWait(Line& line, uint32_t microseconds, uint32_t* ready);
bool LinePurge(Line& line, bool input, bool output);
// Queues bytes to go before any later data (telnet commands); false (ENOBUFS) when the output
// buffer cannot take them, EPIPE/ECONNRESET when the line is lost.
bool LineQueue(Line& line, const uint8_t* bytes, uint32_t count);
// Sends what is queued, waiting up to the milliseconds for the far end to take it.
bool LineFlush(Line& line, int milliseconds);
// Takes in what the far end has sent, without waiting.
bool LinePull(Line& line);

// Telnet lines (network_line.cpp): the line settings and signals sent to the server.
bool TelnetApplySettings(Line& line, const comm::Dcb& block);
bool TelnetControl(Line& line, uint8_t command, uint8_t value);

}  // namespace posix
}  // namespace tamrel

#endif  // TAMREL_SERIAL_PLATFORM_POSIX_LINE_H

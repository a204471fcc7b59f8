// The serial library's state: one plain record, constant-initialised, so that it needs no
// start-up code and can sit in a DLL's data as it is.
#ifndef TAMREL_SERIAL_SRC_PORT_TABLE_H
#define TAMREL_SERIAL_SRC_PORT_TABLE_H

#include <stdint.h>

#include "comm.h"
#include "tamrel32.h"

namespace tamrel {

constexpr int32_t kPortCount = 9;

// Result codes.
constexpr int32_t kBadPort = TAMREL_ERR_BAD_PORT;
constexpr int32_t kAlreadyOpen = TAMREL_ERR_ALREADY_OPEN;
constexpr int32_t kNotOpen = TAMREL_ERR_NOT_OPEN;
constexpr int32_t kNothingWaiting = TAMREL_NO_DATA;
constexpr int32_t kBadBreakLetter = TAMREL_ERR_RANGE;
constexpr int32_t kSystemFailure = TAMREL_ERR_SYSTEM;
constexpr int32_t kWriteTimedOut = TAMREL_ERR_TIMEOUT;

// The longest one write waits for a line that takes nothing (milliseconds).
constexpr uint32_t kWriteTimeoutMs = 250;

// LineShadow bits: the caller's last request for DTR and RTS.
constexpr uint8_t kShadowDtr = 1;
constexpr uint8_t kShadowRts = 2;

// Most bytes the library reads from a device at once and holds for the next reads. Bounded,
// so that a reader that stops reading lets the device's queue fill and its flow control act;
// large enough for a whole 1 KiB packet with its frame, so that one read takes a packet that
// has arrived whole.
constexpr uint32_t kReceiveBufferSize = 2048;
static_assert(kReceiveBufferSize <= 0xFFFF, "the buffer's indexes are 16 bits");

struct PortEntry {
  comm::Handle Handle = comm::kInvalidHandle;
  uint8_t LineShadow = 0;
  uint8_t PushedBack = 0;  // 0 means empty
  comm::CommTimeouts SavedTimeouts = {};
  // Bytes read from the device and not yet handed out: Received[ReceivedNext..ReceivedEnd).
  uint16_t ReceivedNext = 0;
  uint16_t ReceivedEnd = 0;
  uint8_t Received[kReceiveBufferSize] = {};
};

struct LibraryState {
  PortEntry PortTable[kPortCount] = {};
  comm::Dcb ControlBlocks[kPortCount] = {};  // the ControlBlock of each port, by index
  uint32_t LastSystemError = 0;
  comm::ComStat Status = {};                // shared by every status query
  comm::CommTimeouts OpeningTimeouts = {};  // scratch record used while opening
  char DeviceName[8] = {};
};

extern LibraryState library;

// Puts the whole state back to its load-time values (for tests).
void ResetLibraryState();

inline bool IsValidPort(int32_t port) { return port >= 0 && port < kPortCount; }

// The check every call on an open port starts with: 0 when the port may be used,
// else kBadPort or kNotOpen.
int32_t CheckOpenPort(int32_t port);

inline uint32_t BufferedCount(const PortEntry& entry) {
  return static_cast<uint32_t>(entry.ReceivedEnd - entry.ReceivedNext);
}
inline void DiscardBuffered(PortEntry& entry) { entry.ReceivedNext = entry.ReceivedEnd = 0; }

// Stores the system's error code in LastSystemError and returns kSystemFailure.
int32_t FailWithSystemError();

}  // namespace tamrel

#endif  // TAMREL_SERIAL_SRC_PORT_TABLE_H

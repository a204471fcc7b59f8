// The one way a transfer ends, the error texts, and the ring of diagnostic lines.
#include <cstdarg>
#include <cstdio>

#include "driver.h"
#include "ferrow_errors.h"
#include "packets.h"
#if FERROW_BITS == 32
#include "zmodem/sender.h"
#endif

FERROW_NAMESPACE_BEGIN

const char* ErrorText(int32_t code) { return tqErrorText(code); }

int32_t Driver::ErrorStop(int32_t code) {
  TransferSession& t = s();
  t.LastError = ToInt(code);
  t.DoneFlag = 1;
  t.ErrorState = t.State;
  t.State = 0;
  [[maybe_unused]] const MachineId machine = t.Machine;
  t.Machine = MachineId::kNone;
  // Whatever the outcome, the transfer's file is closed: a file left open would outlive the
  // transfer, and on Windows the next start may come from another process.
  CloseFile();
  if (code == 0) return 0;
  if (code <= -100) {
    // Tell the far end to give up; a port failure (-1 to -99) makes that pointless, and so
    // does a line that took nothing. A ZMODEM peer needs five CANs in a row.
#if FERROW_BITS == 32
    if (machine == MachineId::kZSender || machine == MachineId::kZReceiver) {
      if (code != kWriteTimedOut) SendZmodemCancel(*this);
    } else
#endif
      for (int i = 0; i < 3 && code != kWriteTimedOut; ++i) {
        if (host_.SioPutc(Port(), CAN) < 0) break;
      }
  }
  host_.SioRxClear(Port());
  const char* format = code <= -300   ? "!COM%d: ERROR %d (%s) @ State=%d"
                       : code <= -100 ? "!COM%d: Tamrel Error %d (%s) @ State=%d"
                                      : "!COM%d: Port Error %d (%s) @ State=%d";
  Message(format, Port() + 1, static_cast<int>(code), ErrorText(code), t.ErrorState);
  return code;
}

void Driver::Message(const char* format, ...) {
  MessageRing& ring = d_.Ring;
  int slot = (ring.ReadIndex + ring.Count) % kMessageSlots;
  if (ring.Count == kMessageSlots) {
    ring.ReadIndex = static_cast<Int>((ring.ReadIndex + 1) % kMessageSlots);
  } else {
    ++ring.Count;
  }
  // vsnprintf cuts a long line to 79 characters and its NUL.
  va_list args;
  va_start(args, format);
  std::vsnprintf(ring.Slot[slot], kMessageSize, format, args);
  va_end(args);
}

int32_t Driver::GetMessage(char* buffer, int32_t size) {
  MessageRing& ring = d_.Ring;
  if (ring.Count == 0) return 0;
  const char* line = ring.Slot[ring.ReadIndex];
  ring.ReadIndex = static_cast<Int>((ring.ReadIndex + 1) % kMessageSlots);
  --ring.Count;
  // At most size - 1 characters, and always the NUL within size.
  if (buffer != nullptr && size > 0) {
    int32_t i = 0;
    for (; i < size - 1 && line[i] != '\0'; ++i) buffer[i] = line[i];
    buffer[i] = '\0';
  }
  return 1;
}

FERROW_NAMESPACE_END

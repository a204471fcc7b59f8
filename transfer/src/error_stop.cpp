// The one way a transfer ends, the error texts, and the ring of diagnostic lines.
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "driver.h"
#include "packets.h"

FERROW_NAMESPACE_BEGIN

namespace {

const char* const kDriverTexts[] = {
    "Unknown error",                                          // -300
    "Already active",                                         // -301
    "Cannot open file",                                       // -302
    "File is empty",                                          // -303
    "Expected startup character (NAK,'C','G') not received",  // -304
    "Startup character was not NAK, 'C', or 'G'",             // -305
    "Disk read error",                                        // -306
    "EOT character not ACKed",                                // -307
    "Internal error",                                         // -308
    "Cancelled by other end",                                 // -309
    "Out of sync",                                            // -310
    "Retry limit exceeded",                                   // -311
    "Bad packet number",                                      // -312
    "Timed out awaiting incoming character",                  // -313
    "No such file",                                           // -314
    "Port not active",                                        // -315
    "Port range",                                             // -316
    "Disk write error",                                       // -317
    "Bad check value",                                        // -318
    "File too large",                                         // -319
};

const char* const kPortTexts[] = {
    "Bad port ID", "Port already open", "Port not open", "Memory",
    "Default",     "Hardware",          "Byte size",     "BaudRate",
};

}  // namespace

const char* ErrorText(int32_t code) {
  constexpr auto driverTexts = static_cast<int32_t>(std::size(kDriverTexts));
  constexpr auto portTexts = static_cast<int32_t>(std::size(kPortTexts));
  if (code <= -300) {
    int32_t index = -300 - code;
    return index < driverTexts ? kDriverTexts[index] : "Unknown error";
  }
  if (code <= -100) {
    switch (code) {
      case -100: return "No data";
      case -101: return "Range";
      case -103: return "Win32Error";
      default: return "Unknown error";
    }
  }
  if (code <= -1) {
    int32_t index = -1 - code;
    return index < portTexts ? kPortTexts[index] : "Unknown error";
  }
  return "Unknown error";
}

int32_t Driver::ErrorStop(Int port, int32_t code) {
  TransferSession& t = s();
  t.LastError = ToInt(code);
  t.DoneFlag = 1;
  t.ErrorState = t.State;
  t.State = 0;
  if (code == 0) return 0;
  if (code <= -100) {
    // Tell the far end to give up; a port failure (-1 to -99) makes that pointless.
    for (int i = 0; i < 3; ++i) host_.SioPutc(t.Port, CAN);
  }
  host_.SioRxClear(t.Port);
  const char* format = code <= -300   ? "!COM%d: ERROR %d (%s) @ State=%d"
                       : code <= -100 ? "!COM%d: Tamrel Error %d (%s) @ State=%d"
                                      : "!COM%d: Port Error %d (%s) @ State=%d";
  Message(format, port + 1, static_cast<int>(code), ErrorText(code), t.ErrorState);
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
  if (buffer != nullptr) {
    for (int32_t i = 0; i < size && i < kMessageSize; ++i) {
      buffer[i] = line[i];
      if (line[i] == '\0') break;
    }
  }
  return 1;
}

FERROW_NAMESPACE_END

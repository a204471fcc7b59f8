// The texts of the result codes: one table for the driver's lines and for tqErrorText, which
// the library exports so that applications in any language read the same words.
#include "ferrow_errors.h"
#include "tamrel32.h"
#if FERROW_BITS == 16
#include "ferrow16.h"
#endif

namespace {

// Driver codes, from TQ_ERR_UNKNOWN downwards.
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
    "File incomplete",                                        // -320
};
// A text is found by its distance from -300, so a row missing in the middle would shift every
// later text by one. From -300 to -320 that makes 21 rows.
static_assert(sizeof kDriverTexts / sizeof kDriverTexts[0] ==
                  TQ_ERR_UNKNOWN - TQ_ERR_FILE_INCOMPLETE + 1,
              "one text for every driver code");

// Port codes, from TAMREL_ERR_BAD_PORT downwards.
const char* const kPortTexts[] = {
    "Bad port ID", "Port already open", "Port not open", "Memory",
    "Default",     "Hardware",          "Byte size",     "BaudRate",
};

// Taken from the table itself, so the range test in tqErrorText grows with it: 21 rows make -320
// the last code that has a text.
constexpr int32_t kDriverCount = sizeof kDriverTexts / sizeof kDriverTexts[0];
constexpr int32_t kPortCount = sizeof kPortTexts / sizeof kPortTexts[0];

}  // namespace

extern "C" {

// Returns a pointer to a constant string, never null, which the caller must not free or change.
// Code -306 lies 6 below -300 and picks row 6, "Disk read error"; -321 is past the table and gives
// "Unknown error". So does 0, which passes through every test to the last return.
const char* FERROW_ERRORS_CALL tqErrorText(int32_t code) {
  if (code <= TQ_ERR_UNKNOWN) {
    // Compared as a distance from -300, so that INT32_MIN cannot overflow.
    return code >= TQ_ERR_UNKNOWN - (kDriverCount - 1) ? kDriverTexts[TQ_ERR_UNKNOWN - code]
                                                       : "Unknown error";
  }
  // These codes belong to neither table and are matched singly. They include the -102 that a
  // stalled write ends with.
  switch (code) {
    case TAMREL_NO_DATA:
      return "No data";
    case TAMREL_ERR_RANGE:
      return "Range";
    case TAMREL_ERR_TIMEOUT:
      return "Write timed out";
    case TAMREL_LIST_CUT:
      return "Port list cut";
    case TAMREL_ERR_SYSTEM:
      return "Win32Error";
    default:
      break;
  }
  // Both bounds are needed: a code above TAMREL_ERR_BAD_PORT would give a negative index, and one
  // more than 7 below it would run past the eight texts.
  if (code <= TAMREL_ERR_BAD_PORT && code >= TAMREL_ERR_BAD_PORT - (kPortCount - 1)) {
    return kPortTexts[TAMREL_ERR_BAD_PORT - code];
  }
  return "Unknown error";
}

#if FERROW_BITS == 16
// Widening to 32 bits keeps the sign, so -306 finds the same text as in the 32-bit call.
const char* FERROW16_CALL TQERRORTEXT(int16_t code) { return tqErrorText(code); }
#endif

}  // extern "C"

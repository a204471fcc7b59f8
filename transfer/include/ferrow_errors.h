/* The texts of the result codes, as the driver writes them into its "!COM..." lines.
 * Header-only, so that an application can name a code even when the line itself was lost
 * (tqAbort empties the message ring; a busy ring drops its oldest lines). */
#ifndef FERROW_ERRORS_H
#define FERROW_ERRORS_H

#include <stdint.h>

#include "ferrow_codes.h"

static inline const char* tqErrorText(int32_t code) {
  /* Driver codes, -300 downwards. */
  static const char* const driverTexts[] = {
      "Unknown error",                                         /* -300 */
      "Already active",                                        /* -301 */
      "Cannot open file",                                      /* -302 */
      "File is empty",                                         /* -303 */
      "Expected startup character (NAK,'C','G') not received", /* -304 */
      "Startup character was not NAK, 'C', or 'G'",            /* -305 */
      "Disk read error",                                       /* -306 */
      "EOT character not ACKed",                               /* -307 */
      "Internal error",                                        /* -308 */
      "Cancelled by other end",                                /* -309 */
      "Out of sync",                                           /* -310 */
      "Retry limit exceeded",                                  /* -311 */
      "Bad packet number",                                     /* -312 */
      "Timed out awaiting incoming character",                 /* -313 */
      "No such file",                                          /* -314 */
      "Port not active",                                       /* -315 */
      "Port range",                                            /* -316 */
      "Disk write error",                                      /* -317 */
      "Bad check value",                                       /* -318 */
      "File too large",                                        /* -319 */
      "File incomplete",                                       /* -320 */
  };
  /* Port codes, -1 downwards. */
  static const char* const portTexts[] = {
      "Bad port ID", "Port already open", "Port not open", "Memory",
      "Default",     "Hardware",          "Byte size",     "BaudRate",
  };
  const int32_t driverCount = (int32_t)(sizeof driverTexts / sizeof driverTexts[0]);
  const int32_t portCount = (int32_t)(sizeof portTexts / sizeof portTexts[0]);
  if (code <= -300) {
    /* Compared as a distance from -300, so that INT32_MIN cannot overflow. */
    return code >= -300 - (driverCount - 1) ? driverTexts[-300 - code] : "Unknown error";
  }
  if (code <= -100) {
    switch (code) {
      case -100: return "No data";
      case -101: return "Range";
      case -103: return "Win32Error";
      default: return "Unknown error";
    }
  }
  if (code <= -1) return code >= -portCount ? portTexts[-1 - code] : "Unknown error";
  return "Unknown error";
}

#endif /* FERROW_ERRORS_H */

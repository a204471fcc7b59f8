/* The texts of the result codes, as the driver writes them into its "!COM..." lines, for an
 * application that must name a code whose line was lost (tqAbort empties the message ring;
 * a busy ring drops its oldest lines).
 *
 * tqErrorText is exported by ferrow32 (export 11 on Windows), so that any language that can
 * call the library gets the same texts; ferrow16 exports it as TQERRORTEXT (ferrow16.h).
 * The result is a static string, never NULL: "Unknown error" for a code without a text
 * (0 included). */
#ifndef FERROW_ERRORS_H
#define FERROW_ERRORS_H

#include <stdint.h>

#include "ferrow_codes.h"

#if defined(_WIN32)
#define FERROW_ERRORS_CALL __stdcall
#else
#define FERROW_ERRORS_CALL
#endif

/* The library's exports: its own code is built with hidden visibility, so only what is
 * marked with this leaves it. (A DLL exports what its .def file lists.) */
#if defined(__GNUC__) && !defined(_WIN32)
#define FERROW_ERRORS_API __attribute__((visibility("default")))
#else
#define FERROW_ERRORS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

FERROW_ERRORS_API const char* FERROW_ERRORS_CALL tqErrorText(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* FERROW_ERRORS_H */

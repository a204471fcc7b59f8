/* ferrow16: the transfer driver built with 16-bit integers, bound to tamrel16.
 * Same behaviour as ferrow32; upper-case names, 16-bit arguments and results, except
 * TQGETPARAMETER, which returns 32 bits (16-bit fields and bytes sign-extended). XMODEM and
 * YMODEM only: ZMODEM (tqStartZRx) is in ferrow32 alone. */
#ifndef FERROW16_H
#define FERROW16_H

#include <stdint.h>

#include "ferrow_codes.h"
#include "ferrow_version.h"

#if defined(_WIN32)
#define FERROW16_CALL __stdcall
#else
#define FERROW16_CALL
#endif

/* The library's exports: its own code is built with hidden visibility, so only what is
 * marked with this leaves it. (A DLL exports what its .def file lists.) */
#if defined(__GNUC__) && !defined(_WIN32)
#define FERROW16_API __attribute__((visibility("default")))
#else
#define FERROW16_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

FERROW16_API int16_t FERROW16_CALL TQABORT(int16_t port);
FERROW16_API int16_t FERROW16_CALL TQACQUIRE(int16_t port);
FERROW16_API int16_t FERROW16_CALL TQDEBUG(int16_t level);
FERROW16_API int16_t FERROW16_CALL TQDRIVER(int16_t port);
FERROW16_API int16_t FERROW16_CALL TQGETMESSAGE(char* buffer, int16_t size);
FERROW16_API int32_t FERROW16_CALL TQGETPARAMETER(int16_t port, int16_t selector);
FERROW16_API int16_t FERROW16_CALL TQRELEASE(int16_t port);
FERROW16_API int16_t FERROW16_CALL TQSTARTTX(int16_t port, const char* fileName, int16_t oneKflag,
                                             int16_t batchFlag);
FERROW16_API int16_t FERROW16_CALL TQSTARTRX(int16_t port, const char* fileName, int16_t ncgChar,
                                             int16_t batchFlag);
/* The next file of a batch send, as tqNextFile in ferrow32.h (export 10). */
FERROW16_API int16_t FERROW16_CALL TQNEXTFILE(int16_t port, const char* fileName);
/* The text of a result code, as tqErrorText in ferrow_errors.h. */
FERROW16_API const char* FERROW16_CALL TQERRORTEXT(int16_t code);
/* How many times the sender sends one packet, as tqSetRetries in ferrow32.h (export 12). */
FERROW16_API int16_t FERROW16_CALL TQSETRETRIES(int16_t sends);

#ifdef __cplusplus
}
#endif

#endif /* FERROW16_H */

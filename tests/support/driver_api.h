// The driver interface xfer is written against. Built with XFER_DRIVER16, xfer drives the
// 16-bit driver through its upper-case exports, with the same program text.
#pragma once

#if defined(XFER_DRIVER16)
#include <stdint.h>

#include "ferrow16.h"

#define TQ_NCG_CHECKSUM 21
#define TQ_NCG_CRC 'C'
#define TQ_NCG_STREAM 'G'
#define TQ_LAST_ERROR 0
#define TQ_FILES_DONE 12

inline int32_t tqAbort(int32_t port) { return TQABORT(static_cast<int16_t>(port)); }
inline int32_t tqAcquire(int32_t port) { return TQACQUIRE(static_cast<int16_t>(port)); }
inline int32_t tqDebug(int32_t level) { return TQDEBUG(static_cast<int16_t>(level)); }
inline int32_t tqDriver(int32_t port) { return TQDRIVER(static_cast<int16_t>(port)); }
inline int32_t tqGetMessage(char* buffer, int32_t size) {
  return TQGETMESSAGE(buffer, static_cast<int16_t>(size));
}
inline int32_t tqGetParameter(int32_t port, int32_t selector) {
  return TQGETPARAMETER(static_cast<int16_t>(port), static_cast<int16_t>(selector));
}
inline int32_t tqRelease(int32_t port) { return TQRELEASE(static_cast<int16_t>(port)); }
inline int32_t tqStartTx(int32_t port, const char* name, int32_t oneK, int32_t batch) {
  return TQSTARTTX(static_cast<int16_t>(port), name, static_cast<int16_t>(oneK),
                   static_cast<int16_t>(batch));
}
inline int32_t tqStartRx(int32_t port, const char* name, int32_t ncg, int32_t batch) {
  return TQSTARTRX(static_cast<int16_t>(port), name, static_cast<int16_t>(ncg),
                   static_cast<int16_t>(batch));
}
inline int32_t tqNextFile(int32_t port, const char* name) {
  return TQNEXTFILE(static_cast<int16_t>(port), name);
}
// ferrow16 has no ZMODEM: a ZMODEM start is refused as a port without a driver would be.
#define TQ_Z_ESCAPE_ALL 0x0100
#define TQ_Z_RESUME 0x0200
inline int32_t tqStartZTx(int32_t, const char*, int32_t) { return -315; }
inline int32_t tqStartZRx(int32_t, int32_t) { return -315; }

#else
#include "ferrow32.h"
#endif

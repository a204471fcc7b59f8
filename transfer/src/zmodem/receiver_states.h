// The ZMODEM receiver's state numbers. A session runs 500 and waits in 501; a ZSINIT,
// ZFILE or ZCOMMAND header has its subpacket read in 502; a file then runs 503 (waiting for
// ZDATA at our position, or ZEOF) and 504 (its data subpackets), back and forth, and 501
// again after its ZEOF; the ZFIN leads to 505. A file offered while a part of it is held
// (TQ_Z_RESUME) first has that part checked in 506, then goes on in 503.
#pragma once

#include "session.h"
#include "width.h"

FERROW_NAMESPACE_BEGIN

constexpr Int kZRxBegin = 500;
constexpr Int kZRxAwaitFile = 501;
constexpr Int kZRxAwaitInfo = 502;
constexpr Int kZRxAwaitData = 503;
constexpr Int kZRxData = 504;
constexpr Int kZRxAwaitOver = 505;
constexpr Int kZRxCheckHeld = 506;

// As any receiver's (data while a file is open), except that a held part open for its check
// is no file received yet.
inline Phase ZmodemReceiverPhase(const DriverData& d) {
  const TransferSession& t = d.Session;
  return t.State == kZRxCheckHeld || t.FileHandle == kNoFile ? Phase::kWaiting : Phase::kData;
}

FERROW_NAMESPACE_END

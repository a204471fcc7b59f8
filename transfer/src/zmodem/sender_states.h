// The ZMODEM sender's state numbers. A session runs 600, 601 (602 and 603 when escaping is
// asked), then for each file 604, 605, 606 (611 for a CRC the receiver asks for), 607 and
// 608 with 609 whenever it waits for a ZACK, and 610 after the ZEOF; after the last file
// 612 and 613.
#pragma once

#include "machine.h"
#include "session.h"
#include "width.h"

FERROW_NAMESPACE_BEGIN

constexpr Int kZTxBegin = 600;
constexpr Int kZTxAwaitInit = 601;
constexpr Int kZTxSendInit = 602;
constexpr Int kZTxAwaitInitAck = 603;
constexpr Int kZTxOpenFile = 604;
constexpr Int kZTxSendFile = 605;
constexpr Int kZTxAwaitFilePos = 606;
constexpr Int kZTxStartData = 607;
constexpr Int kZTxStream = 608;
constexpr Int kZTxAwaitAck = 609;
constexpr Int kZTxAwaitEofReply = 610;
constexpr Int kZTxFileCrc = 611;
constexpr Int kZTxSendFin = 612;
constexpr Int kZTxAwaitFin = 613;

constexpr bool IsZmodemSenderState(Int state) {
  return state >= kZTxBegin && state <= kZTxAwaitFin;
}

// Where a ZMODEM send stands, for TQ_PHASE: waiting for the receiver's ZRINIT (and the ZACK
// of a ZSINIT); data from the ZFILE to the last subpacket; ending with the ZEOF and the
// ZFIN, or when no further file waits.
inline Phase ZmodemSenderPhase(const DriverData& d) {
  const TransferSession& t = d.Session;
  switch (t.State) {
    case kZTxBegin:
    case kZTxAwaitInit:
    case kZTxSendInit:
    case kZTxAwaitInitAck:
      return Phase::kWaiting;
    case kZTxOpenFile:
      return t.FileName[0] == '\0' && t.NextFileName[0] == '\0' ? Phase::kEnding : Phase::kData;
    case kZTxAwaitEofReply:
    case kZTxSendFin:
    case kZTxAwaitFin:
      return Phase::kEnding;
    default:
      return Phase::kData;
  }
}

FERROW_NAMESPACE_END

// The ZMODEM sender's state numbers. A session runs 600, 601 (602 and 603 when escaping is
// asked), then for each file 604, 605, 606 (611 for a CRC the receiver asks for), 607 and
// 608 with 609 whenever it waits for a ZACK, and 610 after the ZEOF; after the last file
// 612 and 613.
#pragma once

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

FERROW_NAMESPACE_END

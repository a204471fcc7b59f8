// The sender's state numbers. The numeric order is not the order in which they run: a file
// runs 201, 202, 203, 204 and then, for every packet, 205, 208, 209, 210, 211, 212, 213,
// 214; after the last packet 206 and 207 send EOT until it is acknowledged.
#pragma once

#include <cstring>

#include "machine.h"
#include "session.h"
#include "width.h"

FERROW_NAMESPACE_BEGIN

constexpr Int kTxBegin = 201;
constexpr Int kTxOpenFile = 202;
constexpr Int kTxAwaitHandshake = 203;
constexpr Int kTxNumberPackets = 204;
constexpr Int kTxFillBuffer = 205;
constexpr Int kTxSendEot = 206;
constexpr Int kTxAwaitEotReply = 207;
constexpr Int kTxPrepareFrame = 208;
constexpr Int kTxSendFrameStart = 209;
constexpr Int kTxSendData = 210;
constexpr Int kTxSendCheckValue = 211;
constexpr Int kTxAwaitReply = 212;
constexpr Int kTxAfterPacket = 213;
constexpr Int kTxNextPacket = 214;

// The sender waits for the receiver's first handshake of each file; then the file's packets
// move; its EOT, and the empty header that ends a batch, are the ending.
inline Phase SenderPhase(const DriverData& d) {
  const TransferSession& t = d.Session;
  const bool batchEnds = t.BatchFlag != 0 && t.FileName[0] == '\0' && t.NextFileName[0] == '\0';
  switch (t.State) {
    case kTxBegin:
    case kTxOpenFile:
      return batchEnds ? Phase::kEnding : Phase::kWaiting;
    case kTxAwaitHandshake:
      if (t.EndOfBatch) return Phase::kEnding;
      return d.Xy.ResumeState == kTxNumberPackets ? Phase::kWaiting : Phase::kData;
    case kTxSendEot:
    case kTxAwaitEotReply:
      return Phase::kEnding;
    default:
      return t.EndOfBatch ? Phase::kEnding : Phase::kData;
  }
}

FERROW_NAMESPACE_END

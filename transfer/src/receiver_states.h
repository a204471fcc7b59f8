// The receiver's state numbers. The numeric order is not the order in which they run: one
// file runs 300, 301, 302, 303, 304 and then, for every packet, 305, 307, 309, 310, 308, 311,
// (312,) 313, 306. 314 drains a damaged packet before its NAK; 315 follows a lone CAN; 316
// waits for the line to stay quiet after an EOT; 317 answers a repeated EOT after a single
// file's end.
#pragma once

#include "machine.h"
#include "session.h"
#include "width.h"

FERROW_NAMESPACE_BEGIN

constexpr Int kRxStartOfFile = 300;
constexpr Int kRxSendHandshake = 301;
constexpr Int kRxAwaitFirstByte = 302;
constexpr Int kRxPrepareFile = 303;
constexpr Int kRxFirstPacketNumber = 304;
constexpr Int kRxStartOfPacket = 305;
constexpr Int kRxStorePacket = 306;
constexpr Int kRxPacketStart = 307;
constexpr Int kRxDataField = 308;
constexpr Int kRxPacketNumber = 309;
constexpr Int kRxComplement = 310;
constexpr Int kRxFirstCheckByte = 311;
constexpr Int kRxSecondCheckByte = 312;
constexpr Int kRxVerify = 313;
constexpr Int kRxAwaitQuiet = 314;
constexpr Int kRxAfterCan = 315;
constexpr Int kRxAfterEot = 316;
constexpr Int kRxAfterLastAck = 317;

// The receiver waits until a file exists (created at the sender's first packet, or from a
// batch header); while it is open its data moves.
inline Phase ReceiverPhase(const DriverData& d) {
  const TransferSession& t = d.Session;
  // From the EOT on, the end of the file is being agreed (the quiet after it, the answer, a
  // repeated EOT answered again).
  if (t.State == kRxAfterEot || t.State == kRxAfterLastAck) return Phase::kEnding;
  return t.FileHandle != kNoFile ? Phase::kData : Phase::kWaiting;
}

FERROW_NAMESPACE_END

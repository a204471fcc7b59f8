// All of the driver's state in one plain record. The exported functions use one static
// instance; tests make as many as they like.
#pragma once

#include <cstdint>

#include "machine.h"
#include "width.h"
#if FERROW_BITS == 32
#include "zmodem/receiver_session.h"
#include "zmodem/sender_session.h"
#endif

FERROW_NAMESPACE_BEGIN

constexpr int kFileNameSize = 256;  // 255 bytes, as long as file systems make a name, and a NUL
constexpr int kBufferSize = 1024;
constexpr int kMessageSlots = 5;
constexpr int kMessageSize = 80;  // 79 characters and a NUL
constexpr Int kNoFile = -1;
constexpr Int kDefaultPacketSends = 4;
constexpr Int kMostPacketSends = 100;

struct TransferSession {
  int32_t FileSize = 0;
  uint32_t TimerStart = 0;  // a tick; compared in unsigned 32-bit arithmetic
  Int Tries = 0;            // sender: tries of the packet; receiver: NAKs in a row for it
  Int BatchFlag = 0;
  Int DoneFlag = 0;
  Int EndOfBatch = 0;
  Int LastError = 0;
  Int ErrorState = 0;
  Int FirstPacket = 0;
  Int FileHandle = kNoFile;
  Int RxPacketNumber = 0;
  Int RxComplement = 0;
  Int LastPacket = 0;
  Int RetryLimit = 0;
  Int NakCount = 0;
  Int Count1K = 0;
  Int Count128 = 0;
  Int OneKflag = 0;
  Int PacketNumber = 0;
  Int PacketSize = 0;
  Int ResumeState = 0;
  Int State = 0;
  Int TracedState = 0;
  uint16_t RxCheck = 0;
  uint16_t CheckValue = 0;
  uint8_t NCGchar = 0;
  uint8_t HeaderChar = 0;
  char FileName[kFileNameSize] = {};
  uint8_t Buffer[kBufferSize] = {};
  // Set by a start function whose name did not fit FileName: the transfer then stops
  // with "Cannot open file" where the file would be opened or created, instead of
  // working on a cut name or taking the empty FileName for the end of a batch.
  Int FileNameTooLong = 0;
  // Receiver only: bytes of the data field read so far (a slow field is read over several
  // steps), or bytes drained while the receiver waits for the line to go quiet.
  Int RxCount = 0;
  // Receiver only, batch mode: the header gave a size above 0, so FileSize trims the last
  // packet and an EOT that comes before FileSize bytes is "File incomplete".
  Int SizeFromHeader = 0;
  // Receiver only: NAKs sent in a row because nothing came where a packet should start (our
  // answer or the sender's EOT was lost, and is asked for again).
  Int SilentAsks = 0;
  // Receiver only: a packet was refused and has not yet come again intact, so an EOT now would
  // end the file without it.
  Int PacketRefused = 0;
  // Receiver only: CAN bytes in a row among the bytes of a packet and of its drain, kept once
  // it reaches the length of a cancel (see kCancelRun in the receiver).
  Int RxCanRun = 0;
  // Receiver only: the current run of CANs began where a sender's write of a packet part
  // begins (behind the start byte, the header or the data, or behind an EOT).
  Int RxCanRunAtPart = 0;
  // The current file's modification time and mode: the sender's from the file, for its
  // batch header; the receiver's from the header, for the file once it is complete.
  bool StampKnown = false;
  int64_t StampTime = 0;
  uint32_t StampMode = 0;
  // Sender: CAN bytes received one right after another; two are the far end's cancel.
  Int CansInARow = 0;
  // Sender, streaming: an ACK came in the EOT wait (at that tick) and counts once the line
  // has stayed quiet after it.
  Int StreamEotAcked = 0;
  // Sender: a 1 KiB packet the line kept damaging goes on as eight 128-byte packets cut from
  // Buffer: the one at PieceOffset is sent, SplitPieces more follow.
  Int SplitPieces = 0;
  Int PieceOffset = 0;
  // Sender: a try of the current packet ended in a way that leaves open whether the receiver
  // took it (a silence, a byte that is no answer, a NAK that came late: the receiver's own
  // asking after a silence); such a packet is never split.
  Int PacketInDoubt = 0;
  uint32_t StreamEotAckTick = 0;
  // Sender in batch mode: the file tqNextFile handed over, to go after the current one
  // ("" while the slot is free), and the files whose EOT was acknowledged so far.
  char NextFileName[kFileNameSize] = {};
  Int FilesDone = 0;
  // The machine that runs State (kNone once the transfer has ended).
  MachineId Machine = MachineId::kNone;
  // The current file's progress, counted by whichever machine runs: its bytes done (sent and
  // answered, or received and written) and its size when known (0 when not).
  int32_t FileBytesDone = 0;
  int32_t FileBytesTotal = 0;
};

struct MessageRing {
  char Slot[kMessageSlots][kMessageSize] = {};
  Int ReadIndex = 0;
  Int Count = 0;
};

struct DriverData {
  TransferSession Session;
  Int DebugLevel = 0;
  Int Reserved = 0;
  uint8_t LastByteReceived = 0;
  uint8_t LastPutResult = 0;
  int32_t BytesReceived = 0;
  int32_t BytesSent = 0;
  int32_t DriverCalls = 0;
  Int AcquiredPort = -1;
  // How many times the sender sends one packet before it gives up (tqSetRetries).
  Int PacketSends = kDefaultPacketSends;
  uint16_t CrcTable[256] = {};
  MessageRing Ring;
  // When a byte last went out or came in (the tick), and the sum of BytesSent and
  // BytesReceived then: GetByte polls finely while the line was busy a moment ago.
  uint32_t LineActiveTick = 0;
  uint32_t LineActivityMark = 0;
#if FERROW_BITS == 32
  // The ZMODEM receiver's own part (tqStartZRx).
  zmodem::ReceiverSession ZRx;
  // The ZMODEM sender's own part (tqStartZTx).
  zmodem::SenderSession ZTx;
#endif
  // Set for the records of the port family (tqPort*): its steps never wait. A read finds what
  // has arrived and nothing more, a pause is not slept: each state's time-out is elapsed time
  // since TimerStart, so it passes at whichever later step comes after its limit.
  uint8_t NoWait = 0;
  // No-wait steps only. A wait for the line to stay quiet (GetByteWithin with a short limit)
  // goes over several steps: measured from QuietSince while QuietArmed.
  uint8_t QuietArmed = 0;
  uint32_t QuietSince = 0;
  // The current step found nothing to read where it waited for a byte (or for quiet), and the
  // least time left until one of the limits it checked passes.
  uint8_t Starved = 0;
  uint32_t StepWakeMs = 0;
  // After the last tqPortDriver call: how long its caller may wait for input on the port
  // before the next call is due (0: at once).
  uint32_t NextWaitMs = 0;
};

FERROW_NAMESPACE_END

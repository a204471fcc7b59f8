// What the XMODEM/YMODEM sender and receiver keep between steps, besides the session every
// protocol shares (session.h). One part serves both directions: a transfer runs one of them,
// and both work on the same packet in flight (its buffer, size, check mode and check value).
#pragma once

#include <cstdint>

#include "packets.h"
#include "width.h"

FERROW_NAMESPACE_BEGIN

struct XymodemSession {
  // Both directions: the packet in flight.
  Int OneKflag = 0;     // the sender's 1 KiB packets (tqStartTx)
  uint8_t NCGchar = 0;  // the handshake that set the check mode: NAK, 'C' or 'G' (streaming)
  Int FirstPacket = 0;  // 0 (the header) in a batch, 1 otherwise
  Int PacketSize = 0;
  // The state that follows the awaited handshake (sender) or the first byte (receiver).
  Int ResumeState = 0;
  uint16_t CheckValue = 0;  // sender: of the data sent; receiver: of the data received
  uint8_t Buffer[kLargePacket] = {};

  // Sender only: the frame of the packet in flight (start byte, number, complement, data,
  // check value), built part by part and written when it is complete (the first packet: up
  // to its held-back check value, then that); FrameSent of its FrameLength bytes went out.
  uint8_t Frame[kFrameStartSize + kLargePacket + kFrameCheckSize] = {};
  Int FrameLength = 0;
  Int FrameSent = 0;

  // Sender only.
  Int Count1K = 0;  // the file's packets of each size
  Int Count128 = 0;
  Int LastPacket = 0;
  // Compared with Tries: sends of the packet at most, plus one; the EOTs left to send.
  Int RetryLimit = 0;
  uint8_t HeaderChar = 0;  // SOH or STX
  // CAN bytes received one right after another; two are the far end's cancel.
  Int CansInARow = 0;
  // Streaming: an ACK came in the EOT wait (at StreamEotAckTick) and counts once the line
  // has stayed quiet after it.
  Int StreamEotAcked = 0;
  uint32_t StreamEotAckTick = 0;
  // A 1 KiB packet the line kept damaging goes on as eight 128-byte packets cut from
  // Buffer: the one at PieceOffset is sent, SplitPieces more follow.
  Int SplitPieces = 0;
  Int PieceOffset = 0;
  // A try of the current packet ended in a way that leaves open whether the receiver took it
  // (a silence, a byte that is no answer, a NAK that came late: the receiver's own asking
  // after a silence); such a packet is never split.
  Int PacketInDoubt = 0;

  // Receiver only.
  Int RxPacketNumber = 0;  // the packet's number and complement as they came
  Int RxComplement = 0;
  uint16_t RxCheck = 0;  // the check value as it came
  // Bytes of the data field read so far (a slow field is read over several steps), or bytes
  // drained while the receiver waits for the line to go quiet.
  Int RxCount = 0;
  // Batch mode: the header gave a size above 0, so FileSize trims the last packet and an EOT
  // that comes before FileSize bytes is "File incomplete".
  Int SizeFromHeader = 0;
  // NAKs sent in a row because nothing came where a packet should start (our answer or the
  // sender's EOT was lost, and is asked for again).
  Int SilentAsks = 0;
  // A packet was refused and has not yet come again intact, so an EOT now would end the file
  // without it.
  Int PacketRefused = 0;
  // CAN bytes in a row among the bytes of a packet and of its drain, kept once it reaches
  // the length of a cancel (see kCancelRun in the receiver).
  Int RxCanRun = 0;
  // The current run of CANs began where a sender's write of a packet part begins (behind the
  // start byte, the header or the data, or behind an EOT).
  Int RxCanRunAtPart = 0;
  // A single file's EOTs acknowledged again after its end (the sender missed our ACK).
  Int EotsAnsweredAgain = 0;
};

FERROW_NAMESPACE_END

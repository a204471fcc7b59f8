// All of the driver's state in one plain record, built at compile time (no constructor runs,
// nothing is allocated). The exported functions use one static instance and one per port;
// tests make as many as they like.
#pragma once

#include <cstdint>
#include <type_traits>

#include "machine.h"
#include "width.h"
#include "xymodem_session.h"
#if FERROW_BITS == 32
#include "zmodem/receiver_session.h"
#include "zmodem/sender_session.h"
#endif

FERROW_NAMESPACE_BEGIN

constexpr int kFileNameSize = 256;  // 255 bytes, as long as file systems make a name, and a NUL
constexpr int kMessageSlots = 5;
constexpr int kMessageSize = 80;  // 79 characters and a NUL
constexpr Int kNoFile = -1;
constexpr Int kDefaultPacketSends = 4;
constexpr Int kMostPacketSends = 100;

// What every protocol's machine shares: the step loop, the control functions, the one way a
// transfer ends and the progress selectors read it whichever machine runs. What belongs to
// one family is in its own part of DriverData (XymodemSession, the ZMODEM parts).
struct TransferSession {
  // The machine that runs State (kNone once the transfer has ended).
  MachineId Machine = MachineId::kNone;
  Int State = 0;
  Int TracedState = 0;  // the last State a debug line named
  Int DoneFlag = 0;
  Int LastError = 0;
  Int ErrorState = 0;
  uint32_t TimerStart = 0;  // a tick; compared in unsigned 32-bit arithmetic
  // Tries of the running machine's current wait: the XMODEM/YMODEM sender's of its packet,
  // the receiver's NAKs in a row for it; each ZMODEM machine's of its current exchange.
  Int Tries = 0;
  Int NakCount = 0;      // requests for data again, sent or received, over the transfer
  Int PacketNumber = 0;  // the packet (ZMODEM: subpacket) of the current file
  // A batch of files (every ZMODEM transfer is one), and whether its end has begun.
  Int BatchFlag = 0;
  Int EndOfBatch = 0;

  // The current file.
  Int FileHandle = kNoFile;
  char FileName[kFileNameSize] = {};
  // Set by a start function whose name did not fit FileName: the transfer then stops
  // with "Cannot open file" where the file would be opened or created, instead of
  // working on a cut name or taking the empty FileName for the end of a batch.
  Int FileNameTooLong = 0;
  int32_t FileSize = 0;
  // The current file's progress, counted by whichever machine runs: its bytes done (sent and
  // answered, or received and written) and its size when known (0 when not).
  int32_t FileBytesDone = 0;
  int32_t FileBytesTotal = 0;
  // The current file's modification time and mode: the sender's from the file, for its
  // batch header; the receiver's from the header, for the file once it is complete.
  bool StampKnown = false;
  int64_t StampTime = 0;
  uint32_t StampMode = 0;

  // Sender in batch mode: the file tqNextFile handed over, to go after the current one
  // ("" while the slot is free).
  char NextFileName[kFileNameSize] = {};
  Int FilesDone = 0;  // files finished so far: sent and confirmed, or received whole
};

struct MessageRing {
  char Slot[kMessageSlots][kMessageSize] = {};
  Int ReadIndex = 0;
  Int Count = 0;
};

struct DriverData {
  // What every protocol shares, and each family's own part beside it.
  TransferSession Session;
  // The XMODEM/YMODEM sender's and receiver's part (tqStartTx, tqStartRx).
  XymodemSession Xy;
#if FERROW_BITS == 32
  // The ZMODEM receiver's own part (tqStartZRx).
  zmodem::ReceiverSession ZRx;
  // The ZMODEM sender's own part (tqStartZTx).
  zmodem::SenderSession ZTx;
  // Where a ZMODEM receive that resumes looks for held parts (tqZResumeFrom); "" is the
  // current directory. Emptied by tqAcquire.
  char HeldDir[zmodem::kHeldDirSize] = {};
#endif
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
  // The host's handle of the directory the session's files are opened in (tqPortDirectory);
  // kNoFile: the process's current directory.
  Int Directory = kNoFile;
  // The last look at the line found nothing, and nothing has been read since: the next wait
  // for a byte waits before it reads (a read that finds nothing costs a system call).
  uint8_t LineSeenEmpty = 0;
};

// The Windows DLL keeps its records in a data section shared by every process that loads it
// (record_win32.cpp). That section holds initialised data only, and nothing may run at load
// or unload to set it up or tear it down (a constructor would reset the driver whenever
// another process loads the DLL, a destructor would wreck it whenever one unloads): the
// record, with every family's part, must be fully built at compile time and need no
// destructor. Checked in every build, so that a part added on Linux cannot break Windows.
constexpr bool BuiltAtCompileTime() {
  DriverData fresh{};
  return fresh.AcquiredPort == -1 && fresh.Session.FileHandle == kNoFile;
}
static_assert(BuiltAtCompileTime(), "DriverData must be constant-initialised");
static_assert(std::is_trivially_destructible<DriverData>::value,
              "DriverData must need no destructor");

FERROW_NAMESPACE_END

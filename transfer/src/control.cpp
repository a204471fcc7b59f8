// Claiming the driver, starting, querying and abandoning a transfer.
#include <cstring>

#include "driver.h"
#include "packets.h"
#include "receiver_states.h"
#include "sender_states.h"
#if FERROW_BITS == 32
#include "ferrow32.h"
#include "zmodem/receiver_states.h"
#include "zmodem/sender.h"
#include "zmodem/sender_states.h"
#endif

// Prepares, queries and ends a transfer, and leaves the work of moving the file to the state steps
// that RunSteps runs. Acquire must come first, because the starts compare their port with the one
// it stored. A start then resets the shared session, picks a machine and sets that machine's first
// state. From then on Machine tells the other methods whether a transfer runs: SetDirectory
// refuses while one does, and NextFile needs a batch send. Abort and Release close the file.
FERROW_NAMESPACE_BEGIN

constexpr Int kHighestPort = 8;  // COM9

int32_t Driver::Acquire(Int port) {
  // COM1 to COM9; the driver stays free for a port it could never serve.
  if (port < 0 || port > kHighestPort) return kPortRange;
  // One record serves one port, so a second claim is refused even for the port already held. The
  // range is tested first: port 9 gives kPortRange whether or not the driver is taken.
  if (d_.AcquiredPort >= 0) return kAlreadyActive;
  d_.AcquiredPort = port;
  s().State = 0;
  s().Machine = MachineId::kNone;
  // Overwrites the handle without closing it, which loses nothing after a Release, since that
  // closes the file before it frees the port.
  s().FileHandle = kNoFile;
  BuildCrcTable(d_.CrcTable);
#if FERROW_BITS == 32
  d_.HeldDir[0] = '\0';
#endif
  return 0;
}

// The argument is ignored: whichever port is held gets released.
int32_t Driver::Release(Int /*port*/) {
  if (d_.AcquiredPort < 0) return kPortNotActive;
  CloseFile();  // of a transfer still running
  CloseDirectory();
  d_.AcquiredPort = -1;
  return 0;
}

int32_t Driver::SetDirectory(const char* path) {
  // Files are opened by name in this directory, so changing it mid-batch would split one batch
  // over two places.
  if (s().Machine != MachineId::kNone) return kAlreadyActive;
  // The new directory is opened before the old one is let go: a path that fails leaves the
  // session where it was.
  int32_t opened = kNoFile;
  if (path != nullptr && path[0] != '\0') {
    opened = host_.OpenDirectory(path);
    if (opened < 0) return kCannotOpenFile;
  }
  // For a null or empty path, opened is still kNoFile here, so the old directory is dropped and
  // names resolve in the process's current one.
  CloseDirectory();
  d_.Directory = static_cast<Int>(opened);
  return 0;
}

void Driver::CloseDirectory() {
  if (d_.Directory != kNoFile) {
    host_.CloseDirectory(d_.Directory);
    d_.Directory = kNoFile;
  }
}

int32_t Driver::Debug(Int level) {
  // Keeps the two low bits, so the level stays within 0 to 3: 5 becomes 1 and -1 becomes 3. The
  // caller gets the level stored, not the one passed.
  d_.DebugLevel = static_cast<Int>(level & 3);
  return d_.DebugLevel;
}

void Driver::CloseFile() {
  if (s().FileHandle != kNoFile) {
    host_.Close(s().FileHandle);
    // Clearing the handle makes a second call harmless; ErrorStop, Abort, Release and the next
    // start may each call this for the same transfer.
    s().FileHandle = kNoFile;
  }
}

// Leaves Machine and State to the caller, which sets them afterwards. No check for a running
// transfer is made: a new start closes its file and takes its place.
int32_t Driver::StartCommon(Int port, const char* fileName, Int batchFlag) {
  TransferSession& t = s();
  CloseFile();
  t.LastError = 0;
  t.DoneFlag = 0;
  t.ErrorState = 0;
  size_t length = std::strlen(fileName);
  // The array must also hold the NUL, so a name exactly as long as the array is already too long.
  // It is stored as empty, not cut, because a cut name could match another file. The start still
  // returns 1, and only this flag tells the case from an empty name.
  t.FileNameTooLong = length >= sizeof t.FileName;
  if (t.FileNameTooLong) length = 0;
  std::memcpy(t.FileName, fileName, length);
  t.FileName[length] = '\0';
  t.TimerStart = 0;
  t.BatchFlag = batchFlag;
  t.NakCount = 0;
  t.PacketNumber = 0;
  t.FileSize = 0;
  t.StampKnown = false;
  t.EndOfBatch = 0;
  // Drops a name queued for the previous transfer, which would otherwise be sent in this one and
  // make NextFile answer kAlreadyActive.
  t.NextFileName[0] = '\0';
  t.FilesDone = 0;
  t.FileBytesDone = 0;
  t.FileBytesTotal = 0;
  d_.QuietArmed = 0;
  (void)port;
  return 1;
}

// Leaves NCGchar alone, so StartRx has to set it itself.
void Driver::StartXymodem(Int oneKflag) {
  XymodemSession& xy = d_.Xy;
  xy.OneKflag = oneKflag;
  xy.ResumeState = 0;
  xy.CansInARow = 0;
  xy.SplitPieces = 0;
  xy.PieceOffset = 0;
  xy.PacketInDoubt = 0;
}

int32_t Driver::StartTx(Int port, const char* fileName, Int oneKflag, Int batchFlag) {
  if (!IsActivePort(port)) return kPortNotActive;
  if (fileName == nullptr) fileName = "";
  if (d_.DebugLevel >= 1) {
    Message("COM%d:tqStartTx:FileName='%s' OneKflag=%d BatchFlag=%d", port + 1, fileName,
            static_cast<int>(oneKflag), static_cast<int>(batchFlag));
  }
  StartCommon(port, fileName, batchFlag);
  StartXymodem(oneKflag);
  s().Machine = MachineId::kXySender;
  s().State = kTxBegin;
  return 1;
}

int32_t Driver::StartRx(Int port, const char* fileName, Int ncgChar, Int batchFlag) {
  if (!IsActivePort(port)) return kPortNotActive;
  // A single file needs its name; refused before a handshake invites a sender to start.
  if (batchFlag == 0 && (fileName == nullptr || fileName[0] == '\0')) return kCannotOpenFile;
  if (fileName == nullptr) fileName = "";
  uint8_t ncg = static_cast<uint8_t>(ncgChar & 0xFF);
  if (d_.DebugLevel >= 1) {
    Message("COM%d:tqStartRx:FileName='%s' NCGchar=%c BatchFlag=%d", port + 1, fileName, ncg,
            static_cast<int>(batchFlag));
  }
  StartCommon(port, fileName, batchFlag);
  StartXymodem(0);
  d_.Xy.NCGchar = ncg;
  s().Machine = MachineId::kXyReceiver;
  s().State = kRxStartOfFile;
  return 1;
}

#if FERROW_BITS == 32
int32_t Driver::StartZRx(Int port, int32_t options) {
  if (!IsActivePort(port)) return kPortNotActive;
  if (d_.DebugLevel >= 1) {
    Message("COM%d:tqStartZRx:Options=%lx", port + 1, static_cast<unsigned long>(options));
  }
  // The empty name is no error here: in ZMODEM the sender announces each file's name.
  StartCommon(port, "", 1);
  d_.ZRx.options = static_cast<uint32_t>(options);
  s().Machine = MachineId::kZReceiver;
  s().State = kZRxBegin;
  return 1;
}

int32_t Driver::StartZTx(Int port, const char* fileName, int32_t options) {
  if (!IsActivePort(port)) return kPortNotActive;
  if (fileName == nullptr) fileName = "";
  if (d_.DebugLevel >= 1) {
    Message("COM%d:tqStartZTx:FileName='%s' Options=%lx", port + 1, fileName,
            static_cast<unsigned long>(options));
  }
  // The batch flag is fixed at 1, without which NextFile would refuse further files for a ZMODEM
  // send.
  StartCommon(port, fileName, 1);
  d_.ZTx.options = static_cast<uint32_t>(options);
  s().Machine = MachineId::kZSender;
  s().State = kZTxBegin;
  return 1;
}

// StartCommon is deliberately not used: it would wipe FileName, a name queued in NextFileName and
// the counts of finished files, all of which the YMODEM batch carries on with.
void Driver::ZmodemSendBecomesYmodem() {
  TransferSession& t = s();
  CloseFile();
  StartXymodem(1);
  t.BatchFlag = 1;
  t.Tries = 0;
  t.NakCount = 0;
  t.Machine = MachineId::kXySender;
  t.State = kTxBegin;
}

int32_t Driver::ResumeFrom(Int port, const char* directory) {
  if (!IsActivePort(port)) return kPortNotActive;
  if (directory == nullptr) directory = "";
  const size_t length = std::strlen(directory);
  // Refuses a long path before copying, so the directory held earlier stays in force. A null or
  // empty one clears it, as Acquire does.
  if (length >= sizeof d_.HeldDir) return kCannotOpenFile;
  std::memcpy(d_.HeldDir, directory, length + 1);
  return 0;
}
#endif

int32_t Driver::GetParameter(Int port, Int selector) {
  if (!IsActivePort(port)) return kPortNotActive;
  const TransferSession& t = s();
  // The selector is taken as unsigned, so a negative one is out of range.
  switch (static_cast<UInt>(selector)) {
    case 0:
      return t.LastError;
    case 1:
      return t.ErrorState;
    case 2:
      return t.PacketNumber;
    case 3:
      return t.State;
    case 4:
      return t.FileSize;
    case 5:
      return t.NakCount;
    case 6:
      return d_.Reserved;
    case 7:
      // Sign-extended, so a byte of 0xFF reads as -1, the same value an unknown selector gives.
      return static_cast<int8_t>(d_.LastByteReceived);
    case 8:
      return static_cast<int8_t>(d_.LastPutResult);
    case 9:
      return d_.BytesReceived;
    case 10:
      return d_.BytesSent;
    case 11:
      return d_.DriverCalls;
    case 12:
      return t.FilesDone;
    case 13:
      return t.FileBytesDone;
    case 14:
      return t.FileBytesTotal;
    case 15:
      return static_cast<int32_t>(CurrentPhase());
    default:
      return -1;
  }
}

int32_t Driver::NextFile(Int port, const char* fileName) {
  TransferSession& t = s();
  // A batch send that has not yet begun the packet that ends the batch.
  // A ZMODEM send takes further files until it has begun its ZFIN.
  bool batchRuns = (t.Machine == MachineId::kXySender || t.Machine == MachineId::kZSender) &&
                   t.BatchFlag != 0 && !t.EndOfBatch;
  // An idle driver, a receive, a single-file send and a batch already ending all get the same code
  // as a wrong port.
  if (!IsActivePort(port) || !batchRuns) return kPortNotActive;
  if (fileName == nullptr || fileName[0] == '\0') return kCannotOpenFile;
  size_t length = std::strlen(fileName);
  if (length >= sizeof t.NextFileName) return kCannotOpenFile;
  // There is room for one waiting name. Until it has been taken, another is refused and the first
  // stays queued.
  if (t.NextFileName[0] != '\0') return kAlreadyActive;
  std::memcpy(t.NextFileName, fileName, length + 1);
  return 0;
}

int32_t Driver::SetRetries(Int sends) {
  // Zero passes this test and only asks for the current setting; a refused value leaves that
  // setting unchanged.
  if (sends < 0 || sends > kMostPacketSends) return -1;
  if (sends > 0) d_.PacketSends = sends;
  return d_.PacketSends;
}

int32_t Driver::Abort(Int port) {
#if FERROW_BITS == 32
  // ZMODEM's far end stops for five CANs in a row; tell it before the transfer is dropped.
  const bool zmodem = s().Machine == MachineId::kZReceiver || s().Machine == MachineId::kZSender;
  // Has to precede the reset below, while the line still belongs to the transfer being cancelled.
  if (IsActivePort(port) && zmodem) SendZmodemCancel(*this);
#endif
  // Diagnostic lines not yet fetched are discarded; with Count at 0 the old text in the slots is
  // never read.
  d_.Ring.ReadIndex = 0;
  d_.Ring.Count = 0;
  TransferSession& t = s();
  t.LastError = 0;
  // Done with LastError 0: through GetParameter an abort shows no error, whereas ErrorStop records
  // its code and the state it stopped in.
  t.DoneFlag = 1;
  t.ErrorState = 0;
  t.State = 0;
  t.Machine = MachineId::kNone;
  CloseFile();
  host_.SioRxClear(port);
  return 0;
}

FERROW_NAMESPACE_END

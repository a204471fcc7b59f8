// The driver's logic: one object binding a DriverData record to a Host. Each exported
// function makes one on the spot; nothing here owns memory.
#pragma once

#include <cstdint>

#include "../platform/host.h"
#include "ferrow_codes.h"
#include "session.h"
#include "width.h"

FERROW_NAMESPACE_BEGIN

// Driver error codes.
enum : int32_t {
  kOk = TQ_OK,
  kAlreadyActive = TQ_ERR_ALREADY_ACTIVE,
  kCannotOpenFile = TQ_ERR_CANNOT_OPEN_FILE,
  kNoStartChar = TQ_ERR_NO_START_CHAR,
  kBadStartChar = TQ_ERR_BAD_START_CHAR,
  kDiskReadError = TQ_ERR_DISK_READ,
  kEotNotAcked = TQ_ERR_EOT_NOT_ACKED,
  kInternalError = TQ_ERR_INTERNAL,
  kCancelled = TQ_ERR_CANCELLED,
  kOutOfSync = TQ_ERR_OUT_OF_SYNC,
  kRetryLimit = TQ_ERR_RETRY_LIMIT,
  kBadPacketNumber = TQ_ERR_BAD_PACKET_NUMBER,
  kTimedOut = TQ_ERR_TIMED_OUT,
  kPortNotActive = TQ_ERR_PORT_NOT_ACTIVE,
  kPortRange = TQ_ERR_PORT_RANGE,
  kDiskWriteError = TQ_ERR_DISK_WRITE,
  kBadCheckValue = TQ_ERR_BAD_CHECK_VALUE,
  kFileTooLarge = TQ_ERR_FILE_TOO_LARGE,
  kFileIncomplete = TQ_ERR_FILE_INCOMPLETE,
};

// Serial-library results the driver tells apart.
constexpr int32_t kNothingWaiting = -100;  // TAMREL_NO_DATA
constexpr int32_t kWriteTimedOut = -102;   // TAMREL_ERR_TIMEOUT: the line took nothing
constexpr int32_t kLineFailure = -103;     // TAMREL_ERR_SYSTEM
// A no-wait read (DriverData::NoWait) inside a wait for quiet that has not lasted its limit
// yet: the state stays and asks again at a later step. Never seen by a waiting driver.
constexpr int32_t kStillQuiet = -90;

// How one state step ends.
enum class Step { kContinue, kExit, kUnknownState };

constexpr int kStepsPerCall = 9;

class Driver {
 public:
  Driver(DriverData& data, Host& host) : d_(data), host_(host) {}

  // Control interface.
  int32_t Acquire(Int port);
  int32_t Release(Int port);
  int32_t Debug(Int level);
  int32_t StartTx(Int port, const char* fileName, Int oneKflag, Int batchFlag);
  int32_t StartRx(Int port, const char* fileName, Int ncgChar, Int batchFlag);
  int32_t RunSteps(Int port);  // tqDriver
  int32_t GetParameter(Int port, Int selector);
  // Where the running machine stands (TQ_PHASE).
  Phase CurrentPhase();
  int32_t GetMessage(char* buffer, int32_t size);
  int32_t Abort(Int port);
  int32_t NextFile(Int port, const char* fileName);  // tqNextFile
  int32_t SetRetries(Int sends);                     // tqSetRetries
  int32_t StartZRx(Int port, int32_t options);       // tqStartZRx
#if FERROW_BITS == 32
  int32_t StartZTx(Int port, const char* fileName, int32_t options);  // tqStartZTx
  // A ZMODEM send whose receiver asked for YMODEM at the start ('C' or NAK instead of
  // ZRINIT) goes on as a YMODEM batch with 1 KiB packets: the same file, then the files
  // handed over by tqNextFile.
  void ZmodemSendBecomesYmodem();
  int32_t ResumeFrom(Int port, const char* directory);  // tqZResumeFrom
#endif

  // The port check of the exported functions: a negative port is never the acquired one.
  bool IsActivePort(Int port) const { return port >= 0 && port == d_.AcquiredPort; }
  // The port bound by tqAcquire: every serial call of a transfer, and its diagnostic lines
  // ("COM" and Port() + 1), use it.
  Int Port() const { return d_.AcquiredPort; }

  // Ends the transfer with code (0 for success); returns the code.
  int32_t ErrorStop(int32_t code);
  // Formats one diagnostic line into the next slot of the ring.
  void Message(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Line adapters: both stop the transfer on a line failure and return its code. A write
  // the line takes only in part goes on with the rest; a line that takes nothing for a
  // second is a failure (-102).
  int32_t PutByte(int32_t byte);
  // Sends count bytes in one serial call (more only when the line takes a part), counted
  // and stopped on as PutByte does; returns 0 or the failure's code.
  int32_t PutBytes(const uint8_t* bytes, Int count);
  // PutBytes without the stop: returns 0 or the failure's code, with the bytes the line took
  // (counted as sent) in *written, and leaves the stop to the caller.
  int32_t WriteBytes(const uint8_t* bytes, Int count, Int* written);
  // lineEmpty: the caller has just found nothing waiting, so a host whose wait ends when
  // input arrives is waited on before the next read (a read that finds nothing costs a
  // system call). A look that found nothing (GetByte, TakeArrived, ClearLine) counts as
  // such a finding for the next wait, until a byte is read.
  int32_t GetByte(bool lineEmpty = false);
  // Discards what waits on the line (SioRxClear), which leaves it found empty.
  void ClearLine();
  // Up to count bytes of what has arrived, without waiting, counted as GetByte counts them:
  // the count (0 when none had), or a line failure's code after stopping the transfer.
  int32_t TakeArrived(uint8_t* bytes, int32_t count);
  // The bytes waiting, up to count, in one serial call; when none waits, waits as GetByte
  // does for one. Returns the count (at least 1), kNothingWaiting, or a failure's code
  // (the transfer stopped, as GetByte does).
  int32_t GetBytes(uint8_t* bytes, int32_t count);
  // GetByte with a shorter wait: nothing within limitMs gives kNothingWaiting.
  int32_t GetByteWithin(uint32_t limitMs, bool lineEmpty = false);
  // GetByte for a state whose own deadline is leftMs away, sooner than GetByte's wait ends:
  // the wait ends there (a no-wait step notes it as its deadline) and gives kNothingWaiting.
  int32_t GetByteBefore(uint32_t leftMs);
  // GetByte for a wait whose outcome is already decided (the receiver answering a repeated
  // EOT after a file it has taken): a line failure is returned, and does not stop anything.
  // It waits no longer than limitMs (at most as long as GetByte), so that the wait ends when
  // the state's time does, not up to one GetByte later.
  int32_t GetByteAfterTheEnd(uint32_t limitMs);
  void Wait(uint32_t ms);
  // Sleeps through the host until limitMs have passed since TimerStart, but no longer than
  // one GetByte waits at most; true once the limit has passed. A state that waits for time
  // alone waits here, so a caller looping on tqDriver without sleeping does not spin.
  bool AwaitTimer(uint32_t limitMs);
  // How long GetByte pauses before its next poll, given the milliseconds left of its wait.
  uint32_t PollPause(uint32_t now, uint32_t leftMs);
  // Closes the transfer's file when one is open.
  void CloseFile();
  // The session's directory (tqPortDirectory): relative names of files to send and to
  // receive are opened in it. path NULL or "": the process's current directory. 0, -301
  // (kAlreadyActive) while a transfer runs, -302 (kCannotOpenFile) for no such directory.
  int32_t SetDirectory(const char* path);
  // Drops the directory (at the release of the record).
  void CloseDirectory();
  // The host's OpenRead and Create for a name in the session's directory.
  int32_t OpenFileToRead(const char* name) { return host_.OpenReadIn(d_.Directory, name); }
  int32_t CreateFileToWrite(const char* name) { return host_.CreateIn(d_.Directory, name); }

  // Waits measured from TimerStart; wrap-safe (elapsed time, not a sum, is compared).
  uint32_t Elapsed() { return host_.Tick() - s().TimerStart; }
  // Each check also notes, for a no-wait step, how long until it would pass.
  bool StrictlyAfter(uint32_t limit) {
    const uint32_t elapsed = Elapsed();
    NoteDeadline(elapsed > limit ? 0 : limit - elapsed + 1);
    return elapsed > limit;
  }
  bool AtOrAfter(uint32_t limit) {
    const uint32_t elapsed = Elapsed();
    NoteDeadline(elapsed >= limit ? 0 : limit - elapsed);
    return elapsed >= limit;
  }
  void NoteDeadline(uint32_t leftMs) {
    if (d_.NoWait && leftMs < d_.StepWakeMs) d_.StepWakeMs = leftMs;
  }
  // Port family: how long the caller may wait for input before the next step is due.
  uint32_t NextWaitMs() const { return d_.NextWaitMs; }
  void StartTimer() { s().TimerStart = host_.Tick(); }

  TransferSession& s() { return d_.Session; }
  DriverData& data() { return d_; }
  Host& host() { return host_; }

 private:
  // What every start sets up: the shared session for a new transfer.
  int32_t StartCommon(Int port, const char* fileName, Int batchFlag);
  // The XMODEM/YMODEM part's setup, after StartCommon, for tqStartTx and tqStartRx.
  void StartXymodem(Int oneKflag);
  Step RunState();
  // The no-wait bookkeeping around each step of RunSteps (DriverData::NoWait).
  void BeginStep();
  void EndSteps();
  // A no-wait read that found nothing: kNothingWaiting, or kStillQuiet inside a wait for quiet.
  int32_t NothingYet(uint32_t limitMs);
  int32_t ReadWithin(uint32_t limitMs, bool lineEmpty, bool stopOnFailure);
  // True once the line has taken nothing since lastProgress for the write limit; otherwise
  // pauses briefly before the next try.
  bool WriteStalled(uint32_t lastProgress);

  DriverData& d_;
  Host& host_;
};

// Error texts; "Unknown error" for codes without one.
const char* ErrorText(int32_t code);

FERROW_NAMESPACE_END

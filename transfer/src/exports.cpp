// The exported C functions: one driver record and one host per loaded library. The
// 16-bit build exports upper-case names with 16-bit arguments and results.
#include "driver.h"
#include "driver_record.h"
#include "port_family.h"

#if FERROW_BITS == 16
#include "ferrow16.h"
#else
#include "ferrow32.h"
#endif

using ferrow::Driver;
using ferrow::Int;

namespace {
// Made anew for each call at little cost, since it only binds references. Whatever must last from
// one call to the next, such as the acquired port, the session and the message ring, lives in the
// record.
Driver TheDriver() { return Driver(ferrow::TheDriverData(), ferrow::TheHost()); }
#if FERROW_BITS == 32
// Works on the per-port records, not on the classic functions' one, so a transfer started here
// leaves the classic session untouched.
ferrow::PortFamily Ports() {
  return ferrow::PortFamily(ferrow::ThePortRecords(), ferrow::TheHost());
}
#endif
}  // namespace

extern "C" {

#if FERROW_BITS == 16

// Narrowing to 16 bits loses nothing from the result codes, the lowest of which is -320.
int16_t FERROW16_CALL TQABORT(int16_t port) {
  return static_cast<int16_t>(TheDriver().Abort(port));
}
int16_t FERROW16_CALL TQACQUIRE(int16_t port) {
  return static_cast<int16_t>(TheDriver().Acquire(port));
}
int16_t FERROW16_CALL TQDEBUG(int16_t level) {
  return static_cast<int16_t>(TheDriver().Debug(level));
}
int16_t FERROW16_CALL TQDRIVER(int16_t port) {
  return static_cast<int16_t>(TheDriver().RunSteps(port));
}
// Fetching a line removes it from the ring, even when buffer is null or size is 0 and nothing can
// be copied. The result is 1 for a line and 0 when none waits.
int16_t FERROW16_CALL TQGETMESSAGE(char* buffer, int16_t size) {
  return static_cast<int16_t>(TheDriver().GetMessage(buffer, size));
}
// The one 16-bit export here with a 32-bit result: file sizes and byte counts pass 32767 easily,
// and a cast like its neighbours' would cut them.
int32_t FERROW16_CALL TQGETPARAMETER(int16_t port, int16_t selector) {
  return TheDriver().GetParameter(port, selector);
}
int16_t FERROW16_CALL TQRELEASE(int16_t port) {
  return static_cast<int16_t>(TheDriver().Release(port));
}
int16_t FERROW16_CALL TQSTARTTX(int16_t port, const char* fileName, int16_t oneKflag,
                                int16_t batchFlag) {
  return static_cast<int16_t>(TheDriver().StartTx(port, fileName, oneKflag, batchFlag));
}
int16_t FERROW16_CALL TQSTARTRX(int16_t port, const char* fileName, int16_t ncgChar,
                                int16_t batchFlag) {
  return static_cast<int16_t>(TheDriver().StartRx(port, fileName, ncgChar, batchFlag));
}
// The name is copied into the session before this returns, so the caller may reuse its buffer at
// once.
int16_t FERROW16_CALL TQNEXTFILE(int16_t port, const char* fileName) {
  return static_cast<int16_t>(TheDriver().NextFile(port, fileName));
}
int16_t FERROW16_CALL TQSETRETRIES(int16_t sends) {
  return static_cast<int16_t>(TheDriver().SetRetries(sends));
}

#else

int32_t FERROW_CALL tqAbort(int32_t port) { return TheDriver().Abort(port); }
int32_t FERROW_CALL tqAcquire(int32_t port) { return TheDriver().Acquire(port); }
// Takes no port, because the level belongs to the single classic record; it can be set before
// tqAcquire.
int32_t FERROW_CALL tqDebug(int32_t level) { return TheDriver().Debug(level); }
int32_t FERROW_CALL tqDriver(int32_t port) { return TheDriver().RunSteps(port); }
int32_t FERROW_CALL tqGetMessage(char* buffer, int32_t size) {
  return TheDriver().GetMessage(buffer, size);
}
int32_t FERROW_CALL tqGetParameter(int32_t port, int32_t selector) {
  return TheDriver().GetParameter(port, selector);
}
int32_t FERROW_CALL tqRelease(int32_t port) { return TheDriver().Release(port); }
int32_t FERROW_CALL tqStartTx(int32_t port, const char* fileName, int32_t oneKflag,
                              int32_t batchFlag) {
  return TheDriver().StartTx(port, fileName, oneKflag, batchFlag);
}
int32_t FERROW_CALL tqStartRx(int32_t port, const char* fileName, int32_t ncgChar,
                              int32_t batchFlag) {
  return TheDriver().StartRx(port, fileName, ncgChar, batchFlag);
}
int32_t FERROW_CALL tqNextFile(int32_t port, const char* fileName) {
  return TheDriver().NextFile(port, fileName);
}
// Passing 0 reads the current number of sends without changing it.
int32_t FERROW_CALL tqSetRetries(int32_t sends) { return TheDriver().SetRetries(sends); }
// Success is 1 for the start functions, as against 0 for tqAcquire, tqNextFile and tqZResumeFrom.
int32_t FERROW_CALL tqStartZRx(int32_t port, int32_t options) {
  return TheDriver().StartZRx(port, options);
}
int32_t FERROW_CALL tqStartZTx(int32_t port, const char* fileName, int32_t options) {
  return TheDriver().StartZTx(port, fileName, options);
}
// Call it after tqAcquire, which empties the held directory and would undo an earlier setting.
int32_t FERROW_CALL tqZResumeFrom(int32_t port, const char* directory) {
  return TheDriver().ResumeFrom(port, directory);
}

// The port family. A port acquired by tqAcquire is not claimed again here.
int32_t FERROW_CALL tqPortClaim(int32_t port) {
  // The second argument tells Claim whether the classic driver holds this very port. After
  // tqAcquire(2) it is true for port 2 and false for port 3. With nothing acquired the record
  // holds -1, which no valid port equals.
  return Ports().Claim(port, ferrow::TheDriverData().AcquiredPort == port);
}
int32_t FERROW_CALL tqPortRelease(int32_t port) { return Ports().Release(port); }
int32_t FERROW_CALL tqPortStartTx(int32_t port, const char* fileName, int32_t oneKflag,
                                  int32_t batchFlag) {
  return Ports().StartTx(port, fileName, oneKflag, batchFlag);
}
int32_t FERROW_CALL tqPortStartRx(int32_t port, const char* fileName, int32_t ncgChar,
                                  int32_t batchFlag) {
  return Ports().StartRx(port, fileName, ncgChar, batchFlag);
}
int32_t FERROW_CALL tqPortStartZTx(int32_t port, const char* fileName, int32_t options) {
  return Ports().StartZTx(port, fileName, options);
}
int32_t FERROW_CALL tqPortStartZRx(int32_t port, int32_t options) {
  return Ports().StartZRx(port, options);
}
int32_t FERROW_CALL tqPortDriver(int32_t port) { return Ports().Step(port); }
// Meant to be asked between calls of tqPortDriver: it tells how long the caller may wait for input
// before the next step is due.
int32_t FERROW_CALL tqPortWaitTime(int32_t port) { return Ports().WaitTime(port); }
int32_t FERROW_CALL tqPortGetParameter(int32_t port, int32_t selector) {
  return Ports().GetParameter(port, selector);
}
// Needs the port, unlike tqGetMessage, because each record has its own ring of lines.
int32_t FERROW_CALL tqPortGetMessage(int32_t port, char* buffer, int32_t size) {
  return Ports().GetMessage(port, buffer, size);
}
int32_t FERROW_CALL tqPortAbort(int32_t port) { return Ports().Abort(port); }
int32_t FERROW_CALL tqPortNextFile(int32_t port, const char* fileName) {
  return Ports().NextFile(port, fileName);
}
// Changes the limit in this port's record alone; the classic driver and the other ports keep
// theirs.
int32_t FERROW_CALL tqPortSetRetries(int32_t port, int32_t sends) {
  return Ports().SetRetries(port, sends);
}
int32_t FERROW_CALL tqPortDebug(int32_t port, int32_t level) { return Ports().Debug(port, level); }
int32_t FERROW_CALL tqPortZResumeFrom(int32_t port, const char* directory) {
  return Ports().ResumeFrom(port, directory);
}
int32_t FERROW_CALL tqPortDirectory(int32_t port, const char* path) {
  return Ports().Directory(port, path);
}
// The port is checked here because SetDirectory takes none and would act on the record regardless.
// Before tqAcquire, or for another port, the answer is kPortNotActive and the directory stays as
// it was.
int32_t FERROW_CALL tqDirectory(int32_t port, const char* path) {
  Driver driver = TheDriver();
  return driver.IsActivePort(port) ? driver.SetDirectory(path) : ferrow::kPortNotActive;
}

#endif

}  // extern "C"

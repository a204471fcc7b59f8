// The port family: each call finds the port's own record and runs the driver on it.
#include "port_family.h"

FERROW_NAMESPACE_BEGIN

int32_t PortFamily::Claim(Int port, bool takenElsewhere) {
  if (!InRange(port)) return kPortRange;
  if (takenElsewhere) return kAlreadyActive;
  const int32_t result = At(port).Acquire(port);
  if (result == kOk) records_[port].NoWait = 1;
  return result;
}

// Every call but Claim and GetMessage wants the port claimed; an unclaimed or unknown port
// is -315, as the classic functions answer for a port other than the acquired one.
int32_t PortFamily::Release(Int port) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).Release(port);
}

int32_t PortFamily::StartTx(Int port, const char* fileName, Int oneKflag, Int batchFlag) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).StartTx(port, fileName, oneKflag, batchFlag);
}

int32_t PortFamily::StartRx(Int port, const char* fileName, Int ncgChar, Int batchFlag) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).StartRx(port, fileName, ncgChar, batchFlag);
}

#if FERROW_BITS == 32
int32_t PortFamily::StartZTx(Int port, const char* fileName, int32_t options) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).StartZTx(port, fileName, options);
}

int32_t PortFamily::StartZRx(Int port, int32_t options) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).StartZRx(port, options);
}

int32_t PortFamily::ResumeFrom(Int port, const char* directory) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).ResumeFrom(port, directory);
}
#endif

int32_t PortFamily::Step(Int port) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).RunSteps(port);
}

int32_t PortFamily::WaitTime(Int port) {
  if (!IsClaimed(port)) return kPortNotActive;
  return static_cast<int32_t>(At(port).NextWaitMs());
}

int32_t PortFamily::GetParameter(Int port, Int selector) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).GetParameter(port, selector);
}

// The lines of a port stay readable after its release, as the classic ring does.
int32_t PortFamily::GetMessage(Int port, char* buffer, int32_t size) {
  if (!InRange(port)) return kPortNotActive;
  return At(port).GetMessage(buffer, size);
}

int32_t PortFamily::Abort(Int port) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).Abort(port);
}

int32_t PortFamily::NextFile(Int port, const char* fileName) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).NextFile(port, fileName);
}

int32_t PortFamily::SetRetries(Int port, Int sends) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).SetRetries(sends);
}

int32_t PortFamily::Debug(Int port, Int level) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).Debug(level);
}

int32_t PortFamily::Directory(Int port, const char* path) {
  if (!IsClaimed(port)) return kPortNotActive;
  return At(port).SetDirectory(path);
}

FERROW_NAMESPACE_END

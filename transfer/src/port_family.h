// The port family (tqPort*): one driver record per port, COM1 to COM9, so that one process
// runs a transfer on each at once. Its steps never wait (DriverData::NoWait); the caller
// waits for input on all its ports at once and steps each in turn.
#pragma once

#include <cstdint>

#include "driver.h"

FERROW_NAMESPACE_BEGIN

constexpr Int kPortCount = 9;

class PortFamily {
 public:
  // records: kPortCount records, the one of port N at records[N].
  PortFamily(DriverData* records, Host& host) : records_(records), host_(host) {}

  // takenElsewhere: the port is bound already by other means (the classic tqAcquire).
  int32_t Claim(Int port, bool takenElsewhere);
  int32_t Release(Int port);
  int32_t StartTx(Int port, const char* fileName, Int oneKflag, Int batchFlag);
  int32_t StartRx(Int port, const char* fileName, Int ncgChar, Int batchFlag);
#if FERROW_BITS == 32
  int32_t StartZTx(Int port, const char* fileName, int32_t options);
  int32_t StartZRx(Int port, int32_t options);
  int32_t ResumeFrom(Int port, const char* directory);
#endif
  int32_t Step(Int port);
  int32_t WaitTime(Int port);
  int32_t GetParameter(Int port, Int selector);
  int32_t GetMessage(Int port, char* buffer, int32_t size);
  int32_t Abort(Int port);
  int32_t NextFile(Int port, const char* fileName);
  int32_t SetRetries(Int port, Int sends);
  int32_t Debug(Int port, Int level);
  int32_t Directory(Int port, const char* path);

  bool IsClaimed(Int port) const { return InRange(port) && records_[port].AcquiredPort == port; }

 private:
  static bool InRange(Int port) { return port >= 0 && port < kPortCount; }
  Driver At(Int port) { return Driver(records_[port], host_); }

  DriverData* records_;
  Host& host_;
};

FERROW_NAMESPACE_END

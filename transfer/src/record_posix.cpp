// On POSIX systems each process that loads the library has a driver of its own.
#include "driver_record.h"

FERROW_NAMESPACE_BEGIN

namespace {
DriverData theData;
}  // namespace

DriverData& TheDriverData() { return theData; }

FERROW_NAMESPACE_END

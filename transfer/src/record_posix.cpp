// On POSIX systems each process that loads the library has a driver of its own.
#include "driver_record.h"
#include "port_family.h"

FERROW_NAMESPACE_BEGIN

namespace {
DriverData theData;
DriverData thePorts[kPortCount];
}  // namespace

DriverData& TheDriverData() { return theData; }
DriverData* ThePortRecords() { return thePorts; }

FERROW_NAMESPACE_END

// On Windows the records live in a shared data section, so every process that loads the DLL
// sees one driver and a second program's claim is refused.
#include "driver_record.h"
#include "port_family.h"

FERROW_NAMESPACE_BEGIN

namespace {

// The shared section holds initialised data only: session.h checks that DriverData is built
// at compile time and needs no destructor.
DriverData theData __attribute__((section(".shared"), shared));
// The port family's records are shared the same way: a port claimed in one process is
// refused to every other.
DriverData thePorts[kPortCount] __attribute__((section(".shared"), shared));

}  // namespace

DriverData& TheDriverData() { return theData; }
DriverData* ThePortRecords() { return thePorts; }

FERROW_NAMESPACE_END

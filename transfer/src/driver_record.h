// The driver records that the exported functions work on: the classic functions' one record,
// and the port family's record of each port. Each platform has a file of its own that
// defines them: where the records live (per process, or shared between the processes that
// load the library) is the platform's choice.
#pragma once

#include "session.h"

FERROW_NAMESPACE_BEGIN

DriverData& TheDriverData();
// kPortCount (port_family.h) records, COM1's first.
DriverData* ThePortRecords();

FERROW_NAMESPACE_END

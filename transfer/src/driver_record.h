// The one driver record that the exported functions work on. Each platform has a file of
// its own that defines it: where the record lives (per process, or shared between the
// processes that load the library) is the platform's choice.
#pragma once

#include "session.h"

FERROW_NAMESPACE_BEGIN

DriverData& TheDriverData();

FERROW_NAMESPACE_END

// The record and host that the exported functions use. Each platform backend defines
// them: where the record lives (per process, or shared between processes) is its choice.
#pragma once

#include "../platform/host.h"
#include "session.h"

FERROW_NAMESPACE_BEGIN

DriverData& TheDriverData();
Host& TheHost();

FERROW_NAMESPACE_END

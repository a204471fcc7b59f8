// Turning the name a sender puts in a batch header into a plain file name in the current
// directory. The name comes from the far end, so it is treated as hostile input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session.h"
#include "width.h"

FERROW_NAMESPACE_BEGIN

// Keeps the last component of name (length bytes, no NUL among them): whatever follows the
// last '/', '\\' or ':' (so directory parts and drive prefixes are dropped). Copies it with
// its NUL into out and returns true; returns false and leaves out alone when what is left is
// empty, "." or "..", holds a control character (below 0x20 or 0x7F), or does not fit out.
bool TakePlainFileName(const uint8_t* name, size_t length, char (&out)[kFileNameSize]);

FERROW_NAMESPACE_END

// The ZMODEM sender machine (states 600 to 613, zmodem/sender_states.h); machine.h declares
// its run function.
#pragma once

#include "width.h"

FERROW_NAMESPACE_BEGIN

class Driver;

// The ZMODEM cancel (ten CANs, ten backspaces), for a transfer that stops on our side.
void SendZmodemCancel(Driver& driver);

FERROW_NAMESPACE_END

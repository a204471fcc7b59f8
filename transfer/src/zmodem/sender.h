// The ZMODEM sender machine (states 600 to 613, zmodem/sender_states.h).
#pragma once

#include "width.h"

FERROW_NAMESPACE_BEGIN

class Driver;
enum class Step;

// One step of the sender: the state the session names, through the sender's table.
Step RunZmodemSender(Driver& driver);
// The ZMODEM cancel (ten CANs, ten backspaces), for a transfer that stops on our side.
void SendZmodemCancel(Driver& driver);

FERROW_NAMESPACE_END

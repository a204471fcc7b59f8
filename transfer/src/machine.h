// Which state machine a transfer runs, and how the step loop finds it.
//
// How a new machine plugs in (a ZMODEM sender, say):
//  1. Add its value to MachineId below (after the existing ones; the value is stored in the
//     session, which on Windows is shared between processes, so it is a number, not a
//     pointer).
//  2. Give its states numbers in a range of their own, in a header like sender_states.h,
//     and list them in one table of StateRow<YourMachine> rows (state_table.h). Check the
//     table with `static_assert(ListsEachStateOnce(kYourStates, kFirst, kLast), ...)`.
//     The machine class is built per step as YourMachine(Driver&, const StateRow<...>& row),
//     so a handler finds its own limit in row.
//  3. Define its run function in the machine's file:
//       Step RunYourMachine(Driver& driver) { return RunMachine(driver, kYourStates); }
//     declare it below, and add the one line {MachineId::kYours, &RunYourMachine} to
//     kMachines in step_loop.cpp.
//  4. Its start function sets Session.Machine and Session.State to its first state;
//     ErrorStop and tqAbort set the machine back to kNone.
//  5. Progress: the machine keeps Session.FileBytesDone and FileBytesTotal for the current
//     file, and gives a phase function (const DriverData&) -> Phase for its line in
//     kMachines, so that no program decodes its state numbers.
//  6. What only the machine (or its family) keeps between steps goes in a part of its own in
//     DriverData, beside Session (as XymodemSession in xymodem_session.h); Session holds only
//     what the step loop, the control functions, ErrorStop and the selectors read for every
//     machine.
#pragma once

#include <cstdint>

#include "width.h"

FERROW_NAMESPACE_BEGIN

enum class MachineId : uint8_t {
  kNone = 0,        // no transfer runs
  kXySender = 1,    // XMODEM and YMODEM sender, states 201 to 214
  kXyReceiver = 2,  // XMODEM and YMODEM receiver, states 300 to 316
  kZSender = 3,     // ZMODEM sender, states 600 to 613 (ferrow32 only)
  kZReceiver = 4,   // ZMODEM receiver, states 500 to 506 (ferrow32 only)
};

// Where a transfer stands, as TQ_PHASE reports it.
enum class Phase : int32_t {
  kNone = 0,     // no transfer runs
  kWaiting = 1,  // for the far end to begin (a handshake, a file's first packet)
  kData = 2,     // a file's header or data moves
  kEnding = 3,   // the end of a file or of the batch is being agreed
};

class Driver;
enum class Step;
struct DriverData;

// One step of each machine: the state the session names, run through the machine's table.
Step RunXySender(Driver& driver);
Step RunXyReceiver(Driver& driver);
Step RunZmodemReceiver(Driver& driver);
Step RunZmodemSender(Driver& driver);

FERROW_NAMESPACE_END

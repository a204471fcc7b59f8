// The shape of the driver's state machines. Each machine lists its states in one table:
// the state's number and name, the member function that runs it, and its wait (how long it
// waits, what happens when that passes, what starts its timer), so that the protocol's
// timing reads on one screen. Every machine is dispatched by the same lookup (RunMachine);
// machine.h tells how a machine plugs in.
//
// Behaviour that looks odd but is kept on purpose (a peer or a caller relies on it) is marked
// in the code with a comment that starts "Kept:", so that nobody "fixes" it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver.h"
#include "width.h"

FERROW_NAMESPACE_BEGIN

template <class Machine>
struct StateRow {
  Int number;
  const char* name;
  Step (Machine::*run)();
  uint32_t limitMs;        // how long the state waits for the far end; 0: it does not wait
  int32_t limitCode;       // the stop code when the limit passes; 0 when it leads elsewhere
  const char* onLimit;     // what happens when the limit passes
  const char* timerStart;  // what starts (or restarts) the state's timer
};

template <class Machine, std::size_t N>
constexpr const StateRow<Machine>* FindState(const StateRow<Machine> (&table)[N], Int number) {
  for (const StateRow<Machine>& row : table) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

// For the table's static_assert: each number from first to last has exactly one row, and
// the table has no other rows.
template <class Machine, std::size_t N>
constexpr bool ListsEachStateOnce(const StateRow<Machine> (&table)[N], Int first, Int last) {
  for (Int number = first; number <= last; ++number) {
    int rows = 0;
    for (const StateRow<Machine>& row : table) rows += row.number == number;
    if (rows != 1) return false;
  }
  return N == static_cast<std::size_t>(last - first + 1);
}

// One step of a machine: the row of the session's state, and its handler run on a machine
// object built for this step (Machine(Driver&, const StateRow<Machine>&)).
template <class Machine, std::size_t N>
Step RunMachine(Driver& driver, const StateRow<Machine> (&table)[N]) {
  const StateRow<Machine>* row = FindState(table, driver.s().State);
  if (row == nullptr) return Step::kUnknownState;
  Machine machine(driver, *row);
  return (machine.*(row->run))();
}

FERROW_NAMESPACE_END

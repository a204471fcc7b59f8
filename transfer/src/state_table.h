// The shape of the driver's two state machines. Each machine lists its states in one table:
// the state's number and name, the member function that runs it, and its wait (how long it
// waits, what happens when that passes, what starts its timer), so that the protocol's
// timing reads on one screen. The sender and the receiver are dispatched by the same lookup.
//
// Behaviour that looks odd but is kept on purpose (a peer or a caller relies on it) is marked
// in the code with a comment that starts "Kept:", so that nobody "fixes" it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "width.h"

FERROW_NAMESPACE_BEGIN

enum class Step;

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

FERROW_NAMESPACE_END

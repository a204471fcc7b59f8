/*
 * Joins two pseudo-terminals into a cable by letting a ByteBridge copy between their master sides.
 * Programs open the slave paths.
 */
#include "nullmodem/null_modem.h"

#include "byte_bridge.h"
#include "pty_pair.h"

namespace nullmodem {

struct NullModem::Parts {
  PtyPair ends[2];
  ByteBridge bridge;
  bool running = false;
};

NullModem::NullModem() : parts_(new Parts) {}

NullModem::~NullModem() { stop(); }

bool NullModem::start(std::string* error, LineTrace trace) {
  return start(CableOptions(), error, std::move(trace));
}

bool NullModem::start(const CableOptions& options, std::string* error, LineTrace trace) {
  stop();
  // The bridge needs both masters, so it starts last; a failure at any step is undone by stop().
  if (!parts_->ends[0].open(error) || !parts_->ends[1].open(error) ||
      !parts_->bridge.start(parts_->ends[0].master(), parts_->ends[1].master(), std::move(trace),
                            error, options)) {
    stop();
    return false;
  }
  parts_->running = true;
  return true;
}

void NullModem::stop() {
  // The bridge thread uses the masters without owning them, so it must be joined before they
  // close.
  parts_->bridge.stop();
  parts_->ends[0].close();
  parts_->ends[1].close();
  parts_->running = false;
}

bool NullModem::running() const { return parts_->running; }

const std::string& NullModem::slavePath(int end) const { return parts_->ends[end & 1].slavePath(); }

// The count survives stop() and returns to zero when the bridge next starts.
std::uint64_t NullModem::forwarded(int direction) const {
  return parts_->bridge.forwarded(direction);
}

FaultCounts NullModem::faults(int direction) const { return parts_->bridge.faults(direction); }

}  // namespace nullmodem

// Runs one transfer of our driver on the test host against a scripted far end, and checks
// what must hold whatever the line brings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "line_script.h"

namespace ferrow_fuzz {

struct Limits {
  // Longest stretch of virtual time a single tqDriver call may take.
  uint32_t callMs = 3000;
  // When nothing more arrives (the script has ended, or waits for a reply that does not
  // come), the transfer must end within this much virtual silence: every wait of the
  // protocol has a limit, and they are far shorter. The one wait without a limit is a
  // receiver's for the first byte after its handshake.
  uint32_t silenceMs = 300000;
  // How long the harness lets a receiver wait for its sender (repeating its handshake every
  // 10 s) before it ends the run itself.
  uint32_t senderWaitMs = 40000;
  // tqDriver calls in all; more means the driver goes round without time passing.
  long maxCalls = 2000000;
};

struct RunResult {
  int32_t lastError = 0;
  long calls = 0;
  uint32_t longestCallMs = 0;
  uint32_t endedAfterSilenceMs = 0;  // virtual time from the last chunk that came to the end
  // Stopped by the harness: a receiver still repeating its handshake for a sender to come
  // after the silence limit (a wait without a limit, not a broken check).
  bool waitingForSender = false;
  std::vector<std::string> created;     // names the receiver created
  std::vector<std::string> violations;  // broken checks, empty when all held
};

// The file a sending run sends (data.bin) and its content.
extern const char kSendName[];
ferrow_test::Bytes SendContent();

RunResult RunScript(const Script& script, const Limits& limits = Limits());

// True for a name that is a plain file name: not empty, not "." or "..", no separator
// ('/', '\\', ':') and no control character.
bool PlainName(const std::string& name);

}  // namespace ferrow_fuzz

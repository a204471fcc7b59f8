// libFuzzer entry: the input is the far end of the line (see line_script.h); a broken check
// is reported and ends the run as a crash, so the fuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "driver_run.h"

namespace {
// FERROW_FUZZ_ZMODEM=1 in the environment: every input plays a ZMODEM run (the first byte
// still chooses which), for runs that count only ZMODEM executions.
const bool kZmodemOnly = std::getenv("FERROW_FUZZ_ZMODEM") != nullptr;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ferrow_fuzz::Script script = ferrow_fuzz::ParseScript(data, size);
  if (kZmodemOnly && size > 0) {
    script.run = (data[0] & 1) ? ferrow_fuzz::Run::kSendZmodem : ferrow_fuzz::Run::kReceiveZmodem;
  }
  const ferrow_fuzz::RunResult result = ferrow_fuzz::RunScript(script);
  if (!result.violations.empty()) {
    for (const std::string& text : result.violations)
      std::fprintf(stderr, "broken check (run %d): %s\n", static_cast<int>(script.run),
                   text.c_str());
    std::abort();
  }
  return 0;
}

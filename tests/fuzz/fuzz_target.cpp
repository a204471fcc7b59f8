// libFuzzer entry: the input is the far end of the line (see line_script.h); a broken check
// is reported and ends the run as a crash, so the fuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "driver_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ferrow_fuzz::Script script = ferrow_fuzz::ParseScript(data, size);
  const ferrow_fuzz::RunResult result = ferrow_fuzz::RunScript(script);
  if (!result.violations.empty()) {
    for (const std::string& text : result.violations)
      std::fprintf(stderr, "broken check (run %d): %s\n", static_cast<int>(script.run),
                   text.c_str());
    std::abort();
  }
  return 0;
}

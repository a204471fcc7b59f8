// libFuzzer entry for the differential run (faulty_line.h): our sender and our receiver
// through a line with the input's faults; a success with a wrong file is reported and ends
// the run as a crash, so the fuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "faulty_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ferrow_fuzz::DiffResult result =
      ferrow_fuzz::RunDiffCase(ferrow_fuzz::ParseDiffCase(data, size));
  if (!result.violations.empty()) {
    for (const std::string& text : result.violations)
      std::fprintf(stderr, "broken check: %s\n", text.c_str());
    std::abort();
  }
  return 0;
}

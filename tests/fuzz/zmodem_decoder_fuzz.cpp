// libFuzzer entry for the ZMODEM frame decoder alone (zmodem_decoder_check.h).
#include <cstdio>
#include <cstdlib>

#include "zmodem_decoder_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> violations = ferrow_fuzz::CheckZmodemDecoder(data, size);
  if (!violations.empty()) {
    for (const std::string& text : violations)
      std::fprintf(stderr, "broken check: %s\n", text.c_str());
    std::abort();
  }
  return 0;
}

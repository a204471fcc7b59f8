// The ZMODEM decoder's fuzz check on its kept seeds (tests/fuzz/zmodem_corpus): captured
// lrzsz streams and damaged ones, which must pass it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kept_inputs.h"
#include "zmodem_decoder_check.h"

namespace {

TEST(ZmodemDecoderFuzz, KeptSeedsPassTheChecks) {
  const std::vector<std::string> names = ferrow_fuzz::FilesIn(ZMODEM_CORPUS_DIR);
  for (const std::string& name : names) {
    const std::vector<uint8_t> input =
        ferrow_fuzz::ReadInput(std::string(ZMODEM_CORPUS_DIR) + "/" + name);
    for (const std::string& text : ferrow_fuzz::CheckZmodemDecoder(input.data(), input.size()))
      ADD_FAILURE() << name << ": " << text;
  }
  EXPECT_GE(names.size(), 4u);
}

}  // namespace

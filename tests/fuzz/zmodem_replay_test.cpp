// The ZMODEM decoder's fuzz check on its kept seeds (tests/fuzz/zmodem_corpus): captured
// lrzsz streams and damaged ones, which must pass it.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zmodem_decoder_check.h"

namespace {

TEST(ZmodemDecoderFuzz, KeptSeedsPassTheChecks) {
  int seeds = 0;
  if (DIR* dir = opendir(ZMODEM_CORPUS_DIR)) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream in(std::string(ZMODEM_CORPUS_DIR) + "/" + entry->d_name, std::ios::binary);
      std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      for (const std::string& text : ferrow_fuzz::CheckZmodemDecoder(input.data(), input.size()))
        ADD_FAILURE() << entry->d_name << ": " << text;
      ++seeds;
    }
    closedir(dir);
  }
  EXPECT_GE(seeds, 4);
}

}  // namespace

/*
 * Makes repeatable test data, moves it to and from disk in binary mode, and compares a received
 * copy with the sent bytes, exactly or allowing for padding.
 */
#include "transfer_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace wintest {

namespace {
constexpr char kSub = 0x1A;
}  // namespace

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  if (!bytes.empty() && bytes.back() == kSub) bytes.back() = 'x';
  return bytes;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void ExpectSameFile(const std::string& sent, const std::string& got, bool exact) {
  if (exact) {
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "contents differ";
    return;
  }
  // A shorter copy must end the check here, since substr below throws when its start lies past the
  // end.
  ASSERT_GE(got.size(), sent.size());
  // Rounds up to whole packets: 7001 + 127 = 7128, which holds 55 times 128, giving 7040.
  EXPECT_EQ(got.size(), (sent.size() + 127) / 128 * 128);
  EXPECT_TRUE(got.compare(0, sent.size(), sent) == 0) << "contents differ";
  EXPECT_EQ(got.substr(sent.size()), std::string(got.size() - sent.size(), kSub));
}

}  // namespace wintest

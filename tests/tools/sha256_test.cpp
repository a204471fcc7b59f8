// SHA-256 against the published test vectors, fed whole and in awkward pieces.
#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "exit_codes.h"

namespace ferrow_tool {
namespace {

// Hashes text in chunks of piece bytes, the last one cut to what remains: 64 bytes with piece 63
// go in as 63 and then 1. piece must not be 0, or the loop would never advance. Empty text makes
// no Update call, so its digest comes from HexDigest alone.
std::string Digest(const std::string& text, std::size_t piece) {
  Sha256 sha;
  for (std::size_t i = 0; i < text.size(); i += piece) {
    sha.Update(text.data() + i, std::min(piece, text.size() - i));
  }
  return sha.HexDigest();
}

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Lengths at the padding edges: the length field just fits, needs a block of its
      // own, and a message of exactly one block.
      {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // SHA-256 works on 64-byte blocks: 63 makes chunks straddle block edges, 64 lines up with
    // them, and 1000 covers 15 blocks with 40 bytes left over, or takes a short text whole.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1000}}) {
      // The million-byte text would need a million Update calls at piece 1, so it runs only with
      // 64 and 1000.
      if (cases[i].text.size() > 100000 && piece < 64) continue;
      EXPECT_EQ(Digest(cases[i].text, piece), cases[i].digest) << i << " piece " << piece;
    }
  }
}

TEST(Sha256, OfFile) {
  std::string path = ::testing::TempDir() + "/sha256_of_file.txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  // Closing flushes the buffered bytes; hashing before that could read an empty file. fputs writes
  // no terminating NUL, so the digest equals that of "abc" above.
  std::fclose(f);
  std::string digest;
  ASSERT_TRUE(Sha256OfFile(path, &digest));
  EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(Sha256OfFile(path + ".missing", &digest));
  std::remove(path.c_str());
}

// Text and exit code are checked separately because one does not imply the other: -50 and -400
// share "Unknown error" but exit differently. Nor do neighbouring codes share a class: -316 is a
// port error, -317 a file error and -318 a transfer error.
TEST(ErrorCodes, ClassesAndTexts) {
  struct Case {
    int32_t code;
    int exitCode;
    const char* text;
  } cases[] = {
      {0, kExitOk, "No error"},
      {-309, kExitTransfer, "Cancelled by other end"},
      {-313, kExitTransfer, "Timed out awaiting incoming character"},
      {-318, kExitTransfer, "Bad check value"},
      {-312, kExitTransfer, "Bad packet number"},
      {-302, kExitFile, "Cannot open file"},
      {-317, kExitFile, "Disk write error"},
      {-319, kExitFile, "File too large"},
      {-306, kExitFile, "Disk read error"},
      {-301, kExitPort, "Already active"},
      {-103, kExitPort, "System call failed"},
      {-316, kExitPort, "Port range"},
      {-320, kExitTransfer, "File incomplete"},
      {-3, kExitPort, "Port not open"},
      {-50, kExitPort, "Unknown error"},
      {-400, kExitTransfer, "Unknown error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExitCodeForError(c.code), c.exitCode) << c.code;
    EXPECT_STREQ(ErrorText(c.code), c.text) << c.code;
  }
}

}  // namespace
}  // namespace ferrow_tool

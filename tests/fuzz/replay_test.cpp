// The fuzz target's pieces without the fuzzer: the input format, the checks, and the seeds
// kept in tests/fuzz/corpus (real exchanges recorded by fuzz_corpus), which must pass them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_run.h"
#include "kept_inputs.h"

namespace {

using ferrow_fuzz::Chunk;
using ferrow_fuzz::Run;
using ferrow_fuzz::Script;
using ferrow_fuzz::When;
using ferrow_test::Bytes;

using ferrow_fuzz::FilesIn;
using ferrow_fuzz::ReadInput;

TEST(FuzzScript, ParsesHeadersGapsAndAShortLastChunk) {
  const Bytes input = {3, 0x01, 'a', 'b', 0x40, 'c', 0x80, 'd', 0xC0, 9, 'e', 0x05, 'f'};
  const Script script = ferrow_fuzz::ParseScript(input.data(), input.size());
  EXPECT_EQ(script.run, Run::kReceiveBatch);
  ASSERT_EQ(script.chunks.size(), 5u);
  EXPECT_EQ(script.chunks[0].when, When::kWithPrevious);
  EXPECT_EQ(script.chunks[0].bytes, (Bytes{'a', 'b'}));
  EXPECT_EQ(script.chunks[1].when, When::kAfterReply);
  EXPECT_EQ(script.chunks[2].when, When::kAfterPause);
  EXPECT_EQ(script.chunks[2].gapMs, 1500u);
  EXPECT_EQ(script.chunks[3].when, When::kAfterGap);
  EXPECT_EQ(script.chunks[3].gapMs, 1000u);
  EXPECT_EQ(script.chunks[3].bytes, (Bytes{'e'}));
  EXPECT_EQ(script.chunks[4].bytes, (Bytes{'f'})) << "cut short by the end of the input";
  // Run numbers wrap; encoding and parsing again gives the same script.
  const Bytes again = ferrow_fuzz::EncodeScript(script);
  const Script reparsed = ferrow_fuzz::ParseScript(again.data(), again.size());
  ASSERT_EQ(reparsed.chunks.size(), script.chunks.size());
  for (size_t i = 0; i < script.chunks.size(); ++i) {
    EXPECT_EQ(reparsed.chunks[i].when, script.chunks[i].when) << i;
    EXPECT_EQ(reparsed.chunks[i].gapMs, script.chunks[i].gapMs) << i;
    EXPECT_EQ(reparsed.chunks[i].bytes, script.chunks[i].bytes) << i;
  }
  const Bytes wrapped = {static_cast<uint8_t>(static_cast<int>(Run::kCount) + 5)};
  EXPECT_EQ(ferrow_fuzz::ParseScript(wrapped.data(), 1).run, Run::kSend128);
}

TEST(FuzzScript, PlainNames) {
  for (const char* good : {"data.bin", "a b", "...x", ".profile"})
    EXPECT_TRUE(ferrow_fuzz::PlainName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "/etc", "a\\b", "c:x", "a\nb", "\x7f"})
    EXPECT_FALSE(ferrow_fuzz::PlainName(bad)) << bad;
}

TEST(FuzzChecks, OnASilentLineSendersGiveUpAndReceiversWait) {
  for (int run = 0; run < static_cast<int>(ferrow_fuzz::Run::kCount); ++run) {
    Script script;
    script.run = static_cast<ferrow_fuzz::Run>(run);
    const ferrow_fuzz::RunResult result = ferrow_fuzz::RunScript(script);
    EXPECT_TRUE(result.violations.empty()) << "run " << run << ": " << result.violations[0];
    // An XMODEM/YMODEM receiver waits for its sender without a limit, repeating its
    // handshake; a sender, and the ZMODEM receiver after its ten ZRINITs, give up within the
    // bound.
    const bool receiving = ferrow_fuzz::WaitsForSenderWithoutLimit(script.run);
    EXPECT_EQ(result.waitingForSender, receiving) << "run " << run;
    if (!receiving) {
      EXPECT_NE(result.lastError, 0) << "run " << run << " succeeded alone";
    }
  }
}

TEST(FuzzChecks, TightLimitsAreReportedAsBroken) {
  // The checks can fail: with limits no transfer can meet, each is reported.
  Script script;
  script.run = Run::kSend128;  // waits 60 s for a handshake, polling
  ferrow_fuzz::Limits limits;
  limits.silenceMs = 5000;
  limits.callMs = 1;
  const ferrow_fuzz::RunResult result = ferrow_fuzz::RunScript(script, limits);
  ASSERT_EQ(result.violations.size(), 2u);
  EXPECT_NE(result.violations[0].find("silence"), std::string::npos) << result.violations[0];
  EXPECT_NE(result.violations[1].find("tqDriver call"), std::string::npos) << result.violations[1];
}

TEST(FuzzCorpus, EverySeedPassesTheChecks) {
  const std::vector<std::string> names = FilesIn(FUZZ_CORPUS_DIR);
  EXPECT_GE(names.size(), 24u) << "seeds in " << FUZZ_CORPUS_DIR;
  for (const std::string& name : names) {
    const Bytes input = ReadInput(std::string(FUZZ_CORPUS_DIR) + "/" + name);
    const Script script = ferrow_fuzz::ParseScript(input.data(), input.size());
    const ferrow_fuzz::RunResult result = ferrow_fuzz::RunScript(script);
    EXPECT_TRUE(result.violations.empty()) << name << ": " << result.violations[0];
  }
}

// The ZMODEM seeds, recorded from our own drivers (fuzz_corpus) and from real sz/rz sessions
// (capture_lrzsz.py, one of them with a damaged byte and sz's recovery), are whole
// transfers: each replays to a success, so the fuzzer starts from runs that reach the end.
TEST(FuzzCorpus, ZmodemSeedsReplayToASuccess) {
  int seen = 0;
  for (const std::string& name : FilesIn(FUZZ_CORPUS_DIR)) {
    if (name.find("zmodem") == std::string::npos) continue;
    ++seen;
    const Bytes input = ReadInput(std::string(FUZZ_CORPUS_DIR) + "/" + name);
    const Script script = ferrow_fuzz::ParseScript(input.data(), input.size());
    EXPECT_TRUE(script.run == Run::kReceiveZmodem || script.run == Run::kSendZmodem) << name;
    const ferrow_fuzz::RunResult result = ferrow_fuzz::RunScript(script);
    EXPECT_EQ(result.lastError, 0) << name;
    if (script.run == Run::kReceiveZmodem) {
      EXPECT_EQ(result.created, std::vector<std::string>{"data.bin"}) << name;
    }
  }
  EXPECT_GE(seen, 13);
}

// Inputs the fuzzer found that broke a check, minimized (tests/fuzz/regressions): a receiver
// that got a packet's first bytes and then nothing either waited in one tqDriver call for a
// whole silent data field (35 s for 128 bytes, 282 s for 1024) or waited forever for the
// packet number.
TEST(FuzzRegressions, FoundInputsPassTheChecks) {
  const std::vector<std::string> names = FilesIn(FUZZ_REGRESSIONS_DIR);
  EXPECT_GE(names.size(), 3u);
  for (const std::string& name : names) {
    const Bytes input = ReadInput(std::string(FUZZ_REGRESSIONS_DIR) + "/" + name);
    const Script script = ferrow_fuzz::ParseScript(input.data(), input.size());
    const ferrow_fuzz::RunResult result = ferrow_fuzz::RunScript(script);
    EXPECT_TRUE(result.violations.empty()) << name << ": " << result.violations[0];
  }
}

}  // namespace

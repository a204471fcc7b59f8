// The differential run without the fuzzer: its input format, its check (which must be able to
// fail), every single lost byte in both directions, and the kept seeds
// (tests/fuzz/differential_corpus), which must pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faulty_line.h"
#include "ferrow32.h"
#include "kept_inputs.h"

namespace {

using ferrow_fuzz::DiffCase;
using ferrow_fuzz::DiffResult;
using ferrow_fuzz::Fault;
using ferrow_fuzz::FaultKind;
using ferrow_test::Bytes;

std::string Describe(const DiffCase& c) {
  return std::string("check ") +
         (c.ncg == TQ_NCG_CHECKSUM ? "sum"
          : c.ncg == TQ_NCG_CRC    ? "C"
                                   : "G") +
         (c.oneK ? " 1K" : " 128") + (c.batch ? " batch" : " single") + ", " +
         std::to_string(c.content.size()) + " bytes";
}

TEST(DifferentialInput, ModeFileAndSpacedFaults) {
  // Mode 10: CRC (10 % 3 = 1), 1 KiB (10 / 3 % 2 = 1), batch (10 / 6 % 2 = 1); file 8 * 3 + 5:
  // the sixth size (1100 bytes), pattern 3.
  const Bytes input = {10, 29, 0x00, 5, 0, 0, 0x06, 2, 0, 0, 0x01, 0, 0, 0x40, 0x06, 3, 0, 9, 7};
  const DiffCase c = ferrow_fuzz::ParseDiffCase(input.data(), input.size());
  EXPECT_EQ(c.ncg, TQ_NCG_CRC);
  EXPECT_TRUE(c.oneK);
  EXPECT_TRUE(c.batch);
  EXPECT_EQ(c.content.size(), 1100u);
  ASSERT_EQ(c.faults.size(), 4u) << "the last three bytes make no fault";
  EXPECT_EQ(c.faults[0].kind, FaultKind::kDrop);
  EXPECT_FALSE(c.faults[0].onAnswers);
  EXPECT_EQ(c.faults[0].position, 5u);
  EXPECT_EQ(c.faults[1].kind, FaultKind::kTwice);
  EXPECT_TRUE(c.faults[1].onAnswers);
  EXPECT_EQ(c.faults[1].position, 2u) << "the first fault on the answers";
  EXPECT_EQ(c.faults[2].kind, FaultKind::kChange);
  EXPECT_EQ(c.faults[2].position, 5u + ferrow_fuzz::kSenderFaultSpacing) << "a packet apart";
  EXPECT_EQ(c.faults[2].value, 0x40);
  EXPECT_EQ(c.faults[3].position, 2u + 1 + 3) << "answers take faults next to each other";
  // Another pattern gives other content of the same size.
  const Bytes other = {10, 29 + 8};
  EXPECT_NE(ferrow_fuzz::ParseDiffCase(other.data(), 2).content, c.content);
}

// Without faults every mode and size arrives whole and both ends succeed. Streaming batches
// are the exception that the harness allows: each end waits out its tqDriver call before the
// other runs, so a sender may send its EOT again before the receiver's ACK reaches it, and a
// streaming receiver cannot ask again after the repeat that arrives with the next header.
TEST(DifferentialRun, CleanLineDeliversEveryModeAndSize) {
  for (int mode = 0; mode < 12; ++mode) {
    for (int file = 0; file < 8; ++file) {
      const Bytes input = {static_cast<uint8_t>(mode), static_cast<uint8_t>(file)};
      const DiffCase c = ferrow_fuzz::ParseDiffCase(input.data(), input.size());
      const DiffResult r = ferrow_fuzz::RunDiffCase(c);
      SCOPED_TRACE(Describe(c));
      EXPECT_TRUE(r.violations.empty()) << r.violations[0];
      if (c.ncg == TQ_NCG_STREAM && c.batch) continue;
      EXPECT_EQ(r.senderError, 0);
      EXPECT_EQ(r.receiverError, 0);
      EXPECT_EQ(r.received, ferrow_fuzz::ExpectedFile(c));
    }
  }
}

// The check fails when it should: two changes in one packet that cancel in the 8-bit
// checksum (one byte up by one, the next down by one) pass the receiver's test, and the
// receiver's success with that file is reported. It is why faults on the sender's bytes are
// a packet apart in the fuzz input.
TEST(DifferentialRun, ForgedPacketIsReportedAsSuccessWithAWrongFile) {
  const Bytes input = {0, 1};  // checksum, 128-byte packets, single file of 100 bytes
  DiffCase c = ferrow_fuzz::ParseDiffCase(input.data(), input.size());
  // The sender's bytes: SOH, number, complement, then the data from position 3.
  const uint8_t b10 = c.content[10], b11 = c.content[11];
  c.content[10] = 0x10;
  c.content[11] = 0x20;
  Fault up{FaultKind::kChange, false, 3 + 10, static_cast<uint8_t>(0x10 ^ 0x11)};
  Fault down{FaultKind::kChange, false, 3 + 11, static_cast<uint8_t>(0x20 ^ 0x1F)};
  c.faults = {up, down};
  const DiffResult r = ferrow_fuzz::RunDiffCase(c);
  EXPECT_EQ(r.faultsApplied, 2);
  EXPECT_EQ(r.receiverError, 0);
  ASSERT_EQ(r.violations.size(), 1u);
  EXPECT_EQ(r.violations[0], "success with a wrong file: 128 bytes where 128 were sent");
  (void)b10;
  (void)b11;
}

// Whether losing the sender's byte at a position is worth its own case: every byte outside a
// data field (start, number, complement, check value, EOT) is; inside a data field every lost
// byte is found the same way, by the silence before the check value, so a sample of them is.
bool WorthALoss(const Bytes& sent, uint8_t ncg, size_t at) {
  for (size_t i = 0; i < sent.size();) {
    const size_t size = sent[i] == 0x01 ? 128 : sent[i] == 0x02 ? 1024 : 0;
    if (size == 0) {
      if (at == i) return true;
      ++i;
      continue;
    }
    const size_t end = i + 3 + size + (ncg == TQ_NCG_CHECKSUM ? 1 : 2);
    if (at < end) {
      const size_t data = at - i - 3;
      return at < i + 3 || data >= size - 1 || data % 61 == 0;
    }
    i = end;
  }
  return true;
}

// The promise of the integrity rules: any one byte lost, in either direction, anywhere in the
// transfer, and the file still arrives whole with success at both ends. The one exception is
// the receiver's last answer (to the single file's EOT, or to the header that ends a batch):
// the receiver has ended with success and the sender asks in vain.
TEST(DifferentialRun, EverySingleLostByteGivesTheFileAndSuccessAtBothEnds) {
  struct Mode {
    uint8_t mode;  // as the input's first byte
    uint8_t file;  // and its second
  };
  // CRC 1 KiB batch of 1100 bytes; CRC 128-byte single file of 129; checksum single of 129.
  for (const Mode m : {Mode{10, 5}, Mode{1, 3}, Mode{0, 3}}) {
    const Bytes input = {m.mode, m.file};
    DiffCase c = ferrow_fuzz::ParseDiffCase(input.data(), input.size());
    SCOPED_TRACE(Describe(c));
    const DiffResult clean = ferrow_fuzz::RunDiffCase(c);
    ASSERT_EQ(clean.receiverError, 0);
    int checked[2] = {0, 0};
    for (bool answers : {false, true}) {
      const size_t count = answers ? clean.answerBytes : clean.sent.size();
      for (uint32_t at = 0; at < count; ++at) {
        if (!answers && !WorthALoss(clean.sent, c.ncg, at)) continue;
        c.faults = {Fault{FaultKind::kDrop, answers, at, 0}};
        const DiffResult r = ferrow_fuzz::RunDiffCase(c);
        SCOPED_TRACE((answers ? "answer byte " : "sender byte ") + std::to_string(at));
        ASSERT_EQ(r.faultsApplied, 1);
        ASSERT_TRUE(r.violations.empty()) << r.violations[0];
        EXPECT_EQ(r.receiverError, 0);
        EXPECT_EQ(r.received, ferrow_fuzz::ExpectedFile(c));
        const bool lastAnswer = answers && at + 1 == clean.answerBytes;
        if (!lastAnswer) {
          EXPECT_EQ(r.senderError, 0);
        }
        ++checked[answers ? 1 : 0];
      }
    }
    EXPECT_GE(checked[0], 15);
    EXPECT_EQ(checked[1], static_cast<int>(clean.answerBytes));
  }
}

TEST(DifferentialCorpus, EverySeedPassesTheCheck) {
  const std::vector<std::string> names = ferrow_fuzz::FilesIn(DIFF_CORPUS_DIR);
  EXPECT_GE(names.size(), 12u) << "seeds in " << DIFF_CORPUS_DIR;
  for (const std::string& name : names) {
    const Bytes input = ferrow_fuzz::ReadInput(std::string(DIFF_CORPUS_DIR) + "/" + name);
    const DiffResult r =
        ferrow_fuzz::RunDiffCase(ferrow_fuzz::ParseDiffCase(input.data(), input.size()));
    EXPECT_TRUE(r.violations.empty()) << name << ": " << r.violations[0];
    EXPECT_TRUE(r.ended) << name;
  }
}

}  // namespace

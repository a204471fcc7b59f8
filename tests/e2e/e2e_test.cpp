// Our sender and our receiver, each in its own process, joined by the null-modem: every mode
// and the file sizes around the packet boundaries.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "nullmodem/null_modem.h"
#include "test_files.h"
#include "xfer_process.h"

namespace {

using testsupport::Bytes;
using testsupport::XferOptions;
using testsupport::XferProcess;

// Runs real sender and receiver processes against each other over a simulated cable and checks
// exit codes and the bytes that arrive. A test writes seeded random files into a source directory,
// starts both programs on the two ends of a null-modem, waits for both, and then compares the
// target directory with what was written. Most tests go through runPair and read the outcome from
// the Pair it fills; the ZMODEM test builds its own cable because it needs drop and flip rates.
// The mode table feeds both the size matrix and the tests that mix the two driver widths.
constexpr int kHandshakeCancelled = -309;  // the receiver sees the sender's CANs
constexpr int kSenderReadNothing = -306;   // the first read of an empty file

// The two flag lists differ because the check type and streaming are asked for by the receiver
// through --ncg, while the sender is only told the packet size and whether to send a batch.
struct Mode {
  const char* name;
  std::vector<std::string> sendFlags;
  std::vector<std::string> receiveFlags;
  // Decides two things in the tests: whether the receiver is given a directory or a file name, and
  // whether the received bytes must match exactly or with padding.
  bool batch;
};

// kWidthCases picks entries 0, 1 and 7 by index, so a mode inserted before the last of these
// changes what those cases run; add new ones at the end. The names become parts of test names and
// must stay unique and free of spaces and punctuation.
const Mode kModes[] = {
    {"Checksum", {}, {"--ncg", "nak"}, false},
    {"Crc", {}, {"--ncg", "crc"}, false},
    {"OneK", {"--1k"}, {"--ncg", "crc"}, false},
    {"OneKChecksum", {"--1k"}, {"--ncg", "nak"}, false},
    {"Stream", {"--1k"}, {"--ncg", "stream"}, false},
    {"Batch", {"--batch"}, {"--batch", "--ncg", "crc"}, true},
    {"BatchChecksum", {"--batch"}, {"--batch", "--ncg", "nak"}, true},
    {"BatchOneK", {"--batch", "--1k"}, {"--batch", "--ncg", "crc"}, true},
    {"BatchStream", {"--batch", "--1k"}, {"--batch", "--ncg", "stream"}, true},
};

// GoogleTest finds this overload through the type's namespace and prints the name in failure
// messages, where it would otherwise dump the object's raw bytes.
void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

// One byte below, at and above the 128 and 1024 byte packet sizes, plus the empty and the one-byte
// file. 300 KiB fills 300 packets even at 1024 bytes each, so the protocol's one-byte packet
// number wraps past 255.
const std::size_t kSizes[] = {0, 1, 127, 128, 129, 1023, 1024, 1025, 300 * 1024};

// Generous bound for one transfer: a minute plus a second per kilobyte.
int timeoutFor(std::size_t bytes) { return 60 + static_cast<int>(bytes / 1024); }

// Takes the first list by value, so the flag lists in the constant tables are not changed.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Owned by the test rather than by runPair, so that logs and results can still be read after
// runPair returns. The exit codes start at 0, which looks like success, so a caller must rule out
// a failed start before it reads them.
struct Pair {
  XferProcess sender, receiver;
  int senderExit = 0, receiverExit = 0;
};

// Runs one sender and one receiver over a fresh null-modem to their ends.
void runPair(const testsupport::TempDir& dir, const std::vector<std::string>& sendArgs,
             const std::vector<std::string>& receiveArgs, int timeoutSeconds, Pair* pair,
             const char* senderProgram = XFER_PATH, const char* receiverProgram = XFER_PATH) {
  // Has to live until both waits below are over, since both processes talk through it.
  nullmodem::NullModem cable;
  std::string error;
  // A failed ASSERT returns from this function only, which is why it is void, hands its results
  // back through pair, and leaves the callers to ask HasFatalFailure.
  ASSERT_TRUE(cable.start(&error)) << error;
  XferOptions send{cable.slavePath(0), sendArgs, dir.subdir("source"), dir.file("sender.log"),
                   timeoutSeconds};
  XferOptions receive{cable.slavePath(1), receiveArgs, dir.subdir("target"),
                      dir.file("receiver.log"), timeoutSeconds};
  // The sender waits for the handshake, so it goes first and the receiver's first 'C' counts.
  ASSERT_TRUE(pair->sender.start(senderProgram, send, &error)) << error;
  ASSERT_TRUE(pair->receiver.start(receiverProgram, receive, &error)) << error;
  // Both processes are running before the first wait; waiting for the sender before starting the
  // receiver would leave it without a partner.
  pair->senderExit = pair->sender.wait();
  pair->receiverExit = pair->receiver.wait();
}

class EndToEnd : public ::testing::TestWithParam<std::tuple<Mode, std::size_t>> {};

TEST_P(EndToEnd, FileArrivesAsSent) {
  const Mode& mode = std::get<0>(GetParam());
  const std::size_t size = std::get<1>(GetParam());
  testsupport::TempDir dir("e2e");
  // The seed follows from the size, so each size has its own content and gets the same bytes on
  // every run; 128 bytes use seed 129.
  const Bytes content = testsupport::randomBytes(size, static_cast<std::uint32_t>(size + 1));
  ASSERT_TRUE(testsupport::writeFile(dir.subdir("source") + "/data.bin", content));
  const std::string target = dir.subdir("target");

  Pair pair;
  // In a batch the file name travels with the file, so the receiver only gets a directory. Without
  // one, the receiver names the file itself, here received.bin.
  runPair(dir, concat(concat({"send"}, mode.sendFlags), {"data.bin"}),
          concat(concat({"receive"}, mode.receiveFlags), {mode.batch ? target : "received.bin"}),
          timeoutFor(size), &pair);
  // Without both processes started there is nothing to compare, and the checks below would only
  // hide the real error.
  if (HasFatalFailure()) return;
  const std::string logs = "sender:\n" + pair.sender.log() + "receiver:\n" + pair.receiver.log();

  // Only without a batch: a batch announces the file first, so there an empty file is an ordinary
  // success and goes through the checks below.
  if (!mode.batch && size == 0) {
    // An empty file has no first packet: the sender stops and cancels the receiver.
    EXPECT_EQ(pair.senderExit, 1) << logs;
    EXPECT_EQ(pair.sender.results(), std::vector<int>{kSenderReadNothing}) << logs;
    EXPECT_EQ(pair.receiverExit, 1) << logs;
    EXPECT_EQ(pair.receiver.results(), std::vector<int>{kHandshakeCancelled}) << logs;
    return;
  }
  EXPECT_EQ(pair.senderExit, 0) << logs;
  EXPECT_EQ(pair.receiverExit, 0) << logs;
  EXPECT_EQ(pair.sender.results(), std::vector<int>{0}) << logs;
  EXPECT_EQ(pair.receiver.results(), std::vector<int>{0}) << logs;
  if (mode.batch) {
    // Compares the whole listing, so a stray or left-over file fails the test too.
    EXPECT_EQ(testsupport::listDirectory(target), std::vector<std::string>{"data.bin"});
    EXPECT_TRUE(testsupport::readFile(target + "/data.bin") == content) << logs;
  } else {
    // Without a batch the file's length is not sent, so the fill of the last packet stays in the
    // received file and the expected bytes are padded to match.
    Bytes got = testsupport::readFile(target + "/received.bin");
    EXPECT_TRUE(got == testsupport::paddedToRecord(content))
        << got.size() << " bytes received for " << size << "\n"
        << logs;
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, EndToEnd,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::ValuesIn(kSizes)),
                         [](const ::testing::TestParamInfo<EndToEnd::ParamType>& info) {
                           // Gives names such as BatchOneK_1025, one for each of the 81
                           // combinations. GoogleTest accepts only letters, digits and underscores
                           // here.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// One batch per file on the sending side, one receiver run taking the batches in turn: the
// receiver's next handshake may arrive before the sender has started the next file.
TEST(EndToEndBatches, SeveralFilesOneAfterAnother) {
  testsupport::TempDir dir("e2e");
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
  // The empty file sits in the middle, so the transfer after it shows that both sides carried on
  // properly.
  const std::size_t sizes[] = {1025, 0, 4000};
  std::vector<Bytes> contents;
  for (std::size_t i = 0; i < names.size(); ++i) {
    contents.push_back(testsupport::randomBytes(sizes[i], static_cast<std::uint32_t>(40 + i)));
    ASSERT_TRUE(testsupport::writeFile(dir.subdir("source") + "/" + names[i], contents.back()));
  }
  const std::string target = dir.subdir("target");
  Pair pair;
  // The count after --batches has to equal the number of files, because each file is its own batch
  // here.
  runPair(dir, concat({"send", "--batch", "--1k"}, names),
          {"receive", "--batch", "--batches", "3", target}, 120, &pair);
  if (HasFatalFailure()) return;
  const std::string logs = "sender:\n" + pair.sender.log() + "receiver:\n" + pair.receiver.log();
  EXPECT_EQ(pair.senderExit, 0) << logs;
  EXPECT_EQ(pair.receiverExit, 0) << logs;
  // One result per batch. The parentheses matter: they make three zeros, where braces would make
  // the two elements 3 and 0.
  EXPECT_EQ(pair.sender.results(), std::vector<int>(3, 0)) << logs;
  EXPECT_EQ(pair.receiver.results(), std::vector<int>(3, 0)) << logs;
  EXPECT_EQ(testsupport::listDirectory(target), names);
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_TRUE(testsupport::readFile(target + "/" + names[i]) == contents[i]) << names[i];
}

// Several files in one batch: the sender hands each next file over with tqNextFile, the
// receiver takes them all in one run, with the 32-bit and the 16-bit sender.
TEST(EndToEndBatches, SeveralFilesInOneBatch) {
  // Only the sender changes; runPair's default keeps the 32-bit program as receiver in both
  // rounds.
  for (const char* program : {XFER_PATH, XFER16_PATH}) {
    SCOPED_TRACE(program);
    // Created anew in each round, so files received in the first cannot pass for those of the
    // second.
    testsupport::TempDir dir("e2e");
    const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
    const std::size_t sizes[] = {1025, 0, 4000};
    std::vector<Bytes> contents;
    for (std::size_t i = 0; i < names.size(); ++i) {
      contents.push_back(testsupport::randomBytes(sizes[i], static_cast<std::uint32_t>(50 + i)));
      ASSERT_TRUE(testsupport::writeFile(dir.subdir("source") + "/" + names[i], contents.back()));
    }
    const std::string target = dir.subdir("target");
    Pair pair;
    runPair(dir, concat({"send", "--one-batch", "--1k"}, names),
            {"receive", "--batch", "--batches", "1", target}, 120, &pair, program);
    if (HasFatalFailure()) return;
    const std::string logs = "sender:\n" + pair.sender.log() + "receiver:\n" + pair.receiver.log();
    EXPECT_EQ(pair.senderExit, 0) << logs;
    EXPECT_EQ(pair.receiverExit, 0) << logs;
    // One batch gives one result however many files it holds, unlike the three results of the test
    // above.
    EXPECT_EQ(pair.sender.results(), std::vector<int>{0}) << logs;
    EXPECT_EQ(pair.receiver.results(), std::vector<int>{0}) << logs;
    EXPECT_EQ(testsupport::listDirectory(target), names);
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_TRUE(testsupport::readFile(target + "/" + names[i]) == contents[i]) << names[i];
  }
}

// The 32-bit and the 16-bit driver are separate libraries speaking one protocol.
struct WidthCase {
  const char* name;
  const char* sender;
  const char* receiver;
  // A copy of a kModes entry, so that table has to be defined earlier in the file to be filled in
  // first.
  Mode mode;
};

// Entry 7 is BatchOneK, 0 is Checksum and 1 is Crc: the batch runs in both directions, each of the
// plain modes in one.
const WidthCase kWidthCases[] = {
    {"ThirtyTwoToSixteenBatch", XFER_PATH, XFER16_PATH, kModes[7]},
    {"SixteenToThirtyTwoBatch", XFER16_PATH, XFER_PATH, kModes[7]},
    {"ThirtyTwoToSixteenChecksum", XFER_PATH, XFER16_PATH, kModes[0]},
    {"SixteenToThirtyTwoCrc", XFER16_PATH, XFER_PATH, kModes[1]},
};

void PrintTo(const WidthCase& c, std::ostream* out) { *out << c.name; }

class EndToEndWidths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(EndToEndWidths, FileArrivesAsSent) {
  const WidthCase& c = GetParam();
  testsupport::TempDir dir("e2e");
  // 5000 is a multiple of neither packet size: it leaves 904 bytes after four 1024-byte packets
  // and 8 after 39 of 128, so the last packet is always partly filled.
  const Bytes content = testsupport::randomBytes(5000, 77);
  ASSERT_TRUE(testsupport::writeFile(dir.subdir("source") + "/data.bin", content));
  const std::string target = dir.subdir("target");
  Pair pair;
  runPair(
      dir, concat(concat({"send"}, c.mode.sendFlags), {"data.bin"}),
      concat(concat({"receive"}, c.mode.receiveFlags), {c.mode.batch ? target : "received.bin"}),
      120, &pair, c.sender, c.receiver);
  if (HasFatalFailure()) return;
  const std::string logs = "sender:\n" + pair.sender.log() + "receiver:\n" + pair.receiver.log();
  EXPECT_EQ(pair.senderExit, 0) << logs;
  EXPECT_EQ(pair.receiverExit, 0) << logs;
  const Bytes expected = c.mode.batch ? content : testsupport::paddedToRecord(content);
  const std::string name = c.mode.batch ? "/data.bin" : "/received.bin";
  EXPECT_TRUE(testsupport::readFile(target + name) == expected) << logs;
}

INSTANTIATE_TEST_SUITE_P(Drivers, EndToEndWidths, ::testing::ValuesIn(kWidthCases),
                         [](const ::testing::TestParamInfo<WidthCase>& info) {
                           return std::string(info.param.name);
                         });

// ZMODEM, our sender to our receiver: several files in one session (an empty one, a space in
// a name), on a clean line and on one that loses and damages bytes both ways.
struct ZmodemLine {
  const char* name;
  double drop;
  double flip;
};

class EndToEndZmodem : public ::testing::TestWithParam<ZmodemLine> {};

TEST_P(EndToEndZmodem, SeveralFilesInOneSession) {
  const ZmodemLine& line = GetParam();
  testsupport::TempDir dir("e2e");
  const std::vector<std::string> names = {"a.bin", "empty.bin", "with space.txt"};
  // The long file gives a faulty line room to do harm, and the two after it show that the session
  // goes on afterwards.
  const std::size_t sizes[] = {200000, 0, 4000};
  std::vector<Bytes> contents;
  for (std::size_t i = 0; i < names.size(); ++i) {
    contents.push_back(testsupport::randomBytes(sizes[i], static_cast<std::uint32_t>(90 + i)));
    ASSERT_TRUE(testsupport::writeFile(dir.subdir("source") + "/" + names[i], contents.back()));
  }
  const std::string target = dir.subdir("target");
  nullmodem::CableOptions options;
  // Both directions get the same rates, so the receiver's replies are hit as well as the file
  // data.
  for (nullmodem::LineOptions& direction : options.direction) {
    direction.dropProbability = line.drop;
    direction.flipProbability = line.flip;
  }
  // Fixed, so that a failure on a faulty line can be tried again with the same setting.
  options.seed = 7;
  // Declared before the two processes and so destroyed after them.
  nullmodem::NullModem cable;
  std::string error;
  ASSERT_TRUE(cable.start(options, &error)) << error;
  XferProcess sender, receiver;
  ASSERT_TRUE(sender.start(XFER_PATH,
                           {cable.slavePath(0), concat({"send", "--zmodem"}, names),
                            dir.subdir("source"), dir.file("sender.log"), 60},
                           &error))
      << error;
  ASSERT_TRUE(receiver.start(
      XFER_PATH,
      {cable.slavePath(1), {"receive", "--zmodem", target}, target, dir.file("receiver.log"), 60},
      &error))
      << error;
  const int senderExit = sender.wait();
  const int receiverExit = receiver.wait();
  const std::string logs = "sender:\n" + sender.log() + "receiver:\n" + receiver.log();
  EXPECT_EQ(senderExit, 0) << logs;
  EXPECT_EQ(receiverExit, 0) << logs;
  // The sent names must come back unchanged, including the one with a space, with no partial file
  // beside them.
  EXPECT_EQ(testsupport::listDirectory(target), names) << logs;
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_TRUE(testsupport::readFile(target + "/" + names[i]) == contents[i]) << names[i];
}

// No line both drops and flips, so the name of a failing case tells which kind of damage was not
// recovered from.
const ZmodemLine kZmodemLines[] = {
    {"Clean", 0, 0},
    {"DropsBothWays", 2e-4, 0},
    {"FlipsBothWays", 0, 2e-4},
};

INSTANTIATE_TEST_SUITE_P(Lines, EndToEndZmodem, ::testing::ValuesIn(kZmodemLines),
                         [](const ::testing::TestParamInfo<ZmodemLine>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

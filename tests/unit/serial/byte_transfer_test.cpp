// Byte transfer, push-back, draining, queue counts and line-error flags on the fake device.
#include <climits>
#include <functional>

#include "serial_test.h"

namespace {

using fake::Op;
using tamrel::comm::kCeBreak;
using tamrel::comm::kCeFrame;
using tamrel::comm::kCeOverrun;
using tamrel::comm::kCeRxParity;

// Each test starts with port 0 open on the fake. The tests script the device through
// fake::device() and fake::FailCall, make the Sio calls, then check the results against the log
// and the device's state.
class TransferTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    Open(0);
  }
  // Bytes are added at the back of the input, so a second call queues behind what still waits
  // instead of replacing it.
  static void Arrive(std::initializer_list<uint8_t> bytes) {
    fake::device().input.insert(fake::device().input.end(), bytes);
  }
};

TEST_F(TransferTest, SioGetcWithNothingWaitingAsksOnlyForTheStatus) {
  EXPECT_EQ(SioGetc(0), -100);
  EXPECT_EQ(fake::Ops(), std::vector<Op>{Op::ClearCommError});
}

// Bytes from 128 up must come back positive, because negative results such as -100 (nothing there)
// and -103 (device failure) have their own meaning.
TEST_F(TransferTest, SioGetcReturnsEachByteAsZeroTo255) {
  Arrive({0, 128, 200, 255});
  for (int32_t expected : {0, 128, 200, 255}) EXPECT_EQ(SioGetc(0), expected);
  EXPECT_EQ(SioGetc(0), -100);
}

TEST_F(TransferTest, SioGetcGivesMinus100WhenTheReadDeliversNothing) {
  fake::device().reportedInQueue = 3;  // the count says bytes wait, the read finds none
  EXPECT_EQ(SioGetc(0), -100);
  EXPECT_EQ(fake::CallsOf(Op::ReadFile).size(), 1u);
}

// The slot holds one byte, cut to its low 8 bits: 321 is 0x141 and comes back as 0x41, that is 65,
// while -1 comes back as 255. A pushed zero is accepted with 0 but nothing is handed back for it.
TEST_F(TransferTest, PushBackRules) {
  const struct {
    const char* what;
    std::vector<int32_t> pushed;
    std::vector<uint8_t> line;
    std::vector<int32_t> reads;
  } cases[] = {
      {"a byte comes back first", {65}, {7}, {65, 7, -100}},
      {"a zero is not handed back", {0}, {7}, {7, -100}},
      {"a high byte is not negative", {200}, {}, {200, -100}},
      {"only the low 8 bits count", {321}, {}, {65, -100}},
      {"-1 hands back 255", {-1}, {}, {255, -100}},
      {"the second replaces the first", {1, 2}, {}, {2, -100}},
  };
  // The cases share one open port. Each list of reads ends in -100, which shows that slot and line
  // are both empty before the next case starts.
  for (const auto& c : cases) {
    fake::device().input.assign(c.line.begin(), c.line.end());
    for (int32_t byte : c.pushed) ASSERT_EQ(SioUnGetc(0, byte), 0) << c.what;
    std::vector<int32_t> reads;
    for (size_t i = 0; i < c.reads.size(); ++i) reads.push_back(SioGetc(0));
    EXPECT_EQ(reads, c.reads) << c.what;
  }
}

TEST_F(TransferTest, SioGetcDeliversThePushedBackByteWithoutTouchingTheDevice) {
  ASSERT_EQ(SioUnGetc(0, 65), 0);
  fake::ClearLog();
  EXPECT_EQ(SioGetc(0), 65);
  EXPECT_TRUE(fake::device().calls.empty());
}

// Ten bytes wait and the buffer has room for ten, yet the first call returns 1: the pushed-back
// byte is not joined with bytes from the line. The second call then gets all ten.
TEST_F(TransferTest, SioGetsDeliversThePushedBackByteAloneThenTheWaitingBytes) {
  Arrive({10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  ASSERT_EQ(SioUnGetc(0, 'P'), 0);
  fake::ClearLog();
  char buffer[10] = {};
  EXPECT_EQ(SioGets(0, buffer, 10), 1);
  EXPECT_EQ(buffer[0], 'P');
  EXPECT_TRUE(fake::device().calls.empty());
  EXPECT_EQ(SioGets(0, buffer, 10), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], 10 + i);
  EXPECT_EQ(fake::Ops(), std::vector<Op>{Op::ReadFile});  // no status query first
}

// Six bytes are taken as 4 and then 2. The second call asks for 8 and returns the short count, so
// a caller must go by the result and not by the count it asked for.
TEST_F(TransferTest, SioGetsReadsAtMostCountAndZeroWhenNothingWaits) {
  char buffer[8] = {};
  EXPECT_EQ(SioGets(0, buffer, 8), 0);
  Arrive({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(SioGets(0, buffer, 4), 4);
  EXPECT_EQ(fake::CallsOf(Op::ReadFile).back().args, std::vector<uint32_t>{4});
  EXPECT_EQ(SioGets(0, buffer, 8), 2);
  EXPECT_EQ(buffer[1], 6);
}

// Bad arguments are turned away before the slot or the device is touched. A negative count let
// through to the device's uint32_t count would become a huge one.
TEST_F(TransferTest, BlockCallsWithoutABufferOrCountMoveNothing) {
  Arrive({1, 2});
  ASSERT_EQ(SioUnGetc(0, 9), 0);
  fake::ClearLog();
  char buffer[4] = {};
  for (int32_t count : {0, -1, INT_MIN}) {
    EXPECT_EQ(SioGets(0, buffer, count), 0);
    EXPECT_EQ(SioPuts(0, "ab", count), 0);
  }
  EXPECT_EQ(SioGets(0, nullptr, 4), 0);
  EXPECT_EQ(SioPuts(0, nullptr, 4), 0);
  EXPECT_TRUE(fake::device().calls.empty());
  EXPECT_EQ(SioGetc(0), 9);  // the slot was left alone
}

// 511 is 0x1FF and -1 has all its bits set, so both go out as 255; 0x141 goes out as 0x41.
TEST_F(TransferTest, SioPutcSendsTheLowByte) {
  EXPECT_EQ(SioPutc(0, 511), 0);
  EXPECT_EQ(SioPutc(0, -1), 0);
  EXPECT_EQ(SioPutc(0, 0x141), 0);
  EXPECT_EQ(fake::device().output, (std::vector<uint8_t>{255, 255, 0x41}));
}

// A write that the line took nothing of within its time-out says so, instead of passing
// for one that went.
TEST_F(TransferTest, WritesTheDeviceTookNothingOfAreTimedOut) {
  // With a limit of 0 the fake's WriteFile succeeds but reports 0 bytes written. That is a
  // different outcome from a failed write, which gives -103.
  fake::device().writeLimit = 0;
  EXPECT_EQ(SioPutc(0, 'a'), TAMREL_ERR_TIMEOUT);
  EXPECT_EQ(SioPuts(0, "abc", 3), TAMREL_ERR_TIMEOUT);
  EXPECT_TRUE(fake::device().output.empty());
}

TEST_F(TransferTest, SioPutsReturnsTheCountTheDeviceTook) {
  char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  EXPECT_EQ(SioPuts(0, all, 256), 256);
  ASSERT_EQ(fake::device().output.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(fake::device().output[i], i);
  // A partly taken write is no error: of five bytes the device takes three, and the caller learns
  // from the 3 that two are left to send.
  fake::device().writeLimit = 3;
  EXPECT_EQ(SioPuts(0, "abcde", 5), 3);
}

// The fake's PurgeComm does not touch the input, and bytes leave it through ReadFile, so the empty
// input shows that SioRxClear reads the waiting bytes away.
TEST_F(TransferTest, SioRxClearDiscardsThePushedBackByteAndEverythingWaiting) {
  Arrive({1, 2, 3});
  ASSERT_EQ(SioUnGetc(0, 4), 0);
  EXPECT_EQ(SioRxClear(0), 0);
  EXPECT_TRUE(fake::device().input.empty());
  EXPECT_EQ(SioGetc(0), -100);
  EXPECT_EQ(SioRxQue(0), 0);
}

TEST_F(TransferTest, QueueCountsComeFromTheStatusQuery) {
  ASSERT_EQ(SioUnGetc(0, 4), 0);
  EXPECT_EQ(SioRxQue(0), 0);  // the pushed-back byte is not counted
  Arrive({1, 2, 3, 4, 5});
  fake::device().outQueue = 7;
  EXPECT_EQ(SioRxQue(0), 5);
  EXPECT_EQ(SioTxQue(0), 7);
}

// The mask is applied to the answer after the device has given up its flags. With frame and parity
// errors pending, a mask of parity and break returns parity alone, and the frame error is gone for
// later calls too.
TEST_F(TransferTest, SioStatusReportsThePendingFlagsOnceAndMasksThem) {
  fake::device().lineErrors = kCeFrame | kCeBreak | kCeOverrun;
  EXPECT_EQ(SioStatus(0, -1), static_cast<int32_t>(kCeFrame | kCeBreak | kCeOverrun));
  EXPECT_EQ(SioStatus(0, -1), 0);
  fake::device().lineErrors = kCeFrame | kCeRxParity;
  EXPECT_EQ(SioStatus(0, kCeRxParity | kCeBreak), static_cast<int32_t>(kCeRxParity));
  fake::device().lineErrors = kCeFrame;
  EXPECT_EQ(SioStatus(0, 0), 0);
  EXPECT_EQ(fake::device().lineErrors, 0u);  // masked out, yet cleared on the device
}

// ClearCommError reports the line errors and clears them in one step. A caller that wants the
// flags must call SioStatus before these three, or they are lost.
TEST_F(TransferTest, EveryStatusQueryClearsTheFlagsForSioStatus) {
  const std::function<int32_t()> queries[] = {[] { return SioGetc(0); }, [] { return SioRxQue(0); },
                                              [] { return SioTxQue(0); }};
  for (const auto& query : queries) {
    fake::device().lineErrors = kCeFrame;
    query();
    EXPECT_EQ(SioStatus(0, -1), 0);
  }
}

TEST_F(TransferTest, SioTxClearDiscardsTheOutputQueue) {
  EXPECT_EQ(SioTxClear(0), 0);
  ASSERT_EQ(fake::CallsOf(Op::PurgeComm).size(), 1u);
  EXPECT_EQ(fake::CallsOf(Op::PurgeComm).at(0).args, std::vector<uint32_t>{1 | 4});
}

// What each call gives when one device operation fails, and whether the error is kept.
struct TransferFailure {
  const char* name;
  Op failing;
  std::function<int32_t()> call;
  int32_t result;
  // True when SioWinError must give the new error afterwards, false when it must still give the
  // earlier one.
  bool stored;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// struct's raw bytes.
void PrintTo(const TransferFailure& value, std::ostream* out) { *out << value.name; }

// At namespace scope so that the captureless lambdas in the table can use it.
char buffer[16];

// The result alone does not tell whether the error is kept: both RxClear rows return 0 and still
// store it, while the other rows that return 0 do not.
const TransferFailure kFailures[] = {
    {"PutcWrite", Op::WriteFile, [] { return SioPutc(0, 'a'); }, -103, true},
    {"PutsWrite", Op::WriteFile, [] { return SioPuts(0, "abc", 3); }, -103, true},
    {"GetcStatus", Op::ClearCommError, [] { return SioGetc(0); }, -103, true},
    {"GetcRead", Op::ReadFile, [] { return SioGetc(0); }, -103, true},
    {"GetsRead", Op::ReadFile, [] { return SioGets(0, buffer, 16); }, -103, true},
    {"RxClearRead", Op::ReadFile, [] { return SioRxClear(0); }, 0, true},
    {"RxClearStatus", Op::ClearCommError, [] { return SioRxClear(0); }, 0, true},
    {"TxClearPurge", Op::PurgeComm, [] { return SioTxClear(0); }, 0, false},
    {"RxQueStatus", Op::ClearCommError, [] { return SioRxQue(0); }, 0, false},
    {"TxQueStatus", Op::ClearCommError, [] { return SioTxQue(0); }, 0, false},
    {"StatusQuery", Op::ClearCommError, [] { return SioStatus(0, -1); }, 0, false},
};

class TransferFails : public TransferTest, public ::testing::WithParamInterface<TransferFailure> {};

TEST_P(TransferFails, GivesItsResultAndKeepsTheErrorOnlyFor103) {
  // Storing 5 beforehand makes both outcomes visible: 1117 if the call kept its own error, 5 if it
  // left the stored one alone.
  StoreSystemError(5);
  Arrive({1, 2, 3});
  fake::device().outQueue = 3;
  fake::device().lineErrors = kCeFrame;
  fake::FailCall(GetParam().failing, 1117);
  EXPECT_EQ(GetParam().call(), GetParam().result);
  EXPECT_EQ(SioWinError(), GetParam().stored ? 1117 : 5);
  // Failed calls are logged too, so this proves that the call reached the operation meant to fail.
  EXPECT_FALSE(fake::CallsOf(GetParam().failing).empty());
}

INSTANTIATE_TEST_SUITE_P(EachFailure, TransferFails, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The failing ClearCommError leaves its output record unwritten, so the count of 2 from port 1
// would still be there to read. SioGetc must go by the return value, or it would go on to
// ReadFile.
TEST_F(TransferTest, AFailedStatusQueryIsNotMistakenForWaitingBytes) {
  Open(1);
  fake::device().input = {1, 2};
  ASSERT_EQ(SioRxQue(1), 2);  // the shared status record now holds a count
  fake::FailCall(Op::ClearCommError, 31, 1);
  EXPECT_EQ(SioGetc(0), -103);
  EXPECT_TRUE(fake::CallsOf(Op::ReadFile).empty());
}

TEST_F(TransferTest, AFailedReadLeavesThePushedBackSlotAlone) {
  Arrive({1});
  // Fails the next read and is then used up, unlike the rule further down, which fails every later
  // read.
  fake::FailCall(Op::ReadFile, 31, 1);
  EXPECT_EQ(SioGetc(0), -103);
  ASSERT_EQ(SioUnGetc(0, 50), 0);
  fake::FailCall(Op::ReadFile, 31);
  // The pushed-back byte is delivered without a read, so the failing rule does not show until the
  // call after it.
  EXPECT_EQ(SioGetc(0), 50);
  EXPECT_EQ(SioGetc(0), -103);
}

}  // namespace

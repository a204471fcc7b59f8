// The receive buffer behind SioGetc: one status query and one read fetch what the device
// holds, later calls are served without touching the device, and every other call that
// looks at received bytes (SioGets, SioRxQue, SioRxClear, SioDone) sees the buffered ones.
#include "serial_test.h"

namespace {

using fake::Op;
using tamrel::kReceiveBufferSize;

class ReceiveBufferTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    Open(0);
  }
  // Bytes 0, 1, 2, ... (mod 256) arrive at the device.
  static void ArriveCounting(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) fake::device().input.push_back(static_cast<uint8_t>(i));
  }
  // Makes the first SioGetc fetch a block and checks the byte it returns.
  static void FetchFirstBlock() {
    ASSERT_EQ(SioGetc(0), 0);
    fake::ClearLog();
  }
};

TEST_F(ReceiveBufferTest, OneQueryAndOneReadFetchWhatWaitsAndServeTheRest) {
  ArriveCounting(5);
  EXPECT_EQ(SioGetc(0), 0);
  EXPECT_EQ(fake::Ops(), (std::vector<Op>{Op::ClearCommError, Op::ReadFile}));
  EXPECT_EQ(fake::CallsOf(Op::ReadFile).at(0).args, std::vector<uint32_t>{5});
  fake::ClearLog();
  for (int32_t expected : {1, 2, 3, 4}) EXPECT_EQ(SioGetc(0), expected);
  EXPECT_TRUE(fake::device().calls.empty());  // served from the buffer
  EXPECT_EQ(SioGetc(0), -100);
  EXPECT_EQ(fake::Ops(), std::vector<Op>{Op::ClearCommError});
}

TEST_F(ReceiveBufferTest, AReadTakesAtMostTheBuffersSizeAndTheDeviceKeepsTheRest) {
  ArriveCounting(kReceiveBufferSize + 300);
  FetchFirstBlock();
  EXPECT_EQ(fake::device().input.size(), 300u);
  EXPECT_EQ(SioRxQue(0), static_cast<int32_t>(kReceiveBufferSize - 1 + 300));
  for (uint32_t i = 1; i < kReceiveBufferSize + 300; ++i) {
    ASSERT_EQ(SioGetc(0), static_cast<int32_t>(i % 256)) << "byte " << i;
  }
  EXPECT_EQ(SioGetc(0), -100);
  const auto reads = fake::CallsOf(Op::ReadFile);
  ASSERT_EQ(reads.size(), 1u);  // the second block
  EXPECT_EQ(reads.at(0).args, std::vector<uint32_t>{300});
}

TEST_F(ReceiveBufferTest, SioRxQueCountsTheBufferedBytesAndTheDevicesButNotThePushedBackOne) {
  ArriveCounting(10);
  FetchFirstBlock();
  EXPECT_EQ(SioRxQue(0), 9);
  ArriveCounting(3);
  EXPECT_EQ(SioRxQue(0), 12);
  ASSERT_EQ(SioUnGetc(0, 7), 0);
  EXPECT_EQ(SioRxQue(0), 12);
  fake::FailCall(Op::ClearCommError, 31, 1);
  EXPECT_EQ(SioRxQue(0), 9);  // the device's count is unknown, the buffer's is not
}

TEST_F(ReceiveBufferTest, APushedBackByteComesBeforeTheBufferedOnes) {
  ArriveCounting(kReceiveBufferSize);
  FetchFirstBlock();
  ASSERT_EQ(SioUnGetc(0, 200), 0);
  EXPECT_EQ(SioGetc(0), 200);
  EXPECT_EQ(SioGetc(0), 1);
  EXPECT_EQ(SioGetc(0), 2);
  EXPECT_TRUE(fake::device().calls.empty());
}

TEST_F(ReceiveBufferTest, SioRxClearDiscardsThePushedBackByteTheBufferAndTheDevice) {
  // A full buffer and two and a half blocks more.
  ArriveCounting(kReceiveBufferSize + kReceiveBufferSize * 5 / 2);
  FetchFirstBlock();
  ASSERT_EQ(SioUnGetc(0, 9), 0);
  EXPECT_EQ(SioRxClear(0), 0);
  EXPECT_TRUE(fake::device().input.empty());
  EXPECT_EQ(SioRxQue(0), 0);
  EXPECT_EQ(SioGetc(0), -100);
  // Drained in blocks of the buffer's size, not byte by byte.
  EXPECT_EQ(fake::CallsOf(Op::ReadFile).size(), 3u);
}

TEST_F(ReceiveBufferTest, SioGetsHandsOutTheBufferedBytesFirstAndAlone) {
  ArriveCounting(6);
  FetchFirstBlock();
  ArriveCounting(4);
  char buffer[16] = {};
  EXPECT_EQ(SioGets(0, buffer, 3), 3);
  EXPECT_EQ(std::vector<char>(buffer, buffer + 3), (std::vector<char>{1, 2, 3}));
  EXPECT_EQ(SioGets(0, buffer, 16), 2);
  EXPECT_EQ(std::vector<char>(buffer, buffer + 2), (std::vector<char>{4, 5}));
  EXPECT_TRUE(fake::device().calls.empty());
  EXPECT_EQ(SioGets(0, buffer, 16), 4);  // then the device, read directly
  EXPECT_EQ(fake::Ops(), std::vector<Op>{Op::ReadFile});
}

TEST_F(ReceiveBufferTest, AFailedReadLosesNothingAndIsReportedOnce) {
  ArriveCounting(3);
  fake::FailCall(Op::ReadFile, 1117, 1);
  EXPECT_EQ(SioGetc(0), -103);
  EXPECT_EQ(SioWinError(), 1117);
  EXPECT_EQ(SioRxQue(0), 3);  // still on the device
  for (int32_t expected : {0, 1, 2, -100}) EXPECT_EQ(SioGetc(0), expected);
}

TEST_F(ReceiveBufferTest, AFailedQueryAfterTheBufferRanDryIsReported) {
  ArriveCounting(2);
  FetchFirstBlock();
  EXPECT_EQ(SioGetc(0), 1);
  fake::FailCall(Op::ClearCommError, 31, 1);
  EXPECT_EQ(SioGetc(0), -103);
  EXPECT_EQ(SioWinError(), 31);
}

TEST_F(ReceiveBufferTest, ServingFromTheBufferLeavesTheLineErrorsForSioStatus) {
  ArriveCounting(3);
  FetchFirstBlock();
  fake::device().lineErrors = tamrel::comm::kCeFrame;
  EXPECT_EQ(SioGetc(0), 1);
  EXPECT_EQ(SioStatus(0, -1), static_cast<int32_t>(tamrel::comm::kCeFrame));
}

TEST_F(ReceiveBufferTest, ClosingDiscardsTheBufferedBytesAndKeepsThePushedBackOne) {
  ArriveCounting(5);
  FetchFirstBlock();
  ASSERT_EQ(SioUnGetc(0, 42), 0);
  ASSERT_EQ(SioDone(0), 1);
  Open(0);
  EXPECT_EQ(SioRxQue(0), 0);
  EXPECT_EQ(SioGetc(0), 42);
  EXPECT_EQ(SioGetc(0), -100);
}

TEST_F(ReceiveBufferTest, EachPortHasItsOwnBuffer) {
  Open(1);
  ArriveCounting(4);  // the fake has one line: port 0 takes all of it
  FetchFirstBlock();
  ArriveCounting(2);
  EXPECT_EQ(SioGetc(1), 0);
  EXPECT_EQ(SioGetc(1), 1);
  EXPECT_EQ(SioGetc(1), -100);
  for (int32_t expected : {1, 2, 3, -100}) EXPECT_EQ(SioGetc(0), expected);
}

// SioWaitRx answers at once for bytes the library already holds, and otherwise waits on the
// device for the time asked.
TEST_F(ReceiveBufferTest, WaitingForInputLooksAtTheHeldBytesBeforeTheDevice) {
  ArriveCounting(2);
  FetchFirstBlock();
  EXPECT_EQ(SioWaitRx(0, 5000), 1);  // one byte still buffered
  ASSERT_EQ(SioGetc(0), 1);
  ASSERT_EQ(SioUnGetc(0, 9), 0);
  EXPECT_EQ(SioWaitRx(0, 5000), 1);  // the pushed-back one
  EXPECT_TRUE(fake::device().calls.empty());
  ASSERT_EQ(SioGetc(0), 9);

  EXPECT_EQ(SioWaitRx(0, 5000), 0);  // nothing anywhere: the device waited
  ArriveCounting(1);
  EXPECT_EQ(SioWaitRx(0, -7), 1);  // a negative time waits for nothing
  const auto waits = fake::CallsOf(Op::WaitCommInput);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits.at(0).args, std::vector<uint32_t>{5000});
  EXPECT_EQ(waits.at(1).args, std::vector<uint32_t>{0});
}

TEST_F(ReceiveBufferTest, AFailedWaitIsReportedWithTheSystemsCode) {
  fake::FailCall(Op::WaitCommInput, fake::kErrorGenFailure, 1);
  EXPECT_EQ(SioWaitRx(0, 1000), -103);
  EXPECT_EQ(SioWinError(), static_cast<int32_t>(fake::kErrorGenFailure));
  EXPECT_EQ(SioWaitRx(-1, 1000), -1);
  EXPECT_EQ(SioWaitRx(1, 1000), -3);
}

}  // namespace

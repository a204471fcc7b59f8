// Claiming, starting, querying and abandoning: the control functions.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "driver_fixture.h"

using namespace ferrow;
using namespace ferrow_test;

namespace {

// The calls build on one another: releasing with port 7 frees the claim on port 2, and only that
// lets the later claim of port 3 succeed.
TEST(Control, AcquireIsRefusedWhileClaimedAndWorksAfterRelease) {
  DriverUnderTest d;
  EXPECT_EQ(d.driver.Release(0), -315);  // not claimed
  EXPECT_EQ(d.driver.Acquire(2), 0);
  EXPECT_EQ(d.driver.Port(), 2);
  EXPECT_EQ(d.driver.Acquire(2), -301);  // even for the same port
  EXPECT_EQ(d.driver.Acquire(3), -301);
  EXPECT_EQ(d.driver.Release(7), 0);  // the port is not examined
  EXPECT_EQ(d.data.AcquiredPort, -1);
  EXPECT_EQ(d.driver.Port(), -1);
  EXPECT_EQ(d.driver.Acquire(3), 0);
  EXPECT_EQ(d.data.CrcTable[1], 0x1021);  // built by the claim
}

// The port given to tqAcquire is the one every serial call of a transfer goes to, and the
// one its lines name, in the sender, the receiver and the stop that sends the CANs.
TEST(Control, TheAcquiredPortCarriesEveryCallAndLine) {
  for (bool send : {true, false}) {
    SCOPED_TRACE(send ? "send" : "receive");
    DriverUnderTest d;
    // Parameter passes d.port to the driver, so it has to match the claimed port; left at 0, the
    // outcome check below would read -315 instead of -309.
    d.port = 3;
    ASSERT_EQ(d.driver.Acquire(3), 0);
    d.driver.Debug(2);
    d.host.PutFile("f", B("data"));
    if (send) {
      d.host.Arrive({'C'});
      ASSERT_EQ(d.driver.StartTx(3, "f", 0, 0), 1);
    } else {
      ASSERT_EQ(d.driver.StartRx(3, "g", 'C', 0), 1);
    }
    std::vector<std::string> lines;
    const Int waiting = send ? 212 : 302;  // for the reply to a packet, for a packet
    for (int calls = 0; calls < 200 && d.driver.RunSteps(3) == 1; ++calls) {
      // Reading empties the ring, so each call's lines are moved out before the next call adds
      // more.
      for (std::string& line : d.Lines()) lines.push_back(line);
      // The cancel is held back until the transfer waits for the far end, so the sender has a
      // packet out and the receiver is past its start when the CANs arrive.
      if (d.data.Session.State == waiting) d.host.Arrive({24, 24});  // the far end cancels
      d.host.Sleep(5);
    }
    // The call that ends the transfer does not return 1, so the loop body is skipped for it; its
    // lines, the error line among them, are collected here.
    for (std::string& line : d.Lines()) lines.push_back(line);
    EXPECT_EQ(d.Parameter(0), -309);
    EXPECT_EQ(d.host.ports, std::set<int32_t>{3});
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      // rfind from position 0 can match only at the start, which makes this a prefix test. Port 3
      // is written as COM4, since ports count from 0.
      EXPECT_EQ(line.rfind(line[0] == '!' ? "!COM4:" : "COM4:", 0), 0u) << line;
    }
    // 18 is the length of the expected text with its closing space, so the whole code is compared
    // and the wording after it is left open.
    EXPECT_EQ(lines.back().substr(0, 18), "!COM4: ERROR -309 ");
    // Only the last three bytes are compared, because what was sent before the cancel differs
    // between sender and receiver.
    Bytes tail(d.host.sent.end() - 3, d.host.sent.end());
    EXPECT_EQ(tail, (Bytes{24, 24, 24}));
  }
}

TEST_F(DriverTest, OtherPortsAreRefusedAndChangeNothing) {
  d.host.PutFile("f", B("x"));
  EXPECT_EQ(d.driver.StartTx(1, "f", 0, 0), -315);
  EXPECT_EQ(d.driver.StartRx(1, "f", 'C', 0), -315);
  EXPECT_EQ(d.driver.GetParameter(1, 0), -315);
  EXPECT_EQ(d.data.Session.State, 0);
  int32_t calls = d.data.DriverCalls;
  EXPECT_EQ(d.driver.RunSteps(1), -315);
  EXPECT_EQ(d.data.DriverCalls, calls + 1);  // counted before the port check
  EXPECT_EQ(d.driver.RunSteps(0), 0);        // idle right after the claim
}

// The stored level is the argument's low two bits: 7 (binary 111) gives 3, 4 (100) gives 0, and
// -1, with all bits set, gives 3.
TEST_F(DriverTest, DebugKeepsTwoBits) {
  EXPECT_EQ(d.driver.Debug(7), 3);
  EXPECT_EQ(d.driver.Debug(4), 0);
  EXPECT_EQ(d.driver.Debug(-1), 3);
  EXPECT_EQ(d.data.DebugLevel, 3);
}

TEST_F(DriverTest, EverySelector) {
  TransferSession& t = d.data.Session;
  t.LastError = -309;
  t.ErrorState = 212;
  t.PacketNumber = 17;
  t.State = 207;
  t.FileSize = 123456;
  t.NakCount = 3;
  // Both bytes are read back as signed values: 0xF0 is 240 - 256 = -16, and 0x80 is 128 - 256 =
  // -128.
  d.data.LastByteReceived = 0xF0;
  d.data.LastPutResult = 0x80;
  d.data.BytesReceived = 1000;
  d.data.BytesSent = 2000;
  d.data.DriverCalls = 42;
  t.FilesDone = 2;
  t.FileBytesDone = 70000;
  t.FileBytesTotal = 90000;
  t.Machine = MachineId::kXySender;  // in 207, the EOT's wait: the ending
  // The index is the selector, so the order here is the interface applications rely on; a new
  // selector belongs at the end.
  const int32_t expected[] = {-309, 212,  17,   207, 123456, 3,     0,     -16,
                              -128, 1000, 2000, 42,  2,      70000, 90000, 3};
  for (int selector = 0; selector < 16; ++selector) {
    EXPECT_EQ(d.Parameter(selector), expected[selector]) << "selector " << selector;
  }
  EXPECT_EQ(d.Parameter(16), -1);
  EXPECT_EQ(d.Parameter(-1), -1);
}

TEST_F(DriverTest, StartsResetTheOutcomeAndWriteTheirLine) {
  d.driver.Debug(1);
  TransferSession& t = d.data.Session;
  // Nonzero leftovers are planted in the session so that the zeros checked below can only come
  // from the start.
  t.LastError = -313;
  t.ErrorState = 307;
  t.DoneFlag = 1;
  t.NakCount = 9;
  t.PacketNumber = 9;
  t.FileSize = 9;
  t.TimerStart = 9;
  EXPECT_EQ(d.driver.StartTx(0, "dir/a.bin", 1, 0), 1);
  EXPECT_EQ(t.State, 201);
  EXPECT_STREQ(t.FileName, "dir/a.bin");
  EXPECT_EQ(d.data.Xy.OneKflag, 1);
  for (int32_t v :
       {int32_t{t.LastError}, int32_t{t.ErrorState}, int32_t{t.DoneFlag}, int32_t{t.NakCount},
        int32_t{t.PacketNumber}, t.FileSize, static_cast<int32_t>(t.TimerStart)}) {
    EXPECT_EQ(v, 0);
  }
  EXPECT_EQ(d.driver.StartRx(0, "in.bin", 0x143, 1), 1);  // low byte 'C'
  EXPECT_EQ(t.State, 300);
  EXPECT_EQ(d.data.Xy.NCGchar, 'C');
  // The send start above set this to 1, so a receive start has to clear it.
  EXPECT_EQ(d.data.Xy.OneKflag, 0);
  EXPECT_EQ(t.BatchFlag, 1);
  EXPECT_EQ(d.Lines(),
            (std::vector<std::string>{"COM1:tqStartTx:FileName='dir/a.bin' OneKflag=1 BatchFlag=0",
                                      "COM1:tqStartRx:FileName='in.bin' NCGchar=C BatchFlag=1"}));
  // The ring was emptied by the read above, so finding it empty again shows that level 0 writes no
  // start line.
  d.driver.Debug(0);
  d.driver.StartTx(0, "quiet", 0, 0);
  EXPECT_TRUE(d.Lines().empty());
}

TEST_F(DriverTest, LongNamesAreNeverCutIntoAnotherName) {
  d.driver.Debug(1);
  std::string fits(255, 'n');
  std::string tooLong(256, 'n');
  d.driver.StartTx(0, fits.c_str(), 0, 0);
  EXPECT_EQ(std::string(d.data.Session.FileName), fits);
  EXPECT_EQ(d.data.Session.FileNameTooLong, 0);
  // One character over the limit leaves the name empty and raises the flag; a name cut to 255
  // characters could belong to a different file.
  d.driver.StartRx(0, tooLong.c_str(), 'C', 0);
  EXPECT_EQ(d.data.Session.FileNameTooLong, 1);
  EXPECT_STREQ(d.data.Session.FileName, "");
  // The start lines are cut to their 79-character slot.
  for (const std::string& line : d.Lines()) EXPECT_EQ(line.size(), 79u) << line;
  d.driver.StartTx(0, nullptr, 0, 0);  // a null name reads as empty
  EXPECT_STREQ(d.data.Session.FileName, "");
}

TEST_F(DriverTest, StartClosesAFileLeftOpen) {
  d.host.PutFile("f", B("data"));
  // The handle is planted by hand because a start opens no file itself, as the count of 0
  // afterwards shows. A start that merely overwrote FileHandle would leave the count at 1.
  d.data.Session.FileHandle = static_cast<Int>(d.host.OpenRead("f"));
  ASSERT_EQ(d.host.openHandles(), 1);
  d.driver.StartTx(0, "f", 0, 0);
  EXPECT_EQ(d.host.openHandles(), 0);
  EXPECT_EQ(d.data.Session.FileHandle, kNoFile);
}

TEST_F(DriverTest, AbortEndsEverythingWithoutTellingTheFarEnd) {
  d.host.PutFile("f", B("data"));
  d.driver.StartTx(0, "f", 0, 0);
  // The handle and the error are set after StartTx, since a start closes an open file and clears
  // LastError, leaving Abort nothing to prove.
  d.data.Session.FileHandle = static_cast<Int>(d.host.OpenRead("f"));
  d.data.Session.LastError = -309;
  d.driver.Message("one");
  d.driver.Message("two");
  d.data.BytesSent = 5;
  d.host.Arrive(B("junk"));
  EXPECT_EQ(d.driver.Abort(0), 0);
  EXPECT_TRUE(d.Lines().empty());
  TransferSession& t = d.data.Session;
  EXPECT_EQ(t.LastError, 0);
  EXPECT_EQ(t.ErrorState, 0);
  EXPECT_EQ(t.State, 0);
  EXPECT_EQ(t.DoneFlag, 1);
  EXPECT_EQ(d.host.openHandles(), 0);
  EXPECT_TRUE(d.host.incoming.empty());  // drained
  EXPECT_TRUE(d.host.sent.empty());      // no CAN
  EXPECT_EQ(d.data.BytesSent, 5);        // counters are never reset
  EXPECT_EQ(d.driver.RunSteps(0), 0);
}

TEST_F(DriverTest, CountersSurviveReleaseAndAcquire) {
  d.host.Arrive(B("ab"));
  // Two bytes arrive but one is taken, so the received count is 1 and the last byte is 'a':
  // waiting bytes are not counted.
  d.driver.GetByte();
  d.driver.PutByte('x');
  d.driver.RunSteps(0);
  d.driver.Release(0);
  d.driver.Acquire(0);
  EXPECT_EQ(d.Parameter(9), 1);
  EXPECT_EQ(d.Parameter(10), 1);
  EXPECT_EQ(d.Parameter(11), 1);
  EXPECT_EQ(d.Parameter(7), 'a');
}

}  // namespace

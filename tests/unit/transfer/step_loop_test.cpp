// tqDriver's loop, the tracer, and the two line adapters.
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"
#include "packets.h"

using namespace ferrow;
using namespace ferrow_test;

namespace {

TEST_F(DriverTest, IdleLoopTracesStateZeroOnceAtLevelTwo) {
  d.driver.Debug(2);
  d.data.Session.TracedState = 305;  // stale
  d.host.SetNow(1234);
  EXPECT_EQ(d.driver.RunSteps(0), 0);
  EXPECT_EQ(d.driver.RunSteps(0), 0);
  EXPECT_EQ(d.Lines(), std::vector<std::string>{"COM1: tqDriver: Tics = 1234, State = 0"});
}

TEST_F(DriverTest, UnknownStateIsAnInternalErrorAtEveryLevel) {
  for (Int state : {Int{1}, Int{200}, Int{215}, Int{299}, Int{317}, Int{-5}}) {
    d.data.Session.State = state;
    d.data.Session.DoneFlag = 0;
    d.host.sent.clear();
    EXPECT_EQ(d.driver.RunSteps(0), 0);
    EXPECT_EQ(d.Parameter(0), -308);
    EXPECT_EQ(d.Parameter(1), state);
    std::string number = std::to_string(state);
    EXPECT_EQ(d.Lines(),
              (std::vector<std::string>{"!COM1: INTERNAL ERROR: Bad state = " + number,
                                        "!COM1: ERROR -308 (Internal error) @ State=" + number}));
    EXPECT_EQ(d.host.sent, (Bytes{CAN, CAN, CAN}));
  }
}

// The session's machine runs the state: a number of another machine's range, or any state
// with no machine named, is a bad state; every stop leaves no machine named.
TEST_F(DriverTest, TheStateIsLookedUpInTheSessionsMachineOnly) {
  struct Case {
    MachineId machine;
    Int state;
  };
  for (Case c : {Case{MachineId::kXySender, 305}, Case{MachineId::kXyReceiver, 212},
                 Case{MachineId::kNone, 201}, Case{MachineId::kNone, 300}}) {
    d.data.Session.Machine = c.machine;
    d.data.Session.State = c.state;
    d.data.Session.DoneFlag = 0;
    EXPECT_EQ(d.driver.RunSteps(0), 0);
    EXPECT_EQ(d.Parameter(0), -308);
    EXPECT_EQ(d.Parameter(1), c.state);
    EXPECT_EQ(d.data.Session.Machine, MachineId::kNone);
    EXPECT_EQ(d.Lines().front(), "!COM1: INTERNAL ERROR: Bad state = " + std::to_string(c.state));
  }
}

TEST_F(DriverTest, EachStartNamesItsMachineAndAbortClearsIt) {
  d.host.PutFile("f", Bytes(10, 'x'));
  EXPECT_EQ(d.driver.StartTx(0, "f", 0, 0), 1);
  EXPECT_EQ(d.data.Session.Machine, MachineId::kXySender);
  EXPECT_EQ(d.driver.StartRx(0, "g", 'C', 0), 1);
  EXPECT_EQ(d.data.Session.Machine, MachineId::kXyReceiver);
  EXPECT_EQ(d.Parameter(3), 300);
  EXPECT_EQ(d.driver.Abort(0), 0);
  EXPECT_EQ(d.data.Session.Machine, MachineId::kNone);
}

// GetByte polls until a byte comes or about 275 ms have passed without one.
class GetByteTest : public DriverTest {
 protected:
  // A byte went out just now: the line counts as busy from the current tick.
  void ByteJustSent() {
    ++d.data.BytesSent;
    d.driver.PollPause(d.host.now(), 275);
  }
};

TEST_F(GetByteTest, NothingFor275MsGivesMinus100AndChangesNoCounter) {
  for (bool busy : {true, false}) {
    d.host.SetNow(1000);
    if (busy) ByteJustSent();
    int32_t sent = d.Parameter(10);
    EXPECT_EQ(d.driver.GetByte(), -100);
    EXPECT_EQ(d.host.now(), 1275u) << busy;  // neither earlier nor later
    EXPECT_EQ(d.Parameter(9), 0);
    EXPECT_EQ(d.Parameter(10), sent);
    EXPECT_EQ(d.data.LastByteReceived, 0);
    EXPECT_EQ(d.data.Session.State, 0);
    EXPECT_TRUE(d.Lines().empty());
  }
}

TEST_F(GetByteTest, AByteIsTakenAsSoonAsItArrives) {
  // A reply is due, so the polls are fine at first and grow to a 256th of the time waited.
  for (uint32_t arrival : {0u, 1u, 5u, 30u, 120u, 274u, 275u}) {
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    u.host.SetNow(5000);
    ++u.data.BytesSent;
    u.host.ArriveAt(5000 + arrival, {0xC8});
    EXPECT_EQ(u.driver.GetByte(), 0xC8) << arrival;
    uint32_t returnedAt = u.host.now() - 5000;
    EXPECT_GE(returnedAt, arrival);
    EXPECT_LE(returnedAt, arrival + arrival / 256 + 1) << arrival;
    EXPECT_EQ(u.Parameter(9), 1) << arrival;
  }
}

TEST_F(GetByteTest, AByteAfterTheWaitIsLeftForTheNextCall) {
  d.host.ArriveAt(276, {0xC8});
  EXPECT_EQ(d.driver.GetByte(), -100);
  EXPECT_EQ(d.host.now(), 275u);
  EXPECT_EQ(d.driver.GetByte(), 0xC8);
  EXPECT_GE(d.host.now(), 276u);
  EXPECT_LE(d.host.now(), 276u + 276 / 256 + 1);  // the line has been quiet since tick 0
}

TEST_F(GetByteTest, ALateByteIsCountedAndKeptAsTheLastByte) {
  d.host.ArriveAt(120, {0xC8});
  EXPECT_EQ(d.driver.GetByte(), 0xC8);
  EXPECT_EQ(d.Parameter(9), 1);
  EXPECT_EQ(d.Parameter(7), -56);
}

TEST_F(GetByteTest, PausesGrowWithTheQuietTimeBetweenTheirBounds) {
  const struct {
    uint32_t quietMs;
    uint32_t leftMs;
    uint32_t pauseUs;
  } cases[] = {
      {0, 275, 100},      {25, 275, 100},        {32, 275, 125},  {89, 275, 347}, {256, 275, 1000},
      {2560, 275, 10000}, {3600000, 275, 10000}, {2560, 3, 3000}, {0, 0, 0},
  };
  for (const auto& c : cases) {
    d.host.SetNow(100000);
    ByteJustSent();
    EXPECT_EQ(d.driver.PollPause(100000 + c.quietMs, c.leftMs), c.pauseUs)
        << c.quietMs << " ms quiet, " << c.leftMs << " ms left";
  }
}

TEST_F(GetByteTest, EveryByteMovedRestartsTheQuietTime) {
  d.host.SetNow(100000);
  ByteJustSent();
  EXPECT_EQ(d.driver.PollPause(200000, 275), 10000u);
  ++d.data.BytesReceived;
  EXPECT_EQ(d.driver.PollPause(200000, 275), 100u);
  EXPECT_EQ(d.driver.PollPause(200256, 275), 1000u);
  ++d.data.BytesSent;
  EXPECT_EQ(d.driver.PollPause(200256, 275), 100u);
}

TEST_F(GetByteTest, AWaitForAPeerThatNeverComesPollsAbout100TimesASecond) {
  ByteJustSent();  // say, the receiver's handshake
  int calls = 0;
  int pollsAfter10s = 0;
  while (d.host.now() < 60000) {
    if (d.host.now() < 10000) pollsAfter10s = d.host.getcCalls;
    ASSERT_EQ(d.driver.GetByte(), -100);
    ++calls;
  }
  EXPECT_EQ(calls, 219);  // 60 s / 275 ms, rounded up: the wait keeps its pace
  pollsAfter10s = d.host.getcCalls - pollsAfter10s;
  // One poll each 10 ms, and the first and the last one of each GetByte.
  EXPECT_GE(pollsAfter10s, 5000);
  EXPECT_LE(pollsAfter10s, 5030 + 2 * (50275 / 275 + 1));
  EXPECT_LT(d.host.getcCalls - pollsAfter10s, 3000);  // finer in the first 10 s
}

// A host whose wait ends when a byte arrives is waited on once per GetByte, for what is
// left of the 275 ms: the byte is taken in the millisecond it comes, silence costs one wait.
TEST_F(GetByteTest, AHostThatWakesOnInputIsWaitedOnOnce) {
  for (uint32_t arrival : {1u, 30u, 274u}) {
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    u.host.wakesOnInput = true;
    u.host.SetNow(5000);
    u.host.ArriveAt(5000 + arrival, {0xC8});
    EXPECT_EQ(u.driver.GetByte(), 0xC8) << arrival;
    EXPECT_EQ(u.host.now(), 5000 + arrival);
    EXPECT_EQ(u.host.awaitCalls, 1) << arrival;
  }
  d.host.wakesOnInput = true;
  d.host.SetNow(1000);
  EXPECT_EQ(d.driver.GetByte(), -100);
  EXPECT_EQ(d.host.now(), 1275u);
  EXPECT_EQ(d.host.awaitCalls, 1);
  EXPECT_EQ(d.host.getcCalls, 2);  // before the wait and after it
}

// A look that found the line empty (or a drain) makes the next wait wait before it reads,
// where the wait ends when input arrives: a read that would find nothing again is a system
// call saved. Once a byte has been read, a wait reads first again.
TEST_F(GetByteTest, ALineFoundEmptyIsWaitedOnBeforeTheNextRead) {
  d.host.wakesOnInput = true;
  d.host.SetNow(1000);
  EXPECT_EQ(d.driver.GetByteWithin(0), -100);
  EXPECT_EQ(d.host.getcCalls, 1);
  d.host.ArriveAt(1010, {0x41});
  EXPECT_EQ(d.driver.GetByte(), 0x41);
  EXPECT_EQ(d.host.now(), 1010u);
  EXPECT_EQ(d.host.awaitCalls, 1);
  EXPECT_EQ(d.host.getcCalls, 2);  // only the read after the wait
  d.host.Arrive({0x42});
  EXPECT_EQ(d.driver.GetByte(), 0x42);
  EXPECT_EQ(d.host.awaitCalls, 1);  // read first: no wait
  EXPECT_EQ(d.host.getcCalls, 3);
  d.host.Arrive({0x43});
  d.driver.ClearLine();
  EXPECT_EQ(d.host.rxClearCalls, 1);
  d.host.ArriveAt(1020, {0x44});
  EXPECT_EQ(d.driver.GetByte(), 0x44);
  EXPECT_EQ(d.host.awaitCalls, 2);
  EXPECT_EQ(d.host.getcCalls, 4);
  // A byte already there when the wait begins is still taken at once.
  d.host.Arrive({0x45});
  uint8_t none[4];
  EXPECT_EQ(d.driver.TakeArrived(none, 4), 1);
  EXPECT_EQ(d.driver.TakeArrived(none, 4), 0);
  d.host.Arrive({0x46});
  EXPECT_EQ(d.driver.GetByte(), 0x46);
  EXPECT_EQ(d.host.now(), 1020u);
  EXPECT_EQ(d.host.awaitCalls, 3);
}

TEST_F(DriverTest, LineFailureOnReadStopsAtOnce) {
  d.data.Session.State = 307;
  d.host.getcError = -3;
  EXPECT_EQ(d.driver.GetByte(), -3);
  EXPECT_EQ(d.host.getcCalls, 1);
  EXPECT_EQ(d.Parameter(0), -3);
  EXPECT_EQ(d.Parameter(1), 307);
  EXPECT_TRUE(d.host.sent.empty());  // no CAN for a port error
  EXPECT_EQ(d.Lines(),
            std::vector<std::string>{"!COM1: Port Error -3 (Port not open) @ State=307"});
}

TEST_F(DriverTest, PutByteCountsOnlySuccess) {
  EXPECT_EQ(d.driver.PutByte(0x141), 0);
  EXPECT_EQ(d.host.sent, Bytes{0x41});
  EXPECT_EQ(d.Parameter(10), 1);
  EXPECT_EQ(d.Parameter(8), 0);
  d.data.Session.State = 209;
  d.host.putcError = -103;
  EXPECT_EQ(d.driver.PutByte('x'), -103);
  EXPECT_EQ(d.Parameter(10), 1);
  EXPECT_EQ(d.Parameter(0), -103);
  EXPECT_EQ(d.Lines(),
            std::vector<std::string>{"!COM1: Tamrel Error -103 (Win32Error) @ State=209"});
}

TEST_F(DriverTest, WaitIsMeasuredOnTheTickAcrossItsWrap) {
  d.host.SetNow(0xFFFFFFF0u);
  d.driver.Wait(55);
  EXPECT_EQ(d.host.now(), 0xFFFFFFF0u + 55u);
  d.data.Session.TimerStart = 0xFFFFFF00u;
  d.host.SetNow(0x00000010u);  // 0x110 ms later, across the wrap
  EXPECT_TRUE(d.driver.StrictlyAfter(0x10F));
  EXPECT_FALSE(d.driver.StrictlyAfter(0x110));
  EXPECT_TRUE(d.driver.AtOrAfter(0x110));
  EXPECT_FALSE(d.driver.AtOrAfter(0x111));
}

}  // namespace

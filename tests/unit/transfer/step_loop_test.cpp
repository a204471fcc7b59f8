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
  for (Int state : {Int{1}, Int{200}, Int{215}, Int{299}, Int{316}, Int{-5}}) {
    d.data.Session.State = state;
    d.data.Session.DoneFlag = 0;
    d.host.sent.clear();
    EXPECT_EQ(d.driver.RunSteps(0), 0);
    EXPECT_EQ(d.Parameter(0), -308);
    EXPECT_EQ(d.Parameter(1), state);
    std::string number = std::to_string(state);
    EXPECT_EQ(d.Lines(), (std::vector<std::string>{
                             "!COM1: INTERNAL ERROR: Bad state = " + number,
                             "!COM1: ERROR -308 (Internal error) @ State=" + number}));
    EXPECT_EQ(d.host.sent, (Bytes{CAN, CAN, CAN}));
  }
}

TEST_F(DriverTest, GetByteGivesUpAfterFiveTriesWithoutCounting) {
  d.host.SetNow(1000);
  EXPECT_EQ(d.driver.GetByte(0), -100);
  EXPECT_EQ(d.host.now(), 1000u + 5 * 55);
  EXPECT_EQ(d.host.getcCalls, 5);
  EXPECT_EQ(d.Parameter(9), 0);
  EXPECT_EQ(d.data.Session.State, 0);
  EXPECT_TRUE(d.Lines().empty());
}

TEST_F(DriverTest, GetByteTakesALateByteAndCountsIt) {
  d.host.ArriveAt(120, {0xC8});
  EXPECT_EQ(d.driver.GetByte(0), 0xC8);
  EXPECT_EQ(d.host.getcCalls, 4);  // tries at 0, 55 and 110 find nothing
  EXPECT_EQ(d.Parameter(9), 1);
  EXPECT_EQ(d.Parameter(7), -56);
}

TEST_F(DriverTest, LineFailureOnReadStopsAtOnce) {
  d.data.Session.State = 307;
  d.host.getcError = -3;
  EXPECT_EQ(d.driver.GetByte(0), -3);
  EXPECT_EQ(d.host.getcCalls, 1);
  EXPECT_EQ(d.Parameter(0), -3);
  EXPECT_EQ(d.Parameter(1), 307);
  EXPECT_TRUE(d.host.sent.empty());  // no CAN for a port error
  EXPECT_EQ(d.Lines(), std::vector<std::string>{"!COM1: Port Error -3 (Port not open) @ State=307"});
}

TEST_F(DriverTest, PutByteCountsOnlySuccess) {
  EXPECT_EQ(d.driver.PutByte(0, 0x141), 0);
  EXPECT_EQ(d.host.sent, Bytes{0x41});
  EXPECT_EQ(d.Parameter(10), 1);
  EXPECT_EQ(d.Parameter(8), 0);
  d.data.Session.State = 209;
  d.host.putcError = -103;
  EXPECT_EQ(d.driver.PutByte(0, 'x'), -103);
  EXPECT_EQ(d.Parameter(10), 1);
  EXPECT_EQ(d.Parameter(0), -103);
  EXPECT_EQ(d.Lines(), std::vector<std::string>{"!COM1: Tamrel Error -103 (Win32Error) @ State=209"});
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

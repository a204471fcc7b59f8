// Calls an application should not make: refused with a code, and nothing moves on the line
// or on disk.
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"

using namespace ferrow;
using namespace ferrow_test;

namespace {

// -1 is what AcquiredPort holds when the driver is free; as a port it is never active.
TEST(BadCalls, NegativePortIsNeverTheActiveOne) {
  DriverUnderTest d;
  d.host.PutFile("f", B("data"));
  d.host.Arrive({'C'});
  EXPECT_EQ(d.driver.StartTx(-1, "f", 0, 0), -315);
  EXPECT_EQ(d.driver.StartRx(-1, "f", 'C', 0), -315);
  EXPECT_EQ(d.driver.GetParameter(-1, 0), -315);
  EXPECT_EQ(d.driver.RunSteps(-1), -315);
  EXPECT_EQ(d.data.Session.State, 0);
  EXPECT_TRUE(d.host.sent.empty());
  EXPECT_EQ(d.host.openHandles(), 0);
  EXPECT_EQ(d.host.incoming.size(), 1u);  // the handshake was not read
}

// A transfer left running by tqRelease cannot be driven on -1 either.
TEST(BadCalls, ReleasedDriverIsNotDrivenOnMinusOne) {
  DriverUnderTest d;
  ASSERT_EQ(d.driver.Acquire(0), 0);
  d.host.PutFile("f", B("data"));
  ASSERT_EQ(d.driver.StartTx(0, "f", 0, 0), 1);
  ASSERT_EQ(d.driver.Release(0), 0);
  d.host.Arrive({'C'});
  EXPECT_EQ(d.driver.RunSteps(-1), -315);
  EXPECT_EQ(d.data.Session.State, 201);
  EXPECT_TRUE(d.host.sent.empty());
  EXPECT_EQ(d.host.openHandles(), 0);
}

// Only COM1 to COM9 (0 to 8) can be claimed; any other port leaves the driver free.
TEST(BadCalls, AcquireOutsideZeroToEightIsAPortRangeError) {
  for (int32_t port : {-1, -2, 9, 10, 100, 32767, -32768}) {
    SCOPED_TRACE(port);
    DriverUnderTest d;
    EXPECT_EQ(d.driver.Acquire(static_cast<Int>(port)), -316);
    EXPECT_EQ(d.data.AcquiredPort, -1);
    EXPECT_EQ(d.driver.Port(), -1);
    EXPECT_EQ(d.driver.Release(0), -315);  // still free
    EXPECT_EQ(d.driver.Acquire(8), 0);
    EXPECT_EQ(d.driver.Acquire(static_cast<Int>(port)), -316);  // also while claimed
    EXPECT_EQ(d.data.AcquiredPort, 8);
  }
  DriverUnderTest d;
  EXPECT_EQ(d.driver.Acquire(0), 0);
}

}  // namespace

// What the 16-bit build's control interface reads differently.
#include <gtest/gtest.h>

#include "driver_fixture.h"

using namespace ferrow;
using namespace ferrow_test;

namespace {

TEST_F(DriverTest, SixteenBitFieldsAreSignExtendedAndWideOnesKeptWhole) {
  static_assert(sizeof(Int) == 2, "the 16-bit build");
  TransferSession& t = d.data.Session;
  // Int has 16 bits here, so 32768 is stored as 32768 - 65536 = -32768, and 65535 as -1.
  t.PacketNumber = ToInt(32768);  // wrapped past 32767
  t.NakCount = ToInt(65535);
  // Cut to 16 bits, 100000 would read back as -31072, so the wide fields get values past 32767.
  t.FileSize = 100000;
  d.data.BytesReceived = 70000;
  d.data.BytesSent = 80000;
  d.data.DriverCalls = 90000;
  d.data.LastByteReceived = 0x9C;
  EXPECT_EQ(d.Parameter(2), -32768);
  EXPECT_EQ(d.Parameter(5), -1);
  EXPECT_EQ(d.Parameter(4), 100000);
  EXPECT_EQ(d.Parameter(9), 70000);
  EXPECT_EQ(d.Parameter(10), 80000);
  EXPECT_EQ(d.Parameter(11), 90000);
  // 0x9C is 156 - 256 = -100.
  EXPECT_EQ(d.Parameter(7), -100);
  EXPECT_EQ(d.driver.GetParameter(0, -1), -1);
  EXPECT_EQ(d.driver.GetParameter(1, 0), -315);
}

}  // namespace

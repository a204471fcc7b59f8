// ferrow16 only: the 16-bit packet counters bound the files that can be sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender_peer.h"

namespace ferrow_test {
namespace {

struct PacketLimitCase {
  int64_t size;
  int oneK;
  bool refused;
};

// At most 32767 packets; one more is refused with -319 before anything is sent.
TEST(Sender16, FilesNeedingMoreThan32767PacketsAreRefused) {
  const PacketLimitCase cases[] = {
      {32767 * 128, 0, false},        {32767 * 128 + 1, 0, true},    {32767 * 1024, 1, false},
      {32766 * 1024 + 128, 1, false}, {32766 * 1024 + 129, 1, true}, {INT32_MAX, 1, true},
  };
  for (const PacketLimitCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.oneK ? " 1K" : ""));
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    u.host.PutFile("large", Pattern(10));
    u.host.fakeSize["large"] = c.size;
    u.host.Arrive({'C'});
    u.driver.StartTx(0, "large", static_cast<ferrow::Int>(c.oneK), 0);
    int32_t running = u.driver.RunSteps(0);
    if (c.refused) {
      EXPECT_EQ(running, 0);
      EXPECT_EQ(u.Parameter(0), -319);
      EXPECT_EQ(u.Parameter(1), 202);
      EXPECT_TRUE(SameBytes(u.host.sent, kThreeCans));
      EXPECT_EQ(u.Lines(),
                std::vector<std::string>{"!COM1: ERROR -319 (File too large) @ State=202"});
    } else {
      EXPECT_EQ(running, 1);
      EXPECT_EQ(u.Parameter(0), 0);
      EXPECT_EQ(u.Parameter(4), c.size);
      EXPECT_EQ(u.data.Session.State, 212);  // the first packet went out, its reply awaited
    }
  }
}

}  // namespace
}  // namespace ferrow_test

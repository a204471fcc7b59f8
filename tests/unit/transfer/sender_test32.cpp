// ferrow32 only: files beyond the 16-bit build's packet limit are sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender_peer.h"

namespace ferrow_test {
namespace {

struct LargeFileCase {
  int64_t size;
  int oneK;
  const char* txLine;
};

// The file is measured and the handshake wait begins; nothing is refused.
TEST(Sender32, FilesBeyondThirtyTwoThousandPacketsAreAccepted) {
  const LargeFileCase cases[] = {
      {32767 * 128 + 1, 0, "COM1:TX FileName='large' Size=4194177 #1K=0 #128=32768"},
      {32767 * 1024 + 1, 1, "COM1:TX FileName='large' Size=33553409 #1K=32767 #128=1"},
      {INT32_MAX, 0, "COM1:TX FileName='large' Size=2147483647 #1K=0 #128=16777216"},
  };
  for (const LargeFileCase& c : cases) {
    SCOPED_TRACE(c.size);
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    u.driver.Debug(1);
    u.host.PutFile("large", Pattern(10));
    u.host.fakeSize["large"] = c.size;
    u.driver.StartTx(0, "large", static_cast<ferrow::Int>(c.oneK), 0);
    u.Lines();
    EXPECT_EQ(u.driver.RunSteps(0), 1);
    EXPECT_EQ(u.data.Session.State, 203);
    EXPECT_EQ(u.Parameter(4), c.size);
    EXPECT_TRUE(u.host.sent.empty());
    EXPECT_EQ(u.Lines(), std::vector<std::string>{c.txLine});
  }
}

}  // namespace
}  // namespace ferrow_test

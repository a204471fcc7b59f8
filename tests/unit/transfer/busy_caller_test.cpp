// An application that calls tqDriver again at once, never sleeping: the driver's own waits
// (the first packet's pause among them) pass in the host's sleeps, so the calls it takes are
// a few per packet and the time is the protocol's, never a spin on the clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender_peer.h"

namespace ferrow_test {
namespace {

struct BusyCase {
  const char* what;
  bool oneK;
  bool batch;
  uint8_t mode;
  size_t size;
  int packets;      // frames on the line, headers included
  uint32_t pauses;  // first-packet pauses of 125 ms the transfer holds
};

TEST(BusyCaller, CallsGoWithThePacketsAndTimeWithThePauses) {
  const BusyCase cases[] = {
      {"XMODEM-1K", true, false, 'C', 3072, 3, 1},
      {"XMODEM checksum", false, false, kNak, 3072, 24, 1},
      {"YMODEM batch", true, true, 'C', 3072, 5, 2},
      {"YMODEM-G", true, true, 'G', 3000, 7, 2},
  };
  for (const BusyCase& c : cases) {
    SCOPED_TRACE(c.what);
    DriverUnderTest d;
    ASSERT_EQ(d.driver.Acquire(0), 0);
    Bytes file = Pattern(c.size);
    d.host.PutFile("f.bin", file);
    ScriptedReceiver rx(d, GoodConversation("f.bin", file, c.oneK, c.batch, c.mode));
    d.host.Arrive({c.mode});
    ASSERT_EQ(d.driver.StartTx(0, "f.bin", c.oneK, c.batch), 1);
    int calls = 0;
    while (calls < 10000 && d.driver.RunSteps(0) == 1) ++calls;
    EXPECT_EQ(d.Parameter(0), 0);
    EXPECT_TRUE(SameBytes(d.host.sent, rx.Expected()));
    // About a call per frame (nine steps hold a frame and its answer), and a few for the end.
    EXPECT_LE(d.Parameter(11), c.packets + 4);
    EXPECT_EQ(d.host.now(), 125 * c.pauses);
  }
}

}  // namespace
}  // namespace ferrow_test

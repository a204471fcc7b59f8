// Writes on a line that takes its bytes slowly or not at all: a write the line takes in
// part goes on with the rest, a line that takes nothing for a second is a failure (-102),
// and no tqDriver call lasts longer than its bound meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender_peer.h"

namespace ferrow_test {
namespace {

constexpr uint32_t kCallBoundMs = 2500;

// Calls tqDriver until it returns 0, and the longest call on the virtual clock.
uint32_t LongestCall(DriverUnderTest& u) {
  uint32_t longest = 0;
  for (int calls = 0; calls < 100000; ++calls) {
    uint32_t before = u.host.now();
    int32_t running = u.driver.RunSteps(u.port);
    longest = std::max(longest, u.host.now() - before);
    if (running != 1) return longest;
    u.host.Sleep(kCallInterval);
  }
  ADD_FAILURE() << "the transfer did not end";
  return longest;
}

// The far end holds the line for ever as soon as the transfer starts: the sender's first
// packet, the receiver's first handshake. Both stop with -102 where they wrote, send no
// CANs into the stalled line, and no call passes the bound.
TEST(StalledLine, StopsWithTheTimeOutCodeWithinTheCallBound) {
  for (bool send : {true, false}) {
    SCOPED_TRACE(send ? "sender" : "receiver");
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    u.host.PutFile("f", Pattern(3000));
    u.host.stallForever = true;
    if (send) {
      u.host.Arrive({'C'});
      u.driver.StartTx(0, "f", 1, 0);
    } else {
      u.driver.StartRx(0, "out", 'C', 0);
    }
    uint32_t longest = LongestCall(u);
    EXPECT_EQ(u.Parameter(0), -102);
    EXPECT_EQ(u.Parameter(1), send ? 209 : u.data.Session.ErrorState);
    EXPECT_TRUE(u.host.sent.empty());
    EXPECT_GE(u.host.now(), 1000u);  // a second of trying first
    EXPECT_LE(longest, kCallBoundMs);
    std::vector<std::string> lines = u.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("!COM1: Tamrel Error -102 (Write timed out) @ State=", 0), 0u);
  }
}

struct StallAtCase {
  size_t after;  // bytes the line takes before it stalls for ever
  int state;     // where the sender stops with -102
};

// A line that stalls in the middle of a packet: the write takes what it can, the rest waits
// a second and fails with -102. The stop names the part of the packet (209 start and number,
// 210 data, 211 check value) that the write which timed out began in, as the bytes taken
// tell it; not one byte more goes out.
TEST(StalledLine, AStallInsideAPacketStopsInThePartWhereItStruck) {
  constexpr size_t kFirst = 3 + 1024;  // the first packet up to its held-back check value
  constexpr size_t kPacket = 3 + 1024 + 2;
  const StallAtCase cases[] = {
      {2, 209},
      {500, 210},
      {kFirst + 1, 211},
      {kPacket + 2, 209},
      {kPacket + 3, 210},
      {kPacket + 900, 210},
      {kPacket + kFirst, 211},
      {kPacket + kFirst + 1, 211},
  };
  for (const StallAtCase& c : cases) {
    SCOPED_TRACE(c.after);
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    Bytes file = Pattern(2500);
    u.host.PutFile("f", file);
    ScriptedReceiver rx(u, GoodConversation("f", file, true, false, 'C'));
    u.host.Arrive({'C'});
    u.host.stallAfterSent = c.after;
    u.driver.StartTx(0, "f", 1, 0);
    uint32_t longest = LongestCall(u);
    EXPECT_EQ(u.Parameter(0), -102);
    EXPECT_EQ(u.Parameter(1), c.state);
    Bytes expected = rx.Expected();
    expected.resize(c.after);
    EXPECT_TRUE(SameBytes(u.host.sent, expected));
    EXPECT_LE(longest, kCallBoundMs);
    std::vector<std::string> lines = u.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "!COM1: Tamrel Error -102 (Write timed out) @ State=" + std::to_string(c.state));
  }
}

struct SlowLineCase {
  const char* what;
  uint32_t stallMs;    // the line takes nothing from the first packet on for this long
  int32_t takeAtMost;  // bytes one write takes (0: all)
};

// A line that holds the sender for less than a second, or takes a few bytes per write,
// still carries the file: the receiver sees exactly the frames of a good conversation.
TEST(StalledLine, AShortStallOrPartWritesLoseNothing) {
  const SlowLineCase cases[] = {
      {"held for 600 ms", 600, 0},
      {"100 bytes per write", 0, 100},
      {"one byte per write", 0, 1},
  };
  for (const SlowLineCase& c : cases) {
    SCOPED_TRACE(c.what);
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    Bytes file = Pattern(2500);
    u.host.PutFile("f", file);
    ScriptedReceiver rx(u, GoodConversation("f", file, true, false, 'C'));
    u.host.Arrive({'C'});
    u.host.stallUntil = c.stallMs;
    u.host.putsTakeAtMost = c.takeAtMost;
    u.driver.StartTx(0, "f", 1, 0);
    uint32_t longest = LongestCall(u);
    EXPECT_EQ(u.Parameter(0), 0);
    EXPECT_TRUE(SameBytes(u.host.sent, rx.Expected()));
    EXPECT_EQ(u.Parameter(10), static_cast<int32_t>(rx.Expected().size()));
    EXPECT_LE(longest, kCallBoundMs);
    if (c.stallMs > 0) {
      EXPECT_GT(u.host.writeTimeouts, 0);
    }
  }
}

}  // namespace
}  // namespace ferrow_test

// The sender's rules for what a receiver sends besides the protocol's plain answers: two
// CANs in a row are a cancel while a lone CAN is noise, an ACK in the handshake wait is
// passed over, and a streaming sender notices the receiver's cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender_peer.h"

namespace ferrow_test {
namespace {

// The bytes of exchanges [0, count) of a conversation, then the three CANs of a stop.
Bytes SentBeforeStop(const std::vector<Exchange>& talk, size_t count) {
  Bytes all;
  for (size_t i = 0; i < count; ++i)
    all.insert(all.end(), talk[i].expect.begin(), talk[i].expect.end());
  return Cat({all, kThreeCans});
}

struct CanCase {
  const char* what;
  Bytes handshake;  // what waits on the line at the start
  int exchange;     // the exchange whose reply is replaced; -1: none
  Bytes reply;      // what the receiver answers there instead
  int32_t code;     // the transfer's result
  int state;        // where it stopped
};

// A single-file CRC send of one packet: the three waits (handshake 203, reply 212, EOT
// reply 207) each meet a CAN pair, a lone CAN before a proper answer, and a lone CAN before
// a wrong one.
TEST(SenderCanRules, TwoCansCancelALoneCanIsNoise) {
  const CanCase cases[] = {
      {"CAN CAN for a handshake", {kCan, kCan}, -1, {}, -309, 203},
      {"CAN before the handshake", {kCan, 'C'}, -1, {}, 0, 207},
      {"CAN before a wrong handshake", {kCan, 'x'}, -1, {}, -305, 203},
      {"CAN CAN for a packet", {'C'}, 0, {kCan, kCan}, -309, 212},
      {"CAN before the ACK of a packet", {'C'}, 0, {kCan, kAck}, 0, 207},
      {"CAN before the NAK of a packet", {'C'}, 0, {kCan, kNak}, 0, 207},
      {"CAN before a wrong reply", {'C'}, 0, {kCan, 'x'}, -310, 212},
      {"CAN CAN for an EOT", {'C'}, 1, {kCan, kCan}, -309, 207},
      {"CAN before the ACK of an EOT", {'C'}, 1, {kCan, kAck}, 0, 207},
  };
  for (const CanCase& c : cases) {
    SCOPED_TRACE(c.what);
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    Bytes file = Pattern(100);
    u.host.PutFile("f", file);
    std::vector<Exchange> talk = GoodConversation("f", file, 0, 0, 'C');
    if (c.exchange >= 0) talk[c.exchange].reply = c.reply;
    if (c.reply == Bytes{kCan, kNak}) {  // the packet goes out again and is acknowledged
      talk.insert(talk.begin() + 1, talk[0]);
      talk[1].reply = {kAck};
    }
    std::vector<Exchange> script = talk;
    if (c.code != 0) script.push_back({kThreeCans, {}});
    ScriptedReceiver rx(u, script);
    u.host.Arrive(c.handshake);
    u.driver.StartTx(0, "f", 0, 0);
    RunSender(u);
    EXPECT_EQ(u.Parameter(0), c.code);
    EXPECT_EQ(u.Parameter(1), c.state);
    if (c.code == 0) {
      EXPECT_TRUE(SameBytes(u.host.sent, rx.Expected()));
    } else {
      EXPECT_TRUE(
          SameBytes(u.host.sent, SentBeforeStop(talk, static_cast<size_t>(c.exchange + 1))));
    }
  }
}

// A lone CAN in the reply wait restarts nothing: the stop (with one send allowed) still
// comes at the first poll after ten seconds from the check value.
TEST(SenderCanRules, LoneCanLeavesTheReplyWaitRunning) {
  Bytes file = Pattern(100);
  OneSend send("f", file);
  DriverUnderTest& u = send.u;
  u.driver.SetRetries(1);
  Bytes frame = Frame(1, Slice(file, 0, 128), 'C');
  ScriptedReceiver& rx = send.Run({{frame, {kCan}, 6000}, {kThreeCans, {}}}, {'C'}, 0, 0);
  EXPECT_EQ(u.Parameter(0), -313);
  EXPECT_EQ(u.Parameter(1), 212);
  uint32_t waited = rx.SentAt(frame.size()) - rx.SentAt(frame.size() - 1);
  EXPECT_GT(waited, 10000u);
  EXPECT_LE(waited, 10000u + 275 + kCallInterval);
}

// ACKs where a handshake is awaited are passed over, at every handshake of a batch: a
// boot loader answers the last EOT with ACK, ACK and then 'C'.
TEST(SenderHandshake, RepeatedAcksAreIgnored) {
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "CRC");
    uint8_t mode = streaming ? 'G' : 'C';
    Bytes file = Pattern(200);
    OneSend send("boot.bin", file);
    DriverUnderTest& u = send.u;
    u.driver.Debug(1);
    Bytes ack = streaming ? Bytes{} : Bytes{kAck};
    // An ACK comes even before the first handshake.
    send.Run({{Frame(0, HeaderData("boot.bin", 200), mode), Cat({{kAck, kAck}, {mode}})},
              {Frame(1, Slice(file, 0, 128), mode), ack},
              {Frame(2, Slice(file, 128, 128), mode), ack},
              {{kEot}, {kAck, kAck, mode}},
              {Frame(0, Bytes(128, 0), mode), ack}},
             {kAck, mode}, 0, 1);
    EXPECT_EQ(u.Parameter(0), 0);
    EXPECT_EQ(u.Parameter(1), 214);
  }
}

// The ACK does not restart the handshake wait: the stop comes sixty seconds after the wait
// began, not after the ACK.
TEST(SenderHandshake, AckLeavesTheSixtySecondsRunning) {
  DriverUnderTest u;
  ASSERT_EQ(u.driver.Acquire(0), 0);
  u.host.PutFile("f", Pattern(10));
  u.host.ArriveAt(30000, {kAck});
  u.host.ArriveAt(45000, {kAck});
  u.driver.StartTx(0, "f", 0, 0);
  RunSender(u, 100000);
  EXPECT_EQ(u.Parameter(0), -304);
  EXPECT_EQ(u.Parameter(1), 203);
  EXPECT_TRUE(SameBytes(u.host.sent, kThreeCans));
  EXPECT_GT(u.host.now(), 60000u);
  EXPECT_LE(u.host.now(), 60000u + 275 + kCallInterval);
}

struct StreamCancelCase {
  const char* what;
  std::vector<Exchange> talk;  // the whole conversation up to the stop, CANs excluded
  int32_t code;
  int state;
};

// Streaming: the sender reads, without waiting, what arrived before the next packet, and
// stops on the receiver's cancel there, also when its two CANs come on either side of a
// check value. A packet is handed to the line in one write, so a cancel that comes while its
// data travel is seen before the next packet, after the check value went with the rest.
TEST(SenderStreaming, ReceiversCancelStopsTheSender) {
  Bytes file = Pattern(300);
  Bytes one = Frame(1, Slice(file, 0, 128), 'G');
  Bytes two = Frame(2, Slice(file, 128, 128), 'G');
  Bytes three = Frame(3, Slice(file, 256, 128), 'G');
  Bytes twoHead(two.begin(), two.begin() + 40);
  Bytes twoData(two.begin() + 40, two.end() - 2);
  Bytes twoCheck(two.end() - 2, two.end());
  const StreamCancelCase cases[] = {
      {"between two packets", {{one, {kCan, kCan}}}, -309, 209},
      {"during a packet's data",
       {{one, {}}, {twoHead, {kCan, kCan}}, {twoData, {}}, {twoCheck, {}}},
       -309,
       209},
      {"during the first packet's pause",
       {{Bytes(one.begin(), one.end() - 2), {kCan, kCan}}},
       -309,
       211},
      {"one CAN in the data, one after the check value",
       {{one, {}}, {twoHead, {kCan}}, {twoData, {}}, {twoCheck, {kCan}}},
       -309,
       209},
      {"lone CANs with handshakes between",
       {{one, {kCan, 'G'}},
        {twoHead, {kCan}},
        {twoData, {'G'}},
        {twoCheck, {kCan}},
        {three, {}},
        {{kEot}, {kAck}}},
       0,
       207},
  };
  for (const StreamCancelCase& c : cases) {
    SCOPED_TRACE(c.what);
    OneSend send("s.bin", file);
    DriverUnderTest& u = send.u;
    std::vector<Exchange> script = c.talk;
    if (c.code != 0) script.push_back({kThreeCans, {}});
    send.Run(script, {'G'}, 0, 0);
    EXPECT_EQ(u.Parameter(0), c.code);
    EXPECT_EQ(u.Parameter(1), c.state);
    EXPECT_EQ(u.host.incoming.size(), 0u);  // nothing the receiver sent is left over
  }
}

}  // namespace
}  // namespace ferrow_test

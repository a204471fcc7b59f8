// The sender against scripted receivers, on the test host's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sender_peer.h"

namespace ferrow_test {
namespace {

class SenderTest : public DriverTest {
 protected:
  // Starts a send of `name` with the handshake byte already waiting (0: none).
  void Start(const std::string& name, int oneK, int batch, int handshake, int level = 0) {
    d.driver.Debug(static_cast<ferrow::Int>(level));
    if (handshake != 0) d.host.Arrive({static_cast<uint8_t>(handshake)});
    ASSERT_EQ(d.driver.StartTx(0, name.c_str(), static_cast<ferrow::Int>(oneK),
                               static_cast<ferrow::Int>(batch)),
              1);
  }
  void ExpectStop(int32_t code, int state) {
    EXPECT_EQ(d.Parameter(0), code);
    EXPECT_EQ(d.Parameter(1), state);
    EXPECT_EQ(d.Parameter(3), 0);
    EXPECT_EQ(d.driver.RunSteps(0), 0);
  }
  ferrow::TransferSession& t() { return d.data.Session; }
};

std::string TraceLine(int state) { return Line("COM1: tqDriver: Tics = 0, State = %d", state); }

// The single-file send of a 100-byte file in CRC mode, call by call.
TEST_F(SenderTest, XmodemCrcOnePacketOfAHundredBytes) {
  Bytes file = Pattern(100);
  d.host.PutFile("hundred.bin", file);
  Bytes frame = Frame(1, Slice(file, 0, 128), 'C');
  ScriptedReceiver rx(d, {{Bytes(frame.begin(), frame.end() - 2), {'X'}, 50},  // noise in the pause
                          {Bytes(frame.end() - 2, frame.end()), {kAck}},
                          {{kEot}, {kAck}}});
  d.host.Arrive({'C'});  // a second 'C' behind the first one is drained with it
  Start("hundred.bin", 0, 0, 'C', 2);

  // First call: nine steps, 201 to 211; the ninth sleeps through the first-packet pause,
  // which lasts until the tick reaches TimerStart + 125, and sends the check value.
  EXPECT_EQ(d.driver.RunSteps(0), 1);
  EXPECT_EQ(t().State, 212);
  EXPECT_TRUE(SameBytes(d.host.sent, frame));
  EXPECT_EQ(rx.SentAt(frame.size() - 3), 0u);
  EXPECT_EQ(rx.SentAt(frame.size() - 2), 125u);
  // The receiver gathers the lines at the packet's first write, which ends state 210: the
  // five slots then hold 204 to 210, the handshake's line before them is gone.
  std::vector<std::string> expectedTail = {
      TraceLine(204),
      TraceLine(205),
      TraceLine(208),
      TraceLine(209),
      TraceLine(210),
      TraceLine(211),
      Line("COM1: Sent packet 1 Size=128 NCG=C CRC=%x", Crc16(Slice(file, 0, 128)))};
  EXPECT_EQ(rx.Lines(), expectedTail);  // the ring kept the last of the earlier lines
  EXPECT_EQ(t().FileSize, 100);
  EXPECT_EQ(d.data.Xy.LastPacket, 1);

  // ACK, close, EOT, ACK: all in the next call.
  EXPECT_EQ(d.driver.RunSteps(0), 0);
  EXPECT_TRUE(SameBytes(d.host.sent, rx.Expected()));
  ExpectStop(0, 207);
  EXPECT_EQ(d.Parameter(2), 1);       // PacketNumber = LastPacket
  EXPECT_EQ(d.Parameter(4), 100);     // FileSize
  EXPECT_EQ(d.host.rxClearCalls, 2);  // after the handshake and before the check value
  EXPECT_EQ(rx.OpenAt(frame.size() - 1), 1);
  EXPECT_EQ(rx.OpenAt(frame.size()), 0);  // closed before the EOT
  EXPECT_EQ(d.host.openHandles(), 0);
}

// YMODEM batch of an 1100-byte file with 1K packets; the first EOT is NAKed.
TEST_F(SenderTest, YmodemBatchOfAnElevenHundredByteFile) {
  const std::string name = "data/batch.bin";  // the directory part travels as given
  Bytes file = Pattern(1100);
  d.host.PutFile(name, file);
  ScriptedReceiver rx(d, {
                             {Frame(0, HeaderData(name, 1100), 'C'), {kAck}},  // 0
                             {{}, {'C'}, 300},                                 // 1
                             {Frame(1, Slice(file, 0, 1024), 'C'), {kAck}},    // 2
                             {Frame(2, Slice(file, 1024, 128), 'C'), {kAck}},  // 3
                             {{kEot}, {kNak}},                                 // 4
                             {{kEot}, {kAck}},                                 // 5
                             {{}, {'C'}, 200},                                 // 6
                             {Frame(0, Bytes(128, 0), 'C'), {kAck}},           // 7
                         });
  Start(name, 1, 1, 'C', 1);
  RunSender(d);

  EXPECT_TRUE(SameBytes(d.host.sent, rx.Expected()));
  ExpectStop(0, 214);
  EXPECT_EQ(d.Parameter(2), 0);
  EXPECT_EQ(d.Parameter(4), 0);
  EXPECT_EQ(d.Parameter(5), 0);           // the NAK of an EOT is not counted
  EXPECT_EQ(d.host.rxClearCalls, 3 + 4);  // after each handshake, before each check value
  std::vector<std::string> lines = {
      "COM1:tqStartTx:FileName='data/batch.bin' OneKflag=1 BatchFlag=1",
      "COM1:TX FileName='data/batch.bin' Size=1100 #1K=1 #128=1",
      "COM1: !!! Received NCG = C",
      "COM1: 'Restart' after packet 0",
      "COM1: !!! Received NCG = C",
      "COM1: EOT was ACKed",
      "COM1:TX FileName='' Size=0 #1K=0 #128=0",
      "COM1: !!! Received NCG = C",
  };
  EXPECT_EQ(rx.Lines(), lines);
  // Only packet 0, the header and the end of the batch, waits before its check value.
  EXPECT_GE(rx.CheckPause(0, 2), 125u);
  EXPECT_LT(rx.CheckPause(2, 2), 125u);
  EXPECT_LT(rx.CheckPause(3, 2), 125u);
  EXPECT_GE(rx.CheckPause(7, 2), 125u);
  // The NAKed EOT goes out again only after a silent second.
  EXPECT_GT(rx.SentAt(rx.End(5) - 1) - rx.SentAt(rx.End(4) - 1), 1000u);
  EXPECT_EQ(rx.OpenAt(rx.End(3) - 1), 1);
  EXPECT_EQ(rx.OpenAt(rx.End(4) - 1), 0);  // closed before the first EOT
  EXPECT_EQ(d.host.openHandles(), 0);
}

struct PacketingCase {
  const char* what;
  size_t size;
  int oneK, batch;
  uint8_t mode;
};

// Whole transfers with a receiver that accepts everything: the bytes on the line and the
// readings afterwards.
TEST_F(SenderTest, FilesOfEachShapeInEachMode) {
  const PacketingCase cases[] = {
      {"128 bytes: one SOH packet, no SUB", 128, 0, 0, 'C'},
      {"129 bytes: a second packet of one byte", 129, 0, 0, 'C'},
      {"1024 bytes with 1K: one STX packet", 1024, 1, 0, 'C'},
      {"1024 bytes without 1K: eight SOH packets", 1024, 0, 0, 'C'},
      {"1025 bytes with 1K: STX and SOH", 1025, 1, 0, 'C'},
      {"checksum mode keeps 1K packets", 2100, 1, 0, kNak},
      {"single-file streaming", 300, 0, 0, 'G'},
      {"batch in checksum mode", 1025, 1, 1, kNak},
      {"batch streaming", 1100, 1, 1, 'G'},
      {"empty file in a batch", 0, 0, 1, 'C'},
      {"empty file in a streamed batch", 0, 1, 1, 'G'},
  };
  for (const PacketingCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = Pattern(c.size);
    OneSend send("f.dat", file);
    DriverUnderTest& u = send.u;
    send.Run(GoodConversation("f.dat", file, c.oneK, c.batch, c.mode), {c.mode}, c.oneK, c.batch);
    EXPECT_EQ(u.Parameter(0), 0);
    int packets = static_cast<int>(c.oneK ? c.size / 1024 + (c.size % 1024 + 127) / 128
                                          : (c.size + 127) / 128);
    EXPECT_EQ(u.Parameter(2), c.batch ? 0 : packets);
    EXPECT_EQ(u.Parameter(4), c.batch ? 0 : static_cast<int32_t>(c.size));
    EXPECT_EQ(u.Parameter(5), 0);
    EXPECT_EQ(u.host.openHandles(), 0);
  }
}

// Packet 256 carries number byte 0; the lines show its full number.
TEST_F(SenderTest, PacketTwoHundredFiftySix) {
  Bytes file = Pattern(256 * 128);
  d.host.PutFile("big.bin", file);
  std::vector<Exchange> talk = GoodConversation("big.bin", file, 0, 0, 'C');
  Exchange last = talk[255];
  talk[255].reply = {kNak};
  last.delay = 100;
  talk.insert(talk.begin() + 256, last);
  ScriptedReceiver rx(d, talk);
  Start("big.bin", 0, 0, 'C', 2);
  RunSender(d);

  EXPECT_TRUE(SameBytes(d.host.sent, rx.Expected()));
  ExpectStop(0, 207);
  EXPECT_EQ(d.Parameter(2), 256);
  size_t start = rx.End(254);
  EXPECT_EQ(d.host.sent[start + 1], 0);
  EXPECT_EQ(d.host.sent[start + 2], 255);
  std::string sent256 = Line("COM1: Sent packet 256 Size=128 NCG=C CRC=%x",
                             unsigned{Crc16(Slice(file, 255 * 128, 128))});
  std::vector<std::string> lines = rx.Lines();
  auto count = [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_EQ(count(sent256), 2);
  EXPECT_EQ(count("COM1: Packet 256 NAKed"), 1);
  EXPECT_EQ(count("COM1: Packet 256 ACKed"), 1);
}

// NAK then ACK, in both check modes: the same frame again with its check value computed
// afresh, and the next packet has its four sends again.
TEST_F(SenderTest, NakedPacketsGoOutAgainUnchanged) {
  for (uint8_t mode : {kNak, uint8_t{'C'}}) {
    SCOPED_TRACE(mode);
    Bytes file = Pattern(200);
    OneSend send("two.bin", file);
    DriverUnderTest& u = send.u;
    u.driver.Debug(1);
    Bytes one = Frame(1, Slice(file, 0, 128), mode);
    Bytes two = Frame(2, Slice(file, 128, 128), mode);
    ScriptedReceiver& rx = send.Run({{one, {kNak}},
                                     {one, {kNak}},
                                     {one, {kNak}},
                                     {one, {kAck}},
                                     {two, {kNak}},
                                     {two, {kNak}},
                                     {two, {kNak}},
                                     {two, {kAck}},
                                     {{kEot}, {kAck}}},
                                    {mode}, 0, 0);
    EXPECT_EQ(u.Parameter(0), 0);
    EXPECT_EQ(u.Parameter(5), 6);
    EXPECT_EQ(u.host.rxClearCalls, 1 + 8 + 6);  // handshake, each check value, each NAK
    size_t checkBytes = mode == kNak ? 1 : 2;
    for (size_t i = 0; i < 4; ++i) EXPECT_GE(rx.CheckPause(i, checkBytes), 125u) << i;
    for (size_t i = 4; i < 8; ++i) EXPECT_LT(rx.CheckPause(i, checkBytes), 125u) << i;
    std::vector<std::string> lines = rx.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "COM1: Packet 1 NAKed"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "COM1: Packet 2 NAKed"), 3);
  }
}

// A receiver that ACKs the header, then asks for checksums, then ends with streaming.
TEST_F(SenderTest, EachHandshakeChoosesTheModeFromThenOn) {
  Bytes file = Pattern(200);
  d.host.PutFile("mix.bin", file);
  ScriptedReceiver rx(d, {{Frame(0, HeaderData("mix.bin", 200), 'C'), {kAck, kNak}},
                          {Frame(1, Slice(file, 0, 128), kNak), {kAck}},
                          {Frame(2, Slice(file, 128, 128), kNak), {kAck}},
                          {{kEot}, {kAck, 'G'}},
                          {Frame(0, Bytes(128, 0), 'G'), {}}});  // no reply awaited
  Start("mix.bin", 0, 1, 'C');
  RunSender(d);
  EXPECT_TRUE(SameBytes(d.host.sent, rx.Expected()));
  ExpectStop(0, 214);
}

// Streaming: nothing waits for a reply; a streaming receiver's repeated handshakes and lone
// CANs sent meanwhile are dropped (read before the next check value or packet, or ignored
// by the EOT wait).
TEST_F(SenderTest, StreamingIgnoresHandshakesAndLoneCansBetweenPackets) {
  Bytes file = Pattern(300);
  d.host.PutFile("s.bin", file);
  Bytes two = Frame(2, Slice(file, 128, 128), 'G');
  ScriptedReceiver rx(d, {{Frame(1, Slice(file, 0, 128), 'G'), {kCan}},
                          {Bytes(two.begin(), two.begin() + 40), {'G', 'G'}},
                          {Bytes(two.begin() + 40, two.end()), {}},
                          {Frame(3, Slice(file, 256, 128), 'G'), {'G', kCan}},
                          {{kEot}, {'x', kNak, kAck}}});
  Start("s.bin", 0, 0, 'G');
  RunSender(d);
  EXPECT_TRUE(SameBytes(d.host.sent, rx.Expected()));
  ExpectStop(0, 207);
  EXPECT_EQ(d.Parameter(2), 3);
}

// A receiver that answers packets (a NAK, an ACK) or sends anything but its handshake and
// CAN is not streaming: its 'C' or NAK reached the sender as a 'G'. The sender stops with
// -310 where it sees the byte, instead of streaming on past the packets it asks for again.
TEST_F(SenderTest, StreamingStopsWhenTheReceiverIsNotStreaming) {
  struct Case {
    Bytes reply;
    int state;
  };
  const Case cases[] = {{{kNak}, 209}, {{kAck}, 209}, {{'C'}, 209}, {{kCan, 0x7F}, 209}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.reply.back()});
    Bytes file = Pattern(300);
    OneSend send("s.bin", file);
    DriverUnderTest& u = send.u;
    ScriptedReceiver& rx =
        send.Run({{Frame(1, Slice(file, 0, 128), 'G'), c.reply}, {kThreeCans, {}}}, {'G'}, 0, 0);
    EXPECT_EQ(u.Parameter(0), -310);
    EXPECT_EQ(u.Parameter(1), c.state);
    std::vector<std::string> lines = rx.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              Line("COM1: receiver is not streaming (%02XH while streaming)", c.reply.back()));
    EXPECT_EQ(lines.back(), "!COM1: ERROR -310 (Out of sync) @ State=209");
  }
}

// An empty name in batch mode: no file, only the all-NUL packet 0, after its pause.
TEST_F(SenderTest, EmptyNameInBatchModeOnlyEndsTheBatch) {
  for (uint8_t mode : {uint8_t{'C'}, uint8_t{'G'}}) {
    SCOPED_TRACE(mode);
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    u.driver.Debug(1);
    ScriptedReceiver rx(u, {{Frame(0, Bytes(128, 0), mode), mode == 'C' ? Bytes{kAck} : Bytes{}}});
    u.host.Arrive({mode});
    u.driver.StartTx(0, "", 1, 1);
    RunSender(u);
    EXPECT_TRUE(SameBytes(u.host.sent, rx.Expected()));
    EXPECT_EQ(u.Parameter(0), 0);
    EXPECT_EQ(u.Parameter(1), 214);
    EXPECT_GE(rx.CheckPause(0, 2), 125u);
    for (size_t i = 0; i < u.host.sent.size(); ++i) EXPECT_EQ(rx.OpenAt(i), 0);
    std::vector<std::string> lines = rx.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "COM1:TX FileName='' Size=0 #1K=0 #128=0"), 1);
  }
}

struct OpenFailureCase {
  const char* what;
  std::string name;
  int batch;
  std::function<void(TestHost&)> setup;
};

// -302 in 202, at the first call, before anything but the three CANs is sent.
TEST_F(SenderTest, FileThatCannotBeOpenedStopsAtOnce) {
  const std::string longName(256, 'n');
  const OpenFailureCase cases[] = {
      {"missing file", "missing.bin", 0, [](TestHost&) {}},
      {"empty name in single-file mode", "", 0, [](TestHost& h) { h.PutFile("", {1}); }},
      {"file held open by another program", "held.bin", 0,
       [](TestHost& h) {
         h.PutFile("held.bin", {1, 2});
         h.openFails.insert("held.bin");
       }},
      {"name too long, single file", longName, 0,
       [&](TestHost& h) {
         h.PutFile(longName.substr(0, 255), {1});  // neither a cut name
         h.PutFile("", {1});                       // nor an emptied one is opened
       }},
      {"name too long is no end of batch", longName, 1, [](TestHost&) {}},
  };
  for (const OpenFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    c.setup(u.host);
    u.host.Arrive({'C'});
    u.driver.StartTx(0, c.name.c_str(), 0, static_cast<ferrow::Int>(c.batch));
    EXPECT_EQ(u.driver.RunSteps(0), 0);
    EXPECT_EQ(u.Parameter(0), -302);
    EXPECT_EQ(u.Parameter(1), 202);
    EXPECT_TRUE(SameBytes(u.host.sent, kThreeCans));
    EXPECT_EQ(u.Lines(),
              std::vector<std::string>{"!COM1: ERROR -302 (Cannot open file) @ State=202"});
    EXPECT_EQ(u.host.openHandles(), 0);
  }
}

// A handshake byte other than exactly NAK, 'C' or 'G' (or the ACK and CAN that the wait
// lets pass) stops with -305, in the same call.
TEST_F(SenderTest, WrongHandshakeByteStops) {
  for (uint8_t byte : {uint8_t{'c'}, uint8_t{'g'}, uint8_t{0}, kEot, uint8_t{0xFF}}) {
    SCOPED_TRACE(int{byte});
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    u.driver.Debug(1);
    u.host.PutFile("f", Pattern(10));
    u.host.Arrive({byte});
    u.driver.StartTx(0, "f", 0, 0);
    u.Lines();
    EXPECT_EQ(u.driver.RunSteps(0), 0);
    EXPECT_EQ(u.Parameter(0), -305);
    EXPECT_EQ(u.Parameter(1), 203);
    EXPECT_TRUE(SameBytes(u.host.sent, kThreeCans));
    std::vector<std::string> lines = {
        "COM1:TX FileName='f' Size=10 #1K=0 #128=1", Line("COM1: !!! Received NCG = %c", byte),
        "!COM1: ERROR -305 (Startup character was not NAK, 'C', or 'G') @ State=203"};
    EXPECT_EQ(u.Lines(), lines);
  }
}

struct WaitCase {
  const char* what;
  int handshake;  // 0: none, so the handshake wait runs out
  int state;
  uint32_t limit;
  int32_t code;
};

// The handshake and reply waits: one poll per call, and the stop at the first poll that
// ends strictly after the limit, also when the tick wraps round meanwhile.
TEST_F(SenderTest, WaitsRunOutAtTheFirstPollAfterTheirLimit) {
  const WaitCase cases[] = {
      {"no handshake", 0, 203, 60000, -304},
      {"no reply to a packet", 'C', 212, 10000, -313},
  };
  for (const WaitCase& c : cases) {
    for (uint32_t startTick : {0u, 0xFFFFFFFFu - 5000}) {
      SCOPED_TRACE(std::string(c.what) + " from tick " + std::to_string(startTick));
      DriverUnderTest u;
      ASSERT_EQ(u.driver.Acquire(0), 0);
      u.host.SetNow(startTick);
      u.host.PutFile("f", Pattern(100));
      if (c.handshake != 0) u.host.Arrive({static_cast<uint8_t>(c.handshake)});
      u.driver.SetRetries(1);  // one send: the first silent reply wait is the last
      u.driver.StartTx(0, "f", 0, 0);
      ASSERT_TRUE(RunUntilState(u, c.state));
      size_t sentBefore = u.host.sent.size();
      uint32_t timerStart = u.data.Session.TimerStart;
      uint32_t before = u.host.now();
      EXPECT_EQ(u.driver.RunSteps(0), 1);
      EXPECT_EQ(u.host.now() - before, 275u);  // one poll, then the call returns
      u.host.SetNow(timerStart + c.limit - 275);
      EXPECT_EQ(u.driver.RunSteps(0), 1);  // this poll ends at the limit: not yet
      EXPECT_EQ(u.data.Session.State, c.state);
      EXPECT_EQ(u.driver.RunSteps(0), 0);
      EXPECT_EQ(u.Parameter(0), c.code);
      EXPECT_EQ(u.Parameter(1), c.state);
      EXPECT_TRUE(
          SameBytes(Bytes(u.host.sent.begin() + sentBefore, u.host.sent.end()), kThreeCans));
    }
  }
}

// Ten EOTs, each NAKed and then left without ACK: -307; EOT NAKs are not counted.
TEST_F(SenderTest, TenUnacknowledgedEotsStop) {
  Bytes file = Pattern(100);
  d.host.PutFile("f", file);
  std::vector<Exchange> talk = {{Frame(1, Slice(file, 0, 128), 'C'), {kAck}}};
  // Each NAK comes 600 ms after its EOT: the wait goes on from the EOT, not from the NAK.
  for (int i = 0; i < 10; ++i) talk.push_back({{kEot}, {kNak}, 600});
  talk.push_back({kThreeCans, {}});
  ScriptedReceiver rx(d, talk);
  Start("f", 0, 0, 'C');
  ASSERT_TRUE(RunUntilState(d, 207));
  uint32_t before = d.host.now();
  EXPECT_EQ(d.driver.RunSteps(0), 1);
  EXPECT_GT(d.host.now() - before, 275u);  // the EOT wait keeps polling within the call
  RunSender(d);

  EXPECT_TRUE(SameBytes(d.host.sent, rx.Expected()));
  ExpectStop(-307, 207);
  EXPECT_EQ(d.Parameter(5), 0);
  for (size_t i = 2; i <= 10; ++i) {
    uint32_t gap = rx.SentAt(rx.End(i) - 1) - rx.SentAt(rx.End(i - 1) - 1);
    EXPECT_GT(gap, 1000u) << i;
    EXPECT_LE(gap, 1000u + 275 + kCallInterval) << i;
  }
}

// The fourth NAK for one packet stops the transfer: four sends, each after its pause.
TEST_F(SenderTest, FourthNakStopsWithRetryLimit) {
  Bytes file = Pattern(100);
  d.host.PutFile("f", file);
  Bytes frame = Frame(1, Slice(file, 0, 128), 'C');
  ScriptedReceiver rx(
      d, {{frame, {kNak}}, {frame, {kNak}}, {frame, {kNak}}, {frame, {kNak}}, {kThreeCans, {}}});
  Start("f", 0, 0, 'C', 1);
  RunSender(d);
  EXPECT_TRUE(SameBytes(d.host.sent, rx.Expected()));
  ExpectStop(-311, 212);
  EXPECT_EQ(d.Parameter(5), 4);
  for (size_t i = 0; i < 4; ++i) EXPECT_GE(rx.CheckPause(i, 2), 125u) << i;
  std::vector<std::string> lines = rx.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "COM1: Packet 1 NAKed"), 4);
  EXPECT_EQ(lines.back(), "!COM1: ERROR -311 (Retry limit exceeded) @ State=212");
}

// A reply wait that passes in silence sends the packet again, ten seconds after its check
// value, counted with the NAKs: with the library's four sends, a NAK, two silences and a
// NAK stop with -311; four silences with -313. The count is tqSetRetries'.
TEST_F(SenderTest, SilentReplyWaitSendsThePacketAgain) {
  struct Case {
    const char* what;
    int sends;                 // 0: the library's own count
    std::vector<bool> silent;  // one per send: no answer (true) or a NAK
    int32_t code;
  };
  const Case cases[] = {
      {"four silences", 0, {true, true, true, true}, -313},
      {"NAK, silence, silence, NAK", 0, {false, true, true, false}, -311},
      {"ten silences with ten sends", 10, std::vector<bool>(10, true), -313},
      {"two silences then an ACK", 3, {true, true}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = Pattern(100);
    OneSend send("f", file);
    DriverUnderTest& u = send.u;
    u.driver.Debug(1);
    if (c.sends != 0) {
      ASSERT_EQ(u.driver.SetRetries(static_cast<ferrow::Int>(c.sends)), c.sends);
    }
    Bytes frame = Frame(1, Slice(file, 0, 128), 'C');
    std::vector<Exchange> talk;
    for (bool silent : c.silent) talk.push_back({frame, silent ? Bytes{} : Bytes{kNak}});
    if (c.code == 0) {
      talk.push_back({frame, {kAck}});
      talk.push_back({{kEot}, {kAck}});
    } else {
      talk.push_back({kThreeCans, {}});
    }
    ScriptedReceiver& rx = send.Run(talk, {'C'}, 0, 0, 200000);
    EXPECT_EQ(u.Parameter(0), c.code);
    for (size_t i = 0; i < c.silent.size(); ++i) {
      if (!c.silent[i]) continue;
      uint32_t gap = rx.SentAt(rx.End(i)) - rx.SentAt(rx.End(i) - 1);  // check value to resend
      EXPECT_GT(gap, 10000u) << i;
      EXPECT_LE(gap, 10000u + 275 + kCallInterval) << i;
    }
    std::vector<std::string> lines = rx.Lines();
    size_t silences = static_cast<size_t>(std::count(c.silent.begin(), c.silent.end(), true));
    EXPECT_EQ(
        static_cast<size_t>(std::count(lines.begin(), lines.end(), "COM1: Packet 1 not answered")),
        silences);
  }
}

// Packet answers still on their way when the EOT goes: a streaming receiver answers the EOT
// with one ACK (a boot loader with two), so a third ACK, or a NAK after an ACK, is a
// receiver that is not streaming: -310 in the EOT wait. One ACK counts once the line is
// quiet after it.
TEST_F(SenderTest, StreamedEotCountsOneAnswer) {
  struct Case {
    Bytes reply;
    int32_t code;
  };
  const Case cases[] = {
      {{kAck}, 0}, {{kAck, kAck}, 0}, {{kAck, kAck, kAck}, -310}, {{kAck, kNak}, -310}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.size());
    Bytes file = Pattern(100);
    OneSend send("s.bin", file);
    DriverUnderTest& u = send.u;
    std::vector<Exchange> talk = {{Frame(1, Slice(file, 0, 128), 'G'), {}}, {{kEot}, c.reply}};
    if (c.code != 0) talk.push_back({kThreeCans, {}});
    send.Run(talk, {'G'}, 0, 0);
    EXPECT_EQ(u.Parameter(0), c.code);
    EXPECT_EQ(u.Parameter(1), 207);
  }
}

// The streamed EOT's ACK counts after 150 ms of quiet, and the wait for that quiet ends
// there, not a whole 275-ms poll later: where the host's wait ends on input, where it polls,
// and for a caller whose steps never wait (it waits for input as long as it is told, and is
// told to come back when the quiet is over).
TEST_F(SenderTest, StreamedEotEndsWhenTheQuietAfterItsAckHasPassed) {
  enum class Caller { kWakesOnInput, kPolls, kNeverWaits };
  for (Caller caller : {Caller::kWakesOnInput, Caller::kPolls, Caller::kNeverWaits}) {
    SCOPED_TRACE(static_cast<int>(caller));
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    u.host.wakesOnInput = caller != Caller::kPolls;
    u.data.NoWait = caller == Caller::kNeverWaits ? 1 : 0;
    Bytes file = Pattern(100);
    u.host.PutFile("s.bin", file);
    ScriptedReceiver rx(u, {{Frame(1, Slice(file, 0, 128), 'G'), {}}, {{kEot}, {kAck}, 100}});
    u.host.Arrive({'G'});
    u.driver.StartTx(0, "s.bin", 0, 0);
    int calls = 0;
    while (u.driver.RunSteps(0) == 1 && ++calls < 10000) {
      if (caller == Caller::kNeverWaits) {
        u.host.AwaitInput(0, u.driver.NextWaitMs() * 1000);
      } else {
        u.host.Sleep(kCallInterval);
      }
    }
    EXPECT_EQ(u.Parameter(0), 0);
    const uint32_t ackAt = rx.SentAt(rx.End(1) - 1) + 100;
    EXPECT_GE(u.host.now(), ackAt + 150);
    EXPECT_LE(u.host.now(), ackAt + 150 + kCallInterval);
  }
}

// With more than four sends, a 1 KiB packet NAKed three times goes on as eight 128-byte
// packets with the next numbers, and the packets after them are renumbered; with the
// library's four, the fourth send is the same 1 KiB packet again.
TEST_F(SenderTest, AOneKPacketNakedThreeTimesGoesOnInSmallPackets) {
  for (int sends : {10, 4}) {
    SCOPED_TRACE(sends);
    Bytes file = Pattern(2048);
    OneSend send("f", file);
    DriverUnderTest& u = send.u;
    u.driver.SetRetries(static_cast<ferrow::Int>(sends));
    Bytes first = Frame(1, Slice(file, 0, 1024), 'C');
    std::vector<Exchange> talk = {{first, {kNak}}, {first, {kNak}}, {first, {kNak}}};
    if (sends == 10) {
      for (int piece = 0; piece < 8; ++piece) {
        talk.push_back({Frame(1 + piece, Slice(file, 128 * piece, 128), 'C'), {kAck}});
      }
      talk.push_back({Frame(9, Slice(file, 1024, 1024), 'C'), {kAck}});
      talk.push_back({{kEot}, {kAck}});
    } else {
      talk.push_back({first, {kNak}});
      talk.push_back({kThreeCans, {}});
    }
    send.Run(talk, {'C'}, 1, 0);
    EXPECT_EQ(u.Parameter(0), sends == 10 ? 0 : -311);
  }
}

// With more than four sends, a byte that is no answer (a damaged ACK or NAK) sends the
// packet again, counted; the tries spent on such bytes stop with -310.
TEST_F(SenderTest, ADamagedAnswerSendsThePacketAgainWithMoreSends) {
  for (bool recovers : {true, false}) {
    SCOPED_TRACE(recovers);
    Bytes file = Pattern(100);
    OneSend send("f", file);
    DriverUnderTest& u = send.u;
    u.driver.SetRetries(5);
    Bytes frame = Frame(1, Slice(file, 0, 128), 'C');
    std::vector<Exchange> talk;
    const int garbage = recovers ? 2 : 5;
    for (int i = 0; i < garbage; ++i) talk.push_back({frame, {static_cast<uint8_t>(0x07 + i)}});
    if (recovers) {
      talk.push_back({frame, {kAck}});
      talk.push_back({{kEot}, {kAck}});
    } else {
      talk.push_back({kThreeCans, {}});
    }
    send.Run(talk, {'C'}, 0, 0);
    EXPECT_EQ(u.Parameter(0), recovers ? 0 : -310);
  }
}

// The end of a batch unanswered twice: every file was acknowledged, so the receiver that
// took it and left (its ACK lost) does not turn the batch into a failure.
TEST_F(SenderTest, AnUnansweredEndOfBatchAfterItsRepeatIsDone) {
  Bytes file = Pattern(100);
  d.host.PutFile("b.bin", file);
  std::vector<Exchange> talk = GoodConversation("b.bin", file, false, true, 'C');
  talk.back().reply = {};                              // the end of the batch: no answer
  talk.push_back({Frame(0, Bytes(128, 0), 'C'), {}});  // sent once more, no answer again
  ScriptedReceiver rx(d, talk);
  Start("b.bin", 0, 1, 'C', 1);
  RunSender(d);
  EXPECT_TRUE(SameBytes(d.host.sent, rx.Expected()));
  ExpectStop(0, 212);
  std::vector<std::string> lines = rx.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "COM1: the end of the batch went unanswered"),
            lines.end());
}

// A packet the receiver may have taken is never split: after a silence (its ACK lost), or a
// NAK that comes late (a receiver asking after a silence of its own), the next NAKs send
// the same 1 KiB packet again.
TEST_F(SenderTest, APacketInDoubtIsNotSplit) {
  for (uint32_t lateNak : {0u, 6000u}) {
    SCOPED_TRACE(lateNak);
    Bytes file = Pattern(1024);
    OneSend send("f", file);
    DriverUnderTest& u = send.u;
    u.driver.SetRetries(10);
    Bytes frame = Frame(1, Slice(file, 0, 1024), 'C');
    std::vector<Exchange> talk;
    if (lateNak == 0) {
      talk.push_back({frame, {}});  // silence: the ACK lost, perhaps
    } else {
      talk.push_back({frame, {kNak}, lateNak});
    }
    for (int i = 0; i < 3; ++i) talk.push_back({frame, {kNak}});
    talk.push_back({frame, {kAck}});
    talk.push_back({{kEot}, {kAck}});
    send.Run(talk, {'C'}, 1, 0);
    EXPECT_EQ(u.Parameter(0), 0);
  }
}

// The setting: 1 to 100 sends are taken and kept over tqAcquire and tqRelease; 0 asks; any
// other count is refused and changes nothing.
TEST_F(SenderTest, RetriesSettingTakesOneToAHundred) {
  EXPECT_EQ(d.driver.SetRetries(0), 4);
  EXPECT_EQ(d.driver.SetRetries(1), 1);
  EXPECT_EQ(d.driver.SetRetries(100), 100);
  EXPECT_EQ(d.driver.SetRetries(101), -1);
  EXPECT_EQ(d.driver.SetRetries(-1), -1);
  EXPECT_EQ(d.driver.SetRetries(0), 100);
  d.driver.Release(0);
  EXPECT_EQ(d.driver.Acquire(0), 0);
  EXPECT_EQ(d.driver.SetRetries(0), 100);
}

// The batch header's ACK lost: the receiver's handshake that follows it, soon after the
// header, stands for both, and packet 1 goes next in the mode it asks for. A handshake that
// comes late is a receiver still waiting for the header: the header goes again.
TEST_F(SenderTest, HandshakeInReplyToTheHeader) {
  for (uint32_t delay : {0u, 2000u}) {
    SCOPED_TRACE(delay);
    Bytes file = Pattern(100);
    OneSend send("h.bin", file);
    DriverUnderTest& u = send.u;
    Bytes header = Frame(0, HeaderData("h.bin", 100), 'C');
    std::vector<Exchange> talk = {{header, {'C'}, delay}};
    if (delay > 0) talk.push_back({header, {kAck, 'C'}});
    talk.push_back({Frame(1, Slice(file, 0, 128), 'C'), {kAck}});
    talk.push_back({{kEot}, {kAck, 'C'}});
    talk.push_back({Frame(0, Bytes(128, 0), 'C'), {kAck}});
    send.Run(talk, {'C'}, 0, 1);
    EXPECT_EQ(u.Parameter(0), 0);
  }
}

struct ReplyCase {
  Bytes reply;
  int32_t code;
  std::string line;  // the level-1 line before the error line, if any
};

// Two CANs, or any byte other than ACK and NAK, in reply to a packet.
TEST_F(SenderTest, UnexpectedReplyToAPacketStops) {
  const bool narrow = ferrow::kBits == 16;
  const ReplyCase cases[] = {
      {{kCan, kCan}, -309, ""},
      {{'C'}, -310, "COM1:Packet 1 expects ACK/NAK not 43H"},
      {{kCan, 'C'}, -310, "COM1:Packet 1 expects ACK/NAK not 43H"},  // a lone CAN is noise
      {{0x7F}, -310, "COM1:Packet 1 expects ACK/NAK not 7fH"},
      {{0x80},
       -310,
       narrow ? "COM1:Packet 1 expects ACK/NAK not ff80H"
              : "COM1:Packet 1 expects ACK/NAK not ffffff80H"},
      {{0xFF},
       -310,
       narrow ? "COM1:Packet 1 expects ACK/NAK not ffffH"
              : "COM1:Packet 1 expects ACK/NAK not ffffffffH"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(int{c.reply.back()});
    Bytes file = Pattern(100);
    OneSend send("f", file);
    DriverUnderTest& u = send.u;
    u.driver.Debug(1);
    ScriptedReceiver& rx =
        send.Run({{Frame(1, Slice(file, 0, 128), 'C'), c.reply}, {kThreeCans, {}}}, {'C'}, 0, 0);
    EXPECT_EQ(u.Parameter(0), c.code);
    EXPECT_EQ(u.Parameter(1), 212);
    std::vector<std::string> lines = rx.Lines();
    std::vector<std::string> tail = {
        Line("!COM1: ERROR %d (%s) @ State=212", c.code,
             c.code == -309 ? "Cancelled by other end" : "Out of sync")};
    if (!c.line.empty()) tail.insert(tail.begin(), c.line);
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
  }
}

struct ReadFailureCase {
  const char* what;
  Bytes data;
  int64_t measured;  // the length the file reports; -1: that of its data
  bool readsFail;
  std::vector<Exchange> talk;  // before the three CANs
};

// -306 in 205: a read that delivers nothing.
TEST_F(SenderTest, ReadDeliveringNothingStops) {
  Bytes half = Pattern(128);
  const ReadFailureCase cases[] = {
      {"empty file in single-file mode", {}, -1, false, {}},
      {"read fails", Pattern(100), -1, true, {}},
      {"file shorter than measured", half, 200, false, {{Frame(1, half, 'C'), {kAck}}}},
  };
  for (const ReadFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    OneSend send("f", c.data);
    DriverUnderTest& u = send.u;
    if (c.measured >= 0) u.host.fakeSize["f"] = c.measured;
    u.host.readsFail = c.readsFail;
    std::vector<Exchange> talk = c.talk;
    talk.push_back({kThreeCans, {}});
    ScriptedReceiver& rx = send.Run(talk, {'C'}, 0, 0);
    EXPECT_EQ(u.Parameter(0), -306);
    EXPECT_EQ(u.Parameter(1), 205);
    EXPECT_EQ(rx.Lines().back(), "!COM1: ERROR -306 (Disk read error) @ State=205");
  }
}

// A stop leaves the file open; tqAbort or the next start closes it.
// The stop closes the file; an abort or the next start after it finds none to close.
TEST_F(SenderTest, FileIsClosedByTheStopThatEndsTheTransfer) {
  for (bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "next start");
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    Bytes file = Pattern(100);
    u.host.PutFile("f", file);
    ScriptedReceiver rx(u, {{Frame(1, Slice(file, 0, 128), 'C'), {kCan, kCan}}});
    u.host.Arrive({'C'});
    u.driver.StartTx(0, "f", 0, 0);
    RunSender(u);
    EXPECT_EQ(u.Parameter(0), -309);
    EXPECT_EQ(u.host.openHandles(), 0);
    EXPECT_EQ(u.data.Session.FileHandle, ferrow::kNoFile);
    if (abort) {
      u.driver.Abort(0);
    } else {
      u.driver.StartTx(0, "f", 0, 0);
    }
    EXPECT_EQ(u.host.openHandles(), 0);
  }
}

// Each packet leaves in one serial write, start to check value; only the first packet of
// a file takes two, its check value held back for the pause.
TEST_F(SenderTest, EachPacketGoesOutInOneWrite) {
  Bytes file = Pattern(1100);  // one 1 KiB packet and one of 128 bytes
  OneSend send("f", file);
  DriverUnderTest& u = send.u;
  send.Run(GoodConversation("f", file, 1, 0, 'C'), {'C'}, 1, 0);
  EXPECT_EQ(u.Parameter(0), 0);
  EXPECT_EQ(u.host.putsSizes, (std::vector<int32_t>{3 + 1024, 2, 3 + 128 + 2}));
}

struct PutFailureCase {
  int failAt;     // the n-th byte sent fails
  int32_t takes;  // bytes one write takes (0: all it is given)
  int state;
};

// A failing write stops the transfer with its code; not one byte more goes out. The stop
// names the part (209 start and number, 210 data, 211 check value) the failing write began
// in: where the line takes each write whole, the first packet's data go in the write of its
// start (209); where it took the bytes before the failing one in writes of their own, the
// part of the failing byte itself.
TEST_F(SenderTest, LineFailureWhileSendingStopsAtThatByte) {
  const PutFailureCase cases[] = {
      {1, 0, 209},   {3, 0, 209},   {4, 0, 209},   {70, 0, 209},  {132, 0, 211}, {133, 0, 211},
      {134, 0, 206}, {1, 1, 209},   {3, 1, 209},   {4, 1, 210},   {70, 1, 210},  {131, 1, 210},
      {132, 1, 211}, {133, 1, 211}, {70, 50, 210}, {40, 50, 209},
  };
  for (const PutFailureCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "byte " << c.failAt << ", writes of " << c.takes);
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    Bytes file = Pattern(100);
    u.host.PutFile("f", file);
    ScriptedReceiver rx(u, GoodConversation("f", file, 0, 0, 'C'));
    u.host.Arrive({'C'});
    u.host.putcError = -103;
    u.host.putcFailAt = c.failAt;
    u.host.putsTakeAtMost = c.takes;
    u.driver.StartTx(0, "f", 0, 0);
    RunSender(u);
    EXPECT_EQ(u.Parameter(0), -103);
    EXPECT_EQ(u.Parameter(1), c.state);
    Bytes expected = rx.Expected();
    expected.resize(static_cast<size_t>(c.failAt - 1));
    EXPECT_TRUE(SameBytes(u.host.sent, expected));
    EXPECT_EQ(rx.Lines().back(), Line("!COM1: Tamrel Error -103 (Win32Error) @ State=%d", c.state));
  }
}

// A failing SioGetc in each of the three waits stops the transfer with its code.
TEST_F(SenderTest, LineFailureWhileWaitingStops) {
  for (int state : {203, 212, 207}) {
    SCOPED_TRACE(state);
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    Bytes file = Pattern(100);
    u.host.PutFile("f", file);
    Bytes frame = Frame(1, Slice(file, 0, 128), 'C');
    ScriptedReceiver rx(u, {{frame, state == 207 ? Bytes{kAck} : Bytes{}}});
    if (state != 203) u.host.Arrive({'C'});
    u.driver.StartTx(0, "f", 0, 0);
    ASSERT_TRUE(RunUntilState(u, state));
    size_t sentBefore = u.host.sent.size();
    u.host.getcError = -3;
    EXPECT_EQ(u.driver.RunSteps(0), 0);
    EXPECT_EQ(u.Parameter(0), -3);
    EXPECT_EQ(u.Parameter(1), state);
    EXPECT_EQ(u.host.sent.size(), sentBefore);  // a port error sends no CAN
    EXPECT_EQ(rx.Lines().back(), Line("!COM1: Port Error -3 (Port not open) @ State=%d", state));
  }
}

// A file of 2^31 bytes or more does not fit FileSize and is refused before anything is sent.
TEST_F(SenderTest, FileOfTwoGigabytesOrMoreIsRefused) {
  for (int64_t size : {int64_t{1} << 31, (int64_t{1} << 32) + 100}) {
    for (int oneK : {0, 1}) {
      SCOPED_TRACE(std::to_string(size) + (oneK ? " 1K" : ""));
      DriverUnderTest u;
      ASSERT_EQ(u.driver.Acquire(0), 0);
      u.host.PutFile("huge", Pattern(10));
      u.host.fakeSize["huge"] = size;
      u.host.Arrive({'C'});
      u.driver.StartTx(0, "huge", static_cast<ferrow::Int>(oneK), 1);
      EXPECT_EQ(u.driver.RunSteps(0), 0);
      EXPECT_EQ(u.Parameter(0), -319);
      EXPECT_EQ(u.Parameter(1), 202);
      EXPECT_TRUE(SameBytes(u.host.sent, kThreeCans));
      EXPECT_EQ(u.Lines(),
                std::vector<std::string>{"!COM1: ERROR -319 (File too large) @ State=202"});
    }
  }
}

}  // namespace
}  // namespace ferrow_test

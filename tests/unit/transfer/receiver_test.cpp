// The receiver against scripted senders on the test host's virtual clock.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "receiver_fixture.h"

using namespace ferrow;
using ferrow_test::Bytes;
using ferrow_test::Cat;
using ferrow_test::EndOfBatchHeader;
using ferrow_test::Frame;
using ferrow_test::FrameWithCheck;
using ferrow_test::Head;
using ferrow_test::HeaderData;
using ferrow_test::Padded;
using ferrow_test::Pattern;
using ferrow_test::ReceiverTest;

namespace {

using States = std::vector<int>;
const States kPacketStates = {305, 307, 309, 310, 308, 311, 312, 313, 306};
const Bytes kCans = {CAN, CAN, CAN};

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string HandshakeName(uint8_t ncg) {
  return ncg == NAK ? std::string("NAK") : std::string(1, static_cast<char>(ncg));
}

// ---------------------------------------------------------------------------------------
// The two exchanges call by call and byte by byte.

// A byte 0 where a packet should start is shown by name: as a character it would end the
// diagnostic line where it stands.
TEST_F(ReceiverTest, AByteZeroIsNamedInItsLine) {
  d.driver.Debug(2);
  StartRx("out.bin", 'C', 0);
  int32_t result = -1;
  Call(&result);
  d.host.Arrive({0});
  Call(&result);
  EXPECT_TRUE(HasLine("COM1: Received NUL (0x0)"));
}

TEST_F(ReceiverTest, XmodemCrcOnePacketCallByCall) {
  d.driver.Debug(2);
  StartRx("out.bin", 'C', 0);
  const Bytes data = Pattern(128);
  int32_t result = -1;

  EXPECT_EQ(Call(&result), (States{300, 301}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(d.host.sent, Bytes{'C'});

  // Silence: the whole call polls in 302, nine GetBytes of 275 ms.
  EXPECT_EQ(Call(&result), (States{302}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(d.host.now(), 9u * 275u);
  EXPECT_TRUE(d.host.created.empty());

  d.host.Arrive(Frame(1, data, 'C'));
  EXPECT_EQ(Call(&result), States{});  // 302 again: sees SOH, pushes it back
  EXPECT_EQ(result, 1);
  EXPECT_EQ(session().State, 303);
  EXPECT_TRUE(HasLine("COM1: Received \x01 (0x1)"));

  EXPECT_EQ(Call(&result), (States{303, 304, 305, 307, 309, 310, 308, 311, 312}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(d.host.created, std::vector<std::string>{"out.bin"});
  EXPECT_EQ(d.host.sent, Bytes{'C'});

  EXPECT_EQ(Call(&result), (States{313, 306, 305, 307}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(d.host.sent, (Bytes{'C', ACK}));
  EXPECT_EQ(d.host.Contents("out.bin"), Text(data));
  EXPECT_EQ(d.Parameter(2), 2);
  char line[80];
  std::snprintf(line, sizeof line, "COM1: Received packet 1: Size=128 CRC: Expected=%x, Got=%x",
                ferrow_test::CheckOf(data, 'C'), ferrow_test::CheckOf(data, 'C'));
  EXPECT_TRUE(HasLine(line));

  d.host.Arrive({EOT});
  Call(&result);
  // Answered and closed; the receiver stays a while for an EOT sent again, then ends.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(d.host.sent, (Bytes{'C', ACK, ACK}));
  EXPECT_EQ(d.host.openHandles(), 0);
  EXPECT_EQ(session().State, 317);
  const uint32_t answered = d.host.now();
  EXPECT_EQ(Call(&result), States{317});  // one poll of 275 ms per call
  EXPECT_EQ(result, 1);
  for (int calls = 1; result == 1 && calls < 10; ++calls) EXPECT_EQ(Call(&result), States{});
  EXPECT_EQ(result, 0);
  // 1.4 s from the EOT's arrival, 100 ms of which passed before its ACK.
  EXPECT_GT(d.host.now() - answered, 1300u);
  EXPECT_LE(d.host.now() - answered, 1300u + 275u);
  EXPECT_EQ(d.host.sent, (Bytes{'C', ACK, ACK}));
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.Parameter(1), 307);
}

// The YMODEM exchange with 'C' and its streaming twin with 'G': the same states call by
// call, only the answers on the line differ.
struct BatchExchange {
  uint8_t ncg;
  Bytes line;
};
void PrintTo(const BatchExchange& c, std::ostream* os) { *os << HandshakeName(c.ncg); }

class ReceiverBatchExchange : public ReceiverTest,
                              public ::testing::WithParamInterface<BatchExchange> {};

TEST_P(ReceiverBatchExchange, OneFileThenTheEmptyHeader) {
  const uint8_t ncg = GetParam().ncg;
  const Bytes data = Pattern(100, 3);
  const Bytes header = Frame(0, HeaderData("data.bin", "100"), ncg);
  const Bytes packet1 = Frame(1, Padded(data), ncg);
  const Bytes end = Frame(0, EndOfBatchHeader(), ncg);
  if (ncg == 'G') {
    sender.On('G', header).On('G', Cat({packet1, {EOT}})).On(ACK, {}).On('G', end);
  } else {
    sender.On(ncg, header).On(ACK, {}).On(ncg, packet1).On(ACK, {EOT}).On(ACK, {});
    sender.On(ncg, end).On(ACK, {});
  }
  d.driver.Debug(2);
  StartRx("ignored.name", ncg, 1);

  const std::vector<States> calls = {
      {300, 301},      {302}, {303, 304, 305, 307, 309, 310, 308, 311, 312},
      {313, 306, 301}, {302}, kPacketStates,
      {305, 307, 316},  // EOT, the line quiet after it: ACK, close, back to 300
      {300, 301},      {302}, {303, 304, 305, 307, 309, 310, 308, 311, 312},
      {313, 306},
  };
  int32_t result = -1;
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(Call(&result), calls[i]) << "call " << i + 1;
    EXPECT_EQ(result, i + 1 < calls.size() ? 1 : 0) << "call " << i + 1;
    if (i == 3) {  // after the header
      EXPECT_EQ(d.Parameter(4), 100);
      EXPECT_EQ(d.Parameter(2), 1);
      EXPECT_EQ(d.data.Xy.ResumeState, 305);
      EXPECT_EQ(d.host.created, std::vector<std::string>{"data.bin"});
    }
    if (i == 5) {  // after packet 1
      EXPECT_EQ(d.Parameter(4), 0);
      EXPECT_EQ(d.Parameter(2), 2);
      EXPECT_EQ(d.Parameter(3), 305);
    }
  }
  EXPECT_EQ(d.host.sent, GetParam().line);
  EXPECT_EQ(d.host.Contents("data.bin"), Text(data));
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.Parameter(1), 306);
  EXPECT_EQ(d.host.openHandles(), 0);
  EXPECT_TRUE(sender.AllRulesMet());
}

INSTANTIATE_TEST_SUITE_P(Modes, ReceiverBatchExchange,
                         ::testing::Values(BatchExchange{'C', {'C', ACK, 'C', ACK, ACK, 'C', ACK}},
                                           BatchExchange{'G', {'G', 'G', ACK, 'G'}}),
                         [](const auto& info) { return HandshakeName(info.param.ncg); });

TEST_F(ReceiverTest, FlowingTransferTakesOneCallPerPacket) {
  const Bytes data = Pattern(2100, 9);
  const Bytes p1(data.begin(), data.begin() + 1024);
  const Bytes p2(data.begin() + 1024, data.begin() + 2048);
  const Bytes p3 = Padded(Bytes(data.begin() + 2048, data.end()));
  sender.On('C', Frame(0, HeaderData("big", "2100"), 'C')).On(ACK, {});
  sender.On('C', Frame(1, p1, 'C')).On(ACK, Frame(2, p2, 'C')).On(ACK, Frame(3, p3, 'C'));
  sender.On(ACK, {EOT});
  d.driver.Debug(2);
  StartRx("", 'C', 1);
  while (session().State != 305 && d.driver.RunSteps(0) == 1) {
  }
  ASSERT_EQ(session().State, 305);  // after the header's handshake
  for (int packet = 1; packet <= 3; ++packet) {
    EXPECT_EQ(Call(), kPacketStates) << "packet " << packet;
    EXPECT_EQ(session().State, 305);
    EXPECT_EQ(d.Parameter(2), packet + 1);
  }
  EXPECT_EQ(d.host.Contents("big"), Text(data));
}

// A packet that has arrived whole is taken in blocks: the data field in one read of the
// line, and the clock read a few times per packet, not twice per byte.
TEST_F(ReceiverTest, AnArrivedPacketIsReadInOneBlockWithFewReadingsOfTheClock) {
  const Bytes data = Pattern(1024, 4);
  sender.On('C', Frame(1, data, 'C')).On(ACK, {EOT});
  d.host.wakesOnInput = true;  // a wait is one call, as on POSIX
  int ticks = 0;
  d.host.onTick = [&ticks] { ++ticks; };
  StartRx("one", 'C', 0);
  while (d.driver.RunSteps(0) == 1) {
  }
  d.host.onTick = nullptr;
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.Contents("one"), Text(data));
  EXPECT_EQ(d.host.getsCalls, 1);  // the data field
  EXPECT_LE(ticks, 40);            // the whole transfer, handshake and EOT included
}

// ---------------------------------------------------------------------------------------
// Failures.

struct FailureCase {
  const char* name;
  int batch;
  Bytes afterHandshake;
  const char* createFails;
  int32_t code;
  int state;
  Bytes line;
  std::vector<std::string> created;
  const char* errorLine;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReceiverFailure : public ReceiverTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReceiverFailure, StopsWithItsCodeInItsState) {
  const FailureCase& c = GetParam();
  if (c.createFails != nullptr) d.host.createFails.insert(c.createFails);
  sender.On('C', c.afterHandshake);
  StartRx("out.bin", 'C', c.batch);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), c.code);
  EXPECT_EQ(d.Parameter(1), c.state);
  EXPECT_EQ(d.Parameter(3), 0);
  EXPECT_EQ(d.host.sent, c.line);
  EXPECT_EQ(d.host.created, c.created);
  EXPECT_TRUE(HasLine(c.errorLine)) << c.errorLine;
  EXPECT_EQ(d.Parameter(5), 0);
}

const Bytes kGoodPacket1 = Frame(1, Pattern(128), 'C');

INSTANTIATE_TEST_SUITE_P(
    Rows, ReceiverFailure,
    ::testing::Values(FailureCase{"TwoCans",
                                  0,
                                  {CAN, CAN},
                                  nullptr,
                                  -309,
                                  315,
                                  Cat({{'C'}, kCans}),
                                  {"out.bin"},
                                  "!COM1: ERROR -309 (Cancelled by other end) @ State=315"},
                      FailureCase{"CreateFailsSingleFile",
                                  0,
                                  kGoodPacket1,
                                  "out.bin",
                                  -302,
                                  303,
                                  Cat({{'C'}, kCans}),
                                  {},
                                  "!COM1: ERROR -302 (Cannot open file) @ State=303"},
                      FailureCase{"CreateFailsBatch",
                                  1,
                                  Frame(0, HeaderData("f.txt", "5"), 'C'),
                                  "f.txt",
                                  -302,
                                  306,
                                  Cat({{'C'}, kCans}),  // no ACK for a header without its file
                                  {},
                                  "!COM1: ERROR -302 (Cannot open file) @ State=306"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first byte of a packet is awaited 6 s, also after a lone CAN: exactly 6000 ms is not yet
// a time-out. Then the receiver asks again with NAK (our answer or the sender's EOT may have
// been lost) and waits 6 s more, ten times; the silence after the tenth stops it.
struct TimeoutCase {
  int state;
  Bytes afterHandshake;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.state; }

class ReceiverTimeout : public ReceiverTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ReceiverTimeout, AsksAgainTenTimesStrictlyAfterSixSecondsThenStops) {
  const TimeoutCase& c = GetParam();
  sender.On('C', c.afterHandshake);
  StartRx("out.bin", 'C', 0);
  for (int i = 0; i < 20 && session().State != c.state; ++i) ASSERT_EQ(d.driver.RunSteps(0), 1);
  ASSERT_EQ(session().State, c.state);
  const Bytes before = d.host.sent;

  for (int ask = 1; ask <= 10; ++ask) {
    SCOPED_TRACE(ask);
    const size_t sent = d.host.sent.size();
    ExpireDuringNextPoll(6000, 0);
    EXPECT_EQ(d.driver.RunSteps(0), 1);
    EXPECT_EQ(d.host.sent.size(), sent) << "nothing at exactly 6000 ms";
    ExpireDuringNextPoll(6000, 1);
    EXPECT_EQ(d.driver.RunSteps(0), 1);
    ASSERT_EQ(d.host.sent.size(), sent + 1);
    EXPECT_EQ(d.host.sent.back(), NAK);
    EXPECT_EQ(session().State, 307);
    EXPECT_EQ(session().TimerStart, d.host.now());
  }
  EXPECT_EQ(d.Parameter(5), 10);
  ExpireDuringNextPoll(6000, 0);
  EXPECT_EQ(d.driver.RunSteps(0), 1);
  ExpireDuringNextPoll(6000, 1);
  EXPECT_EQ(d.driver.RunSteps(0), 0);
  EXPECT_EQ(d.Parameter(0), kTimedOut);
  EXPECT_EQ(d.Parameter(1), 307);
  EXPECT_EQ(d.host.sent, Cat({before, Bytes(10, NAK), kCans}));
  EXPECT_TRUE(HasLine("!COM1: ERROR -313 (Timed out awaiting incoming character) @ State=307"));
}

INSTANTIATE_TEST_SUITE_P(States, ReceiverTimeout,
                         ::testing::Values(TimeoutCase{307, kGoodPacket1}, TimeoutCase{315, {CAN}}),
                         [](const auto& info) { return std::to_string(info.param.state); });

TEST_F(ReceiverTest, SilentSenderGetsTheHandshakeEveryTenSecondsWithoutLimit) {
  StartRx("out.bin", 'C', 0);
  ASSERT_EQ(d.driver.RunSteps(0), 1);  // 300, 301: the first 'C' at tick 0
  ExpireDuringNextPoll(10000, 0);      // a poll that ends at exactly 10000 ms
  ASSERT_EQ(d.driver.RunSteps(0), 1);
  ASSERT_EQ(sender.sentAt, (std::vector<uint32_t>{0, 10000}));

  while (d.host.now() < 120000) ASSERT_EQ(d.driver.RunSteps(0), 1);
  EXPECT_EQ(d.host.sent, Bytes(sender.sentAt.size(), 'C'));
  EXPECT_GE(sender.sentAt.size(), 12u);
  for (size_t i = 2; i < sender.sentAt.size(); ++i) {
    uint32_t gap = sender.sentAt[i] - sender.sentAt[i - 1];
    EXPECT_GE(gap, 10000u);
    EXPECT_LT(gap, 10000u + 275u);
  }
  EXPECT_EQ(session().State, 302);
  EXPECT_TRUE(d.host.created.empty());
  EXPECT_EQ(d.host.rxClearCalls, static_cast<int>(sender.sentAt.size()) + 1);
}

// A bad check value or a wrong number draws a NAK and a line at every debug level; the
// packet that comes again is taken.
struct NakCase {
  uint8_t ncg;
  bool badCheck;  // else a wrong number with a good check
  int level;
};
void PrintTo(const NakCase& c, std::ostream* os) {
  *os << HandshakeName(c.ncg) << (c.badCheck ? " bad check" : " bad number") << " level "
      << c.level;
}

class ReceiverNak : public ReceiverTest, public ::testing::WithParamInterface<NakCase> {};

TEST_P(ReceiverNak, AnswersNakWritesItsLineAndTakesTheRepeat) {
  const NakCase& c = GetParam();
  const Bytes data = Pattern(128, 5);
  const uint16_t good = ferrow_test::CheckOf(data, c.ncg);
  const uint16_t bad = static_cast<uint16_t>(good ^ 0x21);
  const Bytes damaged = c.badCheck ? FrameWithCheck(1, data, c.ncg, bad) : Frame(2, data, c.ncg);
  sender.On(c.ncg, damaged).On(NAK, Frame(1, data, c.ncg)).On(ACK, {EOT}).On(ACK, {});
  d.driver.Debug(static_cast<Int>(c.level));
  StartRx("out.bin", c.ncg, 0);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{c.ncg, NAK, ACK, ACK}));
  EXPECT_EQ(d.Parameter(5), 1);
  EXPECT_EQ(d.host.Contents("out.bin"), Text(data));
  char expected[80];
  if (c.badCheck) {
    std::snprintf(expected, sizeof expected, "COM1: Packet 1: Bad CS %x", bad);
  } else {
    std::snprintf(expected, sizeof expected, "COM1: Packet 1: Bad packet # 2");
  }
  Drain();
  if (c.level == 0) {
    EXPECT_EQ(lines, std::vector<std::string>{expected});
  } else {
    EXPECT_TRUE(HasLine(expected)) << expected;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverNak,
                         ::testing::Values(NakCase{'C', true, 0}, NakCase{'C', false, 0},
                                           NakCase{NAK, true, 0}, NakCase{NAK, false, 0},
                                           NakCase{'C', true, 1}, NakCase{'C', false, 2},
                                           NakCase{NAK, true, 3}, NakCase{NAK, false, 1}),
                         [](const auto& info) {
                           return HandshakeName(info.param.ncg) +
                                  (info.param.badCheck ? "_BadCheck_Level" : "_BadNumber_Level") +
                                  std::to_string(info.param.level);
                         });

// A line failure (port not open) stops at once with its own line and no CAN, also in the
// middle of the data field.
TEST(ReceiverLine, FailureStopsWithoutCan) {
  struct Case {
    int state;
    Bytes afterHandshake;
  };
  for (const Case& c : {Case{302, {}}, Case{308, Head(kGoodPacket1, 3 + 40)}}) {
    SCOPED_TRACE(c.state);
    ferrow_test::DriverUnderTest r;
    ASSERT_EQ(r.driver.Acquire(0), 0);
    ASSERT_EQ(r.driver.StartRx(0, "out.bin", 'C', 0), 1);
    r.driver.RunSteps(0);  // 300, 301
    r.host.Arrive(c.afterHandshake);
    // Once the line has run dry, the port fails.
    r.host.peer = [](ferrow_test::TestHost& h) {
      if (h.incoming.empty()) h.getcError = -3;
    };
    r.RunToEnd(20);
    EXPECT_EQ(r.Parameter(0), -3);
    EXPECT_EQ(r.Parameter(1), c.state);
    EXPECT_EQ(r.host.sent, Bytes{'C'});
    EXPECT_EQ(r.Lines(), std::vector<std::string>{"!COM1: Port Error -3 (Port not open) @ State=" +
                                                  std::to_string(c.state)});
  }
}

// ---------------------------------------------------------------------------------------
// Every mode, single file.

struct ModeCase {
  uint8_t ncg;
  Bytes line;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << HandshakeName(c.ncg); }

class ReceiverMode : public ReceiverTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ReceiverMode, SingleFileOfAKilobytePacketAndASmallOne) {
  const uint8_t ncg = GetParam().ncg;
  const Bytes data = Pattern(1024 + 128, 1);
  const Bytes p1(data.begin(), data.begin() + 1024);
  const Bytes p2(data.begin() + 1024, data.end());
  if (ncg == 'G') {
    sender.On('G', Cat({Frame(1, p1, 'G'), Frame(2, p2, 'G'), {EOT}})).On(ACK, {});
  } else {
    sender.On(ncg, Frame(1, p1, ncg)).On(ACK, Frame(2, p2, ncg)).On(ACK, {EOT}).On(ACK, {});
  }
  StartRx("out.bin", ncg, 0);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, GetParam().line);
  EXPECT_EQ(d.host.Contents("out.bin"), Text(data));
  EXPECT_EQ(d.Parameter(2), 3);
}

INSTANTIATE_TEST_SUITE_P(Handshakes, ReceiverMode,
                         ::testing::Values(ModeCase{NAK, {NAK, ACK, ACK, ACK}},
                                           ModeCase{'C', {'C', ACK, ACK, ACK}},
                                           ModeCase{'G', {'G', ACK}},
                                           ModeCase{'x', {'x', ACK, ACK, ACK}}),  // as 'C'
                         [](const auto& info) { return HandshakeName(info.param.ncg); });

// ---------------------------------------------------------------------------------------
// Edge cases.

TEST_F(ReceiverTest, FirstByteZeroIsLostInThePushBack) {
  const Bytes data = Pattern(128, 2);
  sender.On('C', Cat({{0x00}, Frame(1, data, 'C')})).On(ACK, {EOT}).On(ACK, {});
  StartRx("out.bin", 'C', 0);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.ungetcCalls, 1);
  EXPECT_EQ(d.host.sent, (Bytes{'C', ACK, ACK}));
  EXPECT_EQ(d.host.Contents("out.bin"), Text(data));
}

TEST_F(ReceiverTest, EotAsFirstByteGivesAnEmptyFile) {
  d.host.PutFile("out.bin", Pattern(10));  // truncated
  sender.On('C', {EOT});
  StartRx("out.bin", 'C', 0);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{'C', ACK}));
  EXPECT_EQ(d.host.created, std::vector<std::string>{"out.bin"});
  EXPECT_EQ(d.host.Contents("out.bin"), "");
  EXPECT_EQ(d.host.openHandles(), 0);
}

// A sender that answers each ACK with the next packet from a list, then EOT.
void SendPackets(ferrow_test::ScriptedSender& sender, uint8_t ncg,
                 const std::vector<Bytes>& packets) {
  for (size_t i = 0; i < packets.size(); ++i) sender.On(i == 0 ? ncg : uint8_t{ACK}, packets[i]);
  sender.On(ACK, {EOT}).On(ACK, {});
}

TEST_F(ReceiverTest, PacketNumbersPast255UseTheLowByte) {
  std::vector<Bytes> packets;
  Bytes all;
  for (int n = 1; n <= 258; ++n) {
    Bytes data = Pattern(128, static_cast<uint8_t>(n));
    all.insert(all.end(), data.begin(), data.end());
    packets.push_back(Frame(n, data, NAK));
  }
  ASSERT_EQ(packets[255][1], 0x00);  // packet 256
  ASSERT_EQ(packets[256][1], 0x01);  // packet 257
  SendPackets(sender, NAK, packets);
  StartRx("out.bin", NAK, 0);
  RunToEnd(1000);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.Parameter(2), 259);
  EXPECT_EQ(d.Parameter(5), 0);
  EXPECT_EQ(d.host.Contents("out.bin"), Text(all));
}

TEST_F(ReceiverTest, RepeatedEotAfterTheNewHandshakeIsAckedAgain) {
  const Bytes data = Padded(Pattern(20));
  sender.On('C', Frame(0, HeaderData("f", "20"), 'C')).On(ACK, {});
  sender.On('C', Frame(1, data, 'C')).On(ACK, {EOT}).On(ACK, {});
  sender.On('C', {EOT}).On(ACK, {});  // it missed our ACK and sends EOT again
  sender.On('C', Frame(0, EndOfBatchHeader(), 'C')).On(ACK, {});
  StartRx("", 'C', 1);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{'C', ACK, 'C', ACK, ACK, 'C', ACK, 'C', ACK}));
  EXPECT_EQ(d.host.created, std::vector<std::string>{"f"});
  EXPECT_EQ(d.host.Contents("f"), Text(Pattern(20)));
  EXPECT_EQ(d.host.openHandles(), 0);
}

TEST_F(ReceiverTest, ManyFilesInOneBatch) {
  struct File {
    std::string name;
    Bytes data;
  };
  const std::vector<File> files = {
      {"a.txt", Pattern(130, 1)}, {"empty", {}}, {"c.bin", Pattern(1500, 3)}};
  for (const File& f : files) {
    sender.On('C', Frame(0, HeaderData(f.name, std::to_string(f.data.size())), 'C'));
    sender.On(ACK, {});
    std::vector<Bytes> packets;
    size_t at = 0;
    int number = 1;
    for (; f.data.size() - at >= 1024; at += 1024) {
      packets.push_back(
          Frame(number++, Bytes(f.data.begin() + at, f.data.begin() + at + 1024), 'C'));
    }
    for (; at < f.data.size(); at += 128) {
      Bytes part(f.data.begin() + at, f.data.begin() + std::min(at + 128, f.data.size()));
      packets.push_back(Frame(number++, Padded(part), 'C'));
    }
    uint8_t trigger = 'C';
    for (const Bytes& p : packets) {
      sender.On(trigger, p);
      trigger = ACK;
    }
    sender.On(trigger, {EOT}).On(ACK, {});
  }
  sender.On('C', Frame(0, EndOfBatchHeader(), 'C')).On(ACK, {});
  StartRx("", 'C', 1);
  RunToEnd(200);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_TRUE(sender.AllRulesMet());
  EXPECT_EQ(d.host.created, (std::vector<std::string>{"a.txt", "empty", "c.bin"}));
  for (const File& f : files) EXPECT_EQ(d.host.Contents(f.name), Text(f.data)) << f.name;
  EXPECT_EQ(d.host.openHandles(), 0);
}

// The header's size decides how much of the data is written. Without a usable size (none, not
// a number, 0 or negative) every data byte is written, padding included; a file that ends
// before its size is refused at EOT.
struct SizeCase {
  const char* name;
  std::string sizeText;
  size_t headerSize;  // 128 (SOH) or 1024 (STX)
  int packets;        // 128-byte data packets sent
  size_t written;
  int32_t sizeLeft;  // FileSize after EOT
  int32_t code;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ReceiverBatchSize : public ReceiverTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ReceiverBatchSize, WritesWhatTheHeaderSaysOrEverything) {
  const SizeCase& c = GetParam();
  const Bytes data = Pattern(128 * static_cast<size_t>(c.packets), 6);
  sender.On('C', Frame(0, HeaderData("f", c.sizeText, c.headerSize), 'C')).On(ACK, {});
  uint8_t trigger = 'C';
  for (int n = 1; n <= c.packets; ++n) {
    Bytes part(data.begin() + (n - 1) * 128, data.begin() + n * 128);
    sender.On(trigger, Frame(n, part, 'C'));
    trigger = ACK;
  }
  sender.On(trigger, {EOT}).On(ACK, {}).On('C', Frame(0, EndOfBatchHeader(), 'C'));
  StartRx("", 'C', 1);
  RunToEnd(100);
  EXPECT_EQ(d.Parameter(0), c.code);
  EXPECT_EQ(d.host.Contents("f"), Text(Bytes(data.begin(), data.begin() + c.written)));
  EXPECT_EQ(d.Parameter(4), c.sizeLeft);
  EXPECT_EQ(d.Parameter(5), 0);
  EXPECT_EQ(d.host.openHandles(), 0);
  // 'C', the header's ACK, 'C', the packets' ACKs, then the EOT's ACK or the cancel.
  Bytes line = {'C', ACK, 'C'};
  line.insert(line.end(), static_cast<size_t>(c.packets), ACK);
  if (c.code == 0) {
    line.insert(line.end(), {ACK, 'C', ACK});
  } else {
    line.insert(line.end(), kCans.begin(), kCans.end());
    EXPECT_EQ(d.Parameter(1), 307);
    EXPECT_TRUE(HasLine("!COM1: ERROR -320 (File incomplete) @ State=307"));
  }
  EXPECT_EQ(d.host.sent, line);
}

// ferrow16 skips only blanks and tabs before the size: a newline there leaves no size.
constexpr size_t kAfterNewline = kBits == 16 ? 128 : 100;

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReceiverBatchSize,
    ::testing::Values(SizeCase{"Smaller", "50", 128, 1, 50, 0, 0},
                      SizeCase{"Exact", "256", 128, 2, 256, 0, 0},
                      SizeCase{"LargerThanWhatArrives", "300", 128, 2, 256, 44, kFileIncomplete},
                      SizeCase{"Missing", "", 128, 2, 256, 0, 0},
                      SizeCase{"NotANumber", "abc", 128, 1, 128, 0, 0},
                      SizeCase{"Zero", "0", 128, 1, 128, 0, 0},
                      SizeCase{"Negative", "-5", 128, 1, 128, 0, 0},
                      SizeCase{"TrailingFields", "100 13337 100644 0 1 100", 128, 1, 100, 0, 0},
                      SizeCase{"SignAndBlanks", " \t+200", 128, 2, 200, 0, 0},
                      SizeCase{"StxHeader", "130", 1024, 2, 130, 0, 0},
                      SizeCase{"AfterNewline", "\n100", 128, 1, kAfterNewline, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Received names are outside input.

struct NameCase {
  std::string header;   // the data field's text up to its NUL
  std::string created;  // the file created; empty for a refusal
  size_t headerSize;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.header.substr(0, 70) << '"'; }

class ReceiverName : public ReceiverTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ReceiverName, OnlyAPlainNameInTheCurrentDirectory) {
  const NameCase& c = GetParam();
  Bytes field = c.header.size() >= c.headerSize ? Bytes(c.header.begin(), c.header.end())
                                                : HeaderData(c.header, "0", c.headerSize);
  field.resize(c.headerSize);
  sender.On('C', Frame(0, field, 'C')).On(ACK, {}).On('C', {EOT}).On(ACK, {});
  sender.On('C', Frame(0, EndOfBatchHeader(), 'C'));
  StartRx("", 'C', 1);
  RunToEnd(50);
  if (!c.created.empty()) {
    EXPECT_EQ(d.Parameter(0), 0);
    EXPECT_EQ(d.host.created, std::vector<std::string>{c.created});
  } else {
    EXPECT_EQ(d.Parameter(0), kCannotOpenFile);
    EXPECT_EQ(d.Parameter(1), 306);
    EXPECT_TRUE(d.host.created.empty());
    EXPECT_EQ(d.host.sent, Cat({{'C'}, kCans}));  // refused, not acknowledged
  }
  EXPECT_EQ(d.host.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReceiverName,
    ::testing::Values(NameCase{"../x", "x", 128}, NameCase{"/etc/passwd", "passwd", 128},
                      NameCase{"a/b/c.txt", "c.txt", 128}, NameCase{"C:\\dir\\f", "f", 128},
                      NameCase{"C:f", "f", 128}, NameCase{"..\\..\\y", "y", 128},
                      NameCase{"x.", "x.", 128},
                      NameCase{std::string(63, 'n'), std::string(63, 'n'), 128},
                      NameCase{"..", "", 128}, NameCase{".", "", 128}, NameCase{"dir/..", "", 128},
                      NameCase{"dir/", "", 128},
                      NameCase{"a\x01"
                               "b",
                               "", 128},
                      NameCase{"a\x7f", "", 128}, NameCase{"tab\tname", "", 128},
                      NameCase{std::string(64, 'n'), std::string(64, 'n'), 128},
                      NameCase{std::string(128, 'n'), "", 128},    // no NUL in the packet
                      NameCase{std::string(1024, 'n'), "", 1024},  // nor in an STX one
                      NameCase{std::string(200, 'n'), std::string(200, 'n'), 1024},
                      NameCase{std::string(255, 'n'), std::string(255, 'n'), 1024},  // longest
                      NameCase{std::string(256, 'n'), "", 1024}),
    [](const auto& info) {
      return std::to_string(info.index) + (info.param.created.empty() ? "_Refused" : "_Plain");
    });

// ---------------------------------------------------------------------------------------
// A failed or short write stops the transfer before the packet is acknowledged.

struct WriteCase {
  const char* name;
  int batch;
  bool writesFail;
  int64_t capacity;
  int32_t code;
  size_t kept;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ReceiverWrite : public ReceiverTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ReceiverWrite, FailedOrShortWriteIsADiskWriteError) {
  const WriteCase& c = GetParam();
  d.host.writesFail = c.writesFail;
  d.host.writeCapacity = c.capacity;
  const Bytes data = Pattern(128, 8);
  if (c.batch != 0) {
    sender.On('C', Frame(0, HeaderData("f", "100"), 'C')).On(ACK, {});
  }
  sender.On('C', Frame(1, data, 'C')).On(ACK, {EOT}).On(ACK, {});
  sender.On('C', Frame(0, EndOfBatchHeader(), 'C'));
  StartRx("f", 'C', c.batch);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), c.code);
  EXPECT_EQ(d.host.Contents("f"), Text(Bytes(data.begin(), data.begin() + c.kept)));
  if (c.code != 0) {
    EXPECT_EQ(d.Parameter(1), 306);
    EXPECT_TRUE(HasLine("!COM1: ERROR -317 (Disk write error) @ State=306"));
    // The packet that could not be written is answered with the cancel, not an ACK.
    EXPECT_EQ(d.host.sent, Cat({c.batch != 0 ? Bytes{'C', ACK, 'C'} : Bytes{'C'}, kCans}));
    if (c.batch != 0) {
      EXPECT_EQ(d.Parameter(4), 100 - static_cast<int32_t>(c.kept));
    }
  }
  EXPECT_EQ(d.host.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverWrite,
    ::testing::Values(WriteCase{"SingleFails", 0, true, -1, kDiskWriteError, 0},
                      WriteCase{"SingleShort", 0, false, 100, kDiskWriteError, 100},
                      WriteCase{"BatchFails", 1, true, -1, kDiskWriteError, 0},
                      WriteCase{"BatchShort", 1, false, 60, kDiskWriteError, 60},
                      WriteCase{"BatchExactFit", 1, false, 100, 0, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Streaming has no resend: damage ends the transfer.

struct StreamCase {
  const char* name;
  int batch;
  Bytes afterHandshake;
  int32_t code;
  size_t kept;  // bytes of the good packets before the damaged one
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

const Bytes kData = Pattern(128, 7);
const uint16_t kBadCrc = static_cast<uint16_t>(ferrow_test::CheckOf(kData, 'G') + 1);

class ReceiverStreaming : public ReceiverTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ReceiverStreaming, DamagedPacketStops) {
  const StreamCase& c = GetParam();
  sender.On('G', c.afterHandshake);
  StartRx("out.bin", 'G', c.batch);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), c.code);
  EXPECT_EQ(d.Parameter(1), 313);
  EXPECT_EQ(d.host.sent, Cat({{'G'}, kCans}));  // never an ACK or NAK
  EXPECT_EQ(d.host.Contents("out.bin"), Text(Bytes(kData.begin(), kData.begin() + c.kept)));
  if (c.batch != 0) {
    EXPECT_TRUE(d.host.created.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverStreaming,
    ::testing::Values(
        StreamCase{"BadCheck", 0, FrameWithCheck(1, kData, 'G', kBadCrc), kBadCheckValue, 0},
        StreamCase{"WrongNumber", 0, Frame(2, kData, 'G'), kBadPacketNumber, 0},
        StreamCase{"Repeat", 0, Cat({Frame(1, kData, 'G'), Frame(1, kData, 'G')}), kBadPacketNumber,
                   128},
        StreamCase{"HeaderBadCheck", 1,
                   FrameWithCheck(0, HeaderData("h", "5"), 'G',
                                  ferrow_test::CheckOf(HeaderData("h", "5"), 'G') ^ 1),
                   kBadCheckValue, 0},
        StreamCase{"HeaderWrongNumber", 1, Frame(1, HeaderData("h", "5"), 'G'), kBadPacketNumber,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A sender that missed our ACK sends the packet again: it is acknowledged again, not written.

TEST_F(ReceiverTest, ResentPacketIsAckedAgainAndNotWritten) {
  for (uint8_t ncg : {uint8_t{'C'}, uint8_t{NAK}}) {
    SCOPED_TRACE(ncg);
    ferrow_test::DriverUnderTest fresh;
    ferrow_test::ScriptedSender script;
    ASSERT_EQ(fresh.driver.Acquire(0), 0);
    fresh.host.peer = [&](ferrow_test::TestHost& h) { script.Run(h); };
    const Bytes p1 = Pattern(128, 1), p2 = Pattern(128, 2);
    script.On(ncg, Frame(1, p1, ncg)).On(ACK, Frame(1, p1, ncg), 2000);
    script.On(ACK, Frame(2, p2, ncg)).On(ACK, {EOT}).On(ACK, {});
    fresh.driver.StartRx(0, "out.bin", ncg, 0);
    fresh.RunToEnd(100);
    EXPECT_EQ(fresh.Parameter(0), 0);
    EXPECT_EQ(fresh.host.sent, (Bytes{ncg, ACK, ACK, ACK, ACK}));
    EXPECT_EQ(fresh.host.Contents("out.bin"), Text(Cat({p1, p2})));
    EXPECT_EQ(fresh.Parameter(5), 0);
    EXPECT_EQ(fresh.Parameter(2), 3);
  }
}

TEST_F(ReceiverTest, PacketZeroBeforeAnyPacketIsNotARepeat) {
  const Bytes p1 = Pattern(128, 1);
  sender.On('C', Frame(0, p1, 'C')).On(NAK, Frame(1, p1, 'C')).On(ACK, {EOT}).On(ACK, {});
  StartRx("out.bin", 'C', 0);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{'C', NAK, ACK, ACK}));
  EXPECT_TRUE(HasLine("COM1: Packet 1: Bad packet # 0"));
  EXPECT_EQ(d.host.Contents("out.bin"), Text(p1));
}

// The sender misses the ACK of the header and later the ACK of a data packet, and after a
// time-out sends each again. The repeated header is acknowledged and followed by a fresh
// handshake (the sender waits for one after the header's ACK); the file is created once.
TEST_F(ReceiverTest, SenderThatMissesAcksCompletesTheBatch) {
  const Bytes data = Pattern(200, 11);
  const Bytes header = Frame(0, HeaderData("data.bin", "200"), 'C');
  const Bytes p1 = Frame(1, Bytes(data.begin(), data.begin() + 128), 'C');
  const Bytes p2 = Frame(2, Padded(Bytes(data.begin() + 128, data.end())), 'C');
  sender.On('C', header)
      .On(ACK, header, 5000)  // lost: sent again after its time-out
      .On('C', {})            // not heeded while the header's ACK is awaited
      .On(ACK, {})
      .On('C', p1)
      .On(ACK, p1, 5000)  // lost
      .On(ACK, p2)
      .On(ACK, {EOT})
      .On(ACK, {})
      .On('C', Frame(0, EndOfBatchHeader(), 'C'))
      .On(ACK, {});
  StartRx("", 'C', 1);
  RunToEnd(200);
  EXPECT_TRUE(sender.AllRulesMet());
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{'C', ACK, 'C', ACK, 'C', ACK, ACK, ACK, ACK, 'C', ACK}));
  EXPECT_EQ(d.host.created, std::vector<std::string>{"data.bin"});
  EXPECT_EQ(d.host.Contents("data.bin"), Text(data));
  EXPECT_EQ(d.Parameter(5), 0);
}

// ---------------------------------------------------------------------------------------
// A name given to tqStartRx that does not fit FileName.

// A header's date and mode go on the file once it is complete; of the mode only the
// permission bits, never set-user-id and the like. A header without them changes nothing.
TEST_F(ReceiverTest, TheHeadersDateAndPermissionsGoOnTheCompleteFile) {
  sender.On('C', Frame(0, HeaderData("tool", "0 11145401322 104755"), 'C')).On(ACK, {});
  sender.On('C', {EOT}).On(ACK, {});
  sender.On('C', Frame(0, HeaderData("plain", "0"), 'C')).On(ACK, {});
  sender.On('C', {EOT}).On(ACK, {});
  sender.On('C', Frame(0, EndOfBatchHeader(), 'C'));
  StartRx("", 'C', 1);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.created, (std::vector<std::string>{"tool", "plain"}));
  EXPECT_EQ(d.host.mtimes, (std::map<std::string, int64_t>{{"tool", 1234567890}}));
  EXPECT_EQ(d.host.permissions, (std::map<std::string, uint32_t>{{"tool", 0755}}));
}

TEST_F(ReceiverTest, TooLongStartNameStopsSingleFileOnly) {
  const std::string longName(256, 'n');
  sender.On('C', kGoodPacket1);
  StartRx(longName.c_str(), 'C', 0);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), kCannotOpenFile);
  EXPECT_EQ(d.Parameter(1), 303);
  EXPECT_TRUE(d.host.created.empty());

  // In batch mode the names come from the headers.
  ferrow_test::DriverUnderTest batch;
  ferrow_test::ScriptedSender script;
  ASSERT_EQ(batch.driver.Acquire(0), 0);
  batch.host.peer = [&](ferrow_test::TestHost& h) { script.Run(h); };
  script.On('C', Frame(0, HeaderData("h", "0"), 'C')).On(ACK, {}).On('C', {EOT}).On(ACK, {});
  script.On('C', Frame(0, EndOfBatchHeader(), 'C'));
  batch.driver.StartRx(0, longName.c_str(), 'C', 1);
  batch.RunToEnd(50);
  EXPECT_EQ(batch.Parameter(0), 0);
  EXPECT_EQ(batch.host.created, std::vector<std::string>{"h"});
}

}  // namespace

// The receiver on a damaged line: a lost, changed or added byte draws a NAK once the line is
// quiet, and the packet sent again is taken; a lone CAN is noise, two are the far end's
// cancel; ten NAKs in a row end the transfer; no call of tqDriver runs on without a limit.
// Each rule is checked on the line byte by byte and in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "receiver_fixture.h"

using namespace ferrow;
using ferrow_test::Bytes;
using ferrow_test::Cat;
using ferrow_test::CheckOf;
using ferrow_test::EndOfBatchHeader;
using ferrow_test::Frame;
using ferrow_test::FrameWithCheck;
using ferrow_test::Head;
using ferrow_test::HeaderData;
using ferrow_test::Padded;
using ferrow_test::Pattern;
using ferrow_test::ReceiverTest;
using ferrow_test::ScriptedSender;

namespace {

const Bytes kCans = {CAN, CAN, CAN};
// A packet's data whose first byte is not 1, so that a packet that lost its start or number
// byte cannot pass the number test by chance.
const Bytes kData = Pattern(128, 5);
const Bytes kData2 = Pattern(128, 9);

// When the NAK goes out, measured from the damaged packet's arrival: once a poll finds the
// line quiet (200 ms), or once a silence inside the packet has passed 1 s. A poll that finds
// nothing takes about 275 ms, so the NAK comes within one more poll.
constexpr uint32_t kPoll = 300;
struct Window {
  uint32_t from, to;
};
constexpr Window kAtOnce = {0, kPoll};
constexpr Window kWhenQuiet = {200, 200 + kPoll};
constexpr Window kAfterSilence = {1001, 1000 + kPoll};

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string Name(uint8_t ncg) { return ncg == NAK ? "Nak" : ncg == 'G' ? "G" : "C"; }
Bytes Without(Bytes packet, size_t index) {
  packet.erase(packet.begin() + static_cast<std::ptrdiff_t>(index));
  return packet;
}
Bytes With(Bytes packet, size_t index, uint8_t value) {
  packet[index] = value;
  return packet;
}

// ---------------------------------------------------------------------------------------
// One damaged packet, single file: NAK, then the packet sent again is stored.

struct DamageCase {
  const char* name;
  uint8_t ncg;
  size_t dataSize;
  size_t index;  // of the byte on the line (0 the start byte)
  int value;     // what arrives there instead; -1: the byte is lost
  Window nakAt;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class ReceiverDamage : public ReceiverTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ReceiverDamage, NakOnceTheLineIsQuietThenTheRepeatIsStored) {
  const DamageCase& c = GetParam();
  const Bytes data = Pattern(c.dataSize, 5);
  const Bytes packet = Frame(1, data, c.ncg);
  const Bytes damaged =
      c.value < 0 ? Without(packet, c.index) : With(packet, c.index, static_cast<uint8_t>(c.value));
  sender.On(c.ncg, damaged).On(NAK, packet).On(ACK, {EOT}).On(ACK, {});
  d.driver.Debug(1);
  StartRx("out.bin", c.ncg, 0);
  RunToEnd(200);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{c.ncg, NAK, ACK, ACK}));
  EXPECT_EQ(d.Parameter(5), 1);
  EXPECT_EQ(d.host.Contents("out.bin"), Text(data));
  ASSERT_EQ(sender.sentAt.size(), 4u);
  EXPECT_GE(sender.sentAt[1], c.nakAt.from);
  EXPECT_LE(sender.sentAt[1], c.nakAt.to);
  EXPECT_LE(sender.sentAt[2], 1500u);  // the packet is through within 1.5 s of the damage
  EXPECT_LE(longestCall, 2u * kPoll);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ReceiverDamage,
    ::testing::Values(
        // A byte lost: where the packet comes up short, the silence tells; where the bytes
        // after it no longer fit (start, number, complement), the number test does.
        DamageCase{"LostStartByte", 'C', 128, 0, -1, kWhenQuiet},
        DamageCase{"LostNumber", 'C', 128, 1, -1, kWhenQuiet},
        DamageCase{"LostComplement", 'C', 128, 2, -1, kWhenQuiet},
        DamageCase{"LostFirstDataByte", 'C', 128, 3, -1, kAfterSilence},
        DamageCase{"LostMiddleDataByte", 'C', 128, 67, -1, kAfterSilence},
        DamageCase{"LostLastDataByte", 'C', 128, 130, -1, kAfterSilence},
        DamageCase{"LostCrcHighByte", 'C', 128, 131, -1, kAfterSilence},
        DamageCase{"LostCrcLowByte", 'C', 128, 132, -1, kAfterSilence},
        DamageCase{"LostKilobyteDataByte", 'C', 1024, 503, -1, kAfterSilence},
        DamageCase{"LostChecksumDataByte", NAK, 128, 70, -1, kAfterSilence},
        DamageCase{"LostChecksum", NAK, 128, 131, -1, kAfterSilence},
        DamageCase{"LostChecksumNumber", NAK, 128, 1, -1, kWhenQuiet},
        // A byte changed.
        DamageCase{"BadStartByte", 'C', 128, 0, 'A', kWhenQuiet},
        DamageCase{"BadNumber", 'C', 128, 1, 7, kWhenQuiet},
        DamageCase{"BadComplement", 'C', 128, 2, 0, kWhenQuiet},
        DamageCase{"BadComplementChecksum", NAK, 128, 2, 0xFF, kWhenQuiet},
        DamageCase{"BadDataByte", 'C', 128, 50, 0x10, kAtOnce},
        DamageCase{"BadChecksumDataByte", NAK, 128, 50, 0x10, kAtOnce}),
    [](const auto& info) { return std::string(info.param.name); });

// The complement arrived but was wrong: the rest of the packet is drained, not read as the
// next one, and the NAK waits until the line has been quiet.
TEST_F(ReceiverTest, DamagedPacketIsDrainedBeforeTheNak) {
  const Bytes packet = Frame(1, kData, 'C');
  // The rest of the damaged packet trickles in over 600 ms.
  ScriptedSender::Timed trickle = {{0, Head(With(packet, 2, 0), 40)}};
  for (uint32_t at = 100; at <= 600; at += 100) trickle.push_back({at, {0x01, 0x02}});
  sender.OnTimed('C', trickle).On(NAK, packet).On(ACK, {EOT}).On(ACK, {});
  StartRx("out.bin", 'C', 0);
  RunToEnd(200);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{'C', NAK, ACK, ACK}));
  EXPECT_GE(sender.sentAt[1], 600u + 200u);
  EXPECT_LE(sender.sentAt[1], 600u + 200u + kPoll);
  EXPECT_EQ(d.host.Contents("out.bin"), Text(kData));
}

// A damaged batch header is asked for again like any packet; the file is created once.
TEST_F(ReceiverTest, DamagedHeaderIsAskedForAgain) {
  const Bytes header = Frame(0, HeaderData("f", "128"), 'C');
  sender.On('C', Without(header, 60)).On(NAK, header).On(ACK, {});
  sender.On('C', Frame(1, kData, 'C')).On(ACK, {EOT}).On(ACK, {});
  sender.On('C', Frame(0, EndOfBatchHeader(), 'C')).On(ACK, {});
  StartRx("", 'C', 1);
  RunToEnd(200);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{'C', NAK, ACK, 'C', ACK, ACK, 'C', ACK}));
  EXPECT_EQ(d.host.created, std::vector<std::string>{"f"});
  EXPECT_EQ(d.host.Contents("f"), Text(kData));
  EXPECT_EQ(d.Parameter(5), 1);
}

// ---------------------------------------------------------------------------------------
// Bytes where a packet should start.

struct StartCase {
  const char* name;
  uint8_t ncg;
  Bytes beforePacket1;  // arrives right after the handshake; empty: packet 1 arrives
  Bytes beforePacket2;  // arrives after packet 1's ACK; empty: packet 2 arrives
  Bytes line;
  int32_t code;
  int state;  // of the stop
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ReceiverPacketStart : public ReceiverTest, public ::testing::WithParamInterface<StartCase> {};

// Garbage is drained and NAKed; a CAN followed by anything else is noise and the byte after
// it keeps its meaning; two CANs cancel.
TEST_P(ReceiverPacketStart, GarbageIsNakedALoneCanIsNoiseTwoCansCancel) {
  const StartCase& c = GetParam();
  const Bytes p1 = Frame(1, kData, c.ncg);
  const Bytes p2 = Frame(2, kData2, c.ncg);
  const uint8_t answer = c.ncg == 'G' ? uint8_t{0} : uint8_t{ACK};
  // A packet that follows noise straight away is sent with it; after garbage it comes once
  // the receiver has NAKed.
  auto script = [&](uint8_t trigger, const Bytes& noise, const Bytes& packet) {
    const bool noiseIsCan = !noise.empty() && noise.back() == CAN;
    const bool canThenPacket = noise.size() == 1 && noiseIsCan;
    if (noise.empty() || canThenPacket) {
      sender.On(trigger, Cat({noise, packet}));
    } else if (noiseIsCan) {
      sender.On(trigger, noise);  // the cancel: nothing follows
    } else {
      sender.On(trigger, noise).On(NAK, packet);
    }
  };
  if (c.ncg == 'G') {
    sender.On('G', Cat({c.beforePacket1, p1, c.beforePacket2, p2, {EOT}})).On(ACK, {});
  } else {
    script(c.ncg, c.beforePacket1, p1);
    script(answer, c.beforePacket2, p2);
    sender.On(ACK, {EOT}).On(ACK, {});
  }
  StartRx("out.bin", c.ncg, 0);
  RunToEnd(200);
  EXPECT_EQ(d.Parameter(0), c.code);
  EXPECT_EQ(d.host.sent, c.line);
  if (c.code == 0) {
    EXPECT_EQ(d.host.Contents("out.bin"), Text(Cat({kData, kData2})));
    // Every NAK on the line is counted, except a NAK that is the handshake.
    const auto naks = std::count(c.line.begin() + 1, c.line.end(), NAK);
    EXPECT_EQ(d.Parameter(5), static_cast<int32_t>(naks));
  } else {
    EXPECT_EQ(d.Parameter(1), c.state);
  }
  EXPECT_EQ(d.host.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverPacketStart,
    ::testing::Values(
        StartCase{"Clean", 'C', {}, {}, {'C', ACK, ACK, ACK}, 0, 0},
        StartCase{
            "GarbageBeforeFirst", 'C', {0x55, 0x66, 0x77}, {}, {'C', NAK, ACK, ACK, ACK}, 0, 0},
        StartCase{"GarbageBeforeSecond", 'C', {}, {'x'}, {'C', ACK, NAK, ACK, ACK}, 0, 0},
        StartCase{"GarbageChecksum", NAK, {0xFF}, {0x80}, {NAK, NAK, ACK, NAK, ACK, ACK}, 0, 0},
        StartCase{"LoneCanBeforeFirst", 'C', {CAN}, {}, {'C', ACK, ACK, ACK}, 0, 0},
        StartCase{"LoneCanBeforeSecond", 'C', {}, {CAN}, {'C', ACK, ACK, ACK}, 0, 0},
        StartCase{"LoneCanThenGarbage", 'C', {CAN, 'x'}, {}, {'C', NAK, ACK, ACK, ACK}, 0, 0},
        StartCase{
            "TwoCansBeforeSecond", 'C', {}, {CAN, CAN}, Cat({{'C', ACK}, kCans}), kCancelled, 315},
        StartCase{"ThreeCans", 'C', {CAN, CAN, CAN}, {}, Cat({{'C'}, kCans}), kCancelled, 315},
        StartCase{"StreamingLoneCan", 'G', {CAN}, {CAN}, {'G', ACK}, 0, 0},
        StartCase{"StreamingTwoCans", 'G', {}, {CAN, CAN}, Cat({{'G'}, kCans}), kCancelled, 315},
        StartCase{"StreamingGarbage", 'G', {}, {'x'}, Cat({{'G'}, kCans}), kOutOfSync, 307}),
    [](const auto& info) { return std::string(info.param.name); });

// CAN bytes inside a packet are data.
TEST_F(ReceiverTest, CansInsideAPacketAreData) {
  Bytes data(128, CAN);
  sender.On('C', Frame(CAN, data, 'C'));  // even the packet number 24 ...
  StartRx("out.bin", 'C', 0);
  // ... is refused only as a wrong number, with NAK; then the right packet comes.
  sender.On(NAK, Frame(1, data, 'C')).On(ACK, {EOT}).On(ACK, {});
  RunToEnd(200);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{'C', NAK, ACK, ACK}));
  EXPECT_EQ(d.host.Contents("out.bin"), Text(data));
  EXPECT_TRUE(HasLine("COM1: Packet 1: Bad packet # 24"));
}

// ---------------------------------------------------------------------------------------
// Ten NAKs in a row for one packet, whatever the damage; the next damage stops.

struct RetryCase {
  const char* name;
  Bytes damaged;
  int state;  // where the eleventh damage is found
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class ReceiverRetries : public ReceiverTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ReceiverRetries, TenNaksThenRetryLimit) {
  const RetryCase& c = GetParam();
  sender.On('C', c.damaged);
  for (int i = 0; i < 10; ++i) sender.On(NAK, c.damaged);
  StartRx("out.bin", 'C', 0);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), kRetryLimit);
  EXPECT_EQ(d.Parameter(1), c.state);
  EXPECT_EQ(d.Parameter(5), 10);
  EXPECT_EQ(d.host.sent, Cat({{'C'}, Bytes(10, NAK), kCans}));
  EXPECT_TRUE(sender.AllRulesMet());
  char line[80];
  std::snprintf(line, sizeof line, "!COM1: ERROR -311 (Retry limit exceeded) @ State=%d", c.state);
  EXPECT_TRUE(HasLine(line)) << line;
  EXPECT_EQ(d.host.openHandles(), 0);
  EXPECT_LE(longestCall, 2u * kPoll);
}

const Bytes kPacket1 = Frame(1, kData, 'C');

INSTANTIATE_TEST_SUITE_P(
    Damage, ReceiverRetries,
    ::testing::Values(RetryCase{"BadCheck",
                                FrameWithCheck(1, kData, 'C', CheckOf(kData, 'C') ^ 0x100), 313},
                      RetryCase{"LostByte", Without(kPacket1, 100), 312},
                      RetryCase{"BadComplement", With(kPacket1, 2, 0x33), 314},
                      RetryCase{"Garbage", {'?', '?'}, 314}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiverTest, NaksCountInARowPerPacket) {
  const Bytes bad1 = Without(Frame(1, kData, 'C'), 9);
  const Bytes bad2 = With(Frame(2, kData2, 'C'), 0, 'z');
  sender.On('C', bad1);
  for (int i = 0; i < 8; ++i) sender.On(NAK, bad1);
  sender.On(NAK, Frame(1, kData, 'C'));
  sender.On(ACK, bad2);
  for (int i = 0; i < 8; ++i) sender.On(NAK, bad2);
  sender.On(NAK, Frame(2, kData2, 'C')).On(ACK, {EOT}).On(ACK, {});
  StartRx("out.bin", 'C', 0);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.Parameter(5), 18);
  EXPECT_EQ(d.host.sent, Cat({{'C'}, Bytes(9, NAK), {ACK}, Bytes(9, NAK), {ACK, ACK}}));
  EXPECT_EQ(d.host.Contents("out.bin"), Text(Cat({kData, kData2})));
}

// ---------------------------------------------------------------------------------------
// Silence: no state waits without a limit, and no call runs on.

// After a packet's first byte the sender falls silent: the limit counts from that byte, not
// from each call that comes back to the packet-number state. The NAK goes out after 1 s; then
// every 6 s of nothing at a packet's start draw a NAK that asks again, ten of them, and the
// silence after the tenth stops the transfer.
TEST_F(ReceiverTest, SilenceAfterTheStartByte) {
  sender.On('C', {SOH});
  d.driver.Debug(1);
  StartRx("out.bin", 'C', 0);
  RunToEnd(1000);
  EXPECT_EQ(d.host.sent, Cat({{'C', NAK}, Bytes(10, NAK), kCans}));
  ASSERT_EQ(sender.sentAt.size(), 15u);
  EXPECT_GE(sender.sentAt[1], kAfterSilence.from);
  EXPECT_LE(sender.sentAt[1], kAfterSilence.to);
  EXPECT_TRUE(HasLine("COM1: Packet 1: Incomplete in state 309"));
  EXPECT_EQ(d.Parameter(0), kTimedOut);
  EXPECT_EQ(d.Parameter(1), 307);
  EXPECT_EQ(d.Parameter(5), 11);
  for (size_t i = 2; i <= 12; ++i) {
    EXPECT_GT(sender.sentAt[i] - sender.sentAt[i - 1], 6000u) << i;
    EXPECT_LE(sender.sentAt[i] - sender.sentAt[i - 1], 6000u + kPoll) << i;
  }
  EXPECT_LE(longestCall, kPoll);
  EXPECT_EQ(d.host.openHandles(), 0);
}

// The sender stalls in the data field: the field stops reading when its silence passes; no
// call lasts longer than one poll. Streaming has no NAK and stops.
TEST_F(ReceiverTest, SilenceInTheDataField) {
  for (uint8_t ncg : {uint8_t{'C'}, uint8_t{'G'}}) {
    SCOPED_TRACE(Name(ncg));
    ferrow_test::DriverUnderTest r;
    ferrow_test::ScriptedSender script;
    ASSERT_EQ(r.driver.Acquire(0), 0);
    r.host.peer = [&](ferrow_test::TestHost& h) { script.Run(h); };
    const Bytes packet = Frame(1, kData, ncg);
    script.On(ncg, Head(packet, 3 + 60)).On(NAK, packet).On(ACK, {EOT}).On(ACK, {});
    r.driver.StartRx(0, "out.bin", ncg, 0);
    uint32_t longest = 0;
    for (int calls = 0; calls < 500; ++calls) {
      const uint32_t start = r.host.now();
      const int32_t running = r.driver.RunSteps(0);
      longest = std::max(longest, r.host.now() - start);
      if (running != 1) break;
    }
    EXPECT_LE(longest, kPoll);
    ASSERT_GE(script.sentAt.size(), 2u);
    EXPECT_GE(script.sentAt[1], kAfterSilence.from);
    EXPECT_LE(script.sentAt[1], kAfterSilence.to);
    if (ncg == 'G') {
      EXPECT_EQ(r.Parameter(0), kTimedOut);
      EXPECT_EQ(r.Parameter(1), 308);
      EXPECT_EQ(r.host.sent, Cat({{'G'}, kCans}));
    } else {
      EXPECT_EQ(r.Parameter(0), 0);
      EXPECT_EQ(r.host.sent, (Bytes{'C', NAK, ACK, ACK}));
      EXPECT_EQ(r.host.Contents("out.bin"), Text(kData));
    }
  }
}

// A pause inside a packet that stays under the limit costs nothing, in every mode. With the
// CRC's low byte a CAN: a receiver that took the pause for a missing byte would read that CAN
// where the next packet should start.
struct PauseCase {
  uint8_t ncg;
  size_t at;  // the pause comes before this byte of the packet
};
void PrintTo(const PauseCase& c, std::ostream* os) { *os << Name(c.ncg) << " at " << c.at; }

class ReceiverPause : public ReceiverTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(ReceiverPause, UnderOneSecondIsNotDamage) {
  const PauseCase& c = GetParam();
  Bytes data = kData;
  for (int value = 0; value < 256 * 256 && (CheckOf(data, c.ncg) & 0xFF) != CAN; ++value) {
    data[10] = static_cast<uint8_t>(value);
    data[11] = static_cast<uint8_t>(value >> 8);
  }
  ASSERT_EQ(CheckOf(data, c.ncg) & 0xFF, CAN);
  const Bytes packet = Frame(1, data, c.ncg);
  const Bytes rest(packet.begin() + static_cast<std::ptrdiff_t>(c.at), packet.end());
  const Bytes tail = c.ncg == 'G' ? Cat({rest, {EOT}}) : rest;
  sender.OnTimed(c.ncg, {{0, Head(packet, c.at)}, {950, tail}});
  if (c.ncg != 'G') sender.On(ACK, {EOT});
  sender.On(ACK, {});
  StartRx("out.bin", c.ncg, 0);
  RunToEnd(200);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (c.ncg == 'G' ? Bytes{'G', ACK} : Bytes{c.ncg, ACK, ACK}));
  EXPECT_EQ(d.Parameter(5), 0);
  EXPECT_EQ(d.host.Contents("out.bin"), Text(data));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiverPause,
                         ::testing::Values(PauseCase{'C', 1}, PauseCase{'C', 2},
                                           PauseCase{'C', 3 + 127}, PauseCase{'C', 3 + 128},
                                           PauseCase{'C', 3 + 129}, PauseCase{NAK, 60},
                                           PauseCase{NAK, 3 + 128}, PauseCase{'G', 3 + 127}),
                         [](const auto& info) {
                           return Name(info.param.ncg) + "_" + std::to_string(info.param.at);
                         });

// A slow line: a byte every 30 ms, 31 s for a kilobyte. The field is read over several calls,
// none of which lasts much more than a second.
TEST_F(ReceiverTest, SlowDataFieldIsReadOverSeveralCalls) {
  const Bytes data = Pattern(1024, 3);
  const Bytes packet = Frame(1, data, 'C');
  sender.On('C', {});
  StartRx("out.bin", 'C', 0);
  ASSERT_EQ(d.driver.RunSteps(0), 1);  // the handshake at tick 0
  for (size_t i = 0; i < packet.size(); ++i) {
    d.host.ArriveAt(static_cast<uint32_t>(30 * i), {packet[i]});
  }
  sender.On(ACK, {EOT}).On(ACK, {});
  const int calls = RunToEnd(1000);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{'C', ACK, ACK}));
  EXPECT_EQ(d.host.Contents("out.bin"), Text(data));
  EXPECT_GT(calls, 30);
  EXPECT_LE(longestCall, 1000u + kPoll);
}

// A line that never goes quiet after damage: the drain gives up after four packets' worth.
TEST_F(ReceiverTest, LineThatNeverGoesQuietIsOutOfSync) {
  sender.On('C', {'#'});
  StartRx("out.bin", 'C', 0);
  ASSERT_EQ(d.driver.RunSteps(0), 1);
  for (uint32_t i = 0; i < 6000; ++i) d.host.ArriveAt(i * 2, {static_cast<uint8_t>(i)});
  RunToEnd(1000);
  EXPECT_EQ(d.Parameter(0), kOutOfSync);
  EXPECT_EQ(d.Parameter(1), 314);
  EXPECT_EQ(d.Parameter(5), 0);
  EXPECT_EQ(d.host.sent, Cat({{'C'}, kCans}));
  EXPECT_LE(longestCall, 1000u + kPoll);
}

// Streaming cannot ask again: the first damage stops, each with its code.
struct StreamDamageCase {
  const char* name;
  Bytes afterHandshake;
  int32_t code;
  int state;
};
void PrintTo(const StreamDamageCase& c, std::ostream* os) { *os << c.name; }

class ReceiverStreamDamage : public ReceiverTest,
                             public ::testing::WithParamInterface<StreamDamageCase> {};

TEST_P(ReceiverStreamDamage, StopsAtOnce) {
  const StreamDamageCase& c = GetParam();
  sender.On('G', c.afterHandshake);
  StartRx("out.bin", 'G', 0);
  RunToEnd(200);
  EXPECT_EQ(d.Parameter(0), c.code);
  EXPECT_EQ(d.Parameter(1), c.state);
  EXPECT_EQ(d.host.sent, Cat({{'G'}, kCans}));
  EXPECT_EQ(d.Parameter(5), 0);
}

const Bytes kStreamPacket = Frame(1, kData, 'G');

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverStreamDamage,
    ::testing::Values(
        StreamDamageCase{"Garbage", {'x'}, kOutOfSync, 307},
        StreamDamageCase{"BadComplement", With(kStreamPacket, 2, 0), kBadPacketNumber, 310},
        StreamDamageCase{"SilenceAfterStart", {SOH}, kTimedOut, 309},
        StreamDamageCase{"SilenceInCheck", Head(kStreamPacket, 3 + 128 + 1), kTimedOut, 312},
        StreamDamageCase{"LostByteBeforeTheNext",
                         Cat({Without(kStreamPacket, 40), Frame(2, kData2, 'G')}), kBadCheckValue,
                         313}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

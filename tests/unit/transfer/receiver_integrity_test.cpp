// The receiver never reports a wrong file as complete and never ends a transfer on one lost
// byte: an EOT counts only with silence after it and no refused packet owed, silence where a
// packet should start is answered with NAK, a cancel is heard inside a damaged packet, and a
// size beyond the counter is refused. Each case is a sender scripted byte by byte, in virtual
// time.
#include <gtest/gtest.h>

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
using ferrow_test::Pattern;
using ferrow_test::ReceiverTest;
using ferrow_test::ScriptedSender;

namespace {

const Bytes kCans = {CAN, CAN, CAN};
constexpr uint32_t kPoll = 300;

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes Without(Bytes packet, size_t index) {
  packet.erase(packet.begin() + static_cast<std::ptrdiff_t>(index));
  return packet;
}
Bytes With(Bytes packet, size_t index, uint8_t value) {
  packet[index] = value;
  return packet;
}
// The data of packet n of a test file (n from 1).
Bytes DataOf(int n, size_t size) { return Pattern(size, static_cast<uint8_t>(n * 11 + 5)); }

// ---------------------------------------------------------------------------------------
// Packet 4 loses its start byte: its number, 0x04, stands where a packet should start and the
// rest of the packet follows at once. That is no EOT: the packet is drained and NAKed, comes
// again, and the file is whole. Streaming cannot ask again and stops, but never with success.

struct LostStartCase {
  const char* name;
  uint8_t ncg;
  size_t size;
};
void PrintTo(const LostStartCase& c, std::ostream* os) { *os << c.name; }

class ReceiverLostStart : public ReceiverTest,
                          public ::testing::WithParamInterface<LostStartCase> {};

TEST_P(ReceiverLostStart, NumberFourIsNotTakenForAnEot) {
  const LostStartCase& c = GetParam();
  std::vector<Bytes> packets;
  Bytes all;
  for (int n = 1; n <= 5; ++n) {
    packets.push_back(Frame(n, DataOf(n, c.size), c.ncg));
    all = Cat({all, DataOf(n, c.size)});
  }
  ASSERT_EQ(packets[3][1], EOT);
  const Bytes lost = Without(packets[3], 0);
  d.driver.Debug(1);
  if (c.ncg == 'G') {
    sender.On('G', Cat({packets[0], packets[1], packets[2], lost, packets[4], {EOT}}));
    StartRx("out.bin", 'G', 0);
    RunToEnd(500);
    EXPECT_EQ(d.Parameter(0), kOutOfSync);
    EXPECT_EQ(d.Parameter(1), 316);
    EXPECT_EQ(d.host.sent, Cat({{'G'}, kCans}));
    EXPECT_TRUE(HasLine("COM1: Packet 4: EOT followed by fbH"));
    return;
  }
  sender.On(c.ncg, packets[0]).On(ACK, packets[1]).On(ACK, packets[2]).On(ACK, lost);
  sender.On(NAK, packets[3]).On(ACK, packets[4]).On(ACK, {EOT}).On(ACK, {});
  StartRx("out.bin", c.ncg, 0);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{c.ncg, ACK, ACK, ACK, NAK, ACK, ACK, ACK}));
  EXPECT_EQ(d.host.Contents("out.bin"), Text(all));
  EXPECT_TRUE(HasLine("COM1: Packet 4: EOT followed by fbH"));
  EXPECT_TRUE(sender.AllRulesMet());
}

INSTANTIATE_TEST_SUITE_P(Modes, ReceiverLostStart,
                         ::testing::Values(LostStartCase{"Crc1K", 'C', 1024},
                                           LostStartCase{"Crc128", 'C', 128},
                                           LostStartCase{"Checksum128", NAK, 128},
                                           LostStartCase{"Checksum1K", NAK, 1024},
                                           LostStartCase{"Streaming1K", 'G', 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// In a batch the lost start byte of the last packet would leave the file short of its size:
// it is asked for again the same way, and the file has exactly its size.
TEST_F(ReceiverTest, LostStartByteInABatchIsAskedForAgain) {
  const Bytes data = Pattern(4 * 128 + 20, 3);
  std::vector<Bytes> packets;
  for (int n = 1; n <= 5; ++n) {
    Bytes field(data.begin() + (n - 1) * 128,
                data.begin() + std::min<size_t>(n * 128, data.size()));
    field.resize(128, SUB);
    packets.push_back(Frame(n, field, 'C'));
  }
  sender.On('C', Frame(0, HeaderData("f", std::to_string(data.size())), 'C')).On(ACK, {});
  sender.On('C', packets[0])
      .On(ACK, packets[1])
      .On(ACK, packets[2])
      .On(ACK, Without(packets[3], 0));
  sender.On(NAK, packets[3]).On(ACK, packets[4]).On(ACK, {EOT}).On(ACK, {});
  sender.On('C', Frame(0, EndOfBatchHeader(), 'C')).On(ACK, {});
  StartRx("", 'C', 1);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.Contents("f"), Text(data));
  EXPECT_EQ(d.Parameter(5), 1);
}

// A real EOT is answered as it always was: at once once the line is quiet, the file closed.
TEST_F(ReceiverTest, EotIsBelievedAfterAShortQuiet) {
  const Bytes data = Pattern(128, 1);
  sender.On('C', Frame(1, data, 'C')).On(ACK, {EOT}).On(ACK, {});
  StartRx("out.bin", 'C', 0);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.Parameter(1), 307);
  EXPECT_EQ(d.host.sent, (Bytes{'C', ACK, ACK}));
  ASSERT_EQ(sender.sentAt.size(), 3u);
  EXPECT_GE(sender.sentAt[2] - sender.sentAt[1], 100u);
  EXPECT_LE(sender.sentAt[2] - sender.sentAt[1], 110u);
  EXPECT_EQ(d.host.Contents("out.bin"), Text(data));
}

// A sender far ahead of the line (streaming, or an answer that was slow) repeats its EOT
// before the first is answered: two EOTs in a row are one end of file, answered once the
// line is quiet, not a damaged packet.
class ReceiverRepeatedEot : public ReceiverTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(ReceiverRepeatedEot, IsStillOneEnd) {
  const uint8_t ncg = GetParam();
  const Bytes data = Pattern(1024, 9);
  if (ncg == 'G') {
    sender.On('G', Cat({Frame(1, data, 'G'), {EOT, EOT}})).On(ACK, {});
  } else {
    sender.On('C', Frame(1, data, 'C')).On(ACK, {EOT, EOT}).On(ACK, {});
  }
  StartRx("out.bin", ncg, 0);
  RunToEnd(50);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.Contents("out.bin"), Text(data));
  EXPECT_TRUE(sender.AllRulesMet());
}

INSTANTIATE_TEST_SUITE_P(Modes, ReceiverRepeatedEot, ::testing::Values('C', 'G'),
                         [](const auto& info) { return info.param == 'G' ? "Streaming" : "Crc"; });

// An EOT whose byte arrived damaged, or noise just before an EOT: a few bytes refused, not a
// packet. The EOT that the NAK brings again ends the file with success.
TEST_F(ReceiverTest, DamagedEotIsAskedForAgainAndBelieved) {
  for (const Bytes& damaged : {Bytes{0x84}, Bytes{0x55, 0x13, EOT}, Bytes{EOT, 0x7F}}) {
    ferrow_test::DriverUnderTest r;
    ScriptedSender far;
    ASSERT_EQ(r.driver.Acquire(0), 0);
    r.host.peer = [&](ferrow_test::TestHost& h) { far.Run(h); };
    const Bytes data = Pattern(128, 2);
    far.On('C', Frame(1, data, 'C')).On(ACK, damaged).On(NAK, {EOT}).On(ACK, {});
    r.driver.StartRx(0, "out.bin", 'C', 0);
    r.RunToEnd(100);
    EXPECT_EQ(r.Parameter(0), 0);
    EXPECT_EQ(r.host.sent, (Bytes{'C', ACK, NAK, ACK}));
    EXPECT_EQ(r.host.Contents("out.bin"), Text(data));
  }
}

// A byte doubled on the line inside a packet: the receiver has its 128 bytes one byte early,
// and takes the last data byte for the checksum. Here the data is chosen so that it matches
// (one packet in 256 does): the true checksum, still on the line, gives it away, and the
// packet is refused instead of stored with a doubled byte and its last one lost. In the
// first packet the sender holds the check value back (ours for 125 ms), and the receiver
// waits for it; later packets come whole and are only looked behind.
Bytes MatchingAfterADouble(int n, size_t doubled) {
  Bytes data = DataOf(n, 128);
  uint8_t sum = data[doubled];
  for (size_t i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  data[127] = sum;  // what the receiver will take for the checksum
  return data;
}

TEST_F(ReceiverTest, PacketWithAByteAddedIsRefusedEvenWhenItsCheckMatches) {
  const Bytes data1 = MatchingAfterADouble(1, 40), data2 = MatchingAfterADouble(2, 90);
  const Bytes p1 = Frame(1, data1, NAK), p2 = Frame(2, data2, NAK);
  Bytes longer1 = p1, longer2 = p2;
  longer1.insert(longer1.begin() + 3 + 40, data1[40]);
  longer2.insert(longer2.begin() + 3 + 90, data2[90]);
  const size_t checkAt = longer1.size() - 1;
  sender.OnTimed(NAK, {{0, Head(longer1, checkAt)}, {125, {longer1.back()}}});
  sender.On(NAK, p1).On(ACK, longer2).On(NAK, p2).On(ACK, {EOT}).On(ACK, {});
  d.driver.Debug(1);
  StartRx("out.bin", NAK, 0);
  RunToEnd(100);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, (Bytes{NAK, NAK, ACK, NAK, ACK, ACK}));
  EXPECT_EQ(d.host.Contents("out.bin"), Text(Cat({data1, data2})));
  for (const auto& [n, check] : {std::pair<int, uint8_t>{1, p1.back()}, {2, p2.back()}}) {
    char line[80];
    std::snprintf(line, sizeof line, "COM1: Packet %d: %xH after the check value", n,
                  static_cast<unsigned>(check));
    EXPECT_TRUE(HasLine(line)) << line;
  }
}

// ---------------------------------------------------------------------------------------
// An EOT after a refused packet: the sender did not hear (or did not heed) the NAK. The
// packet is asked for again; when it comes the file is whole, when it never does the
// transfer fails instead of ending the file short.

struct OwedCase {
  const char* name;
  Bytes damaged2;    // packet 2 as it arrives first
  bool packetComes;  // the sender, NAKed after its EOT, sends packet 2 after all
  int32_t code;
};
void PrintTo(const OwedCase& c, std::ostream* os) { *os << c.name; }

class ReceiverOwedPacket : public ReceiverTest, public ::testing::WithParamInterface<OwedCase> {};

const Bytes kP1 = Frame(1, DataOf(1, 128), 'C');
const Bytes kP2 = Frame(2, DataOf(2, 128), 'C');

TEST_P(ReceiverOwedPacket, EotIsRefusedUntilThePacketComes) {
  const OwedCase& c = GetParam();
  sender.On('C', kP1).On(ACK, c.damaged2).On(NAK, {EOT});
  if (c.packetComes) {
    sender.On(NAK, kP2).On(ACK, {EOT}).On(ACK, {});
  } else {
    for (int i = 0; i < 10; ++i) sender.On(NAK, {EOT});
  }
  d.driver.Debug(1);
  StartRx("out.bin", 'C', 0);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), c.code);
  EXPECT_TRUE(HasLine("COM1: Packet 2: EOT before the refused packet"));
  if (c.packetComes) {
    EXPECT_EQ(d.host.sent, (Bytes{'C', ACK, NAK, NAK, ACK, ACK}));
    EXPECT_EQ(d.host.Contents("out.bin"), Text(Cat({DataOf(1, 128), DataOf(2, 128)})));
  } else {
    EXPECT_EQ(d.Parameter(1), 307);
    EXPECT_EQ(d.host.sent, Cat({{'C', ACK}, Bytes(10, NAK), kCans}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverOwedPacket,
    ::testing::Values(OwedCase{"BadCheckThenPacket", With(kP2, 60, 0), true, 0},
                      OwedCase{"BadCheckNeverSent", With(kP2, 60, 0), false, kRetryLimit},
                      OwedCase{"LostDataByteNeverSent", Without(kP2, 60), false, kRetryLimit},
                      OwedCase{"LostStartByteNeverSent", Without(kP2, 0), false, kRetryLimit}),
    [](const auto& info) { return std::string(info.param.name); });

// In a batch the header is refused and our NAKs reach the sender as ACKs: it sends the file's
// data and EOT, and then the header that ends the batch. That empty batch is no success: the
// file was never received. Every header after the EOT is refused until the retries run out.
TEST_F(ReceiverTest, HeaderAfterTheSenderWentPastARefusedOneIsRefused) {
  const Bytes header = Frame(0, HeaderData("f", "128"), 'C');
  sender.On('C', With(header, 50, 0x7E)).On(NAK, kP1).On(NAK, {EOT});
  for (int i = 0; i < 10; ++i) sender.On(NAK, Frame(0, EndOfBatchHeader(), 'C'));
  d.driver.Debug(1);
  StartRx("", 'C', 1);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), kRetryLimit);
  EXPECT_TRUE(d.host.created.empty());
  EXPECT_TRUE(HasLine("COM1: Packet 0: a header after the sender went past one"));
  EXPECT_EQ(d.host.sent.back(), CAN);
}

// The same, but the EOT after the file's data never arrives whole (its NAK also reaches the
// sender as an ACK): packet 1, whole and from further on than the header awaited, already
// shows that the sender went past the header.
TEST_F(ReceiverTest, APacketFromFurtherOnShowsThatTheSenderWentPast) {
  const Bytes header = Frame(0, HeaderData("f", "128"), 'C');
  sender.On('C', With(header, 50, 0x7E)).On(NAK, kP1).On(NAK, {SOH, EOT, EOT});
  for (int i = 0; i < 10; ++i) sender.On(NAK, Frame(0, EndOfBatchHeader(), 'C'));
  d.driver.Debug(1);
  StartRx("", 'C', 1);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), kRetryLimit);
  EXPECT_TRUE(d.host.created.empty());
  EXPECT_TRUE(HasLine("COM1: Packet 0: Bad packet # 1"));
  EXPECT_TRUE(HasLine("COM1: Packet 0: a header after the sender went past one"));
  EXPECT_EQ(d.host.sent.back(), CAN);
}

// The receiver's 'C' reaches the sender as 'G': it streams and lets one byte of packet 3 go.
// Our NAKs go unheeded; the EOT that ends its stream must not end the file at 256 bytes.
TEST_F(ReceiverTest, SenderThatStreamsPastANakGetsNoSuccess) {
  Bytes stream;
  for (int n = 1; n <= 6; ++n) {
    Bytes packet = Frame(n, DataOf(n, 128), 'C');
    stream = Cat({stream, n == 3 ? Without(packet, 70) : packet});
  }
  sender.On('C', Cat({stream, {EOT}}));
  for (int i = 0; i < 12; ++i) sender.On(NAK, {EOT});  // it answers every NAK with its EOT
  StartRx("out.bin", 'C', 0);
  RunToEnd(2000);
  EXPECT_NE(d.Parameter(0), 0);
  EXPECT_EQ(d.Parameter(0), kRetryLimit);
  EXPECT_EQ(d.host.sent.back(), CAN);
}

// ---------------------------------------------------------------------------------------
// Lost answers: the sender waits for an ACK or NAK that never came, or its EOT was lost.
// The receiver's silence limit at a packet's start draws a NAK that asks again, and the
// transfer completes.

struct LostAnswerCase {
  const char* name;
  int batch;
  // The sender's script after the handshake; the receiver's bytes that it expects.
  std::vector<std::pair<uint8_t, Bytes>> script;
  Bytes line;
};
void PrintTo(const LostAnswerCase& c, std::ostream* os) { *os << c.name; }

class ReceiverLostAnswer : public ReceiverTest,
                           public ::testing::WithParamInterface<LostAnswerCase> {};

TEST_P(ReceiverLostAnswer, SilenceIsAnsweredWithANakAndTheTransferCompletes) {
  const LostAnswerCase& c = GetParam();
  for (const auto& [expect, reply] : c.script) sender.On(expect, reply);
  d.driver.Debug(1);
  StartRx(c.batch ? "" : "out.bin", 'C', c.batch);
  RunToEnd(1000);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, c.line);
  EXPECT_TRUE(sender.AllRulesMet());
  EXPECT_EQ(d.host.Contents(c.batch ? "f" : "out.bin"),
            Text(Cat({DataOf(1, 128), DataOf(2, 128)})));
  EXPECT_TRUE(HasLine("COM1: Packet 2: Nothing came, asking again") ||
              HasLine("COM1: Packet 3: Nothing came, asking again") ||
              HasLine("COM1: Packet 1: Nothing came, asking again"));
  // The NAK goes out once 6 s have passed without a byte, within one poll.
  size_t ask = 0;
  for (size_t i = 1; i < d.host.sent.size(); ++i) {
    if (d.host.sent[i] == NAK && c.line[i] == NAK) ask = i;
  }
  ASSERT_GT(ask, 0u);
  EXPECT_GT(sender.sentAt[ask] - sender.sentAt[ask - 1], 6000u);
  EXPECT_LE(sender.sentAt[ask] - sender.sentAt[ask - 1], 6000u + kPoll);
}

const Bytes kP1Damaged = With(kP1, 40, 0x00);

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverLostAnswer,
    ::testing::Values(
        // Our ACK of packet 1 lost: the sender still waits for it; the NAK brings packet 1
        // again, which is a repeat and acknowledged without being written twice.
        LostAnswerCase{"LostAck",
                       0,
                       {{'C', kP1}, {ACK, {}}, {NAK, kP1}, {ACK, kP2}, {ACK, {EOT}}, {ACK, {}}},
                       {'C', ACK, NAK, ACK, ACK, ACK}},
        // Our NAK of a damaged packet lost.
        LostAnswerCase{
            "LostNak",
            0,
            {{'C', kP1Damaged}, {NAK, {}}, {NAK, kP1}, {ACK, kP2}, {ACK, {EOT}}, {ACK, {}}},
            {'C', NAK, NAK, ACK, ACK, ACK}},
        // The sender's EOT lost: the NAK makes it send the EOT again.
        LostAnswerCase{"LostEot",
                       0,
                       {{'C', kP1}, {ACK, kP2}, {ACK, {}}, {NAK, {EOT}}, {ACK, {}}},
                       {'C', ACK, ACK, NAK, ACK}},
        // The same in a batch: the last data packet's ACK lost, then the EOT lost.
        LostAnswerCase{"BatchLostAckAndEot",
                       1,
                       {{'C', Frame(0, HeaderData("f", "256"), 'C')},
                        {ACK, {}},
                        {'C', kP1},
                        {ACK, kP2},
                        {ACK, {}},
                        {NAK, kP2},
                        {ACK, {}},
                        {NAK, {EOT}},
                        {ACK, {}},
                        {'C', Frame(0, EndOfBatchHeader(), 'C')},
                        {ACK, {}}},
                       {'C', ACK, 'C', ACK, ACK, NAK, ACK, NAK, ACK, 'C', ACK}}),
    [](const auto& info) { return std::string(info.param.name); });

// Streaming has no NAK (a streaming sender takes one for the end of the transfer): silence at
// a packet's start stops it as before.
TEST_F(ReceiverTest, StreamingDoesNotAskAgain) {
  sender.On('G', Frame(1, DataOf(1, 128), 'G'));
  StartRx("out.bin", 'G', 0);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), kTimedOut);
  EXPECT_EQ(d.Parameter(1), 307);
  EXPECT_EQ(d.host.sent, Cat({{'G'}, kCans}));
}

// Ten asks per silence in a row; a byte from the far end starts the count again.
TEST_F(ReceiverTest, AnyByteFromTheSenderStartsTheAsksAgain) {
  sender.On('C', kP1).On(ACK, {});
  for (int i = 0; i < 9; ++i) sender.On(NAK, {});
  sender.On(NAK, kP1);  // the tenth ask brings the packet again
  for (int i = 0; i < 9; ++i) sender.On(NAK, {});
  sender.On(NAK, kP2).On(ACK, {EOT}).On(ACK, {});
  StartRx("out.bin", 'C', 0);
  RunToEnd(5000);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.sent, Cat({{'C', ACK}, Bytes(10, NAK), {ACK}, Bytes(10, NAK), {ACK, ACK}}));
  EXPECT_EQ(d.host.Contents("out.bin"), Text(Cat({DataOf(1, 128), DataOf(2, 128)})));
}

// ---------------------------------------------------------------------------------------
// A cancel that lands inside a packet: a run of CANs among a damaged packet's bytes or its
// drain is the far end giving up, heard as soon as the line falls silent; so is a pair where
// a part of the packet begins (a sender that cancels between its writes).

// The program's Ctrl-C at our sender in the middle of a 1 KiB packet: eight CANs, then two
// every 20 ms for a second, all of them read into the data field.
TEST_F(ReceiverTest, CtrlCAtTheSenderMidKilobyteIsACancelNotATimeOut) {
  const Bytes packet = Frame(1, DataOf(1, 1024), 'C');
  ScriptedSender::Timed stream = {{0, Head(packet, 3 + 400)}, {5, Bytes(8, CAN)}};
  for (uint32_t at = 25; at <= 1005; at += 20) stream.push_back({at, {CAN, CAN}});
  sender.OnTimed('C', stream);
  StartRx("out.bin", 'C', 0);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), kCancelled);
  EXPECT_EQ(d.Parameter(1), 308);
  EXPECT_EQ(d.host.sent, Cat({{'C'}, kCans}));
  EXPECT_LE(d.host.now(), 1005u + 1000u + 2 * kPoll);
}

struct CancelCase {
  const char* name;
  Bytes afterHandshake;
  int32_t code;
  int state;
  Bytes line;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class ReceiverCancelInPacket : public ReceiverTest,
                               public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ReceiverCancelInPacket, RunOfCansIsHeard) {
  const CancelCase& c = GetParam();
  sender.On('C', c.afterHandshake);
  if (c.code == 0) sender.On(NAK, kP1).On(ACK, {EOT}).On(ACK, {});
  StartRx("out.bin", 'C', 0);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), c.code);
  if (c.code != 0) {
    EXPECT_EQ(d.Parameter(1), c.state);
  }
  EXPECT_EQ(d.host.sent, c.line);
}

const Bytes kKilobyte = Frame(1, DataOf(1, 1024), 'C');

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverCancelInPacket,
    ::testing::Values(
        // Right after the start byte: number and complement are CANs, the rest drained.
        CancelCase{"AfterTheStartByte", Cat({{STX}, Bytes(10, CAN)}), kCancelled, 314,
                   Cat({{'C'}, kCans})},
        // After a damaged header, among the drained bytes.
        CancelCase{"InTheDrain", Cat({With(Head(kKilobyte, 300), 2, 0), Bytes(8, CAN)}), kCancelled,
                   314, Cat({{'C'}, kCans})},
        // A cancel that takes the place of the data's end and of its check.
        CancelCase{"FillsThePacket", Cat({Head(kKilobyte, 3 + 1021), Bytes(5, CAN)}), kCancelled,
                   313, Cat({{'C'}, kCans})},
        // A peer that cancels with CANs and then backspaces.
        CancelCase{"CansThenBackspaces",
                   Cat({Head(kKilobyte, 3 + 200), Bytes(10, CAN), Bytes(10, 0x08)}), kCancelled,
                   308, Cat({{'C'}, kCans})},
        // After an EOT.
        CancelCase{"AfterAnEot", Cat({{EOT}, Bytes(8, CAN)}), kCancelled, 314, Cat({{'C'}, kCans})},
        // Two or three CANs in a damaged packet are not enough: NAK, and the packet comes.
        CancelCase{
            "ThreeCansAreData", Cat({Head(kKilobyte, 3 + 200), kCans}), 0, 0, {'C', NAK, ACK, ACK}},
        // Two CANs and then silence where a sender's write of a part of the packet begins: a
        // far end that gives up with the pair alone.
        CancelCase{"TwoBehindTheStartByte", {STX, CAN, CAN}, kCancelled, 314, Cat({{'C'}, kCans})},
        CancelCase{"TwoBehindTheHeader", Cat({Head(kKilobyte, 3), {CAN, CAN}}), kCancelled, 308,
                   Cat({{'C'}, kCans})},
        CancelCase{"TwoBehindTheData", Cat({Head(kKilobyte, 3 + 1024), {CAN, CAN}}), kCancelled,
                   314, Cat({{'C'}, kCans})},
        CancelCase{"TwoBehindAGoodPacket", Cat({kKilobyte, {CAN, CAN}}), kCancelled, 314,
                   Cat({{'C'}, kCans})},
        CancelCase{"TwoBehindAnEot", {EOT, CAN, CAN}, kCancelled, 314, Cat({{'C'}, kCans})},
        // A pair that the rest of a damaged packet follows is data: its data begins with two
        // CANs, and a byte of it is lost.
        CancelCase{"TwoFollowedByTheRestAreData",
                   Without(Frame(1, Cat({{CAN, CAN}, DataOf(1, 1022)}), 'C'), 500),
                   0,
                   0,
                   {'C', NAK, ACK, ACK}}),
    [](const auto& info) { return std::string(info.param.name); });

// The run is counted across the reads that bring a packet's data: two CANs at the end of one
// and two at the start of the next are four in a row.
TEST_F(ReceiverTest, ARunOfCansSplitBetweenTwoReadsIsACancel) {
  sender.OnTimed('C', {{0, Cat({Head(kKilobyte, 3 + 200), {CAN, CAN}})}, {5, {CAN, CAN}}});
  StartRx("out.bin", 'C', 0);
  RunToEnd(500);
  EXPECT_EQ(d.Parameter(0), kCancelled);
  EXPECT_EQ(d.host.sent, Cat({{'C'}, kCans}));
}

// A run of CANs inside a good packet is data.
TEST_F(ReceiverTest, RunOfCansInAGoodPacketIsData) {
  Bytes data = DataOf(1, 1024);
  std::fill(data.begin() + 100, data.begin() + 900, CAN);
  sender.On('C', Frame(1, data, 'C')).On(ACK, {EOT}).On(ACK, {});
  StartRx("out.bin", 'C', 0);
  RunToEnd(100);
  EXPECT_EQ(d.Parameter(0), 0);
  EXPECT_EQ(d.host.Contents("out.bin"), Text(data));
}

// ---------------------------------------------------------------------------------------
// A header size beyond the 32-bit count is refused with "File too large" before the file is
// created; it used to be cut to 2,147,483,647 and the file trimmed to that and kept.

struct OversizeCase {
  const char* size;
  int32_t code;
};
void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.size; }

class ReceiverOversize : public ReceiverTest, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(ReceiverOversize, SizeBeyondTheCounterIsRefused) {
  const OversizeCase& c = GetParam();
  sender.On('C', Frame(0, HeaderData("big", c.size), 'C'));
  StartRx("", 'C', 1);
  const int calls = RunToEnd(30);
  if (c.code == 0) {
    // Exactly the largest count is taken: the header is acknowledged, the file exists.
    EXPECT_EQ(calls, 30);
    EXPECT_EQ(d.Parameter(4), INT32_MAX);
    EXPECT_EQ(Head(d.host.sent, 3), (Bytes{'C', ACK, 'C'}));
    EXPECT_EQ(d.host.created, std::vector<std::string>{"big"});
    return;
  }
  EXPECT_EQ(d.Parameter(0), kFileTooLarge);
  EXPECT_EQ(d.Parameter(1), 306);
  EXPECT_EQ(d.host.sent, Cat({{'C'}, kCans}));
  EXPECT_TRUE(d.host.created.empty());
  EXPECT_TRUE(HasLine("!COM1: ERROR -319 (File too large) @ State=306"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReceiverOversize,
                         ::testing::Values(OversizeCase{"2147483748", kFileTooLarge},
                                           OversizeCase{"2147483648", kFileTooLarge},
                                           OversizeCase{"99999999999999999999", kFileTooLarge},
                                           OversizeCase{"2147483647", 0}),
                         [](const auto& info) { return std::string(info.param.size); });

// ---------------------------------------------------------------------------------------
// A single-file receive without a name is refused before anything goes on the line.
TEST_F(ReceiverTest, SingleFileWithoutANameIsRefusedBeforeTheHandshake) {
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(d.driver.StartRx(0, name, 'C', 0), kCannotOpenFile);
    EXPECT_EQ(d.driver.RunSteps(0), 0);
    EXPECT_TRUE(d.host.sent.empty());
    EXPECT_EQ(session().State, 0);
  }
  // A batch takes its names from the headers.
  EXPECT_EQ(d.driver.StartRx(0, nullptr, 'C', 1), 1);
  EXPECT_EQ(d.driver.RunSteps(0), 1);
  EXPECT_EQ(d.host.sent, Bytes{'C'});
}

}  // namespace

// The telnet codec of the network lines: negotiation as a serial server drives it, IAC bytes
// in both directions, and the COM-PORT-OPTION's commands and notifications.
#include "telnet.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

namespace tn = tamrel::telnet;
using Bytes = std::vector<uint8_t>;

struct Decoded {
  Bytes data;
  Bytes reply;
};

// Feeds the bytes one call at a time in pieces of the given size, as reads would cut them.
Decoded Feed(tn::State& state, const Bytes& raw, size_t piece = 1 << 20) {
  Decoded out;
  for (size_t at = 0; at < raw.size(); at += piece) {
    const uint32_t count = static_cast<uint32_t>(std::min(piece, raw.size() - at));
    uint8_t data[64];
    uint8_t reply[64 * tn::kMostReplyPerByte];
    tn::Sink sink{data, 0, reply, 0};
    tn::Receive(state, raw.data() + at, count, sink);
    out.data.insert(out.data.end(), data, data + sink.dataLength);
    out.reply.insert(out.reply.end(), reply, reply + sink.replyLength);
  }
  return out;
}

TEST(Telnet, OpeningOffersTheComPortAndBinaryBothWays) {
  tn::State state;
  uint8_t out[16];
  const uint32_t length = tn::Opening(state, out);
  EXPECT_EQ(Bytes(out, out + length),
            (Bytes{255, 251, 44, 255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3}));
  EXPECT_FALSE(state.comPortAnswered);
}

// What a serial server sent in answer to the opening, captured from one: agreement to what
// was asked needs no reply, its own offers (echo) are refused once, and the COM-PORT-OPTION
// counts as accepted.
TEST(Telnet, ServerAnswerToTheOpeningIsAcceptedAndItsOwnOffersRefused) {
  tn::State state;
  uint8_t opening[16];
  tn::Opening(state, opening);
  const Bytes answer = {255, 251, 3,   255, 253, 3,   255, 251, 1,   255, 254,
                        1,   255, 253, 0,   255, 251, 0,   255, 253, 44,  255,
                        250, 44,  107, 0,   255, 240, 255, 253, 3};
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, answer.size()}) {
    tn::State each = state;
    const Decoded got = Feed(each, answer, piece);
    EXPECT_TRUE(got.data.empty()) << piece;
    EXPECT_EQ(got.reply, (Bytes{255, 254, 1})) << piece;  // DONT ECHO, nothing else
    EXPECT_TRUE(each.comPortAnswered);
    EXPECT_TRUE(each.comPortAccepted);
  }
}

TEST(Telnet, RefusedComPortIsReportedAndWithdrawn) {
  tn::State state;
  uint8_t opening[16];
  tn::Opening(state, opening);
  const Decoded got = Feed(state, {255, 254, 44});
  EXPECT_TRUE(state.comPortAnswered);
  EXPECT_FALSE(state.comPortAccepted);
  EXPECT_EQ(got.reply, (Bytes{255, 252, 44}));
  // Said again, it changes nothing and is not answered again.
  EXPECT_TRUE(Feed(state, {255, 254, 44}).reply.empty());
}

TEST(Telnet, UnknownRequestsAreRefusedAndTheServerMayNotOfferTheComPort) {
  tn::State state;
  EXPECT_EQ(Feed(state, {255, 253, 24}).reply, (Bytes{255, 252, 24}));  // DO TERMINAL-TYPE
  EXPECT_EQ(Feed(state, {255, 251, 44}).reply, (Bytes{255, 254, 44}));
  EXPECT_FALSE(state.comPortAccepted);
}

TEST(Telnet, DoubledIacIsOneDataByteWhereverTheReadsCut) {
  const Bytes raw = {'a', 255, 255, 'b', 255, 241, 'c', 255, 255, 255, 255, 0};
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, raw.size()}) {
    tn::State state;
    const Decoded got = Feed(state, raw, piece);
    EXPECT_EQ(got.data, (Bytes{'a', 255, 'b', 'c', 255, 255, 0})) << piece;  // NOP dropped
    EXPECT_TRUE(got.reply.empty());
  }
}

TEST(Telnet, EncodingDoublesIacAndNeverCutsAPair) {
  const uint8_t data[] = {1, 255, 2, 255};
  uint8_t out[16];
  uint32_t consumed = 0;
  uint32_t length = tn::EncodeData(data, 4, out, sizeof out, &consumed);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{1, 255, 255, 2, 255, 255}));
  EXPECT_EQ(consumed, 4u);
  // Room for three bytes holds 1 and the pair, not half of the next pair.
  length = tn::EncodeData(data, 4, out, 3, &consumed);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{1, 255, 255}));
  EXPECT_EQ(consumed, 2u);
  length = tn::EncodeData(data + 1, 3, out, 1, &consumed);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(consumed, 0u);
}

TEST(Telnet, CommandsCarryTheirValueWithIacDoubled) {
  uint8_t out[tn::kMostCommandSize];
  uint32_t length = tn::CommandBaudRate(115200, out);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{255, 250, 44, 1, 0, 1, 194, 0, 255, 240}));
  // 0x0000FFFF: both 255 bytes doubled.
  length = tn::CommandBaudRate(65535, out);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{255, 250, 44, 1, 0, 0, 255, 255, 255, 255, 255, 240}));
  EXPECT_LE(length, tn::kMostCommandSize);
  length = tn::CommandByte(tn::kSetControl, tn::kControlDtrOff, out);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{255, 250, 44, 5, 9, 255, 240}));
}

// What the escape functions of a local port become at a serial server (RFC 2217 numbers).
TEST(Telnet, EscapeFunctionsAreTheirComPortCommands) {
  namespace comm = tamrel::comm;
  const std::pair<uint32_t, Bytes> cases[] = {{comm::kSetXoff, {255, 250, 44, 8, 255, 240}},
                                              {comm::kSetXon, {255, 250, 44, 9, 255, 240}},
                                              {comm::kSetRts, {255, 250, 44, 5, 11, 255, 240}},
                                              {comm::kClrRts, {255, 250, 44, 5, 12, 255, 240}},
                                              {comm::kSetDtr, {255, 250, 44, 5, 8, 255, 240}},
                                              {comm::kClrDtr, {255, 250, 44, 5, 9, 255, 240}},
                                              {comm::kSetBreak, {255, 250, 44, 5, 5, 255, 240}},
                                              {comm::kClrBreak, {255, 250, 44, 5, 6, 255, 240}},
                                              {comm::kResetDev, {}}};
  for (const auto& [function, expected] : cases) {
    uint8_t out[tn::kMostCommandSize];
    const uint32_t length = tn::EscapeCommand(function, out);
    EXPECT_EQ(Bytes(out, out + length), expected) << function;
  }
}

TEST(Telnet, NotificationsAndAnswersAreTaken) {
  tn::State state;
  // The rate's answer (with a doubled 255 inside), the modem state and two line states.
  const Decoded got = Feed(state, {255,  250, 44,  101, 0,   0,    255, 255,  255, 255, 255, 240,
                                   'x',  255, 250, 44,  107, 0xB0, 255, 240,  255, 250, 44,  106,
                                   0x04, 255, 240, 255, 250, 44,   106, 0x10, 255, 240});
  EXPECT_EQ(got.data, (Bytes{'x'}));
  EXPECT_TRUE(state.baudAnswered);
  EXPECT_EQ(state.baudAnswer, 65535u);
  EXPECT_EQ(state.modemState, 0xB0);
  EXPECT_EQ(state.lineState, tn::kLineParity | tn::kLineBreak);
}

TEST(Telnet, OverlongSubnegotiationIsDroppedAndDataAfterItKept) {
  tn::State state;
  Bytes raw = {255, 250, 44, 101};
  for (int i = 0; i < 40; ++i) raw.push_back(7);
  raw.insert(raw.end(), {255, 240, 'o', 'k'});
  const Decoded got = Feed(state, raw, 3);
  EXPECT_EQ(got.data, (Bytes{'o', 'k'}));
  EXPECT_FALSE(state.baudAnswered);
}

}  // namespace

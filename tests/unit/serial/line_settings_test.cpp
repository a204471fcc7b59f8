// Rate, framing and flow control, DTR/RTS/break and the modem signals on the fake device.
#include <climits>
#include <functional>

#include "serial_test.h"

namespace {

using fake::Op;
using tamrel::comm::Dcb;

// The function codes these tests expect as the argument of EscapeCommFunction, in the log that
// EscapesMade reads.
constexpr uint32_t kSetRts = 3, kClrRts = 4, kSetDtr = 5, kClrDtr = 6;

// Each test starts with port 0 open. Most check the block a call applied, the escapes it made, or
// both.
class LineTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    Open(0);
  }
  // Records requests for the lines given, then forgets the calls that made them.
  static void RequestLines(bool dtr, bool rts) {
    if (dtr) {
      // A failed ASSERT here leaves only this helper; the calling test goes on.
      ASSERT_EQ(SioDTR(0, 'S'), 1);
    }
    if (rts) {
      ASSERT_EQ(SioRTS(0, 'S'), 1);
    }
    fake::ClearLog();
  }
};

// Codes 0 to 9 pick a rate from a table, and from 10 up the number is the rate itself: 9 gives
// 115200, but 10 gives 10 baud. The largest int32_t passes through unchanged.
TEST_F(LineTest, SioBaudTakesTableCodesAndOtherwiseTheRateItself) {
  RequestLines(true, true);
  const struct {
    int32_t code;
    uint32_t rate;
  } cases[] = {{0, 110},     {1, 300},
               {2, 1200},    {3, 2400},
               {4, 4800},    {5, 9600},
               {6, 19200},   {7, 38400},
               {8, 57600},   {9, 115200},
               {10, 10},     {14400, 14400},
               {2400, 2400}, {INT_MAX, 2147483647u}};
  for (const auto& c : cases) {
    EXPECT_EQ(SioBaud(0, c.code), 1) << "code " << c.code;
    EXPECT_EQ(LastAppliedBlock().BaudRate, c.rate) << "code " << c.code;
  }
  EXPECT_TRUE(EscapesMade().empty());  // SioBaud never raises the lines again
}

// A negative rate is no rate: refused with 0, and neither the device nor the block that
// later calls apply is changed.
TEST_F(LineTest, SioBaudRefusesANegativeRate) {
  // Puts 115200 in the block first, so that the SioFlow at the end, which sends the block as it
  // stands, can show that no refused rate got into it.
  ASSERT_EQ(SioBaud(0, 9), 1);
  fake::ClearLog();
  for (int32_t code : {-1, -2, -115200, INT_MIN}) {
    EXPECT_EQ(SioBaud(0, code), 0) << "code " << code;
    EXPECT_TRUE(fake::CallsOf(Op::SetCommState).empty()) << "code " << code;
  }
  EXPECT_EQ(SioFlow(0, 'N'), 0);
  EXPECT_EQ(LastAppliedBlock().BaudRate, 115200u);
}

// A rate the device refuses differs from a negative one: it stays in the block and goes out with
// the next call that applies it. The error 87 is not kept, so SioWinError still gives the 3 stored
// before.
TEST_F(LineTest, ARefusedRateGivesZeroAndGoesOutAgainWithTheNextBlock) {
  StoreSystemError(3);
  fake::FailCall(Op::SetCommState, 87, 1);
  EXPECT_EQ(SioBaud(0, 10), 0);
  EXPECT_EQ(SioWinError(), 3);
  EXPECT_EQ(SioFlow(0, 'N'), 0);
  EXPECT_EQ(LastAppliedBlock().BaudRate, 10u);
}

// Each argument is cut to its low byte: 0x104, 0x202 and 0x305 become 4, 2 and 5, and -1 becomes
// 255. The result is 0 whether or not the device accepts the block, so it tells a caller nothing
// about success.
TEST_F(LineTest, SioParmsStoresTheLowBytesAndAlwaysReturnsZero) {
  EXPECT_EQ(SioParms(0, 2, 0, 7), 0);
  Dcb b = LastAppliedBlock();
  EXPECT_EQ(b.Parity, 2);
  EXPECT_EQ(b.StopBits, 0);
  EXPECT_EQ(b.ByteSize, 7);
  EXPECT_EQ(b.BaudRate, 19200u);  // the rest of the block goes with it
  EXPECT_EQ(SioParms(0, 0x104, 0x202, 0x305), 0);
  b = LastAppliedBlock();
  EXPECT_EQ(b.Parity, 4);
  EXPECT_EQ(b.StopBits, 2);
  EXPECT_EQ(b.ByteSize, 5);
  EXPECT_EQ(SioParms(0, -1, 99, 0), 0);  // not validated: the device decides
  b = LastAppliedBlock();
  EXPECT_EQ(b.Parity, 255);
  EXPECT_EQ(b.StopBits, 99);
  EXPECT_EQ(b.ByteSize, 0);
}

// As with a refused rate, the new framing stays in the block. SioBaud sets no framing of its own,
// so the parity 2 and byte size 7 it sends must come from the refused SioParms.
TEST_F(LineTest, ARefusedFramingGivesZeroRaisesNothingAndStaysInTheBlock) {
  RequestLines(true, true);
  StoreSystemError(3);
  fake::FailCall(Op::SetCommState, 87, 1);
  EXPECT_EQ(SioParms(0, 2, 0, 7), 0);
  EXPECT_TRUE(EscapesMade().empty());
  EXPECT_EQ(SioWinError(), 3);
  EXPECT_EQ(SioBaud(0, 5), 1);
  const Dcb b = LastAppliedBlock();
  EXPECT_EQ(b.Parity, 2);
  EXPECT_EQ(b.ByteSize, 7);
}

struct FlowCase {
  const char* name;
  int32_t letter;
  // The values expected in the applied block's fOutxCtsFlow, fRtsControl, fOutX and fInX.
  uint32_t ctsFlow, rtsControl, outX, inX;
};

void PrintTo(const FlowCase& value, std::ostream* out) { *out << value.name; }

class FlowLetters : public LineTest, public ::testing::WithParamInterface<FlowCase> {};

// Every letter, known or not, applies the block exactly once and returns 0. DSR flow, DTR control
// and the XON and XOFF characters come out the same whatever the letter.
TEST_P(FlowLetters, SetTheirFieldsAndApplyTheBlock) {
  const FlowCase& c = GetParam();
  EXPECT_EQ(SioFlow(0, c.letter), 0);
  ASSERT_EQ(fake::CallsOf(Op::SetCommState).size(), 1u);
  const Dcb b = LastAppliedBlock();
  EXPECT_EQ(b.fOutxCtsFlow, c.ctsFlow);
  EXPECT_EQ(b.fRtsControl, c.rtsControl);
  EXPECT_EQ(b.fOutX, c.outX);
  EXPECT_EQ(b.fInX, c.inX);
  EXPECT_EQ(b.fOutxDsrFlow, 0u);
  EXPECT_EQ(b.fDtrControl, 1u);
  EXPECT_EQ(b.XonChar, 17);
  EXPECT_EQ(b.XoffChar, 19);
}

// Unknown letters leave the opening defaults: no CTS flow, RTS enabled, no XON/XOFF.
INSTANTIATE_TEST_SUITE_P(Letters, FlowLetters,
                         ::testing::Values(FlowCase{"Hardware", 'H', 1, 2, 0, 0},
                                           FlowCase{"Software", 'S', 0, 0, 1, 1},
                                           FlowCase{"None", 'N', 0, 0, 0, 0},
                                           FlowCase{"LowByteH", 0x148, 1, 2, 0, 0},
                                           FlowCase{"LowerCaseH", 'h', 0, 1, 0, 0},
                                           FlowCase{"Unknown", 'X', 0, 1, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Known letters set all four flow fields, so 'S' undoes the CTS flow and RTS control of 'H'. An
// unknown letter is no reset: after 'S' it sends the block again with XON/XOFF still on.
TEST_F(LineTest, SioFlowReplacesEarlierFlowSettings) {
  ASSERT_EQ(SioFlow(0, 'H'), 0);
  ASSERT_EQ(SioFlow(0, 'S'), 0);
  Dcb b = LastAppliedBlock();
  EXPECT_EQ(b.fOutxCtsFlow, 0u);
  EXPECT_EQ(b.fRtsControl, 0u);
  ASSERT_EQ(SioFlow(0, 'X'), 0);
  b = LastAppliedBlock();
  EXPECT_EQ(b.fOutX, 1u);
  EXPECT_EQ(b.fInX, 1u);
}

// The library remembers which lines were requested and raises those again after the device accepts
// a block, DTR before RTS. SioFlow does so even for an unknown letter, since that applies the
// block too.
TEST_F(LineTest, AfterAnAppliedBlockOnlyTheRequestedLinesAreRaisedAgain) {
  const struct {
    bool dtr, rts;
    std::vector<uint32_t> escapes;
  } cases[] = {{false, false, {}},
               {true, false, {kSetDtr}},
               {false, true, {kSetRts}},
               {true, true, {kSetDtr, kSetRts}}};
  const std::function<int32_t()> appliers[] = {[] { return SioFlow(0, 'N'); },
                                               [] { return SioFlow(0, 'X'); },
                                               [] { return SioParms(0, 0, 0, 8); }};
  for (const auto& c : cases) {
    for (const auto& apply : appliers) {
      // Requests outlast the call that made them, and RequestLines only sets lines, so both are
      // dropped before each run; otherwise the lines of an earlier case would be raised as well.
      ASSERT_EQ(SioDTR(0, 'C'), 1);
      ASSERT_EQ(SioRTS(0, 'C'), 1);
      RequestLines(c.dtr, c.rts);
      EXPECT_EQ(apply(), 0);
      EXPECT_EQ(EscapesMade(), c.escapes) << "dtr " << c.dtr << " rts " << c.rts;
      // The block is applied before the lines are raised.
      if (!c.escapes.empty()) {
        EXPECT_EQ(fake::Ops().front(), Op::SetCommState);
      }
    }
  }
}

// The lines are raised again only after a block the device accepted. Both calls still return 0, so
// the missing escapes are the visible difference.
TEST_F(LineTest, RefusedBlocksDoNotRaiseTheLinesAgain) {
  RequestLines(true, true);
  fake::FailCall(Op::SetCommState, 87);
  EXPECT_EQ(SioFlow(0, 'H'), 0);
  EXPECT_EQ(SioParms(0, 0, 0, 8), 0);
  EXPECT_TRUE(EscapesMade().empty());
}

struct LineRequest {
  const char* name;
  std::function<int32_t(int32_t)> call;
  int32_t letter;
  int32_t result;
  // The escape codes expected in the log; empty where the call must leave the device alone.
  std::vector<uint32_t> escapes;
};

void PrintTo(const LineRequest& value, std::ostream* out) { *out << value.name; }

class LineRequests : public LineTest, public ::testing::WithParamInterface<LineRequest> {};

TEST_P(LineRequests, GiveTheirResultAndEscape) {
  const LineRequest& r = GetParam();
  EXPECT_EQ(r.call(r.letter), r.result);
  EXPECT_EQ(EscapesMade(), r.escapes);
  // The escapes must be the only calls made, so reading with 'R' and refusing a letter both happen
  // without the device.
  EXPECT_EQ(fake::device().calls.size(), r.escapes.size());
}

// These fix the port to 0, so that SioDTR and SioRTS fit the same table field.
const auto dtr = [](int32_t letter) { return SioDTR(0, letter); };
const auto rts = [](int32_t letter) { return SioRTS(0, letter); };

// Letters are matched by their low byte and by case: 0x153 ends in 0x53 and acts as 'S', while 's'
// is refused with -100. 'R' gives 0 here because no line has been requested yet.
INSTANTIATE_TEST_SUITE_P(Letters, LineRequests,
                         ::testing::Values(LineRequest{"DtrSet", dtr, 'S', 1, {kSetDtr}},
                                           LineRequest{"DtrClear", dtr, 'C', 1, {kClrDtr}},
                                           LineRequest{"DtrRead", dtr, 'R', 0, {}},
                                           LineRequest{"DtrLowerCase", dtr, 's', -100, {}},
                                           LineRequest{"DtrUnknown", dtr, 'X', -100, {}},
                                           LineRequest{"DtrLowByte", dtr, 0x153, 1, {kSetDtr}},
                                           LineRequest{"RtsSet", rts, 'S', 1, {kSetRts}},
                                           LineRequest{"RtsClear", rts, 'C', 1, {kClrRts}},
                                           LineRequest{"RtsRead", rts, 'R', 0, {}},
                                           LineRequest{"RtsLowerCase", rts, 'r', -100, {}},
                                           LineRequest{"RtsUnknown", rts, 0, -100, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A requested DTR reads as 1 and a requested RTS as 2, so callers should test for nonzero and not
// for 1. Changing one line leaves the other's record as it was.
TEST_F(LineTest, ReadingTheLinesReportsTheLastRequest) {
  ASSERT_EQ(SioDTR(0, 'S'), 1);
  EXPECT_EQ(SioDTR(0, 'R'), 1);
  EXPECT_EQ(SioRTS(0, 'R'), 0);
  ASSERT_EQ(SioRTS(0, 'S'), 1);
  EXPECT_EQ(SioRTS(0, 'R'), 2);
  ASSERT_EQ(SioDTR(0, 'C'), 1);
  EXPECT_EQ(SioDTR(0, 'R'), 0);
  EXPECT_EQ(SioRTS(0, 'R'), 2);
}

// 'R' answers with the last request and not with what the device did: after a refused 'S' it still
// reads as set, and after a refused 'C' as clear. The refusal shows only in the 0 result, as the
// error is not kept.
TEST_F(LineTest, ARefusedLineChangeGivesZeroButIsStillRecorded) {
  StoreSystemError(3);
  fake::FailCall(Op::EscapeCommFunction, 50);
  EXPECT_EQ(SioDTR(0, 'S'), 0);
  EXPECT_EQ(SioRTS(0, 'S'), 0);
  EXPECT_EQ(SioDTR(0, 'R'), 1);
  EXPECT_EQ(SioRTS(0, 'R'), 2);
  EXPECT_EQ(SioRTS(0, 'C'), 0);
  EXPECT_EQ(SioRTS(0, 'R'), 0);
  EXPECT_EQ(SioWinError(), 3);
}

// 'A' starts the break and 'C' ends it, 'D' is accepted with 0 and makes no device call, and other
// letters give -101, where SioDTR and SioRTS give -100. 0x141 acts as 'A' by its low byte.
TEST_F(LineTest, SioBrkSigLetters) {
  EXPECT_EQ(SioBrkSig(0, 'A'), 1);
  EXPECT_EQ(SioBrkSig(0, 'C'), 1);
  EXPECT_EQ(fake::Ops(), (std::vector<Op>{Op::SetCommBreak, Op::ClearCommBreak}));
  fake::ClearLog();
  EXPECT_EQ(SioBrkSig(0, 'D'), 0);
  EXPECT_EQ(SioBrkSig(0, 'X'), -101);
  EXPECT_EQ(SioBrkSig(0, 'a'), -101);
  EXPECT_TRUE(fake::device().calls.empty());
  EXPECT_EQ(SioBrkSig(0, 0x141), 1);
}

// A refused break returns the same 0 as 'D', and the error is not stored, so SioWinError cannot
// tell the two apart.
TEST_F(LineTest, ARefusedBreakGivesZero) {
  StoreSystemError(3);
  fake::FailCall(Op::SetCommBreak, 50);
  fake::FailCall(Op::ClearCommBreak, 50);
  EXPECT_EQ(SioBrkSig(0, 'A'), 0);
  EXPECT_EQ(SioBrkSig(0, 'C'), 0);
  EXPECT_EQ(SioWinError(), 3);
}

// Each query is tried against each signal alone, so a query that looks at a neighbour's bit fails.
// With all 32 bits set it must still return just its own, for example 16 from SioCTS.
TEST_F(LineTest, SignalQueriesReturnTheirOwnBit) {
  const std::function<int32_t()> queries[] = {[] { return SioCTS(0); }, [] { return SioDSR(0); },
                                              [] { return SioRI(0); }, [] { return SioDCD(0); }};
  const int32_t bits[] = {16, 32, 64, 128};
  for (int q = 0; q < 4; ++q) {
    for (int on = 0; on < 4; ++on) {
      fake::device().modemStatus = static_cast<uint32_t>(bits[on]);
      EXPECT_EQ(queries[q](), q == on ? bits[q] : 0) << "query " << q << " signal " << on;
    }
    fake::device().modemStatus = 0xFFFFFFFFu;
    EXPECT_EQ(queries[q](), bits[q]);
  }
}

TEST_F(LineTest, SignalQueriesReadZeroWhenTheStatusReadFails) {
  StoreSystemError(3);
  // 0xF0 is 16 + 32 + 64 + 128, all four signals on, so the zeros can come only from the failed
  // read. To a caller, a failure looks the same as a signal that is off.
  fake::device().modemStatus = 0xF0;
  fake::FailCall(Op::GetCommModemStatus, 50);
  EXPECT_EQ(SioCTS(0), 0);
  EXPECT_EQ(SioDSR(0), 0);
  EXPECT_EQ(SioRI(0), 0);
  EXPECT_EQ(SioDCD(0), 0);
  EXPECT_EQ(SioWinError(), 3);
}

}  // namespace

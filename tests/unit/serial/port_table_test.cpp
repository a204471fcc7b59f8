// The port check that every call starts with, and the calls that take no port.
#include <climits>
#include <functional>

#include "serial_test.h"

namespace {

using fake::Op;

// Each entry fixes the other arguments of its call, which leaves the port as the only thing a test
// varies.
struct PortCall {
  const char* name;
  std::function<int32_t(int32_t)> call;
};

void PrintTo(const PortCall& value, std::ostream* out) { *out << value.name; }

char scratch[16];

// A row added here runs through all three port checks below. Its name becomes part of the test
// name, so it must be unique and use only letters, digits and underscores. SioReset is left out
// because a closed port is what it expects.
const PortCall kPortCalls[] = {
    {"SioDone", [](int32_t p) { return SioDone(p); }},
    {"SioPutc", [](int32_t p) { return SioPutc(p, 'x'); }},
    {"SioPuts", [](int32_t p) { return SioPuts(p, "abc", 3); }},
    {"SioGetc", [](int32_t p) { return SioGetc(p); }},
    {"SioGets", [](int32_t p) { return SioGets(p, scratch, sizeof scratch); }},
    {"SioUnGetc", [](int32_t p) { return SioUnGetc(p, 65); }},
    {"SioRxClear", [](int32_t p) { return SioRxClear(p); }},
    {"SioTxClear", [](int32_t p) { return SioTxClear(p); }},
    {"SioRxQue", [](int32_t p) { return SioRxQue(p); }},
    {"SioTxQue", [](int32_t p) { return SioTxQue(p); }},
    {"SioStatus", [](int32_t p) { return SioStatus(p, -1); }},
    {"SioBaud", [](int32_t p) { return SioBaud(p, 5); }},
    {"SioParms", [](int32_t p) { return SioParms(p, 0, 0, 8); }},
    {"SioFlow", [](int32_t p) { return SioFlow(p, 'N'); }},
    {"SioDTR", [](int32_t p) { return SioDTR(p, 'S'); }},
    {"SioRTS", [](int32_t p) { return SioRTS(p, 'S'); }},
    {"SioBrkSig", [](int32_t p) { return SioBrkSig(p, 'A'); }},
    {"SioCTS", [](int32_t p) { return SioCTS(p); }},
    {"SioDSR", [](int32_t p) { return SioDSR(p); }},
    {"SioRI", [](int32_t p) { return SioRI(p); }},
    {"SioDCD", [](int32_t p) { return SioDCD(p); }},
};

class PortCheckTest : public SerialTest, public ::testing::WithParamInterface<PortCall> {};

TEST_P(PortCheckTest, IndexOutsideTheTableGivesMinusOneAndTouchesNothing) {
  StoreSystemError(1234);
  // Port 0 is open with bytes waiting, so a call that mapped a bad index onto it would leave a
  // trace in the log. Valid indexes run from 0 to 8, which makes 9 the first one past the end.
  Open(0);
  fake::device().input = {1, 2, 3};
  for (int32_t port : {-1, 9, 10, INT_MIN, INT_MAX}) {
    EXPECT_EQ(GetParam().call(port), -1) << "port " << port;
  }
  EXPECT_TRUE(fake::device().calls.empty());
  EXPECT_EQ(SioWinError(), 1234);
}

TEST_P(PortCheckTest, ClosedPortGivesMinusThreeAndTouchesNothing) {
  StoreSystemError(4321);  // leaves COM9 closed after a failed open
  // The loop includes port 8, whose failed open must leave it as closed as the ports that were
  // never used.
  for (int32_t port = 0; port < 9; ++port) {
    EXPECT_EQ(GetParam().call(port), -3) << "port " << port;
  }
  EXPECT_TRUE(fake::device().calls.empty());
  EXPECT_EQ(SioWinError(), 4321);
}

TEST_P(PortCheckTest, PortClosedBySioDoneGivesMinusThree) {
  Open(0);
  ASSERT_EQ(SioDone(0), 1);
  // SioDone makes device calls of its own, which must not count against the call under test.
  fake::ClearLog();
  EXPECT_EQ(GetParam().call(0), -3);
  EXPECT_TRUE(fake::device().calls.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryPortCall, PortCheckTest, ::testing::ValuesIn(kPortCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, SioResetChecksOnlyTheIndex) {
  // Queue sizes are valid here, so the -1 comes from the index. The refusal stores no system
  // error.
  for (int32_t port : {-1, 9, INT_MIN, INT_MAX}) EXPECT_EQ(SioReset(port, 1024, 1024), -1);
  EXPECT_TRUE(fake::device().calls.empty());
  EXPECT_EQ(SioWinError(), 0);
}

TEST_F(SerialTest, SioInfoAnswersByTheLowByteOfItsLetter) {
  // Only the low byte decides: 0x156 ends in 0x56, which is 'V', and 0x133 ends in 0x33, which is
  // '3'. INT_MIN has a low byte of 0 and gives -1. Case matters, so 'v' and 'i' are refused.
  const struct {
    int32_t letter;
    int32_t result;
  } cases[] = {{'3', 1},   {'I', 1}, {'V', 32}, {'v', -1}, {'i', -1},    {0x156, 32},
               {0x133, 1}, {0, -1},  {-1, -1},  {'X', -1}, {INT_MIN, -1}};
  for (const auto& c : cases) EXPECT_EQ(SioInfo(c.letter), c.result) << "letter " << c.letter;
  EXPECT_TRUE(fake::device().calls.empty());
}

TEST_F(SerialTest, SioDebugReturnsItsValue) {
  for (int32_t value : {5, -7, 0, INT_MIN, INT_MAX}) EXPECT_EQ(SioDebug(value), value);
  EXPECT_TRUE(fake::device().calls.empty());
}

// Other tests store codes, so the zero also depends on the library state being reset between
// tests.
TEST_F(SerialTest, SioWinErrorStartsAtZero) { EXPECT_EQ(SioWinError(), 0); }

}  // namespace

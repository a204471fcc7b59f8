// The one way a transfer ends, the error texts, and the ring of diagnostic lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver_fixture.h"
#include "packets.h"

using namespace ferrow;
using namespace ferrow_test;

namespace {

// Drives ErrorStop, ErrorText, Message and GetMessage through the fixture's driver and checks what
// each leaves behind. ErrorStop saves the state it was called in, sets the state to 0 and, for a
// nonzero code, drains the input and puts a line with the code's text in the ring. GetMessage
// takes lines out oldest first, returning 1 for a line and 0 once the ring is empty. Lines()
// empties the ring too, so a second look finds only what was added since.
TEST_F(DriverTest, SuccessRecordsTheEndQuietly) {
  d.data.Session.State = 207;
  EXPECT_EQ(d.driver.ErrorStop(0), 0);
  EXPECT_EQ(d.data.Session.LastError, 0);
  EXPECT_EQ(d.data.Session.ErrorState, 207);
  EXPECT_EQ(d.data.Session.State, 0);
  EXPECT_EQ(d.data.Session.DoneFlag, 1);
  EXPECT_TRUE(d.host.sent.empty());
  EXPECT_EQ(d.host.rxClearCalls, 0);
  EXPECT_TRUE(d.Lines().empty());
}

// One code with the effects expected of it; cancels tells whether three CAN bytes go out to the
// other end.
struct StopCase {
  int32_t code;
  bool cancels;
  const char* line;
};

// The -3xx and -1xx codes cancel the far end, while the single-digit port codes send nothing.
TEST_F(DriverTest, EachCodeRangeHasItsLineAndCancelsOrNot) {
  const StopCase cases[] = {
      {-309, true, "!COM1: ERROR -309 (Cancelled by other end) @ State=212"},
      {-319, true, "!COM1: ERROR -319 (File too large) @ State=212"},
      {-320, true, "!COM1: ERROR -320 (File incomplete) @ State=212"},
      {-321, true, "!COM1: ERROR -321 (Unknown error) @ State=212"},
      {-103, true, "!COM1: Tamrel Error -103 (Win32Error) @ State=212"},
      {-100, true, "!COM1: Tamrel Error -100 (No data) @ State=212"},
      {-150, true, "!COM1: Tamrel Error -150 (Unknown error) @ State=212"},
      {-3, false, "!COM1: Port Error -3 (Port not open) @ State=212"},
      {-1, false, "!COM1: Port Error -1 (Bad port ID) @ State=212"},
      {-9, false, "!COM1: Port Error -9 (Unknown error) @ State=212"},
  };
  for (const StopCase& c : cases) {
    // The host gathers sent bytes across passes, so the CANs of the case before would otherwise be
    // counted again.
    d.host.sent.clear();
    d.host.Arrive(B("pending"));
    // Set again on each pass because ErrorStop leaves 0 here, and the expected line names state
    // 212.
    d.data.Session.State = 212;
    EXPECT_EQ(d.driver.ErrorStop(c.code), c.code);
    EXPECT_EQ(d.Parameter(0), c.code);
    EXPECT_EQ(d.Parameter(1), 212);
    EXPECT_EQ(d.data.Session.State, 0);
    EXPECT_EQ(d.host.sent, c.cancels ? (Bytes{CAN, CAN, CAN}) : Bytes()) << c.code;
    EXPECT_TRUE(d.host.incoming.empty()) << c.code;  // drained either way
    EXPECT_EQ(d.Lines(), std::vector<std::string>{c.line});
  }
}

TEST(ErrorTexts, AllThreeTables) {
  EXPECT_STREQ(ErrorText(-300), "Unknown error");
  EXPECT_STREQ(ErrorText(-304), "Expected startup character (NAK,'C','G') not received");
  EXPECT_STREQ(ErrorText(-305), "Startup character was not NAK, 'C', or 'G'");
  EXPECT_STREQ(ErrorText(-313), "Timed out awaiting incoming character");
  EXPECT_STREQ(ErrorText(-316), "Port range");
  EXPECT_STREQ(ErrorText(-317), "Disk write error");
  EXPECT_STREQ(ErrorText(-318), "Bad check value");
  EXPECT_STREQ(ErrorText(-101), "Range");
  EXPECT_STREQ(ErrorText(-102), "Write timed out");
  EXPECT_STREQ(ErrorText(-105), "Unknown error");
  EXPECT_STREQ(ErrorText(-2), "Port already open");
  EXPECT_STREQ(ErrorText(-8), "BaudRate");
  EXPECT_STREQ(ErrorText(-99), "Unknown error");
  // INT32_MIN has no positive counterpart in 32 bits, so a lookup may not negate the code before
  // checking its range.
  EXPECT_STREQ(ErrorText(INT32_MIN), "Unknown error");
}

TEST_F(DriverTest, TheRingKeepsTheFiveNewestLines) {
  for (int i = 1; i <= 6; ++i) d.driver.Message("line %d", i);
  EXPECT_EQ(d.Lines(),
            (std::vector<std::string>{"line 2", "line 3", "line 4", "line 5", "line 6"}));
  char buffer[8];
  EXPECT_EQ(d.driver.GetMessage(buffer, sizeof buffer), 0);
}

// size is what GetMessage is told, while the real buffer has 8 bytes in each case.
struct ShortBufferCase {
  int32_t size;
  std::string buffer;  // all 8 bytes of the buffer afterwards
};

// A short buffer gets size - 1 characters and the NUL; the line is consumed either way.
TEST_F(DriverTest, ShortBuffersGetTheLineCutAndEndedWithNul) {
  // The explicit length 8 keeps the characters after the embedded NUL. With size 5, "twen" and the
  // NUL fill five bytes and three '#' stay untouched.
  const ShortBufferCase cases[] = {
      {5, std::string("twen\0###", 8)},
      {2, std::string("t\0######", 8)},
      {1, std::string("\0#######", 8)},
      {0, "########"},   // copies nothing
      {-4, "########"},  // copies nothing
      {8, std::string("twenty \0", 8)},
  };
  for (const ShortBufferCase& c : cases) {
    SCOPED_TRACE(c.size);
    d.driver.Message("%s", "twenty characters!!!");
    d.driver.Message("second");
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(d.driver.GetMessage(buffer, c.size), 1);
    EXPECT_EQ(std::string(buffer, 8), c.buffer);
    // Finding "second" alone shows that the first line was used up even when nothing was copied,
    // and leaves the ring empty for the next case.
    EXPECT_EQ(d.Lines(), std::vector<std::string>{"second"});
  }
  d.driver.Message("third");
  EXPECT_EQ(d.driver.GetMessage(nullptr, -4), 1);  // consumes "third"
  char buffer[8];
  EXPECT_EQ(d.driver.GetMessage(buffer, 8), 0);
}

TEST_F(DriverTest, LongLinesAreCutToTheirSlot) {
  std::string longText(200, 'x');
  d.driver.Message("%s", longText.c_str());
  d.driver.Message("next");
  // Larger than the 200 characters, so the cut to 79 comes from storing the line and not from
  // reading it.
  char buffer[300];
  ASSERT_EQ(d.driver.GetMessage(buffer, sizeof buffer), 1);
  EXPECT_EQ(std::string(buffer), std::string(79, 'x'));
  ASSERT_EQ(d.driver.GetMessage(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "next");
}

}  // namespace

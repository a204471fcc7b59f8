// tqErrorText, the exported text of every result code: one text per named code, the same
// table the driver's lines use, and "Unknown error" around the ranges.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "driver.h"
#include "ferrow_errors.h"
#include "tamrel32.h"
#if FERROW_BITS == 16
#include "ferrow16.h"
#endif

namespace {

// Checks the exported lookup from three sides: named codes each give a text of their own, codes
// beside or far from them give the fallback, and the 16-bit entry point, where built, agrees with
// the 32-bit one. The named codes are also compared with the driver's internal lookup, so the two
// cannot drift apart. A new result code belongs in the list here, since nothing else makes the
// test look at it.
TEST(ExportedErrorTexts, EveryNamedCodeHasItsOwnText) {
  const int32_t codes[] = {
      TQ_ERR_ALREADY_ACTIVE,   TQ_ERR_CANNOT_OPEN_FILE, TQ_ERR_FILE_EMPTY,
      TQ_ERR_NO_START_CHAR,    TQ_ERR_BAD_START_CHAR,   TQ_ERR_DISK_READ,
      TQ_ERR_EOT_NOT_ACKED,    TQ_ERR_INTERNAL,         TQ_ERR_CANCELLED,
      TQ_ERR_OUT_OF_SYNC,      TQ_ERR_RETRY_LIMIT,      TQ_ERR_BAD_PACKET_NUMBER,
      TQ_ERR_TIMED_OUT,        TQ_ERR_NO_SUCH_FILE,     TQ_ERR_PORT_NOT_ACTIVE,
      TQ_ERR_PORT_RANGE,       TQ_ERR_DISK_WRITE,       TQ_ERR_BAD_CHECK_VALUE,
      TQ_ERR_FILE_TOO_LARGE,   TQ_ERR_FILE_INCOMPLETE,  TAMREL_NO_DATA,
      TAMREL_ERR_RANGE,        TAMREL_ERR_SYSTEM,       TAMREL_ERR_BAD_PORT,
      TAMREL_ERR_ALREADY_OPEN, TAMREL_ERR_NOT_OPEN,     TAMREL_ERR_MEMORY,
      TAMREL_ERR_DEFAULT,      TAMREL_ERR_HARDWARE,     TAMREL_ERR_BYTE_SIZE,
      TAMREL_ERR_BAUD_RATE,    TAMREL_ERR_TIMEOUT,      TAMREL_LIST_CUT,
  };
  std::set<std::string> texts;
  for (int32_t code : codes) {
    const char* text = tqErrorText(code);
    // Stops the test on a null, because the text is turned into a std::string below.
    ASSERT_NE(text, nullptr) << code;
    EXPECT_STRNE(text, "Unknown error") << code;
    EXPECT_TRUE(texts.insert(text).second) << code << " repeats " << text;
    // The driver's own lines use the same table.
    EXPECT_EQ(std::string(ferrow::ErrorText(code)), text) << code;
  }
  // Distinct texts could still sit on the wrong codes, so two are pinned to their exact wording.
  EXPECT_STREQ(tqErrorText(TQ_ERR_FILE_INCOMPLETE), "File incomplete");
  EXPECT_STREQ(tqErrorText(TAMREL_ERR_SYSTEM), "Win32Error");
}

TEST(ExportedErrorTexts, CodesOutsideTheTablesAreUnknown) {
  // Includes the near misses, such as -321 just past the last file code -320, and 0, which has no
  // text of its own.
  for (int32_t code : {TQ_ERR_UNKNOWN, TQ_ERR_FILE_INCOMPLETE - 1, -299, -105, -199, -9, -99, 0, 1,
                       300, INT32_MIN, INT32_MAX}) {
    EXPECT_STREQ(tqErrorText(code), "Unknown error") << code;
  }
}

#if FERROW_BITS == 16
TEST(ExportedErrorTexts, SixteenBitNameGivesTheSameTexts) {
  // Runs from below the lowest named code to above zero, and every value fits int16_t, so the cast
  // changes none.
  for (int32_t code = -330; code <= 5; ++code) {
    EXPECT_EQ(TQERRORTEXT(static_cast<int16_t>(code)), tqErrorText(code)) << code;
  }
}
#endif

}  // namespace

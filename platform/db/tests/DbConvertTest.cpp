/*
 * Checks the conversions between text and integers, floating point numbers, dates and times. The
 * separators and the date layout come from one shared settings object, so the fixture resets it
 * around each test and a test may change it freely. The tests cover accepted input, the text
 * written back and input that must raise EConvertError.
 */
#include "platform/db/DbConvert.h"

#include <gtest/gtest.h>

namespace quor::dbconv {
namespace {

class DbConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { FormatSettings() = TFormatSettings{}; }
  void TearDown() override { FormatSettings() = TFormatSettings{}; }
};

TEST_F(DbConvertTest, IntegersAcceptSignsLeadingBlanksAndHexOnly) {
  EXPECT_EQ(StrToInt(" -12"), -12);
  EXPECT_EQ(StrToInt("+7"), 7);
  EXPECT_EQ(StrToInt("$1F"), 31);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  // 2147483648 is one more than a 32-bit integer can hold, so it is refused although it consists
  // of digits only.
  for (const char* bad : {"", "-", "12 ", "1.0", "9223372036854775808", "2147483648", "0x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(StrToInt(bad), EConvertError);
  }
}

TEST_F(DbConvertTest, FloatsUseTheLocaleSeparatorBothWays) {
  EXPECT_EQ(FloatToStr(1234.5), "1234,5");
  // In binary this sum is not exactly 0.3, so the text has to be rounded to fewer digits than the
  // value carries.
  EXPECT_EQ(FloatToStr(0.1 + 0.2), "0,3");
  EXPECT_EQ(FloatToStr(1e-5), "1E-5");
  EXPECT_EQ(FloatToStr(-2e21), "-2E21");
  EXPECT_DOUBLE_EQ(StrToFloat(" 2,5E3 "), 2500.0);
  EXPECT_THROW(StrToFloat("2.5"), EConvertError);
  EXPECT_THROW(StrToFloat("inf"), EConvertError);
  FormatSettings().DecimalSeparator = '.';
  EXPECT_EQ(FloatToStr(2.5), "2.5");
  EXPECT_DOUBLE_EQ(StrToFloat("2.5"), 2.5);
}

TEST_F(DbConvertTest, DatesFollowTheShortDateFormat) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  // Day 0 is 30 December 1899, which makes 1 January 1900 day 2.
  EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(DateToStr(EncodeDate(2000, 2, 29)), "29.02.2000");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2000, 2, 29) + EncodeTime(7, 8, 9, 0)), "29.02.2000 7:08:09");
  EXPECT_DOUBLE_EQ(StrToDate("29.2.2000"), EncodeDate(2000, 2, 29));
  // Two-digit years split between 49 and 50: 49 becomes 2049 and 50 becomes 1950.
  EXPECT_DOUBLE_EQ(StrToDate("1.1.49"), EncodeDate(2049, 1, 1));
  EXPECT_DOUBLE_EQ(StrToDate("1.1.50"), EncodeDate(1950, 1, 1));
  for (const char* bad : {"29.02.2001", "1.13.2000", "1.1", "a.b.c", "1..2000", "1.1.2000."}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(StrToDate(bad), EConvertError);
  }
  // The slash in the format stands for the separator set below, so the text comes out with dashes.
  FormatSettings().ShortDateFormat = "yyyy/MM/dd";
  FormatSettings().DateSeparator = '-';
  EXPECT_EQ(DateToStr(EncodeDate(2024, 9, 1)), "2024-09-01");
  EXPECT_DOUBLE_EQ(StrToDate("2024-9-1"), EncodeDate(2024, 9, 1));
}

TEST_F(DbConvertTest, DatesBeforeTheEpochKeepTheirTimeOfDay) {
  // The whole part goes one day back from day 0, while the fraction counts forwards from midnight:
  // 0.25 of a day is 6 hours.
  TDateTime v = -1.25;  // 1899-12-29 06:00
  int y, m, d, h, n, s, ms;
  DecodeDate(v, y, m, d);
  DecodeTime(v, h, n, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h, 6);
  TDateTimeRec r = DateTimeToNative(ftDateTime, v);
  EXPECT_DOUBLE_EQ(NativeToDateTime(ftDateTime, r), v);
  EXPECT_DOUBLE_EQ(StrToDateTime("29.12.1899 6:00"), v);
}

}  // namespace
}  // namespace quor::dbconv

/*
 * Checks day numbers, timestamps, calendar encoding, formatting and parsing of date-time values,
 * in which the whole part counts days and the fraction is the time of day. Formatting and parsing
 * tests pass their own settings, so the regional environment does not affect them. Tests that need
 * a fixed current date use the DateParse fixture, which replaces the process-wide clock and puts
 * the real one back afterwards.
 */
#include "platform/rtl/DateUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

TEST(DateUtils, DayNumbersAndTimeStamps) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  EXPECT_EQ(EncodeDate(2024, 2, 29), 45351.0);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);

  // Timestamps count 0001-01-01 as day 1, so day 0 of TDateTime is DateDelta. In a negative value
  // the fraction still runs forward from midnight: -1.25 is day -1 and a quarter of a day, 6:00.
  // Halves of a millisecond go to the even neighbour, 0.5 to 0 and 1.5 to 2.
  struct Case {
    TDateTime value;
    int32_t date, time;
  } cases[] = {
      {0.0, DateDelta, 0},
      {1.5, DateDelta + 1, 43200000},
      {-1.25, DateDelta - 1, 21600000},  // 1899-12-29 06:00
      {EncodeDate(1, 1, 1), 1, 0},
      {EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999), 3652059, 86399999},
      {45351.0 + 0.5 / MSecsPerDay, DateDelta + 45351, 0},      // half a millisecond: to even
      {45351.0 + 1.5 / MSecsPerDay, DateDelta + 45351, 2},
  };
  for (const Case& c : cases) {
    const TTimeStamp ts = DateTimeToTimeStamp(c.value);
    EXPECT_EQ(ts.Date, c.date) << c.value;
    EXPECT_EQ(ts.Time, c.time) << c.value;
    // Rounding to whole milliseconds lost part of these two values, so they cannot convert back
    // exactly.
    if (c.value == 45351.0 + 0.5 / MSecsPerDay || c.value == 45351.0 + 1.5 / MSecsPerDay) continue;
    EXPECT_DOUBLE_EQ(TimeStampToDateTime(ts), c.value) << c.value;
  }
  // The stored form of date-time fields: milliseconds since the start of day 0.
  const TTimeStamp ts{3600000, DateDelta};
  EXPECT_EQ(TimeStampToMSecs(ts), int64_t{DateDelta} * MSecsPerDay + 3600000);
  const TTimeStamp back = MSecsToTimeStamp(TimeStampToMSecs(ts));
  EXPECT_EQ(back.Date, ts.Date);
  EXPECT_EQ(back.Time, ts.Time);
  try {
    // The members are time, then date, and the error text shows them in that order around a point.
    // Date 0 is refused because day numbers start at 1.
    TimeStampToDateTime(TTimeStamp{5, 0});
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'5.0' is not a valid timestamp");
  }
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{-1, 10}), EConvertError);
}

TEST(DateUtils, EncodeDecodeAndTheirErrors) {
  // 1900 is a century year without a leap day, 2000 one with it; DaysInMonth supplies the last day
  // of the month, such as 29 for February 2000.
  for (int y : {1, 1600, 1899, 1900, 2000, 2023, 2024, 9999}) {
    for (int m = 1; m <= 12; ++m) {
      for (int d : {1, 28, DaysInMonth(y, m)}) {
        int yy, mm, dd;
        DecodeDate(EncodeDate(y, m, d), yy, mm, dd);
        EXPECT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + d);
      }
    }
  }
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  int h, n, s, ms;
  DecodeTime(EncodeDate(2024, 5, 6) + EncodeTime(13, 14, 15, 16), h, n, s, ms);
  EXPECT_EQ(h * 1000000 + n * 10000 + s * 100, 13141500);
  EXPECT_EQ(ms, 16);
  // The time of a negative value comes from the size of its fraction: 0.25 of a day is 6 hours.
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ(h, 6);
  // Days of the week are numbered from Sunday = 1.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 2, 29)), 5);  // Thursday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday

  // Each row breaks one limit: a year below 1 or above 9999, a day past the month's end, a month
  // above 12, or day 0.
  struct Bad {
    int y, m, d;
  } bad[] = {{0, 1, 1}, {10000, 1, 1}, {2023, 2, 29}, {2024, 13, 1}, {2024, 4, 31}, {2024, 1, 0}};
  for (const Bad& b : bad) {
    try {
      EncodeDate(b.y, b.m, b.d);
      ADD_FAILURE() << b.y << "-" << b.m << "-" << b.d;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
  }
  try {
    EncodeTime(24, 0, 0, 0);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to time encode");
  }
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
}

TEST(DateUtils, FormattingInTheSettingsFormats) {
  const TFormatSettings ru = TFormatSettings::Russian();
  const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 10);
  EXPECT_EQ(DateToStr(t, ru), "05.03.2024");
  EXPECT_EQ(TimeToStr(t, ru), "7:08:09");
  EXPECT_EQ(DateTimeToStr(t, ru), "05.03.2024 7:08:09");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5), ru), "05.03.2024");  // midnight: no time
  // In a pattern, '/' stands for the settings' DateSeparator, so "d/m/yy" prints points, and "mm"
  // means the month unless it follows an hour.
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"d/m/yy", "5.3.24"},
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 07:08:09.010"},
      {"hh:mm", "07:08"},  // minutes after an hour
      {"mm/yyyy", "03.2024"},
      {"h:nn am/pm", "7:08 am"},
      {"\"day\" d 'of' mmmm", "day 5 of \xCC\xE0\xF0\xF2"},  // "Март"
      {"ddd dddd", "\xC2\xF2 \xE2\xF2\xEE\xF0\xED\xE8\xEA"},  // "Вт вторник"
      {"ddddd", "05.03.2024"},
      {"c", "05.03.2024 7:08:09"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, t, ru), c.text) << c.format;
  // On the 12-hour clock both noon and midnight show 12, and the marker appears in the case used
  // in the pattern.
  EXPECT_EQ(FormatDateTime("hh:nn AM/PM", EncodeTime(12, 30, 0, 0), ru), "12:30 PM");
  EXPECT_EQ(FormatDateTime("h a/p", EncodeTime(0, 30, 0, 0), ru), "12 a");

  TFormatSettings us = ru;
  us.ShortDateFormat = "M/d/yyyy";
  us.DateSeparator = '/';
  EXPECT_EQ(DateToStr(t, us), "3/5/2024");
}

// Fixes the wall clock for the two-digit year and the missing year.
class DateParse : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSystemClock([] { return int64_t{1718452800000}; });  // 2024-06-15 12:00 UTC
  }
  // The replaced clock is shared by the whole process and would otherwise leak into later tests.
  void TearDown() override { SetSystemClock(nullptr); }
};

TEST_F(DateParse, StrToDateInTheShortDateOrder) {
  const TFormatSettings ru = TFormatSettings::Russian();
  // The window starts 50 years before the fixed 2024, so short years run from 1974 to 2073: 74
  // gives 1974 and 73 gives 2073. "0024" has four digits and is taken as year 24. A missing year
  // becomes the current one.
  struct Case {
    const char* text;
    int y, m, d;
  } good[] = {
      {"05.03.2024", 2024, 3, 5}, {"5.3.2024", 2024, 3, 5}, {" 5 . 3 . 2024 ", 2024, 3, 5},
      {"29.02.2024", 2024, 2, 29}, {"5.3", 2024, 3, 5},      {"1.1.73", 2073, 1, 1},
      {"1.1.74", 1974, 1, 1},      {"1.1.5", 2005, 1, 1},      {"1.1.0024", 24, 1, 1},  {"31.12.9999", 9999, 12, 31},
  };
  for (const Case& c : good) EXPECT_EQ(StrToDate(c.text, ru), EncodeDate(c.y, c.m, c.d)) << c.text;

  const char* bad[] = {"", "5", "5.", "5.3.", "32.01.2024", "29.02.2023", "01/02/2024", "1.2.2024x",
                       "1.2.2024 10:00", "0.1.2024", "1.1.10000", "a.b.c"};
  for (const char* text : bad) {
    try {
      StrToDate(text, ru);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid date");
    }
  }
  TFormatSettings us = ru;
  us.ShortDateFormat = "M/d/yyyy";
  us.DateSeparator = '/';
  EXPECT_EQ(StrToDate("3/5/2024", us), EncodeDate(2024, 3, 5));
  TFormatSettings iso = ru;
  iso.ShortDateFormat = "yyyy-MM-dd";
  iso.DateSeparator = '-';
  EXPECT_EQ(StrToDate("2024-03-05", iso), EncodeDate(2024, 3, 5));
  // What DateToStr writes, StrToDate reads.
  for (TDateTime d : {EncodeDate(1, 1, 1), EncodeDate(1899, 12, 30), EncodeDate(2107, 12, 31)}) {
    // Year 1 survives only if it is written with more than two digits; a shorter year would be
    // moved into the window.
    EXPECT_EQ(StrToDate(DateToStr(d, ru), ru), d);
    EXPECT_EQ(StrToDate(DateToStr(d, iso), iso), d);
  }
}

TEST_F(DateParse, TimesAndDateTimes) {
  const TFormatSettings ru = TFormatSettings::Russian();
  EXPECT_EQ(StrToTime("7:08:09", ru), EncodeTime(7, 8, 9, 0));
  // Digits after the decimal separator are a count of milliseconds, not a fraction of a second:
  // ",5" is 5 ms.
  EXPECT_EQ(StrToTime("7:08:09,5", ru), EncodeTime(7, 8, 9, 5));
  EXPECT_EQ(StrToTime("13", ru), EncodeTime(13, 0, 0, 0));
  EXPECT_EQ(StrToTime("12:30 AM", ru), EncodeTime(0, 30, 0, 0));
  EXPECT_EQ(StrToTime("1:30 pm", ru), EncodeTime(13, 30, 0, 0));
  EXPECT_EQ(StrToDateTime("05.03.2024 7:08", ru), EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 0, 0));
  EXPECT_EQ(StrToDateTime("05.03.2024", ru), EncodeDate(2024, 3, 5));
  EXPECT_EQ(StrToDateTime("7:08", ru), EncodeTime(7, 8, 0, 0));
  // Before day 0 the time is subtracted from the day number: day -1 at 6:00 is -1 - 0.25, not
  // -0.75.
  EXPECT_EQ(StrToDateTime("29.12.1899 6:00", ru), -1.25);
  for (const char* text : {"24:00", "7:60", "13:00 PM", "7:", "x"}) {
    try {
      StrToTime(text, ru);
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid time");
    }
  }
  try {
    StrToDateTime("05.03.2024 25:00", ru);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'05.03.2024 25:00' is not a valid date and time");
  }
}

TEST_F(DateParse, NowAndDateFollowTheClockInLocalTime) {
  const char* old = getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; old is later used just to tell
  // an unset variable from an empty one.
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Moscow", 1);  // UTC+3
  tzset();
  EXPECT_DOUBLE_EQ(Now(), EncodeDate(2024, 6, 15) + EncodeTime(15, 0, 0, 0));
  EXPECT_EQ(Date(), EncodeDate(2024, 6, 15));
  EXPECT_DOUBLE_EQ(Time(), EncodeTime(15, 0, 0, 0));
  SetSystemClock([] { return int64_t{1718485200000}; });  // 21:00 UTC: already the 16th in Moscow
  EXPECT_EQ(Date(), EncodeDate(2024, 6, 16));
  EXPECT_DOUBLE_EQ(UnixMsToLocalDateTime(0), UnixDateDelta + 3.0 / 24);
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(DateUtils, SystemClockIsLive) {
  SetSystemClock(nullptr);
  // time() drops the part of a second, so the two readings can differ by almost a second even when
  // both are right; 2000 ms leaves room.
  const int64_t now = static_cast<int64_t>(time(nullptr)) * 1000;
  EXPECT_LT(std::llabs(SystemClockUnixMs() - now), 2000);
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// The short-date fast path must write exactly what the general formatter writes.
TEST(DateUtils, DateToStrAgreesWithTheGeneralFormatter) {
  const char* formats[] = {"dd.MM.yyyy", "d.M.yy", "dd/MM/yyyy", "M/d/yyyy", "yyyy-MM-dd",
                           "d MMM yyyy", "dd.MM.yyyy 'г.'", "ddd", ""};
  for (const char* f : formats) {
    TFormatSettings fs = TFormatSettings::Russian();
    fs.ShortDateFormat = f;
    fs.DateSeparator = '/';
    for (TDateTime v : {EncodeDate(1, 1, 1), EncodeDate(1899, 12, 30), EncodeDate(2024, 2, 9),
                        EncodeDate(2026, 12, 20) + 0.75, EncodeDate(9999, 12, 31)}) {
      // "ddddd" expands to ShortDateFormat, so the general formatter works from the same pattern
      // as DateToStr. The value with 0.75 added shows that a time of day does not change the date
      // text.
      EXPECT_EQ(DateToStr(v, fs), FormatDateTime("ddddd", v, fs)) << f << " " << v;
    }
  }
}

}  // namespace
}  // namespace quor

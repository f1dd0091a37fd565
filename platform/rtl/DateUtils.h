// Dates and times of the runtime.
//
// TDateTime counts days since 1899-12-30 with the time of day as the fraction. Before that day the
// whole part counts days backwards while the fraction still runs forwards (-1.25 is 1899-12-29
// 06:00), as on the platform. TTimeStamp splits a moment into a day number (1 = 0001-01-01) and
// the milliseconds of that day.
//
// The wall clock comes from one source that tests can replace (platform/os/Clock.h sets the same
// source); the time zone is the process's (TZ).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"

namespace quor {

using TDateTime = double;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // days since 0001-01-01, that day being 1
};

constexpr int32_t DateDelta = 693594;    // day number of 1899-12-30
constexpr int32_t UnixDateDelta = 25569;  // TDateTime of 1970-01-01
constexpr int32_t MSecsPerDay = 86400000;

TTimeStamp DateTimeToTimeStamp(TDateTime value);  // milliseconds rounded half to even
// Raises EConvertError "'<time>.<date>' is not a valid timestamp" for a negative time or a date
// below 1.
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
int64_t TimeStampToMSecs(const TTimeStamp& ts);  // date * 86400000 + time
TTimeStamp MSecsToTimeStamp(int64_t msecs);

// Days from 1970-01-01 of a proleptic Gregorian date, and back; shared with the OS clock so the
// calendar is computed in one place.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t days, int* y, int* m, int* d);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// Years 1 to 9999. Encode raises "Invalid argument to date encode" / "Invalid argument to time
// encode".
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime value);  // 1 = Sunday

// Patterns as on the platform, letters without regard to case: d dd ddd dddd ddddd dddddd,
// m mm mmm mmmm (minutes right after an hour), yy yyyy, h hh, n nn, s ss, z zzz, t tt, c,
// am/pm a/p ampm, '/' the date separator, ':' the time separator, quoted text literal.
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs);
std::string DateToStr(TDateTime value);  // short date format
std::string DateToStr(TDateTime value, const TFormatSettings& fs);
std::string TimeToStr(TDateTime value);  // long time format
std::string TimeToStr(TDateTime value, const TFormatSettings& fs);
std::string DateTimeToStr(TDateTime value);  // date, then the time unless it is midnight
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs);

// Text to date in the order of the short date format (day, month, year for "dd.MM.yyyy"),
// numbers separated by the date separator, blanks around them allowed; without a year the
// current one; a year of one or two digits within the century window. Errors: "'%s' is not a
// valid date", "'%s' is not a valid time", "'%s' is not a valid date and time".
TDateTime StrToDate(std::string_view s);
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs);
bool TryStrToDate(std::string_view s, TDateTime& value);
bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToTime(std::string_view s);
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs);
bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToDateTime(std::string_view s);
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs);
bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs);

// The wall clock: Unix milliseconds (UTC). An empty source restores the system clock.
void SetSystemClock(std::function<int64_t()> unixMs);
int64_t SystemClockUnixMs();
TDateTime UnixMsToLocalDateTime(int64_t unixMs);  // in the process's time zone
TDateTime Now();   // local date and time
TDateTime Date();  // local date, midnight
TDateTime Time();  // local time of day

}  // namespace quor

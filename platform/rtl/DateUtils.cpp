/*
 * Converts TDateTime, a double that counts days with the time of day as fraction, to and from
 * calendar fields, text and the system clock. Decoding goes through TTimeStamp, a day number plus
 * milliseconds, so date and time come from the same rounding. The formatter walks a format string
 * token by token and calls itself for the formats named in the settings. The parser runs a Scanner
 * over the text and takes the field order from ShortDateFormat. The Try functions report bad input
 * with false, while their counterparts throw EConvertError. The clock hook feeds Now and, through
 * it, the default year and century of parsed dates.
 */
#include "platform/rtl/DateUtils.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

// Unix day of day number 1 (0001-01-01).
constexpr int64_t kUnixDayOfDayOne = -719162;

// A local static is built on first use, so the clock can be set or read from another file's static
// initialiser. The reference serves both setting and reading; nothing here locks it.
std::function<int64_t()>& ClockSource() {
  static std::function<int64_t()> source;
  return source;
}

}  // namespace

// H. Hinnant's algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month lengths before it regular.
  y -= m <= 2;
  // Division rounded down, which plain division is not for negative years: -1 gives (-1 - 399) /
  // 400 = -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March. The -3 wraps in unsigned arithmetic and still gives m -
  // 3. For 1 January the month is 1 + 9 = 10, so (153 * 10 + 2) / 5 = 306 days lie before it.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01.
  // That date has era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, using the same years that start in March.
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. Day 0 has doe 135080: (135080 - 92 + 3 - 0) /
  // 365 = 369, which with era 4 is the March year 1969.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0, so 10 and 11 are January and February; they belong to the next
  // calendar year, hence the + 1 on the year below.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
}

// Rounds to whole milliseconds before splitting, so a value a hair below midnight becomes 0:00 of
// the next day in both fields and not a late time on the wrong day. The fraction is taken without
// its sign: -1.25 gives day -1 from the base and 0.25 of a day, 06:00.
TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  const double ms = std::nearbyint(value * MSecsPerDay);  // half to even, like the platform's Round
  const int64_t total = static_cast<int64_t>(ms);
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(DateDelta + total / MSecsPerDay);  // truncation: see the header
  ts.Time = static_cast<int32_t>((total < 0 ? -total : total) % MSecsPerDay);
  return ts;
}

// The inverse of DateTimeToTimeStamp. Before the base day the time is subtracted, so day -1 with
// 21600000 ms comes back as -1.25. A negative time or a day number below 1 throws.
TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  if (ts.Time < 0 || ts.Date <= 0)
    throw EConvertError("'" + std::to_string(ts.Time) + "." + std::to_string(ts.Date) + "' is not a valid timestamp");
  int64_t total = int64_t{ts.Date - DateDelta} * MSecsPerDay;
  total += total >= 0 ? ts.Time : -int64_t{ts.Time};
  return static_cast<double>(total) / MSecsPerDay;
}

// The day is widened before multiplying, since 25 days of milliseconds already exceed 32 bits.
int64_t TimeStampToMSecs(const TTimeStamp& ts) { return int64_t{ts.Date} * MSecsPerDay + ts.Time; }

// A negative count leaves both parts zero or negative, and TimeStampToDateTime refuses such a
// stamp.
TTimeStamp MSecsToTimeStamp(int64_t msecs) {
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(msecs / MSecsPerDay);
  ts.Time = static_cast<int32_t>(msecs % MSecsPerDay);
  return ts;
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Checked before the table is indexed. The result 0 also makes every day of a bad month invalid
  // for a caller that compares against it.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  // Shifts the Unix day so that 0001-01-01 gets number 1: -719162 + 719162 + 1. On failure above,
  // value is left as it was.
  const int64_t dayNumber = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                            kUnixDayOfDayOne + 1;
  value = static_cast<double>(dayNumber - DateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime v;
  if (!TryEncodeDate(year, month, day, v)) throw EConvertError("Invalid argument to date encode");
  return v;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  // The last valid time, 23:59:59.999, is 86399999 ms, so the result stays below 1.
  value = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime v;
  if (!TryEncodeTime(hour, min, sec, msec, v)) throw EConvertError("Invalid argument to time encode");
  return v;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  // Days before 0001-01-01 have no calendar date here; three zeros mark them, and the month names
  // and the fast date path check for that.
  if (ts.Date <= 0) {
    year = month = day = 0;
    return;
  }
  CivilFromDays(int64_t{ts.Date} - 1 + kUnixDayOfDayOne, &year, &month, &day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  // Peels the fields off from the smallest up: 45296789 leaves 789 ms, then 56 s, then 34 min, and
  // 12 hours remain.
  int t = ts.Time;
  msec = t % 1000;
  t /= 1000;
  sec = t % 60;
  t /= 60;
  min = t % 60;
  hour = t / 60;
}

int DayOfWeek(TDateTime value) {
  const TTimeStamp ts = DateTimeToTimeStamp(value);
  // Day 1 gives 2 and day 7 gives 1, so the week runs from Sunday as 1 to Saturday as 7. The name
  // tables are indexed with this value less one.
  return ts.Date % 7 + 1;  // day 1, 0001-01-01, was a Monday
}

// ---- formatting ----

namespace {

char Up(char c) { return static_cast<char>(AnsiUpperChar(static_cast<unsigned char>(c))); }

// width is a minimum: a longer number is written in full, not cut.
std::string Pad(int v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}

bool StartsWithCI(std::string_view s, size_t i, std::string_view word) {
  // i must not exceed s.size(), or the unsigned subtraction wraps and the length test passes
  // wrongly.
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (Up(s[i + k]) != Up(word[k])) return false;
  return true;
}

// Looks through the whole format in advance, because in "h:nn am/pm" the marker comes after the
// hour it changes. Quoted text is skipped, so an "a/p" inside quotes does not count.
bool UsesTwelveHours(std::string_view f) {
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '"' || f[i] == '\'') {
      const char q = f[i];
      while (++i < f.size() && f[i] != q) {
      }
      continue;
    }
    if (StartsWithCI(f, i, "am/pm") || StartsWithCI(f, i, "a/p") || StartsWithCI(f, i, "ampm")) return true;
  }
  return false;
}

void Format(std::string& out, std::string_view f, TDateTime value, const TFormatSettings& fs, int depth) {
  // The caller's format runs at depth 0, so "c" may name a short date format that itself says
  // "ddddd"; a third level writes nothing.
  if (depth > 2) return;  // settings that name each other
  int year, month, day, hour, min, sec, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
  // Decided for each format string on its own: a marker in a nested time format does not affect
  // the hours of the outer one.
  const bool twelve = UsesTwelveHours(f);
  char last = 0;  // the previous letter token, for "m" after "h"
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    const char u = Up(c);
    size_t n = 1;
    while (i + n < f.size() && Up(f[i + n]) == u) ++n;
    switch (u) {
      case '"':
      case '\'': {
        size_t j = f.find(c, i + 1);
        // An unclosed quote takes the rest of the format as literal text.
        if (j == std::string_view::npos) j = f.size();
        out.append(f.substr(i + 1, j - i - 1));
        i = j + 1;
        continue;
      }
      case '/':
        out += fs.DateSeparator;
        i += 1;
        continue;
      case ':':
        out += fs.TimeSeparator;
        i += 1;
        continue;
      case 'C':
        Format(out, fs.ShortDateFormat, value, fs, depth + 1);
        // At exactly midnight "c" writes the date alone.
        if (hour || min || sec || msec) {
          out += ' ';
          Format(out, fs.LongTimeFormat, value, fs, depth + 1);
        }
        i += 1;
        last = 'C';
        continue;
      case 'D':
        if (n == 1) out += std::to_string(day);
        else if (n == 2) out += Pad(day, 2);
        else if (n == 3) out += fs.ShortDayNames[static_cast<size_t>(DayOfWeek(value) - 1)];
        else if (n == 4) out += fs.LongDayNames[static_cast<size_t>(DayOfWeek(value) - 1)];
        else if (n == 5) Format(out, fs.ShortDateFormat, value, fs, depth + 1);
        else Format(out, fs.LongDateFormat, value, fs, depth + 1);
        // A run longer than the longest token is split: seven letters give the long date and then
        // a plain day number.
        n = std::min<size_t>(n, 6);
        break;
      case 'M':
        // Separators and literals do not change last, so in "hh:mm" the "mm" still follows an hour
        // and means minutes, while in "mm:ss" it is the month. Runs of three or more are month
        // names even after an hour.
        if (last == 'H' && n <= 2) {
          out += n == 1 ? std::to_string(min) : Pad(min, 2);
        } else if (n == 1) {
          out += std::to_string(month);
        } else if (n == 2) {
          out += Pad(month, 2);
        } else if (month >= 1) {
          out += n == 3 ? fs.ShortMonthNames[static_cast<size_t>(month - 1)] : fs.LongMonthNames[static_cast<size_t>(month - 1)];
        }
        n = std::min<size_t>(n, 4);
        break;
      case 'Y':
        // The run is not capped here: one or two letters give 24 for 2024, and any longer run is a
        // single four-digit year.
        out += n <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
        break;
      case 'H': {
        int h = hour;
        if (twelve) {
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        out += n == 1 ? std::to_string(h) : Pad(h, 2);
        n = std::min<size_t>(n, 2);
        break;
      }
      case 'N':
        out += n == 1 ? std::to_string(min) : Pad(min, 2);
        n = std::min<size_t>(n, 2);
        break;
      case 'S':
        out += n == 1 ? std::to_string(sec) : Pad(sec, 2);
        n = std::min<size_t>(n, 2);
        break;
      case 'Z':
        // One or two letters write the number without padding, so 7 ms is "7"; three write "007".
        out += n < 3 ? std::to_string(msec) : Pad(msec, 3);
        n = std::min<size_t>(n, 3);
        break;
      case 'T':
        Format(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs, depth + 1);
        n = std::min<size_t>(n, 2);
        break;
      case 'A':
        if (StartsWithCI(f, i, "am/pm")) {
          // The first letter of the marker in the format sets the case of the output. The "ampm"
          // form below uses the strings from the settings instead, and falls back to AM or PM when
          // they are empty.
          out += hour < 12 ? (f[i] == 'A' ? "AM" : "am") : (f[i] == 'A' ? "PM" : "pm");
          n = 5;
        } else if (StartsWithCI(f, i, "a/p")) {
          out += hour < 12 ? (f[i] == 'A' ? "A" : "a") : (f[i] == 'A' ? "P" : "p");
          n = 3;
        } else if (StartsWithCI(f, i, "ampm")) {
          const std::string& s = hour < 12 ? fs.TimeAMString : fs.TimePMString;
          out += s.empty() ? (hour < 12 ? "AM" : "PM") : s;
          n = 4;
        } else {
          // A letter that starts no marker is copied, and the scan resumes at the very next
          // character.
          out += c;
          n = 1;
        }
        break;
      default:
        out += c;
        i += 1;
        continue;
    }
    last = u;
    i += n;
  }
}

}  // namespace

// An empty format means "c", the general date and time.
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs) {
  std::string out;
  Format(out, format.empty() ? std::string_view("c") : format, value, fs, 0);
  return out;
}
std::string FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, value, FormatSettings());
}
namespace {

// Numeric short-date formats (day, month and year fields with separators, as every locale's short
// date is) are written straight into a buffer: the general formatter costs most of a grid walk.
// Answers false, touching nothing, for any other format, which the general formatter then writes.
bool FormatNumericDate(std::string_view f, TDateTime value, const TFormatSettings& fs, std::string& out) {
  // The length limit guards buf: a format character yields at most two output characters, so 24 of
  // them need 48 of the 64 bytes.
  if (f.empty() || f.size() > 24) return false;
  for (size_t i = 0; i < f.size();) {
    const char u = Up(f[i]);
    size_t n = 1;
    while (i + n < f.size() && Up(f[i + n]) == u) ++n;
    // Three or more letters ask for names or whole nested formats, which only the general
    // formatter knows.
    if ((u == 'D' || u == 'M') && n > 2) return false;
    if (u != 'D' && u != 'M' && u != 'Y' && u != '/' && u != '.' && u != '-' && u != ' ') return false;
    i += n;
  }
  int year, month, day;
  DecodeDate(value, year, month, day);
  // Also catches the zero date that DecodeDate gives for early values, and keeps the year within
  // the four digits written below.
  if (year < 1 || year > 9999) return false;
  char buf[64];
  size_t k = 0;
  auto put2 = [&](int v, bool pad) {
    if (pad || v >= 10) buf[k++] = static_cast<char>('0' + v / 10 % 10);
    buf[k++] = static_cast<char>('0' + v % 10);
  };
  for (size_t i = 0; i < f.size();) {
    const char u = Up(f[i]);
    size_t n = 1;
    while (i + n < f.size() && Up(f[i + n]) == u) ++n;
    switch (u) {
      case 'D': put2(day, n == 2); break;
      case 'M': put2(month, n == 2); break;
      case 'Y':
        // Follows the same width rule as Format, since both paths must give the same text for the
        // same format.
        if (n <= 2) {
          put2(year % 100, true);
        } else {
          buf[k++] = static_cast<char>('0' + year / 1000);
          buf[k++] = static_cast<char>('0' + year / 100 % 10);
          put2(year % 100, true);
        }
        break;
      case '/':
        buf[k++] = fs.DateSeparator;
        // Separators are written one at a time, so a doubled one in the format is doubled in the
        // output.
        n = 1;
        break;
      default:
        buf[k++] = f[i];
        n = 1;
        break;
    }
    i += n;
  }
  out.assign(buf, k);
  return true;
}

}  // namespace

std::string DateToStr(TDateTime value, const TFormatSettings& fs) {
  std::string out;
  if (FormatNumericDate(fs.ShortDateFormat, value, fs, out)) return out;
  // "ddddd" expands to ShortDateFormat, so the slow path writes the format the fast path has just
  // declined.
  return FormatDateTime("ddddd", value, fs);
}
std::string DateToStr(TDateTime value) { return DateToStr(value, FormatSettings()); }
std::string TimeToStr(TDateTime value, const TFormatSettings& fs) { return FormatDateTime("tt", value, fs); }
std::string TimeToStr(TDateTime value) { return TimeToStr(value, FormatSettings()); }
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs) { return FormatDateTime("c", value, fs); }
std::string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings()); }

// ---- parsing ----

namespace {

// A cursor over text it does not own, so the text must outlive it. Each method skips blanks first,
// which lets blanks stand between any two fields.
struct Scanner {
  std::string_view s;
  size_t pos = 0;

  void Blanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  // digits reports how many characters were read, leading zeros included, so that ScanDate can
  // tell year "05" from "0005". The result is false when no digit is found or the number is too
  // large, and the outputs may then be unset.
  bool Number(int& value, int& digits) {
    Blanks();
    size_t start = pos;
    int64_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      v = v * 10 + (s[pos] - '0');
      if (v > 65535) return false;  // no field of a date or time is that large
      ++pos;
    }
    digits = static_cast<int>(pos - start);
    value = static_cast<int>(v);
    return digits > 0;
  }
  bool Char(char c) {
    Blanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool Word(std::string_view w) {
    Blanks();
    // An empty word would match anywhere, so a locale without AM and PM strings would turn each
    // time into a morning one.
    if (w.empty() || !StartsWithCI(s, pos, w)) return false;
    pos += w.size();
    return true;
  }
  bool AtEnd() {
    Blanks();
    return pos >= s.size();
  }
};

enum class Order { DMY, MDY, YMD };

// The first day, month or year letter outside quotes decides: "dd.mm.yyyy" is DMY. A format with
// none of them counts as MDY.
Order DateOrder(const std::string& format) {
  for (size_t i = 0; i < format.size(); ++i) {
    const char u = Up(format[i]);
    if (format[i] == '"' || format[i] == '\'') {
      const char q = format[i];
      while (++i < format.size() && format[i] != q) {
      }
      continue;
    }
    if (u == 'D') return Order::DMY;
    if (u == 'M') return Order::MDY;
    if (u == 'Y') return Order::YMD;
  }
  return Order::MDY;
}

// Reads the year through Now, so a clock set with SetSystemClock also governs how short dates are
// completed.
int CurrentYear() {
  int y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

// Reads two or three numbers joined by the date separator. It may stop before the end of the text;
// the callers decide whether a time may follow.
bool ScanDate(Scanner& sc, TDateTime& value, const TFormatSettings& fs) {
  int n1, n2, n3, l1, l2, l3 = 0;
  if (!sc.Number(n1, l1) || !sc.Char(fs.DateSeparator) || !sc.Number(n2, l2)) return false;
  int y, m, d, yearDigits;
  const Order order = DateOrder(fs.ShortDateFormat);
  if (sc.Char(fs.DateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    switch (order) {
      case Order::DMY: d = n1, m = n2, y = n3, yearDigits = l3; break;
      case Order::MDY: m = n1, d = n2, y = n3, yearDigits = l3; break;
      default: y = n1, m = n2, d = n3, yearDigits = l1; break;
    }
    // Only a year typed with one or two digits is moved into a century. With the window at 50 in
    // 2024, base is 1974: 80 becomes 1980, while 70 becomes 1970, falls below base and ends as
    // 2070. With a window of 0, the current century is used as is.
    if (y <= 99 && yearDigits <= 2) {
      // The hundred years starting `window` years before the current one.
      const int base = CurrentYear() - fs.TwoDigitYearCenturyWindow;
      y += base / 100 * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
    }
  } else {
    // With two numbers the current year is assumed, and both MDY and YMD order read the month
    // first.
    y = CurrentYear();
    if (order == Order::DMY) d = n1, m = n2;
    else m = n1, d = n2;
  }
  return TryEncodeDate(y, m, d, value);
}

// Accepts an AM or PM marker before or after the numbers. Minutes, seconds and milliseconds are
// optional, so an hour alone is a valid time.
bool ScanTime(Scanner& sc, TDateTime& value, const TFormatSettings& fs) {
  int base = -1;
  if (sc.Word(fs.TimeAMString) || sc.Word("AM")) base = 0;
  else if (sc.Word(fs.TimePMString) || sc.Word("PM")) base = 12;
  int hour, min = 0, sec = 0, msec = 0, digits;
  if (!sc.Number(hour, digits)) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(min, digits)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(sec, digits)) return false;
      if (sc.Char(fs.DecimalSeparator) && !sc.Number(msec, digits)) return false;
    }
  }
  // The end of the text is searched only when no marker stood in front; a second marker therefore
  // stays unread, and the callers' AtEnd check rejects the text.
  if (base < 0) {
    if (sc.Word(fs.TimeAMString) || sc.Word("AM")) base = 0;
    else if (sc.Word(fs.TimePMString) || sc.Word("PM")) base = 12;
  }
  if (base >= 0) {
    // With a marker the hour must be 1 to 12. 12 AM becomes 0, 12 PM becomes 0 + 12 = 12, and 1 PM
    // becomes 13.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += base;
  }
  return TryEncodeTime(hour, min, sec, msec, value);
}

}  // namespace

bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime v;
  // Leftover text makes the parse fail, and value is written only after that check, so a failed
  // call leaves it unchanged.
  if (!ScanDate(sc, v, fs) || !sc.AtEnd()) return false;
  value = v;
  return true;
}
bool TryStrToDate(std::string_view s, TDateTime& value) { return TryStrToDate(s, value, FormatSettings()); }

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(s, v, fs)) throw EConvertError("'" + std::string(s) + "' is not a valid date");
  return v;
}
TDateTime StrToDate(std::string_view s) { return StrToDate(s, FormatSettings()); }

bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime v;
  if (!ScanTime(sc, v, fs) || !sc.AtEnd()) return false;
  value = v;
  return true;
}

TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(s, v, fs)) throw EConvertError("'" + std::string(s) + "' is not a valid time");
  return v;
}
TDateTime StrToTime(std::string_view s) { return StrToTime(s, FormatSettings()); }

bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime date, time = 0;
  // The AtEnd test accepts a date alone; otherwise a time must follow and use up the rest.
  if (ScanDate(sc, date, fs) && (sc.AtEnd() || (ScanTime(sc, time, fs) && sc.AtEnd()))) {
    // Before the base day the fraction points away from zero, as DateTimeToTimeStamp expects: day
    // -1 at 06:00 is -1 - 0.25 = -1.25.
    value = date >= 0 ? date + time : date - time;
    return true;
  }
  // Starts again from the beginning of the text: "12:30" fails as a date at the missing date
  // separator and is then read as a time, with no day part.
  return TryStrToTime(s, value, fs);  // a time alone
}

TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(s, v, fs)) throw EConvertError("'" + std::string(s) + "' is not a valid date and time");
  return v;
}
TDateTime StrToDateTime(std::string_view s) { return StrToDateTime(s, FormatSettings()); }

// ---- clock ----

void SetSystemClock(std::function<int64_t()> unixMs) { ClockSource() = std::move(unixMs); }

int64_t SystemClockUnixMs() {
  // An empty function means no override, so setting one brings the real clock back.
  if (ClockSource()) return ClockSource()();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

TDateTime UnixMsToLocalDateTime(int64_t unixMs) {
  // Rounds down, so -1 ms belongs to second -1 and not to second 0; localtime_r then picks the
  // zone offset in force at that instant.
  const int64_t secs = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
  const time_t t = static_cast<time_t>(secs);
  tm fields{};
  localtime_r(&t, &fields);
  const int64_t local = unixMs + int64_t{fields.tm_gmtoff} * 1000;
  // Rounds down again, which keeps ms within 0 to MSecsPerDay - 1 for times before 1970: -1 gives
  // day -1 and 86399999 ms.
  const int64_t days = local >= 0 ? local / MSecsPerDay : (local - (MSecsPerDay - 1)) / MSecsPerDay;
  const int64_t ms = local - days * MSecsPerDay;
  return static_cast<double>(days + UnixDateDelta) + static_cast<double>(ms) / MSecsPerDay;
}

TDateTime Now() { return UnixMsToLocalDateTime(SystemClockUnixMs()); }
TDateTime Date() { return std::floor(Now()); }
TDateTime Time() {
  // The clock is read once and reused; two calls to Now could fall on either side of midnight and
  // give a wrong fraction.
  const TDateTime now = Now();
  return now - std::floor(now);
}

}  // namespace quor

#include "platform/db/DbConvert.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/rtl/Strings.h"

namespace quor::dbconv {

namespace {

[[noreturn]] void ConvertError(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool TryEncodeDate(int y, int m, int d, TDateTime& out) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  int64_t days = d;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  int64_t py = y - 1;
  days += py * 365 + py / 4 - py / 100 + py / 400;
  out = static_cast<double>(days - DateDelta);
  return true;
}

bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& out) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  out = (h * 3600000.0 + n * 60000.0 + s * 1000.0 + ms) / MSecsPerDay;
  return true;
}

// Whole milliseconds of a TDateTime's day part and time part, rounding the time to a
// millisecond the way the platform's timestamp conversion does.
void SplitMs(TDateTime value, int64_t& day, int64_t& ms) {
  double total = std::round(value * MSecsPerDay);
  int64_t t = static_cast<int64_t>(total);
  day = t / 86400000;
  ms = t % 86400000;
  if (ms < 0) ms = -ms;  // negative dates count time backwards from midnight
}

// Numbers of a date or time text separated by `sep`; false when anything else appears.
bool ScanNumbers(std::string_view text, char sep, std::vector<int>& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  while (i < text.size()) {
    size_t start = i;
    int64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + (text[i] - '0');
      if (v > 100000) return false;
      ++i;
    }
    if (i == start) return false;
    out.push_back(static_cast<int>(v));
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size()) {
      if (text[i] != sep) return false;
      ++i;
      while (i < text.size() && text[i] == ' ') ++i;
      if (i == text.size()) return false;
    }
  }
  return !out.empty();
}

// Order of day, month and year in the short date format: "DMY", "MDY" or "YMD".
std::string DateOrder() {
  std::string order;
  for (char c : FormatSettings().ShortDateFormat) {
    char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
  }
  return order.size() == 3 ? order : "DMY";
}

bool TryStrToDate(std::string_view text, TDateTime& out) {
  std::vector<int> n;
  if (!ScanNumbers(text, FormatSettings().DateSeparator, n) || n.size() != 3) return false;
  std::string order = DateOrder();
  int d = 0, m = 0, y = 0;
  for (int i = 0; i < 3; ++i) {
    if (order[i] == 'D') d = n[i];
    if (order[i] == 'M') m = n[i];
    if (order[i] == 'Y') y = n[i];
  }
  // Two-digit years: a fixed window, 00-49 in this century, 50-99 in the last.
  size_t yearPos = order.find('Y');
  std::string_view yearText;
  {
    // Count the digits the year was written with.
    std::vector<std::string_view> parts;
    size_t s = 0;
    for (size_t i = 0; i <= text.size(); ++i)
      if (i == text.size() || text[i] == FormatSettings().DateSeparator) {
        parts.push_back(text.substr(s, i - s));
        s = i + 1;
      }
    yearText = parts[yearPos];
  }
  std::string yt = Trim(yearText);
  if (yt.size() <= 2) y += y < 50 ? 2000 : 1900;
  return TryEncodeDate(y, m, d, out);
}

bool TryStrToTime(std::string_view text, TDateTime& out) {
  std::vector<int> n;
  if (!ScanNumbers(text, FormatSettings().TimeSeparator, n) || n.size() < 2 || n.size() > 4)
    return false;
  return TryEncodeTime(n[0], n[1], n.size() > 2 ? n[2] : 0, n.size() > 3 ? n[3] : 0, out);
}

std::string Pad(int v, int width) {
  std::string s = std::to_string(v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

// Formats with the tokens d dd M MM m mm yy yyyy (date) or h hh n nn mm s ss (time); other
// characters are copied, "/" and ":" become the locale's separators.
std::string FormatWith(const std::string& fmt, TDateTime value, bool isTime) {
  int y = 0, mo = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, n, s, ms);
  std::string out;
  for (size_t i = 0; i < fmt.size();) {
    char c = fmt[i];
    size_t run = 1;
    while (i + run < fmt.size() && fmt[i + run] == c) ++run;
    char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (u == 'D') {
      out += Pad(d, run >= 2 ? 2 : 1);
    } else if (u == 'M' && !isTime) {
      out += Pad(mo, run >= 2 ? 2 : 1);
    } else if ((u == 'M' || u == 'N') && isTime) {
      out += Pad(n, run >= 2 ? 2 : 1);
    } else if (u == 'Y') {
      out += run <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
    } else if (u == 'H') {
      out += Pad(h, run >= 2 ? 2 : 1);
    } else if (u == 'S') {
      out += Pad(s, run >= 2 ? 2 : 1);
    } else if (c == '/') {
      out.append(run, FormatSettings().DateSeparator);
    } else if (c == ':') {
      out.append(run, FormatSettings().TimeSeparator);
    } else {
      out.append(run, c);
    }
    i += run;
  }
  return out;
}

}  // namespace

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

int64_t StrToInt64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == text.size()) ConvertError(text, "integer value");
  // Magnitude in uint64: up to 2^63 fits, which covers the most negative value.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  const uint64_t base = hex ? 16 : 10;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    uint64_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') digit = static_cast<uint64_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') digit = static_cast<uint64_t>(c - 'A' + 10);
    else ConvertError(text, "integer value");
    if (v > (limit - digit) / base) ConvertError(text, "integer value");
    v = v * base + digit;
  }
  if (!neg && v == limit) ConvertError(text, "integer value");
  if (neg) return v == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

int32_t StrToInt(std::string_view text) {
  int64_t v = StrToInt64(text);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    ConvertError(text, "integer value");
  return static_cast<int32_t>(v);
}

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s = buf;
  std::string out;
  size_t e = s.find('E');
  std::string mant = e == std::string::npos ? s : s.substr(0, e);
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  for (char& c : mant)
    if (c == '.') c = FormatSettings().DecimalSeparator;
  out = mant;
  if (e != std::string::npos) {
    std::string ex = s.substr(e + 1);
    bool neg = !ex.empty() && ex[0] == '-';
    size_t k = 0;
    while (k < ex.size() && (ex[k] == '+' || ex[k] == '-' || ex[k] == '0')) ++k;
    out += "E";
    if (neg) out += "-";
    out += ex.substr(k).empty() ? "0" : ex.substr(k);
  }
  return out;
}

double StrToFloat(std::string_view text) {
  std::string t = Trim(text);
  if (t.empty()) ConvertError(text, "floating point value");
  std::string c;
  for (char ch : t) {
    if (ch == FormatSettings().DecimalSeparator) c += '.';
    else if (ch == '.' || ch == ' ') ConvertError(text, "floating point value");
    else c += ch;
  }
  // Only digits, one sign, one point and an exponent: strtod alone would take "inf", "0x1p3".
  for (char ch : c)
    if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == '+' || ch == '-' || ch == 'e' || ch == 'E'))
      ConvertError(text, "floating point value");
  char* end = nullptr;
  double v = std::strtod(c.c_str(), &end);
  if (end != c.c_str() + c.size() || std::isinf(v)) ConvertError(text, "floating point value");
  return v;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime out = 0;
  if (!TryEncodeDate(year, month, day, out)) throw EConvertError("Invalid argument to date encode");
  return out;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime out = 0;
  if (!TryEncodeTime(hour, minute, second, msec, out))
    throw EConvertError("Invalid argument to time encode");
  return out;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t dayPart = 0, ms = 0;
  SplitMs(value, dayPart, ms);
  int64_t n = dayPart + DateDelta;  // days since 0001-01-01, 1-based
  if (n <= 0) {
    year = month = day = 0;
    return;
  }
  --n;
  int64_t y400 = n / 146097;
  n %= 146097;
  int64_t y100 = n / 36524;
  if (y100 == 4) y100 = 3;
  n -= y100 * 36524;
  int64_t y4 = n / 1461;
  n %= 1461;
  int64_t y1 = n / 365;
  if (y1 == 4) y1 = 3;
  n -= y1 * 365;
  int y = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  int m = 1;
  while (n >= DaysInMonth(y, m)) n -= DaysInMonth(y, m++);
  year = y;
  month = m;
  day = static_cast<int>(n) + 1;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  int64_t day = 0, ms = 0;
  SplitMs(value, day, ms);
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

std::string DateToStr(TDateTime value) {
  return FormatWith(FormatSettings().ShortDateFormat, value, false);
}

std::string TimeToStr(TDateTime value) {
  return FormatWith(FormatSettings().LongTimeFormat, value, true);
}

std::string DateTimeToStr(TDateTime value) {
  std::string s = DateToStr(value);
  int h = 0, n = 0, sec = 0, ms = 0;
  DecodeTime(value, h, n, sec, ms);
  if (h != 0 || n != 0 || sec != 0) s += " " + TimeToStr(value);
  return s;
}

TDateTime StrToDate(std::string_view text) {
  TDateTime out = 0;
  if (!TryStrToDate(text, out)) ConvertError(text, "date");
  return out;
}

TDateTime StrToTime(std::string_view text) {
  TDateTime out = 0;
  if (!TryStrToTime(text, out)) ConvertError(text, "time");
  return out;
}

TDateTime StrToDateTime(std::string_view text) {
  std::string t = Trim(text);
  size_t sp = t.find(' ');
  TDateTime d = 0, tm = 0;
  if (sp == std::string::npos) {
    if (TryStrToDate(t, d)) return d;
    if (TryStrToTime(t, tm)) return tm;
    ConvertError(text, "date and time");
  }
  if (!TryStrToDate(std::string_view(t).substr(0, sp), d) ||
      !TryStrToTime(Trim(std::string_view(t).substr(sp + 1)), tm))
    ConvertError(text, "date and time");
  return d < 0 ? d - tm : d + tm;
}

TDateTimeRec DateTimeToNative(TFieldType type, TDateTime value) {
  TDateTimeRec r{};
  int64_t day = 0, ms = 0;
  SplitMs(value, day, ms);
  switch (type) {
    case ftDate:
      r.Date = static_cast<int32_t>(day + DateDelta);
      break;
    case ftTime:
      r.Time = static_cast<int32_t>(ms);
      break;
    default:
      r.DateTime = static_cast<double>(day + DateDelta) * MSecsPerDay + static_cast<double>(ms);
      break;
  }
  return r;
}

TDateTime NativeToDateTime(TFieldType type, const TDateTimeRec& value) {
  switch (type) {
    case ftDate:
      return static_cast<double>(value.Date - DateDelta);
    case ftTime:
      return value.Time / MSecsPerDay;
    default: {
      double total = value.DateTime;
      double day = std::floor(total / MSecsPerDay);
      double ms = total - day * MSecsPerDay;
      double d = day - DateDelta;
      return d < 0 ? d - ms / MSecsPerDay : d + ms / MSecsPerDay;
    }
  }
}

}  // namespace quor::dbconv

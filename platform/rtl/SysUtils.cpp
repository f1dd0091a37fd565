/*
 * Converts ANSI text to and from integers and floating values, and builds the regional settings
 * that the floating conversions take their decimal separator from. Parsing sits in the Try
 * functions, which write the result only on success; the raising and the fallback variants wrap
 * them. Output goes through ToDecimal, which rounds a double as a string of decimal digits, and
 * the two FloatToStr forms then only lay those digits out. Overloads without a settings argument
 * read the one process-wide object behind FormatSettings(), so a change to it affects every later
 * call of theirs.
 */
#include "platform/rtl/SysUtils.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }

// A strftime date pattern ("%d.%m.%Y") as a runtime pattern ("dd.MM.yyyy"); empty when it uses
// anything the runtime's patterns cannot say.
std::string FromStrftime(const std::string& f, char* separator) {
  std::string out;
  *separator = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      // A letter or non-ASCII byte outside a % code could be taken for a pattern letter or part of
      // a multi-byte character, so the whole pattern is given up.
      if (static_cast<unsigned char>(f[i]) >= 0x80 || std::isalpha(static_cast<unsigned char>(f[i]))) return {};
      // The first literal becomes the separator, and later literals are copied but do not replace
      // it: "%d/%m/%Y" gives "dd/MM/yyyy" and '/'.
      if (!*separator) *separator = f[i];
      out += f[i];
      continue;
    }
    if (++i == f.size()) return {};
    char c = f[i];
    if (c == 'E' || c == 'O' || c == '-') {  // modifiers that change nothing the runtime shows
      if (++i == f.size()) return {};
      c = f[i];
    }
    switch (c) {
      case 'd': out += "dd"; break;
      case 'e': out += "d"; break;
      case 'm': out += "MM"; break;
      case 'y': out += "yy"; break;
      case 'Y': out += "yyyy"; break;
      default: return {};
    }
  }
  return out;
}

}  // namespace

TFormatSettings TFormatSettings::Russian() {
  TFormatSettings fs;
  const char* shortMonths[] = {"янв", "фев", "мар", "апр", "май", "июн",
                               "июл", "авг", "сен", "окт", "ноя", "дек"};
  const char* longMonths[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                              "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
  const char* shortDays[] = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
  const char* longDays[] = {"воскресенье", "понедельник", "вторник", "среда",
                            "четверг",     "пятница",     "суббота"};
  for (int i = 0; i < 12; ++i) {
    fs.ShortMonthNames[i] = A(shortMonths[i]);
    fs.LongMonthNames[i] = A(longMonths[i]);
  }
  for (int i = 0; i < 7; ++i) {
    fs.ShortDayNames[i] = A(shortDays[i]);
    fs.LongDayNames[i] = A(longDays[i]);
  }
  return fs;
}

TFormatSettings TFormatSettings::FromLocale(const std::string& name) {
  // Starting from the Russian set makes every early return and every skipped item below fall back
  // to it. The time formats and the long date format are not read from the locale at all.
  TFormatSettings fs = Russian();
  if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return fs;
  locale_t loc = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  if (!loc) return fs;
  const std::string radix = Utf8ToAnsi(nl_langinfo_l(RADIXCHAR, loc));
  // The settings hold one ANSI byte per separator. An empty text, a longer one, or a character
  // that turned into '?' in the conversion leaves the default standing.
  if (radix.size() == 1 && radix[0] != '?') fs.DecimalSeparator = radix[0];
  const std::string thousands = Utf8ToAnsi(nl_langinfo_l(THOUSEP, loc));
  if (thousands.size() == 1 && thousands[0] != '?') fs.ThousandSeparator = thousands[0];
  char sep = 0;
  std::string shortDate = FromStrftime(nl_langinfo_l(D_FMT, loc), &sep);
  // Format and separator change together or not at all; a pattern without any literal, such as
  // "%Y%m%d", has no separator and is refused.
  if (!shortDate.empty() && sep) {
    fs.ShortDateFormat = shortDate;
    fs.DateSeparator = sep;
  }
  for (int i = 0; i < 12; ++i) {
    std::string s = Utf8ToAnsi(nl_langinfo_l(static_cast<nl_item>(ABMON_1 + i), loc));
    std::string l = Utf8ToAnsi(nl_langinfo_l(static_cast<nl_item>(MON_1 + i), loc));
    // Each name is judged by itself, so a locale whose letters Windows-1251 lacks can end up with
    // a mix of its own and Russian names.
    if (!s.empty() && s.find('?') == std::string::npos) fs.ShortMonthNames[i] = s;
    if (!l.empty() && l.find('?') == std::string::npos) fs.LongMonthNames[i] = l;
  }
  for (int i = 0; i < 7; ++i) {
    // ABDAY_1 is Sunday, which matches the Sunday-first order of the arrays.
    std::string s = Utf8ToAnsi(nl_langinfo_l(static_cast<nl_item>(ABDAY_1 + i), loc));
    std::string l = Utf8ToAnsi(nl_langinfo_l(static_cast<nl_item>(DAY_1 + i), loc));
    if (!s.empty() && s.find('?') == std::string::npos) fs.ShortDayNames[i] = s;
    if (!l.empty() && l.find('?') == std::string::npos) fs.LongDayNames[i] = l;
  }
  // The nl_langinfo_l texts belong to the locale object, so it is freed only after all of them
  // have been copied into strings.
  freelocale(loc);
  return fs;
}

TFormatSettings& FormatSettings() {
  static TFormatSettings settings = [] {
    // The first variable that is set and not empty decides all the settings, numbers and dates
    // alike. A value of "C" also ends the search and gives the Russian set.
    for (const char* var : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LANG"}) {
      const char* v = std::getenv(var);
      if (v && *v) return TFormatSettings::FromLocale(v);
    }
    return TFormatSettings::Russian();
  }();
  return settings;
}

// ---- integers ----

bool TryStrToInt64(std::string_view s, int64_t& value) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  // Accumulate negatively so that the most negative value fits.
  int64_t acc = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    const int d = c - '0';
    // Tests before multiplying, because signed overflow is undefined. Division rounds towards
    // zero, so the bound is exact: with acc at -922337203685477580 a next digit 8 is accepted and
    // gives INT64_MIN, while 9 is refused.
    if (acc < (INT64_MIN + d) / 10) return false;
    acc = acc * 10 - d;
  }
  if (!negative) {
    // 9223372036854775808 without a minus sign has no positive int64_t counterpart, and negating
    // it would overflow.
    if (acc == INT64_MIN) return false;
    acc = -acc;
  }
  value = acc;
  return true;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
  int64_t v;
  if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

[[noreturn]] static void RaiseInteger(std::string_view s) {
  throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) RaiseInteger(s);
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) RaiseInteger(s);
  return v;
}

// The fallback also covers well-formed numbers outside the 32-bit range, not just malformed text.
int32_t StrToIntDef(std::string_view s, int32_t fallback) {
  int32_t v;
  return TryStrToInt(s, v) ? v : fallback;
}

int64_t StrToInt64Def(std::string_view s, int64_t fallback) {
  int64_t v;
  return TryStrToInt64(s, v) ? v : fallback;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

// ---- floating values ----

bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == ' ') ++i;
  while (n > i && s[n - 1] == ' ') --n;
  std::string plain;  // the number with '.' as separator, for the C conversion
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') plain += '-';
    ++i;
  }
  // Counts mantissa digits on both sides of the separator, so ",5" and "5," pass while "," or a
  // bare sign fails.
  size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') plain += s[i++], ++digits;
  if (i < n && s[i] == fs.DecimalSeparator) {
    plain += '.';
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') plain += s[i++], ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'E' || s[i] == 'e')) {
    plain += 'e';
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) plain += s[i++];
    size_t expDigits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') plain += s[i++], ++expDigits;
    if (expDigits == 0) return false;
  }
  // Whatever the grammar did not consume rejects the text: thousand separators, inner blanks, or a
  // '.' when the settings say ','.
  if (i != n) return false;
  // strtod_l with the C locale: the process locale may use another separator (Qt sets it).
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  errno = 0;
  const double v = strtod_l(plain.c_str(), &end, c_locale);
  if (end != plain.c_str() + plain.size()) return false;
  if (std::isinf(v)) return false;  // overflow; underflow to a tiny value or 0 is fine
  value = v;
  return true;
}

bool TryStrToFloat(std::string_view s, double& value) { return TryStrToFloat(s, value, FormatSettings()); }

double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs)) throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

double StrToFloat(std::string_view s) { return StrToFloat(s, FormatSettings()); }

double StrToFloatDef(std::string_view s, double fallback) {
  double v;
  return TryStrToFloat(s, v) ? v : fallback;
}

namespace {

// 18 significant decimal digits of |value| and the exponent of the first one, rounded half up to
// `keep` digits the way the platform's decimal conversion does.
struct Decimal {
  std::string digits;  // no leading zero unless the value is 0
  int exponent = 0;    // value = 0.d1d2... * 10^(exponent + 1)
};

// Seventeen places after the first digit give the 18 digits. The loop keeps digits alone, so the
// radix character that snprintf takes from the process locale does not matter. `keep` may be zero
// or negative when the rounding place lies at or before the first digit.
Decimal ToDecimal(double value, int keep) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17e", std::fabs(value));
  Decimal d;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') d.digits += *p;
  d.exponent = std::atoi(p + 1);
  // The rounding place is more than one position left of the first digit, so the value cannot
  // round up: 0.004 to one decimal arrives with keep = -1 and becomes 0.
  if (keep < 0) {
    d.digits.assign(1, '0');  // not = "0": GCC 12 at -O3 warns falsely (-Wrestrict) on that form
    d.exponent = 0;
    return d;
  }
  if (keep < static_cast<int>(d.digits.size())) {
    const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
    d.digits.resize(static_cast<size_t>(keep));
    if (up) {
      int i = keep - 1;
      while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') d.digits[static_cast<size_t>(i--)] = '0';
      // The carry ran past the first digit. 9.99 with keep = 2 turns "99" into "00", then "100",
      // is cut to "10", and the exponent rises to 1. With keep = 0 the inserted '1' is the sole
      // digit and must stay: 0.06 to one decimal becomes 0.1.
      if (i < 0) {
        d.digits.insert(d.digits.begin(), '1');
        if (static_cast<int>(d.digits.size()) > std::max(keep, 1)) d.digits.pop_back();
        ++d.exponent;
      } else {
        ++d.digits[static_cast<size_t>(i)];
      }
    }
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // Zero gets one form, digits "0" with exponent 0, which both formatting functions compare
  // against.
  if (d.digits.empty() || (d.digits.size() == 1 && d.digits[0] == '0')) {
    d.digits.assign(1, '0');
    d.exponent = 0;
  }
  return d;
}

}  // namespace

std::string FloatToStr(double value, const TFormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Fifteen digits drop the binary noise of a double, so 0.1 prints as "0,1" and not with its
  // trailing 6.
  Decimal d = ToDecimal(value, 15);
  if (d.digits == "0") return "0";
  std::string out = value < 0 ? "-" : "";
  const int e = d.exponent;
  const int n = static_cast<int>(d.digits.size());
  // Plain notation covers exponents -4 to 14: 0.0001 gives "0,0001", 0.00001 gives "1E-5", and
  // 1e15 gives "1E15".
  if (e >= -4 && e < 15) {
    if (e < 0) {
      out += '0';
      out += fs.DecimalSeparator;
      out.append(static_cast<size_t>(-e - 1), '0');
      out += d.digits;
    } else {
      // Trailing zeros were trimmed from the digits and are put back here: 1200 is "12" with
      // exponent 3.
      for (int i = 0; i <= e; ++i) out += i < n ? d.digits[static_cast<size_t>(i)] : '0';
      if (n > e + 1) {
        out += fs.DecimalSeparator;
        out += d.digits.substr(static_cast<size_t>(e + 1));
      }
    }
    return out;
  }
  out += d.digits[0];
  if (n > 1) {
    out += fs.DecimalSeparator;
    out += d.digits.substr(1);
  }
  out += 'E';
  out += std::to_string(e);
  return out;
}

std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }

std::string FloatToStrFixed(double value, int decimals, const TFormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  // Beyond 18 digits before the separator the platform switches to the exponent form.
  if (std::fabs(value) >= 1e18) return FloatToStr(value, fs);
  // All 18 digits are kept, so nothing is rounded yet; this call serves to learn the exponent,
  // which fixes how many digits the second call must keep.
  Decimal probe = ToDecimal(value, 18);
  // Digits before the separator plus the decimals, at most the 18 available: 2.2 with two decimals
  // keeps 3. Rounding can raise the exponent, so the layout uses d's and not probe's: 9.999
  // becomes "10,00".
  Decimal d = ToDecimal(value, std::min(18, probe.exponent + 1 + decimals));
  const int e = d.exponent;
  // A count of 0 makes digitAt answer '0' everywhere and suppresses the minus sign below, so
  // -0.004 with two decimals prints "0,00".
  const int n = d.digits == "0" ? 0 : static_cast<int>(d.digits.size());
  auto digitAt = [&](int pos) {  // pos 0 is the units digit, negative after the separator
    const int idx = e - pos;
    return idx >= 0 && idx < n ? d.digits[static_cast<size_t>(idx)] : '0';
  };
  std::string out;
  // Starting no lower than the units place gives values below 1 their leading zero.
  for (int pos = std::max(e, 0); pos >= 0; --pos) out += digitAt(pos);
  if (decimals > 0) {
    out += fs.DecimalSeparator;
    for (int pos = -1; pos >= -decimals; --pos) out += digitAt(pos);
  }
  if (value < 0 && n > 0) out.insert(out.begin(), '-');
  return out;
}

std::string FloatToStrFixed(double value, int decimals) {
  return FloatToStrFixed(value, decimals, FormatSettings());
}

}  // namespace quor

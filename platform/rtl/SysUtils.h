// Number conversions and format settings of the runtime.
//
// Texts are ANSI (Windows-1251). Conversion failures raise EConvertError with the platform's
// texts: "'%s' is not a valid integer value", "'%s' is not a valid floating point value".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

// The workstation's regional settings as the runtime sees them.
struct TFormatSettings {
  char DecimalSeparator = ',';
  char ThousandSeparator = '\xA0';  // no-break space
  char DateSeparator = '.';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd.MM.yyyy";
  std::string LongDateFormat = "d MMMM yyyy '\xE3.'";  // "d MMMM yyyy 'г.'"
  std::string ShortTimeFormat = "H:mm";
  std::string LongTimeFormat = "H:mm:ss";
  std::string TimeAMString;  // empty: 24-hour clock
  std::string TimePMString;
  // Years written with one or two digits land in the hundred years that start this many years
  // before the current one (0: in the current century).
  int TwoDigitYearCenturyWindow = 50;
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;

  // Russian settings, which apply when the user's locale gives none.
  static TFormatSettings Russian();
  // The settings of a POSIX locale name ("de_DE.UTF-8"); Russian for "C", "POSIX" or an unknown
  // name, and Russian for every item the locale does not define in a form the runtime can use.
  static TFormatSettings FromLocale(const std::string& localeName);
};

// The process-wide settings, initialised on first use from the user's locale (LC_ALL,
// LC_TIME/LC_NUMERIC, LANG). Tests and the engine may change them.
TFormatSettings& FormatSettings();

// Decimal integers: optional leading blanks, an optional sign, digits, nothing after.
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t fallback);
int64_t StrToInt64Def(std::string_view s, int64_t fallback);
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);
std::string IntToStr(int64_t value);

// Floating values. Text: blanks, sign, digits with one decimal separator (digits on at least one
// side), an optional exponent ("E" or "e", sign, digits), blanks. Output is the general format
// with 15 significant digits: "0,1", "1E20", "1,5E-5", "NAN", "INF", "-INF".
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& fs);
bool TryStrToFloat(std::string_view s, double& value);
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs);
double StrToFloatDef(std::string_view s, double fallback);
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& fs);
// Fixed notation with `decimals` digits after the separator, rounded half away from zero on the
// decimal digits ("2,20" for 2.2 and 2).
std::string FloatToStrFixed(double value, int decimals);
std::string FloatToStrFixed(double value, int decimals, const TFormatSettings& fs);

}  // namespace quor

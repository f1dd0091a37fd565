// Number and date conversions the field classes use, with the platform's error texts.
// Kept behind this small interface so the framework can move onto the runtime's shared
// conversions without touching the field classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/DBTypes.h"

namespace quor::dbconv {

// Locale formats used by the conversions (Russian defaults); tests set them explicitly.
struct TFormatSettings {
  char DecimalSeparator = ',';
  char DateSeparator = '.';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd.MM.yyyy";
  std::string LongTimeFormat = "h:mm:ss";
};
TFormatSettings& FormatSettings();

std::string IntToStr(int64_t value);
// EConvertError "'<text>' is not a valid integer value" for text that is not a number or out
// of range.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
// Fifteen significant digits, the locale's decimal separator, exponent form "1E20".
std::string FloatToStr(double value);
// EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text);

// Calendar parts of TDateTime; Encode* fail with EConvertError on impossible values.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
// Date, then the time when it is not midnight.
std::string DateTimeToStr(TDateTime value);
// EConvertError "'<text>' is not a valid date" / "... time" / "... date and time".
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);

// TDateTime <-> the native forms of ftDate, ftTime and ftDateTime.
TDateTimeRec DateTimeToNative(TFieldType type, TDateTime value);
TDateTime NativeToDateTime(TFieldType type, const TDateTimeRec& value);

}  // namespace quor::dbconv

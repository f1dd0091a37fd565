/*
 * Checks the conversions between numbers and text, and the format settings they depend on. Integer
 * parsing is tried at the edges of the 32-bit and 64-bit ranges, and refused texts must raise
 * EConvertError with the text quoted in the message. The floating point tests pass their own
 * TFormatSettings, so the outcome does not hang on the process-wide settings. Only the last test
 * changes those shared settings, and it puts them back.
 */
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

TEST(SysUtils, StrToIntAcceptsBlanksSignAndDigitsOnly) {
  struct Case {
    const char* text;
    int64_t value;
  } good[] = {{"0", 0},           {"42", 42},     {"  42", 42},   {"+7", 7},
              {"-7", -7},         {" -0012", -12}, {"2147483647", 2147483647},
              {"-2147483648", -2147483648LL}};
  for (const Case& c : good) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;

  // Blanks are accepted in front but not behind, and a tab does not count as a blank. The prefixes
  // 0x and $ are refused here, although TIniFile's ReadInteger takes them.
  const char* bad[] = {"", " ", "+", "-", "12 ", "1 2", "12a", "0x10", "$10", "1.5", "1,5", "- 1", "\t5",
                       "2147483648", "-2147483649", "\xB9" "5"};
  for (const char* text : bad) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      // The message repeats the text untouched, blanks included.
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
    }
  }
  // Both lines give -5 for different reasons: first as the default for a text that fails, then as
  // the parsed number where the default is 0.
  EXPECT_EQ(StrToIntDef("x", -5), -5);
  EXPECT_EQ(StrToIntDef("-5", 0), -5);
}

TEST(SysUtils, Int64RangeAndIntToStr) {
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  // The lowest value has a magnitude one above the highest, so a parser that builds the positive
  // number first and negates it later would overflow here.
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_THROW(StrToInt64("-9223372036854775809"), EConvertError);
  EXPECT_EQ(StrToInt64Def("99999999999999999999", 3), 3);
  EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
  EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToStr(0), "0");
}

TEST(SysUtils, FloatToStrGeneralFormat) {
  TFormatSettings fs = TFormatSettings::Russian();
  // At most 15 significant digits are written, without trailing zeros. 999999999999999 stays plain
  // while 1e15 becomes "1E15"; 0.0001 stays plain while 0.00001 becomes "1E-5". The 16 digits of
  // 1234567890123456 are rounded to 15, and negative zero loses its sign.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-2.5, "-2,5"},
      {0.1, "0,1"},
      {1.0 / 3, "0,333333333333333"},
      {2.0 / 3, "0,666666666666667"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1234567890123456.0, "1,23456789012346E15"},
      {1e20, "1E20"},
      {0.0001, "0,0001"},
      {0.00001, "1E-5"},
      {1.5e-5, "1,5E-5"},
      {-1.25e-300, "-1,25E-300"},
      {0.9999999999999999, "1"},  // rounds up into the next power of ten
      {100.5, "100,5"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value, fs), c.text) << c.value;
  fs.DecimalSeparator = '.';
  EXPECT_EQ(FloatToStr(-2.5, fs), "-2.5");
}

TEST(SysUtils, FloatToStrFixedRoundsHalfAwayFromZero) {
  TFormatSettings fs = TFormatSettings::Russian();
  fs.DecimalSeparator = '.';
  // Rounding looks at the double as stored. 0.125 is an exact half and goes to 0.13, while 0.005
  // is stored slightly above its decimal spelling and gives 0.01. A result that rounds to zero
  // drops the minus sign, as -0.004 shows.
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {2.2, 2, "2.20"},    {2, 2, "2.00"},        {0.125, 2, "0.13"},     {-0.125, 2, "-0.13"},
      {0.004, 2, "0.00"},  {-0.004, 2, "0.00"},   {0.005, 2, "0.01"},     {9.995, 2, "9.99"},  // 9.99499...
      {99.5, 0, "100"},    {1234567.891, 1, "1234567.9"}, {0, 3, "0.000"}, {1e-30, 2, "0.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStrFixed(c.value, c.decimals, fs), c.text) << c.value;
}

TEST(SysUtils, StrToFloatUsesTheDecimalSeparator) {
  TFormatSettings fs = TFormatSettings::Russian();
  // Unlike StrToInt, blanks behind the number are accepted too. One side of the separator may be
  // empty, but not both: ",5" and "5," read, "," does not. A number too small for a double reads
  // as 0, whereas the too large "1e400" is refused.
  struct Case {
    const char* text;
    double value;
  } good[] = {{"1,5", 1.5},  {" -2,25 ", -2.25}, {"+3", 3},       {",5", 0.5},     {"5,", 5},
              {"1E3", 1000}, {"1,5e-2", 0.015},  {"-1E+2", -100}, {"1e-400", 0.0}, {"0", 0}};
  for (const Case& c : good) EXPECT_DOUBLE_EQ(StrToFloat(c.text, fs), c.value) << c.text;

  // "1.5" fails because the separator is a comma here. "NAN" and "INF" are refused even though
  // FloatToStr writes them.
  const char* bad[] = {"", " ", "1.5", "1,5,0", ",", "-", "1E", "1E+", "1e400", "NAN", "INF", "1 000", "0x1p3", "1,5x"};
  for (const char* text : bad) {
    try {
      StrToFloat(text, fs);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid floating point value");
    }
  }
  fs.DecimalSeparator = '.';
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("1.5", v, fs));
  EXPECT_EQ(v, 1.5);
  EXPECT_FALSE(TryStrToFloat("1,5", v, fs));
  // Text written by FloatToStr reads back to the same 15 digits.
  for (double x : {0.1, 1.0 / 7, 123.456, -9.87654321e-12, 6.02214076e23}) {
    // The texts are compared and not the doubles: 15 digits do not identify every double, so the
    // value read back may differ in its last bits but must print the same.
    EXPECT_EQ(FloatToStr(StrToFloat(FloatToStr(x, fs), fs), fs), FloatToStr(x, fs));
  }
}

TEST(SysUtils, FormatSettingsComeFromTheLocaleWithRussianDefaults) {
  const TFormatSettings ru = TFormatSettings::Russian();
  EXPECT_EQ(ru.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(ru.DecimalSeparator, ',');
  EXPECT_EQ(ru.DateSeparator, '.');
  // Month names are held as Windows-1251 bytes, one per letter, not as UTF-8.
  EXPECT_EQ(ru.LongMonthNames[0], "\xDF\xED\xE2\xE0\xF0\xFC");  // "Январь"
  // The plain C locales, an empty name and an unknown locale must all end in the Russian defaults
  // without failing.
  for (const char* name : {"C", "POSIX", "C.UTF-8", "", "xx_NOWHERE.UTF-8"}) {
    const TFormatSettings fs = TFormatSettings::FromLocale(name);
    EXPECT_EQ(fs.ShortDateFormat, "dd.MM.yyyy") << name;
    EXPECT_EQ(fs.DecimalSeparator, ',') << name;
  }
  // The process-wide settings can be changed by tests and the engine.
  TFormatSettings saved = FormatSettings();
  // FormatSettings() gives a reference to shared state, which FloatToStr reads when no settings
  // are passed. The check below is an EXPECT, so a failure still reaches the line that restores
  // the saved copy; an ASSERT would return before it.
  FormatSettings().DecimalSeparator = '.';
  EXPECT_EQ(FloatToStr(0.5), "0.5");
  FormatSettings() = saved;
}

}  // namespace
}  // namespace quor

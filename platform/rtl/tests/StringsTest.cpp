/*
 * Checks conversion between UTF-8, UTF-16 and the one-byte Cyrillic code page, then letter case
 * and trimming.
 */
#include "platform/rtl/Strings.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(Strings, Cp1251RoundTripsThroughUtf8AndWide) {
  // Every assigned byte survives both conversions.
  for (int b = 1; b < 256; ++b) {
    // Windows-1251 assigns no character to this byte, so it has no round trip to check.
    if (b == 0x98) continue;
    std::string a(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(a)), a) << b;
    EXPECT_EQ(WideToAnsi(AnsiToWide(a)), a) << b;
  }
  EXPECT_EQ(AnsiToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2"), "Привет");
  // The literal is split because a hex escape swallows every hex digit after it, and the 5 would
  // join \xB9.
  EXPECT_EQ(Utf8ToAnsi("Ёлка №5"), "\xA8\xEB\xEA\xE0 \xB9" "5");
}

TEST(Strings, UnmappableBecomesQuestionMark) {
  EXPECT_EQ(Utf8ToAnsi("a\xE4\xB8\xAD" "b"), "a?b");  // CJK
  EXPECT_EQ(Utf8ToAnsi("\xF0\x9F\x98\x80"), "?");     // emoji, one character
  EXPECT_EQ(Utf8ToAnsi("\xC3"), "?");                 // truncated sequence
  EXPECT_EQ(WideToAnsi(u"\U0001F600x"), "?x");
}

TEST(Strings, AnsiCaseCoversCyrillic) {
  EXPECT_EQ(AnsiUpperCase(Utf8ToAnsi("иванов ёж abc")), Utf8ToAnsi("ИВАНОВ ЁЖ ABC"));
  EXPECT_EQ(AnsiLowerCase(Utf8ToAnsi("ИВАНОВ ЁЖ ABC")), Utf8ToAnsi("иванов ёж abc"));
  // UpperCase changes ASCII letters and leaves the Cyrillic one alone, unlike AnsiUpperCase above.
  EXPECT_EQ(UpperCase(Utf8ToAnsi("abc я")), Utf8ToAnsi("ABC я"));
  EXPECT_TRUE(SameText("Test", "TEST"));
  EXPECT_FALSE(SameText("Test", "Tests"));
  EXPECT_TRUE(AnsiSameText(Utf8ToAnsi("Тест"), Utf8ToAnsi("ТЕСТ")));
}

TEST(Strings, TrimRemovesBlanksAndControls) {
  EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
  EXPECT_EQ(TrimLeft("  x "), "x ");
  EXPECT_EQ(TrimRight("  x \n"), "  x");
  EXPECT_EQ(Trim("   "), "");
}

}  // namespace
}  // namespace quor

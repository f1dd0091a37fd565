/*
 * Checks the collation singleton for narrow and wide strings, and the choice of the user's locale
 * from environment variables. SetLocale changes state that all callers of Instance() share, so the
 * fixture puts ru_RU back around each test. Expected orders come from hand-written pairs, from
 * algebraic rules such as transitivity, and for Turkish from ICU's own collator. Narrow literals
 * with Cyrillic go through A(), because the source is UTF-8 while CompareAnsi takes ANSI bytes.
 */
#include "engine/tables/QTblCollation.h"

#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <set>

#include "platform/rtl/Strings.h"

namespace quor {
namespace {

std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }

class CollationTest : public ::testing::Test {
 protected:
  void SetUp() override { TzrCollation::SetLocale("ru_RU"); }
  void TearDown() override { TzrCollation::SetLocale("ru_RU"); }
};

int SignOf(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A set drops duplicates, so 256 entries mean that no two byte values share a rank. Two strings
// can then tie in a case-sensitive comparison only if their bytes are equal.
TEST_F(CollationTest, RanksArePermutationSoBytewiseComparisonAlwaysApplies) {
  for (const char* locale : {"ru_RU", "en_US", "de_DE", "tr_TR"}) {
    TzrCollation::SetLocale(locale);
    std::set<int> ranks;
    for (int c = 0; c < 256; ++c) ranks.insert(TzrCollation::Instance().Rank(static_cast<unsigned char>(c)));
    EXPECT_EQ(ranks.size(), 256u) << locale;
    EXPECT_EQ(TzrCollation::Instance().Rank(0), 0) << locale;  // the end of a string ranks first
  }
}

TEST_F(CollationTest, RussianAnsiComparisons) {
  struct Case {
    const char* a;
    const char* b;
    bool ci;
    // A limit of -1 compares whole strings; otherwise only the leading characters count. With 3,
    // "Ивб" against "Иванов" is decided by "Ивб" against "Ива" and gives 1, while 0 makes "abc"
    // and "abd" equal.
    int limit;
    int expected;
  } cases[] = {
      {"абв", "абг", false, -1, -1},
      {"б", "а", false, -1, 1},
      {"е", "ё", false, -1, -1},
      {"ё", "ж", false, -1, -1},
      {"я", "a", false, -1, -1},      // Cyrillic before Latin in Russian order
      {"abc", "ABC", false, -1, -1},  // lower case first
      {"abc", "ABC", true, -1, 0},
      {"Иванов", "иванов", true, -1, 0},
      {"ИВАНОВ", "иванова", true, -1, -1},
      {"ab", "abc", false, -1, -1},
      {"", "a", false, -1, -1},
      {"Ива", "Иванов", false, 3, 0},
      {"Ивб", "Иванов", false, 3, 1},
      {"ива", "ИВАНОВ", true, 3, 0},
      {"abc", "abd", false, 0, 0},
      {"a-b", "a-b", false, -1, 0},
  };
  for (const Case& c : cases) {
    const int r = TzrCollation::Instance().CompareAnsi(A(c.a), A(c.b), c.ci, c.limit);
    EXPECT_EQ(SignOf(r), c.expected) << c.a << " vs " << c.b << " ci=" << c.ci << " limit=" << c.limit;
    // Swapping the operands must flip the sign, and equal strings must stay equal.
    EXPECT_EQ(SignOf(TzrCollation::Instance().CompareAnsi(A(c.b), A(c.a), c.ci, c.limit)), -c.expected);
  }
}

TEST_F(CollationTest, CaseInsensitiveOrderIsTotalOverMixedCase) {
  // Sorting with the case-insensitive comparison must be consistent (a strict weak order): no
  // triple may contradict itself.
  std::vector<std::string> words;
  for (const char* w : {"Петров", "петров", "ПЕТРОВ", "Пётр", "пётр", "Abc", "abc", "abd", "ABD", "яблоко", "Ящик", ""})
    words.push_back(A(w));
  auto& c = TzrCollation::Instance();
  for (const auto& x : words)
    for (const auto& y : words)
      for (const auto& z : words) {
        // Twelve words give 1728 triples. Using <= also covers ties: if "Abc" equals "abc" and
        // "abc" precedes "ABD", then "Abc" may not follow "ABD".
        if (c.CompareAnsi(x, y, true) <= 0 && c.CompareAnsi(y, z, true) <= 0) {
          EXPECT_LE(c.CompareAnsi(x, z, true), 0);
        }
      }
}

TEST_F(CollationTest, TurkishLocaleUsesBuiltInTableWithItsOwnLetterI) {
  TzrCollation::SetLocale("tr_TR");
  auto& c = TzrCollation::Instance();
  EXPECT_EQ(c.LocaleId(), 1055u);
  // Capital I is the dotless letter, which sorts before i; and it is not the capital of i.
  EXPECT_LT(c.CompareAnsi("I", "i", false), 0);
  EXPECT_LT(c.CompareAnsi("h", "I", false), 0);
  EXPECT_LT(c.CompareAnsi("i", "j", false), 0);
  EXPECT_NE(c.CompareAnsi("i", "I", true), 0);
  EXPECT_EQ(c.CompareAnsi("ABC", "abc", true), 0);
  EXPECT_EQ(c.CompareAnsi(A("ДОМ"), A("дом"), true), 0);

  // The built-in table orders the Latin letters as the Turkish collator does.
  UErrorCode status = U_ZERO_ERROR;
  // ICU's default strength counts case differences, which matches the case-sensitive call below.
  // The status must start as U_ZERO_ERROR, since ICU functions do nothing when handed a failure
  // code.
  UCollator* tr = ucol_open("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (char x : letters)
    for (char y : letters) {
      const char16_t wx = static_cast<char16_t>(x), wy = static_cast<char16_t>(y);
      // The lengths are explicit because wx and wy have no terminator. The result is -1, 0 or 1,
      // so it compares directly with SignOf.
      const int expected = ucol_strcoll(tr, reinterpret_cast<const UChar*>(&wx), 1, reinterpret_cast<const UChar*>(&wy), 1);
      EXPECT_EQ(SignOf(c.CompareAnsi(std::string(1, x), std::string(1, y), false)), expected) << x << y;
    }
  ucol_close(tr);
}

TEST_F(CollationTest, RussianLocaleKeepsLatinIAndICaseEqual) {
  EXPECT_EQ(TzrCollation::Instance().LocaleId(), 1049u);
  EXPECT_EQ(TzrCollation::Instance().CompareAnsi("i", "I", true), 0);
}

TEST_F(CollationTest, WideComparisons) {
  auto& c = TzrCollation::Instance();
  EXPECT_LT(c.CompareWide(u"абв", u"абг", false), 0);
  EXPECT_LT(c.CompareWide(u"abc", u"ABC", false), 0);
  EXPECT_EQ(c.CompareWide(u"abc", u"ABC", true), 0);
  EXPECT_EQ(c.CompareWide(u"Ёжик", u"ёжик", true), 0);
  EXPECT_NE(c.CompareWide(u"ежик", u"ёжик", true), 0);  // accents still count
  EXPECT_LT(c.CompareWide(u"ab", u"abc", false), 0);
  // A word sort that skips the hyphen would call these two equal.
  EXPECT_NE(c.CompareWide(u"a-b", u"ab", false), 0);  // string sort: punctuation counts
}

TEST_F(CollationTest, UserLocaleComesFromTheEnvironmentWithRussianDefault) {
  struct Env {
    const char* all;
    const char* collate;
    const char* lang;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, "ru_RU"},
      {nullptr, nullptr, "C.UTF-8", "ru_RU"},
      {nullptr, nullptr, "POSIX", "ru_RU"},
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
      {nullptr, "tr_TR.UTF-8", "de_DE.UTF-8", "tr_TR"},
      {"en_GB.ISO-8859-1@euro", "tr_TR.UTF-8", "de_DE", "en_GB"},
  };
  // The values are copied because a later setenv may invalidate the pointer getenv returned. The
  // had flags keep an unset variable apart from an empty one.
  std::string saved[3];
  const char* names[3] = {"LC_ALL", "LC_COLLATE", "LANG"};
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  for (const Env& e : cases) {
    // Same order as names, which is also the precedence: LC_ALL beats LC_COLLATE, which beats
    // LANG.
    const char* values[3] = {e.all, e.collate, e.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) setenv(names[i], values[i], 1);
      else unsetenv(names[i]);
    }
    // The encoding and modifier are cut off, so "en_GB.ISO-8859-1@euro" gives "en_GB". A mismatch
    // does not end the test, so the restoring loop still runs.
    EXPECT_EQ(zrUserLocaleName(), e.expected);
  }
  for (int i = 0; i < 3; ++i) {
    if (had[i]) setenv(names[i], saved[i].c_str(), 1);
    else unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace quor

// String collation of the table engine: ANSI (Windows-1251) strings through a 256-entry rank
// table, wide strings through the locale's collator. Keys of indexes and the dataset layer's
// searches and filters all compare through here, so one order holds everywhere.
//
// The rank table is built once from the user's locale (LC_ALL, LC_COLLATE, LANG; Russian when
// none or the C locale is set): the rank of a byte is its place among the 256 one-character
// strings sorted by the locale's collator, ties broken by byte value so that ranks are a
// permutation and every ANSI comparison runs bytewise over ranks. The Turkish locale (identifier
// 1055) uses a built-in table instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quor {

class TzrCollation {
 public:
  // The collation of the user's locale, built at first use.
  static TzrCollation& Instance();
  // Rebuilds the tables for an ICU locale name ("ru_RU", "tr_TR", "en_US"); empty = the user's
  // locale as the environment gives it.
  static void SetLocale(const std::string& locale);

  ~TzrCollation();
  TzrCollation(const TzrCollation&) = delete;
  TzrCollation& operator=(const TzrCollation&) = delete;

  // ICU name of the locale in use and its Windows-style identifier (1049 Russian, 1055 Turkish).
  const std::string& LocaleName() const { return localeName_; }
  uint32_t LocaleId() const { return localeId_; }
  // Rank of byte c, and the rank of the upper-case letter of the byte ranked r.
  uint8_t Rank(unsigned char c) const { return rank_[c]; }
  uint8_t UpperRank(uint8_t r) const { return upperRank_[r]; }

  // ANSI comparison of two strings of the given lengths, negative when a sorts first. maxChars
  // >= 0 limits both strings to that many characters.
  int CompareAnsi(std::string_view a, std::string_view b, bool caseInsensitive, int maxChars = -1) const {
    size_t la = a.size(), lb = b.size();
    if (maxChars >= 0) {
      if (la > static_cast<size_t>(maxChars)) la = static_cast<size_t>(maxChars);
      if (lb > static_cast<size_t>(maxChars)) lb = static_cast<size_t>(maxChars);
    }
    const size_t n = la < lb ? la : lb;
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a.data());
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b.data());
    for (size_t i = 0; i < n; ++i) {
      if (pa[i] == pb[i]) continue;
      int ra = rank_[pa[i]], rb = rank_[pb[i]];
      if (caseInsensitive) {
        ra = upperRank_[ra];
        rb = upperRank_[rb];
        if (ra == rb) continue;
      }
      return ra < rb ? -1 : 1;
    }
    return la == lb ? 0 : la < lb ? -1 : 1;
  }
  // Wide comparison by the locale's collator (punctuation significant), whole strings; case
  // ignored on request.
  int CompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive) const;

 private:
  explicit TzrCollation(const std::string& locale);
  void BuildRanks();
  void UseTurkishTable();

  struct Collators;
  std::string localeName_;
  uint32_t localeId_ = 0;
  uint8_t rank_[256] = {};
  uint8_t upperRank_[256] = {};
  std::unique_ptr<Collators> collators_;
};

// The engine's string comparisons under the current collation.
inline int zrAnsiCompareStr(std::string_view a, std::string_view b) {
  return TzrCollation::Instance().CompareAnsi(a, b, false);
}
inline int zrAnsiCompareText(std::string_view a, std::string_view b) {
  return TzrCollation::Instance().CompareAnsi(a, b, true);
}
inline int zrAnsiStrLComp(std::string_view a, std::string_view b, int maxChars) {
  return TzrCollation::Instance().CompareAnsi(a, b, false, maxChars);
}
inline int zrAnsiStrLIComp(std::string_view a, std::string_view b, int maxChars) {
  return TzrCollation::Instance().CompareAnsi(a, b, true, maxChars);
}
inline int zrWideCompare(std::u16string_view a, std::u16string_view b, bool caseInsensitive) {
  return TzrCollation::Instance().CompareWide(a, b, caseInsensitive);
}

// The ICU locale name the environment asks for ("ru_RU" when none, C or POSIX).
std::string zrUserLocaleName();

}  // namespace quor

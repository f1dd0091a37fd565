/*
 * Builds the two orders that string comparison runs on: byte ranks for Windows-1251 text and a
 * pair of ICU collators for wide text. One process-wide object holds both; it is made at the first
 * Instance call or replaced as a whole by SetLocale, which ends the life of references handed out
 * before. The constructor works out the locale identifier, opens the collators and then fills the
 * rank tables, either from the built-in table or by sorting the 256 bytes. That sort uses the
 * exact collator, so the collators have to be open before the ranks are built.
 */
#include "engine/tables/QTblCollation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

constexpr uint32_t kTurkishLocaleId = 1055;

// Ranks of the Windows-1251 bytes in Turkish order: the dotless capital I sorts before i, so the
// Latin I and i are two letters, not two cases of one.
constexpr uint8_t kTurkishRanks[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 30, 31, 32, 33, 34, 9, 10,
    11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
    35, 44, 55, 74, 95, 75, 73, 49, 61, 62, 70, 85, 41, 38, 46, 71,
    97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 43, 42, 87, 88, 89, 45,
    69, 108, 110, 112, 114, 116, 118, 120, 122, 123, 126, 128, 130, 132, 134, 137,
    139, 141, 143, 145, 147, 150, 152, 154, 156, 158, 160, 63, 72, 64, 81, 37,
    80, 107, 109, 111, 113, 115, 117, 119, 121, 124, 125, 127, 129, 131, 133, 136,
    138, 140, 142, 144, 146, 149, 151, 153, 155, 157, 159, 65, 91, 66, 93, 27,
    177, 171, 52, 170, 58, 47, 77, 78, 96, 76, 207, 53, 213, 203, 225, 239,
    176, 50, 51, 56, 57, 79, 39, 40, 28, 148, 206, 54, 212, 202, 224, 238,
    36, 229, 228, 199, 94, 173, 92, 67, 181, 83, 183, 59, 90, 29, 84, 195,
    82, 86, 193, 192, 172, 161, 68, 48, 180, 135, 182, 60, 198, 189, 188, 194,
    163, 165, 167, 169, 175, 179, 185, 187, 191, 197, 201, 205, 209, 211, 215, 217,
    219, 221, 223, 227, 231, 233, 235, 237, 241, 243, 245, 247, 249, 251, 253, 255,
    162, 164, 166, 168, 174, 178, 184, 186, 190, 196, 200, 204, 208, 210, 214, 216,
    218, 220, 222, 226, 230, 232, 234, 236, 240, 242, 244, 246, 248, 250, 252, 254,
};

// Holds null until Instance or SetLocale first fills it. Replacing the pointer destroys the
// previous collation together with its collators.
std::unique_ptr<TzrCollation>& Current() {
  static std::unique_ptr<TzrCollation> current;
  return current;
}

// "ru_RU.UTF-8@euro" -> "ru_RU".
std::string StripPosixLocale(std::string value) {
  // Cuts at whichever mark comes first, so a name with a modifier but no code set, such as
  // "de_DE@euro", is shortened as well.
  const size_t cut = value.find_first_of(".@");
  if (cut != std::string::npos) value.resize(cut);
  return value;
}

}  // namespace

// There is one collator for each strength, because strength is a setting of the collator itself
// and not of a single comparison.
struct TzrCollation::Collators {
  UCollator* exact = nullptr;     // tertiary: case counts
  UCollator* caseless = nullptr;  // secondary: accents count, case does not
  ~Collators() {
    // Either pointer can still be null here: when the constructor throws after a failed ucol_open,
    // this member is already built and gets destroyed.
    if (exact) ucol_close(exact);
    if (caseless) ucol_close(caseless);
  }
};

std::string zrUserLocaleName() {
  // The list runs from strongest to weakest. An unset or empty variable passes the choice on, but
  // the first one with a value decides: LC_ALL=C with LANG=tr_TR ends the search and gives
  // "ru_RU".
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    const std::string name = StripPosixLocale(v);
    if (name.empty() || name == "C" || name == "POSIX") break;
    return name;
  }
  return "ru_RU";
}

TzrCollation& TzrCollation::Instance() {
  auto& current = Current();
  if (!current) current.reset(new TzrCollation(zrUserLocaleName()));
  return *current;
}

void TzrCollation::SetLocale(const std::string& locale) {
  // The new collation is complete before reset drops the old one, so a locale that cannot be
  // opened raises and leaves the current order in force.
  Current().reset(new TzrCollation(locale.empty() ? zrUserLocaleName() : locale));
}

// Defined here, where Collators is a complete type, since the unique_ptr has to delete it.
TzrCollation::~TzrCollation() = default;

TzrCollation::TzrCollation(const std::string& locale) : localeName_(locale), collators_(new Collators) {
  // The identifier of language and country ("tr" alone is Turkey's Turkish, 1055).
  UErrorCode status = U_ZERO_ERROR;
  char full[ULOC_FULLNAME_CAPACITY] = {}, language[ULOC_LANG_CAPACITY] = {}, country[ULOC_COUNTRY_CAPACITY] = {};
  // Likely subtags supply the missing country: "tr" becomes "tr_Latn_TR". If ICU cannot do this,
  // the name is taken as given.
  uloc_addLikelySubtags(locale.c_str(), full, sizeof full, &status);
  if (U_FAILURE(status)) std::snprintf(full, sizeof full, "%s", locale.c_str());
  status = U_ZERO_ERROR;
  uloc_getLanguage(full, language, sizeof language, &status);
  uloc_getCountry(full, country, sizeof country, &status);
  // The script is left out of the lookup: "tr_Latn_TR" is asked for as "tr_TR".
  localeId_ = uloc_getLCID((std::string(language) + "_" + country).c_str());

  status = U_ZERO_ERROR;
  collators_->exact = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status))
    throw Exception("TzrCollation - cannot open the collator of locale \"" + locale + "\", " + u_errorName(status));
  status = U_ZERO_ERROR;
  collators_->caseless = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status))
    throw Exception("TzrCollation - cannot open the collator of locale \"" + locale + "\", " + u_errorName(status));
  ucol_setStrength(collators_->exact, UCOL_TERTIARY);
  ucol_setStrength(collators_->caseless, UCOL_SECONDARY);

  if (localeId_ == kTurkishLocaleId)
    UseTurkishTable();
  else
    BuildRanks();
}

void TzrCollation::BuildRanks() {
  // Byte 0 stands for the end of a string, so it is the empty string and ranks first.
  auto text = [](int c) {
    std::u16string s;
    if (c) s.push_back(AnsiCharToWide(static_cast<unsigned char>(c)));
    return s;
  };
  std::u16string texts[256];
  for (int c = 0; c < 256; ++c) texts[c] = text(c);
  int order[256];
  std::iota(order, order + 256, 0);
  // The bytes start in ascending order and the sort is stable, so bytes that the collator calls
  // equal keep that order and still get different ranks.
  std::stable_sort(order, order + 256, [&](int a, int b) {
    return ucol_strcoll(collators_->exact, reinterpret_cast<const UChar*>(texts[a].data()),
                        static_cast<int32_t>(texts[a].size()), reinterpret_cast<const UChar*>(texts[b].data()),
                        static_cast<int32_t>(texts[b].size())) == UCOL_LESS;
  });
  // Inverts the sorted list: if byte 65 landed at place 90, order[90] is 65 and rank_[65] becomes
  // 90.
  for (int r = 0; r < 256; ++r) rank_[order[r]] = static_cast<uint8_t>(r);
  // upperRank_ is indexed by rank, not by byte, because CompareAnsi looks it up with a rank
  // already in hand. The whole of rank_ must be filled first.
  for (int c = 0; c < 256; ++c) upperRank_[rank_[c]] = rank_[AnsiUpperChar(static_cast<unsigned char>(c))];
}

void TzrCollation::UseTurkishTable() {
  std::copy(kTurkishRanks, kTurkishRanks + 256, rank_);
  for (int c = 0; c < 256; ++c) {
    // The capital of i is the dotted capital, which Windows-1251 lacks: i has no upper case here.
    const unsigned char upper = c == 'i' ? 'i' : AnsiUpperChar(static_cast<unsigned char>(c));
    // In the table 'a' has rank 107 and 'A' 108, so upperRank_[107] is 108. The letters 'I' (123)
    // and 'i' (124) each map to themselves, so they differ even when case is ignored.
    upperRank_[rank_[c]] = rank_[upper];
  }
}

int TzrCollation::CompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive) const {
  // The lengths are passed explicitly, so the views need no terminator.
  const UCollationResult r =
      ucol_strcoll(caseInsensitive ? collators_->caseless : collators_->exact, reinterpret_cast<const UChar*>(a.data()),
                   static_cast<int32_t>(a.size()), reinterpret_cast<const UChar*>(b.data()),
                   static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace quor

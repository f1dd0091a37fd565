/*
 * Converts text between one-byte Windows-1251, UTF-8 and UTF-16, and maps case, compares and trims
 * it. One table, kHigh, drives both directions: decoding indexes it by byte, and encoding uses a
 * reverse table computed from it on first use. UTF-8 is read one code point at a time by NextUtf8
 * and written by AppendUtf8. Bad or unmappable input is replaced, not reported, so a conversion to
 * Windows-1251 can lose characters. The wide case functions go through the one-byte case mapping
 * too.
 */
#include "platform/rtl/Strings.h"

#include <array>

namespace quor {
namespace {

// Unicode of the Windows-1251 bytes 0x80..0xFF (0 where the code page leaves a byte unused).
constexpr std::array<char16_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// A zero entry means that the code page has no such character. U+0000 shares that value, so
// WideCharToAnsi must handle units below 0x80 before it looks here.
struct ReverseTable {
  // Index by UTF-16 unit for the ranges that Windows-1251 covers; built once.
  std::array<unsigned char, 0x500> cyr{};   // U+0000..U+04FF
  std::array<unsigned char, 0x100> punct{};  // U+2000..U+20FF
  unsigned char numero = 0;                  // U+2116
  unsigned char trade = 0;                   // U+2122
  ReverseTable() {
    for (int i = 0; i < 0x80; ++i) cyr[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 128; ++i) {
      char16_t u = kHigh[i];
      auto b = static_cast<unsigned char>(0x80 + i);
      if (u == 0) continue;
      // A kHigh entry outside these ranges would be dropped here without notice and later encode
      // as '?'. For byte 0xC6, i is 70, u is 0x0416 and cyr[0x0416] becomes 0xC6.
      if (u < 0x500) cyr[u] = b;
      else if (u >= 0x2000 && u < 0x2100) punct[u - 0x2000] = b;
      else if (u == 0x2116) numero = b;
      else if (u == 0x2122) trade = b;
    }
  }
};

const ReverseTable& Reverse() {
  static const ReverseTable table;
  return table;
}

// The caller must pass a valid code point, as surrogates and values above U+10FFFF are not
// checked. U+0416 takes two bytes: 0x416 >> 6 is 0x10, giving 0xD0, and the low six bits 0x16 give
// 0x96.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point from UTF-8; invalid or truncated sequences give U+FFFD and advance one byte.
char32_t NextUtf8(std::string_view s, size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // The lead byte tells the sequence length and holds the top bits. For E2 82 AC, len is 3 and cp
  // goes 0x2, 0x82, 0x20AC.
  int len = 0;
  char32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Smallest code point for each length, indexed by len. It rejects overlong forms: C0 80 would
  // decode to 0, below the 0x80 where two bytes begin.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    // Skipping just the lead byte means that the rest of the sequence is decoded again: ED A0 80,
    // an encoded surrogate, yields U+FFFD three times.
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

}  // namespace

char16_t AnsiCharToWide(unsigned char c) {
  if (c < 0x80) return c;
  char16_t u = kHigh[c - 0x80];
  // 0x98 is unassigned; keep it reversible through the private fallback U+0098.
  return u ? u : static_cast<char16_t>(c);
}

char WideCharToAnsi(char16_t u) {
  const ReverseTable& r = Reverse();
  if (u < 0x80) return static_cast<char>(u);
  // Undoes the fallback of AnsiCharToWide; the reverse table has no entry for 0x98, so without
  // this line the byte would come back as '?'.
  if (u == 0x98) return static_cast<char>(0x98);
  unsigned char b = 0;
  if (u < 0x500) b = r.cyr[u];
  else if (u >= 0x2000 && u < 0x2100) b = r.punct[u - 0x2000];
  else if (u == 0x2116) b = r.numero;
  else if (u == 0x2122) b = r.trade;
  return b ? static_cast<char>(b) : '?';
}

std::u16string AnsiToWide(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (char c : ansi) out += AnsiCharToWide(static_cast<unsigned char>(c));
  return out;
}

std::string WideToAnsi(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char16_t u = wide[i];
    // Without this check a pair would become two '?'. A lone surrogate falls through to
    // WideCharToAnsi and gives one.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      ++i;  // a surrogate pair is one character outside the code page
      out += '?';
      continue;
    }
    out += WideCharToAnsi(u);
  }
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  // A guess, not a limit: Cyrillic letters take two bytes, but 0x84 (U+201E) takes three, and the
  // string may grow.
  out.reserve(ansi.size() * 2);
  for (char c : ansi) AppendUtf8(out, AnsiCharToWide(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = NextUtf8(utf8, i);
    // The range test must come before the cast: U+10041 cut to 16 bits would be 0x0041 and come
    // out as 'A'.
    out += cp > 0xFFFF ? '?' : WideCharToAnsi(static_cast<char16_t>(cp));
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = NextUtf8(utf8, i);
    if (cp > 0xFFFF) {
      // U+1F600 less 0x10000 is 0xF600: the top ten bits 0x3D give 0xD83D and the low ten bits
      // 0x200 give 0xDE00. WideToUtf8 reverses this.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size() * 2);
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // An unpaired surrogate has no valid UTF-8 form, and AppendUtf8 would encode it as it
      // stands.
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

unsigned char AnsiUpperChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xE0) return static_cast<unsigned char>(c - 32);  // а..я -> А..Я
  // The remaining letters lie at irregular distances from their capitals, so each pair is listed.
  // AnsiLowerChar holds the same pairs the other way round; change both together.
  switch (c) {
    case 0xB8: return 0xA8;  // ё
    case 0xB3: return 0xB2;  // і
    case 0xBF: return 0xAF;  // ї
    case 0xBA: return 0xAA;  // є
    case 0xA2: return 0xA1;  // ў
    case 0xB4: return 0xA5;  // ґ
    case 0xBC: return 0xA3;  // ј
    case 0xBE: return 0xBD;  // ѕ
    case 0x83: return 0x81;  // ѓ
    case 0x90: return 0x80;  // ђ
    case 0x9A: return 0x8A;  // љ
    case 0x9C: return 0x8C;  // њ
    case 0x9D: return 0x8D;  // ќ
    case 0x9E: return 0x8E;  // ћ
    case 0x9F: return 0x8F;  // џ
    default: return c;
  }
}

unsigned char AnsiLowerChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0xA8: return 0xB8;
    case 0xB2: return 0xB3;
    case 0xAF: return 0xBF;
    case 0xAA: return 0xBA;
    case 0xA1: return 0xA2;
    case 0xA5: return 0xB4;
    case 0xA3: return 0xBC;
    case 0xBD: return 0xBE;
    case 0x81: return 0x83;
    case 0x80: return 0x90;
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8D: return 0x9D;
    case 0x8E: return 0x9E;
    case 0x8F: return 0x9F;
    default: return c;
  }
}

std::string AnsiUpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(AnsiUpperChar(static_cast<unsigned char>(c)));
  return out;
}

std::string AnsiLowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(AnsiLowerChar(static_cast<unsigned char>(c)));
  return out;
}

// Bytes from 0x80 up stay as they are, so the multi-byte sequences of UTF-8 text also pass through
// intact, unlike in AnsiUpperCase.
std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::u16string WideUpperCase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    char a = WideCharToAnsi(c);
    // A '?' from a unit that is not itself '?' means that the code page lacks the character, which
    // is then left unchanged instead of being overwritten by a question mark.
    if (a != '?' || c == u'?') c = AnsiCharToWide(AnsiUpperChar(static_cast<unsigned char>(a)));
  }
  return out;
}

std::u16string WideLowerCase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    char a = WideCharToAnsi(c);
    if (a != '?' || c == u'?') c = AnsiCharToWide(AnsiLowerChar(static_cast<unsigned char>(a)));
  }
  return out;
}

// Upper-casing maps byte to byte and keeps the length, so differing sizes settle the result before
// either copy is made.
bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && UpperCase(a) == UpperCase(b); }

bool AnsiSameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AnsiUpperCase(a) == AnsiUpperCase(b);
}

// Bytes are compared as unsigned: where char is signed, Cyrillic letters would be negative and be
// trimmed as blanks. The no-break space 0xA0 is kept. In an all-blank text i reaches size() and
// substr gives an empty string.
std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

}  // namespace quor

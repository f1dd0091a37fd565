// ANSI (Windows-1251) and wide text, and the runtime's string helpers.
// ANSI text is std::string holding Windows-1251 bytes; wide text is std::u16string.
#pragma once

#include <string>
#include <string_view>

namespace quor {

// Code page conversions. Characters that Windows-1251 cannot hold become '?'; invalid UTF-8
// sequences become U+FFFD (and so '?' in ANSI).
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
std::u16string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
char16_t AnsiCharToWide(unsigned char c);
// The ANSI byte of a UTF-16 unit, or '?' when Windows-1251 has no such character.
char WideCharToAnsi(char16_t c);

// Case mapping of Windows-1251 text (Latin and Cyrillic letters, as the platform's ANSI case
// functions do); UpperCase/LowerCase touch only ASCII letters.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
unsigned char AnsiUpperChar(unsigned char c);
unsigned char AnsiLowerChar(unsigned char c);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
std::u16string WideUpperCase(std::u16string_view s);
std::u16string WideLowerCase(std::u16string_view s);

// ASCII case-insensitive equality (names of databases, tables, fields, INI keys) and the
// ANSI one (Cyrillic letters too).
bool SameText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

// Trimming as the platform runtime does it: blanks and control characters (bytes <= ' ').
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

}  // namespace quor

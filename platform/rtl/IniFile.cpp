#include "platform/rtl/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <functional>

#include "platform/rtl/Strings.h"

namespace quor {

namespace {

// One line of the file as the profile rules see it.
struct TIniLine {
  enum class TKind { Blank, Section, Entry } kind = TKind::Blank;
  std::string name;   // section name or key name, trimmed
  std::string value;  // entry value, trimmed, quotes not yet removed
};

TIniLine ParseLine(std::string_view raw) {
  TIniLine line;
  std::string text = Trim(raw);
  if (text.empty()) return line;
  if (text.front() == '[') {
    // Text after the closing bracket is dropped: in "[Main] x" the bracket is at 5, so 4
    // characters are taken, "Main". With no closing bracket the rest of the line is the name.
    std::size_t close = text.find(']', 1);
    line.kind = TIniLine::TKind::Section;
    line.name = Trim(std::string_view(text).substr(1, close == std::string::npos ? std::string::npos
                                                                                  : close - 1));
    return line;
  }
  line.kind = TIniLine::TKind::Entry;
  // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c".
  std::size_t eq = text.find('=');
  if (eq == std::string::npos) {
    // A line without "=" is a key without a value.
    line.name = text;
  } else {
    line.name = TrimRight(std::string_view(text).substr(0, eq));
    line.value = TrimLeft(std::string_view(text).substr(eq + 1));
  }
  return line;
}

// False when the file cannot be read as a whole (missing, a folder, no access).
bool ReadWholeFile(const std::string& fileName, std::string& content) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  // A folder can open successfully and fail only when read, so the error flag is what reveals it.
  // It has to be tested before the stream is closed.
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// Calls `visit(sectionName, line)` for each non-blank line in file order; the visitor returns
// false to stop. Entries before the first section header belong to no section and are skipped.
// A missing or unreadable file has no lines.
void ForEachLine(const std::string& fileName, const TIniTextFilter& filter,
                 const std::function<bool(const std::string* section, const TIniLine&)>& visit) {
  std::string content;
  if (!ReadWholeFile(fileName, content)) return;
  if (filter) content = filter(std::move(content));
  std::string section;
  bool inSection = false;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = content.size();
    TIniLine line = ParseLine(std::string_view(content).substr(pos, end - pos));
    pos = end + 1;
    if (line.kind == TIniLine::TKind::Blank) continue;
    if (line.kind == TIniLine::TKind::Section) {
      section = line.name;
      inSection = true;
    } else if (!inSection) {
      continue;
    }
    if (!visit(&section, line)) return;
  }
}

// Visits the entries of the first occurrence of `section`.
void ForEachEntry(const std::string& fileName, const TIniTextFilter& filter,
                  const std::string& section, const std::function<bool(const TIniLine&)>& visit) {
  bool inside = false;
  ForEachLine(fileName, filter, [&](const std::string*, const TIniLine& line) {
    if (line.kind == TIniLine::TKind::Section) {
      if (inside) return false;  // the first occurrence has ended
      inside = AnsiSameText(line.name, section);
      return true;
    }
    if (!inside) return true;
    return visit(line);
  });
}

}  // namespace

std::string IniProfileValue(std::string_view textAfterEquals) {
  std::string value = Trim(textAfterEquals);
  // Trimming comes before this test, so blanks inside the quotes survive. The size check keeps a
  // lone quote character as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  // Cutting after the quotes are removed lets a quoted text of exactly 2047 characters through
  // whole.
  if (value.size() > TIniFile::kMaxValueLength) value.resize(TIniFile::kMaxValueLength);
  return value;
}

TIniFile::TIniFile(std::string fileName, TIniTextFilter filter)
    : fileName_(std::move(fileName)), filter_(std::move(filter)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const {
  std::string result = defaultValue;
  ForEachEntry(fileName_, filter_, section, [&](const TIniLine& line) {
    if (!AnsiSameText(line.name, ident)) return true;
    result = IniProfileValue(line.value);
    return false;
  });
  return result;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident,
                          int defaultValue) const {
  // The empty default sends a missing key and an empty value the same way, to `defaultValue`.
  std::string text = ReadString(section, ident, "");
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix without digits, such as "-" or "$", is not a number.
  if (i >= text.size()) return defaultValue;
  unsigned long long value = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return defaultValue;
    value = value * base + digit;
    // Checking after each digit keeps the value within 32 bits, so the next multiplication cannot
    // overflow 64.
    if (value > 0xFFFFFFFFull) return defaultValue;
  }
  if (base == 10) {
    // The negative range is one larger: "-2147483648" is accepted, "2147483648" gives the default.
    if (value > (negative ? 2147483648ull : 2147483647ull)) return defaultValue;
    return negative ? static_cast<int>(-static_cast<long long>(value)) : static_cast<int>(value);
  }
  // Hexadecimal covers the whole 32-bit pattern, as the platform's conversion does.
  auto bits = static_cast<std::uint32_t>(value);
  // Negation wraps modulo 2^32: "-$1" becomes 0xFFFFFFFF, which reads as -1, the same as
  // "$FFFFFFFF".
  if (negative) bits = 0u - bits;
  return static_cast<int>(bits);
}

bool TIniFile::SectionExists(const std::string& section) const {
  bool found = false;
  ForEachEntry(fileName_, filter_, section, [&](const TIniLine&) {
    found = true;
    return false;
  });
  return found;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  ForEachLine(fileName_, filter_, [&](const std::string*, const TIniLine& line) {
    if (line.kind != TIniLine::TKind::Section) return true;
    for (const std::string& n : names)
      if (AnsiSameText(n, line.name)) return true;
    names.push_back(line.name);
    return true;
  });
  return names;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  ForEachEntry(fileName_, filter_, section, [&](const TIniLine& line) {
    for (const std::string& k : keys)
      if (AnsiSameText(k, line.name)) return true;
    keys.push_back(line.name);
    return true;
  });
  return keys;
}

}  // namespace quor

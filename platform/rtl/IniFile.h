// The INI reader. Lookups follow the Windows profile-file rules the test files were written for:
// names match without regard to letter case (Cyrillic too), the first occurrence of a section or
// key wins, values are trimmed and lose one pair of matching enclosing quotes, a value is cut to
// kMaxValueLength characters, and anything missing (file, section, key) reads as the default.
// The file is read afresh at every call; nothing of its contents is kept between calls.
// Names and values are ANSI (Windows-1251) bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// The value a read gives for the text after the first "=" of a line: trimmed, one pair of
// matching enclosing quotes removed, cut to TIniFile::kMaxValueLength characters.
std::string IniProfileValue(std::string_view textAfterEquals);

// Turns the bytes of the file into the ANSI text the reads work on (a file saved in another
// encoding); none reads the bytes as they are.
using TIniTextFilter = std::function<std::string(std::string bytes)>;

class TIniFile {
 public:
  // Longest value a read returns; longer values are cut to their first this-many characters.
  static constexpr std::size_t kMaxValueLength = 2047;

  explicit TIniFile(std::string fileName, TIniTextFilter filter = {});

  const std::string& FileName() const { return fileName_; }

  // The value of `ident` in `section`, or `defaultValue` when the file, the section or the key
  // is missing. A key that is present with an empty value reads as the empty text.
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) const;
  // ReadString converted as a decimal integer (or $hex / 0x hex); `defaultValue` when the value
  // is missing or not a number.
  int ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const;
  // True when the section is present and holds at least one key.
  bool SectionExists(const std::string& section) const;

  // Names of all sections, in file order, each once (first spelling kept).
  std::vector<std::string> ReadSections() const;
  // Names of the keys of the section (its first occurrence), in file order, each once.
  std::vector<std::string> ReadSection(const std::string& section) const;

 private:
  std::string fileName_;
  TIniTextFilter filter_;
};

}  // namespace quor

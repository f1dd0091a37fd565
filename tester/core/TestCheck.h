// The check a test file must pass before a pupil may take it, shared by the tester (which
// refuses a test that fails it) and the authoring tool's "check" command, so both judge a file
// alike: the test as the tester reads it, with "Q" and "Ca" decrypted, against the rules the
// test run relies on ("Aq" a whole number of at least 1, sections Ques1..QuesAq with their keys,
// "Ca" one of the offered options).
//
// Test files are Windows-1251 as written by the authoring tool; one re-saved in UTF-8 by an
// editor (with or without a byte-order mark) is read as well. Windows-1251 Cyrillic is never
// valid UTF-8, so the two are told apart safely.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/IniFile.h"

namespace quor {

// Turns the text of an encrypted field ("Q", "Ca") into its plain ANSI text.
using TFieldDecrypter = std::function<std::string(const std::string& fieldText)>;

// A parsed INI document, values in ANSI. Lookups follow the tester's rules (first occurrence,
// letter case ignored).
struct TEntry {
  std::string key;
  std::string value;  // plain source: the value; test file: the raw text after "="
  int line = 0;
};
struct TSection {
  std::string name;
  std::vector<TEntry> entries;
  int line = 0;
};
struct TTestDocument {
  std::vector<TSection> sections;
  const TSection* FindSection(std::string_view name) const;
  const TEntry* Find(std::string_view section, std::string_view key) const;
  // The value, or "" when the key or section is missing.
  std::string Value(std::string_view section, std::string_view key) const;
  bool Has(std::string_view section, std::string_view key) const {
    return Find(section, key) != nullptr;
  }
};

struct TProblem {
  enum class TLevel { Error, Warning } level = TLevel::Error;
  std::string section;  // ANSI; empty when the problem concerns the whole file
  std::string key;      // ANSI; empty when it concerns the whole section
  std::string message;  // UTF-8
  int line = 0;         // 0 when unknown
  // An encrypted value that decrypts to noise: another key, or a damaged field.
  bool undecryptable = false;
};
using TProblems = std::vector<TProblem>;
bool HasErrors(const TProblems& problems);
// "ошибка: [Ques3] Ca: ..." (UTF-8), with the line when known.
std::string FormatProblem(const TProblem& problem);

// Plain source (ANSI) to a document: comments, "|" continuation lines and strict syntax.
TTestDocument ParsePlainSource(std::string_view ansi, TProblems& problems);
// Test file (ANSI) to a document with raw values; lines the tester would read oddly, repeated
// sections or keys and values over the read limit go to `problems`.
TTestDocument ParseTestFile(std::string_view ansi, TProblems& problems);

// Checks a test with plain values ("Q" and "Ca" decrypted) as the tester will use it.
void ValidateTest(const TTestDocument& plain, TProblems& problems);

// True for the keys whose values are encrypted ("Q", "Ca", any letter case).
bool IsEncryptedTestKey(std::string_view key);
// Lines of `text`, with LF, CR LF or CR as the break.
std::vector<std::string> SplitTextLines(std::string_view text);

// True when `text` is a decimal integer in the tester's sense (optional sign, digits, 32-bit).
bool ParseTesterInteger(std::string_view text, int& value);

enum class TTestFileEncoding { Cp1251, Utf8, Utf8Bom };
// Which encoding the bytes of a test file are in: UTF-8 with a byte-order mark, valid UTF-8 that
// holds non-ASCII characters, else Windows-1251 (plain ASCII counts as Windows-1251).
TTestFileEncoding DetectTestFileEncoding(std::string_view bytes);
// "Windows-1251", "UTF-8", "UTF-8 с меткой порядка байтов" (UTF-8 text).
std::string EncodingName(TTestFileEncoding encoding);
// The file's bytes as the ANSI text the tester reads; a filter for TIniFile.
std::string TestFileBytesToAnsi(std::string bytes);
// The reader of one test file, whatever of the two encodings it is saved in.
TIniFile OpenTestFile(const std::string& path);

// The document as the tester reads it from `path`, with "Q" and "Ca" decrypted by `decrypt`.
TTestDocument ReadTestAsTester(const std::string& path, const TFieldDecrypter& decrypt);

// The whole check of one test file. A file that cannot be read at all is one error; `encoding`
// (when given) receives the encoding found.
TProblems CheckTestFile(const std::string& path, const TFieldDecrypter& decrypt,
                        TTestFileEncoding* encoding = nullptr);

}  // namespace quor

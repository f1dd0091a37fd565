/*
 * Checks a test file and collects everything wrong with it as a list of problems, so one run can
 * report many. CheckTestFile reads the bytes, converts them to Windows-1251 and takes two views of
 * the file: Parse walks the raw lines for faults of structure, while ReadTestAsTester goes through
 * TIniFile and decrypts the encrypted fields. ValidateTest then judges the plain values of the
 * second view. ParsePlainSource uses the same line walker for hand-written sources, with a few
 * more line forms allowed. Names and values stay in Windows-1251 throughout, but problem messages
 * are UTF-8.
 */
#include "tester/core/TestCheck.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/rtl/Strings.h"

namespace quor {

namespace {

constexpr auto kError = TProblem::TLevel::Error;
constexpr auto kWarning = TProblem::TLevel::Warning;

// A test is a few hundred kilobytes at most; anything far larger is not one, and reading it
// value by value would keep the pupil's screen waiting.
constexpr std::uintmax_t kMaxTestFileBytes = 4u << 20;
// More questions than anyone sets; also bounds the section loop for an absurd "Aq".
constexpr int kMaxQuestions = 10000;

std::string Utf(std::string_view ansi) { return AnsiToUtf8(ansi); }

void Add(TProblems& problems, TProblem::TLevel level, std::string section, std::string key,
         std::string message, int line = 0, bool undecryptable = false) {
  problems.push_back(TProblem{level, std::move(section), std::move(key), std::move(message), line,
                              undecryptable});
}

// Section numbers: "Ques" followed by decimal digits; -1 for other names.
long QuestionNumber(std::string_view name) {
  // The bare name "Ques" has no number and counts as another section.
  if (name.size() <= 4 || !SameText(name.substr(0, 4), "Ques")) return -1;
  long n = 0;
  for (char c : name.substr(4)) {
    // Testing n before it is multiplied keeps it at 1000009 or less, so a long row of digits ends
    // as -1 instead of overflowing.
    if (c < '0' || c > '9' || n > 100000) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// One pass over the lines. With `source` set, a byte order mark, "#" and ";" comments and "|"
// continuation lines are accepted and every fault is an error; without it those lines get no
// special treatment and most faults are warnings. A faulty line is reported and the walk goes on.
TTestDocument Parse(std::string_view ansi, bool source, TProblems& problems) {
  TTestDocument doc;
  if (source && ansi.substr(0, 3) == "\xEF\xBB\xBF") ansi.remove_prefix(3);
  std::vector<std::string> lines = SplitTextLines(ansi);
  // The entry a "|" line would extend. It points into the entries of the last section, which may
  // move when one is added, so it is cleared before any new section or entry is stored. Blank and
  // comment lines leave it set, so a value can go on after them.
  TEntry* last = nullptr;
  bool lastHadContinuation = false;
  const auto level = source ? kError : kWarning;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int lineNo = static_cast<int>(i) + 1;
    std::string text = Trim(lines[i]);
    std::string section = doc.sections.empty() ? std::string() : doc.sections.back().name;
    if (text.empty()) continue;
    if (source && (text[0] == '#' || text[0] == ';')) continue;
    if (source && text[0] == '|') {
      if (last == nullptr) {
        Add(problems, kError, section, "", "строка продолжения \"|\" без ключа перед ней", lineNo);
        continue;
      }
      // Cut from the untrimmed line, and only one blank after the "|" is dropped, so further
      // indentation and trailing blanks belong to the value: "|   x" adds "  x".
      std::string rest = lines[i].substr(lines[i].find('|') + 1);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      // After an empty "Q=", the lines "| a" and "| b" give "a", line break, "b", with no break in
      // front. After "Q=x" the line "| a" gives "x", line break, "a". The flag lets an empty first
      // "|" line count as a line of its own, though the value is still empty after it.
      if (last->value.empty() && !lastHadContinuation)
        last->value = rest;
      else
        last->value += "\r\n" + rest;
      lastHadContinuation = true;
      continue;
    }
    last = nullptr;
    lastHadContinuation = false;
    if (text[0] == '[') {
      std::size_t close = text.find(']');
      std::string name = Trim(std::string_view(text).substr(1, close == std::string::npos
                                                                   ? std::string::npos
                                                                   : close - 1));
      // A malformed header still opens its section below, so the keys after it are not charged to
      // the section before.
      if (close == std::string::npos || close + 1 != text.size())
        Add(problems, level, name, "", "заголовок раздела должен иметь вид [Имя]", lineNo);
      // The repeated section is stored as well and takes the keys that follow it. FindSection
      // returns the first of that name, so those keys are never found by name.
      if (doc.FindSection(name) != nullptr)
        Add(problems, level, name, "",
            source ? "раздел повторяется" : "раздел повторяется; тестер читает только первый из них",
            lineNo);
      doc.sections.push_back(TSection{name, {}, lineNo});
      continue;
    }
    // The first "=" divides the line, so "Topic=a=b" has the key "Topic" and the value "a=b".
    std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
      Add(problems, level, section, "",
          "строка не понятна: ожидается [Раздел] или Ключ=значение: \"" + Utf(text) + "\"",
          lineNo);
      continue;
    }
    std::string key = TrimRight(std::string_view(text).substr(0, eq));
    std::string value = TrimLeft(std::string_view(text).substr(eq + 1));
    if (doc.sections.empty()) {
      Add(problems, level, "", key, "ключ стоит до первого раздела; тестер его не увидит", lineNo);
      continue;
    }
    TSection& current = doc.sections.back();
    bool repeated = false;
    for (const TEntry& e : current.entries) repeated = repeated || AnsiSameText(e.key, key);
    if (repeated)
      Add(problems, level, current.name, key,
          source ? "ключ повторяется" : "ключ повторяется; тестер читает только первый", lineNo);
    if (!source) {
      // The raw text after "=" as the tester reads it, before its 2047-character cut. A cut
      // encrypted value decrypts to noise; a cut description only shows less.
      std::string full = Trim(value);
      // One pair of matching outer quotes does not count towards the length. Only this copy loses
      // them; the stored entry keeps its quotes.
      if (full.size() >= 2 && (full.front() == '"' || full.front() == '\'') &&
          full.back() == full.front())
        full = full.substr(1, full.size() - 2);
      if (full.size() > TIniFile::kMaxValueLength)
        Add(problems, IsEncryptedTestKey(key) ? kError : kWarning, current.name, key,
            "значение длиной " + std::to_string(full.size()) +
                " символов; тестер прочтёт только первые 2047",
            lineNo);
    }
    current.entries.push_back(TEntry{key, value, lineNo});
    last = &current.entries.back();
  }
  return doc;
}

// Text a pupil could read: no control characters but tabs and line breaks. Noise from a wrong
// key almost always holds some.
bool Readable(const std::string& ansi) {
  // Bytes from 0x80 up pass, since Cyrillic letters lie there in Windows-1251. Without the cast
  // they would be negative where char is signed and would fail as control characters.
  for (char c : ansi) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < ' ' && c != '\t' && c != '\r' && c != '\n') || u == 0x7f) return false;
  }
  return true;
}

// A value for a message: quoted when it is short readable text, else only its length, because
// a field decrypted with the wrong key is binary noise.
std::string Shown(const std::string& ansi) {
  // Stricter than Readable: tabs and line breaks also count as unreadable here, because the text
  // must fit inside a one-line message.
  bool readable = ansi.size() <= 20;
  for (char c : ansi) readable = readable && static_cast<unsigned char>(c) >= ' ' && c != '\x7f';
  if (readable) return "\"" + Utf(ansi) + "\"";
  return "нечитаемые данные (" + std::to_string(ansi.size()) +
         " байт): поле повреждено или зашифровано другим ключом";
}

// Relies on malformed bytes turning into U+FFFD in the conversion; a text that really holds that
// character is refused too.
bool ValidUtf8(std::string_view bytes) {
  return Utf8ToWide(bytes).find(u'\uFFFD') == std::u16string::npos;
}

}  // namespace

bool IsEncryptedTestKey(std::string_view key) { return SameText(key, "Q") || SameText(key, "Ca"); }

// "\r\n", a lone "\r" and a lone "\n" each end one line. Empty lines are kept, because Parse takes
// line numbers from the index, but a break at the very end adds none: "a\r\n\r\nb\r\n" gives "a",
// "" and "b".
std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      if (pos < text.size()) lines.emplace_back(text.substr(pos));
      break;
    }
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

// The first section of that name wins. The pointer leads into `sections` and is good only until
// that vector changes.
const TSection* TTestDocument::FindSection(std::string_view name) const {
  for (const TSection& s : sections)
    if (AnsiSameText(s.name, name)) return &s;
  return nullptr;
}

const TEntry* TTestDocument::Find(std::string_view section, std::string_view key) const {
  const TSection* s = FindSection(section);
  if (s == nullptr) return nullptr;
  for (const TEntry& e : s->entries)
    if (AnsiSameText(e.key, key)) return &e;
  return nullptr;
}

// An absent key and an empty value both give the empty text; ValidateTest asks Has to tell them
// apart.
std::string TTestDocument::Value(std::string_view section, std::string_view key) const {
  const TEntry* e = Find(section, key);
  return e == nullptr ? std::string() : e->value;
}

bool HasErrors(const TProblems& problems) {
  for (const TProblem& p : problems)
    if (p.level == TProblem::TLevel::Error) return true;
  return false;
}

std::string FormatProblem(const TProblem& p) {
  std::string s = p.level == TProblem::TLevel::Error ? "ошибка: " : "предупреждение: ";
  if (p.line > 0) s += "строка " + std::to_string(p.line) + ": ";
  if (!p.section.empty()) s += "[" + Utf(p.section) + "] ";
  if (!p.key.empty()) s += Utf(p.key) + ": ";
  return s + p.message;
}

TTestDocument ParsePlainSource(std::string_view ansi, TProblems& problems) {
  return Parse(ansi, true, problems);
}

TTestDocument ParseTestFile(std::string_view ansi, TProblems& problems) {
  return Parse(ansi, false, problems);
}

// Takes an optional sign and then digits only; blanks are refused, and `value` is untouched on
// failure.
bool ParseTesterInteger(std::string_view text, int& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // The limit is one above the largest int so that "-2147483648" gets through; the check after
    // the loop refuses the same digits without the minus. Stopping here also keeps v far from
    // overflowing.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  value = static_cast<int>(v);
  return true;
}

// Expects the encrypted fields already decrypted. It stops early when [Global] or a usable Aq is
// missing, since the question checks all depend on that number.
void ValidateTest(const TTestDocument& plain, TProblems& problems) {
  const TSection* global = plain.FindSection("Global");
  if (global == nullptr) {
    Add(problems, kError, "Global", "", "нет раздела [Global]");
    return;
  }
  for (const char* key : {"Name", "Class", "Quarter", "Subject", "Topic", "Book"})
    if (Trim(plain.Value("Global", key)).empty())
      Add(problems, kWarning, "Global", key, "описание теста не заполнено");
  int aq = 0;
  std::string aqText = plain.Value("Global", "Aq");
  if (!plain.Has("Global", "Aq")) {
    Add(problems, kError, "Global", "Aq", "нет числа вопросов");
    return;
  }
  if (!ParseTesterInteger(aqText, aq)) {
    Add(problems, kError, "Global", "Aq", "\"" + Utf(aqText) + "\" не целое число");
    return;
  }
  if (aq < 1) {
    Add(problems, kError, "Global", "Aq", "в тесте должен быть хотя бы один вопрос");
    return;
  }
  if (aq > kMaxQuestions) {
    Add(problems, kError, "Global", "Aq",
        "вопросов не может быть больше " + std::to_string(kMaxQuestions));
    return;
  }
  for (const TSection& s : plain.sections) {
    // "Ques01" yields 1 but is refused below for its leading zero, as the lookup by "Ques1" would
    // not find it. Reading the fifth character there is valid because a number of 0 or more needs
    // a name of at least five.
    long n = QuestionNumber(s.name);
    if (n < 0) {
      if (!AnsiSameText(s.name, "Global"))
        Add(problems, kWarning, s.name, "", "раздел не используется тестером");
    } else if (n < 1 || n > aq || s.name[4] == '0') {
      Add(problems, kError, s.name, "",
          "лишний раздел вопроса: Aq = " + std::to_string(aq) +
              ", вопросы должны называться Ques1 .. Ques" + std::to_string(aq));
    }
  }
  for (int n = 1; n <= aq; ++n) {
    const std::string sec = "Ques" + std::to_string(n);
    const TSection* s = plain.FindSection(sec);
    if (s == nullptr) {
      Add(problems, kError, sec, "", "нет раздела вопроса (Aq = " + std::to_string(aq) + ")");
      continue;
    }
    for (const TEntry& e : s->entries) {
      static const char* const kKnown[] = {"Q", "FN", "FS", "Av", "Ca"};
      bool known = false;
      for (const char* k : kKnown) known = known || SameText(e.key, k);
      if (!known) Add(problems, kWarning, sec, e.key, "ключ не используется тестером", e.line);
    }
    const std::string q = plain.Value(sec, "Q");
    if (!plain.Has(sec, "Q"))
      Add(problems, kError, sec, "Q", "нет текста вопроса");
    else if (Trim(q).empty())
      Add(problems, kError, sec, "Q", "текст вопроса пуст (или зашифрован другим ключом)", 0, true);
    else if (!Readable(q))
      Add(problems, kError, sec, "Q",
          "текст вопроса нечитаем: поле повреждено или зашифровано другим ключом", 0, true);
    int fs = 0;
    std::string fsText = plain.Value(sec, "FS");
    if (!plain.Has(sec, "FS"))
      Add(problems, kError, sec, "FS", "нет размера шрифта");
    else if (!ParseTesterInteger(fsText, fs))
      Add(problems, kError, sec, "FS", "\"" + Utf(fsText) + "\" не целое число");
    else if (fs < 1 || fs > 200)
      Add(problems, kError, sec, "FS", "размер шрифта " + std::to_string(fs) + " вне 1..200");
    int av = 0;
    // Ca is compared with Av only when Av itself is good, so a bad Av is not reported a second
    // time through Ca. With Av=3, a Ca of "4" fails that comparison, while "6" already fails the
    // check for 1 to 5.
    bool avOk = false;
    std::string avText = plain.Value(sec, "Av");
    if (!plain.Has(sec, "Av"))
      Add(problems, kError, sec, "Av", "нет числа вариантов ответа");
    else if (!ParseTesterInteger(avText, av))
      Add(problems, kError, sec, "Av", "\"" + Utf(avText) + "\" не целое число");
    else if (av < 3 || av > 5)
      Add(problems, kError, sec, "Av", "вариантов должно быть от 3 до 5, а не " + std::to_string(av));
    else
      avOk = true;
    // Not trimmed: the answer must be exactly one byte, so "1" followed by a blank is an error.
    std::string ca = plain.Value(sec, "Ca");
    if (!plain.Has(sec, "Ca"))
      Add(problems, kError, sec, "Ca", "нет номера правильного ответа");
    else if (ca.size() != 1 || ca[0] < '1' || ca[0] > '5')
      Add(problems, kError, sec, "Ca",
          "правильный ответ должен быть ровно одной цифрой от 1 до 5, а не " + Shown(ca), 0,
          !Readable(ca) || ca.size() > 20);
    else if (avOk && ca[0] - '0' > av)
      Add(problems, kError, sec, "Ca",
          "правильный ответ " + ca + " больше числа вариантов Av = " + std::to_string(av));
  }
}

TTestFileEncoding DetectTestFileEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return TTestFileEncoding::Utf8Bom;
  bool ascii = true;
  for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII is the same in both encodings and is called Windows-1251, which spares a
  // conversion. Russian text in Windows-1251 is rarely valid UTF-8: "Тест" is D2 E5 F1 F2, and D2
  // would need a byte from 80 to BF after it.
  return !ascii && ValidUtf8(bytes) ? TTestFileEncoding::Utf8 : TTestFileEncoding::Cp1251;
}

std::string EncodingName(TTestFileEncoding encoding) {
  switch (encoding) {
    case TTestFileEncoding::Cp1251: return "Windows-1251";
    case TTestFileEncoding::Utf8: return "UTF-8";
    case TTestFileEncoding::Utf8Bom: return "UTF-8 с меткой порядка байтов";
  }
  return {};
}

std::string TestFileBytesToAnsi(std::string bytes) {
  switch (DetectTestFileEncoding(bytes)) {
    case TTestFileEncoding::Cp1251: return bytes;
    case TTestFileEncoding::Utf8: return Utf8ToAnsi(bytes);
    // The three mark bytes are dropped, or the first line would not begin with "[".
    case TTestFileEncoding::Utf8Bom: return Utf8ToAnsi(std::string_view(bytes).substr(3));
  }
  return bytes;
}

// The reader gets the same conversion that CheckTestFile applies to its own bytes, so both views
// of a file agree on its encoding.
TIniFile OpenTestFile(const std::string& path) { return TIniFile(path, TestFileBytesToAnsi); }

TTestDocument ReadTestAsTester(const std::string& path, const TFieldDecrypter& decrypt) {
  const TIniFile ini = OpenTestFile(path);
  TTestDocument doc;
  for (const std::string& section : ini.ReadSections()) {
    TSection s{section, {}, 0};
    for (const std::string& k : ini.ReadSection(section)) {
      std::string value = ini.ReadString(section, k, "");
      if (IsEncryptedTestKey(k)) value = decrypt(value);
      s.entries.push_back(TEntry{k, value, 0});
    }
    doc.sections.push_back(std::move(s));
  }
  return doc;
}

TProblems CheckTestFile(const std::string& path, const TFieldDecrypter& decrypt,
                        TTestFileEncoding* encoding) {
  TProblems problems;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    Add(problems, kError, "", "", "это папка, а не файл теста");
    return problems;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A failed size query is not reported here; opening the file below then decides.
  if (!ec && size > kMaxTestFileBytes) {
    Add(problems, kError, "", "", "файл размером " + std::to_string(size) + " байт не может быть тестом");
    return problems;
  }
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  bool ok = f != nullptr;
  if (f != nullptr) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    // fread gives 0 both at the end of the file and on an error; only ferror tells them apart, and
    // it must be asked before the file is closed.
    ok = std::ferror(f) == 0;
    std::fclose(f);
  }
  if (!ok) {
    Add(problems, kError, "", "", "файл не удалось открыть или прочитать");
    return problems;
  }
  // Must come before the next step, which moves `bytes` away. On the early returns above,
  // `encoding` is left as the caller set it.
  if (encoding != nullptr) *encoding = DetectTestFileEncoding(bytes);
  // Called only for the problems it adds, which carry line numbers; the values are judged from the
  // second reading.
  ParseTestFile(TestFileBytesToAnsi(std::move(bytes)), problems);
  ValidateTest(ReadTestAsTester(path, decrypt), problems);
  return problems;
}

}  // namespace quor

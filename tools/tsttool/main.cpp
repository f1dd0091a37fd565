// tsttool: makes and checks test files for the tester.
//   tsttool keygen  [--force] TESTER_KEY AUTHOR_KEY
//   tsttool encrypt [--encoding auto|utf8|cp1251] AUTHOR_KEY SOURCE.ini OUT.tst
//   tsttool decrypt [--encoding utf8|cp1251] TESTER_KEY IN.tst [OUT.ini|-]
//   tsttool check   TESTER_KEY FILE.tst...
// Exit status: 0 success, 1 the input has problems, 2 wrong use or a file that cannot be read.
// Every command answers --help.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "tester/core/TestCrypt.h"
#include "tools/tsttool/TstAuthoring.h"

namespace {

using namespace quor;
using namespace quor::tsttool;

// The order matters in Check, where kUsage outranks kProblems.
constexpr int kOk = 0, kProblems = 1, kUsage = 2;

struct TCommandHelp {
  const char* name;
  const char* text;
};
// Feeds both the full usage text and the help of single commands. The names must match those
// compared in main: a command absent from this table would not answer --help.
const TCommandHelp kCommands[] = {
    {"keygen",
     "  tsttool keygen  [--force] TESTER_KEY AUTHOR_KEY\n"
     "      новая пара ключей: ключ тестера (кладётся рядом с программой) и ключ автора;\n"
     "      существующие файлы перезаписываются только с --force\n"},
    {"encrypt",
     "  tsttool encrypt [--encoding auto|utf8|cp1251] AUTHOR_KEY ИСХОДНИК.ini ТЕСТ.tst\n"
     "      открытый текст теста в файл теста с зашифрованными Q и Ca; исходник с ошибками\n"
     "      или не в указанной кодировке не шифруется\n"},
    {"decrypt",
     "  tsttool decrypt [--encoding utf8|cp1251] TESTER_KEY ТЕСТ.tst [ИСХОДНИК.ini|-]\n"
     "      обратно в открытый текст (по умолчанию в UTF-8 на стандартный вывод)\n"},
    {"check",
     "  tsttool check   TESTER_KEY ТЕСТ.tst...\n"
     "      проверяет файлы тестов так, как их проверяет и прочтёт тестер, и называет кодировку\n"},
};
const char kExitText[] =
    "Код выхода: 0 успешно, 1 во входных файлах есть ошибки, 2 неверный вызов или файл\n"
    "не удалось прочитать.\n";

std::string UsageText() {
  std::string text = "Использование:\n";
  for (const TCommandHelp& c : kCommands) text += c.text;
  return text + kExitText;
}

// The help of one command, or nullptr for an unknown one.
const char* CommandHelp(const std::string& name) {
  for (const TCommandHelp& c : kCommands)
    if (name == c.name) return c.text;
  return nullptr;
}

// Starts after the command name and looks at every argument, so a help request wins even behind
// complete arguments and nothing is written.
bool AsksForHelp(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

struct TArgs {
  std::vector<std::string> positional;
  bool force = false;
  // Empty means that no encoding was given; EncodingOf then picks the default of the command.
  std::string encoding;
};

// Raises quor::Exception (UTF-8 text) on an unknown option.
TArgs ParseArgs(int argc, char** argv, int first, bool allowForce, bool allowEncoding) {
  TArgs args;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (allowForce && a == "--force") {
      args.force = true;
    } else if (allowEncoding && (a == "--encoding" || a.rfind("--encoding=", 0) == 0)) {
      // Accepts the name as the next argument or after "=". The prefix "--encoding=" is 11
      // characters long, hence the substr below.
      if (a == "--encoding") {
        if (i + 1 >= argc) throw Exception("после --encoding нужно имя кодировки");
        args.encoding = argv[++i];
      } else {
        args.encoding = a.substr(11);
      }
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      // Also reached by --force or --encoding in a command that does not take them. A lone "-" is
      // let through as a positional argument, because decrypt uses it for standard output.
      throw Exception("неизвестный параметр " + a);
    } else {
      args.positional.push_back(a);
    }
  }
  return args;
}

std::string ReadBytes(const std::string& path) {
  std::error_code ec;
  // On Linux fopen can open a folder for reading and fails only at the first read, so folders are
  // caught here with a clearer message. If the query itself fails, fopen below reports the path.
  if (std::filesystem::is_directory(path, ec)) throw Exception("\"" + path + "\" — это папка");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw Exception("не удалось открыть \"" + path + "\"");
  std::string out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (!ok) throw Exception("не удалось прочитать \"" + path + "\"");
  return out;
}

// Writes through a temporary file and a rename, so a failed run leaves no half-written file.
void WriteBytes(const std::string& path, const std::string& bytes) {
  // The temporary file lies beside the target, so the rename stays within one file system and can
  // replace the old file in one step.
  std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes the last bytes, so its result must be known before the rename puts the file in
  // place.
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, path, ec);
  if (!ok || ec) {
    // Runs for a failed open, write, close or rename alike; an error from the removal itself is
    // ignored, as the exception below matters more.
    std::filesystem::remove(tmp, ec);
    throw Exception("не удалось записать \"" + path + "\"");
  }
}

// Problems of one file on stderr; returns true when there were errors.
bool Report(const std::string& file, const TProblems& problems) {
  // Warnings are printed as well, but only errors make the result true.
  for (const TProblem& p : problems) std::cerr << file << ": " << FormatProblem(p) << "\n";
  return HasErrors(problems);
}

int Keygen(const TArgs& args) {
  if (args.positional.size() != 2) throw Exception("keygen: нужны два имени файла");
  const std::string& testerPath = args.positional[0];
  const std::string& authorPath = args.positional[1];
  // Both names are checked before a key is generated, so a refusal for either one leaves both
  // files as they were.
  for (const std::string& p : {testerPath, authorPath}) {
    std::error_code ec;
    if (!args.force && std::filesystem::exists(p, ec))
      throw Exception("файл \"" + p + "\" уже есть; старый ключ не перезаписывается (--force)");
  }
  std::random_device device;
  // random_device yields 32 bits at a time, so two draws are joined into each 64-bit word. The
  // lambda refers to `device`, which must outlive the call.
  TKeyPair pair = GenerateKeyPair([&device] {
    return (static_cast<std::uint64_t>(device()) << 32) | device();
  });
  SaveTesterKey(testerPath, pair.testerKey);
  SaveAuthorKey(authorPath, pair.authorKey);
  std::cout << "Ключ тестера: " << testerPath << " (положите рядом с программой tester под именем "
            << kTesterKeyFileName << ")\n"
            << "Ключ автора:  " << authorPath << " (для tsttool encrypt)\n"
            << "Модуль " << pair.authorKey.n.BitLength() << " бит.\n";
  return kOk;
}

TSourceEncoding EncodingOf(const std::string& name, bool allowAuto) {
  // Decrypt passes false for allowAuto: its encoding is that of the output, where there is nothing
  // to detect, so UTF-8 is the default.
  if (name.empty()) return allowAuto ? TSourceEncoding::Auto : TSourceEncoding::Utf8;
  if (allowAuto && name == "auto") return TSourceEncoding::Auto;
  if (SameText(name, "utf8") || SameText(name, "utf-8")) return TSourceEncoding::Utf8;
  if (SameText(name, "cp1251") || SameText(name, "windows-1251")) return TSourceEncoding::Cp1251;
  throw Exception("неизвестная кодировка \"" + name + "\" (utf8 или cp1251)");
}

int Encrypt(const TArgs& args) {
  if (args.positional.size() != 3)
    throw Exception("encrypt: нужны ключ автора, исходник и имя файла теста");
  // Resolved before any file is opened, so a misspelt encoding is reported ahead of a key or
  // source problem.
  TSourceEncoding encoding = EncodingOf(args.encoding, true);
  TAuthorKey key = LoadAuthorKey(args.positional[0]);
  const std::string& source = args.positional[1];
  TProblems problems;
  std::string ansi = SourceToAnsi(ReadBytes(source), encoding, problems);
  // Parsing goes on after encoding errors, so both kinds appear in one run.
  TTestDocument doc = ParsePlainSource(ansi, problems);
  // Validation and encryption each run only if no error has been found so far; warnings do not
  // stop them.
  if (!HasErrors(problems)) ValidateTest(doc, problems);
  std::string tst;
  std::random_device device;
  TRandom random = [&device] { return (static_cast<std::uint64_t>(device()) << 32) | device(); };
  // Passing `random` selects the random padding, so encrypting the same source twice gives
  // different files.
  if (!HasErrors(problems)) tst = MakeTestFile(doc, key, problems, &random);
  // Comes before the write, so an existing test file stays untouched when the source has errors.
  if (Report(source, problems)) {
    std::cerr << source << ": файл теста не записан\n";
    return kProblems;
  }
  WriteBytes(args.positional[2], tst);
  return kOk;
}

int Decrypt(const TArgs& args) {
  if (args.positional.size() != 2 && args.positional.size() != 3)
    throw Exception("decrypt: нужны ключ тестера и файл теста");
  TSourceEncoding encoding = EncodingOf(args.encoding, false);
  TTesterKey key = LoadTesterKey(args.positional[0]);
  const std::string& test = args.positional[1];
  ReadBytes(test);  // a missing or unreadable file is an error, not an empty test
  std::string plain = MakePlainSource(ReadTestAsTester(test, key));
  // MakePlainSource returns Windows-1251 text, so cp1251 output needs no conversion.
  if (encoding == TSourceEncoding::Utf8) plain = AnsiToUtf8(plain);
  if (args.positional.size() == 2 || args.positional[2] == "-")
    std::cout << plain;
  else
    WriteBytes(args.positional[2], plain);
  return kOk;
}

int Check(const TArgs& args) {
  if (args.positional.size() < 2) throw Exception("check: нужны ключ тестера и файлы тестов");
  // A key that cannot be loaded ends the whole command through the handler in main, whereas a bad
  // test file only affects the status and the loop goes on.
  TTesterKey key = LoadTesterKey(args.positional[0]);
  int status = kOk;
  for (std::size_t i = 1; i < args.positional.size(); ++i) {
    const std::string& file = args.positional[i];
    try {
      // Called only for its exception; the bytes are dropped and CheckTestFile reads the file by
      // its path.
      ReadBytes(file);
    } catch (const Exception& e) {
      std::cerr << file << ": ошибка: " << e.Message() << "\n";
      status = kUsage;
      continue;
    }
    TTestFileEncoding encoding = TTestFileEncoding::Cp1251;
    const TProblems problems = CheckTestFile(file, key, &encoding);
    if (Report(file, problems)) {
      // Keeps an earlier kUsage: an unreadable file and a faulty one give 2 in either order, a
      // faulty and a good one give 1.
      if (status == kOk) status = kProblems;
      continue;
    }
    // Report found no errors, so what is left in the list are warnings.
    std::size_t warnings = problems.size();
    std::cout << file << ": в порядке, вопросов "
              << AnsiToUtf8(OpenTestFile(file).ReadString("Global", "Aq", "")) << ", кодировка "
              << EncodingName(encoding)
              << (warnings ? ", предупреждений " + std::to_string(warnings) : std::string()) << "\n";
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << UsageText();
    return kUsage;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << UsageText();
    return kOk;
  }
  // Has to come before ParseArgs, which would reject --help as an unknown option. For an unknown
  // command CommandHelp gives nullptr, and the error below is printed instead.
  if (const char* help = CommandHelp(command); help != nullptr && AsksForHelp(argc, argv)) {
    std::cout << "Использование:\n" << help << kExitText;
    return kOk;
  }
  try {
    // The two flags say whether the command accepts --force and --encoding, in that order.
    if (command == "keygen") return Keygen(ParseArgs(argc, argv, 2, true, false));
    if (command == "encrypt") return Encrypt(ParseArgs(argc, argv, 2, false, true));
    if (command == "decrypt") return Decrypt(ParseArgs(argc, argv, 2, false, true));
    if (command == "check") return Check(ParseArgs(argc, argv, 2, false, false));
    std::cerr << "tsttool: неизвестная команда \"" << command << "\"\n" << UsageText();
    return kUsage;
  } catch (const Exception& e) {
    // Texts from the key loaders are ANSI; the tool's own are UTF-8.
    std::string text = e.Message();
    // A text that decodes without U+FFFD is taken as UTF-8 and printed unchanged; other texts are
    // converted from ANSI. Pure ASCII is the same in both.
    bool utf8 = Utf8ToWide(text).find(u'\uFFFD') == std::u16string::npos;
    std::cerr << "tsttool: " << (utf8 ? text : AnsiToUtf8(text)) << "\n";
    return kUsage;
  } catch (const std::exception& e) {
    std::cerr << "tsttool: " << e.what() << "\n";
    return kUsage;
  }
}

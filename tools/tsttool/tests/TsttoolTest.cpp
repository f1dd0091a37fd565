// Runs the built tsttool the way authors do and reads its results with the tester's own code.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/rtl/IniFile.h"
#include "platform/rtl/Strings.h"
#include "tester/core/TestCrypt.h"
#include "tools/tsttool/TstAuthoring.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Runs the built command-line tool through the shell and judges it by exit status, captured output
// and the files it leaves. The fixture gives each test an empty scratch directory, where keys,
// sources, encrypted tests and the captured streams lie side by side. A test first makes a key
// pair with Keygen, writes its input, calls Run and then looks at the TRun. Where the content
// matters, the encrypted fields are read back in this process with TIniFile and DecryptTestField,
// so the tool is not checked only against itself.
struct TRun {
  int status = -1;  // exit status; -1 when the tool did not exit normally (a crash)
  std::string out, err;
};

class TsttoolTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time apart. Tests within one process
  // share the path, so whatever is left there is removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quor_tsttool_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The path comes back unquoted. Callers that put it into a command wrap it in single quotes for
  // the shell.
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // Binary mode keeps CR LF pairs and Windows-1251 bytes as they are on disk. A file that cannot
  // be opened gives an empty string.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next Run starts the tool.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(P(name), std::ios::binary) << bytes;
  }

  // The arguments go to the shell as they stand, so quoting is the caller's job. Each call
  // overwrites the files "out" and "err" in the scratch directory; tests must not use those names
  // for their own data.
  TRun Run(const std::string& args) const {
    std::string cmd = std::string("'") + QUOR_BIN_DIR + "/tsttool' " + args + " >'" + P("out") +
                      "' 2>'" + P("err") + "'";
    int raw = std::system(cmd.c_str());
    TRun r;
    // The exit code can be read only from a process that exited normally, and system() itself
    // returns -1 when it could not start one. In both cases status keeps its -1, which no test
    // expects.
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = Slurp(P("out"));
    r.err = Slurp(P("err"));
    return r;
  }

  // A failed assertion here ends only this helper; the calling test goes on with its next
  // statement.
  void Keygen(const std::string& tester = "tester.key", const std::string& author = "author.key") {
    TRun r = Run("keygen '" + P(tester) + "' '" + P(author) + "'");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  fs::path dir_;
};

// Aq and the number of [QuesN] sections agree by construction: aq = 2 gives [Ques1] and [Ques2],
// both with the same text and answer. The question must be a single line, since it is placed
// straight after "Q=".
std::string Source(int aq, const std::string& question, const std::string& answer) {
  std::string s = "[Global]\nName=Т\nClass=5\nQuarter=1\nSubject=С\nTopic=Т\nBook=К\nAq=" +
                  std::to_string(aq) + "\n";
  for (int i = 1; i <= aq; ++i)
    s += "\n[Ques" + std::to_string(i) + "]\nQ=" + question + "\nFN=Arial\nFS=14\nAv=5\nCa=" +
         answer + "\n";
  return s;
}

TEST_F(TsttoolTest, RandomTextsRoundTripThroughEncryptAndTheTestersDecryption) {
  // The fixed seed repeats the same texts and answers on each run. The keys come from the tool and
  // do not depend on it.
  std::mt19937_64 rng(42);
  // Each character is one UTF-16 unit, so picking by index cannot split one, and each exists in
  // Windows-1251, which the comparison below needs. The set includes ; = and quotes, which could
  // upset the reading of an INI value.
  const std::u16string letters =
      u"абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
      u"abcxyzXYZ0123456789 .,;:!?()+-*/=<>\"'«»№–—";
  for (int keyNo = 0; keyNo < 3; ++keyNo) {
    // keygen refuses to replace existing key files, and the rounds share one directory, so the old
    // pair has to go first.
    fs::remove(P("tester.key"));
    fs::remove(P("author.key"));
    Keygen();
    TTesterKey key = LoadTesterKey(P("tester.key"));
    for (int t = 0; t < 4; ++t) {
      // A multi-line question of random length; lines do not start with a blank because
      // the source trims the first line (continuation lines keep theirs).
      std::vector<std::u16string> lines(1 + rng() % 6);
      // The leading letter also rules out empty lines. With 0 to 59 random characters after it, a
      // line is 1 to 60 characters long.
      for (auto& line : lines) {
        line.push_back(u'Я');
        for (std::size_t n = rng() % 60; n > 0; --n) line.push_back(letters[rng() % letters.size()]);
      }
      // Written the way decrypt writes it, so that the decrypted text can be compared whole.
      std::string src = "[Global]\nName=Т\nClass=5\nQuarter=1\nSubject=С\nTopic=Т\nBook=К\nAq=1\n"
                        "\n[Ques1]\nQ=";
      std::u16string expected;
      // A single line that ends in a blank takes the block form too, as src must match the output
      // of decrypt exactly.
      if (lines.size() == 1 && lines[0].back() != u' ') {
        src += WideToUtf8(lines[0]) + "\n";
        expected = lines[0];
      } else {
        src += "\n";
        for (std::size_t i = 0; i < lines.size(); ++i) {
          src += "| " + WideToUtf8(lines[i]) + "\n";
          // The field joins its lines with CR LF and has none at the end, although the source file
          // itself uses plain LF.
          expected += (i ? u"\r\n" : u"") + lines[i];
        }
      }
      const std::string answer = std::to_string(1 + rng() % 5);
      src += "FN=Arial\nFS=14\nAv=5\nCa=" + answer + "\n";
      Write("src.ini", src);
      TRun r = Run("encrypt '" + P("author.key") + "' '" + P("src.ini") + "' '" + P("t.tst") + "'");
      ASSERT_EQ(r.status, 0) << r.err;
      TIniFile ini(P("t.tst"));
      EXPECT_EQ(DecryptTestField(ini.ReadString("Ques1", "Q", ""), key), WideToAnsi(expected));
      EXPECT_EQ(DecryptTestField(ini.ReadString("Ques1", "Ca", ""), key), answer);
      EXPECT_EQ(ini.ReadString("Global", "Name", ""), Utf8ToAnsi("Т"));  // Windows-1251
      // decrypt gives back the source (comments and blank lines aside).
      r = Run("decrypt '" + P("tester.key") + "' '" + P("t.tst") + "'");
      ASSERT_EQ(r.status, 0) << r.err;
      // This compares the whole text, so a change to the order of keys or the spacing that decrypt
      // writes needs the same change in src above.
      EXPECT_EQ(r.out, src);
    }
  }
}

TEST_F(TsttoolTest, CheckReportsEachProblemWithSectionAndKey) {
  Keygen();
  Write("good.ini", Source(3, "Вопрос 1) а 2) б 3) в", "3"));
  ASSERT_EQ(Run("encrypt '" + P("author.key") + "' '" + P("good.ini") + "' '" + P("good.tst") + "'").status, 0);
  TRun ok = Run("check '" + P("tester.key") + "' '" + P("good.tst") + "'");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("в порядке, вопросов 3"), std::string::npos) << ok.out;

  // Break the encrypted file as a careless hand edit would.
  std::string tst = Slurp(P("good.tst"));
  // Only the first match is changed, so the edits to Av and FS below land in [Ques1], the section
  // their expected messages name. The lambda must return void for ASSERT_NE to compile in it.
  auto replace = [&tst](const std::string& from, const std::string& to) {
    std::size_t at = tst.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    tst.replace(at, from.size(), to);
  };
  // Three sections remain while four are announced, hence the complaint about [Ques4].
  replace("Aq=3", "Aq=4");
  replace("Av=5", "Av=6");
  replace("FS=14", "FS=");
  // Searching from the section header skips the answer of [Ques1], which comes earlier in the
  // file.
  std::size_t ca2 = tst.find("Ca=", tst.find("[Ques2]"));
  // The 3 steps over "Ca=" and the 9 goes on into the encrypted value, so the damage falls inside
  // the field and not on its key.
  tst.insert(ca2 + 3 + 9, "Zq9");  // damaged answer field
  // One addition causes two reports: the section name is now there twice, and 2100 characters
  // exceed the 2047 the tester can read.
  tst += "[Ques3]\r\nQ=" + std::string(2100, 'A') + "\r\n";
  Write("bad.tst", tst);
  TRun bad = Run("check '" + P("tester.key") + "' '" + P("bad.tst") + "'");
  EXPECT_EQ(bad.status, 1);
  // All the messages are looked for in one run's output, so check has to go on after the first
  // problem it finds.
  for (const char* expected :
       {"[Ques4] нет раздела вопроса", "[Ques1] Av: вариантов должно быть от 3 до 5",
        "[Ques1] FS: \"\" не целое число", "[Ques2] Ca: правильный ответ должен быть",
        "[Ques3] Q: значение длиной 2100", "[Ques3] раздел повторяется"})
    EXPECT_NE(bad.err.find(expected), std::string::npos) << expected << "\n" << bad.err;

  // A test checked with another key: its answers do not decrypt.
  Keygen("other.key", "other-author.key");
  TRun other = Run("check '" + P("other.key") + "' '" + P("good.tst") + "'");
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("[Ques1] Ca: правильный ответ должен быть ровно одной цифрой от 1 до 5, "
                           "а не нечитаемые данные"),
            std::string::npos)
      << other.err;
}

TEST_F(TsttoolTest, BadInputGetsAClearMessageAndANonZeroExit) {
  Keygen();
  Write("src.ini", Source(1, "В", "1"));
  // The explicit length is needed because the literal starts with a zero byte, where a plain C
  // string would end at once. The 9 covers the eight bytes written out and the literal's own
  // terminator.
  Write("binary.ini", std::string("\0\xFF\xFE[\x01=\n\x80", 9));
  Write("broken.key", "Alphabet=abc\n");
  const std::string tk = "'" + P("tester.key") + "'", ak = "'" + P("author.key") + "'";
  struct Case {
    std::string args;
    int status;
    const char* message;
  };
  // Status 1 stands for test content that was turned down, 2 for a command that could not be
  // carried out: wrong arguments, an unsuitable key, or a file that cannot be read or written. The
  // decrypt rows with a bad key name an x.tst that does not exist, so they also require the key to
  // be examined first.
  const Case cases[] = {
      {"", 2, "Использование"},
      {"frobnicate", 2, "неизвестная команда"},
      {"keygen " + tk + " " + ak, 2, "уже есть"},
      {"keygen only-one", 2, "два имени"},
      {"encrypt " + ak + " '" + P("missing.ini") + "' '" + P("x.tst") + "'", 2, "не удалось открыть"},
      {"encrypt " + ak + " '" + P("binary.ini") + "' '" + P("x.tst") + "'", 1, "файл теста не записан"},
      {"encrypt " + tk + " '" + P("src.ini") + "' '" + P("x.tst") + "'", 2, "это ключ тестера"},
      {"encrypt --encoding koi8 " + ak + " '" + P("src.ini") + "' '" + P("x.tst") + "'", 2, "неизвестная кодировка"},
      {"encrypt " + ak + " '" + P("src.ini") + "' '" + P("no/such/dir/x.tst") + "'", 2, "не удалось записать"},
      {"decrypt '" + P("broken.key") + "' '" + P("x.tst") + "'", 2, "нет строки Exponent"},
      {"decrypt '" + P("nokey") + "' '" + P("x.tst") + "'", 2, "Не найден файл ключа тестера"},
      {"check " + ak + " '" + P("src.ini") + "'", 2, "это ключ автора тестов"},
      {"decrypt " + tk + " '" + P("missing.tst") + "'", 2, "не удалось открыть"},
      {"check " + tk + " '" + P("missing.tst") + "'", 2, "не удалось открыть"},
      {"check " + tk + " '" + P("src.ini") + "'", 1, "[Ques1] Ca"},
      {"check " + tk + " '" + P(".") + "'", 2, "папка"},
      // A source declared Windows-1251 that is UTF-8 would be written as mojibake.
      {"encrypt --encoding cp1251 " + ak + " '" + P("src.ini") + "' '" + P("x.tst") + "'", 1, "указана cp1251"},
      {"check --force " + tk, 2, "неизвестный параметр"},
  };
  for (const Case& c : cases) {
    TRun r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << c.args << "\n" << r.err;
  }
  // The encrypt cases that fail on their input name this file as output, so a refused run must not
  // leave even a partial one.
  EXPECT_FALSE(fs::exists(P("x.tst")));
  // Every command explains itself.
  for (const char* command : {"keygen", "encrypt", "decrypt", "check"}) {
    TRun r = Run(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    EXPECT_NE(r.out.find(std::string("tsttool ") + command), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Код выхода"), std::string::npos) << r.out;
  }
  // --force replaces a key pair on purpose.
  EXPECT_EQ(Run("keygen --force " + tk + " " + ak).status, 0);
}

TEST_F(TsttoolTest, Cp1251SourcesAndOutputs) {
  Keygen();
  Write("src.ini", Utf8ToAnsi(Source(1, "Сколько? 1) один 2) два 3) три", "2")));
  // No encoding is given, so encrypt has to recognise Windows-1251 by itself.
  ASSERT_EQ(Run("encrypt " + std::string("'") + P("author.key") + "' '" + P("src.ini") + "' '" +
                P("t.tst") + "'").status, 0);
  TRun r = Run("decrypt --encoding cp1251 '" + P("tester.key") + "' '" + P("t.tst") + "' '" +
               P("back.ini") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(P("back.ini")), Slurp(P("src.ini")));
}

// Teachers re-save test files in modern editors; check reads them as the tester does and says
// which encoding it found.
TEST_F(TsttoolTest, CheckReadsTestsResavedInUtf8AndNamesTheEncoding) {
  Keygen();
  Write("src.ini", Source(2, "Вопрос 1) а 2) б 3) в", "3"));
  ASSERT_EQ(Run("encrypt '" + P("author.key") + "' '" + P("src.ini") + "' '" + P("t.tst") + "'").status, 0);
  const std::string cp1251 = Slurp(P("t.tst"));
  Write("u8.tst", AnsiToUtf8(cp1251));
  Write("bom.tst", "\xEF\xBB\xBF" + AnsiToUtf8(cp1251));
  // The line end after "UTF-8" matters: without it the second entry would also accept the message
  // about a byte order mark.
  const std::pair<const char*, const char*> files[] = {
      {"t.tst", "кодировка Windows-1251\n"}, {"u8.tst", "кодировка UTF-8\n"},
      {"bom.tst", "кодировка UTF-8 с меткой порядка байтов"}};
  for (const auto& [file, encoding] : files) {
    TRun r = Run("check '" + P("tester.key") + "' '" + P(file) + "'");
    EXPECT_EQ(r.status, 0) << file << "\n" << r.err;
    EXPECT_NE(r.out.find(encoding), std::string::npos) << r.out;
  }
}

// Near the tester's 2047-character read limit the random padding gives way: every question the
// tester can read (its zero-padded field fits) can be made, and decrypts back whole.
TEST_F(TsttoolTest, EncryptMakesEveryQuestionTheTesterCanRead) {
  Keygen();
  const tsttool::TAuthorKey author = tsttool::LoadAuthorKey(P("author.key"));
  const TTesterKey key = LoadTesterKey(P("tester.key"));
  std::mt19937_64 rng(7);
  // The generator is captured by reference, so successive calls move along one sequence.
  tsttool::TRandom random = [&rng] { return rng(); };
  bool paddingGaveWay = false;
  for (std::size_t length = 1505; length <= 1535; ++length) {
    SCOPED_TRACE(length);
    const std::string question(length, 'x');
    const std::size_t zeroPadded = tsttool::EncryptTestField(question, author).size();
    // The range must contain a length that fits with zero padding but not with random padding.
    // Once one is found, the flag stays set and no more random trials are made.
    paddingGaveWay = paddingGaveWay || (zeroPadded <= 2047 &&
                                        tsttool::EncryptTestField(question, author, &random).size() > 2047);
    Write("src.ini", Source(1, question, "2"));
    TRun r = Run("encrypt '" + P("author.key") + "' '" + P("src.ini") + "' '" + P("t.tst") + "'");
    // A field of exactly 2047 characters still fits; from 2048 on the tool must refuse the source.
    if (zeroPadded > 2047) {
      EXPECT_EQ(r.status, 1);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    TIniFile ini(P("t.tst"));
    EXPECT_EQ(DecryptTestField(ini.ReadString("Ques1", "Q", ""), key), question);
  }
  // Without this check the loop could pass on lengths that never needed the fallback, for instance
  // after a change of key size.
  EXPECT_TRUE(paddingGaveWay);
}

}  // namespace
}  // namespace quor

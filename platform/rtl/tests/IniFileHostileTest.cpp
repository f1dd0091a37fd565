// Hostile test files: whatever the bytes, every read answers (a value, a number or the default)
// without crashing, and the answers are the ones the tester can rely on.
#include "platform/rtl/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace quor {
namespace {

namespace fs = std::filesystem;

class IniFileHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quor_ini_hostile_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "t.tst").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& content) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << content; }

  fs::path dir_;
  std::string path_;
};

TEST_F(IniFileHostile, QuestionCountsAreReadAsWrittenOrAsTheDefault) {
  // The tester takes its question count from "Aq"; a count no test can have still reads as
  // written (the tester then finds the questions missing), a count that is no int is the default.
  const struct {
    const char* aq;
    int expected;
  } cases[] = {
      {"1000000", 1000000}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
      {"2147483648", -7},   {"99999999999999999999", -7}, {"-5", -5},
      {"$FFFFFFFF", -1},    {"0x7FFFFFFF", 2147483647},  {"0x1FFFFFFFF", -7},
      {"", -7},             {"12abc", -7},               {"+", -7},
      {"$", -7},            {"  8  ", 8},                {"\"8\"", 8},
  };
  for (const auto& c : cases) {
    Write(std::string("[Global]\r\nAq=") + c.aq + "\r\n");
    EXPECT_EQ(TIniFile(path_).ReadInteger("Global", "Aq", -7), c.expected) << c.aq;
  }
  Write("[Global]\r\nAq=1000000\r\n[Ques1]\r\nQ=x\r\n");
  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Ques1000000", "Q", "none"), "none");
  EXPECT_FALSE(ini.SectionExists("Ques2"));
}

TEST_F(IniFileHostile, OverlongValuesAndLinesAreCut) {
  // A question of 100 KB, on one line and without any line end at all.
  const std::string big(100 * 1024, 'q');
  for (const std::string& tail : {std::string("\r\nCa=2\r\n"), std::string()}) {
    Write("[Ques1]\r\nQ=" + big + tail);
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("Ques1", "Q", ""), big.substr(0, TIniFile::kMaxValueLength));
    EXPECT_EQ(ini.ReadString("Ques1", "Ca", "-"), tail.empty() ? "-" : "2");
  }
  // A 100 KB key and section name: found by their full spelling, nothing cut.
  const std::string name(100 * 1024, 'k');
  Write("[" + name + "]\n" + name + "=v\n");
  EXPECT_EQ(TIniFile(path_).ReadString(name, name, ""), "v");
}

TEST_F(IniFileHostile, BrokenStructureStillReadsAsTheRulesSay) {
  const struct {
    const char* what;
    std::string content;
    std::string expectedQ;  // ReadString("Ques1", "Q", "<none>")
  } cases[] = {
      {"empty file", "", "<none>"},
      {"section header without ]", "[Ques1\nQ=a\n", "a"},
      {"only a [", "[\nQ=a\n", "<none>"},
      {"entries before any section", "Q=a\n[Ques1]\n", "<none>"},
      {"NUL bytes inside", std::string("[Ques1]\nQ=a\0b\n", 14), std::string("a\0b", 3)},
      {"NUL bytes in the name", std::string("[Ques\0" "1]\nQ=a\n", 14), "<none>"},
      {"lines ended by CR alone", "[Ques1]\rQ=a\rCa=1\r", "a"},
      {"a lone quote", "[Ques1]\nQ=\"\n", "\""},
      {"quotes that do not match", "[Ques1]\nQ=\"a'\n", "\"a'"},
      {"key without =", "[Ques1]\nQ\n", ""},
      {"second section of the same name", "[ques1]\nCa=1\n[QUES1]\nQ=late\n", "<none>"},
      {"bytes 0x80-0xFF", "[Ques1]\nQ=\xC0\xFF\x98\n", "\xC0\xFF\x98"},
  };
  for (const auto& c : cases) {
    Write(c.content);
    EXPECT_EQ(TIniFile(path_).ReadString("Ques1", "Q", "<none>"), c.expectedQ) << c.what;
  }
}

TEST_F(IniFileHostile, AFileThatCannotBeReadGivesTheDefaults) {
  // A folder in place of the test file, and a file that does not exist.
  fs::create_directories(dir_ / "folder.tst");
  for (const fs::path& p : {dir_ / "folder.tst", dir_ / "missing.tst"}) {
    TIniFile ini(p.string());
    EXPECT_EQ(ini.ReadInteger("Global", "Aq", -1), -1);
    EXPECT_TRUE(ini.ReadSections().empty());
  }
}

}  // namespace
}  // namespace quor

/*
 * Checks TIniFile against small files written for each case: which text a lookup returns, where
 * long values are cut, when an integer falls back to the default, and how sections and keys are
 * listed. The fixture owns a scratch folder and one file path; tests put content there with Write
 * and read it back through TIniFile. The content is written byte for byte, so line ends and
 * code-page text reach the reader exactly as the case spells them.
 */
#include "platform/rtl/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/rtl/Strings.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time apart. Tests within one process
  // share the folder name, so TearDown has to empty it: the missing-file test relies on path_ not
  // existing when it starts.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quor_ini_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "t.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
  // the content can be read by the very next line.
  void Write(const std::string& content) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
  }

  fs::path dir_;
  std::string path_;
};

// One lookup: `content` becomes the file, and `expected` is what ReadString gives for `section`
// and `ident`; `what` names the case when it fails.
struct ReadCase {
  const char* what;
  std::string content;
  std::string section;
  std::string ident;
  std::string expected;
};

TEST_F(IniFileTest, ReadStringFollowsProfileRules) {
  // Converted to one-byte ANSI text, so that matching without regard to case is tried on Cyrillic
  // bytes and not just on ASCII letters.
  const std::string cyrGlobal = Utf8ToAnsi("[Тест]\r\nИмя=значение\r\n");
  const ReadCase cases[] = {
      {"plain value", "[Global]\r\nName=Algebra\r\n", "Global", "Name", "Algebra"},
      {"section and key case", "[global]\r\nNAME=x\r\n", "Global", "Name", "x"},
      {"Cyrillic names case", cyrGlobal, Utf8ToAnsi("тЕСТ"), Utf8ToAnsi("иМЯ"),
       Utf8ToAnsi("значение")},
      {"blanks around value and name", "[S]\n  Key  =   a b  \t\n", "S", "Key", "a b"},
      {"blanks around section header", "  [ S ]  \nK=v\n", "S", "K", "v"},
      {"text after first =", "[S]\nK=a=b==c\n", "S", "K", "a=b==c"},
      {"double quotes removed", "[S]\nK=\"quoted  \"\n", "S", "K", "quoted  "},
      {"single quotes removed", "[S]\nK='q'\n", "S", "K", "q"},
      {"only one pair removed", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\""},
      {"unmatched quotes kept", "[S]\nK=\"x'\n", "S", "K", "\"x'"},
      {"lone quote kept", "[S]\nK=\"\n", "S", "K", "\""},
      {"first key wins", "[S]\nK=1\nk=2\n", "S", "K", "1"},
      {"first section wins", "[S]\nA=1\n[T]\nK=t\n[s]\nK=2\n", "S", "K", "<def>"},
      {"first section value", "[S]\nK=1\n[S]\nK=2\n", "S", "K", "1"},
      {"key in other section", "[S]\nA=1\n[T]\nK=2\n", "S", "K", "<def>"},
      {"missing section", "[S]\nK=1\n", "X", "K", "<def>"},
      {"missing key", "[S]\nK=1\n", "S", "L", "<def>"},
      {"empty value is not default", "[S]\nK=\n", "S", "K", ""},
      {"key without =", "[S]\nK\n", "S", "K", ""},
      {"entry before any section", "K=0\n[S]\nK=1\n", "S", "K", "1"},
      {"LF, CR LF and no final break", "[A]\nX=1\r\n[S]\r\nK=last", "S", "K", "last"},
      {"header without ]", "[S\nK=1\n", "S", "K", "1"},
  };
  // No case's content holds "<def>", so a key that is present but empty ("") can be told from a
  // key that was not found.
  for (const ReadCase& c : cases) {
    Write(c.content);
    EXPECT_EQ(TIniFile(path_).ReadString(c.section, c.ident, "<def>"), c.expected) << c.what;
  }
}

TEST_F(IniFileTest, LongValueIsCutTo2047Characters) {
  std::string longValue(3000, 'a');
  // Index 2046 is the 2047th character, the last one kept; together with the size check it shows
  // that the start of the value survives, not some other stretch.
  longValue[2046] = 'z';
  Write("[Global]\r\nBook=" + longValue + "\r\nName=after\r\n");
  TIniFile ini(path_);
  std::string got = ini.ReadString("Global", "Book", "");
  ASSERT_EQ(got.size(), 2047u);
  EXPECT_EQ(got.back(), 'z');
  // The 953 characters cut off are dropped, not taken for a further line, so the next key still
  // reads.
  EXPECT_EQ(ini.ReadString("Global", "Name", ""), "after");
  // The cut applies to the value without its quotes.
  Write("[S]\nK=\"" + std::string(2047, 'b') + "\"\n");
  // With its quotes the value is 2049 characters long. Cutting before removing them would lose the
  // closing quote and leave the opening one in the result.
  EXPECT_EQ(ini.ReadString("S", "K", ""), std::string(2047, 'b'));
}

TEST_F(IniFileTest, MissingFileReadsAsDefaultAndFileIsReadAfreshEachTime) {
  // The same object is used through all the changes below, and it is created before the file
  // exists. A reader that loaded the file once in its constructor would fail from the first Write
  // on.
  TIniFile ini(path_);
  EXPECT_EQ(ini.FileName(), path_);
  EXPECT_EQ(ini.ReadString("Global", "Aq", "none"), "none");
  EXPECT_FALSE(ini.SectionExists("Global"));
  EXPECT_TRUE(ini.ReadSections().empty());
  Write("[Global]\nAq=3\n");
  EXPECT_EQ(ini.ReadString("Global", "Aq", ""), "3");
  Write("[Global]\nAq=4\n");
  EXPECT_EQ(ini.ReadString("Global", "Aq", ""), "4");
  fs::remove(path_);
  EXPECT_EQ(ini.ReadString("Global", "Aq", ""), "");
  // A folder in place of the file reads like a missing file.
  fs::create_directory(path_);
  EXPECT_EQ(ini.ReadString("Global", "Aq", "d"), "d");
}

TEST_F(IniFileTest, ReadIntegerConvertsOrGivesDefault) {
  // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int and the
  // minus sign is applied only afterwards. "$FFFFFFFF" is a real conversion to -1 that happens to
  // equal the default used here.
  const std::pair<std::string, int> cases[] = {
      {"12", 12},          {"-7", -7},        {"+5", 5},
      {"0x1F", 31},        {"$ff", 255},      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},       {"2147483648", -1},
      {"$FFFFFFFF", -1},   {"", -1},          {"1 2", -1},
      {"12a", -1},         {"-", -1},         {"\"8\"", 8},
  };
  for (const auto& [text, expected] : cases) {
    Write("[S]\nK=" + text + "\n");
    EXPECT_EQ(TIniFile(path_).ReadInteger("S", "K", -1), expected) << text;
  }
}

TEST_F(IniFileTest, SectionsAndKeysAreListedOnceInFileOrder) {
  Write("[Global]\nName=a\nAq=2\nname=b\n[Ques1]\nQ=x\n[EMPTY]\n[global]\nExtra=1\n");
  TIniFile ini(path_);
  // "Global" and "global" count as one section, listed with the first spelling. The keys come from
  // the first block alone: "Extra" in the later block is left out, and "name" is a repeat of
  // "Name".
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Global", "Ques1", "EMPTY"}));
  EXPECT_EQ(ini.ReadSection("GLOBAL"), (std::vector<std::string>{"Name", "Aq"}));
  EXPECT_TRUE(ini.SectionExists("ques1"));
  EXPECT_FALSE(ini.SectionExists("Empty"));  // present but without keys
  EXPECT_FALSE(ini.SectionExists("Ques2"));
}

}  // namespace
}  // namespace quor

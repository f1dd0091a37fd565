// The shared check of test files: which encoding a file is read in, and files that cannot be
// tests at all.
#include "tester/core/TestCheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/rtl/Strings.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

TEST(TestCheck, EncodingOfTheBytes) {
  const std::string cyrillic = Utf8ToAnsi("[Global]\r\nName=Дроби и проценты\r\n");
  struct Case {
    const char* name;
    std::string bytes;
    TTestFileEncoding expected;
  };
  const Case cases[] = {
      {"Windows-1251 Cyrillic", cyrillic, TTestFileEncoding::Cp1251},
      {"ASCII only", "[Global]\r\nName=Test\r\n", TTestFileEncoding::Cp1251},
      {"UTF-8", AnsiToUtf8(cyrillic), TTestFileEncoding::Utf8},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + AnsiToUtf8(cyrillic), TTestFileEncoding::Utf8Bom},
      {"BOM before ASCII", "\xEF\xBB\xBF[Global]\r\n", TTestFileEncoding::Utf8Bom},
      {"UTF-8 cut in a character", AnsiToUtf8(cyrillic).substr(0, 16), TTestFileEncoding::Cp1251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectTestFileEncoding(c.bytes), c.expected);
    // Whatever the encoding, the tester reads the same ANSI text.
    if (c.expected != TTestFileEncoding::Cp1251 && c.bytes.size() > 20) {
      EXPECT_EQ(TestFileBytesToAnsi(c.bytes), cyrillic);
    }
  }
}

TEST(TestCheck, FilesThatCannotBeTests) {
  const fs::path dir = fs::temp_directory_path() / ("quor_testcheck_" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder.tst");
  const auto decrypt = [](const std::string& field) { return field; };
  {
    std::ofstream big(dir / "big.tst", std::ios::binary);
    big << "[Global]\r\nAq=1\r\n" << std::string(5u << 20, 'x');
  }
  for (const char* name : {"folder.tst", "missing.tst", "big.tst"}) {
    SCOPED_TRACE(name);
    const TProblems problems = CheckTestFile((dir / name).string(), decrypt);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].level, TProblem::TLevel::Error);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quor

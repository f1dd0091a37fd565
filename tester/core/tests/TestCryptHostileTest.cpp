// Hostile field texts and key files. A field always decrypts to some text, never longer than
// its blocks can hold; a key file is loaded or refused with a message naming the file and fault.
#include "tester/core/TestCrypt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/Strings.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// The demo key pair's tester half (demo/tester.key).
const TTesterKey kDemoKey{kDefaultKeyAlphabet, "yGBec_Tepz", "jrYmsS-S-jRCxrAF3z8zpD_h4pwed6HqiiZWMVsa"};
// "1" encrypted with the demo author key.
const std::string kFieldOne = "Cr6bqJMDhI4NCehiYRH7fOJh3/v2gSIbiSE5TWiZ";

TEST(TestCryptHostile, AnyFieldTextDecryptsToBoundedText) {
  // A control for the cases below: key and field belong together, so a failure further down comes
  // from the hostile text and not from a mismatched key.
  ASSERT_EQ(DecryptTestField(kFieldOne, kDemoKey), "1");
  std::string flipped = kFieldOne;
  // The replacement differs from whatever stood there, here 'J' becomes 'A'. The field keeps its
  // 40 characters and so stays one block, but with other cipher bits.
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      "",
      "====",
      "=",
      "A",
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // zero blocks: no marker
      "////////////////////////////////////////",  // blocks at or above the modulus
      std::string("\0\0\0\xFF\x80", 5),
      "не Base64 вовсе",
      flipped,
      kFieldOne + kFieldOne,
      std::string(TIniFile::kMaxValueLength, '/'),  // the longest value a test file gives
  };
  for (const auto& field : cases) {
    std::string plain;
    ASSERT_NO_THROW(plain = DecryptTestField(field, kDemoKey)) << field;
    // Each 240-bit block of the field (the demo modulus has 240 bits) gives at most 240 bits.
    const size_t blocks = (DecodeBase64(field).size() * 8 + 239) / 240;
    // kFieldOne is 40 Base64 characters, 30 bytes or 240 bits: (240 + 239) / 240 = 1 block, so at
    // most 30 bytes of text. Written twice it makes 2 blocks and a limit of 60. An empty field
    // makes 0 blocks, so its text must be empty.
    EXPECT_LE(plain.size(), blocks * 30) << field;
  }
  EXPECT_EQ(DecryptTestField("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", kDemoKey), "");
}

// Gives the message just as it was thrown, in ANSI, so a caller comparing Russian text converts it
// first. Only Exception is caught; another type would escape and fail the test.
std::string MessageOfLoad(const std::string& path) {
  try {
    LoadTesterKey(path);
    return "loaded";
  } catch (const Exception& e) {
    return e.Message();
  }
}

class TesterKeyHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder,
    // which TearDown deletes whole.
    dir_ = fs::temp_directory_path() / ("quor_key_hostile_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "tester.key").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Load(const std::string& content) {
    // The temporary stream dies at the end of this statement, which closes the file before
    // LoadTesterKey reads it. Binary mode keeps NUL bytes and line ends as given, and trunc drops
    // the text of the previous case.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    try {
      LoadTesterKey(path_);
      return "loaded";
    } catch (const Exception& e) {
      return AnsiToUtf8(e.Message());
    }
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(TesterKeyHostile, DamagedKeyFilesAreRefusedWithTheirFault) {
  const std::string a = std::string("Alphabet=") + kDefaultKeyAlphabet + "\n";
  // The truncated case takes n.substr(0, 20): the 8 characters of "Modulus=" and 12 of the value,
  // hence the 12 in its expected message.
  const std::string e = "Exponent=yGBec_Tepz\n", n = "Modulus=jrYmsS-S-jRCxrAF3z8zpD_h4pwed6HqiiZWMVsa\n";
  const std::string damaged = "Файл ключа тестера \"" + path_ + "\" повреждён: ";
  const struct {
    const char* what;
    std::string content;
    std::string answer;
  } cases[] = {
      {"sound", a + e + n, "loaded"},
      {"empty", "", damaged + "нет строки Alphabet=."},
      {"truncated in the modulus", a + e + n.substr(0, 20), damaged + "значение Modulus должно состоять из 40 символов, а в нём 12."},
      {"modulus line missing", a + e, damaged + "нет строки Modulus=."},
      {"binary bytes", std::string("\x7F" "ELF\0\1\2\3", 8), damaged + "строка 1 не понятна (ожидаются строки Alphabet=, Exponent= и Modulus=)."},
      {"a line twice", a + e + e + n, damaged + "строка Exponent встречается дважды."},
      {"short alphabet", "Alphabet=abc\n" + e + n, damaged + "алфавит ключа должен состоять из 64 символов, а в нём 3."},
      {"alphabet with a repeat", "Alphabet=" + std::string(kDefaultKeyAlphabet).substr(0, 63) + "Q\n" + e + n,
       damaged + "символ \"Q\" встречается в алфавите ключа дважды."},
      {"exponent of zeros", a + "Exponent=QQQQQQQQQQ\n" + n, damaged + "показатель Exponent равен нулю."},
      {"even modulus", a + e + "Modulus=jrYmsS-S-jRCxrAF3z8zpD_h4pwed6HqiiZWMVsQ\n", damaged + "модуль Modulus чётный, а он должен быть нечётным."},
      {"the author's key", "PublicExponent=90b6\nModulus=d096\n",
       "Файл \"" + path_ + "\" — это ключ автора тестов, а нужен ключ тестера (tester.key)."},
      {"larger than 64 KB", a + e + n + std::string(70 * 1024, '#'), damaged + "он слишком велик."},
  };
  // The whole message is compared, so a change of wording in the loader has to be repeated in the
  // table above.
  for (const auto& c : cases) EXPECT_EQ(Load(c.content), c.answer) << c.what;
}

TEST_F(TesterKeyHostile, AMissingKeyOrAFolderIsNamed) {
  EXPECT_EQ(AnsiToUtf8(MessageOfLoad((dir_ / "none.key").string())),
            "Не найден файл ключа тестера \"" + (dir_ / "none.key").string() +
                "\". Без него вопросы тестов не могут быть расшифрованы.");
  fs::create_directories(dir_ / "folder.key");
  // For a folder only the refusal is required; the wording is left open.
  EXPECT_NE(MessageOfLoad((dir_ / "folder.key").string()), "loaded");
}

}  // namespace
}  // namespace quor

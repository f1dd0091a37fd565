/*
 * Encrypts texts with an independent, bit-by-bit encryptor and checks that the tester's decryption
 * gives them back, then tries odd fields and key files. EncryptField turns a text into marker and
 * blocks, raises each block to the author's exponent and writes Base64, while KeyOf makes the
 * matching tester key from the same TKeyPair, so the two halves meet in DecryptTestField. Base64
 * and key texts are also tested by themselves. The key file tests share one temporary path per
 * test, write a file there and compare what LoadTesterKey returns or says.
 */
#include "tester/core/TestCrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// One modulus n with both exponents: EncryptBits raises to e, and KeyOf hands d to the tester key.
// Tests must take e and d from the same entry or nothing decrypts.
struct TKeyPair {
  const char* name;
  TBigInt n, e, d;
};

// Key pairs made outside the program (240-bit as used by real test files, and the small moduli
// where R takes its other forms).
const std::vector<TKeyPair>& KeyPairs() {
  // Tests pick entries by position, so the order matters. The first has the 30-byte modulus and
  // 7-byte d that the key file lengths need, and the second must keep 31 bits because a test below
  // fixes k = 31.
  static const std::vector<TKeyPair> pairs = {
      {"240-bit", TBigInt::FromHex("d2f997cfc7bf789430ff498422db530ec8999b26f177361329d51a41d1e3"),
       TBigInt::FromHex("596ae9cef87dcb0385d3b9684e17984ad2cf046db109bc476eddeda0ecbd"),
       TBigInt::FromHex("f5dfcb18b15165")},
      {"31-bit", TBigInt::FromHex("7abd4a8d"), TBigInt::FromHex("54570e4b"),
       TBigInt::FromHex("9fe63")},
      {"62-bit", TBigInt::FromHex("316f6c583efd759b"), TBigInt::FromHex("2da39e8ab89b3eb9"),
       TBigInt::FromHex("d770c328fdf261")},
      {"30-bit", TBigInt::FromHex("387ae6e9"), TBigInt::FromHex("aa3ceed"),
       TBigInt::FromHex("a7059")},
  };
  return pairs;
}

// Writes the highest bit of each byte first, so "A" (0x41) becomes 01000001.
std::string Bits(std::string_view bytes) {
  std::string s;
  for (char c : bytes)
    for (int b = 7; b >= 0; --b) s.push_back((static_cast<unsigned char>(c) >> b) & 1 ? '1' : '0');
  return s;
}

// Zeros in front leave the number unchanged. 11 bits padded to a multiple of 30 get 19 zeros; a
// text that already fits, an empty one included, comes back as it is.
std::string PadFront(std::string bits, std::size_t multiple) {
  if (bits.size() % multiple) bits.insert(0, multiple - bits.size() % multiple, '0');
  return bits;
}

// The encryptor's side of the block format, written from its description: marker "111", blocks
// of k - 1 plain bits, each written as k cipher bits.
std::string EncryptBits(std::string_view plain, const TBigInt& e, const TBigInt& n) {
  // Blocks take k - 1 bits because n has its top bit set: such a block is below 2^(k-1) and
  // therefore below n, so no value is lost in the modulus. With k = 31, "3" is 3 + 8 = 11 bits,
  // padded to one block of 30, encrypted to 31 bits and filled up to 32, that is 4 bytes.
  const std::size_t k = static_cast<std::size_t>(n.BitLength());
  std::string p = PadFront("111" + Bits(plain), k - 1), out;
  for (std::size_t i = 0; i < p.size(); i += k - 1) {
    TBigInt c;
    BigPowMod(TBigInt::FromBitText(p.substr(i, k - 1)), e, n, c);
    // A result may need fewer than k bits, and the blocks after it would shift if it were not
    // filled up. Zero is spelled out as k zeros, since PadFront adds nothing to an empty text.
    out += PadFront(c.IsZero() ? std::string(k, '0') : c.ToBitText(), k);
  }
  // The fill goes in front, so the blocks line up with the end of the bytes and not with their
  // start.
  return PadFront(out, 8);
}

std::string BitsToBytes(const std::string& bits) {
  std::string bytes;
  // A rest of fewer than 8 bits would be dropped; EncryptBits has already filled its result to
  // whole bytes.
  for (std::size_t i = 0; i + 8 <= bits.size(); i += 8)
    bytes.push_back(static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2)));
  return bytes;
}

std::string EncryptField(std::string_view plain, const TKeyPair& kp) {
  return EncodeBase64(BitsToBytes(EncryptBits(plain, kp.e, kp.n)));
}

TTesterKey KeyOf(const TKeyPair& kp, const std::string& alphabet = kDefaultKeyAlphabet) {
  // The exponent e stays out of the tester key, which can decrypt but holds nothing of the
  // encrypting half except n.
  return MakeTesterKey(alphabet, kp.d, kp.n);
}

TEST(TestCryptTest, Base64DecodingIsTolerant) {
  const std::pair<std::string, std::string> cases[] = {
      {"TWFu", "Man"},          {"TWE=", "Ma"},         {"TWE", "Ma"},
      {"TQ==", "M"},            {"TQ", "M"},            {"T Q = =", "M"},
      {"TW\r\nFu", "Man"},      {"TW=Fu", "Man"},       {"", ""},
      {"=", ""},                {"==", ""},             {"T", ""},
      {"!!TWFu??", "Man"},      {"/+8=", "\xFF\xEF"},
  };
  // Six bits come from each character and only full bytes count: "T" has 6 bits and gives nothing,
  // "TQ" has 12 and gives one byte. A '=' in the middle is passed over and does not end the text.
  for (const auto& [text, bytes] : cases) EXPECT_EQ(DecodeBase64(text), bytes) << text;
  EXPECT_EQ(EncodeBase64("Ma"), "TWE=");
  EXPECT_EQ(DecodeBase64(EncodeBase64(std::string("\0\x01\xFE\xFF\x80", 5))),
            std::string("\0\x01\xFE\xFF\x80", 5));
}

TEST(TestCryptTest, KeyTextsUseTheKeyAlphabet) {
  const std::string alphabet = kDefaultKeyAlphabet;
  // Position v stands for v: "Qm" = 000000 000001, the last 4 bits are dropped.
  EXPECT_EQ(DecodeKeyText("Qm", alphabet), std::string("\x00", 1));
  EXPECT_EQ(DecodeKeyText("QQQm", alphabet), std::string("\x00\x00\x01", 3));
  EXPECT_EQ(DecodeKeyText("QQ QmA", alphabet), std::string("\x00\x00\x01", 3));  // outside: skipped
  const TKeyPair& kp = KeyPairs()[0];
  TTesterKey key = KeyOf(kp);
  // The 7 bytes of d are 56 bits and need 10 characters of 6 bits, with 4 bits to spare. The 30
  // bytes of n are 240 bits and fill 40 characters exactly.
  ASSERT_EQ(key.exponentText.size(), 10u);
  ASSERT_EQ(key.modulusText.size(), 40u);
  EXPECT_EQ(TBigInt::FromBytes(DecodeKeyText(key.exponentText, alphabet)), kp.d);
  EXPECT_EQ(TBigInt::FromBytes(DecodeKeyText(key.modulusText, alphabet)), kp.n);
  EXPECT_THROW(MakeTesterKey(alphabet, kp.n, kp.n), Exception);  // d over 7 bytes
}

TEST(TestCryptTest, EdgeCasesOfTheBlockFormat) {
  for (const TKeyPair& kp : KeyPairs()) {
    SCOPED_TRACE(kp.name);
    TTesterKey key = KeyOf(kp);
    // The answer "3": exactly one byte, no trailing zero byte or blank.
    std::string three = EncryptField("3", kp);
    EXPECT_EQ(DecryptTestField(three, key), "3");
    // Padding removed, blank or line break inserted: same plain text.
    std::string unpadded = three.substr(0, three.find('='));
    // With the 31-bit key the field is 4 bytes, so "==" is cut off here. With the 240-bit key it
    // is 30 bytes, has no padding, and substr returns it whole.
    EXPECT_EQ(DecryptTestField(unpadded, key), "3");
    std::string spaced = three;
    spaced.insert(1, " ");
    EXPECT_EQ(DecryptTestField(spaced, key), "3");
    // A plain text beginning with 0xE0 (111 00000): the first "111" is still the marker.
    std::string e0 = "\xE0\xE0 text";
    EXPECT_EQ(DecryptTestField(EncryptField(e0, kp), key), e0);
    // Leading and trailing zero bytes survive.
    std::string zeros("\0\0A\0", 4);
    // The marker in front separates leading zero bytes of the text from the zeros that fill the
    // first block.
    EXPECT_EQ(DecryptTestField(EncryptField(zeros, kp), key), zeros);
  }
}

TEST(TestCryptTest, ZeroCipherBlockGivesKMinus1ZeroBits) {
  const TKeyPair& kp = KeyPairs()[1];  // 31 bits: blocks of 30 plain bits
  const std::size_t k = 31;
  // The 3 + 80 = 83 bits are filled with 7 zeros to 90. "X" ends at bit 18 and "Y" begins at bit
  // 82, so the middle block, bits 30 to 59, lies wholly in the zero bytes.
  std::string plain = std::string("X") + std::string(8, '\0') + "Y";
  std::string cipherBits = EncryptBits(plain, kp.e, kp.n);
  // 3 + 80 plain bits make three blocks; the middle one is all zeros, so is its cipher block.
  std::string blocks = cipherBits.substr(cipherBits.size() - 3 * k);
  ASSERT_EQ(blocks.substr(k, k), std::string(k, '0'));
  // DecryptBlocks is called directly, without Base64 and key texts. Were the zero block skipped,
  // 30 zero bits would be missing between "X" and "Y".
  EXPECT_EQ(DecryptBlocks(BitsToBytes(cipherBits), kp.d, kp.n), plain);
}

TEST(TestCryptTest, RandomTextsRoundTripUnderEveryKey) {
  // The fixed seed repeats the same texts on each run, so a failure can be found again by key name
  // and number. Lengths run from 0 to 199, with any byte value.
  std::mt19937_64 rng(31337);
  for (const TKeyPair& kp : KeyPairs()) {
    TTesterKey key = KeyOf(kp);
    for (int i = 0; i < 60; ++i) {
      std::string plain(rng() % 200, '\0');
      for (char& c : plain) c = static_cast<char>(rng() & 0xFF);
      ASSERT_EQ(DecryptTestField(EncryptField(plain, kp), key), plain) << kp.name << " #" << i;
    }
  }
}

TEST(TestCryptTest, FieldsThatAreNotOursYieldSomeTextWithoutFailing) {
  const TKeyPair& kp = KeyPairs()[0];
  TTesterKey key = KeyOf(kp);
  EXPECT_EQ(DecryptTestField("", key), "");
  EXPECT_EQ(DecryptTestField("====", key), "");
  EXPECT_EQ(DecryptTestField("AAAA", key), "");  // all-zero bits: no marker
  // Made with another key: arbitrary text, but it is not the answer.
  std::string other = EncryptField("2", KeyPairs()[2]);
  EXPECT_NE(DecryptTestField(other, key), "2");
  // The results are ignored on purpose: the check is that no call throws, which would fail the
  // test. Junk of 0 to 79 bytes includes characters outside Base64.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200; ++i) {
    std::string junk(rng() % 80, ' ');
    for (char& c : junk) c = static_cast<char>(rng() & 0xFF);
    (void)DecryptTestField(junk, key);
  }
  // A different key alphabet reads other numbers from the same texts (rotated by two places, so
  // that the modulus stays odd).
  std::string shuffled = kDefaultKeyAlphabet;
  // Each character now reads as its old value less 2, modulo 64: 3 becomes 1, and 0 becomes 62.
  // Odd values stay odd, so the last character of the modulus still makes it odd.
  std::rotate(shuffled.begin(), shuffled.begin() + 2, shuffled.end());
  TTesterKey wrongAlphabet = key;
  wrongAlphabet.alphabet = shuffled;
  EXPECT_NE(DecryptTestField(EncryptField("5", kp), wrongAlphabet), "5");
  // An even modulus cannot be used; it is refused, not looped on.
  TTesterKey even = key;
  // The character at position 0 stands for zero. The last two of the 40 characters hold the low 12
  // bits, so both being zero makes the modulus even without changing its length.
  even.modulusText.back() = kDefaultKeyAlphabet[0];
  even.modulusText[38] = kDefaultKeyAlphabet[0];
  EXPECT_THROW(DecryptTestField(EncryptField("1", kp), even), Exception);
}

class TesterKeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name differs from the one in the hostile file tests, so both fixtures can be
    // linked into one program.
    dir_ = fs::temp_directory_path() / ("quor_key_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / kTesterKeyFileName).string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Opening for output empties the file first, and the temporary stream closes it at the end of
  // the statement, before a load reads it.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string LoadError() {
    try {
      LoadTesterKey(path_);
    } catch (const Exception& e) {
      return AnsiToUtf8(e.Message());
    }
    // No expected fragment occurs in this text, so a file that loads by mistake fails its case.
    return "<loaded>";
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(TesterKeyFileTest, SavedKeyLoadsBackAndDecrypts) {
  const TKeyPair& kp = KeyPairs()[0];
  TTesterKey key = KeyOf(kp);
  SaveTesterKey(path_, key);
  TTesterKey loaded = LoadTesterKey(path_);
  EXPECT_EQ(loaded.alphabet, key.alphabet);
  EXPECT_EQ(loaded.exponentText, key.exponentText);
  EXPECT_EQ(loaded.modulusText, key.modulusText);
  EXPECT_EQ(DecryptTestField(EncryptField("4", kp), loaded), "4");
  // Hand-edited forms: BOM, CR LF, comments, blanks and other letter case in the names.
  Write("\xEF\xBB\xBF; edited\r\n\r\n  alphabet = " + key.alphabet + " \r\n# x\r\nMODULUS=" +
        key.modulusText + "\r\nExponent=" + key.exponentText + "\r\n");
  // The lines were also written in another order, Modulus before Exponent, so this shows that the
  // order is free.
  EXPECT_EQ(LoadTesterKey(path_).modulusText, key.modulusText);
}

TEST_F(TesterKeyFileTest, MalformedKeyFilesAreRefusedWithAClearMessage) {
  TTesterKey good = KeyOf(KeyPairs()[0]);
  auto file = [](const std::string& a, const std::string& e, const std::string& m) {
    return "Alphabet=" + a + "\nExponent=" + e + "\nModulus=" + m + "\n";
  };
  std::string dupAlphabet = good.alphabet;
  // Each text below is spoiled in one respect and keeps its right length, so that the length check
  // does not answer before the check being tested.
  dupAlphabet[5] = dupAlphabet[6];
  std::string evenModulus = good.modulusText;
  evenModulus[38] = evenModulus[39] = good.alphabet[0];
  std::string outside = good.exponentText;
  outside[3] = '!';
  std::string blankAlphabet = good.alphabet;
  blankAlphabet[10] = '\x7f';
  const std::pair<std::string, const char*> cases[] = {
      {file(good.alphabet.substr(1), good.exponentText, good.modulusText), "64 символов, а в нём 63"},
      {file(dupAlphabet, good.exponentText, good.modulusText), "встречается в алфавите ключа дважды"},
      {file(blankAlphabet, good.exponentText, good.modulusText), "недопустимый символ с кодом 127"},
      {file(good.alphabet, good.exponentText + "Q", good.modulusText), "Exponent должно состоять из 10"},
      {file(good.alphabet, good.exponentText, good.modulusText.substr(2)), "Modulus должно состоять из 40"},
      {file(good.alphabet, outside, good.modulusText), "которого нет в алфавите"},
      {file(good.alphabet, good.exponentText, evenModulus), "чётный"},
      {file(good.alphabet, std::string(10, good.alphabet[0]), good.modulusText), "равен нулю"},
      {"Alphabet=" + good.alphabet + "\nExponent=" + good.exponentText + "\n", "нет строки Modulus"},
      {file(good.alphabet, good.exponentText, good.modulusText) + "Modulus=x\n", "Modulus встречается дважды"},
      {"[Key]\n" + file(good.alphabet, good.exponentText, good.modulusText), "строка 1 не понятна"},
      {std::string(70000, '#'), "слишком велик"},
      {"", "нет строки Alphabet"},
  };
  for (const auto& [text, fragment] : cases) {
    Write(text);
    std::string error = LoadError();
    // Only a telling fragment is compared, but the path must appear in each message as well.
    EXPECT_NE(error.find(fragment), std::string::npos) << error;
    EXPECT_NE(error.find(path_), std::string::npos) << error;
  }
  fs::remove(path_);
  EXPECT_NE(LoadError().find("Не найден файл ключа тестера"), std::string::npos);
  // A folder now stands where the file was, so the name exists but cannot be read as a key.
  // TearDown removes it like the file.
  fs::create_directory(path_);
  EXPECT_NE(LoadError().find("ключа тестера"), std::string::npos);
}

}  // namespace
}  // namespace quor

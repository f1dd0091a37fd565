/*
 * Runs the authoring functions on seeded random engines, so keys, texts and padding repeat from
 * run to run. Fresh key pairs are used to encrypt fields and decrypt them again, while one good
 * source text is converted, parsed, validated and written back, then edited in one place at a time
 * to provoke a given error. Literals are UTF-8 but documents hold ANSI, so Cyrillic texts are
 * converted before they are compared. The functions append to the problem list they are given, so
 * a test that counts problems needs an empty list first.
 */
#include "tools/tsttool/TstAuthoring.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor::tsttool {
namespace {

std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }

TRandom Seeded(std::uint64_t seed) {
  // The engine is shared because copies of a std::function copy what it captures. With an engine
  // held by value, each copy would replay the same numbers instead of continuing the sequence.
  auto engine = std::make_shared<std::mt19937_64>(seed);
  return [engine] { return (*engine)(); };
}

// The validation test edits the first match of a fragment such as "Av=3\nCa=2", so adding an
// earlier match here would move the edit to another section. Aq must equal the number of question
// sections.
const char kGoodSource[] =
    "# comment\n"
    "[Global]\n"
    "Name=Проба\nClass=5\nQuarter=1\nSubject=Математика\nTopic=Сложение\nBook=Учебник\n"
    "Aq=2\n"
    "[Ques1]\n"
    "Q=\n"
    "| Сколько будет 2 + 2?\n"
    "|\n"
    "|   1) 3\n"
    "| 2) 4\n"
    "FN=Arial\nFS=14\nAv=3\nCa=2\n"
    "[Ques2]\n"
    "Q=Что больше?  1) 5  2) 7  3) 6  4) 1  5) 0\n"
    "FN=Arial\nFS=12\nAv=5\nCa=2\n";

TEST(TstAuthoringTest, GeneratedKeysHaveTheSizesTheKeySettingHolds) {
  struct Size {
    int modulusBits, exponentBits;
  };
  // The small moduli come with exponents that still fit below them: 20 bits for 30 and 31, 56 for
  // 62.
  for (Size size : {Size{240, 56}, Size{31, 20}, Size{62, 56}, Size{30, 20}}) {
    TKeyPair pair = GenerateKeyPair(Seeded(static_cast<std::uint64_t>(size.modulusBits)),
                                    size.modulusBits, size.exponentBits);
    SCOPED_TRACE(size.modulusBits);
    const TTesterKey& tk = pair.testerKey;
    EXPECT_NO_THROW(CheckTesterKey(tk));
    // The exponent and modulus are decoded from the key texts, so the loop below also proves that
    // the texts hold the same numbers as the author key.
    TBigInt d = TBigInt::FromBytes(DecodeKeyText(tk.exponentText, tk.alphabet));
    TBigInt n = TBigInt::FromBytes(DecodeKeyText(tk.modulusText, tk.alphabet));
    EXPECT_EQ(n, pair.authorKey.n);
    EXPECT_EQ(n.BitLength(), size.modulusBits);
    EXPECT_TRUE(n.IsOdd());
    EXPECT_EQ(d.BitLength(), size.exponentBits);
    std::mt19937_64 rng(1);
    for (int i = 0; i < 20; ++i) {
      TBigInt m, c, back;
      // The message must be below n, because decryption returns a remainder modulo n: a message of
      // n + 5 would come back as 5. For the 31-bit modulus nearly all 64-bit draws need this
      // reduction.
      BigMod(TBigInt::FromUInt(rng()), n, m);
      BigPowMod(m, pair.authorKey.e, n, c);
      BigPowMod(c, d, n, back);
      ASSERT_EQ(back, m);
    }
  }
  // Each call changes one size and keeps the other at its default, so the exception can be traced
  // to that size alone.
  EXPECT_THROW(GenerateKeyPair(Seeded(1), 248, 56), Exception);
  EXPECT_THROW(GenerateKeyPair(Seeded(1), 240, 60), Exception);
}

TEST(TstAuthoringTest, PrimalityTest) {
  TRandom random = Seeded(3);
  // The strings are hexadecimal, so "231" is 561 while 231 is written "e7". Carmichael numbers are
  // listed because they pass a plain Fermat test for every base coprime to them. The last two lie
  // close together: 2^64-59 is prime and 2^64-61 is not.
  const std::pair<const char*, bool> cases[] = {
      // Hexadecimal: 2, 3, 97, 65, 1, 0, 231
      {"2", true},        {"3", true},          {"61", true},
      {"41", false},      {"1", false},         {"0", false},        {"e7", false},
      {"231", false},     {"a051", false},      // 561 and 41041: Carmichael numbers
      {"bfa17dc7", false},                      // 3215031751: strong pseudoprime to 2, 3, 5, 7
      {"7fffffff", true}, {"1fffffffffffffff", true}, {"ffffffffffffffc5", true},
      {"ffffffffffffffc3", false},
  };
  for (const auto& [hex, prime] : cases)
    EXPECT_EQ(IsProbablePrime(TBigInt::FromHex(hex), random), prime) << hex;
}

TEST(TstAuthoringTest, RandomisedFieldsDecryptAndDifferEachTime) {
  TRandom random = Seeded(11);
  for (int bits : {240, 31, 62}) {
    // A 31-bit modulus cannot carry a 56-bit private exponent, so it gets one of 20 bits.
    TKeyPair pair = GenerateKeyPair(Seeded(static_cast<std::uint64_t>(bits) + 100), bits,
                                    bits > 40 ? 56 : 20);
    std::mt19937_64 rng(static_cast<std::uint64_t>(bits));
    for (int i = 0; i < 80; ++i) {
      // Lengths run from 0 to 119, so empty fields are covered too. The bytes take any value, so a
      // text may itself contain the "111" marker pattern or start with zero bytes.
      std::string plain(rng() % 120, '\0');
      for (char& c : plain) c = static_cast<char>(rng() & 0xFF);
      std::string a = EncryptTestField(plain, pair.authorKey, &random);
      // The same source is used again and has moved on since the first call, so the padding
      // differs and so should the field.
      std::string b = EncryptTestField(plain, pair.authorKey, &random);
      ASSERT_EQ(DecryptTestField(a, pair.testerKey), plain) << bits << " #" << i;
      ASSERT_EQ(DecryptTestField(b, pair.testerKey), plain) << bits << " #" << i;
      EXPECT_NE(a, b);
    }
    // Without a random source equal texts give equal fields.
    EXPECT_EQ(EncryptTestField("3", pair.authorKey), EncryptTestField("3", pair.authorKey));
    // The zero-padded form must decrypt as well, since the marker is found in the same way.
    EXPECT_EQ(DecryptTestField(EncryptTestField("3", pair.authorKey), pair.testerKey), "3");
  }
}

TEST(TstAuthoringTest, PlainSourceParsesContinuationsAndRoundTrips) {
  TProblems problems;
  std::string ansi = SourceToAnsi(kGoodSource, TSourceEncoding::Auto, problems);
  TTestDocument doc = ParsePlainSource(ansi, problems);
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(problems.empty()) << FormatProblem(problems.front());
  // The lower-case names show that lookups ignore letter case. The bare "|" becomes an empty line,
  // and "|   1) 3" loses one blank of three, which leaves two. Lines are joined with CR LF
  // although the source uses LF.
  EXPECT_EQ(doc.Value("ques1", "q"),
            A("Сколько будет 2 + 2?\r\n\r\n  1) 3\r\n2) 4"));
  EXPECT_EQ(doc.Value("Global", "Name"), A("Проба"));
  ValidateTest(doc, problems);
  EXPECT_TRUE(problems.empty());
  // Back to source text and again: the same document.
  TTestDocument again = ParsePlainSource(MakePlainSource(doc), problems);
  EXPECT_TRUE(problems.empty());
  // The loops below index both documents by the section numbers of the first, so a different count
  // has to stop the test here.
  ASSERT_EQ(again.sections.size(), doc.sections.size());
  for (std::size_t i = 0; i < doc.sections.size(); ++i)
    for (std::size_t j = 0; j < doc.sections[i].entries.size(); ++j)
      EXPECT_EQ(again.sections[i].entries[j].value, doc.sections[i].entries[j].value);
  // Texts with blanks at the ends or an empty first line survive too.
  TTestDocument odd;
  // These values break easily in a key=value line: leading blanks could be trimmed, and a value
  // that begins and ends with a line break has an empty first and last line.
  odd.sections.push_back({"S", {{"Q", "  lead", 0}, {"Ca", "\r\nsecond\r\n", 0}}, 0});
  TTestDocument oddBack = ParsePlainSource(MakePlainSource(odd), problems);
  EXPECT_EQ(oddBack.Value("S", "Q"), "  lead");
  EXPECT_EQ(oddBack.Value("S", "Ca"), "\r\nsecond\r\n");
}

TEST(TstAuthoringTest, SourceSyntaxFaultsAreReportedWithTheirLine) {
  // Each text holds a single fault, with lines counted from 1. For a repeated key or section the
  // expected line is that of the second occurrence.
  const std::pair<std::string, int> cases[] = {
      {"Aq=1\n[Global]\n", 1},             // key before any section
      {"[Global]\n| stray\n", 2},          // continuation without a key
      {"[Global]\njust text\n", 2},        // neither section nor key
      {"[Global]\nAq=1\naq=2\n", 3},       // repeated key
      {"[Global]\n[global]\n", 2},         // repeated section
      {"[Global\n", 1},                    // broken header
  };
  for (const auto& [text, line] : cases) {
    TProblems problems;
    ParsePlainSource(text, problems);
    // Exactly one problem is required, so a fault must not set off follow-up reports. The check is
    // fatal because the next line reads the first element.
    ASSERT_EQ(problems.size(), 1u) << text;
    EXPECT_EQ(problems[0].line, line) << text;
    EXPECT_TRUE(HasErrors(problems));
  }
}

TEST(TstAuthoringTest, EncodingIsDetectedAndUnrepresentableCharactersReported) {
  TProblems problems;
  EXPECT_EQ(SourceToAnsi("\xEF\xBB\xBF" "Тест", TSourceEncoding::Auto, problems), A("Тест\n"));
  // In Windows-1251 the word starts with D2 E5, and E5 cannot follow D2 in UTF-8, so Auto falls
  // back to Windows-1251.
  EXPECT_EQ(SourceToAnsi(A("Тест"), TSourceEncoding::Auto, problems), A("Тест"));
  EXPECT_EQ(SourceToAnsi(A("Тест"), TSourceEncoding::Cp1251, problems), A("Тест"));
  EXPECT_TRUE(problems.empty());
  SourceToAnsi("ok\nπ≈3\n", TSourceEncoding::Auto, problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 2);
  EXPECT_NE(problems[0].message.find("U+03C0"), std::string::npos);
  problems.clear();
  SourceToAnsi(A("Тест"), TSourceEncoding::Utf8, problems);  // forced, but not UTF-8
  EXPECT_TRUE(HasErrors(problems));
}

TEST(TstAuthoringTest, ValidationNamesSectionAndKeyOfEachFault) {
  // An empty key stands for a problem with the section as a whole.
  struct Case {
    const char* what;
    std::string edit_from, edit_to;
    std::string section, key;
  };
  // Aq is compared with the sections present: lowering it to 1 leaves Ques2 over, raising it to 3
  // makes Ques3 missing. In the "Q empty" case the text moves to a key X, so Q stays present
  // without a value.
  const Case cases[] = {
      {"Aq not a number", "Aq=2", "Aq=два", "Global", "Aq"},
      {"Aq zero", "Aq=2", "Aq=0", "Global", "Aq"},
      {"Aq too small", "Aq=2", "Aq=1", "Ques2", ""},
      {"Aq too large", "Aq=2", "Aq=3", "Ques3", ""},
      {"Av above 5", "Av=5", "Av=6", "Ques2", "Av"},
      {"Av below 3", "Av=3", "Av=2", "Ques1", "Av"},
      {"Ca above Av", "Av=3\nCa=2", "Av=3\nCa=4", "Ques1", "Ca"},
      {"Ca with a blank", "Av=3\nCa=2", "Av=3\nCa=\"2 \"", "Ques1", "Ca"},
      {"Ca missing", "Av=3\nCa=2\n", "Av=3\n", "Ques1", "Ca"},
      {"FS not a number", "FS=14", "FS=14pt", "Ques1", "FS"},
      {"FS missing", "FS=14\n", "", "Ques1", "FS"},
      {"Q empty", "Q=Что", "Q=\nX=Что", "Ques2", "Q"},
      {"section numbered with a zero", "[Ques2]", "[Ques02]", "Ques02", ""},
  };
  for (const Case& c : cases) {
    std::string text = kGoodSource;
    std::size_t at = text.find(c.edit_from);
    // If kGoodSource changes and a fragment is no longer found, the test stops here instead of
    // validating an unedited text.
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.edit_from.size(), c.edit_to);
    TProblems problems;
    TTestDocument doc = ParsePlainSource(Utf8ToAnsi(text), problems);
    // The tester unquotes values; the source keeps them, so unquote here as the tester would.
    for (TSection& s : doc.sections)
      for (TEntry& e : s.entries)
        if (e.value.size() >= 2 && e.value.front() == '"' && e.value.back() == '"')
          e.value = e.value.substr(1, e.value.size() - 2);
    ValidateTest(doc, problems);
    // Other problems may accompany the expected one: renaming Ques2 to Ques02 also leaves question
    // 2 without its section. So the list is searched for a matching error, not counted.
    bool found = false;
    for (const TProblem& p : problems)
      found = found || (p.level == TProblem::TLevel::Error && p.section == c.section &&
                        p.key == c.key);
    EXPECT_TRUE(found) << c.what;
  }
  TProblems problems;
  ValidateTest(TTestDocument{}, problems);
  // An empty document yields one problem about the missing section, not one for each key it should
  // hold.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].section, "Global");
}

TEST(TstAuthoringTest, TestFileRefusesValuesTheTesterCannotReadWhole) {
  TKeyPair pair = GenerateKeyPair(Seeded(5));
  TTestDocument doc;
  // With a 240-bit modulus, 1600 characters and the marker make 12803 bits, or 54 blocks of 239.
  // Written as 240 bits each they take 1620 bytes, or 2160 Base64 characters, which is too long.
  // FN fails for its line break, and Ca is fine.
  doc.sections.push_back({"Ques1", {{"Q", std::string(1600, 'x'), 3}, {"FN", "a\r\nb", 4},
                                    {"Ca", "1", 5}}, 1});
  TProblems problems;
  std::string tst = MakeTestFile(doc, pair.authorKey, problems);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].key, "Q");
  EXPECT_EQ(problems[1].key, "FN");
  // 1500 characters still fit.
  problems.clear();
  // 1500 characters need 51 blocks, which is 1530 bytes or 2040 Base64 characters, just under the
  // 2048 refused below.
  doc.sections[0].entries[0].value.resize(1500);
  // FN is removed because its line break would be reported again.
  doc.sections[0].entries.erase(doc.sections[0].entries.begin() + 1);
  tst = MakeTestFile(doc, pair.authorKey, problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(tst.substr(0, 11), "[Ques1]\r\nQ=");
  // A test file with a value beyond the read limit is flagged when read back.
  TProblems readProblems;
  ParseTestFile("[Ques1]\r\nQ=" + std::string(2048, 'A') + "\r\nQ=x\r\n", readProblems);
  // The overlong value is an error. The second Q is only a warning, because the tester uses the
  // first occurrence; in a plain source a repeated key counts as an error.
  ASSERT_EQ(readProblems.size(), 2u);
  EXPECT_EQ(readProblems[0].level, TProblem::TLevel::Error);
  EXPECT_EQ(readProblems[1].level, TProblem::TLevel::Warning);  // repeated key
}

}  // namespace
}  // namespace quor::tsttool

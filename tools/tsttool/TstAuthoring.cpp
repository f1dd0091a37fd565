/*
 * Creates and stores author keys, encrypts plain test documents into test files and turns
 * decrypted documents back into source text. For encryption a caller passes the file's bytes to
 * SourceToAnsi, parses the result and gives the document to MakeTestFile, which sends each
 * encrypted entry through EncryptTestField and EncryptBlocks. Numbers become strings of '0' and
 * '1', highest bit first, wherever bits are padded, cut or forced, and TBigInt values for
 * arithmetic. Key and file failures are thrown, while faults in a source are gathered in
 * TProblems, so a caller must look there before using the returned text.
 */
#include "tools/tsttool/TstAuthoring.h"

#include <cstdio>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/Strings.h"

namespace quor::tsttool {

namespace {

std::string Ansi(std::string_view utf8) { return Utf8ToAnsi(utf8); }

// Appends to `out` without clearing it; after a read error it returns false and `out` keeps the
// bytes read so far.
bool ReadFileBytes(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

void WriteFileBytes(const std::string& path, const std::string& bytes, const char* what) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
  // write.
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) throw Exception(Ansi("Не удалось записать ") + Ansi(what) + " \"" + Ansi(path) + "\".");
}

// Takes as many 64-bit words as needed and drops the unused bits of the last: 120 bits use two
// words and leave 8 bits over. The value may have leading zeros, so its bit text can be shorter
// than `bits`.
TBigInt RandomBits(const TRandom& random, int bits) {
  std::string text;
  while (static_cast<int>(text.size()) < bits) {
    std::uint64_t w = random();
    for (int b = 0; b < 64 && static_cast<int>(text.size()) < bits; ++b)
      text.push_back((w >> b) & 1 ? '1' : '0');
  }
  return TBigInt::FromBitText(text);
}

// A random number of exactly `bits` bits with its top two bits set (so that two of them
// multiply to exactly 2*bits bits) and odd.
TBigInt RandomPrimeCandidate(const TRandom& random, int bits) {
  std::string text = RandomBits(random, bits).ToBitText();
  // Puts back the leading zeros that ToBitText drops, so that positions 0 and 1 really are the top
  // two bits. With 4 bits the smallest candidate is 1101 = 13, and 13 * 13 = 169 already fills 8
  // bits.
  text.insert(0, static_cast<std::size_t>(bits) - text.size(), '0');
  text[0] = '1';
  if (bits > 1) text[1] = '1';
  text.back() = '1';
  return TBigInt::FromBitText(text);
}

// Draws a completely new candidate after each failure and has no limit on tries, so `random` must
// keep giving varied words.
TBigInt RandomPrime(const TRandom& random, int bits) {
  for (;;) {
    TBigInt c = RandomPrimeCandidate(random, bits);
    if (IsProbablePrime(c, random)) return c;
  }
}

TBigInt One() { return TBigInt::FromUInt(1); }

// Zeros in front leave the numeric value unchanged. Ten bits with a multiple of 8 get six zeros; a
// length that already fits, zero included, gets none.
void PadFront(std::string& bits, std::size_t multiple) {
  if (bits.size() % multiple != 0) bits.insert(0, multiple - bits.size() % multiple, '0');
}

void Add(TProblems& problems, TProblem::TLevel level, std::string section, std::string key,
         std::string message, int line = 0) {
  problems.push_back(TProblem{level, std::move(section), std::move(key), std::move(message), line});
}
constexpr auto kError = TProblem::TLevel::Error;

}  // namespace

// ----- keys ---------------------------------------------------------------------------------

TAuthorKey LoadAuthorKey(const std::string& path) {
  const std::string file = "\"" + Ansi(path) + "\"";
  std::string content;
  if (!ReadFileBytes(path, content))
    throw Exception(Ansi("Не удалось прочитать файл ключа автора ") + file + ".");
  const std::string bad = Ansi("Файл ключа автора ") + file + Ansi(" повреждён: ");
  TAuthorKey key;
  bool haveE = false, haveN = false;
  int lineNo = 0;
  for (const std::string& raw : SplitTextLines(content)) {
    ++lineNo;
    std::string line = Trim(raw);
    // A byte-order mark can only stand at the very start of the file; the second Trim removes
    // blanks that followed it.
    if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line = Trim(line.substr(3));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::size_t eq = line.find('=');
    // A line without "=" is kept whole as the name, so that the checks below can still recognise
    // it and name it in their messages.
    std::string name = eq == std::string::npos ? line : Trim(line.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    bool isE = SameText(name, "PublicExponent"), isN = SameText(name, "Modulus");
    // These names belong to a tester key. The test comes before the general "not understood" error
    // so that a mix-up of the two key files is named as such.
    if (SameText(name, "Alphabet") || SameText(name, "Exponent"))
      throw Exception(Ansi("Файл ") + file +
                      Ansi(" — это ключ тестера, а нужен ключ автора тестов."));
    if (eq == std::string::npos || (!isE && !isN))
      throw Exception(bad + Ansi("строка ") + std::to_string(lineNo) +
                      Ansi(" не понятна (ожидаются PublicExponent= и Modulus=)."));
    // A repeated line is refused instead of letting the later value silently replace the first.
    if ((isE && haveE) || (isN && haveN))
      throw Exception(bad + Ansi("строка ") + name + Ansi(" встречается дважды."));
    // Exactly one of isE and isN is true from here on. The parser's own exception is replaced by
    // one that names the file and the field.
    try {
      (isE ? key.e : key.n) = TBigInt::FromHex(value);
    } catch (const Exception&) {
      throw Exception(bad + Ansi("значение ") + name +
                      Ansi(" должно быть шестнадцатеричным числом."));
    }
    (isE ? haveE : haveN) = true;
  }
  if (!haveE) throw Exception(bad + Ansi("нет строки PublicExponent=."));
  if (!haveN) throw Exception(bad + Ansi("нет строки Modulus=."));
  // EncryptBlocks sets up Montgomery arithmetic with this modulus, which works only for odd
  // numbers.
  if (key.n.IsNegative() || !key.n.IsOdd() || BigCompare(key.n, TBigInt::FromUInt(3)) < 0 ||
      key.n.BitLength() > static_cast<int>(kModulusBytes * 8))
    throw Exception(bad + Ansi("модуль должен быть нечётным числом от 3 до 240 бит."));
  if (key.e.IsNegative() || key.e.IsZero())
    throw Exception(bad + Ansi("показатель должен быть положительным."));
  return key;
}

// Writes what LoadAuthorKey accepts: it skips the "#" lines and reads both numbers back as
// hexadecimal.
void SaveAuthorKey(const std::string& path, const TAuthorKey& key) {
  std::string text =
      "# Author key: encrypts test files for the tester that holds the matching tester key.\n"
      "# Anyone holding this file can also work out the tester key; keep it among authors.\n"
      "PublicExponent=" + key.e.ToHex() + "\nModulus=" + key.n.ToHex() + "\n";
  WriteFileBytes(path, text, "файл ключа автора");
}

// Trial division by small primes, then Miller-Rabin with `rounds` random bases. A false result is
// certain; a composite passes with a probability of at most 1 in 4 for each random base.
bool IsProbablePrime(const TBigInt& n, const TRandom& random, int rounds) {
  // Of the numbers below 4 only 2 and 3 are prime; zero, one and negative numbers are not.
  if (BigCompare(n, TBigInt::FromUInt(4)) < 0) return BigCompare(n, TBigInt::FromUInt(2)) >= 0;
  static const unsigned kSmall[] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41, 43,
                                    47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97};
  for (unsigned p : kSmall) {
    TBigInt r;
    BigMod(n, TBigInt::FromUInt(p), r);
    // A multiple of p is prime only if it is p itself. Past this loop n is odd and above 97, as
    // the Montgomery setup and the range n - 3 need.
    if (r.IsZero()) return BigCompare(n, TBigInt::FromUInt(p)) == 0;
  }
  // n - 1 = 2^s * t with t odd.
  TBigInt nMinus1, t;
  BigSubtract(n, One(), nMinus1);
  int s = 0;
  while (!nMinus1.TestBit(s)) ++s;
  // Cutting s zero bits off the end divides by 2^s. For n = 113, n - 1 is 1110000 in binary, so s
  // = 4 and t = 111 = 7.
  std::string bits = nMinus1.ToBitText();
  t = TBigInt::FromBitText(bits.substr(0, bits.size() - static_cast<std::size_t>(s)));
  const TMontgomery mont = BigMontgomerySetup(n);
  TBigInt range;
  BigSubtract(n, TBigInt::FromUInt(3), range);
  for (int i = 0; i < rounds; ++i) {
    TBigInt a, x;
    // The 16 bits beyond the length of n keep the remainders close to evenly spread over 0 .. n-4.
    BigMod(RandomBits(random, n.BitLength() + 16), range, a);
    BigAdd(a, TBigInt::FromUInt(2), a);  // 2 .. n-2
    BigPowMod(a, t, mont, x);
    // For a prime n, a^t is either 1 or n-1, or repeated squaring reaches n-1; the first two cases
    // already pass this base.
    if (BigCompare(x, One()) == 0 || BigCompare(x, nMinus1) == 0) continue;
    bool composite = true;
    // At most s - 1 squarings follow. With s = 1 the loop does not run and the base proves n
    // composite.
    for (int j = 1; j < s && composite; ++j) {
      BigMulMod(x, x, n, x);
      if (BigCompare(x, nMinus1) == 0) composite = false;
    }
    if (composite) return false;
  }
  return true;
}

// Picks the private exponent d first, at its fixed short length, and derives e from it; e can
// therefore be about as long as the modulus.
TKeyPair GenerateKeyPair(const TRandom& random, int modulusBits, int exponentBits,
                         const std::string& alphabet) {
  if (modulusBits < 8 || modulusBits > static_cast<int>(kModulusBytes * 8) || exponentBits < 2 ||
      exponentBits > static_cast<int>(kExponentBytes * 8) || exponentBits >= modulusBits - 2)
    throw Exception("GenerateKeyPair - unsupported key sizes.");
  for (;;) {
    TBigInt p = RandomPrime(random, modulusBits / 2);
    // The second prime takes the extra bit of an odd size: 15 bits are split into 7 and 8.
    TBigInt q = RandomPrime(random, modulusBits - modulusBits / 2);
    // For p = q the product (p-1)(q-1) would not be the right group order, and the inverse taken
    // from it would not decrypt.
    if (BigCompare(p, q) == 0) continue;
    TBigInt n, p1, q1, phi;
    BigMultiply(p, q, n);
    if (n.BitLength() != modulusBits) continue;
    BigSubtract(p, One(), p1);
    BigSubtract(q, One(), q1);
    BigMultiply(p1, q1, phi);
    // Finding a d that is coprime to phi usually takes few tries; after 1000 failures the outer
    // loop starts again with new primes.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      std::string dBits = RandomBits(random, exponentBits).ToBitText();
      dBits.insert(0, static_cast<std::size_t>(exponentBits) - dBits.size(), '0');
      dBits[0] = '1';
      // phi is even, so an even d could never have an inverse.
      dBits.back() = '1';
      TBigInt d = TBigInt::FromBitText(dBits), e, g;
      BigGcd(d, phi, g);
      if (BigCompare(g, One()) != 0 || !BigInverseMod(d, phi, e)) continue;
      TKeyPair pair{MakeTesterKey(alphabet, d, n), TAuthorKey{e, n}};
      // The pair must work both ways before it is handed out.
      TBigInt m = TBigInt::FromUInt(0x1234567), c, back;
      BigPowMod(m, e, n, c);
      BigPowMod(c, d, n, back);
      // Leaves the attempt loop, so a failed trial brings new primes and not just another
      // exponent.
      if (BigCompare(back, m) != 0) break;
      return pair;
    }
  }
}

std::string EncryptBlocks(std::string_view plain, const TBigInt& e, const TBigInt& n,
                          const TRandom* random, std::size_t minRandomBits) {
  const TMontgomery mont = BigMontgomerySetup(n);
  // A block of k-1 bits is always below a k-bit modulus, so no block value is changed by the
  // reduction modulo n.
  const std::size_t k = static_cast<std::size_t>(mont.k);
  std::string bits = "111";
  for (char c : plain)
    for (int b = 7; b >= 0; --b) bits.push_back((static_cast<unsigned char>(c) >> b) & 1 ? '1' : '0');
  // Bits missing from a full first block; the outer remainder turns a whole missing block into 0.
  // With k = 240 one byte gives 11 bits with the marker and a padding of 228.
  std::size_t padding = (k - 1 - bits.size() % (k - 1)) % (k - 1);
  // Growing by whole blocks keeps the total a multiple of k-1. With k = 240, 29 bytes need 4 bits
  // of padding, which a minimum of 64 raises to 243.
  if (random != nullptr)
    while (padding < minRandomBits) padding += k - 1;
  // A random prefix needs room for its leading 1 and final 0.
  if (random == nullptr || padding < 2) {
    PadFront(bits, k - 1);
  } else {
    // The leading 1 keeps the first block non-zero (a zero first block would vanish with the
    // leading zeros); no "111" and a final 0 keep the marker the first "111".
    std::string prefix = "1";
    std::uint64_t word = 0;
    int left = 0;
    while (prefix.size() < padding - 1) {
      if (left == 0) {
        word = (*random)();
        left = 64;
      }
      char bit = (word & 1) ? '1' : '0';
      word >>= 1;
      --left;
      // After two ones the drawn bit is replaced by 0, so the prefix never holds three in a row.
      if (prefix.size() >= 2 && prefix[prefix.size() - 1] == '1' && prefix[prefix.size() - 2] == '1')
        bit = '0';
      prefix.push_back(bit);
    }
    prefix.push_back('0');
    bits.insert(0, prefix);
  }
  std::string out;
  for (std::size_t i = 0; i < bits.size(); i += k - 1) {
    TBigInt c;
    BigPowMod(TBigInt::FromBitText(bits.substr(i, k - 1)), e, mont, c);
    std::string cb = c.ToBitText();
    // Results with leading zeros are widened to exactly k bits; otherwise the following block
    // boundaries would shift.
    cb.insert(0, k - cb.size(), '0');
    out += cb;
  }
  // The fill goes in front, so block boundaries are found by counting from the end of the bytes.
  PadFront(out, 8);
  std::string bytes;
  for (std::size_t i = 0; i < out.size(); i += 8) {
    unsigned v = 0;
    for (std::size_t b = 0; b < 8; ++b) v = v * 2 + (out[i + b] == '1' ? 1 : 0);
    bytes.push_back(static_cast<char>(v));
  }
  return bytes;
}

std::string EncryptTestField(std::string_view plain, const TAuthorKey& key, const TRandom* random,
                             std::size_t minRandomBits) {
  return EncodeBase64(EncryptBlocks(plain, key.e, key.n, random, minRandomBits));
}

// ----- documents ----------------------------------------------------------------------------

std::string SourceToAnsi(std::string_view bytes, TSourceEncoding encoding, TProblems& problems) {
  bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF";
  if (bom) bytes.remove_prefix(3);
  if (encoding == TSourceEncoding::Auto) {
    // Windows-1251 Russian text is practically never valid UTF-8, so valid UTF-8 is taken as such.
    bool validUtf8 = Utf8ToWide(bytes).find(u'\uFFFD') == std::u16string::npos;
    encoding = bom || validUtf8 ? TSourceEncoding::Utf8 : TSourceEncoding::Cp1251;
  }
  if (encoding == TSourceEncoding::Cp1251) {
    // A source declared Windows-1251 that is UTF-8 would be encrypted as mojibake.
    if (bom || DetectTestFileEncoding(bytes) != TTestFileEncoding::Cp1251)
      Add(problems, kError, "", "",
          "файл в кодировке UTF-8, а указана cp1251; уберите --encoding cp1251 или укажите utf8");
    // The text is returned even when a problem was added.
    return std::string(bytes);
  }
  std::string out;
  int lineNo = 0;
  // Going line by line gives each problem its line number. The output has LF after each line,
  // whatever line ends the source used.
  for (const std::string& line : SplitTextLines(bytes)) {
    ++lineNo;
    std::u16string wide = Utf8ToWide(line);
    // '?' is what the conversion gives for a character without a Windows-1251 code, so a real '?'
    // has to be exempted.
    for (char16_t c : wide) {
      if (c == u'\uFFFD')
        Add(problems, kError, "", "", "байты не в кодировке UTF-8", lineNo);
      else if (WideCharToAnsi(c) == '?' && c != u'?')
        Add(problems, kError, "", "",
            "символ U+" + [&] {
              char hex[8];
              std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
              return std::string(hex);
            }() + " не представим в кодировке Windows-1251",
            lineNo);
      else
        continue;
      // Reached only after a problem was added: one report per line is enough.
      break;
    }
    out += Utf8ToAnsi(line);
    out += '\n';
  }
  return out;
}

std::string MakeTestFile(const TTestDocument& plain, const TAuthorKey& key, TProblems& problems,
                         const TRandom* random) {
  std::string out;
  for (const TSection& s : plain.sections) {
    if (!out.empty()) out += "\r\n";
    out += "[" + s.name + "]\r\n";
    for (const TEntry& e : s.entries) {
      std::string value = e.value;
      if (IsEncryptedTestKey(e.key)) {
        // With a 240-bit modulus a block becomes 30 bytes or 40 Base64 characters, so 51 blocks
        // (2040) fit the limit of 2047. That holds 1515 bytes of text with 64 bits of random
        // padding and 1523 without the minimum, which is what the second attempt gains.
        value = EncryptTestField(e.value, key, random);
        // Near the read limit the random front padding gives way, down to plain zeros, so that
        // every question the tester can read can also be made.
        if (value.size() > TIniFile::kMaxValueLength && random != nullptr)
          value = EncryptTestField(e.value, key, random, 0);
        if (value.size() > TIniFile::kMaxValueLength)
          Add(problems, kError, s.name, e.key,
              "зашифрованное значение длиной " + std::to_string(value.size()) +
                  " символов не прочтётся тестером целиком (предел 2047); сократите текст",
              e.line);
      } else if (value.find_first_of("\r\n") != std::string::npos) {
        // Line breaks are possible only in encrypted values, where Base64 hides them; here one
        // would split the entry.
        Add(problems, kError, s.name, e.key, "значение должно занимать одну строку", e.line);
      } else if (value.size() > TIniFile::kMaxValueLength) {
        Add(problems, kError, s.name, e.key,
            "значение длиной " + std::to_string(value.size()) +
                " символов; тестер прочтёт только первые 2047",
            e.line);
      }
      out += e.key + "=" + value + "\r\n";
    }
  }
  return out;
}

TTestDocument ReadTestAsTester(const std::string& path, const TTesterKey& key) {
  // The qualifier is needed because the function of the same name in this namespace hides the
  // shared one. That one gets the decryption as a callback bound to `key`.
  return quor::ReadTestAsTester(path, [&key](const std::string& field) { return DecryptTestField(field, key); });
}

TProblems CheckTestFile(const std::string& path, const TTesterKey& key, TTestFileEncoding* encoding) {
  return quor::CheckTestFile(
      path, [&key](const std::string& field) { return DecryptTestField(field, key); }, encoding);
}

std::string MakePlainSource(const TTestDocument& plain) {
  std::string out;
  for (const TSection& s : plain.sections) {
    if (!out.empty()) out += "\n";
    out += "[" + s.name + "]\n";
    for (const TEntry& e : s.entries) {
      std::vector<std::string> lines = SplitTextLines(e.value);
      // Text after a final line break would be lost by SplitLines; keep an empty last line.
      if (!e.value.empty() && (e.value.back() == '\n' || e.value.back() == '\r'))
        lines.emplace_back();
      // A value that Trim would change cannot stand after "=", since its outer blanks would be
      // lost. " abc" is therefore written as "|  abc", and reading drops just one blank. An empty
      // value stays on one line.
      bool oneLine = lines.size() <= 1 && Trim(e.value) == e.value;
      if (oneLine) {
        out += e.key + "=" + e.value + "\n";
        continue;
      }
      out += e.key + "=\n";
      for (const std::string& line : lines) out += line.empty() ? "|\n" : "| " + line + "\n";
    }
  }
  return out;
}

}  // namespace quor::tsttool

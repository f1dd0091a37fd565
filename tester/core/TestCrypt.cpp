/*
 * Decrypts test fields, and loads, checks, builds and saves the key they need. Between stages the
 * data is a string of '0' and '1' characters: decoded field bytes are expanded to bits, cut into
 * blocks as wide as the modulus, raised to the private exponent, joined again and packed into the
 * bytes of the text. A key stays in text form and is turned into numbers whenever it is checked or
 * used. Loading, saving and building a key share one fault check, so a key is refused for the same
 * reasons on each path.
 */
#include "tester/core/TestCrypt.h"

#include <array>
#include <cstdio>
#include <optional>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

constexpr const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in `alphabet`, -1 for bytes outside it.
std::array<int, 256> ValueTable(std::string_view alphabet) {
  std::array<int, 256> table;
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size() && i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return table;
}

void AppendBits(std::string& bits, unsigned value, int count) {
  for (int b = count - 1; b >= 0; --b) bits.push_back((value >> b) & 1u ? '1' : '0');
}

std::string BytesToBits(std::string_view bytes) {
  std::string bits;
  bits.reserve(bytes.size() * 8);
  for (char c : bytes) AppendBits(bits, static_cast<unsigned char>(c), 8);
  return bits;
}

// Whole groups of 8 bits from the front; a shorter rest is dropped.
std::string BitsToBytes(std::string_view bits) {
  std::string bytes;
  bytes.reserve(bits.size() / 8);
  for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
    unsigned v = 0;
    for (std::size_t b = 0; b < 8; ++b) v = v * 2 + (bits[i + b] == '1' ? 1 : 0);
    bytes.push_back(static_cast<char>(v));
  }
  return bytes;
}

std::string DecodeSixBit(std::string_view text, const std::array<int, 256>& table) {
  std::string bits;
  bits.reserve(text.size() * 6);
  for (char c : text) {
    int v = table[static_cast<unsigned char>(c)];
    if (v >= 0) AppendBits(bits, static_cast<unsigned>(v), 6);
  }
  return bits;
}

std::string EncodeSixBit(std::string_view bytes, std::string_view alphabet) {
  // The zeros go at the end, where decoding drops them again: 7 bytes are 56 bits, filled to 60,
  // and give 10 characters that decode to the same 7 bytes.
  std::string bits = BytesToBits(bytes);
  while (bits.size() % 6 != 0) bits.push_back('0');
  std::string text;
  for (std::size_t i = 0; i < bits.size(); i += 6) {
    unsigned v = 0;
    for (std::size_t b = 0; b < 6; ++b) v = v * 2 + (bits[i + b] == '1' ? 1 : 0);
    text.push_back(alphabet[v]);
  }
  return text;
}

// `keep` is the least length left over: with 1, "0000" becomes "0"; with 0 it becomes empty. A
// text no longer than `keep` is not changed.
void StripLeadingZeros(std::string& bits, std::size_t keep) {
  std::size_t first = bits.find('1');
  if (first == std::string::npos) first = bits.size();
  if (bits.size() - first < keep) first = bits.size() > keep ? bits.size() - keep : 0;
  bits.erase(0, first);
}

// Rounds the length up to a multiple, so "101" becomes "00000101" for 8; an empty text stays
// empty.
void PadFront(std::string& bits, std::size_t multiple) {
  if (bits.size() % multiple != 0) bits.insert(0, multiple - bits.size() % multiple, '0');
}

std::string Ansi(const char* utf8) { return Utf8ToAnsi(utf8); }

std::string Quoted(std::string_view utf8Text) { return "\"" + Utf8ToAnsi(utf8Text) + "\""; }

// The fault of a key setting, in Russian (ANSI), or nothing when the key is usable.
std::optional<std::string> KeyFault(const TTesterKey& key) {
  // The fault is a phrase without a final period, because CheckTesterKey and LoadTesterKey each
  // put their own beginning before it.
  const std::string& a = key.alphabet;
  if (a.size() != kKeyAlphabetLength)
    return Ansi("алфавит ключа должен состоять из 64 символов, а в нём ") +
           std::to_string(a.size());
  std::array<bool, 256> seen{};
  for (char ch : a) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c >= 127)
      return Ansi("в алфавите ключа недопустимый символ с кодом ") + std::to_string(c) +
             Ansi(" (разрешены только видимые символы ASCII)");
    if (seen[c]) return Ansi("символ \"") + ch + Ansi("\" встречается в алфавите ключа дважды");
    seen[c] = true;
  }
  struct Text {
    const std::string& value;
    std::size_t length;
    const char* name;
  };
  for (const Text& t : {Text{key.exponentText, kExponentTextLength, "Exponent"},
                        Text{key.modulusText, kModulusTextLength, "Modulus"}}) {
    if (t.value.size() != t.length)
      return Ansi("значение ") + t.name + Ansi(" должно состоять из ") + std::to_string(t.length) +
             Ansi(" символов, а в нём ") + std::to_string(t.value.size());
    // DecodeKeyText skips characters it does not know, so a wrong one would shift all later bits
    // and give another number; hence this check comes before decoding.
    for (char ch : t.value)
      if (!seen[static_cast<unsigned char>(ch)])
        return Ansi("в значении ") + t.name + Ansi(" есть символ \"") + ch +
               Ansi("\", которого нет в алфавите ключа");
  }
  TBigInt d = TBigInt::FromBytes(DecodeKeyText(key.exponentText, a));
  TBigInt n = TBigInt::FromBytes(DecodeKeyText(key.modulusText, a));
  if (d.IsZero()) return Ansi("показатель Exponent равен нулю");
  // Zero counts as even here, so this line refuses it and the next has only 1 left to refuse.
  if (!n.IsOdd()) return Ansi("модуль Modulus чётный, а он должен быть нечётным");
  if (BigCompare(n, TBigInt::FromUInt(3)) < 0) return Ansi("модуль Modulus меньше 3");
  return std::nullopt;
}

}  // namespace

std::string DecodeKeyText(std::string_view text, std::string_view alphabet) {
  return BitsToBytes(DecodeSixBit(text, ValueTable(alphabet)));
}

std::string EncodeKeyText(std::string_view bytes, std::string_view alphabet) {
  return EncodeSixBit(bytes, alphabet);
}

std::string DecodeBase64(std::string_view text) {
  static const std::array<int, 256> table = ValueTable(kBase64Alphabet);
  const std::size_t len = text.size();
  std::size_t pad = 0;
  if (len >= 2 && text[len - 2] == '=')
    pad = 2;
  else if (len >= 1 && text[len - 1] == '=')
    pad = 1;
  std::string bits = DecodeSixBit(text.substr(0, len - pad), table);
  // Each '=' stands for two fill bits: "QQ==" gives 12 bits, and cutting 4 leaves the 8 of the
  // letter A. The comparison keeps the unsigned subtraction from wrapping when few or no bits were
  // decoded.
  bits.resize(bits.size() > 2 * pad ? bits.size() - 2 * pad : 0);
  return BitsToBytes(bits);
}

std::string EncodeBase64(std::string_view bytes) {
  std::string text = EncodeSixBit(bytes, kBase64Alphabet);
  while (text.size() % 4 != 0) text.push_back('=');
  return text;
}

// Each cipher block of k bits, k being the bit length of n, yields k - 1 plain bits. The plain
// bits of all blocks are joined before the marker is sought, since the text runs across block
// borders.
std::string DecryptBlocks(std::string_view bytes, const TBigInt& d, const TBigInt& n) {
  const TMontgomery mont = BigMontgomerySetup(n);
  const std::size_t k = static_cast<std::size_t>(mont.k);
  std::string b = BytesToBits(bytes);
  // Blocks are aligned to the end of the bits, while the bytes may carry extra zeros in front. Two
  // blocks of 239 bits fill 478 of the 480 bits in 60 bytes; stripping and padding again restores
  // the borders. Bytes that are all zero leave no block, and the result is empty.
  StripLeadingZeros(b, 0);
  PadFront(b, k);
  std::string plainBits;
  for (std::size_t pos = 0; pos < b.size(); pos += k) {
    std::string block = b.substr(pos, k);
    StripLeadingZeros(block, 1);
    std::string m;
    if (block == "0") {
      m = "0";
    } else {
      TBigInt value;
      BigPowMod(TBigInt::FromBitText(block), d, mont, value);
      m = value.ToBitText();
    }
    // ToBitText drops leading zeros, and without them the following blocks would move up: with k =
    // 5 a result of 6 is "110" and must be stored as "0110".
    PadFront(m, k - 1);
    plainBits += m;
  }
  // The plain bits start after the first "111"; only zeros of the front padding precede it.
  std::size_t marker = plainBits.find("111");
  if (marker == std::string::npos) return std::string();
  plainBits.erase(0, marker + 3);
  // BitsToBytes drops a short rest at the end, so missing bits are added at the front to keep the
  // last bits of the text.
  PadFront(plainBits, 8);
  return BitsToBytes(plainBits);
}

std::string DecryptTestField(const std::string& fieldText, const TTesterKey& key) {
  TBigInt d = TBigInt::FromBytes(DecodeKeyText(key.exponentText, key.alphabet));
  TBigInt n = TBigInt::FromBytes(DecodeKeyText(key.modulusText, key.alphabet));
  if (!n.IsOdd() || BigCompare(n, TBigInt::FromUInt(3)) < 0)
    throw Exception(Ansi("Ключ тестера неверен: модуль Modulus должен быть нечётным числом не "
                         "меньше 3."));
  return DecryptBlocks(DecodeBase64(fieldText), d, n);
}

void CheckTesterKey(const TTesterKey& key) {
  if (auto fault = KeyFault(key)) throw Exception(Ansi("Ключ тестера неверен: ") + *fault + ".");
}

TTesterKey LoadTesterKey(const std::string& path) {
  const std::string file = Quoted(path);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    throw Exception(Ansi("Не найден файл ключа тестера ") + file +
                    Ansi(". Без него вопросы тестов не могут быть расшифрованы."));
  constexpr std::size_t kMaxSize = 64 * 1024;  // a key file is a few lines
  std::string content;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && content.size() <= kMaxSize)
    content.append(buffer, got);
  // fread returns 0 both at the end and on an error, so the error flag decides; it has to be read
  // before the file is closed.
  bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError)
    throw Exception(Ansi("Не удалось прочитать файл ключа тестера ") + file + ".");
  const std::string bad = Ansi("Файл ключа тестера ") + file + Ansi(" повреждён: ");
  if (content.size() > kMaxSize) throw Exception(bad + Ansi("он слишком велик") + ".");
  if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);  // a BOM left by an editor

  TTesterKey key;
  bool have[3] = {false, false, false};
  const char* names[3] = {"Alphabet", "Exponent", "Modulus"};
  std::string* fields[3] = {&key.alphabet, &key.exponentText, &key.modulusText};
  std::size_t pos = 0;
  int lineNo = 0;
  while (pos < content.size()) {
    std::size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string line = Trim(std::string_view(content).substr(pos, end - pos));
    pos = end + 1;
    ++lineNo;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Only the first '=' separates, so the alphabet itself may contain one.
    std::size_t eq = line.find('=');
    int which = -1;
    if (eq != std::string::npos) {
      std::string name = Trim(std::string_view(line).substr(0, eq));
      for (int i = 0; i < 3; ++i)
        if (SameText(name, names[i])) which = i;
    }
    // Has to come before the general refusal below, which would otherwise report this name as a
    // line not understood.
    if (which < 0 && eq != std::string::npos &&
        SameText(Trim(std::string_view(line).substr(0, eq)), "PublicExponent"))
      throw Exception(Ansi("Файл ") + file +
                      Ansi(" — это ключ автора тестов, а нужен ключ тестера (tester.key)."));
    if (which < 0)
      throw Exception(bad + Ansi("строка ") + std::to_string(lineNo) +
                      Ansi(" не понятна (ожидаются строки Alphabet=, Exponent= и Modulus=)."));
    if (have[which])
      throw Exception(bad + Ansi("строка ") + names[which] + Ansi(" встречается дважды."));
    have[which] = true;
    *fields[which] = Trim(std::string_view(line).substr(eq + 1));
  }
  for (int i = 0; i < 3; ++i)
    if (!have[i]) throw Exception(bad + Ansi("нет строки ") + names[i] + "=.");
  if (auto fault = KeyFault(key)) throw Exception(bad + *fault + ".");
  return key;
}

void SaveTesterKey(const std::string& path, const TTesterKey& key) {
  // Comes before fopen because "wb" empties an existing file: a faulty key leaves the old file
  // untouched.
  CheckTesterKey(key);
  std::string text =
      "# Tester key: the private half of the key pair the test files are encrypted with.\n"
      "# Keep it beside the tester program: it opens the questions and answers of every test.\n"
      "Alphabet=" + key.alphabet + "\nExponent=" + key.exponentText + "\nModulus=" +
      key.modulusText + "\n";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered data may be written only at fclose, so its failure counts as a failed write. The file
  // is closed after a short write too.
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) throw Exception(Ansi("Не удалось записать файл ключа тестера ") + Quoted(path) + ".");
}

TTesterKey MakeTesterKey(const std::string& alphabet, const TBigInt& d, const TBigInt& n) {
  // ToBytes writes only the magnitude and grows past the minimum length for larger numbers, so a
  // sign would be lost or a text come out too long. The limits are 56 and 240 bits.
  if (d.IsNegative() || d.BitLength() > static_cast<int>(kExponentBytes * 8) || n.IsNegative() ||
      n.BitLength() > static_cast<int>(kModulusBytes * 8))
    throw Exception(Ansi("Ключ тестера неверен: показатель должен помещаться в 7 байт, а модуль "
                         "в 30 байт."));
  TTesterKey key{alphabet, EncodeKeyText(d.ToBytes(kExponentBytes), alphabet),
                 EncodeKeyText(n.ToBytes(kModulusBytes), alphabet)};
  CheckTesterKey(key);
  return key;
}

}  // namespace quor

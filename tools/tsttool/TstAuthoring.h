// The authoring side of test files: key pairs, encryption of "Q" and "Ca", the plain source
// format authors write, and the checks a test file must pass before the tester can use it.
//
// Plain source: INI text (UTF-8 or Windows-1251) like a test file with "Q" and "Ca" in the
// clear. Lines starting with "#" or ";" are comments. A line whose first non-blank character is
// "|" continues the value above on a new line (one blank after the "|" is dropped); a key
// written as "Q=" followed only by such lines starts with the first of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tester/core/BigInt.h"
#include "tester/core/TestCrypt.h"

namespace quor::tsttool {

// Source of random 64-bit words (std::random_device in the tool, seeded engines in tests).
using TRandom = std::function<std::uint64_t()>;

// The public half for authors: encryption exponent e and modulus n.
struct TAuthorKey {
  TBigInt e;
  TBigInt n;
};

// All texts raised here are ANSI (Windows-1251), as everywhere in the project.
TAuthorKey LoadAuthorKey(const std::string& path);
void SaveAuthorKey(const std::string& path, const TAuthorKey& key);

struct TKeyPair {
  TTesterKey testerKey;
  TAuthorKey authorKey;
};

// A fresh key pair: n the product of two primes with exactly `modulusBits` bits, a private
// exponent of exactly `exponentBits` bits and e its inverse modulo (p-1)(q-1).
TKeyPair GenerateKeyPair(const TRandom& random, int modulusBits = 240, int exponentBits = 56,
                         const std::string& alphabet = kDefaultKeyAlphabet);
bool IsProbablePrime(const TBigInt& n, const TRandom& random, int rounds = 32);

// Block encryption: marker "111" before the plain bits, blocks of k-1 bits, each written in
// k bits as m^e mod n, joined and padded in front to whole bytes.
// Without `random` the plain bits are padded in front with zeros, so equal texts give equal
// fields. With it the front padding (at least 64 bits, a block more when needed) is random bits
// that start with 1, hold no "111" and end with 0: the decryption still finds the marker as the
// first "111", but a field no longer gives away which answers are equal, nor can a plain text be
// confirmed by encrypting guesses with the author key.
std::string EncryptBlocks(std::string_view plain, const TBigInt& e, const TBigInt& n,
                          const TRandom* random = nullptr);
// Base64 text of the encrypted plain text (ANSI bytes).
std::string EncryptTestField(std::string_view plain, const TAuthorKey& key,
                             const TRandom* random = nullptr);

// A parsed INI document, values in ANSI. Lookups follow the tester's rules (first occurrence,
// letter case ignored).
struct TEntry {
  std::string key;
  std::string value;  // plain source: the value; test file: the raw text after "="
  int line = 0;
};
struct TSection {
  std::string name;
  std::vector<TEntry> entries;
  int line = 0;
};
struct TTestDocument {
  std::vector<TSection> sections;
  const TSection* FindSection(std::string_view name) const;
  const TEntry* Find(std::string_view section, std::string_view key) const;
  // The value, or "" when the key or section is missing.
  std::string Value(std::string_view section, std::string_view key) const;
  bool Has(std::string_view section, std::string_view key) const {
    return Find(section, key) != nullptr;
  }
};

struct TProblem {
  enum class TLevel { Error, Warning } level = TLevel::Error;
  std::string section;  // ANSI; empty when the problem concerns the whole file
  std::string key;      // ANSI; empty when it concerns the whole section
  std::string message;  // UTF-8
  int line = 0;         // 0 when unknown
};
using TProblems = std::vector<TProblem>;
bool HasErrors(const TProblems& problems);
// "error: [Ques3] Ca: ..." (UTF-8), with the line when known.
std::string FormatProblem(const TProblem& problem);

enum class TSourceEncoding { Auto, Utf8, Cp1251 };
// The bytes of a plain source as ANSI text. Auto takes UTF-8 when the bytes are valid UTF-8 (or
// start with its byte-order mark), else Windows-1251. Characters Windows-1251 cannot hold are
// reported with their line.
std::string SourceToAnsi(std::string_view bytes, TSourceEncoding encoding, TProblems& problems);

// Plain source (ANSI) to a document; syntax faults go to `problems`.
TTestDocument ParsePlainSource(std::string_view ansi, TProblems& problems);
// Test file (ANSI) to a document with raw values; lines the tester would read oddly, repeated
// sections or keys and values over the read limit go to `problems`.
TTestDocument ParseTestFile(std::string_view ansi, TProblems& problems);

// Checks a test with plain values ("Q" and "Ca" decrypted) as the tester will use it.
void ValidateTest(const TTestDocument& plain, TProblems& problems);

// The test file text (ANSI, CR LF) for a plain document; values that would not survive the
// tester's reading (too long after encryption, several lines outside "Q") go to `problems`.
std::string MakeTestFile(const TTestDocument& plain, const TAuthorKey& key, TProblems& problems,
                         const TRandom* random = nullptr);

// The document as the tester reads it from `path` (through TIniFile), with "Q" and "Ca"
// decrypted.
TTestDocument ReadTestAsTester(const std::string& path, const TTesterKey& key);
// Plain source text (ANSI, LF) of a plain document, the inverse of ParsePlainSource.
std::string MakePlainSource(const TTestDocument& plain);

// True when `text` is a decimal integer in the tester's sense (optional sign, digits, 32-bit).
bool ParseTesterInteger(std::string_view text, int& value);

}  // namespace quor::tsttool

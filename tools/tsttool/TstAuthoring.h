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
#include "tester/core/TestCheck.h"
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
// confirmed by encrypting guesses with the author key. The padding is at least `minRandomBits`
// long (a block more when needed); with 0 it only fills the first block, as zeros would.
std::string EncryptBlocks(std::string_view plain, const TBigInt& e, const TBigInt& n,
                          const TRandom* random = nullptr, std::size_t minRandomBits = 64);
// Base64 text of the encrypted plain text (ANSI bytes).
std::string EncryptTestField(std::string_view plain, const TAuthorKey& key,
                             const TRandom* random = nullptr, std::size_t minRandomBits = 64);

// The document types and the check shared with the tester.
using quor::FormatProblem;
using quor::HasErrors;
using quor::ParsePlainSource;
using quor::ParseTestFile;
using quor::ParseTesterInteger;
using quor::TEntry;
using quor::TProblem;
using quor::TProblems;
using quor::TSection;
using quor::TTestDocument;
using quor::ValidateTest;

enum class TSourceEncoding { Auto, Utf8, Cp1251 };
// The bytes of a plain source as ANSI text. Auto takes UTF-8 when the bytes are valid UTF-8 (or
// start with its byte-order mark), else Windows-1251. Characters Windows-1251 cannot hold are
// reported with their line, and so is a declared encoding the bytes are not in.
std::string SourceToAnsi(std::string_view bytes, TSourceEncoding encoding, TProblems& problems);

// The test file text (ANSI, CR LF) for a plain document; values that would not survive the
// tester's reading (too long after encryption, several lines outside "Q") go to `problems`.
std::string MakeTestFile(const TTestDocument& plain, const TAuthorKey& key, TProblems& problems,
                         const TRandom* random = nullptr);

// The document as the tester reads it from `path`, with "Q" and "Ca" decrypted with `key`.
TTestDocument ReadTestAsTester(const std::string& path, const TTesterKey& key);
// The tester's check of one test file with `key` (see CheckTestFile).
TProblems CheckTestFile(const std::string& path, const TTesterKey& key,
                        quor::TTestFileEncoding* encoding = nullptr);
// Plain source text (ANSI, LF) of a plain document, the inverse of ParsePlainSource.
std::string MakePlainSource(const TTestDocument& plain);

}  // namespace quor::tsttool

// Decryption of the encrypted values "Q" and "Ca" of test files, and the tester's key setting.
//
// A field is Base64 text of bytes that hold textbook-RSA blocks; the private key (d, n) is given
// as two texts in the key alphabet. The key file (kTesterKeyFileName, beside the program) holds
// the alphabet and both texts:
//
//   # comment
//   Alphabet=<64 distinct printable ASCII characters, no blank>
//   Exponent=<10 characters: the private exponent d, 7 bytes>
//   Modulus=<40 characters: the modulus n, 30 bytes; n odd>
//
// All texts returned or raised here are ANSI (Windows-1251) bytes.
#pragma once

#include <string>
#include <string_view>

#include "tester/core/BigInt.h"

namespace quor {

inline constexpr const char* kTesterKeyFileName = "tester.key";

inline constexpr std::size_t kKeyAlphabetLength = 64;
inline constexpr std::size_t kExponentTextLength = 10;  // 7 whole bytes
inline constexpr std::size_t kModulusTextLength = 40;   // 30 bytes
inline constexpr std::size_t kExponentBytes = 7;
inline constexpr std::size_t kModulusBytes = 30;

// The alphabet that `tsttool keygen` writes into new key files.
inline constexpr const char* kDefaultKeyAlphabet =
    "Qm7Kx2VdZr9LfT4pWb0HnE6sYc1JgU8aRk3MvD5iXh_oNt-GzSqPjBwCyFlAeIuO";

struct TTesterKey {
  std::string alphabet;
  std::string exponentText;
  std::string modulusText;
};

// Reads and checks the key file; raises quor::Exception with a Russian message naming the file
// and the fault when it is missing, unreadable or malformed.
TTesterKey LoadTesterKey(const std::string& path);
// Checks a key setting the way LoadTesterKey does; raises quor::Exception (Russian) on a fault.
void CheckTesterKey(const TTesterKey& key);
// Writes the key file (for the authoring tool); raises quor::Exception when it cannot.
void SaveTesterKey(const std::string& path, const TTesterKey& key);
// The key texts for d and n (inverse of the decoding; d must fit 7 bytes and n 30 bytes).
TTesterKey MakeTesterKey(const std::string& alphabet, const TBigInt& d, const TBigInt& n);

// Key-text decoding: 6 bits per character of `alphabet` (position = value), characters outside
// it skipped, whole bytes from the front, a trailing part byte dropped.
std::string DecodeKeyText(std::string_view text, std::string_view alphabet);
std::string EncodeKeyText(std::string_view bytes, std::string_view alphabet);
// Standard Base64 (RFC 4648) decoding in the tolerant form the test files need: padding
// optional, characters outside the alphabet skipped. The empty text gives no bytes.
std::string DecodeBase64(std::string_view text);
std::string EncodeBase64(std::string_view bytes);  // with "=" padding

// Block decryption of field bytes with exponent d and modulus n (odd, >= 3).
std::string DecryptBlocks(std::string_view bytes, const TBigInt& d, const TBigInt& n);

// Decrypts one field text; the key is decoded anew on every call. Whatever the field holds, the
// result is some text (empty when no block marker is found). Raises quor::Exception only when
// the key itself is unusable (even modulus, modulus below 3).
std::string DecryptTestField(const std::string& fieldText, const TTesterKey& key);

}  // namespace quor

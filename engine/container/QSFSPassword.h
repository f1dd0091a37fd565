// Passwords and buffer encryption of the container.
//
// A passphrase (any bytes, no terminator) keys the buffer cipher: AES-256 with the key
// RIPEMD-256(passphrase), chained per buffer from a fixed starting register, no padding, no IV.
// A container or inner file with a password stores a 172-byte password record: 32 random master
// bytes encrypted under the password plus their CRC-16, an optional recovery copy and question.
// Pages are encrypted under the derived key (the decrypted master bytes plus one zero byte),
// never under the password itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quor {

inline constexpr int kPasswordRecordSize = 172;
inline constexpr int kMaxPasswordLength = 32;
inline constexpr int kMaxQuestionLength = 100;
inline constexpr int kDerivedKeySize = 33;
// Minimum duration of one password check, in milliseconds.
inline constexpr uint32_t kPasswordCheckMs = 256;

// Offsets inside the password record.
inline constexpr int kPrMasterBytes = 0;    // 32 bytes, encrypted under the password
inline constexpr int kPrRecoveryCopy = 32;  // 32 bytes, encrypted under the answer
inline constexpr int kPrMasterCrc = 64;     // CRC-16 of the plain master bytes, 32-bit LE
inline constexpr int kPrRecoveryCrc = 68;   // CRC-16 of the plain recovery copy, 32-bit LE
inline constexpr int kPrQuestion = 72;      // 100 bytes, encrypted under the hint passphrase

using TPasswordRecord = std::array<uint8_t, kPasswordRecordSize>;

// The hint passphrase that encrypts the question of a password record: an engine setting of 17
// printable ASCII characters. Every program that exchanges containers must use the same value.
const std::string& HintPassphrase();
// Replaces the hint passphrase; raises when the value is not 17 printable ASCII characters.
void SetHintPassphrase(const std::string& value);

// The AES-256 cipher behind the buffer chaining. Without a key every operation raises
// "TCipher_Rijndael is not initialized call Init() or InitKey() before.".
class TCipher_Rijndael {
 public:
  static constexpr int kBlockSize = 16;
  static constexpr int kKeySize = 32;

  TCipher_Rijndael();
  ~TCipher_Rijndael();
  TCipher_Rijndael(const TCipher_Rijndael&) = delete;
  TCipher_Rijndael& operator=(const TCipher_Rijndael&) = delete;

  // Keys the cipher with RIPEMD-256(passphrase); an empty passphrase leaves it without a key.
  void Init(std::string_view passphrase);
  // Keys the cipher with a raw 32-byte AES key.
  void InitKey(const uint8_t* key);
  bool Initialized() const;

  // One AES block, ECB.
  void EncryptBlock(const uint8_t* in, uint8_t* out) const;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const;
  // The chaining of one buffer, in place.
  void EncodeBuffer(uint8_t* buffer, size_t length) const;
  void DecodeBuffer(uint8_t* buffer, size_t length) const;

 private:
  [[noreturn]] static void RaiseNotInitialized();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// RIPEMD-256 of the passphrase bytes: the AES key of the buffer cipher.
std::array<uint8_t, 32> PassphraseDigest(std::string_view passphrase);

// In-place buffer cipher under a passphrase. The key schedule of recently used passphrases is
// kept per thread, so repeated calls (one per page) cost only the block operations.
// An empty passphrase raises the cipher's "not initialized" message.
void EncryptBuffer(std::string_view passphrase, void* buffer, int length);
void DecryptBuffer(std::string_view passphrase, void* buffer, int length);
// Drops the key schedules kept by EncryptBuffer/DecryptBuffer on this thread (wiped).
void ClearCipherCache();

// CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final XOR).
uint16_t Crc16(const void* buffer, size_t length);

// Builds a new password record with fresh master bytes from the operating system's random
// source. Raises "Password length should be shorter then 32" or "Question length should be
// shorter then 100" for over-long input. The question and recovery copy are stored only when
// both Question and Answer are given. When `derivedKey` is given it receives the derived key of
// the new record, which spares the caller a timed DeriveKey.
TPasswordRecord BuildPasswordRecord(const std::string& password, const std::string& question,
                                    const std::string& answer, std::string* derivedKey = nullptr);

// Checks Password against the record and hands out the derived key (33 bytes) in `key` whether
// or not the check passes; the key is meaningful only on success. Takes at least
// kPasswordCheckMs; an empty password fails at once with an empty key. Never raises.
bool DeriveKey(const uint8_t* record, const std::string& password, std::string& key);

// CRC-32 (zlib's) of the buffer, its 4 bytes little-endian, in padded Base64: 8 characters.
std::string BufferCrcText(const void* buffer, int length);

}  // namespace quor

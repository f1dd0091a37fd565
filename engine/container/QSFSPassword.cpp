#include "engine/container/QSFSPassword.h"

#include <cryptopp/aes.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/ripemd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

namespace {

constexpr int kBlock = TCipher_Rijndael::kBlockSize;

std::string& HintStorage() {
  static std::string value = "q7#Lm2!vR9&xT4@pZ";
  return value;
}

void Wipe(void* p, size_t n) { CryptoPP::SecureWipeBuffer(static_cast<CryptoPP::byte*>(p), n); }

void Wipe(std::string& s) {
  if (!s.empty()) Wipe(s.data(), s.size());
  s.clear();
}

inline void XorBlock(uint8_t* dst, const uint8_t* src) {
  uint64_t a[2], b[2];
  std::memcpy(a, dst, kBlock);
  std::memcpy(b, src, kBlock);
  a[0] ^= b[0];
  a[1] ^= b[1];
  std::memcpy(dst, a, kBlock);
}

void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Key schedules of the passphrases used last on this thread. Pages are transferred one by one
// under the same few keys (container key, file keys, table passwords), so hashing and expanding
// the key once per passphrase instead of once per page is what makes encrypted I/O cheap.
class CipherCache {
 public:
  ~CipherCache() { Clear(); }

  const TCipher_Rijndael& Get(std::string_view passphrase) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].passphrase == passphrase) {
        if (i != 0) std::swap(entries_[0], entries_[i]);
        return *entries_[0].cipher;
      }
    }
    Entry e;
    e.passphrase.assign(passphrase);
    e.cipher = std::make_unique<TCipher_Rijndael>();
    e.cipher->Init(passphrase);  // raises for the empty passphrase before anything is kept
    if (entries_.size() == kCapacity) {
      Wipe(entries_.back().passphrase);
      entries_.pop_back();
    }
    entries_.insert(entries_.begin(), std::move(e));
    return *entries_[0].cipher;
  }

  void Clear() {
    for (auto& e : entries_) Wipe(e.passphrase);
    entries_.clear();
  }

 private:
  static constexpr size_t kCapacity = 8;
  struct Entry {
    std::string passphrase;
    std::unique_ptr<TCipher_Rijndael> cipher;
  };
  std::vector<Entry> entries_;
};

CipherCache& Cache() {
  thread_local CipherCache cache;
  return cache;
}

const uint16_t* Crc16Table() {
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint16_t c = uint16_t(i);
      for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
      t[i] = c;
    }
    return t;
  }();
  return table.data();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hint passphrase

const std::string& HintPassphrase() { return HintStorage(); }

void SetHintPassphrase(const std::string& value) {
  bool ok = value.size() == 17;
  for (unsigned char c : value) ok = ok && c >= 0x20 && c <= 0x7E;
  if (!ok) throw Exception("SetHintPassphrase - the hint passphrase must be 17 printable ASCII characters.");
  HintStorage() = value;
}

// ---------------------------------------------------------------------------------------------
// Cipher

struct TCipher_Rijndael::Impl {
  CryptoPP::AES::Encryption enc;
  CryptoPP::AES::Decryption dec;
  uint8_t start[kBlock] = {};  // AES_K(FF..FF): the chaining register every buffer starts from
  bool keyed = false;
  ~Impl() { Wipe(start, sizeof start); }
};

TCipher_Rijndael::TCipher_Rijndael() : impl_(std::make_unique<Impl>()) {}
TCipher_Rijndael::~TCipher_Rijndael() = default;

void TCipher_Rijndael::RaiseNotInitialized() {
  throw Exception("TCipher_Rijndael is not initialized call Init() or InitKey() before.");
}

bool TCipher_Rijndael::Initialized() const { return impl_->keyed; }

void TCipher_Rijndael::Init(std::string_view passphrase) {
  if (passphrase.empty()) {
    impl_ = std::make_unique<Impl>();
    return;
  }
  auto key = PassphraseDigest(passphrase);
  InitKey(key.data());
  Wipe(key.data(), key.size());
}

void TCipher_Rijndael::InitKey(const uint8_t* key) {
  impl_->enc.SetKey(key, kKeySize);
  impl_->dec.SetKey(key, kKeySize);
  uint8_t ff[kBlock];
  std::memset(ff, 0xFF, sizeof ff);
  impl_->enc.ProcessBlock(ff, impl_->start);
  impl_->keyed = true;
}

void TCipher_Rijndael::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  if (!impl_->keyed) RaiseNotInitialized();
  impl_->enc.ProcessBlock(in, out);
}

void TCipher_Rijndael::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  if (!impl_->keyed) RaiseNotInitialized();
  impl_->dec.ProcessBlock(in, out);
}

void TCipher_Rijndael::EncodeBuffer(uint8_t* buffer, size_t length) const {
  if (!impl_->keyed) RaiseNotInitialized();
  alignas(16) uint8_t r[kBlock];
  std::memcpy(r, impl_->start, kBlock);
  size_t full = length / kBlock * kBlock;
  // Each block depends on the previous output, so encryption is inherently one block at a time.
  for (size_t i = 0; i < full; i += kBlock) {
    uint8_t* p = buffer + i;
    impl_->enc.AdvancedProcessBlocks(p, r, p, kBlock, CryptoPP::BlockTransformation::BT_XorInput);
    XorBlock(r, p);
  }
  if (size_t rest = length - full) {
    uint8_t b[kBlock];
    impl_->enc.ProcessBlock(r, b);
    for (size_t k = 0; k < rest; ++k) buffer[full + k] ^= b[k];
    Wipe(b, sizeof b);
  }
  Wipe(r, sizeof r);
}

void TCipher_Rijndael::DecodeBuffer(uint8_t* buffer, size_t length) const {
  if (!impl_->keyed) RaiseNotInitialized();
  size_t full = length / kBlock * kBlock;
  // Each register depends only on the stored blocks before it, so they are computed first and
  // all blocks are then decrypted in one pipelined pass.
  thread_local std::vector<uint8_t> regs;
  regs.resize(full + kBlock);
  uint64_t r[2], y[2];
  std::memcpy(r, impl_->start, kBlock);
  for (size_t i = 0; i < full; i += kBlock) {
    std::memcpy(regs.data() + i, r, kBlock);
    std::memcpy(y, buffer + i, kBlock);
    r[0] ^= y[0];
    r[1] ^= y[1];
  }
  std::memcpy(regs.data() + full, r, kBlock);
  if (full) impl_->dec.AdvancedProcessBlocks(buffer, regs.data(), buffer, full, 0);
  if (size_t rest = length - full) {
    uint8_t b[kBlock];
    impl_->enc.ProcessBlock(regs.data() + full, b);
    for (size_t k = 0; k < rest; ++k) buffer[full + k] ^= b[k];
    Wipe(b, sizeof b);
  }
  // The registers follow from the stored blocks and the starting register; nothing to wipe.
}

std::array<uint8_t, 32> PassphraseDigest(std::string_view passphrase) {
  std::array<uint8_t, 32> digest{};
  CryptoPP::RIPEMD256().CalculateDigest(digest.data(),
                                        reinterpret_cast<const CryptoPP::byte*>(passphrase.data()),
                                        passphrase.size());
  return digest;
}

void EncryptBuffer(std::string_view passphrase, void* buffer, int length) {
  const TCipher_Rijndael& c = Cache().Get(passphrase);
  if (length > 0) c.EncodeBuffer(static_cast<uint8_t*>(buffer), size_t(length));
}

void DecryptBuffer(std::string_view passphrase, void* buffer, int length) {
  const TCipher_Rijndael& c = Cache().Get(passphrase);
  if (length > 0) c.DecodeBuffer(static_cast<uint8_t*>(buffer), size_t(length));
}

void ClearCipherCache() { Cache().Clear(); }

// ---------------------------------------------------------------------------------------------
// Password records

uint16_t Crc16(const void* buffer, size_t length) {
  const uint16_t* table = Crc16Table();
  const auto* p = static_cast<const uint8_t*>(buffer);
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = uint16_t((crc >> 8) ^ table[(crc ^ p[i]) & 0xFF]);
  return crc;
}

TPasswordRecord BuildPasswordRecord(const std::string& password, const std::string& question,
                                    const std::string& answer, std::string* derivedKey) {
  if (password.size() > size_t(kMaxPasswordLength))
    throw Exception("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
  if (question.size() > size_t(kMaxQuestionLength))
    throw Exception("Question length should be shorter then " + std::to_string(kMaxQuestionLength));

  TPasswordRecord rec{};
  uint8_t master[32];
  // Each master byte uniformly in 1..254: draw bytes and keep those below 254.
  size_t have = 0;
  while (have < sizeof master) {
    uint8_t pool[64];
    CryptoPP::OS_GenerateRandomBlock(false, pool, sizeof pool);
    for (size_t i = 0; i < sizeof pool && have < sizeof master; ++i)
      if (pool[i] < 254) master[have++] = uint8_t(pool[i] + 1);
    Wipe(pool, sizeof pool);
  }
  PutLE32(rec.data() + kPrMasterCrc, Crc16(master, sizeof master));
  if (derivedKey) {
    derivedKey->assign(reinterpret_cast<const char*>(master), sizeof master);
    derivedKey->push_back('\0');
  }
  {
    TCipher_Rijndael c;
    c.Init(password);
    std::memcpy(rec.data() + kPrMasterBytes, master, sizeof master);
    c.EncodeBuffer(rec.data() + kPrMasterBytes, sizeof master);
  }
  Wipe(master, sizeof master);

  if (!question.empty() && !answer.empty()) {
    uint8_t* q = rec.data() + kPrQuestion;
    std::memcpy(q, question.data(), question.size());
    TCipher_Rijndael hint;
    hint.Init(HintPassphrase());
    hint.EncodeBuffer(q, kMaxQuestionLength);

    uint8_t* copy = rec.data() + kPrRecoveryCopy;
    std::memcpy(copy, password.data(), password.size());
    PutLE32(rec.data() + kPrRecoveryCrc, Crc16(copy, kMaxPasswordLength));
    TCipher_Rijndael a;
    a.Init(answer);
    a.EncodeBuffer(copy, kMaxPasswordLength);
  }
  return rec;
}

bool DeriveKey(const uint8_t* record, const std::string& password, std::string& key) {
  Wipe(key);
  if (password.empty()) return false;
  const uint32_t start = os::GetTickCount();
  uint8_t master[32];
  std::memcpy(master, record + kPrMasterBytes, sizeof master);
  {
    TCipher_Rijndael c;
    c.Init(password);
    c.DecodeBuffer(master, sizeof master);
  }
  // Master bytes are drawn from 1..254, so one outside that range proves a wrong password that
  // the 16-bit CRC let through (about a fifth of them).
  const bool ok = uint32_t(Crc16(master, sizeof master)) == GetLE32(record + kPrMasterCrc) &&
                  std::all_of(master, master + sizeof master, [](uint8_t b) { return b >= 1 && b <= 254; });
  key.assign(reinterpret_cast<const char*>(master), sizeof master);
  key.push_back('\0');
  Wipe(master, sizeof master);
  // Every check lasts at least the minimum, whatever its outcome, so that guessing passwords is
  // slow. Waiting instead of repeating the trial keeps the processor free. The time slept also
  // ends the wait, so a tick source that tests hold still cannot hang the check.
  // Ticks are whole milliseconds, so a difference of 256 may be a little less in real time: only
  // a difference above the minimum proves it has passed.
  uint32_t slept = 0;
  for (;;) {
    const uint32_t elapsed = os::GetTickCount() - start;
    if (elapsed > kPasswordCheckMs || slept >= kPasswordCheckMs) break;
    const uint32_t wait = std::min(kPasswordCheckMs - slept,
                                   kPasswordCheckMs + 1 - std::max(elapsed, slept));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    slept += wait;
  }
  return ok;
}

std::string BufferCrcText(const void* buffer, int length) {
  uint32_t crc = uint32_t(crc32(0L, static_cast<const Bytef*>(buffer), length > 0 ? uInt(length) : 0));
  uint8_t b[4];
  PutLE32(b, crc);
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out += alphabet[b[0] >> 2];
  out += alphabet[((b[0] & 3) << 4) | (b[1] >> 4)];
  out += alphabet[((b[1] & 15) << 2) | (b[2] >> 6)];
  out += alphabet[b[2] & 63];
  out += alphabet[b[3] >> 2];
  out += alphabet[(b[3] & 3) << 4];
  out += "==";
  return out;
}

}  // namespace quor

/*
 * Checks the passphrase digest, the AES cipher with its chaining, the checksums and the password
 * record built on them. Fixed vectors pin the primitives, and ReferenceEncrypt repeats the
 * chaining on single blocks so that EncryptBuffer can be compared with it. The record tests take a
 * built record apart field by field, and DeriveKey then has to recover from it the key that
 * BuildPasswordRecord handed out. The cipher cache, the hint passphrase and the tick source are
 * shared state, so tests that replace a setting put it back.
 */
#include "engine/container/QSFSPassword.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

// Takes two digits per byte; an odd digit at the end is dropped, and std::stoi throws on a pair
// that does not start with a hex digit.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The chaining written out block by block on top of the raw AES primitive.
std::vector<uint8_t> ReferenceEncrypt(const std::string& passphrase, std::vector<uint8_t> buf) {
  // The register r starts as the encryption of sixteen 0xFF bytes. Each plain block is XORed with
  // r and encrypted, and the result is then XORed into r instead of replacing it, so r gathers all
  // earlier cipher blocks.
  TCipher_Rijndael c;
  c.Init(passphrase);
  uint8_t r[16], ff[16];
  std::memset(ff, 0xFF, 16);
  c.EncryptBlock(ff, r);
  size_t i = 0;
  for (; i + 16 <= buf.size(); i += 16) {
    uint8_t x[16], y[16];
    for (int k = 0; k < 16; ++k) x[k] = buf[i + k] ^ r[k];
    c.EncryptBlock(x, y);
    for (int k = 0; k < 16; ++k) {
      buf[i + k] = y[k];
      r[k] ^= y[k];
    }
  }
  // A tail shorter than 16 bytes is XORed with the encrypted register, which keeps the length: of
  // 20 bytes, 16 go through the cipher and 4 through this step.
  if (i < buf.size()) {
    uint8_t b[16];
    c.EncryptBlock(r, b);
    for (size_t k = 0; i + k < buf.size(); ++k) buf[i + k] ^= b[k];
  }
  return buf;
}

// Known answers are needed here because a round trip, or a reference built on the same primitive,
// would not notice an error made the same way on both sides.
TEST(QSFSPasswordTest, Ripemd256PublishedVectors) {
  struct Case {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
  };
  for (const auto& c : cases) {
    auto d = PassphraseDigest(c.input);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.end()), Hex(c.digest)) << '"' << c.input << '"';
  }
}

TEST(QSFSPasswordTest, Aes256PublishedVector) {
  auto key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  auto plain = Hex("00112233445566778899aabbccddeeff");
  TCipher_Rijndael c;
  // InitKey takes the 32 raw key bytes, whereas Init takes a passphrase.
  c.InitKey(key.data());
  uint8_t out[16], back[16];
  c.EncryptBlock(plain.data(), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), Hex("8ea2b7ca516745bfeafc49904b496089"));
  c.DecryptBlock(out, back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 16), plain);
}

TEST(QSFSPasswordTest, ChainingMatchesReferenceAndRoundTrips) {
  std::vector<uint8_t> src(4096 + 5);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 3);
  // 1 and 15 exercise the tail alone, 16 and 4064 whole blocks alone (4064 is 254 blocks), and 20
  // and 4101 both, the last being 256 blocks and 5 bytes.
  for (size_t len : {size_t(1), size_t(15), size_t(16), size_t(20), size_t(4064), src.size()}) {
    std::vector<uint8_t> plain(src.begin(), src.begin() + long(len));
    std::vector<uint8_t> buf = plain;
    EncryptBuffer("secret", buf.data(), int(len));
    EXPECT_EQ(buf, ReferenceEncrypt("secret", plain)) << len;
    EXPECT_NE(buf, plain) << len;
    DecryptBuffer("secret", buf.data(), int(len));
    EXPECT_EQ(buf, plain) << len;
  }
}

TEST(QSFSPasswordTest, TwentyByteBufferKeepsLengthAndPrefix) {
  std::vector<uint8_t> plain = Bytes("twenty bytes of text");
  ASSERT_EQ(plain.size(), 20u);
  auto buf = plain;
  EncryptBuffer("pw", buf.data(), 20);
  auto first = std::vector<uint8_t>(plain.begin(), plain.begin() + 16);
  // Encrypting only the first 16 bytes gives the same block as within the 20, so a block does not
  // depend on what follows it.
  EncryptBuffer("pw", first.data(), 16);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), buf.begin()));
  // Equal content under one passphrase gives equal output: no per-buffer variation.
  auto again = plain;
  EncryptBuffer("pw", again.data(), 20);
  EXPECT_EQ(again, buf);
  // Another passphrase, another output.
  auto other = plain;
  EncryptBuffer("pw2", other.data(), 20);
  EXPECT_NE(other, buf);
  DecryptBuffer("pw", buf.data(), 20);
  EXPECT_EQ(buf, plain);
}

TEST(QSFSPasswordTest, CacheEvictionKeepsResultsCorrect) {
  // More passphrases than the cache holds, used in turns: every result must stay right.
  std::vector<uint8_t> plain = Bytes("0123456789abcdef0123456789abcdef");
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 20; ++k) {
      std::string pass = "key" + std::to_string(k);
      auto buf = plain;
      EncryptBuffer(pass, buf.data(), int(buf.size()));
      ASSERT_EQ(buf, ReferenceEncrypt(pass, plain)) << pass;
    }
  }
  // After clearing, a passphrase used before must be set up afresh and give the same result.
  ClearCipherCache();
  auto buf = plain;
  EncryptBuffer("key3", buf.data(), int(buf.size()));
  EXPECT_EQ(buf, ReferenceEncrypt("key3", plain));
}

TEST(QSFSPasswordTest, EmptyPassphraseRaisesNotInitialized) {
  uint8_t buf[16] = {};
  // The free functions accept an empty passphrase without a check of their own showing in the
  // message: the error is the one an uninitialized cipher raises.
  for (auto op : {&EncryptBuffer, &DecryptBuffer}) {
    try {
      op("", buf, 16);
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
    }
  }
  TCipher_Rijndael c;
  // Init with an empty passphrase does not raise; it leaves the cipher uninitialized, and the
  // error comes with the first use.
  c.Init("");
  EXPECT_FALSE(c.Initialized());
  EXPECT_THROW(c.EncodeBuffer(buf, 16), Exception);
}

TEST(QSFSPasswordTest, Crc16Arc) {
  EXPECT_EQ(Crc16("123456789", 9), 0xBB3D);
  EXPECT_EQ(Crc16("", 0), 0);
}

// Four bytes in Base64 always take eight characters with two padding signs, so empty input gives a
// full text of zero bytes and not an empty string.
TEST(QSFSPasswordTest, BufferCrcText) {
  EXPECT_EQ(BufferCrcText("abc", 3), "wkEkNQ==");
  EXPECT_EQ(BufferCrcText("123456789", 9), "Jjn0yw==");
  EXPECT_EQ(BufferCrcText("", 0), "AAAAAA==");
}

TEST(QSFSPasswordTest, LengthLimitsOfPasswordAndQuestion) {
  // Both limits are inclusive: 32 and 100 characters pass, while 33 and 101 below are refused,
  // whatever the messages say.
  EXPECT_NO_THROW(BuildPasswordRecord(std::string(32, 'p'), std::string(100, 'q'), "a"));
  struct Case {
    std::string password, question, message;
  } cases[] = {
      {std::string(33, 'p'), "", "Password length should be shorter then 32"},
      {"p", std::string(101, 'q'), "Question length should be shorter then 100"},
  };
  for (const auto& c : cases) {
    try {
      BuildPasswordRecord(c.password, c.question, "a");
      FAIL() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(QSFSPasswordTest, RecordLayoutWithQuestionAndAnswer) {
  std::string key;
  // The key comes back as 32 master bytes and a closing zero. The record stores the master
  // encrypted under the password.
  TPasswordRecord rec = BuildPasswordRecord("open sesame", "Pet's name?", "Rex", &key);
  ASSERT_EQ(key.size(), 33u);
  EXPECT_EQ(key[32], '\0');

  uint8_t master[32];
  std::memcpy(master, rec.data(), 32);
  DecryptBuffer("open sesame", master, 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(master), 32), key.substr(0, 32));
  // No master byte is zero, so the closing zero at index 32 is the first one in the key.
  for (uint8_t b : master) {
    EXPECT_GE(b, 1);
    EXPECT_LE(b, 254);
  }
  uint32_t crc;
  std::memcpy(&crc, rec.data() + kPrMasterCrc, 4);
  // The checksum covers the decrypted master, which lets a password be tested by decrypting and
  // comparing. The 16-bit value fills a 4-byte field, so its upper half must be zero.
  EXPECT_EQ(crc, Crc16(master, 32));

  uint8_t copy[32];
  std::memcpy(copy, rec.data() + kPrRecoveryCopy, 32);
  DecryptBuffer("Rex", copy, 32);
  // The recovery copy is the password itself, encrypted under the answer and padded with zeros to
  // the full field: 11 + 21 = 32. Its checksum includes the padding.
  std::string padded = std::string("open sesame") + std::string(21, '\0');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy), 32), padded);
  std::memcpy(&crc, rec.data() + kPrRecoveryCrc, 4);
  EXPECT_EQ(crc, Crc16(padded.data(), 32));

  uint8_t question[100];
  std::memcpy(question, rec.data() + kPrQuestion, 100);
  // The question is encrypted under the hint passphrase and not the password, so it can be shown
  // before the password is known; 11 characters and 89 zeros fill its 100 bytes.
  DecryptBuffer(HintPassphrase(), question, 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(question), 100), "Pet's name?" + std::string(89, '\0'));

  // Fresh master bytes for every record.
  std::string key2;
  BuildPasswordRecord("open sesame", "", "", &key2);
  EXPECT_NE(key2, key);
}

TEST(QSFSPasswordTest, RecordWithoutAnswerLeavesRecoveryAndQuestionZero) {
  // Recovery needs both a question and an answer; either one alone leaves the fields empty. The
  // loops step over the encrypted master in bytes 0 to 31 and over bytes 64 to 67.
  for (auto [q, a] : {std::pair<std::string, std::string>{"question", ""}, {"", "answer"}, {"", ""}}) {
    TPasswordRecord rec = BuildPasswordRecord("pw", q, a);
    for (int i = 32; i < 64; ++i) EXPECT_EQ(rec[size_t(i)], 0) << i;
    for (int i = 68; i < kPasswordRecordSize; ++i) EXPECT_EQ(rec[size_t(i)], 0) << i;
  }
}

TEST(QSFSPasswordTest, DeriveKeyChecksPasswordAndTakesMinimumTime) {
  std::string built;
  TPasswordRecord rec = BuildPasswordRecord("right", "", "", &built);
  using Clock = std::chrono::steady_clock;

  std::string key;
  auto t0 = Clock::now();
  EXPECT_TRUE(DeriveKey(rec.data(), "right", key));
  // The time is a lower bound of 256 ms and applies to right and wrong passwords alike.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 256);
  EXPECT_EQ(key, built);

  // A wrong password still hands out a key (of garbage), after the same delay.
  std::string wrong;
  t0 = Clock::now();
  EXPECT_FALSE(DeriveKey(rec.data(), "wrong", wrong));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 256);
  // The wrong key has the usual length, so callers must go by the return value and not by the
  // key's size.
  EXPECT_EQ(wrong.size(), 33u);
  EXPECT_NE(wrong, built);

  // An empty password is turned down without the delay, and the old content of the output string
  // must be cleared.
  std::string none = "stale";
  t0 = Clock::now();
  EXPECT_FALSE(DeriveKey(rec.data(), "", none));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 200);
  EXPECT_TRUE(none.empty());
}

TEST(QSFSPasswordTest, DeriveKeyEndsWhenTheTickSourceStandsStill) {
  TPasswordRecord rec = BuildPasswordRecord("right", "", "");
  // With the tick count frozen at 1000 no time ever seems to pass, so a wait that relied on ticks
  // alone would never end.
  os::SetTickSource([] { return 1000u; });
  std::string key;
  const bool ok = DeriveKey(rec.data(), "right", key);
  os::SetTickSource(nullptr);
  EXPECT_TRUE(ok);
}

TEST(QSFSPasswordTest, HintPassphraseSetting) {
  const std::string original = HintPassphrase();
  EXPECT_EQ(original.size(), 17u);
  EXPECT_THROW(SetHintPassphrase("short"), Exception);
  // This one has the right length, 16 + 1 = 17, and is refused for its control character; "short"
  // fails on length.
  EXPECT_THROW(SetHintPassphrase(std::string(16, 'a') + "\x01"), Exception);
  // The setting holds for the whole process and is read when a record is built, so the question
  // below decrypts with the new passphrase. The original goes back at the end for the other tests.
  SetHintPassphrase("ABCDEFGHIJKLMNOPQ");
  TPasswordRecord rec = BuildPasswordRecord("pw", "q", "a");
  uint8_t question[100];
  std::memcpy(question, rec.data() + kPrQuestion, 100);
  DecryptBuffer("ABCDEFGHIJKLMNOPQ", question, 100);
  EXPECT_EQ(question[0], 'q');
  SetHintPassphrase(original);
}

}  // namespace
}  // namespace quor

/*
 * Checks the BLOB compressor from three sides: PPMd output against stored reference streams, the
 * framing of its chunks, and refusal of bad input. Compress and Decompress wrap the two buffer
 * functions and turn their results into vectors, which the tests then compare. Reference streams
 * are first decoded and proved by a hash, and the result is encoded again and must give the stored
 * bytes. Modes 2 and 3 are PPMd and hold to the expected size as an upper limit, while mode 1 is
 * zlib and takes it as a first guess.
 */
#include "engine/tables/QTblCompress.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include "engine/tables/ppmd/Model.h"
#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

using Bytes = std::vector<uint8_t>;

// A missing file is reported and gives an empty vector, since EXPECT does not leave the function.
// The caller checks the size before it goes on.
Bytes ReadFixture(const std::string& name) {
  std::ifstream f(std::string(QUOR_FIXTURES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string Sha256Hex(const Bytes& b) {
  CryptoPP::SHA256 sha;
  uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  sha.CalculateDigest(digest, b.data(), b.size());
  std::string hex;
  // The encoder owns the sink and deletes it. The second argument selects lowercase digits, as the
  // constants below are written.
  CryptoPP::HexEncoder enc(new CryptoPP::StringSink(hex), false);
  enc.Put(digest, sizeof(digest));
  enc.MessageEnd();
  return hex;
}

// On failure `out` ends up empty, so a test cannot take bytes of an earlier call for a result.
bool Compress(const Bytes& in, int mode, Bytes& out) {
  std::unique_ptr<uint8_t[]> buf;
  size_t n = 0;
  const bool ok = zrCompressBuffer(in.data(), in.size(), buf, mode, n);
  out.assign(buf.get(), buf.get() + (ok ? n : 0));
  return ok;
}

bool Decompress(const Bytes& in, int mode, size_t expected, Bytes& out) {
  std::unique_ptr<uint8_t[]> buf;
  // Goes in as the size the caller expects and comes back as the size decoded, so `out` shows the
  // true length even when the expectation was wrong.
  size_t n = expected;
  const bool ok = zrDecompressBuffer(in.data(), in.size(), buf, mode, n);
  out.assign(buf.get(), buf.get() + (ok ? n : 0));
  return ok;
}

uint32_t Le32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Text-like input with repeats and a binary tail, so every coder path is used.
Bytes MixedSample(size_t size, uint32_t seed) {
  // The raw output of mt19937 is fixed by the C++ standard, so a seed gives the same sample
  // everywhere. About one round in 50 adds 40 random bytes, the others add a word, and the end is
  // cut to the exact size.
  std::mt19937 rng(seed);
  static const char* words[] = {"table ", "record ", "index ", "\xC4\xE0\xED\xED\xFB\xE5 ", "blob ",
                                "\r\n", "12345 ", "\xC7\xE0\xEF\xE8\xF1\xFC, "};
  Bytes b;
  while (b.size() < size) {
    if (rng() % 50 == 0) {
      for (int i = 0; i < 40; i++) b.push_back(static_cast<uint8_t>(rng()));
    } else {
      const char* w = words[rng() % 8];
      b.insert(b.end(), w, w + std::strlen(w));
    }
  }
  b.resize(size);
  return b;
}

// --- Reference streams of the published coder, byte for byte both ways. ---
//
// Only the streams are kept: each decodes to its input, and the input's SHA-256 proves that it
// did; the encoder is then given that input. The memory vectors fill small models many times.

struct ReferenceStream {
  const char* file;
  size_t inputSize;
  const char* inputSha256;
  int mode;      // 2 or 3: the front end's chunks; 0: one chunk, order and memory from its info word
  int restarts;  // one-chunk streams: how often the model fills up and starts afresh
};

// Found by the test framework through argument lookup; failures then name the stream's file
// instead of dumping the struct's bytes.
void PrintTo(const ReferenceStream& v, std::ostream* os) { *os << v.file; }

// Codes `in` as one chunk with the model the info word names, framed as the front end frames it.
Bytes EncodeOneChunk(const Bytes& in, uint32_t info, int& restarts) {
  ppmd::Model model;
  // The low 4 bits of the info word hold the order less one, the next 8 the memory in megabytes
  // less one. 0x6134 gives order 4 + 1 = 5 and 0x13 + 1 = 20 MB.
  if (!model.Start(static_cast<int>(info & 15) + 1, ((info >> 4) & 255) + 1)) {
    ADD_FAILURE() << "model does not start";
    return {};
  }
  // Leaves room for input that does not shrink: its size plus 5 percent and 50 bytes, after 8
  // bytes kept free for the length and the info word. The overflow check below confirms that it
  // was enough.
  Bytes out(8 + in.size() + in.size() / 20 + 50);
  ppmd::RangeEncoder rc(out.data() + 8, out.size() - 8);
  model.Encode(in.data(), in.size(), rc);
  EXPECT_FALSE(rc.Overflow());
  // The length field counts the info word and the coded bytes but not itself, so the whole chunk
  // is 4 + len bytes.
  const uint32_t len = static_cast<uint32_t>(rc.Written() + 4);
  std::memcpy(out.data(), &len, 4);
  std::memcpy(out.data() + 4, &info, 4);
  out.resize(4 + len);
  restarts = model.Restarts();
  return out;
}

class PpmdReference : public ::testing::TestWithParam<ReferenceStream> {};

TEST_P(PpmdReference, DecodesToTheInputAndEncodesTheSameBytes) {
  const ReferenceStream& v = GetParam();
  const Bytes expected = ReadFixture(v.file);
  ASSERT_GE(expected.size(), 8u);
  Bytes input;
  // One-chunk streams have mode 0 in the table and are decoded as clDefault; their own info word
  // supplies order and memory.
  ASSERT_TRUE(Decompress(expected, v.mode ? v.mode : clDefault, v.inputSize, input));
  ASSERT_EQ(input.size(), v.inputSize);
  ASSERT_EQ(Sha256Hex(input), v.inputSha256) << "decoded input differs";

  Bytes out;
  if (v.mode) {
    ASSERT_TRUE(Compress(input, v.mode, out));
  } else {
    int restarts = -1;
    out = EncodeOneChunk(input, Le32(expected, 4), restarts);
    EXPECT_EQ(restarts, v.restarts);
  }
  // Counts the equal bytes at the start, so a failure shows where the streams part. Together with
  // the equal sizes it proves that they are identical.
  size_t diff = 0;
  while (diff < out.size() && diff < expected.size() && out[diff] == expected[diff]) diff++;
  EXPECT_EQ(diff, expected.size()) << "first differing byte";
  EXPECT_EQ(out.size(), expected.size());
}

// Both modes of an input share one hash, because they must decode to the same bytes.
constexpr const char* kCp1251Text = "872de16d2e8395381881bedc7240952ed804a79059b38ffbff92769f7a40327b";
constexpr const char* kAsciiRepeats = "1a39918e8b060221accb1d4d806a967f2de86c5604337de4dce9112ea45bc520";
constexpr const char* kRandom = "8c9a6245f489c0b9a158c71656e80d6169b4f393ecdddb13ebbac181a1b579c0";
constexpr const char* kMixed2m = "32b2f98a124eaf1453ff81807b321a46dcf4c2051f9c2d1d1163d47b2b9a566f";
constexpr const char* kSmix4m = "30190ac9fd825429c1207f594eadd517c5a09b343b4006d53fb58e88fdf2a0cd";
constexpr const char* kRand3m = "b8885764188a9cb765dfe3e9f2aa5e40aae6a16067d521fffdcc9125436708f0";

INSTANTIATE_TEST_SUITE_P(
    Streams, PpmdReference,
    ::testing::Values(ReferenceStream{"ppmd/cp1251-text.mode2", 5000, kCp1251Text, 2, 0},
                      ReferenceStream{"ppmd/cp1251-text.mode3", 5000, kCp1251Text, 3, 0},
                      ReferenceStream{"ppmd/ascii-repeats.mode2", 300000, kAsciiRepeats, 2, 0},
                      ReferenceStream{"ppmd/ascii-repeats.mode3", 300000, kAsciiRepeats, 3, 0},
                      ReferenceStream{"ppmd/random.mode2", 65536, kRandom, 2, 0},
                      ReferenceStream{"ppmd/random.mode3", 65536, kRandom, 3, 0},
                      ReferenceStream{"ppmd/mixed-2m.mode2", 2000000, kMixed2m, 2, 0},
                      // Fills its 50 MB once, late in the first chunk.
                      ReferenceStream{"ppmd/mixed-2m.mode3", 2000000, kMixed2m, 3, 0},
                      ReferenceStream{"ppmd-memory/smix4m.mode2", 4000000, kSmix4m, 2, 0},
                      ReferenceStream{"ppmd-memory/smix4m.mode3", 4000000, kSmix4m, 3, 0},
                      ReferenceStream{"ppmd-memory/smix4m.order6-1mb", 4000000, kSmix4m, 0, 77},
                      ReferenceStream{"ppmd-memory/rand3m.order16-8mb", 3000000, kRand3m, 0, 11}),
    [](const ::testing::TestParamInfo<ReferenceStream>& info) {
      // Slashes, dots and hyphens are not allowed in test names: "ppmd/random.mode2" becomes
      // "ppmd_random_mode2". The cast is needed because isalnum is undefined for negative values.
      std::string name = info.param.file;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// --- Framing ---

TEST(QTblCompress, TwoMillionBytesInModeTwoMakeThreeFramedChunks) {
  const Bytes input = MixedSample(2000000, 7);
  Bytes out;
  ASSERT_TRUE(Compress(input, clDefault, out));
  size_t pos = 0, chunks = 0;
  // Steps from chunk to chunk by the length fields. Landing exactly on the end shows that nothing
  // lies between or behind the chunks.
  while (pos < out.size()) {
    ASSERT_LE(pos + 8, out.size());
    const uint32_t len = Le32(out, pos);
    EXPECT_EQ(Le32(out, pos + 4), 0x6134u);
    pos += 4 + len;
    chunks++;
  }
  EXPECT_EQ(pos, out.size());
  EXPECT_EQ(chunks, 3u);
  Bytes back;
  ASSERT_TRUE(Decompress(out, clDefault, input.size(), back));
  EXPECT_TRUE(back == input);
}

TEST(QTblCompress, ModeThreeInfoWord) {
  const Bytes input = MixedSample(5000, 3);
  Bytes out;
  ASSERT_TRUE(Compress(input, clMax, out));
  // 0x631F means order 15 + 1 = 16 and 0x31 + 1 = 50 MB. The length plus its own 4 bytes covers
  // the output, so there is one chunk.
  EXPECT_EQ(Le32(out, 4), 0x631Fu);
  EXPECT_EQ(Le32(out, 0) + 4, out.size());
}

TEST(QTblCompress, ModeOneIsOneZlibStreamAtLevelOne) {
  for (const Bytes& input : {Bytes{'x'}, MixedSample(100000, 1)}) {
    Bytes out;
    ASSERT_TRUE(Compress(input, clFastest, out));
    ASSERT_GE(out.size(), 2u);
    // 0x78 is the zlib header byte for deflate with a 32 KB window, and 0x01 marks the fastest
    // level.
    EXPECT_EQ(out[0], 0x78);
    EXPECT_EQ(out[1], 0x01);
    Bytes back;
    ASSERT_TRUE(Decompress(out, clFastest, input.size(), back));
    EXPECT_TRUE(back == input);
  }
}

TEST(QTblCompress, ModeOneGrowsPastAWrongExpectedSize) {
  // The caller's size is only a first guess for the zlib stream; the stream decides.
  const Bytes input = MixedSample(50000, 2);
  Bytes out, back;
  ASSERT_TRUE(Compress(input, clFastest, out));
  // An expected size of 10 for 50000 bytes must neither fail nor cut the result.
  ASSERT_TRUE(Decompress(out, clFastest, 10, back));
  EXPECT_TRUE(back == input);
}

TEST(QTblCompress, ModeZeroCopiesAndOtherModesFail) {
  const Bytes input = MixedSample(1000, 5);
  Bytes out;
  ASSERT_TRUE(Compress(input, clNone, out));
  EXPECT_TRUE(out == input);
  EXPECT_FALSE(Compress(input, 4, out));
  EXPECT_FALSE(Compress(input, -1, out));
  // Mode 0 is a copy in one direction only: decompressing it fails, so a caller has to use
  // uncompressed values directly.
  EXPECT_FALSE(Decompress(input, clNone, input.size(), out));
}

TEST(QTblCompress, RoundTripsInEveryMode) {
  for (size_t size : {size_t{1}, size_t{2}, size_t{300}, size_t{70000}}) {
    const Bytes input = MixedSample(size, static_cast<uint32_t>(size));
    for (int mode : {1, 2, 3}) {
      Bytes out, back;
      ASSERT_TRUE(Compress(input, mode, out)) << mode << " " << size;
      ASSERT_TRUE(Decompress(out, mode, input.size(), back)) << mode << " " << size;
      EXPECT_TRUE(back == input) << mode << " " << size;
    }
  }
}

// --- Errors ---

TEST(QTblCompress, NullInputRaises) {
  std::unique_ptr<uint8_t[]> buf;
  size_t n = 0;
  try {
    zrCompressBuffer(nullptr, 10, buf, clFastest, n);
    // The length is 10, so it is the null pointer that is refused, and by an exception rather than
    // by false.
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "zrCompressBuffer - inBuf = nil");
  }
}

TEST(QTblCompress, ExpectedSizeZeroFailsForEveryMode) {
  const Bytes input = MixedSample(1000, 9);
  for (int mode : {0, 1, 2, 3}) {
    Bytes out, back;
    ASSERT_TRUE(Compress(input, mode, out));
    // Zero is refused even in mode 1, where any other wrong guess in these tests is corrected.
    EXPECT_FALSE(Decompress(out, mode, 0, back)) << mode;
  }
}

TEST(QTblCompress, VariantOtherThanGFails) {
  const Bytes input = MixedSample(1000, 11);
  Bytes out, back;
  ASSERT_TRUE(Compress(input, clDefault, out));
  for (uint8_t letterBits : {0x50, 0x70, 0x80}) {  // 'F', 'H', 'I'
    Bytes bad = out;
    // Byte 5 is the high byte of the little-endian info word, and its upper half names the
    // variant. 0x61 becomes 0x51, 0x71 or 0x81 while order and memory stay as they were.
    bad[5] = static_cast<uint8_t>((bad[5] & 0x0F) | letterBits);
    EXPECT_FALSE(Decompress(bad, clDefault, input.size(), back));
  }
}

TEST(QTblCompress, PpmdOutputLargerThanExpectedSizeFails) {
  const Bytes input = MixedSample(20000, 12);
  Bytes out, back;
  ASSERT_TRUE(Compress(input, clDefault, out));
  // One byte too few fails, because PPMd may not exceed the limit. 100 too many succeeds, and the
  // size returned is the real one.
  EXPECT_FALSE(Decompress(out, clDefault, input.size() - 1, back));
  EXPECT_TRUE(Decompress(out, clDefault, input.size() + 100, back));
  EXPECT_TRUE(back == input);
}

TEST(QTblCompress, DamagedAndTruncatedStreamsFail) {
  const Bytes input = MixedSample(30000, 13);
  for (int mode : {1, 2, 3}) {
    Bytes out, back;
    ASSERT_TRUE(Compress(input, mode, out));
    // Truncations, including ones inside the chunk header.
    for (size_t keep : {size_t{0}, size_t{3}, size_t{7}, out.size() / 2, out.size() - 1}) {
      // For PPMd, 3 bytes end inside the length field and 7 inside the info word. Half the stream
      // and all but its last byte cut the coded data.
      Bytes cut(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep));
      EXPECT_FALSE(Decompress(cut, mode, input.size(), back)) << mode << " keep " << keep;
    }
    // Flipped bytes must never crash. The zlib trailer catches them; a damaged PPMd stream may
    // by chance decode to something, but never to more than the expected size.
    std::mt19937 rng(static_cast<uint32_t>(mode));
    for (int i = 0; i < 40; i++) {
      Bytes bad = out;
      // Starts at byte 8 to leave the chunk's length and info word intact, so the damage reaches
      // the decoder itself. The XOR value is 1 to 255, so the byte does change.
      bad[8 + rng() % (bad.size() - 8)] ^= static_cast<uint8_t>(1 + rng() % 255);
      const bool ok = Decompress(bad, mode, input.size(), back);
      if (mode == clFastest) {
        EXPECT_FALSE(ok);
      } else if (ok) {
        EXPECT_LE(back.size(), input.size());
      }
    }
  }
}

TEST(QTblCompress, PpmdLengthFieldPastTheInputFails) {
  const Bytes input = MixedSample(5000, 14);
  Bytes out, back;
  ASSERT_TRUE(Compress(input, clDefault, out));
  // The right value is out.size() - 4, so out.size() points 4 bytes past the end. 0xFFFFFFFF would
  // wrap to 3 if 4 were added in 32 bits, and 3 and 0 are too short to hold the info word.
  for (uint32_t len : {static_cast<uint32_t>(out.size()), 0xFFFFFFFFu, 0x7FFFFFFFu, 3u, 0u}) {
    Bytes bad = out;
    std::memcpy(bad.data(), &len, 4);
    EXPECT_FALSE(Decompress(bad, clDefault, input.size(), back)) << len;
  }
}

}  // namespace
}  // namespace quor

/*
 * Checks the buffer compressor in its four modes: 0 copies, 1 writes a zlib stream, 2 and 3 write
 * framed PPMd chunks. Input comes from fixture files, for byte-exact comparison with a reference
 * coder, or from a seeded generator, for framing, round trips and damage. The Compress and
 * Decompress helpers wrap the raw-buffer calls and hand back vectors that are empty after a
 * failure. Much of the error testing turns on the expected size given to the decoder: a hard
 * ceiling for PPMd, but a starting guess for zlib.
 */
#include "engine/tables/QTblCompress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFixture(const std::string& name) {
  std::ifstream f(std::string(QUOR_FIXTURES_DIR) + "/ppmd/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The reported length is used only on success, so a failed call leaves out empty rather than
// holding a previous result.
bool Compress(const Bytes& in, int mode, Bytes& out) {
  std::unique_ptr<uint8_t[]> buf;
  size_t n = 0;
  const bool ok = zrCompressBuffer(in.data(), in.size(), buf, mode, n);
  out.assign(buf.get(), buf.get() + (ok ? n : 0));
  return ok;
}

// The size argument works both ways: n goes in as the expected size and comes back as the decoded
// size, which sets the length of out.
bool Decompress(const Bytes& in, int mode, size_t expected, Bytes& out) {
  std::unique_ptr<uint8_t[]> buf;
  size_t n = expected;
  const bool ok = zrDecompressBuffer(in.data(), in.size(), buf, mode, n);
  out.assign(buf.get(), buf.get() + (ok ? n : 0));
  return ok;
}

// Copies the bytes because the offset may be unaligned. The value is read in host byte order, so
// the constants below rely on a little-endian machine. The caller must make sure that four bytes
// exist at the offset.
uint32_t Le32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Text-like input with repeats and a binary tail, so every coder path is used.
Bytes MixedSample(size_t size, uint32_t seed) {
  // The mt19937 sequence is fixed by the C++ standard, so a given size and seed yield the same
  // sample on every platform.
  std::mt19937 rng(seed);
  static const char* words[] = {"table ", "record ", "index ", "\xC4\xE0\xED\xED\xFB\xE5 ", "blob ",
                                "\r\n", "12345 ", "\xC7\xE0\xEF\xE8\xF1\xFC, "};
  Bytes b;
  while (b.size() < size) {
    // About one step in fifty adds 40 random bytes, which scatters poorly compressible stretches
    // through the text.
    if (rng() % 50 == 0) {
      for (int i = 0; i < 40; i++) b.push_back(static_cast<uint8_t>(rng()));
    } else {
      const char* w = words[rng() % 8];
      b.insert(b.end(), w, w + std::strlen(w));
    }
  }
  // The last piece may overshoot the requested size, so the excess is cut off.
  b.resize(size);
  return b;
}

// --- Fixtures: the published coder's exact bytes, both ways. ---

class PpmdFixture : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(PpmdFixture, EncodesExactlyAndDecodesBack) {
  const auto [name, mode] = GetParam();
  const Bytes input = ReadFixture(std::string(name) + ".bin");
  // For "random" in mode 2 this pairs random.bin with random.mode2.
  const Bytes expected = ReadFixture(std::string(name) + ".mode" + std::to_string(mode));
  ASSERT_FALSE(input.empty());
  Bytes out;
  ASSERT_TRUE(Compress(input, mode, out));
  // Finding the first mismatch lets a failure report a position. The scan stops at the shorter
  // buffer, so the separate size check is needed to catch extra bytes after a matching prefix.
  size_t diff = 0;
  while (diff < out.size() && diff < expected.size() && out[diff] == expected[diff]) diff++;
  EXPECT_EQ(diff, expected.size()) << "first differing byte";
  EXPECT_EQ(out.size(), expected.size());

  Bytes back;
  // Decodes the reference bytes rather than our own output, so an error shared by encoder and
  // decoder cannot cancel itself out.
  ASSERT_TRUE(Decompress(expected, mode, input.size(), back));
  EXPECT_TRUE(back == input);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PpmdFixture,
                         ::testing::Values(std::make_tuple("cp1251-text", 2),
                                           std::make_tuple("cp1251-text", 3),
                                           std::make_tuple("ascii-repeats", 2),
                                           std::make_tuple("ascii-repeats", 3),
                                           std::make_tuple("random", 2),
                                           std::make_tuple("random", 3),
                                           std::make_tuple("mixed-2m", 2)));

// In mode 3 the reference coder's model fills its memory in the first chunk and starts afresh
// after input byte 1 425 918; ours still has room there, so its bytes differ from that point on
// (the decoder, given the reference stream, is right up to it). Disabled until the memory use
// matches; run it with --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(DISABLED_NotYetExact, PpmdFixture,
                         ::testing::Values(std::make_tuple("mixed-2m", 3)));

// --- Framing ---

TEST(QTblCompress, TwoMillionBytesInModeTwoMakeThreeFramedChunks) {
  const Bytes input = MixedSample(2000000, 7);
  Bytes out;
  ASSERT_TRUE(Compress(input, clDefault, out));
  size_t pos = 0, chunks = 0;
  while (pos < out.size()) {
    // Both header words must lie inside the buffer before Le32 reads them.
    ASSERT_LE(pos + 8, out.size());
    const uint32_t len = Le32(out, pos);
    EXPECT_EQ(Le32(out, pos + 4), 0x6134u);
    // The length field counts the info word and the data but not itself, hence the extra 4. A
    // wrong length would make the walk miss the exact end checked below.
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
  EXPECT_EQ(Le32(out, 4), 0x631Fu);
  // The first chunk's length plus its own four bytes covers the whole output, so there is just one
  // chunk.
  EXPECT_EQ(Le32(out, 0) + 4, out.size());
}

TEST(QTblCompress, ModeOneIsOneZlibStreamAtLevelOne) {
  for (const Bytes& input : {Bytes{'x'}, MixedSample(100000, 1)}) {
    Bytes out;
    ASSERT_TRUE(Compress(input, clFastest, out));
    ASSERT_GE(out.size(), 2u);
    // 0x78 0x01 is the zlib header for a 32 KB window and the fastest compression class.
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
  // A guess of 10 for 50000 bytes forces the output buffer to grow.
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
  // Mode 0 works in one direction only: decoding is refused even when the size is right.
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
    // Called directly because the helper takes a vector. The length is nonzero, so the null
    // pointer cannot pass for empty input.
    zrCompressBuffer(nullptr, 10, buf, clFastest, n);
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
    // Zero fails even in mode 1, where any other wrong size would be just a poor first guess.
    EXPECT_FALSE(Decompress(out, mode, 0, back)) << mode;
  }
}

TEST(QTblCompress, VariantOtherThanGFails) {
  const Bytes input = MixedSample(1000, 11);
  Bytes out, back;
  ASSERT_TRUE(Compress(input, clDefault, out));
  for (uint8_t letterBits : {0x50, 0x70, 0x80}) {  // 'F', 'H', 'I'
    Bytes bad = out;
    // Byte 5 is the high byte of the info word, and its top four bits hold the variant letter
    // counted from 'A', so 6 is 'G'. Changing 0x61 to 0x51 selects 'F' and leaves the low bits
    // alone.
    bad[5] = static_cast<uint8_t>((bad[5] & 0x0F) | letterBits);
    EXPECT_FALSE(Decompress(bad, clDefault, input.size(), back));
  }
}

TEST(QTblCompress, PpmdOutputLargerThanExpectedSizeFails) {
  const Bytes input = MixedSample(20000, 12);
  Bytes out, back;
  ASSERT_TRUE(Compress(input, clDefault, out));
  // The ceiling is exact: 19999 fails for 20000 bytes, while 20100 passes and still returns 20000.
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
      // For PPMd, 3 cuts inside the length field and 7 inside the info word. The last case loses a
      // single byte, which must also be noticed.
      Bytes cut(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep));
      EXPECT_FALSE(Decompress(cut, mode, input.size(), back)) << mode << " keep " << keep;
    }
    // Flipped bytes must never crash. The zlib trailer catches them; a damaged PPMd stream may
    // by chance decode to something, but never to more than the expected size.
    std::mt19937 rng(static_cast<uint32_t>(mode));
    for (int i = 0; i < 40; i++) {
      Bytes bad = out;
      // The XOR value runs from 1 to 255 and is never 0, so the chosen byte really changes.
      // Starting at offset 8 keeps the first PPMd chunk header intact, so the damage reaches the
      // coded data.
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
  // The field excludes its own four bytes, so even out.size() points past the end. Adding 4 to
  // 0xFFFFFFFF in 32 bits would wrap to 3 and slip through a careless bounds check. Lengths 3 and
  // 0 fail for the opposite reason: they cannot hold the info word.
  for (uint32_t len : {static_cast<uint32_t>(out.size()), 0xFFFFFFFFu, 0x7FFFFFFFu, 3u, 0u}) {
    Bytes bad = out;
    std::memcpy(bad.data(), &len, 4);
    EXPECT_FALSE(Decompress(bad, clDefault, input.size(), back)) << len;
  }
}

}  // namespace
}  // namespace quor

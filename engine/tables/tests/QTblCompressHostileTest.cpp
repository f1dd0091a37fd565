// Hostile compressed BLOBs: forged model parameters, chunks that each ask for the largest
// model, and random bytes. The decoder answers false, or true with no more than the expected
// size (PPMd); it never raises.
#include "engine/tables/QTblCompress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace quor {
namespace {

using Bytes = std::vector<uint8_t>;

bool Decode(const Bytes& in, int mode, size_t& size) {
  std::unique_ptr<uint8_t[]> out;
  return zrDecompressBuffer(in.data(), in.size(), out, mode, size);
}

TEST(QTblCompressHostile, ForgedModelParametersStayWithinTheExpectedSize) {
  const uint8_t one = 'x';
  std::unique_ptr<uint8_t[]> packed;
  size_t n = 0;
  ASSERT_TRUE(zrCompressBuffer(&one, 1, packed, clDefault, n));
  const Bytes chunk(packed.get(), packed.get() + n);
  // The smallest and largest orders and model memories the info word can name.
  for (int order : {1, 2, 8, 16}) {
    for (uint32_t mb : {1u, 256u}) {
      Bytes forged = chunk;
      const uint32_t info = PpmdInfoWord(order, mb);
      std::memcpy(forged.data() + 4, &info, 4);
      size_t size = 1;
      if (Decode(forged, clDefault, size)) {
        EXPECT_EQ(size, 1u) << order << " / " << mb;
      }
    }
  }
  // 12 one-byte chunks, each asking for a 256 MB model: decoded chunk by chunk.
  Bytes many;
  Bytes big = chunk;
  const uint32_t info = PpmdInfoWord(5, 256);
  std::memcpy(big.data() + 4, &info, 4);
  for (int i = 0; i < 12; ++i) many.insert(many.end(), big.begin(), big.end());
  size_t size = 12;
  EXPECT_TRUE(Decode(many, clDefault, size));
  EXPECT_EQ(size, 12u);
  size = 11;  // one chunk more than the caller expects
  EXPECT_FALSE(Decode(many, clDefault, size));
}

TEST(QTblCompressHostile, RandomBytesNeverDecodePastTheExpectedSize) {
  std::mt19937 rng(13);
  for (int i = 0; i < 300; ++i) {
    Bytes junk(1 + rng() % 600);
    for (auto& b : junk) b = uint8_t(rng());
    if (i % 2) {  // a plausible chunk frame in front of the junk
      const uint32_t len = uint32_t(junk.size() - 4), info = PpmdInfoWord(1 + int(rng() % 16), 1 + rng() % 16);
      if (junk.size() >= 8) {
        std::memcpy(junk.data(), &len, 4);
        std::memcpy(junk.data() + 4, &info, 4);
      }
    }
    for (int mode : {clNone, clFastest, clDefault, clMax}) {
      size_t size = 1 + rng() % 5000;
      const size_t expected = size;
      const bool ok = Decode(junk, mode, size);
      if (ok && mode != clFastest) {
        EXPECT_LE(size, expected) << i << " mode " << mode;
      } else if (!ok) {
        EXPECT_EQ(size, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace quor

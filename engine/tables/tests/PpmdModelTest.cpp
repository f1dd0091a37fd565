/*
 * Checks the PPMd model on reproducible data: a packed stream must decode to the same bytes even
 * across restarts, unusable settings must be refused, and a full output buffer must never be
 * written past its end.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/tables/ppmd/Model.h"

namespace quor::ppmd {
namespace {

// Strings together runs of 20 to 219 bytes, either random bytes or letters from the first 6, 12 or
// 18 of the alphabet. The fixed seed gives each call the same data.
std::vector<uint8_t> Sample(size_t size) {
  std::mt19937 rng(5);
  std::vector<uint8_t> b;
  while (b.size() < size) {
    const int kind = static_cast<int>(rng() % 4);
    const size_t n = 20 + rng() % 200;
    for (size_t i = 0; i < n; i++)
      b.push_back(kind == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>('a' + (rng() % (kind * 6))));
  }
  b.resize(size);
  return b;
}

// A model that fills its memory starts afresh; the decoder must restart at the same symbol.
TEST(PpmdModel, RestartsWhenMemoryIsFullAndStillRoundTrips) {
  const std::vector<uint8_t> input = Sample(600000);
  std::vector<uint8_t> packed(input.size() * 2);
  Model enc;
  ASSERT_TRUE(enc.Start(16, 1));
  RangeEncoder rc(packed.data(), packed.size());
  enc.Encode(input.data(), input.size(), rc);
  ASSERT_FALSE(rc.Overflow());
  EXPECT_GT(enc.Restarts(), 0);

  std::vector<uint8_t> out(input.size());
  Model dec;
  // Order and memory size must equal the encoder's, or the two models would drift apart.
  ASSERT_TRUE(dec.Start(16, 1));
  RangeDecoder rd(packed.data(), rc.Written());
  size_t produced = 0;
  ASSERT_TRUE(dec.Decode(rd, out.data(), out.size(), produced));
  EXPECT_EQ(dec.Restarts(), enc.Restarts());
  EXPECT_EQ(produced, input.size());
  EXPECT_TRUE(out == input);
}

TEST(PpmdModel, RejectsOrdersOutsideTwoToSixteenAndZeroMemory) {
  for (int order : {0, 1, 17}) {
    Model m;
    EXPECT_FALSE(m.Start(order, 1)) << order;
  }
  Model m;
  EXPECT_FALSE(m.Start(5, 0));
}

TEST(PpmdModel, EncoderStopsAtItsBufferEnd) {
  const std::vector<uint8_t> input = Sample(20000);
  std::vector<uint8_t> small(100, 0xEE);
  Model m;
  ASSERT_TRUE(m.Start(5, 1));
  // The coder is told of only 64 of the 100 bytes; the other 36 must keep their 0xEE.
  RangeEncoder rc(small.data(), 64);
  m.Encode(input.data(), input.size(), rc);
  EXPECT_TRUE(rc.Overflow());
  EXPECT_EQ(rc.Written(), 64u);
  for (size_t i = 64; i < small.size(); i++) EXPECT_EQ(small[i], 0xEE);
}

}  // namespace
}  // namespace quor::ppmd

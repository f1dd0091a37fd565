/*
 * Checks the big-integer functions against native 128-bit arithmetic where the values fit, and
 * against algebraic identities and fixed examples where they do not. Comparing two numbers for
 * equality covers cells and sign together, so a result that is right in value but not normalised
 * fails too. Small helpers build the operands from native integers, hexadecimal text or random
 * digits. The random generators have fixed seeds, so each run repeats the same values and a
 * failure can be reproduced.
 */
#include "tester/core/BigInt.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

__extension__ typedef unsigned __int128 u128;  // reference arithmetic for the checks

TBigInt U(std::uint64_t v) { return TBigInt::FromUInt(v); }
TBigInt H(const char* hex) { return TBigInt::FromHex(hex); }
// Cuts v into 31-bit digits, lowest first; 2^31 gives 0 and 1. The loop body runs once even for
// zero, because zero is stored as one digit 0.
TBigInt Wide(u128 v) {
  std::vector<std::uint32_t> digits;
  do {
    digits.push_back(static_cast<std::uint32_t>(v & 0x7FFFFFFF));
    v >>= 31;
  } while (v != 0);
  return TBigInt::FromDigits(digits);
}

// Numbers whose digits are drawn from the extremes (0, 1, 2^30, 2^31 - 2, 2^31 - 1): they reach
// the carries, borrows and quotient corrections of long division far more often than uniform
// digits do.
TBigInt EdgyNumber(std::mt19937_64& rng, int maxDigits) {
  static const std::uint32_t kPicks[] = {0, 1, 1u << 30, 0x7FFFFFFEu, 0x7FFFFFFFu};
  // Between 1 and maxDigits digits. The upper ones can come out as 0, so after normalising the
  // number may be shorter or zero, and a caller that divides by it must check.
  int count = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxDigits));
  std::vector<std::uint32_t> digits;
  for (int i = 0; i < count; ++i)
    digits.push_back(rng() % 3 == 0 ? static_cast<std::uint32_t>(rng() & 0x7FFFFFFF)
                                    : kPicks[rng() % 5]);
  return TBigInt::FromDigits(digits);
}

TEST(BigIntTest, RepresentationIsNormalisedDigitsBase2To31) {
  TBigInt absent;
  EXPECT_TRUE(absent.IsAbsent());
  EXPECT_THROW(BigCompareMagnitudes(absent, U(1)), Exception);

  TBigInt zero = TBigInt::FromBitText("0000");
  EXPECT_EQ(zero.Cells(), (std::vector<std::uint64_t>{1, 0}));
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.ToBitText(), "0");
  EXPECT_EQ(TBigInt::FromBytes(""), zero);

  // 2^31 needs two digits: 0 and 1.
  TBigInt two31 = TBigInt::FromBitText("1" + std::string(31, '0'));
  EXPECT_EQ(two31.Cells(), (std::vector<std::uint64_t>{2, 0, 1}));
  EXPECT_EQ(two31, U(std::uint64_t{1} << 31));
  EXPECT_EQ(TBigInt::FromDigits({5, 0, 0}).Cells(), (std::vector<std::uint64_t>{1, 5}));

  // Bytes, most significant first; leading zero bytes do not matter.
  TBigInt fromBytes = TBigInt::FromBytes(std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08", 9));
  EXPECT_EQ(fromBytes.ToHex(), "102030405060708");
  EXPECT_EQ(fromBytes.ToBytes(10), std::string("\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08", 10));
  EXPECT_EQ(fromBytes.ToBitText(), TBigInt::FromHex("0102030405060708").ToBitText());
  EXPECT_EQ(U(0x1d).ToBitText(), "11101");
  EXPECT_EQ(H("-ff").ToHex(), "-ff");
  EXPECT_THROW(TBigInt::FromBitText("102"), Exception);
  EXPECT_THROW(TBigInt::FromHex("12g"), Exception);
}

TEST(BigIntTest, ArithmeticAgreesWith128BitIntegers) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // The random shift spreads the operands over all sizes up to 64 bits, and `| 1` keeps the
    // divisor from being zero.
    std::uint64_t a = rng() >> (rng() % 64), b = (rng() >> (rng() % 64)) | 1;
    TBigInt x = U(a), y = U(b), r;
    BigAdd(x, y, r);
    EXPECT_EQ(r, Wide(static_cast<u128>(a) + b));
    BigMultiply(x, y, r);
    EXPECT_EQ(r, Wide(static_cast<u128>(a) * b));
    TBigInt q, m;
    BigDivMod(x, y, q, m);
    EXPECT_EQ(q.ToUInt64(), a / b);
    EXPECT_EQ(m.ToUInt64(), a % b);
    BigSubtract(x, y, r);
    EXPECT_EQ(r.IsNegative(), a < b);
    EXPECT_EQ(r.ToUInt64(), a < b ? b - a : a - b);
  }
}

TEST(BigIntTest, LongDivisionInvariantHoldsOnEdgyNumbers) {
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 20000; ++i) {
    TBigInt a = EdgyNumber(rng, 9), b = EdgyNumber(rng, 5);
    if (b.IsZero()) continue;
    TBigInt q, r, back;
    BigDivMod(a, b, q, r);
    ASSERT_LT(BigCompareMagnitudes(r, b), 0) << a.ToHex() << " / " << b.ToHex();
    ASSERT_FALSE(r.IsNegative());
    // With 0 <= r < b settled above, q*b + r = a leaves only one possible pair, so no second
    // division is needed as a reference.
    BigMultiply(q, b, back);
    BigAdd(back, r, back);
    ASSERT_EQ(back, a) << a.ToHex() << " / " << b.ToHex();
    // Squaring agrees with multiplying, and (a+b)^2 = a^2 + 2ab + b^2.
    TBigInt s, ab, sum, lhs, rhs, t;
    BigSquare(a, s);
    BigMultiply(a, a, t);
    ASSERT_EQ(s, t);
    BigAdd(a, b, sum);
    BigSquare(sum, lhs);
    BigMultiply(a, b, ab);
    BigAdd(ab, ab, rhs);
    BigAdd(rhs, s, rhs);
    BigSquare(b, t);
    BigAdd(rhs, t, rhs);
    ASSERT_EQ(lhs, rhs);
  }
}

TEST(BigIntTest, SignedDivisionModAndComparison) {
  TBigInt q, r;
  BigDivMod(H("-17"), U(5), q, r);  // -23 = -4*5 - 3
  EXPECT_EQ(q.ToHex(), "-4");
  EXPECT_EQ(r.ToHex(), "-3");
  // -23 + 25 = 2: the residue is non-negative, whereas the remainder above was -3.
  BigMod(H("-17"), U(5), r);
  EXPECT_EQ(r, U(2));
  BigMod(H("-14"), U(5), r);  // -20 is a multiple: residue 0, never "5"
  EXPECT_EQ(r, U(0));
  EXPECT_THROW(BigDivMod(U(1), U(0), q, r), Exception);
  EXPECT_LT(BigCompare(H("-5"), U(3)), 0);
  EXPECT_GT(BigCompareMagnitudes(H("-5"), U(3)), 0);
  TBigInt zero;
  BigSubtract(U(7), U(7), zero);
  EXPECT_FALSE(zero.IsNegative());
  // The output may be an input.
  TBigInt a = U(6);
  // Both inputs and the output are one object, so the product must not overwrite digits that are
  // still to be read.
  BigMultiply(a, a, a);
  EXPECT_EQ(a, U(36));
}

TEST(BigIntTest, GcdAndInverse) {
  TBigInt g, inv;
  BigGcd(U(462), U(1071), g);
  EXPECT_EQ(g, U(21));
  BigGcd(U(0), U(9), g);
  EXPECT_EQ(g, U(9));
  ASSERT_TRUE(BigInverseMod(U(3), U(11), inv));
  EXPECT_EQ(inv, U(4));
  EXPECT_FALSE(BigInverseMod(U(6), U(9), inv));
  EXPECT_FALSE(BigInverseMod(U(1), U(1), inv));
  // The key pair used elsewhere in the tests: e * d = 1 mod phi is not checkable here, but
  // d * d^-1 = 1 mod n is.
  TBigInt n = H("d2f997cfc7bf789430ff498422db530ec8999b26f177361329d51a41d1e3"), check;
  ASSERT_TRUE(BigInverseMod(H("f5dfcb18b15165"), n, inv));
  BigMulMod(inv, H("f5dfcb18b15165"), n, check);
  EXPECT_EQ(check, U(1));
}

TEST(BigIntTest, MontgomerySetupFormsRFromTheModulusBits) {
  // `rCells` is the expected cell array of R = 2^k, count first. When k is a multiple of 31, R
  // takes one digit more than n: 31 bits give 2^31, the digits 0 and 1. For n = 3, k is 2 and R is
  // the single digit 4.
  struct Case {
    const char* n;
    std::vector<std::uint64_t> rCells;
  };
  const Case cases[] = {
      {"7abd4a8d", {2, 0, 1}},                // 31 bits: bit 30 of the top digit set
      {"316f6c583efd759b", {3, 0, 0, 1}},     // 62 bits: likewise, one digit more
      {"387ae6e9", {1, 1u << 30}},            // 30 bits: same digit count, top 2^(b+1)
      {"3", {1, 4}},
  };
  for (const Case& c : cases) {
    TMontgomery mont = BigMontgomerySetup(H(c.n));
    EXPECT_EQ(mont.r.Cells(), c.rCells) << c.n;
    // n * n' = -1 mod R.
    TBigInt t, one;
    // For n = 3 and R = 4, n' is 1: the product is 3, which is R - 1, and adding 1 gives a
    // multiple of R.
    BigMulMod(mont.n, mont.nPrime, mont.r, t);
    BigAdd(t, U(1), one);
    BigMod(one, mont.r, one);
    EXPECT_TRUE(one.IsZero()) << c.n;
    // MontRed(x * R) = x.
    TBigInt xr, back;
    BigMultiply(U(12345), mont.r, xr);
    // BigMontRed needs T below n*R, which 12345*R exceeds for n = 3; the reduction changes nothing
    // modulo n.
    BigMod(xr, mont.n, xr);
    BigMontRed(xr, mont, back);
    EXPECT_EQ(back, U(12345 % H(c.n).ToUInt64())) << c.n;
  }
  EXPECT_THROW(BigMontgomerySetup(U(10)), Exception);
  EXPECT_THROW(BigMontgomerySetup(U(1)), Exception);
}

TEST(BigIntTest, PowModAgreesWithSquareAndMultiply) {
  std::mt19937_64 rng(99);
  for (std::uint64_t n : {3ull, 0x7abd4a8dull, 0x387ae6e9ull, 0x7FFFFFFFull, 0xFFFFFFFFFFFFFFC5ull}) {
    for (int i = 0; i < 200; ++i) {
      std::uint64_t x = rng(), d = rng() >> (rng() % 64);
      // Both factors stay below n, hence below 2^64, so their product fits 128 bits.
      u128 acc = 1, base = x % n;
      // Walks the bits of d from the lowest: for d = 5 it multiplies in x and x^4. For d = 0 the
      // result stays 1.
      for (std::uint64_t e = d; e != 0; e >>= 1) {
        if (e & 1) acc = acc * base % n;
        base = base * base % n;
      }
      TBigInt r;
      BigPowMod(U(x), U(d), U(n), r);  // x above n is allowed
      ASSERT_EQ(r.ToUInt64(), static_cast<std::uint64_t>(acc)) << x << "^" << d << " mod " << n;
    }
  }
  // RSA identity on the 240-bit key: (m^e)^d = m.
  TBigInt n = H("d2f997cfc7bf789430ff498422db530ec8999b26f177361329d51a41d1e3");
  TBigInt e = H("596ae9cef87dcb0385d3b9684e17984ad2cf046db109bc476eddeda0ecbd");
  TBigInt d = H("f5dfcb18b15165");
  // m is smaller than n, so the round trip has to return m itself and not just a residue of it.
  TBigInt m = H("123456789abcdef0fedcba9876543210"), c, back;
  BigPowMod(m, e, n, c);
  BigPowMod(c, d, n, back);
  EXPECT_EQ(back, m);
  BigPowMod(m, U(0), n, back);
  EXPECT_EQ(back, U(1));
}

}  // namespace
}  // namespace quor

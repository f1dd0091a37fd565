// Arbitrary-precision integers for the test-field cipher.
//
// A TBigInt is a sign and a magnitude. The magnitude is an array of 64-bit cells: cell 0 holds the
// number of digits, cells 1..count the digits in base 2^31, least significant first. Magnitudes
// are always normalised (no leading zero digits; zero is the single digit 0, and zero is never
// negative). An empty cell array is an absent number; operations refuse absent operands.
//
// Every operation writes its result into a separate output number; the output may be the same
// object as an input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

class TBigInt {
 public:
  static constexpr int kDigitBits = 31;
  static constexpr std::uint64_t kDigitBase = std::uint64_t{1} << kDigitBits;
  static constexpr std::uint64_t kDigitMask = kDigitBase - 1;

  enum class TSign : std::uint8_t { Positive = 0, Negative = 1 };

  // An absent number (no cells).
  TBigInt() = default;

  static TBigInt FromUInt(std::uint64_t value);
  // A text of '0' and '1', most significant bit first; other characters are not allowed.
  // The empty text gives zero.
  static TBigInt FromBitText(std::string_view bits);
  // Bytes, most significant first; the empty sequence gives zero. Always positive.
  static TBigInt FromBytes(std::string_view bytes);
  // Digits from least significant first (each below 2^31), normalised; for tests and tools.
  static TBigInt FromDigits(std::vector<std::uint32_t> digits, TSign sign = TSign::Positive);

  // The magnitude as a bit text without leading zeros ("0" for zero).
  std::string ToBitText() const;
  // The magnitude as bytes, most significant first, left-padded with zero bytes to `minLength`
  // (no leading zero bytes beyond that; zero gives `minLength` zero bytes, at least one).
  std::string ToBytes(std::size_t minLength = 0) const;
  // Lower-case hexadecimal of the magnitude with a leading '-' when negative.
  std::string ToHex() const;
  static TBigInt FromHex(std::string_view hex);  // raises quor::Exception on a bad digit
  // The value when it fits 64 bits (magnitude only).
  std::uint64_t ToUInt64() const;

  bool IsAbsent() const { return cells_.empty(); }
  bool IsZero() const { return cells_.size() == 2 && cells_[1] == 0; }
  bool IsOdd() const { return !IsAbsent() && (cells_[1] & 1) != 0; }
  bool IsNegative() const { return sign_ == TSign::Negative; }
  TSign Sign() const { return sign_; }
  void SetSign(TSign sign);  // ignored for zero
  int DigitCount() const { return IsAbsent() ? 0 : static_cast<int>(cells_[0]); }
  // Digit i, counted from 0 at the least significant; 0 above the top digit.
  std::uint32_t Digit(int i) const;
  // Number of significant bits of the magnitude (0 for zero).
  int BitLength() const;
  bool TestBit(int bit) const;
  const std::vector<std::uint64_t>& Cells() const { return cells_; }

  friend bool operator==(const TBigInt& a, const TBigInt& b) = default;

 private:
  friend class TBigIntBuilder;
  TSign sign_ = TSign::Positive;
  std::vector<std::uint64_t> cells_;
};

// -1, 0 or 1 comparing |a| with |b|.
int BigCompareMagnitudes(const TBigInt& a, const TBigInt& b);
// Signed comparison.
int BigCompare(const TBigInt& a, const TBigInt& b);

// Signed arithmetic.
void BigAdd(const TBigInt& a, const TBigInt& b, TBigInt& out);
void BigSubtract(const TBigInt& a, const TBigInt& b, TBigInt& out);
void BigMultiply(const TBigInt& a, const TBigInt& b, TBigInt& out);
void BigSquare(const TBigInt& a, TBigInt& out);
// Truncating division: a = q*b + r, |r| < |b|, r has the sign of a (zero when exact).
// Division by zero raises quor::Exception.
void BigDivMod(const TBigInt& a, const TBigInt& b, TBigInt& quotient, TBigInt& remainder);
// Least non-negative residue of a modulo |n| (n non-zero).
void BigMod(const TBigInt& a, const TBigInt& n, TBigInt& out);
// (a * b) mod n, non-negative.
void BigMulMod(const TBigInt& a, const TBigInt& b, const TBigInt& n, TBigInt& out);
// Greatest common divisor of |a| and |b| (gcd(0, 0) = 0).
void BigGcd(const TBigInt& a, const TBigInt& b, TBigInt& out);
// x with (a * x) mod n = 1, 0 <= x < n, by the extended Euclidean algorithm. Returns false (and
// leaves `out` untouched) when a and n are not coprime or n < 2.
bool BigInverseMod(const TBigInt& a, const TBigInt& n, TBigInt& out);

// Montgomery arithmetic modulo an odd n with R = 2^k, k = n.BitLength().
struct TMontgomery {
  TBigInt n;
  int k = 0;         // bits of n; R = 2^k
  TBigInt r;         // R itself
  TBigInt nPrime;    // (-n^-1) mod R
  TBigInt rModN;     // R mod n (one in Montgomery form)
};
// Raises quor::Exception when n is even or below 3.
TMontgomery BigMontgomerySetup(const TBigInt& n);
// t = (T + m*n) / R with m = ((T mod R) * n') mod R, less n once when t >= n. Needs 0 <= T < n*R.
void BigMontRed(const TBigInt& t, const TMontgomery& mont, TBigInt& out);
// x^d mod n for an odd n >= 3 and d >= 0; x may be larger than n.
void BigPowMod(const TBigInt& x, const TBigInt& d, const TMontgomery& mont, TBigInt& out);
void BigPowMod(const TBigInt& x, const TBigInt& d, const TBigInt& n, TBigInt& out);

}  // namespace quor

/*
 * Arbitrary-size signed integer arithmetic: conversions from and to bit text, bytes, hex and
 * 64-bit values, the basic operations, gcd, modular inverse and modular power. The Mag functions
 * work on bare magnitudes, vectors of 31-bit digits, and know nothing of signs. The public
 * functions take magnitudes out of a TBigInt with TBigIntBuilder::Mag, combine them, settle the
 * sign separately and build the result with Make, which keeps the form canonical. Modular power
 * runs on Montgomery reduction, so BigMontgomerySetup must prepare the modulus before BigMontRed
 * or the power loop can use it.
 */
#include "tester/core/BigInt.h"

#include <algorithm>
#include <utility>

#include "platform/rtl/Exceptions.h"

namespace quor {

namespace {

using TMag = std::vector<std::uint32_t>;  // digits base 2^31, least significant first
constexpr std::uint32_t kMask = static_cast<std::uint32_t>(TBigInt::kDigitMask);
constexpr int kBits = TBigInt::kDigitBits;

// Brings a magnitude to its one canonical form: no zero digits at the top, and zero held as a
// single 0 digit. MagIsZero and MagCompare give right answers only for this form, so the functions
// here that build a magnitude end with it.
void Normalise(TMag& m) {
  while (m.size() > 1 && m.back() == 0) m.pop_back();
  if (m.empty()) m.push_back(0);
}

bool MagIsZero(const TMag& m) { return m.size() == 1 && m[0] == 0; }

int MagCompare(const TMag& a, const TMag& b) {
  // With no leading zero digits, the longer magnitude is the larger one.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

TMag MagAdd(const TMag& a, const TMag& b) {
  const TMag& lo = a.size() < b.size() ? a : b;
  const TMag& hi = a.size() < b.size() ? b : a;
  // One spare digit takes the final carry; Normalise drops it when it stays 0.
  TMag r(hi.size() + 1, 0);
  std::uint32_t carry = 0;
  for (std::size_t i = 0; i < hi.size(); ++i) {
    std::uint32_t s = hi[i] + (i < lo.size() ? lo[i] : 0) + carry;  // < 2^32
    r[i] = s & kMask;
    carry = s >> kBits;
  }
  r[hi.size()] = carry;
  Normalise(r);
  return r;
}

// a - b for a >= b.
TMag MagSub(const TMag& a, const TMag& b) {
  TMag r(a.size(), 0);
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Signed 64-bit, so that a digit difference can go below zero and show the borrow.
    std::int64_t d = static_cast<std::int64_t>(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0 ? 1 : 0;
    // A negative difference borrows 2^31 from the next digit. {0,1} - {1}: 0-1 becomes 2147483647
    // with borrow 1, then 1-0-1 = 0, giving {2147483647}.
    r[i] = static_cast<std::uint32_t>(d + (borrow << kBits));
  }
  Normalise(r);
  return r;
}

// Schoolbook multiplication: each digit of a multiplies the whole of b, and the row is added into
// r at offset i.
TMag MagMul(const TMag& a, const TMag& b) {
  if (MagIsZero(a) || MagIsZero(b)) return TMag{0};
  TMag r(a.size() + b.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      // < 2^62 + 2^31 + 2^32: no overflow.
      std::uint64_t t = static_cast<std::uint64_t>(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = static_cast<std::uint32_t>(t & kMask);
      carry = t >> kBits;
    }
    // What is left of the row's carry goes just above its last digit. The product fits in a.size()
    // + b.size() digits, so k stays inside r.
    std::size_t k = i + b.size();
    while (carry != 0) {
      std::uint64_t t = r[k] + carry;
      r[k++] = static_cast<std::uint32_t>(t & kMask);
      carry = t >> kBits;
    }
  }
  Normalise(r);
  return r;
}

TMag MagShiftLeft(const TMag& a, int bits) {
  int whole = bits / kBits, part = bits % kBits;
  TMag r(a.size() + whole + 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // v stays below 2^62; its low 31 bits belong to this digit and the rest to the next one up.
    std::uint64_t v = static_cast<std::uint64_t>(a[i]) << part;
    r[i + whole] |= static_cast<std::uint32_t>(v & kMask);
    r[i + whole + 1] |= static_cast<std::uint32_t>(v >> kBits);
  }
  Normalise(r);
  return r;
}

TMag MagShiftRight(const TMag& a, int bits) {
  std::size_t whole = static_cast<std::size_t>(bits / kBits);
  int part = bits % kBits;
  if (whole >= a.size()) return TMag{0};
  TMag r(a.size() - whole, 0);
  for (std::size_t i = 0; i < r.size(); ++i) {
    std::uint64_t v = a[i + whole] >> part;
    // The low bits of the next higher digit fill the top of this one: {0,1} shifted right by 1
    // gives {2^30}. The top digit has no neighbour to read.
    if (part != 0 && i + whole + 1 < a.size())
      v |= (static_cast<std::uint64_t>(a[i + whole + 1]) << (kBits - part)) & kMask;
    r[i] = static_cast<std::uint32_t>(v);
  }
  Normalise(r);
  return r;
}

// The low `bits` bits of a (a mod 2^bits).
TMag MagLowBits(const TMag& a, int bits) {
  std::size_t whole = static_cast<std::size_t>(bits / kBits);
  int part = bits % kBits;
  // All the digits lie below the cut, so nothing is removed.
  if (whole >= a.size()) return a;
  TMag r(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole) + (part ? 1 : 0));
  // The cut falls inside digit `whole`, which was copied for that reason; only its low `part` bits
  // remain.
  if (part) r[whole] &= (1u << part) - 1;
  Normalise(r);
  return r;
}

// Position of the highest set bit plus one, and 0 for zero: {5,1} has 31 + 1 = 32 bits.
int MagBitLength(const TMag& a) {
  if (MagIsZero(a)) return 0;
  int top = 0;
  for (std::uint32_t v = a.back(); v != 0; v >>= 1) ++top;
  return static_cast<int>(a.size() - 1) * kBits + top;
}

// Long division (Knuth, algorithm D, in base 2^31). b must be non-zero.
void MagDivMod(const TMag& a, const TMag& b, TMag& q, TMag& r) {
  // The outputs q and r must be other objects than a and b: they are written while the inputs are
  // still needed.
  if (MagCompare(a, b) < 0) {
    q = TMag{0};
    r = a;
    return;
  }
  const std::size_t n = b.size(), m = a.size() - b.size();
  // A one-digit divisor needs no estimates, and the general path below reads v[n - 2], which needs
  // at least two digits.
  if (n == 1) {
    q.assign(a.size(), 0);
    std::uint64_t rem = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
      // rem is below b[0], so cur fits in 62 bits and each quotient digit in 31.
      std::uint64_t cur = (rem << kBits) | a[i];
      q[i] = static_cast<std::uint32_t>(cur / b[0]);
      rem = cur % b[0];
    }
    Normalise(q);
    r = TMag{static_cast<std::uint32_t>(rem)};
    return;
  }
  // Normalise so that the divisor's top digit has its bit 30 set.
  int shift = kBits - MagBitLength(TMag{b.back()});
  // Scaling both numbers by the same power of two leaves the quotient as it is. A large top digit
  // in the divisor keeps the estimate qhat close to the true digit.
  TMag v = MagShiftLeft(b, shift);
  TMag u = MagShiftLeft(a, shift);
  // MagShiftLeft may have stripped the top digit, yet the first round reads u[j + n] at index
  // a.size().
  u.resize(a.size() + 1, 0);
  v.resize(n, 0);
  q.assign(m + 1, 0);
  const std::uint64_t base = TBigInt::kDigitBase;
  for (std::size_t j = m + 1; j-- > 0;) {
    std::uint64_t num = (static_cast<std::uint64_t>(u[j + n]) << kBits) | u[j + n - 1];
    std::uint64_t qhat = num / v[n - 1];
    std::uint64_t rhat = num % v[n - 1];
    // The estimate comes from two digits of u and one of v; the second divisor digit corrects
    // nearly all estimates that are too large. Once rhat reaches the base the test can no longer
    // succeed, and stopping also keeps rhat << kBits within 64 bits.
    while (qhat >= base || qhat * v[n - 2] > ((rhat << kBits) | u[j + n - 2])) {
      --qhat;
      rhat += v[n - 1];
      if (rhat >= base) break;
    }
    // u[j..j+n] -= qhat * v; the borrow is the floor of the running difference.
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t p = qhat * v[i];
      std::int64_t t = static_cast<std::int64_t>(u[i + j]) - borrow -
                       static_cast<std::int64_t>(p & kMask);
      u[i + j] = static_cast<std::uint32_t>(t & kMask);
      // The shift of a negative t rounds down, so a shortfall in this digit adds one to the borrow
      // for the next.
      borrow = static_cast<std::int64_t>(p >> kBits) - (t >> kBits);
    }
    std::int64_t t = static_cast<std::int64_t>(u[j + n]) - borrow;
    u[j + n] = static_cast<std::uint32_t>(t & kMask);
    if (t < 0) {
      // qhat was one too large: add the divisor back.
      --qhat;
      std::uint32_t carry = 0;
      for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t s = u[i + j] + v[i] + carry;
        u[i + j] = s & kMask;
        carry = s >> kBits;
      }
      // The carry out of the top digit cancels the earlier borrow, so it is masked away.
      u[j + n] = (u[j + n] + carry) & kMask;
    }
    q[j] = static_cast<std::uint32_t>(qhat);
  }
  Normalise(q);
  // What is left in the low n digits is the remainder, still scaled by `shift`; the shift back
  // undoes that.
  u.resize(n);
  Normalise(u);
  r = MagShiftRight(u, shift);
}

}  // namespace

// Access to the representation for the operations below.
class TBigIntBuilder {
 public:
  // Copies the digits without cells_[0], which holds their count. An absent number throws here, so
  // operations that start with Mag refuse it.
  static TMag Mag(const TBigInt& x) {
    if (x.IsAbsent()) throw Exception("TBigInt - the number is absent.");
    return TMag(x.cells_.begin() + 1, x.cells_.end());
  }
  static TBigInt Make(TMag m, TBigInt::TSign sign) {
    Normalise(m);
    TBigInt r;
    r.cells_.reserve(m.size() + 1);
    r.cells_.push_back(m.size());
    for (std::uint32_t d : m) r.cells_.push_back(d);
    // Zero is always stored as positive; BigCompare, which looks at signs first, would otherwise
    // see two different zeros.
    r.sign_ = MagIsZero(m) ? TBigInt::TSign::Positive : sign;
    return r;
  }
};

namespace {
using B = TBigIntBuilder;
constexpr TBigInt::TSign kPos = TBigInt::TSign::Positive;
constexpr TBigInt::TSign kNeg = TBigInt::TSign::Negative;
TBigInt::TSign Flip(TBigInt::TSign s) { return s == kPos ? kNeg : kPos; }
}  // namespace

TBigInt TBigInt::FromUInt(std::uint64_t value) {
  TMag m;
  // The body runs at least once, so 0 still gets its one digit. 2^31 becomes {0,1}.
  do {
    m.push_back(static_cast<std::uint32_t>(value & kDigitMask));
    value >>= kDigitBits;
  } while (value != 0);
  return B::Make(std::move(m), kPos);
}

TBigInt TBigInt::FromBitText(std::string_view bits) {
  TMag m((bits.size() + kBits - 1) / kBits + 1, 0);
  std::size_t pos = 0;
  // The text has its most significant bit first, so it is read from the end while pos counts up
  // from bit 0: "110" gives 6.
  for (std::size_t i = bits.size(); i-- > 0; ++pos) {
    char c = bits[i];
    if (c != '0' && c != '1') throw Exception("TBigInt.FromBitText - not a bit text.");
    if (c == '1') m[pos / kBits] |= 1u << (pos % kBits);
  }
  return B::Make(std::move(m), kPos);
}

// Reads the bytes as an unsigned number, most significant byte first: 01 00 gives 256. The digit
// boundaries do not match byte boundaries, hence bit by bit.
TBigInt TBigInt::FromBytes(std::string_view bytes) {
  TMag m(bytes.size() * 8 / kBits + 2, 0);
  std::size_t pos = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    for (int b = 0; b < 8; ++b, ++pos)
      if (byte & (1u << b)) m[pos / kBits] |= 1u << (pos % kBits);
  }
  return B::Make(std::move(m), kPos);
}

TBigInt TBigInt::FromDigits(std::vector<std::uint32_t> digits, TSign sign) {
  // Digits come least significant first. One above 31 bits would break the carry bounds of the
  // arithmetic, so it is refused.
  for (std::uint32_t d : digits)
    if (d > kDigitMask) throw Exception("TBigInt.FromDigits - digit out of range.");
  return B::Make(std::move(digits), sign);
}

TBigInt TBigInt::FromHex(std::string_view hex) {
  TSign sign = kPos;
  if (!hex.empty() && hex.front() == '-') {
    sign = kNeg;
    hex.remove_prefix(1);
  }
  if (hex.empty()) throw Exception("TBigInt.FromHex - empty text.");
  std::string bits;
  bits.reserve(hex.size() * 4);
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      throw Exception("TBigInt.FromHex - \"" + std::string(hex) + "\" is not a hexadecimal number.");
    // Each hex digit becomes four bits, high bit first, as FromBitText expects.
    for (int b = 3; b >= 0; --b) bits.push_back((v >> b) & 1 ? '1' : '0');
  }
  TBigInt r = FromBitText(bits);
  // Set after the value is known, so that "-0" stays a positive zero.
  r.SetSign(sign);
  return r;
}

std::string TBigInt::ToBitText() const {
  int n = BitLength();
  if (n == 0) return IsAbsent() ? std::string() : std::string("0");
  std::string s;
  s.reserve(static_cast<std::size_t>(n));
  for (int i = n; i-- > 0;) s.push_back(TestBit(i) ? '1' : '0');
  return s;
}

std::string TBigInt::ToBytes(std::size_t minLength) const {
  std::size_t len = (static_cast<std::size_t>(BitLength()) + 7) / 8;
  // minLength pads with zero bytes in front and never cuts a longer number; zero gives one byte
  // even when minLength is 0. The sign is not written.
  len = std::max({len, minLength, std::size_t{1}});
  std::string out(len, '\0');
  for (std::size_t i = 0; i < len; ++i) {
    unsigned v = 0;
    for (int b = 0; b < 8; ++b)
      if (TestBit(static_cast<int>(i * 8) + b)) v |= 1u << b;
    out[len - 1 - i] = static_cast<char>(v);
  }
  return out;
}

std::string TBigInt::ToHex() const {
  static const char kHex[] = "0123456789abcdef";
  int n = BitLength();
  std::string s;
  for (int nibble = (n + 3) / 4; nibble-- > 0;) {
    int v = 0;
    for (int b = 3; b >= 0; --b) v = v * 2 + (TestBit(nibble * 4 + b) ? 1 : 0);
    s.push_back(kHex[v]);
  }
  if (s.empty()) s = "0";
  return IsNegative() ? "-" + s : s;
}

std::uint64_t TBigInt::ToUInt64() const {
  // 64 bits take up to three digits, the third holding at most 2 bits, so the shifts below lose
  // nothing. The sign is ignored.
  if (BitLength() > 64) throw Exception("TBigInt.ToUInt64 - the number does not fit 64 bits.");
  std::uint64_t v = 0;
  for (int i = DigitCount(); i-- > 0;) v = (v << kDigitBits) | Digit(i);
  return v;
}

void TBigInt::SetSign(TSign sign) {
  // Silently does nothing for zero and for an absent number, which keeps zero positive.
  if (!IsAbsent() && !IsZero()) sign_ = sign;
}

std::uint32_t TBigInt::Digit(int i) const {
  // Digits past the end read as 0, so TestBit may ask for bits above the top, as ToBytes does when
  // padding.
  if (i < 0 || i >= DigitCount()) return 0;
  return static_cast<std::uint32_t>(cells_[static_cast<std::size_t>(i) + 1]);
}

int TBigInt::BitLength() const { return IsAbsent() ? 0 : MagBitLength(B::Mag(*this)); }

bool TBigInt::TestBit(int bit) const {
  if (bit < 0) return false;
  return (Digit(bit / kDigitBits) >> (bit % kDigitBits)) & 1u;
}

int BigCompareMagnitudes(const TBigInt& a, const TBigInt& b) {
  return MagCompare(B::Mag(a), B::Mag(b));
}

int BigCompare(const TBigInt& a, const TBigInt& b) {
  if (a.Sign() != b.Sign()) return a.IsNegative() ? -1 : 1;
  int c = BigCompareMagnitudes(a, b);
  // Of two negative numbers the one with the larger magnitude is the smaller.
  return a.IsNegative() ? -c : c;
}

namespace {
// Signed sum of (|a|, sa) and (|b|, sb).
TBigInt SignedSum(const TMag& a, TBigInt::TSign sa, const TMag& b, TBigInt::TSign sb) {
  if (sa == sb) return B::Make(MagAdd(a, b), sa);
  int c = MagCompare(a, b);
  if (c == 0) return B::Make(TMag{0}, kPos);
  // With opposite signs the smaller magnitude is taken from the larger, as MagSub requires, and
  // the larger one's sign wins: 3 + (-5) = -2.
  return c > 0 ? B::Make(MagSub(a, b), sa) : B::Make(MagSub(b, a), sb);
}
}  // namespace

void BigAdd(const TBigInt& a, const TBigInt& b, TBigInt& out) {
  // The sum is complete before out is assigned, so out may be a or b.
  out = SignedSum(B::Mag(a), a.Sign(), B::Mag(b), b.Sign());
}

void BigSubtract(const TBigInt& a, const TBigInt& b, TBigInt& out) {
  out = SignedSum(B::Mag(a), a.Sign(), B::Mag(b), Flip(b.Sign()));
}

void BigMultiply(const TBigInt& a, const TBigInt& b, TBigInt& out) {
  out = B::Make(MagMul(B::Mag(a), B::Mag(b)), a.Sign() == b.Sign() ? kPos : kNeg);
}

void BigSquare(const TBigInt& a, TBigInt& out) {
  TMag m = B::Mag(a);
  out = B::Make(MagMul(m, m), kPos);
}

// Division rounds toward zero and the remainder takes the sign of a: -7 by 2 gives -3 and -1.
void BigDivMod(const TBigInt& a, const TBigInt& b, TBigInt& quotient, TBigInt& remainder) {
  TMag bm = B::Mag(b);
  if (MagIsZero(bm)) throw Exception("TBigInt.DivMod - division by zero.");
  TMag q, r;
  MagDivMod(B::Mag(a), bm, q, r);
  TBigInt qq = B::Make(std::move(q), a.Sign() == b.Sign() ? kPos : kNeg);
  remainder = B::Make(std::move(r), a.Sign());
  // Assigned last, because quotient may be the same object as a, whose sign the line above still
  // needs.
  quotient = std::move(qq);
}

void BigMod(const TBigInt& a, const TBigInt& n, TBigInt& out) {
  TMag nm = B::Mag(n);
  if (MagIsZero(nm)) throw Exception("TBigInt.Mod - division by zero.");
  TMag q, r;
  MagDivMod(B::Mag(a), nm, q, r);
  // Lifts the result into 0..|n|-1, unlike BigDivMod: -7 mod 3 has magnitude remainder 1 and gives
  // 3 - 1 = 2.
  if (a.IsNegative() && !MagIsZero(r)) r = MagSub(nm, r);
  out = B::Make(std::move(r), kPos);
}

void BigMulMod(const TBigInt& a, const TBigInt& b, const TBigInt& n, TBigInt& out) {
  TBigInt p;
  BigMultiply(a, b, p);
  BigMod(p, n, out);
}

void BigGcd(const TBigInt& a, const TBigInt& b, TBigInt& out) {
  TMag x = B::Mag(a), y = B::Mag(b);
  // Euclid on the magnitudes: 12 and 18 go through (18,12) and (12,6) to (6,0), giving 6. If a is
  // smaller, the first round just swaps the two.
  while (!MagIsZero(y)) {
    TMag q, r;
    MagDivMod(x, y, q, r);
    x = std::move(y);
    y = std::move(r);
  }
  out = B::Make(std::move(x), kPos);
}

// Extended Euclid that tracks only the factor of a. Returns false, leaving out as it was, when |n|
// is below 2 or a shares a factor with n.
bool BigInverseMod(const TBigInt& a, const TBigInt& n, TBigInt& out) {
  TBigInt modulus = n;
  modulus.SetSign(kPos);
  if (BigCompare(modulus, TBigInt::FromUInt(2)) < 0) return false;
  // Invariants: oldR = oldS * a (mod n), r = s * a (mod n).
  TBigInt oldR, r = modulus, oldS = TBigInt::FromUInt(1), s = TBigInt::FromUInt(0);
  BigMod(a, modulus, oldR);
  while (!r.IsZero()) {
    TBigInt q, rem, t;
    BigDivMod(oldR, r, q, rem);
    oldR = std::move(r);
    r = std::move(rem);
    BigMultiply(q, s, t);
    BigSubtract(oldS, t, t);
    oldS = std::move(s);
    s = std::move(t);
  }
  if (BigCompare(oldR, TBigInt::FromUInt(1)) != 0) return false;
  // oldS may be negative. For a = 3, n = 7 it ends at -2, which becomes 5, and 3 * 5 = 15 = 1 mod
  // 7.
  BigMod(oldS, modulus, out);
  return true;
}

TMontgomery BigMontgomerySetup(const TBigInt& n) {
  if (n.IsAbsent() || n.IsNegative() || !n.IsOdd() || BigCompare(n, TBigInt::FromUInt(3)) < 0)
    throw Exception("TMontgomery - the modulus must be odd and at least 3.");
  TMontgomery mont;
  mont.n = n;
  mont.k = n.BitLength();
  // R = 2^k is the first power of two above n, which turns division by R into a shift and mod R
  // into a bit mask.
  mont.r = B::Make(MagShiftLeft(TMag{1}, mont.k), kPos);
  TBigInt inv;
  BigInverseMod(n, mont.r, inv);  // n is odd, so coprime to R
  if (inv.IsZero())
    mont.nPrime = inv;
  else
    BigSubtract(mont.r, inv, mont.nPrime);
  // nPrime is -1/n mod R. For n = 7: k = 3, R = 8, the inverse is 7, so nPrime = 1 and R mod n =
  // 1.
  BigMod(mont.r, n, mont.rModN);
  return mont;
}

// Gives t / R mod n without a long division. t must be non-negative and below R * n, so that one
// subtraction at the end is enough.
void BigMontRed(const TBigInt& t, const TMontgomery& mont, TBigInt& out) {
  TMag tm = B::Mag(t);
  // m is chosen so that t + m * n is a multiple of R, and the shift drops only zero bits. With n =
  // 7, R = 8, t = 10: m = 2, 10 + 14 = 24, result 3.
  TMag m = MagLowBits(MagMul(MagLowBits(tm, mont.k), B::Mag(mont.nPrime)), mont.k);
  TMag nm = B::Mag(mont.n);
  TMag sum = MagShiftRight(MagAdd(tm, MagMul(m, nm)), mont.k);
  if (MagCompare(sum, nm) >= 0) sum = MagSub(sum, nm);
  out = B::Make(std::move(sum), kPos);
}

void BigPowMod(const TBigInt& x, const TBigInt& d, const TMontgomery& mont, TBigInt& out) {
  // rModN is 1 in Montgomery form, so an exponent of 0 gives 1.
  TBigInt a = mont.rModN, xm, t;
  // Takes x into Montgomery form, x * R mod n, and also reduces an x that is negative or above n.
  BigMulMod(x, mont.rModN, mont.n, xm);
  int bits = d.BitLength();
  for (int i = 0; i < bits; ++i) {
    // Goes through d from its lowest bit, with xm holding x^(2^i): for d = 5 the factors x and x^4
    // enter a. Both factors stay below n, so their product meets BigMontRed's bound.
    if (d.TestBit(i)) {
      BigMultiply(a, xm, t);
      BigMontRed(t, mont, a);
    }
    // The square after the top bit would not be used.
    if (i + 1 < bits) {
      BigSquare(xm, t);
      BigMontRed(t, mont, xm);
    }
  }
  // One more reduction removes the factor R and leaves the plain result.
  BigMontRed(a, mont, out);
}

void BigPowMod(const TBigInt& x, const TBigInt& d, const TBigInt& n, TBigInt& out) {
  // Prepares the modulus on each call, including an inverse; for many powers with one n, keep a
  // TMontgomery and use the other overload. An even n throws.
  BigPowMod(x, d, BigMontgomerySetup(n), out);
}

}  // namespace quor

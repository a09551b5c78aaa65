/*
 * Computes with decimals in whole-number arithmetic: a value is a sign, a 128-bit magnitude and a
 * power of ten. ReadNumber turns text into such values for both readers, PhysicalOf multiplies a
 * raw value by the factor and adds the offset, RawOf takes those steps backwards, and ExactText
 * writes digits out again. Two values can be added or divided only once Align has given them one
 * exponent. A scaling that overflows may leave its operand half scaled, so callers work on copies
 * and drop them on failure.
 */
#include "script/physical.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kaprel {

namespace {

// The magnitude arithmetic on (high, low) pairs. The 32-bit builds have no 128-bit type, so
// products are put together from 32-bit halves.

void Multiply64(uint64_t a, uint64_t b, uint64_t* high, uint64_t* low) {
  const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
  const uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
  const uint64_t lowLow = aLow * bLow;
  const uint64_t highLow = aHigh * bLow;
  const uint64_t lowHigh = aLow * bHigh;
  // Sums the three parts that land on bits 32 to 63. Each is below 2^32, so the sum stays below 3
  // × 2^32 and its upper half is the carry into the high word.
  const uint64_t middle = (lowLow >> 32) + (highLow & 0xFFFFFFFFu) + (lowHigh & 0xFFFFFFFFu);
  *low = (middle << 32) | (lowLow & 0xFFFFFFFFu);
  *high = aHigh * bHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32);
}

bool IsZero(const Wide& w) {
  return w.high == 0 && w.low == 0;
}

int CompareMagnitude(const Wide& a, const Wide& b) {
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  return 0;
}

// Multiplies the magnitude by `m`; false when it leaves 128 bits.
bool MultiplyMagnitude(Wide& w, uint64_t m) {
  uint64_t carry = 0, low = 0, spill = 0, highPart = 0;
  Multiply64(w.low, m, &carry, &low);
  Multiply64(w.high, m, &spill, &highPart);
  // The high word's product must fit 64 bits by itself, and so must its sum with the carry from
  // the low word. `w` is written only after both tests, so a failure leaves it as it was.
  if (spill != 0) return false;
  const uint64_t high = highPart + carry;
  if (high < highPart) return false;
  w.high = high;
  w.low = low;
  return true;
}

Wide AddMagnitudes(const Wide& a, const Wide& b, bool* overflow) {
  const uint64_t low = a.low + b.low;
  // An unsigned sum that wrapped is smaller than either operand; the carry out of the low word and
  // the overflow of the high word are both found that way.
  const uint64_t carry = low < a.low ? 1 : 0;
  const uint64_t high = a.high + b.high;
  const uint64_t carried = high + carry;
  *overflow = high < a.high || carried < high;
  return Wide{a.negative, carried, low};
}

// a - b for magnitudes a >= b.
Wide SubtractMagnitudes(const Wide& a, const Wide& b) {
  Wide difference{a.negative, a.high - b.high, a.low - b.low};
  if (a.low < b.low) --difference.high;
  return difference;
}

// Signed sum; false on overflow.
bool Add(const Wide& a, const Wide& b, Wide* sum) {
  if (a.negative == b.negative) {
    bool overflow = false;
    *sum = AddMagnitudes(a, b, &overflow);
    return !overflow;
  }
  // With unlike signs the smaller magnitude is taken from the larger, whose sign wins: 3 + (−5) is
  // −(5 − 3). The choice is made before `sum` is written, because RawOf passes one object as both
  // `a` and `sum`.
  const bool aLarger = CompareMagnitude(a, b) >= 0;
  *sum = aLarger ? SubtractMagnitudes(a, b) : SubtractMagnitudes(b, a);
  sum->negative = aLarger ? a.negative : b.negative;
  if (IsZero(*sum)) sum->negative = false;
  return true;
}

Wide Negated(Wide w) {
  w.negative = !w.negative && !IsZero(w);
  return w;
}

// Divides the magnitude by a small divisor in 32-bit steps; answers the remainder.
uint32_t DivideSmall(Wide& w, uint32_t divisor) {
  const uint32_t limbs[4] = {static_cast<uint32_t>(w.high >> 32), static_cast<uint32_t>(w.high),
                             static_cast<uint32_t>(w.low >> 32), static_cast<uint32_t>(w.low)};
  uint32_t quotient[4];
  uint64_t remainder = 0;
  for (int i = 0; i < 4; ++i) {
    // Long division with 32-bit digits. The remainder carried along is below the divisor, so `part
    // / divisor` is below 2^32 and the cast loses nothing.
    const uint64_t part = (remainder << 32) | limbs[i];
    quotient[i] = static_cast<uint32_t>(part / divisor);
    remainder = part % divisor;
  }
  w.high = (uint64_t{quotient[0]} << 32) | quotient[1];
  w.low = (uint64_t{quotient[2]} << 32) | quotient[3];
  return static_cast<uint32_t>(remainder);
}

// Magnitude division by shift and subtract: raw values and factors are no hot path.
void DivideMagnitudes(const Wide& n, const Wide& d, Wide* quotient, Wide* remainder) {
  // The divisor must not be zero. Before the last shift `r` is no larger than the top 127 bits of
  // `n`, so no bit is lost on the left even for a divisor above 2^127. For 7 / 2 the last three
  // bits bring `r` to 1, then 3 (less 2 is 1), then 3 again: quotient 3, remainder 1.
  Wide q{false, 0, 0}, r{false, 0, 0};
  for (int bit = 127; bit >= 0; --bit) {
    r.high = (r.high << 1) | (r.low >> 63);
    r.low = (r.low << 1) | ((bit >= 64 ? n.high >> (bit - 64) : n.low >> bit) & 1);
    if (CompareMagnitude(r, d) >= 0) {
      r = SubtractMagnitudes(r, d);
      if (bit >= 64) {
        q.high |= uint64_t{1} << (bit - 64);
      } else {
        q.low |= uint64_t{1} << bit;
      }
    }
  }
  *quotient = q;
  *remainder = r;
}

bool ScaleUp(Wide& w, int32_t places) {
  for (int32_t i = 0; i < places; ++i) {
    if (!MultiplyMagnitude(w, 10)) return false;
  }
  return true;
}

// Brings both to the finer of their exponents.
bool Align(Exact& a, Exact& b) {
  // Only the coarser one is really scaled, the other by zero places: 5 × 10^0 beside 25 × 10^-2
  // becomes 500 × 10^-2.
  const int32_t exponent = std::min(a.exponent, b.exponent);
  if (!ScaleUp(a.significand, a.exponent - exponent)) return false;
  if (!ScaleUp(b.significand, b.exponent - exponent)) return false;
  a.exponent = b.exponent = exponent;
  return true;
}

// Keeps the numbers read within the room of NumberText: a sign, 39 digits and 64 zeros take 104 of
// its 112 characters.
constexpr int32_t kMostExponent = 64;

}  // namespace

namespace {

// Appends a digit to the magnitude unless the result would pass `most` (a 64-bit one) or, when
// `most` is 0, 128 bits.
bool AppendDigit(Wide& w, uint64_t digit, uint64_t most) {
  if (most != 0) {
    // Divides the limit instead of multiplying the value, so the test itself cannot overflow. With
    // `most` 9223372036854775807, 922337203685477580 still takes a 7, since (most − 7) / 10 is
    // that same number, but not an 8, for which it is one less.
    if (w.high != 0 || w.low > (most - digit) / 10) return false;
    w.low = w.low * 10 + digit;
    return true;
  }
  Wide next = w;
  if (!MultiplyMagnitude(next, 10)) return false;
  bool overflow = false;
  next = AddMagnitudes(next, Wide{false, 0, digit}, &overflow);
  if (overflow) return false;
  w = next;
  return true;
}

// "[+-]digits[.digits][(e|E)[+-]digits]", its significand within `most` (see AppendDigit).
bool ReadNumber(std::string_view text, Exact* out, bool dropDigitsBeyond, uint64_t most) {
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  Wide magnitude{false, 0, 0};
  int32_t exponent = 0;
  int digits = 0;
  bool point = false;
  bool dropping = false;  // once one digit is dropped, so are all after it
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    ++digits;
    // Without `dropping`, a 0 after a refused 8 could still fit and would land in the refused
    // digit's place.
    if (dropping || !AppendDigit(magnitude, static_cast<uint64_t>(c - '0'), most)) {
      if (!dropDigitsBeyond) return false;
      dropping = true;
      if (!point) ++exponent;  // a digit dropped before the point still counts a place
      continue;
    }
    if (point) --exponent;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negativeExponent = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    int32_t written = 0;
    const size_t first = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      written = written * 10 + (text[i] - '0');
      // Leaving at the first value above the limit also keeps `written` from overflowing on a long
      // run of digits.
      if (written > kMostExponent) return false;
    }
    if (i == first) return false;
    // "-12.50e1" arrives here as 1250 with exponent −2 and ends as −1250 × 10^-1: zeros at the end
    // are kept in the significand.
    exponent += negativeExponent ? -written : written;
  }
  if (i != text.size() || exponent < -kMostExponent || exponent > kMostExponent) return false;
  magnitude.negative = negative && !IsZero(magnitude);
  *out = Exact{magnitude, exponent};
  return true;
}

}  // namespace

bool ReadDecimal(std::string_view text, Decimal* out, bool dropDigitsBeyond) {
  Exact read{};
  if (!ReadNumber(text, &read, dropDigitsBeyond, std::numeric_limits<int64_t>::max())) {
    return false;
  }
  // The limit given to ReadNumber keeps the magnitude within int64, so neither the cast nor the
  // negation can overflow.
  const int64_t significand = static_cast<int64_t>(read.significand.low);
  *out = Decimal{read.significand.negative ? -significand : significand, read.exponent};
  return true;
}

bool ReadExact(std::string_view text, Exact* out) {
  return ReadNumber(text, out, false, 0);
}

Wide WideOf(int64_t value) {
  // Negated as unsigned, because the least int64 has no positive counterpart: −2^63 gets the
  // magnitude 2^63.
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return Wide{value < 0, 0, magnitude};
}

Wide WideOfUnsigned(uint64_t value) {
  return Wide{false, 0, value};
}

int CompareWide(const Wide& a, const Wide& b) {
  const bool aNegative = a.negative && !IsZero(a);
  const bool bNegative = b.negative && !IsZero(b);
  if (aNegative != bNegative) return aNegative ? -1 : 1;
  const int magnitude = CompareMagnitude(a, b);
  return aNegative ? -magnitude : magnitude;
}

Exact ExactOf(const Decimal& d) {
  return Exact{WideOf(d.significand), d.exponent};
}

int CompareExact(const Exact& a, const Exact& b) {
  // Only the one with the coarser exponent is scaled; when that leaves 128 bits, its magnitude
  // passes any the other can have, so its sign decides.
  Wide x = a.significand, y = b.significand;
  if (a.exponent > b.exponent && !ScaleUp(x, a.exponent - b.exponent)) {
    return a.significand.negative ? -1 : 1;
  }
  if (b.exponent > a.exponent && !ScaleUp(y, b.exponent - a.exponent)) {
    return b.significand.negative ? 1 : -1;
  }
  return CompareWide(x, y);
}

// Raw 100 with factor 0.1 and offset −40: the product is 100 × 10^-1, the offset becomes −400 ×
// 10^-1, and the sum −300 × 10^-1 is −30. A raw magnitude beyond 64 bits is refused before the
// multiplication.
bool PhysicalOf(const Wide& raw, const Decimal& factor, const Decimal& offset, Exact* out) {
  Exact product{raw, factor.exponent};
  const Wide f = WideOf(factor.significand);
  if (raw.high != 0 || !MultiplyMagnitude(product.significand, f.low)) return false;
  product.significand.negative = raw.negative != f.negative && !IsZero(product.significand);
  Exact shift = ExactOf(offset);
  if (!Align(product, shift)) return false;
  out->exponent = product.exponent;
  return Add(product.significand, shift.significand, &out->significand);
}

// Undoes PhysicalOf: takes the offset off, then divides by the factor at a common exponent.
// Physical −30 with factor 0.1 and offset −40 leaves 10, aligned to 100 over 1, so raw 100.
// Physical −29.95 leaves 1005 over 10 with remainder 5, so kNotOnStep.
RawResult RawOf(const Exact& physical, const Decimal& factor, const Decimal& offset, Wide* raw) {
  Exact difference = physical, shift = ExactOf(offset);
  if (!Align(difference, shift)) return RawResult::kTooLarge;
  if (!Add(difference.significand, Negated(shift.significand), &difference.significand)) {
    return RawResult::kTooLarge;
  }
  Exact step = ExactOf(factor);
  // A zero factor has to leave here: DivideMagnitudes would subtract zero at each bit and give a
  // quotient of all ones.
  if (IsZero(step.significand)) return RawResult::kNotOnStep;
  if (!Align(difference, step)) return RawResult::kTooLarge;
  Wide quotient, remainder;
  DivideMagnitudes(difference.significand, step.significand, &quotient, &remainder);
  if (!IsZero(remainder)) return RawResult::kNotOnStep;
  quotient.negative =
      difference.significand.negative != step.significand.negative && !IsZero(quotient);
  *raw = quotient;
  return RawResult::kExact;
}

bool WholeOf(const Exact& value, int64_t* whole) {
  Wide magnitude = value.significand;
  // Takes one decimal place off at a time: 1200 × 10^-2 gives 12, while 1250 × 10^-2 stops at 125,
  // which leaves remainder 5.
  for (int32_t exponent = value.exponent; exponent < 0; ++exponent) {
    Wide tenth = magnitude;
    if (DivideSmall(tenth, 10) != 0) return false;
    magnitude = tenth;
  }
  if (value.exponent > 0 && !ScaleUp(magnitude, value.exponent)) return false;
  const uint64_t most = uint64_t{1} << 63;  // the magnitude of the least int64
  if (magnitude.high != 0 || magnitude.low > most) return false;
  if (!value.significand.negative && magnitude.low == most) return false;
  *whole = value.significand.negative ? static_cast<int64_t>(0 - magnitude.low)
                                      : static_cast<int64_t>(magnitude.low);
  return true;
}

namespace {

void Put(NumberText& out, char c) {
  // Holds the last place back for the terminator; characters beyond that are dropped.
  if (out.length + 1 < sizeof out.text) out.text[out.length++] = c;
}

void PutMany(NumberText& out, char c, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    Put(out, c);
}

}  // namespace

NumberText ExactText(const Exact& value) {
  char digits[40];  // least significant first; 2^128 has 39
  uint32_t count = 0;
  Wide magnitude = value.significand;
  // Runs at least once, so that zero still yields the digit 0. The loop uses `magnitude` up, hence
  // the zero test on `value` after it.
  do {
    digits[count++] = static_cast<char>('0' + DivideSmall(magnitude, 10));
  } while (!IsZero(magnitude));
  const bool zero = IsZero(value.significand);
  NumberText out{};
  if (value.significand.negative && !zero) Put(out, '-');
  const int32_t exponent = value.exponent;
  if (exponent > kMostExponent || exponent < -kMostExponent) {
    for (uint32_t i = count; i-- > 0;)
      Put(out, digits[i]);
    char written[16];
    const auto end = std::to_chars(written, written + sizeof written, exponent).ptr;
    Put(out, 'e');
    for (const char* c = written; c != end; ++c)
      Put(out, *c);
  } else if (exponent >= 0) {
    for (uint32_t i = count; i-- > 0;)
      Put(out, digits[i]);
    if (!zero) PutMany(out, '0', static_cast<uint32_t>(exponent));
  } else {
    const uint32_t places = static_cast<uint32_t>(-exponent);
    // Trailing zeros after the point say nothing: the last digit written is the lowest nonzero.
    uint32_t lowest = 0;
    // For 1250 × 10^-2 the digits are stored as 0, 5, 2, 1: `lowest` becomes 1, digits 3 and 2
    // give "12", and digit 1 gives ".5". When all the places are zeros, `lowest` reaches `places`
    // and no point is written.
    while (lowest < count && lowest < places && digits[lowest] == '0')
      ++lowest;
    if (count <= places) {
      Put(out, '0');
    } else {
      for (uint32_t i = count; i-- > places;)
        Put(out, digits[i]);
    }
    if (lowest < places && !zero) {
      Put(out, '.');
      PutMany(out, '0', places > count ? places - count : 0);
      for (uint32_t i = std::min(count, places); i-- > lowest;)
        Put(out, digits[i]);
    }
  }
  out.text[out.length] = '\0';
  return out;
}

bool RawFits(const Wide& raw, int length, bool isSigned) {
  if (raw.high != 0) return false;
  const bool negative = raw.negative && raw.low != 0;
  // Length 64 is tested first because shifting a 64-bit value by 64 is undefined.
  if (!isSigned) return !negative && (length == 64 || raw.low >> length == 0);
  const uint64_t half = uint64_t{1} << (length - 1);
  // Two's complement reaches one further below zero: 8 bits take −128 but not 128.
  return negative ? raw.low <= half : raw.low < half;
}

}  // namespace kaprel

// Exact physical values of database signals: decimals as written, a raw value's physical value
// through a factor and an offset, and back, without binary floating point in between.
#pragma once

#include <cstdint>
#include <string_view>

namespace kaprel {

// A number exactly as a database or a script writes it: significand × 10^exponent.
struct Decimal {
  int64_t significand;
  int32_t exponent;
};

// Reads "[+-]digits[.digits][(e|E)[+-]digits]" as a whole text; false for anything else, or for
// more significant digits than a signed 64-bit significand holds (18 always fit), or an exponent
// beyond ±64. With `dropDigitsBeyond`, the digits that do not fit are dropped instead (rounding
// towards zero): for values that are shown, never judged.
bool ReadDecimal(std::string_view text, Decimal* out, bool dropDigitsBeyond = false);

// A signed integer of up to 128 bits, as sign and magnitude: the product of a 64-bit raw value
// and a factor's significand always fits.
struct Wide {
  bool negative;
  uint64_t high;
  uint64_t low;
};

Wide WideOf(int64_t value);
Wide WideOfUnsigned(uint64_t value);
int CompareWide(const Wide& a, const Wide& b);

// A physical value: significand × 10^exponent, exactly.
struct Exact {
  Wide significand;
  int32_t exponent;
};

Exact ExactOf(const Decimal& d);

// As ReadDecimal, with up to 38 significant digits: a value a script writes for a signal.
bool ReadExact(std::string_view text, Exact* out);

// a <=> b as numbers (-1, 0 or 1), whatever their exponents.
int CompareExact(const Exact& a, const Exact& b);

// raw × factor + offset; false when it does not fit 128 bits at the finer exponent of the two.
bool PhysicalOf(const Wide& raw, const Decimal& factor, const Decimal& offset, Exact* out);

enum class RawResult { kExact, kNotOnStep, kTooLarge };

// The raw value whose physical value is `physical`: kNotOnStep when (physical − offset) is no
// whole multiple of the factor, kTooLarge when the arithmetic leaves 128 bits.
RawResult RawOf(const Exact& physical, const Decimal& factor, const Decimal& offset, Wide* raw);

// The value as a whole signed 64-bit number; false when it has a fraction or does not fit.
bool WholeOf(const Exact& value, int64_t* whole);

// A number's text in fixed storage, so that a verdict line needs no allocation: room for a
// sign, 39 digits and 64 places of zeros or after the point.
struct NumberText {
  char text[112];
  uint32_t length;

  std::string_view View() const { return {text, length}; }
};

// Plain decimal notation: "-12.5", "3", "0.001"; trailing zeros after the point dropped. An
// exponent beyond ±64, which no value read or computed here has, is written "<digits>e<n>".
NumberText ExactText(const Exact& value);

// Whether a raw value fits a signal of `length` bits (1..64), signed or not.
bool RawFits(const Wide& raw, int length, bool isSigned);

}  // namespace kaprel

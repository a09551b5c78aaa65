// The operand readers: number, variable and range. Each turns the text of one parameter into one
// operand word and answers whether it accepted the text; a refused text leaves the word alone.
// They print nothing: the caller reports.
#pragma once

#include "script/program_model.h"

namespace kaprel {

inline constexpr int kMaxNumberCharacters = 39;

// Decimal or "0x" hexadecimal, signed 64-bit, or "*" for the wildcard. Blanks and tabs are
// skipped, "-" before the first digit negates (once, however often it stands there), a "-" after
// a digit refuses the text, ";" ends it. No digit at all reads as 0.
bool ReadNumber(const char* text, Word* out);

// VARn or %VARn with n from 0 to 99 ("VAR" in any case, n as the number reader reads it).
bool ReadVariable(const char* text, Word* out);

// The bounds of "[a..b]" (closed) or "]a..b[" (open), as written.
struct RangeBounds {
  Word first;
  Word second;
  bool closed;
};
bool ReadRangeBounds(const char* text, RangeBounds* out);

enum class RangeRead { kAccepted, kRefused, kTableFull };

// [a..b] or ]a..b[, optionally after "%"; appends a range entry with its display text.
RangeRead ReadRange(Table<RangeDefinition, kMaxDefinitions>& ranges, const char* text, Word* out);

// The detail text for a full range table.
inline constexpr const char* kRangeTableFull = "too many ranges (limit is 256)";

}  // namespace kaprel

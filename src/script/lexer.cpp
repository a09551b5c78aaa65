/*
 * Turns operand text into operand words. ReadNumber does the character work and the other readers
 * come down to it: ReadVariable hands it what follows "VAR", and ReadRangeBounds finds the
 * brackets and the ".." and passes the text on either side through ReadBound. Only ReadRange
 * touches lasting state: it appends to the caller's table and builds its word from the new entry's
 * index.
 */
#include "script/lexer.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/text.h"

namespace kaprel {

namespace {

bool IsDigitOf(char c, int base) {
  if (c >= '0' && c <= '9') return true;
  return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

}  // namespace

bool ReadNumber(const char* text, Word* out) {
  const char* p = text;
  int base = 10;
  // Hexadecimal when the text is longer than "0x" alone.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != '\0') {
    base = 16;
    p += 2;
  }
  if (*p == '*') {
    *out = kWildcard;
    return true;
  }
  char digits[kMaxNumberCharacters];
  int count = 0;
  bool negative = false;
  for (; *p != '\0' && *p != ';'; ++p) {
    const char c = *p;
    if (IsBlank(c)) continue;
    // A sign stands before the digits: "11500-12500" is no number.
    if (c == '-' && count == 0) {
      negative = true;
      continue;
    }
    // The count check keeps the write below inside the buffer, so a 40th digit refuses the text.
    if (!IsDigitOf(c, base) || count == kMaxNumberCharacters) return false;
    digits[count++] = c;
  }
  uint64_t magnitude = 0;
  // from_chars takes neither blanks nor a "0x" prefix, hence the compacted copy: "1 000" arrives
  // as "1000". It would fail on an empty buffer, so that case skips it and keeps 0.
  if (count > 0 && std::from_chars(digits, digits + count, magnitude, base).ec != std::errc()) {
    return false;
  }
  // Only a negative decimal may reach 2^63, the magnitude of the lowest 64-bit value; hexadecimal
  // stops at 2^63 - 1 with either sign.
  const uint64_t limit = negative && base == 10 ? (1ull << 63) : (1ull << 63) - 1;
  if (magnitude > limit) return false;
  *out = static_cast<Word>(negative ? 0 - magnitude : magnitude);
  return true;
}

bool ReadVariable(const char* text, Word* out) {
  bool plain = true;
  if (*text == '%') {
    plain = false;
    ++text;
  }
  if (!StartsWithIgnoringCase(text, "VAR")) return false;
  Word n = 0;
  if (!ReadNumber(text + 3, &n)) return false;
  if (n < 0 || n >= kVariableCount) return false;
  *out = VariableWord(static_cast<int>(n), plain);
  return true;
}

namespace {

// Reads one bound: the text between two positions, leading blanks and tabs skipped.
bool ReadBound(const char* begin, const char* end, Word* out) {
  // ReadNumber looks for "0x" and "*" at the very first character, so " 0x10" would be refused
  // with its blank left on.
  while (begin < end && IsBlank(*begin))
    ++begin;
  char bound[kMaxTextLength + 1];
  size_t length = static_cast<size_t>(end - begin);
  if (length > kMaxTextLength) return false;
  std::memcpy(bound, begin, length);
  bound[length] = '\0';
  return ReadNumber(bound, out);
}

}  // namespace

bool ReadRangeBounds(const char* text, RangeBounds* out) {
  const char* left = std::strchr(text, '[');
  const char* right = std::strchr(text, ']');
  if (left == nullptr || right == nullptr) return false;
  // Whichever bracket comes first decides the form: "[1..5]" is closed, "]1..5[" open.
  const bool closed = left < right;
  const char* opening = closed ? left : right;
  const char* closing = closed ? right : left;
  const char* dots = std::strstr(text, "..");
  // The ".." must stand between the brackets for both bounds to exist.
  if (dots == nullptr || dots < opening || dots + 2 > closing) return false;
  out->closed = closed;
  return ReadBound(opening + 1, dots, &out->first) && ReadBound(dots + 2, closing, &out->second);
}

RangeRead ReadRange(Table<RangeDefinition, kMaxDefinitions>& ranges, const char* text, Word* out) {
  bool plain = true;
  if (*text == '%') {
    plain = false;
    ++text;
  }
  RangeBounds bounds{};
  if (!ReadRangeBounds(text, &bounds)) return RangeRead::kRefused;
  // Checked after the syntax, so malformed text is refused as such even when the table is full.
  if (ranges.full()) return RangeRead::kTableFull;

  const Word a = bounds.first;
  const Word b = bounds.second;
  const bool closed = bounds.closed;
  const char opening = closed ? '[' : ']';
  const char closing = closed ? ']' : '[';
  RangeDefinition& range = ranges[ranges.count];
  const uint64_t ua = static_cast<uint64_t>(a);
  const uint64_t ub = static_cast<uint64_t>(b);
  // Closed bounds are stored one step outside: [5..10] gives lower 4 and upper 11. Open ones are
  // stored swapped: ]5..10[ gives lower 10 and upper 5. Unsigned arithmetic avoids signed overflow
  // at the extremes.
  range.lower = static_cast<int64_t>(closed ? ua - 1 : ub);
  range.upper = static_cast<int64_t>(closed ? ub + 1 : ua);
  std::snprintf(range.text, sizeof range.text, "%c%d..%d%c (%c0x%x..0x%x%c)", opening,
                static_cast<int32_t>(ValueOf(a)), static_cast<int32_t>(ValueOf(b)), closing,
                opening, ValueOf(a), ValueOf(b), closing);
  *out = RangeWord(ranges.count, plain);
  ++ranges.count;
  return RangeRead::kAccepted;
}

}  // namespace kaprel

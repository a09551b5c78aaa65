// Decimal numbers in and out of texts, through the standard library's exact conversions.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

#include "base/text.h"

namespace kaprel {

// Leading blanks and tabs, an optional sign, then digits up to the first other character; no
// digit reads as 0, and a magnitude beyond the 64-bit range as the largest one.
inline int64_t ReadLeadingDecimal(std::string_view text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return 0;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  uint64_t magnitude = 0;
  const char* first = text.data() + i;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), magnitude);
  if (error == std::errc::result_out_of_range) {
    magnitude = std::numeric_limits<int64_t>::max();
  } else if (error != std::errc() || end == first) {
    magnitude = 0;
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    magnitude = std::numeric_limits<int64_t>::max();
  }
  const int64_t value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

// Appends `value` in decimal, with a "-" when it is negative.
template <size_t N>
void AppendDecimal(TextBuffer<N>& buffer, int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  buffer.Append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

}  // namespace kaprel

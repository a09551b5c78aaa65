// Small text helpers shared by the parser, the log writer and the handlers. Script names are
// compared ignoring ASCII case; nothing here depends on the locale.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kaprel {

constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

constexpr bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Blanks and tabs separate words alike: editors put either where a script has white space.
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
inline constexpr const char* kBlanks = " \t";

constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// The UTF-8 byte-order mark that editors on Windows put at the start of a text file.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

constexpr bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length snprintf produced, limited to what fits in a buffer of `size` bytes.
inline size_t Clamp(int produced, size_t size) {
  if (produced < 0) return 0;
  return static_cast<size_t>(produced) < size ? static_cast<size_t>(produced) : size - 1;
}

// Copies `text` into a NUL-terminated field of N bytes; false (nothing copied) if it is too long.
template <size_t N>
bool CopyText(char (&field)[N], std::string_view text) {
  if (text.size() >= N) return false;
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

// A fixed buffer that formatted pieces are appended to; never written past its end.
template <size_t N>
struct TextBuffer {
  char data[N] = {};
  size_t length = 0;

  void Append(std::string_view piece) {
    size_t room = N - 1 - length;
    size_t n = piece.size() < room ? piece.size() : room;
    std::memcpy(data + length, piece.data(), n);
    length += n;
    data[length] = '\0';
  }
  template <typename... Args>
  void Appendf(const char* format, Args... args) {
    int n = std::snprintf(data + length, N - length, format, args...);
    length += Clamp(n, N - length);
  }
  std::string_view view() const { return std::string_view(data, length); }
  const char* c_str() const { return data; }
};

}  // namespace kaprel

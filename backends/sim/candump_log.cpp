/*
 * Turns one line of a candump log into a frame with its time, interface and direction. The line is
 * split at whitespace; the time word and the frame word then go to their own readers, and the
 * first check that fails ends the reading with false. Text is checked for digits and size before
 * it is converted, so the standard conversions have no reason to throw.
 */
#include "candump_log.h"

#include <sstream>
#include <vector>

namespace sim {

namespace {

constexpr uint32_t kErrorFrameFlag = 0x20000000;
constexpr uint32_t kExtendedIdMask = 0x1FFFFFFF;
constexpr size_t kMaxStandardDigits = 3;  // more digits make an extended identifier
constexpr size_t kMaxExtendedDigits = 8;
constexpr size_t kMaxDataDigits = 16;
constexpr size_t kFractionDigits = 6;  // microseconds

bool AllOf(const std::string& text, int (*test)(int)) {
  for (char c : text) {
    if (!test(static_cast<unsigned char>(c))) return false;
  }
  // Empty text fails, so a missing number is refused; the frame reader lets empty data through by
  // itself.
  return !text.empty();
}

bool IsDecimal(const std::string& text) {
  return AllOf(text, [](int c) { return c >= '0' && c <= '9' ? 1 : 0; });
}

bool IsHex(const std::string& text) {
  return AllOf(text, [](int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ? 1 : 0;
  });
}

// "(1700000000.000123)" in microseconds; a fraction of other than six digits is scaled.
bool ReadTime(const std::string& word, uint64_t* us) {
  if (word.size() < 4 || word.front() != '(' || word.back() != ')') return false;
  const std::string inner = word.substr(1, word.size() - 2);
  const size_t dot = inner.find('.');
  if (dot == std::string::npos) return false;
  const std::string seconds = inner.substr(0, dot);
  std::string fraction = inner.substr(dot + 1);
  // Twelve digits of seconds, times 1000000, still fit in 64 bits.
  if (!IsDecimal(seconds) || !IsDecimal(fraction) || seconds.size() > 12) return false;
  // Pads or cuts on the right: "5" becomes "500000", half a second, and "1234567" becomes
  // "123456".
  fraction.resize(kFractionDigits, '0');
  *us = std::stoull(seconds) * 1000000u + std::stoull(fraction);
  return true;
}

// "<id>#<data>": a classic data frame only.
bool ReadFrame(const std::string& word, CanFrame* frame, uint32_t* length) {
  const size_t hash = word.find('#');
  if (hash == std::string::npos) return false;
  const std::string id = word.substr(0, hash);
  const std::string data = word.substr(hash + 1);
  if (!IsHex(id) || id.size() > kMaxExtendedDigits) return false;
  const uint32_t value = static_cast<uint32_t>(std::stoul(id, nullptr, 16));
  if (id.size() > kMaxStandardDigits && (value & kErrorFrameFlag) != 0) return false;
  // A second "#" (CAN FD) or an "R" (a remote frame) leaves data that is no hex pairs.
  if ((!data.empty() && !IsHex(data)) || data.size() % 2 != 0 || data.size() > kMaxDataDigits) {
    return false;
  }
  *frame = CanFrame{};
  // The number of digits written decides, not the value: "123" is kept as it is, while "80000123"
  // is cut to its low 29 bits, 0x123.
  frame->id = id.size() > kMaxStandardDigits ? value & kExtendedIdMask : value;
  *length = static_cast<uint32_t>(data.size() / 2);
  for (uint32_t i = 0; i < *length; ++i)
    frame->data[i] = static_cast<uint8_t>(std::stoul(data.substr(i * 2, 2), nullptr, 16));
  return true;
}

}  // namespace

bool ReadLoggedFrame(const std::string& line, LoggedFrame* out) {
  std::istringstream split(line);
  std::vector<std::string> words;
  for (std::string word; split >> word;)
    words.push_back(word);
  if (words.size() != 3 && words.size() != 4) return false;
  // Filled here first, so that a refused line leaves the caller's frame untouched.
  LoggedFrame frame;
  if (!ReadTime(words[0], &frame.timeUs)) return false;
  frame.interface = words[1];
  if (!ReadFrame(words[2], &frame.frame, &frame.length)) return false;
  if (words.size() == 4) {
    if (words[3] != "R" && words[3] != "T") return false;
    frame.received = words[3] == "R";
  }
  *out = frame;
  return true;
}

}  // namespace sim

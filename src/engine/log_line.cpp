/*
 * Turns a LOG instruction into a COMMENT line in two stages. PlanLogLine scans the stored text and
 * pairs each "$" that takes a value with its word, without reading the run state; WriteLogLine
 * resolves those words and joins text and numbers. The plan points into the model's text, which
 * must stay in place while the plan is used.
 */
#include "engine/log_line.h"

#include <charconv>
#include <cstring>
#include <span>
#include <string_view>

#include "run/operands.h"

namespace kaprel {

LogLinePlan PlanLogLine(const ProgramModel& model, const Instruction& in, int64_t last) {
  LogLinePlan plan;
  plan.text = model.logTexts[static_cast<int>(ValueOf(in[W_LOG_TEXT]) % kMaxDefinitions)].data();
  plan.length = static_cast<uint16_t>(std::strlen(plan.text));
  // With `last` 4 there are two values; with 2 or less there are none and every "$" stays text.
  const int64_t values = last > 2 ? last - 2 : 0;
  plan.count = 0;
  for (uint16_t i = 0; i < plan.length && plan.count < values && plan.count < kMaxLogValues; ++i) {
    if (plan.text[i] != '$') continue;
    const Word word = in[static_cast<size_t>(W_LOG_FIRST_VALUE + plan.count)];
    plan.dollars[plan.count] = static_cast<uint8_t>(i);
    plan.hex[plan.count] = HasKindFlag(word, FLAG_HEX);
    plan.words[plan.count] = ClearKindFlag(word, FLAG_HEX);
    ++plan.count;
  }
  return plan;
}

namespace {

// The pieces of one line, cut where the line reaches kMaxLogLine characters.
struct LinePieces {
  // Each value adds the text before it and its number, and the tail adds one more.
  std::string_view items[2 * kMaxLogValues + 1];
  size_t count = 0;
  size_t length = 0;

  void Add(std::string_view piece) {
    if (length >= kMaxLogLine) return;
    piece = piece.substr(0, kMaxLogLine - length);
    items[count++] = piece;
    length += piece.size();
  }
};

// "%u", or "0x%x" for a value shown in hexadecimal.
std::string_view FormatValue(uint32_t value, bool hex, char (&out)[12]) {
  char* first = out;
  if (hex) {
    *first++ = '0';
    *first++ = 'x';
  }
  const auto result = std::to_chars(first, out + sizeof out, value, hex ? 16 : 10);
  return std::string_view(out, static_cast<size_t>(result.ptr - out));
}

}  // namespace

void WriteLogLine(RunContext& ctx, const LogLinePlan& plan) {
  // One buffer per value, because the pieces in `line` view these digits until LogComment has read
  // them.
  char digits[kMaxLogValues][12];
  LinePieces line;
  size_t from = 0;
  for (size_t j = 0; j < plan.count; ++j) {
    line.Add(std::string_view(plan.text + from, plan.dollars[j] - from));
    const uint32_t value = ValueOf(OperandValue(ctx, plan.words[j]));
    line.Add(FormatValue(value, plan.hex[j], digits[j]));
    from = plan.dollars[j] + 1u;
  }
  line.Add(std::string_view(plan.text + from, plan.length - from));
  LogComment(ctx.log, "COMMENT", std::span<const std::string_view>(line.items, line.count));
}

}  // namespace kaprel

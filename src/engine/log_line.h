// The line of a LOG instruction: its stored text with the values of its placeholders put in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/run_state.h"

namespace kaprel {

// The longest LOG line; a longer one is cut.
inline constexpr size_t kMaxLogLine = 255;

// A LOG instruction's line taken apart: the stored text, where the "$" that take a value stand
// in it, and the words of those values. Each "$" up to the number of values takes the next one;
// any later "$" stays as written.
struct LogLinePlan {
  const char* text;
  uint16_t length;
  uint8_t count;
  uint8_t dollars[kMaxLogValues];
  bool hex[kMaxLogValues];
  Word words[kMaxLogValues];  // FLAG_HEX cleared
};

// `last` is the value of word 0: two more than the number of values.
LogLinePlan PlanLogLine(const ProgramModel& model, const Instruction& in, int64_t last);

// Resolves the values in order and writes the COMMENT line.
void WriteLogLine(RunContext& ctx, const LogLinePlan& plan);

}  // namespace kaprel

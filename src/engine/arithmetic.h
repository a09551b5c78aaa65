// INC, DEC, SET, MUL, DIV, AND, OR, NOT, LSL and LSR: signed 64-bit arithmetic that wraps.
#pragma once

#include "engine/run_state.h"

namespace kaprel {

void ExecuteArithmetic(RunContext& ctx, const Instruction& instruction);

// The computation itself: `stored` is the target's content as stored, `current` its value
// resolved as an operand, `x` the operand's value. Exposed for its edge cases.
int64_t Compute(int32_t opcode, int64_t stored, int64_t current, int64_t x);

}  // namespace kaprel

// The counted FOR's run-time steps, shared by the table's stepping and the compiled run form:
// the loop-start flag and the direction live in the run state, by the FOR's index.
#pragma once

#include <cstdint>

#include "run/operands.h"
#include "run/run_state.h"

namespace kaprel {

inline bool IsCountedFor(const Instruction& in) {
  return in[W_FOR_END] != kForConditionMarker;
}

// The loop variable: word 2 is VARn, which one resolution step turns into the reference.
inline int64_t& LoopVariable(RunState& state, const Instruction& forIn) {
  const int slot = VariableSlot(forIn[W_FOR_VAR]);
  return state.variables[static_cast<size_t>(slot < 0 ? 0 : slot)];
}

// The loop-start step of the FOR at `index`: stores the start value in the loop variable and
// fixes the direction the loop counts until it ends.
void StartCount(RunContext& ctx, uint32_t index, const Instruction& in);

// The loop ended, or a BREAK left it: the next test starts afresh.
inline void StopCount(RunState& state, uint32_t index) {
  state.forCounting[index] = 0;
}

// One step of a loop variable the way its loop counts, wrapping around at the 64-bit ends; a
// loop that counts neither way leaves it.
inline void StepLoopVariable(int8_t direction, int64_t& variable) {
  if (direction != FOR_COUNT_UP && direction != FOR_COUNT_DOWN) return;
  const uint64_t step = direction == FOR_COUNT_UP ? 1 : ~uint64_t{0};
  variable = static_cast<int64_t>(static_cast<uint64_t>(variable) + step);
}

// ROF's step of the loop variable of the FOR at `loop`, the way that loop counts.
void StepCount(RunContext& ctx, uint32_t loop);

// The test of a counted FOR that counts, on its variable and end as read: whether its body runs
// again. Counting down resolves each side one step more than counting up: a bound or variable
// holding a reference is followed once more. Scripts rely on it, so it stays.
template <int8_t Direction>
bool GoesOn(RunContext& ctx, int64_t variable, int64_t end) {
  if constexpr (Direction == FOR_COUNT_UP) {
    return !(variable > end);
  } else {
    const Word last = ResolveOperand(ctx, end);
    return !(ResolveOperand(ctx, variable) < last);
  }
}

inline bool GoesOn(RunContext& ctx, int8_t direction, int64_t variable, int64_t end) {
  if (direction == FOR_COUNT_UP) return GoesOn<FOR_COUNT_UP>(ctx, variable, end);
  if (direction == FOR_COUNT_DOWN) return GoesOn<FOR_COUNT_DOWN>(ctx, variable, end);
  return true;
}

}  // namespace kaprel

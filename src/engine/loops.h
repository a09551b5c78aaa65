// The counted FOR's run-time steps, shared by the table's stepping and the compiled run form:
// the loop-start flag and the direction live in the run state, by the FOR's index.
#pragma once

#include <cstdint>

#include "engine/run_state.h"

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

// ROF's step of the loop variable of the FOR at `loop`, the way that loop counts.
void StepCount(RunContext& ctx, uint32_t loop);

}  // namespace kaprel

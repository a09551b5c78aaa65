// The dispatcher: executes one instruction and answers where the run goes next.
#pragma once

#include <cstdint>

#include "run/run_state.h"

namespace kaprel {

uint32_t ExecuteInstruction(RunContext& ctx, uint32_t index);

// Steps the table from `from` the way -dbg runs it: `step` executes the instruction at an index
// and answers the next, until the index leaves the table, a setup fault is pending or
// `maxInstructions` steps have been taken. Answers the index it stopped at. A template, so that
// the driver's dump and the tests can step with a callback that carries their own state.
template <typename Step = uint32_t (*)(RunContext&, uint32_t)>
uint32_t StepTable(RunContext& ctx, uint32_t from, uint64_t maxInstructions = UINT64_MAX,
                   Step step = ExecuteInstruction) {
  const uint32_t count = static_cast<uint32_t>(ctx.model.instructionCount);
  uint32_t index = from;
  for (uint64_t n = 0; n < maxInstructions && index < count && !ctx.backends.fault.pending; ++n)
    index = step(ctx, index);
  return index;
}

// Runs the instruction table from index 0 until the index leaves it, until `maxInstructions`
// have run, or until a setup fault stops it; the same as calling ExecuteInstruction with each
// index it returns. It runs the table in its compiled form (engine/compiled_form.h).
void RunProgram(RunContext& ctx, uint64_t maxInstructions = UINT64_MAX);

// The instruction at `index` as the -dbg dump shows it while the script runs: a FOR's word 7 is
// its loop-start flag as the run keeps it.
Instruction InstructionAsRun(const RunContext& ctx, uint32_t index);

}  // namespace kaprel

// The dispatcher: executes one instruction and answers where the run goes next.
#pragma once

#include <cstdint>

#include "run/run_state.h"

namespace kaprel {

uint32_t ExecuteInstruction(RunContext& ctx, uint32_t index);

// Runs the instruction table from index 0 until the index leaves it, until `maxInstructions`
// have run, or until a setup fault stops it; the same as calling ExecuteInstruction with each
// index it returns. It runs the table in its compiled form (engine/compiled_form.h).
void RunProgram(RunContext& ctx, uint64_t maxInstructions = UINT64_MAX);

// The instruction at `index` as the -dbg dump shows it while the script runs: a FOR's word 7 is
// its loop-start flag as the run keeps it.
Instruction InstructionAsRun(const RunContext& ctx, uint32_t index);

}  // namespace kaprel

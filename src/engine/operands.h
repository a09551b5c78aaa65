// Operand values at run time: resolution, random members of ranges, conditions, and the judge
// that decides whether a value read from a device meets its expectation.
#pragma once

#include <cstdint>

#include "engine/run_state.h"

namespace kaprel {

// One resolution step: the wildcard draws a random number, a variable reference yields the
// variable's content, a range reference draws a member; references written without "%" lose
// that flag; every other word is a number and stays as it is.
Word ResolveOperand(RunContext& ctx, Word w);

// Two steps: what an operand stands for when an instruction reads it as a value.
inline Word OperandValue(RunContext& ctx, Word w) {
  return ResolveOperand(ctx, ResolveOperand(ctx, w));
}

// A random member of range entry `index`, as an unsigned 32-bit number.
uint32_t RandomInRange(const ProgramModel& model, uint32_t index);

bool EvaluateCondition(RunContext& ctx, Word left, Word right, Word op);

// Judges a value read against the expectation word as stored; an expectation VARn captures it.
bool JudgeValue(RunContext& ctx, Word expectation, uint32_t value);

// The expectation as the log shows it ("Expected 5(0x5)", "to VAR3", ...); "Expected ?" when
// the word describes nothing. Valid until the next call.
const char* ExpectationText(RunContext& ctx, Word expectation);

// The variable slot a variable reference word names (FLAG_PLAIN ignored), or -1.
int VariableSlot(Word w);

}  // namespace kaprel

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

// Two steps: what an operand stands for when an instruction reads it as a value. The common
// words take a short way with the same result: a word whose kind, without FLAG_PLAIN, is
// neither KIND_REF nor KIND_RANGE is a number that both steps leave unchanged, and VARn
// becomes the reference, then the variable's content.
inline Word OperandValue(RunContext& ctx, Word w) {
  const uint32_t kind = KindOf(w);
  const uint32_t base = kind & ~FLAG_PLAIN;
  if (base != KIND_REF && base != KIND_RANGE) return w;
  if (kind == (KIND_REF | FLAG_PLAIN)) {
    const uint32_t slot = ValueOf(w) - kVariableBase;
    if (slot < kVariableCount) return ctx.state.variables[slot];
  }
  return ResolveOperand(ctx, ResolveOperand(ctx, w));
}

// A random member of range entry `index`, as an unsigned 32-bit number.
uint32_t RandomInRange(const ProgramModel& model, uint32_t index);

// The range operators "<>" and "><": one operand names a range, the other is a number.
bool RangeCondition(RunContext& ctx, Word left, Word right, Word op);

// IF and the conditional FOR. Each side of a comparison is resolved four times.
inline bool EvaluateCondition(RunContext& ctx, Word left, Word right, Word opWord) {
  const Word op = OperandValue(ctx, opWord);
  if (static_cast<uint64_t>(op) > COND_BITS) return false;
  if (op == COND_TRUTH) return OperandValue(ctx, left) != 0;
  if (op == COND_IN_RANGE || op == COND_OUTSIDE) return RangeCondition(ctx, left, right, op);
  if (op == FOR_COUNT_UP || op == FOR_COUNT_DOWN) return false;
  const Word x = OperandValue(ctx, OperandValue(ctx, left));
  const Word y = OperandValue(ctx, OperandValue(ctx, right));
  switch (op) {
    case COND_EQ:
      return x == y;
    case COND_NE:
      return x != y;
    case COND_GE:
      return x >= y;
    case COND_LE:
      return x <= y;
    case COND_GT:
      return x > y;
    case COND_LT:
      return x < y;
    default:  // COND_BITS
      return (static_cast<uint64_t>(x) & static_cast<uint64_t>(y)) != 0;
  }
}

// Whether range entry `index` holds `value` (its low 32 bits, signed), as the judge decides it.
bool RangeHolds(const ProgramModel& model, uint32_t index, uint32_t value);

// Judges a value read against the expectation word as stored; an expectation VARn captures it.
bool JudgeValue(RunContext& ctx, Word expectation, uint32_t value);

// The expectation as the log shows it ("Expected 5(0x5)", "to VAR3", ...); "Expected ?" when
// the word describes nothing. Valid until the next call.
const char* ExpectationText(RunContext& ctx, Word expectation);

inline bool IsVariableRef(Word w) {
  return w >= MakeWord(KIND_REF, kVariableBase) &&
         w <= MakeWord(KIND_REF, kVariableBase + kVariableCount - 1);
}

// The variable slot a variable reference word names (FLAG_PLAIN ignored), or -1.
inline int VariableSlot(Word w) {
  const Word ref = ClearKindFlag(w, FLAG_PLAIN);
  return IsVariableRef(ref) ? static_cast<int>(ValueOf(ref) - kVariableBase) : -1;
}

}  // namespace kaprel

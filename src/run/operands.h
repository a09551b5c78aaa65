// Operand values at run time: resolution, random members of ranges, conditions, and the judge
// that decides whether a value read from a device meets its expectation.
#pragma once

#include <cstdint>

#include "run/run_state.h"

namespace kaprel {

// The reference bands of one resolution step, for a word that is not a plain number.
Word ResolveReference(RunContext& ctx, Word w);

// One resolution step: the wildcard draws a random number, a variable reference yields the
// variable's content, a range reference draws a member; references written without "%" lose
// that flag; every other word is a number and stays as it is.
inline Word ResolveOperand(RunContext& ctx, Word w) {
  return ResolvesToItself(w) ? w : ResolveReference(ctx, w);
}

// Two steps: what an operand stands for when an instruction reads it as a value. The common
// words take a short way with the same result: a number that both steps leave unchanged, and
// VARn, which becomes the reference, then the variable's content.
inline Word OperandValue(RunContext& ctx, Word w) {
  if (ResolvesToItself(w)) return w;
  if (IsPlainVariableWord(w)) return ctx.state.variables[ValueOf(w) - kVariableBase];
  return ResolveOperand(ctx, ResolveReference(ctx, w));
}

// The range operators "<>" and "><": one operand names a range, the other is a number.
bool RangeCondition(RunContext& ctx, Word left, Word right, Word op);

// The comparisons of IF and the conditional FOR (operators 1 to 6 and 11), on values resolved.
// The compiled form passes a constant operator, which the compiler folds to one comparison.
constexpr bool Compare(Word op, Word x, Word y) {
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
    default:
      return (static_cast<uint64_t>(x) & static_cast<uint64_t>(y)) != 0;
  }
}

// IF and the conditional FOR. Each side of a comparison is resolved four times.
inline bool EvaluateCondition(RunContext& ctx, Word left, Word right, Word opWord) {
  const Word op = OperandValue(ctx, opWord);
  if (static_cast<uint64_t>(op) > COND_BITS) return false;
  if (op == COND_TRUTH) return OperandValue(ctx, left) != 0;
  if (op == COND_IN_RANGE || op == COND_OUTSIDE) return RangeCondition(ctx, left, right, op);
  if (op == FOR_COUNT_UP || op == FOR_COUNT_DOWN) return false;
  const Word x = OperandValue(ctx, OperandValue(ctx, left));
  const Word y = OperandValue(ctx, OperandValue(ctx, right));
  return Compare(op, x, y);
}

// Whether a value ends a wait for `target` (XWAITIO's sample, XWAITCAN's identifier). A range
// waits for a member and the wildcard for any value; drawing a random target at every look
// instead would almost never match. Numbers and variables wait for their value.
bool ReachesTarget(RunContext& ctx, Word target, uint32_t value);

// Whether range entry `index` holds `value` (its low 32 bits, signed), as the judge decides it.
bool RangeHolds(const ProgramModel& model, uint32_t index, uint32_t value);

// An expectation as one judgement resolves it. A judgement resolves the expectation word once,
// then judges and describes that same value: a range or wildcard drawn twice could pass on one
// draw while the log line shows the other.
struct Expectation {
  enum class Kind : uint8_t { kAny, kNumber, kCapture, kRange, kNothing };
  Kind kind;
  uint32_t value;  // the number, the captured variable's slot, or the range entry
};

// Resolves the expectation word as stored: the wildcard, a number, VARn (a capture), a range.
Expectation ResolveExpectation(RunContext& ctx, Word expectation);

// Judges a value read against a resolved expectation; a capture stores the value.
bool Judge(RunContext& ctx, const Expectation& expectation, uint32_t value);

// Resolves the expectation word and judges the value against it.
inline bool JudgeValue(RunContext& ctx, Word expectation, uint32_t value) {
  return Judge(ctx, ResolveExpectation(ctx, expectation), value);
}

// The expectation as the log shows it ("Expected 5(0x5)", "to VAR3", ...); "Expected ?" when
// the word described nothing. Valid until the next call.
const char* ExpectationText(RunContext& ctx, const Expectation& expectation);

}  // namespace kaprel

/*
 * Turns operand words into the numbers a statement works with, and judges values against what was
 * expected. The range table in ctx.model is only read; variables, the random source and the text
 * buffer are shared through ctx.state. ResolveExpectation classifies an expected word, and the
 * Expectation it returns goes to Judge with the value and to ExpectationText for its wording.
 */
#include "run/operands.h"

#include <cstdio>

#include "platform/platform.h"

namespace kaprel {

namespace {

int32_t Low32Signed(int64_t v) {
  return static_cast<int32_t>(ValueOf(v));
}

// The entry a range index names; null past the table (the band reaches further than the table).
const RangeDefinition* RangeAt(const ProgramModel& model, uint32_t index) {
  if (index >= static_cast<uint32_t>(kMaxDefinitions)) return nullptr;
  return &model.ranges[static_cast<int>(index)];
}

// A lower bound above the upper one makes the range mean the values outside its bounds. Equal
// bounds count as closed and hold nothing.
bool IsClosed(const RangeDefinition& range) {
  return range.lower <= range.upper;
}

// Membership as the judge and the conditions see it: 32-bit signed, bounds exclusive.
bool StrictlyBetween(int32_t v, const RangeDefinition& range) {
  return Low32Signed(range.lower) < v && v < Low32Signed(range.upper);
}

uint32_t DrawMember(const ProgramModel& model, uint32_t index, RandomSource random) {
  const RangeDefinition* range = RangeAt(model, index);
  if (range == nullptr) return 0;
  const uint32_t lower = ValueOf(range->lower);
  const uint32_t upper = ValueOf(range->upper);
  // Drawn before the test for members, so a range that has none uses up a random number too.
  const uint32_t r = random();
  if (IsClosed(*range)) {
    // A range without members has nothing to draw; its lower bound plus one stands in.
    if (static_cast<uint64_t>(range->upper) - static_cast<uint64_t>(range->lower) < 2) {
      return lower + 1;
    }
    // Bounds 10 and 20 leave 9 members, so the result is 11 to 19. Bounds -1 and 4294967296 hold
    // all 2^32 values, which wraps the count to 0; r is then used whole, as a modulo by 0 is
    // undefined.
    const uint32_t members = upper - lower - 1;
    return members == 0 ? lower + 1 + r : lower + 1 + r % members;
  }
  // Bounds 20 and 10 exclude the 11 values 10 to 20, so results start at 21 and wrap past the top
  // to values below 10.
  const uint32_t excluded = lower - upper + 1;
  const uint32_t members = 4294967295u - excluded;
  if (members == 0) return lower + 1;
  return (lower + 1 + r % members) % 4294967295u;
}

}  // namespace

// Resolves one step only: a variable's content is returned as it stands, even when it is itself a
// reference.
Word ResolveReference(RunContext& ctx, Word w) {
  switch (BandOf(w)) {
    case Band::kWildcard:
      return ctx.state.random();
    case Band::kVariableRef:
      return ctx.state.variables[ValueOf(w) - kVariableBase];
    case Band::kRangeRef:
      return DrawMember(ctx.model, ValueOf(w), ctx.state.random);
    case Band::kFlagged:
      return ClearKindFlag(w, FLAG_PLAIN);
    case Band::kNumber:
      break;
  }
  return w;
}

bool RangeCondition(RunContext& ctx, Word left, Word right, Word op) {
  const bool rangeOnLeft = IsRange(left);
  const Word rangeWord = rangeOnLeft ? left : right;
  const Word other = rangeOnLeft ? right : left;
  const RangeDefinition* range = RangeAt(ctx.model, ValueOf(rangeWord));
  if (range == nullptr) return false;
  const int32_t v = Low32Signed(ResolveOperand(ctx, OperandValue(ctx, other)));
  const int32_t lower = Low32Signed(range->lower);
  const int32_t upper = Low32Signed(range->upper);
  if (op == COND_IN_RANGE) return lower < v && v < upper;
  // Here the side decides: with bounds 20 and 10, a range on the left holds above 20 or below 10,
  // one on the right from 10 to 20 inclusive.
  if (rangeOnLeft) return v > lower || v < upper;
  return v <= lower && v >= upper;
}

bool RangeHolds(const ProgramModel& model, uint32_t index, uint32_t value) {
  const RangeDefinition* range = RangeAt(model, index);
  if (range == nullptr) return false;
  const int32_t v = static_cast<int32_t>(value);
  if (IsClosed(*range)) return StrictlyBetween(v, *range);
  return v > Low32Signed(range->lower) || v < Low32Signed(range->upper);
}

bool ReachesTarget(RunContext& ctx, Word target, uint32_t value) {
  if (target == kWildcard) return true;
  if (IsRange(target)) return RangeHolds(ctx.model, ValueOf(target), value);
  return static_cast<Word>(value) == OperandValue(ctx, target);
}

Expectation ResolveExpectation(RunContext& ctx, Word expectation) {
  using Kind = Expectation::Kind;
  if (expectation == kWildcard) return {Kind::kAny, 0};
  const Word a = ResolveOperand(ctx, expectation);
  // Tested before the variable case below: a reference that resolves to the wildcard accepts
  // anything, where a capture would overwrite the variable.
  if (ResolveOperand(ctx, a) == kWildcard) return {Kind::kAny, 0};
  if (IsComparedNumber(a)) return {Kind::kNumber, ValueOf(a)};
  if (IsVariableRef(a)) return {Kind::kCapture, ValueOf(a) - kVariableBase};
  if (NamesRangeEntry(a)) return {Kind::kRange, ValueOf(a)};
  return {Kind::kNothing, 0};
}

bool Judge(RunContext& ctx, const Expectation& expectation, uint32_t value) {
  switch (expectation.kind) {
    case Expectation::Kind::kAny:
      return true;
    case Expectation::Kind::kNumber:
      return expectation.value == value;
    case Expectation::Kind::kCapture:
      // Judging a capture changes state: 4294967295 is stored as that number, not as -1.
      ctx.state.variables[expectation.value] = static_cast<int64_t>(value);
      return true;
    case Expectation::Kind::kRange:
      return RangeHolds(ctx.model, expectation.value, value);
    case Expectation::Kind::kNothing:
      break;
  }
  return false;
}

// The returned text lives in ctx.state, so the next call overwrites it.
const char* ExpectationText(RunContext& ctx, const Expectation& expectation) {
  char* text = ctx.state.expectationText;
  const size_t size = sizeof ctx.state.expectationText;
  const uint32_t v = expectation.value;
  const RangeDefinition* range =
      expectation.kind == Expectation::Kind::kRange ? RangeAt(ctx.model, v) : nullptr;
  switch (expectation.kind) {
    case Expectation::Kind::kAny:
      std::snprintf(text, size, "Expected *");
      break;
    case Expectation::Kind::kNumber:
      std::snprintf(text, size, "Expected %u(0x%x)", v, v);
      break;
    case Expectation::Kind::kCapture:
      std::snprintf(text, size, "to VAR%u", v);
      break;
    case Expectation::Kind::kRange:
    case Expectation::Kind::kNothing:
      if (range != nullptr) {
        std::snprintf(text, size, "Expected %s", range->text);
      } else {
        std::snprintf(text, size, "Expected ?");
      }
      break;
  }
  return text;
}

}  // namespace kaprel

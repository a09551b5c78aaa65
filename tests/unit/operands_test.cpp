/*
 * Checks how the run turns operand words into values, conditions and verdicts. VARn and %VARn are
 * two depths of one reference: a step of ResolveOperand turns VAR1 into %VAR1, a second step reads
 * the content, and OperandValue gives the result after both. Ranges resolve alike, except that
 * their last step draws a random member. Conditions and JudgeValue test a value against a range by
 * membership instead. The fixture supplies the context, variables and range table, which the tests
 * fill first.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"
#include "run/operands.h"

namespace kaprel {
namespace {

// The word of VARn as a script writes it; PV gives %VARn, the same reference one step further
// resolved.
constexpr Word V(int n) {
  return VariableWord(n, true);
}
constexpr Word PV(int n) {
  return VariableWord(n, false);
}

class Operands : public testing::EngineFixture {};

TEST_F(Operands, ResolveInSteps) {
  Var(1) = 42;
  Var(2) = MakeWord(KIND_REF, 16);  // holds the word of a reference to VAR0
  Var(0) = 7;
  // With 5 as its sole member, the random draw has a fixed result.
  const int r = AddRange(4, 6);  // [5..5]
  // The field once is the word after one step, value the word after two. PV(2) first yields the
  // reference word kept in VAR2 and then VAR0's 7. V(2) spends its first step on becoming %VAR2,
  // so it ends at the reference word.
  struct Case {
    Word word;
    Word once;
    Word value;
  } cases[] = {
      {5, 5, 5},
      {-7, -7, -7},
      {MakeWord(24, 3), MakeWord(24, 3), MakeWord(24, 3)},  // flag bits of a plain number stay
      {MakeWord(8, 5), MakeWord(8, 5), MakeWord(8, 5)},     // a number with only FLAG_PLAIN's bit
      {V(1), PV(1), 42},
      {PV(1), 42, 42},
      {V(2), PV(2), MakeWord(KIND_REF, 16)},
      {PV(2), MakeWord(KIND_REF, 16), 7},
      {RangeWord(r, true), RangeWord(r, false), 5},
      {RangeWord(r, false), 5, 5},
      {MakeWord(10, 500), MakeWord(2, 500), MakeWord(2, 500)},  // FLAG_PLAIN dropped, no reference
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveOperand(ctx, c.word), c.once) << std::hex << c.word;
    EXPECT_EQ(OperandValue(ctx, c.word), c.value) << std::hex << c.word;
  }
  // The wildcard draws a fresh 32-bit number.
  for (int i = 0; i < 50; ++i) {
    Word w = OperandValue(ctx, kWildcard);
    EXPECT_GE(w, 0);
    EXPECT_LE(w, 0xFFFFFFFF);
  }
}

TEST_F(Operands, RandomMembersStayInTheirRange) {
  // A range reference draws a member, from the run's random source.
  const auto Draw = [this](uint32_t index) {
    return ValueOf(ResolveOperand(ctx, RangeWord(static_cast<int>(index), false)));
  };
  const int closed = AddRange(0, 4);              // [1..3]
  const int open = AddRange(3, 1);                // ]1..3[
  const int negative = AddRange(-3, 0);           // [-2..-1]
  const int empty = AddRange(5, 6);               // no member
  const int single = AddRange(5, 5);              // no member, U = L
  const int allButOne = AddRange(0xFFFFFFFE, 0);  // open, excludes everything: no member
  // Repeated draws make a value outside the range likely to show. The members -2 and -1 appear as
  // 4294967294 and 4294967295, because the drawn values are read as unsigned 32-bit numbers.
  for (int i = 0; i < 500; ++i) {
    uint32_t v = Draw(static_cast<uint32_t>(closed));
    EXPECT_TRUE(v >= 1 && v <= 3) << v;
    v = Draw(static_cast<uint32_t>(open));
    EXPECT_TRUE(v < 1 || v > 3) << v;
    EXPECT_NE(v, 4294967295u);
    v = Draw(static_cast<uint32_t>(negative));
    EXPECT_TRUE(v == 4294967294u || v == 4294967295u) << v;
  }
  // A range without members gives its lower bound plus one: 5 + 1 = 6, and 0xFFFFFFFE + 1 =
  // 0xFFFFFFFF. The indexes 256 and 999 name no entry and give 0.
  EXPECT_EQ(Draw(static_cast<uint32_t>(empty)), 6u);
  EXPECT_EQ(Draw(static_cast<uint32_t>(single)), 6u);
  EXPECT_EQ(Draw(static_cast<uint32_t>(allButOne)), 0xFFFFFFFFu);
  EXPECT_EQ(Draw(256), 0u);
  EXPECT_EQ(Draw(999), 0u);
}

TEST_F(Operands, Conditions) {
  Var(1) = 5;
  const int r = AddRange(0, 6);  // [1..5]
  const int o = AddRange(5, 1);  // ]1..5[
  const Word range = RangeWord(r, true);
  const Word openRange = RangeWord(o, true);
  // The side of the range matters to COND_OUTSIDE. With the value on the left it holds for a value
  // that is no member, as 3 against ]1..5[. With the range on the left it holds for a member, as 0
  // in ]1..5[ or 3 in [1..5]. COND_BITS holds when the operands share a bit: 5 and 4 do, 5 and 2
  // do not. A range index past the table, or an operator that is no condition, gives false.
  struct Case {
    Word left;
    Word right;
    int32_t op;
    bool result;
  } cases[] = {
      {V(1), 5, COND_EQ, true},
      {V(1), 4, COND_EQ, false},
      {V(1), 4, COND_NE, true},
      {V(1), 5, COND_GE, true},
      {V(1), 6, COND_GE, false},
      {V(1), 5, COND_LE, true},
      {V(1), 4, COND_GT, true},
      {V(1), 5, COND_GT, false},
      {V(1), 6, COND_LT, true},
      {V(1), 4, COND_BITS, true},
      {V(1), 2, COND_BITS, false},
      {V(1), 0, COND_TRUTH, true},
      {V(2), 0, COND_TRUTH, false},
      {-1, 0, COND_LT, true},
      {V(1), range, COND_IN_RANGE, true},
      {6, range, COND_IN_RANGE, false},
      {0, range, COND_IN_RANGE, false},
      {1, range, COND_IN_RANGE, true},
      {range, 3, COND_IN_RANGE, true},
      {openRange, 0, COND_OUTSIDE, true},
      {openRange, 3, COND_OUTSIDE, false},
      {3, openRange, COND_OUTSIDE, true},
      {1, openRange, COND_OUTSIDE, true},
      {0, openRange, COND_OUTSIDE, false},
      {range, 3, COND_OUTSIDE, true},
      {3, range, COND_OUTSIDE, false},
      {3, RangeWord(300, true), COND_IN_RANGE, false},
      {RangeWord(300, true), 3, COND_OUTSIDE, false},
      {V(1), 5, FOR_COUNT_UP, false},
      {V(1), 5, 12, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EvaluateCondition(ctx, c.left, c.right, c.op), c.result)
        << std::hex << c.left << " " << c.right << " op " << std::dec << c.op;
  }
  Var(1) = 0;
  EXPECT_FALSE(EvaluateCondition(ctx, V(1), 0, COND_TRUTH));
}

TEST_F(Operands, JudgeAndExpectationText) {
  const int r = AddRange(9, 21, "[10..20] ([0xa..0x14])");
  const int o = AddRange(20, 10, "]10..20[ (]0xa..0x14[)");
  // The upper bound 2147483648 does not fit a signed 32-bit number and turns into -2147483648, so
  // even 5 is not below it.
  const int big = AddRange(0, 2147483648LL, "[1..2147483647]");
  // Value and expectation are compared as 32 bits, so -1 matches 4294967295. A reference to a
  // range that does not exist fails and reads "Expected ?", as does the word MakeWord(1, 5).
  struct Case {
    Word expectation;
    uint32_t value;
    bool pass;
    std::string text;
  } cases[] = {
      {5, 5, true, "Expected 5(0x5)"},
      {5, 6, false, "Expected 5(0x5)"},
      {-1, 4294967295u, true, "Expected 4294967295(0xffffffff)"},
      {kWildcard, 123, true, "Expected *"},
      {RangeWord(r, true), 10, true, "Expected [10..20] ([0xa..0x14])"},
      {RangeWord(r, true), 20, true, "Expected [10..20] ([0xa..0x14])"},
      {RangeWord(r, true), 9, false, "Expected [10..20] ([0xa..0x14])"},
      {RangeWord(r, true), 21, false, "Expected [10..20] ([0xa..0x14])"},
      {RangeWord(o, true), 5, true, "Expected ]10..20[ (]0xa..0x14[)"},
      {RangeWord(o, true), 25, true, "Expected ]10..20[ (]0xa..0x14[)"},
      {RangeWord(o, true), 15, false, "Expected ]10..20[ (]0xa..0x14[)"},
      {RangeWord(o, true), 10, false, "Expected ]10..20[ (]0xa..0x14[)"},
      {RangeWord(big, true), 5, false, "Expected [1..2147483647]"},  // signed 32-bit bounds
      {RangeWord(300, true), 5, false, "Expected ?"},
      {MakeWord(1, 5), 5, false, "Expected ?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeValue(ctx, c.expectation, c.value), c.pass) << std::hex << c.expectation;
    EXPECT_STREQ(ExpectationText(ctx, ResolveExpectation(ctx, c.expectation)), c.text.c_str());
  }
}

TEST_F(Operands, AVariableExpectationCapturesTheValue) {
  EXPECT_TRUE(JudgeValue(ctx, V(3), 0x80000000u));
  // The captured value arrives as a positive 64-bit number; sign extension would give -2147483648
  // here.
  EXPECT_EQ(Var(3), 2147483648);
  EXPECT_STREQ(ExpectationText(ctx, ResolveExpectation(ctx, V(3))), "to VAR3");

  Var(4) = 9;
  EXPECT_FALSE(JudgeValue(ctx, PV(4), 8));  // %VAR4 compares with the content
  EXPECT_TRUE(JudgeValue(ctx, PV(4), 9));
  EXPECT_STREQ(ExpectationText(ctx, ResolveExpectation(ctx, PV(4))), "Expected 9(0x9)");

  Var(5) = kWildcard;  // a variable holding the wildcard accepts anything, without capture
  EXPECT_TRUE(JudgeValue(ctx, V(5), 1));
  EXPECT_EQ(Var(5), kWildcard);
  EXPECT_STREQ(ExpectationText(ctx, ResolveExpectation(ctx, V(5))), "Expected *");
}

}  // namespace
}  // namespace kaprel

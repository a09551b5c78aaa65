/*
 * Runs single instructions through ExecuteArithmetic and checks the variable they leave behind, at
 * the edges of 64-bit values and with variables and ranges as operands. The tests fill the
 * instruction words by hand, so the parser plays no part. The context and variables come from
 * EngineFixture, which is built anew for each test, so no row sees the result of another.
 */
#include <gtest/gtest.h>

#include <climits>

#include "engine/arithmetic.h"
#include "engine_fixture.h"
#include "run/operands.h"

namespace kaprel {
namespace {

struct ArithmeticCase {
  int32_t opcode;
  int64_t content;
  int64_t operand;
  int64_t result;
};

class Arithmetic : public testing::EngineFixture,
                   public ::testing::WithParamInterface<ArithmeticCase> {};

TEST_P(Arithmetic, ComputesWithWrapping) {
  const ArithmeticCase& c = GetParam();
  Var(1) = c.content;
  Instruction in{};
  in[W_OPCODE] = c.opcode;
  in[W_VAR_TARGET] = VariableWord(1, true);
  in[W_VAR_OPERAND] = c.operand;
  ExecuteArithmetic(ctx, in);
  EXPECT_EQ(Var(1), c.result) << c.opcode << " " << c.content << " " << c.operand;
}

// Division cuts towards zero (-7 / 2 gives -3), and dividing by 0 keeps the content. The shift
// rows fit a count taken modulo 256: 256 shifts by 0, 257 by 1, and -1 by 255, which empties the
// value. LSR copies the sign, so -5 ends at -1.
INSTANTIATE_TEST_SUITE_P(
    EdgeValues, Arithmetic,
    ::testing::Values(
        ArithmeticCase{OP_INC, INT64_MAX, 1, INT64_MIN},
        ArithmeticCase{OP_DEC, INT64_MIN, 1, INT64_MAX}, ArithmeticCase{OP_SET, 99, -7, -7},
        ArithmeticCase{OP_MUL, int64_t{1} << 62, 4, 0}, ArithmeticCase{OP_MUL, -3, 7, -21},
        ArithmeticCase{OP_DIV, -7, 3, -2}, ArithmeticCase{OP_DIV, -7, 2, -3},
        ArithmeticCase{OP_DIV, 7, -2, -3}, ArithmeticCase{OP_DIV, INT64_MIN, -1, INT64_MIN},
        ArithmeticCase{OP_DIV, 42, 0, 42}, ArithmeticCase{OP_AND, 0x1234, 0xFF, 0x34},
        ArithmeticCase{OP_XOR, 0x1234, 0xFF0F, 0xED3B},
        ArithmeticCase{OP_XOR, -1, 0x5A, ~int64_t{0x5A}}, ArithmeticCase{OP_OR, 1, 0x100, 0x101},
        ArithmeticCase{OP_NOT, 12345, 0, -1}, ArithmeticCase{OP_LSL, 1, 63, INT64_MIN},
        ArithmeticCase{OP_LSL, 1, 64, 0}, ArithmeticCase{OP_LSL, 1, 65, 0},
        ArithmeticCase{OP_LSL, 5, 256, 5}, ArithmeticCase{OP_LSL, 5, 257, 10},
        ArithmeticCase{OP_LSL, 5, -1, 0}, ArithmeticCase{OP_LSR, -5, 64, -1},
        ArithmeticCase{OP_LSR, 5, 64, 0}, ArithmeticCase{OP_LSR, -2, 1, -1},
        ArithmeticCase{OP_LSR, INT64_MIN, 63, -1}, ArithmeticCase{OP_LSR, 5, -1, 0}));

class ArithmeticOperands : public testing::EngineFixture {};

TEST_F(ArithmeticOperands, OperandsAreResolvedAndTheTargetIsWrittenOnce) {
  Var(1) = 21;
  Instruction in{};
  in[W_OPCODE] = OP_INC;
  in[W_VAR_TARGET] = VariableWord(1, true);
  in[W_VAR_OPERAND] = VariableWord(1, true);
  ExecuteArithmetic(ctx, in);
  EXPECT_EQ(Var(1), 42);  // INC VAR1, VAR1 doubles

  // The operand word still names VAR1. NOT complements its operand and ignores the target's old
  // content, as the row with 12345 and 0 giving -1 shows.
  in[W_OPCODE] = OP_NOT;
  ExecuteArithmetic(ctx, in);
  EXPECT_EQ(Var(1), ~int64_t{42});

  // The stored bounds lie outside the range, so 10 is its one member and the draw has a certain
  // result.
  const int r = AddRange(9, 11);  // [10..10]
  in[W_OPCODE] = OP_SET;
  in[W_VAR_TARGET] = VariableWord(0, true);
  in[W_VAR_OPERAND] = RangeWord(r, true);
  ExecuteArithmetic(ctx, in);
  EXPECT_EQ(Var(0), 10);  // a member drawn now, not the range
}

}  // namespace
}  // namespace kaprel

/*
 * Carries out an arithmetic instruction on a variable. ExecuteArithmetic resolves the target's
 * content and the operand, and Compute derives the value to write back from them. Sums,
 * differences and products are taken as unsigned numbers, so that overflow wraps rather than being
 * undefined.
 */
#include "engine/arithmetic.h"

#include <limits>

#include "engine/operands.h"

namespace kaprel {

namespace {

uint64_t U(int64_t v) {
  return static_cast<uint64_t>(v);
}
int64_t S(uint64_t v) {
  return static_cast<int64_t>(v);
}

// The low byte of the operand is the distance: 256 shifts by 0, -1 by 255.
unsigned ShiftDistance(int64_t x) {
  return static_cast<unsigned>(U(x) & 0xFF);
}

}  // namespace

int64_t Compute(int32_t opcode, int64_t stored, int64_t current, int64_t x) {
  switch (opcode) {
    case OP_INC:
      return S(U(current) + U(x));
    case OP_DEC:
      return S(U(current) - U(x));
    case OP_SET:
      return x;
    case OP_MUL:
      return S(U(current) * U(x));
    case OP_DIV:
      if (x == 0) return stored;              // no quotient: the variable keeps its content
      if (x == -1) return S(0 - U(current));  // also wraps the one quotient that overflows
      return current / x;
    case OP_AND:
      return current & x;
    case OP_OR:
      return current | x;
    case OP_NOT:
      return ~x;
    case OP_LSL: {
      // Distances from 64 to 255 need their own answer, because C++ leaves a shift by the full
      // width or more undefined.
      unsigned n = ShiftDistance(x);
      return n >= 64 ? 0 : S(U(stored) << n);
    }
    case OP_LSR: {
      unsigned n = ShiftDistance(x);
      if (n >= 64) return stored < 0 ? -1 : 0;
      // Keeps the sign: -8 shifted by 1 gives -4, and long distances end at -1 or 0.
      return stored >> n;
    }
    default:
      return stored;
  }
}

void ExecuteArithmetic(RunContext& ctx, const Instruction& instruction) {
  const int slot = VariableSlot(instruction[W_VAR_TARGET]);
  if (slot < 0) return;
  int64_t& target = ctx.state.variables[static_cast<size_t>(slot)];
  const int64_t stored = target;
  // Resolved before the operand, as both may draw random numbers and swapping them would change
  // which draw each gets.
  const int64_t current = OperandValue(ctx, stored);
  const int64_t x = OperandValue(ctx, instruction[W_VAR_OPERAND]);
  target = Compute(static_cast<int32_t>(instruction[W_OPCODE]), stored, current, x);
}

}  // namespace kaprel

// INC, DEC, SET, MUL, DIV, AND, OR, NOT, LSL and LSR: signed 64-bit arithmetic that wraps.
// Inline: the run loop executes these more than anything else.
#pragma once

#include "engine/operands.h"
#include "engine/run_state.h"

namespace kaprel {

namespace arithmetic_detail {

inline uint64_t U(int64_t v) {
  return static_cast<uint64_t>(v);
}
inline int64_t S(uint64_t v) {
  return static_cast<int64_t>(v);
}

// The low byte of the operand is the distance: 256 shifts by 0, -1 by 255.
inline unsigned ShiftDistance(int64_t x) {
  return static_cast<unsigned>(U(x) & 0xFF);
}

}  // namespace arithmetic_detail

// The computation itself: `stored` is the target's content as stored, `current` its value
// resolved as an operand, `x` the operand's value.
inline int64_t Compute(int32_t opcode, int64_t stored, int64_t current, int64_t x) {
  using namespace arithmetic_detail;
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
      unsigned n = ShiftDistance(x);
      return n >= 64 ? 0 : S(U(stored) << n);
    }
    case OP_LSR: {
      unsigned n = ShiftDistance(x);
      if (n >= 64) return stored < 0 ? -1 : 0;
      return stored >> n;
    }
    default:
      return stored;
  }
}

// One arithmetic instruction whose opcode is known where it is called, so that the choice of
// operation folds away.
template <int32_t Opcode>
inline void ExecuteArithmeticOf(RunContext& ctx, const Instruction& instruction) {
  const int slot = VariableSlot(instruction[W_VAR_TARGET]);
  if (slot < 0) return;
  int64_t& target = ctx.state.variables[static_cast<size_t>(slot)];
  const int64_t stored = target;
  // Only the operations that read the content's value resolve it; for the others the
  // resolution could only draw an unused random number.
  constexpr bool readsValue = Opcode == OP_INC || Opcode == OP_DEC || Opcode == OP_MUL ||
                              Opcode == OP_DIV || Opcode == OP_AND || Opcode == OP_OR;
  const int64_t current = readsValue ? OperandValue(ctx, stored) : stored;
  const int64_t x = OperandValue(ctx, instruction[W_VAR_OPERAND]);
  target = Compute(Opcode, stored, current, x);
}

inline void ExecuteArithmetic(RunContext& ctx, const Instruction& instruction) {
  switch (instruction[W_OPCODE]) {
    case OP_INC:
      return ExecuteArithmeticOf<OP_INC>(ctx, instruction);
    case OP_DEC:
      return ExecuteArithmeticOf<OP_DEC>(ctx, instruction);
    case OP_SET:
      return ExecuteArithmeticOf<OP_SET>(ctx, instruction);
    case OP_MUL:
      return ExecuteArithmeticOf<OP_MUL>(ctx, instruction);
    case OP_DIV:
      return ExecuteArithmeticOf<OP_DIV>(ctx, instruction);
    case OP_AND:
      return ExecuteArithmeticOf<OP_AND>(ctx, instruction);
    case OP_OR:
      return ExecuteArithmeticOf<OP_OR>(ctx, instruction);
    case OP_NOT:
      return ExecuteArithmeticOf<OP_NOT>(ctx, instruction);
    case OP_LSL:
      return ExecuteArithmeticOf<OP_LSL>(ctx, instruction);
    case OP_LSR:
      return ExecuteArithmeticOf<OP_LSR>(ctx, instruction);
    default:
      return;
  }
}

}  // namespace kaprel

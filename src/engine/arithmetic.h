// INC, DEC, SET, MUL, DIV, AND, OR, XOR, NOT, LSL and LSR: signed 64-bit arithmetic that wraps.
// Inline: the run loop executes these more than anything else.
#pragma once

#include "run/operands.h"
#include "run/run_state.h"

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
    case OP_XOR:
      return current ^ x;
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

// Only the operations that read the target's value resolve its content; for the others the
// resolution could only draw an unused random number.
constexpr bool ReadsTargetValue(int32_t opcode) {
  return opcode == OP_INC || opcode == OP_DEC || opcode == OP_MUL || opcode == OP_DIV ||
         opcode == OP_AND || opcode == OP_OR || opcode == OP_XOR;
}

// Writes the result of `Opcode` into `target`. The target's content is resolved before the
// operand's value is taken: both may draw random numbers, and they draw in this order.
template <int32_t Opcode, typename OperandValueFn>
inline void Assign(RunContext& ctx, int64_t& target, OperandValueFn operandValue) {
  const int64_t stored = target;
  const int64_t current = ReadsTargetValue(Opcode) ? OperandValue(ctx, stored) : stored;
  const int64_t x = operandValue();
  target = Compute(Opcode, stored, current, x);
}

// One arithmetic instruction whose opcode is known where it is called, so that the choice of
// operation folds away.
template <int32_t Opcode>
inline void ExecuteArithmeticOf(RunContext& ctx, const Instruction& instruction) {
  const int slot = VariableSlot(instruction[W_VAR_TARGET]);
  if (slot < 0) return;
  Assign<Opcode>(ctx, ctx.state.variables[static_cast<size_t>(slot)],
                 [&] { return OperandValue(ctx, instruction[W_VAR_OPERAND]); });
}

inline void ExecuteArithmetic(RunContext& ctx, const Instruction& instruction) {
  switch (instruction[W_OPCODE]) {
#define KAPREL_ARITHMETIC_CASE(unused, op) \
  case OP_##op:                            \
    return ExecuteArithmeticOf<OP_##op>(ctx, instruction);
    KAPREL_ARITHMETIC_OPCODES(KAPREL_ARITHMETIC_CASE, )
#undef KAPREL_ARITHMETIC_CASE
    default:
      return;
  }
}

}  // namespace kaprel

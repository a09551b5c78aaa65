// USERTC and USEINT connect a clock or an interrupt; the other clock and interrupt instructions
// have no run-time effect. None of them is judged.
#include "bindings/bindings.h"
#include "devices/devices.h"
#include "run/operands.h"

namespace kaprel {

void ExecuteUseRtc(RunContext& ctx, const Instruction& in) {
  const size_t k = ValueOf(OperandValue(ctx, in[W_TARGET])) % kMaxDefinitions;
  ctx.state.clocks[k] = RtcConnect(ctx.backends, &ctx.model.clocks.items[k]);
}

void ExecuteUseInt(RunContext& ctx, const Instruction& in) {
  const size_t k = ValueOf(OperandValue(ctx, in[W_TARGET])) % kMaxDefinitions;
  const int32_t size = static_cast<int32_t>(ValueOf(OperandValue(ctx, in[W_VALUE])));
  ctx.state.interrupts[k] = IoConnect(ctx.backends, &ctx.model.interrupts.items[k], size);
}

}  // namespace kaprel

// What the CAN handlers share: the net an instruction names, its handle, its last word.
#pragma once

#include <cstdint>

#include "run/operands.h"
#include "run/run_state.h"

namespace kaprel {

inline uint32_t NetOf(RunContext& ctx, const Instruction& in) {
  return ValueOf(OperandValue(ctx, in[W_TARGET])) % kCanNets;
}

inline int32_t& HandleOf(RunContext& ctx, uint32_t net) {
  return ctx.state.canNets[net];
}

inline int LastWord(const Instruction& in) {
  Word last = in[W_LAST];
  return last < 0                       ? 0
         : last > kInstructionWords - 2 ? kInstructionWords - 2
                                        : static_cast<int>(last);
}

// How many frames of other identifiers a wait passes over at most: more than a classic CAN bus
// at 1 Mbit/s carries in the wait's time (some 21 frames a millisecond), plus those still
// arriving once the time is up. A library whose clock is not Kaprel's (a simulated bench that
// moves its own) must not hold the script for ever.
inline uint64_t MostPassedOver(uint32_t timeoutMs) {
  return (uint64_t{timeoutMs} + 1) * 21 + 1000;
}

}  // namespace kaprel

// What the CAN handlers share: the net an instruction names, its handle, its last word.
#pragma once

#include <cstdint>

#include "bindings/bindings.h"
#include "platform/platform.h"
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

// A wait's time limit, counted from when it (or its last step of progress) started: what each
// receive of the wait may still take. It is counted on the CAN library's clock where the bench
// keeps one, since a simulated bench's time moves only while it waits: on the run's clock a wait
// would pass over however many of the bench's milliseconds came in its real ones, and a script
// would get other verdicts on each run.
struct WaitTimer {
  uint32_t startMs;
  uint32_t limitMs;
  bool onBenchClock;
};
inline WaitTimer StartWait(RunContext& ctx, uint32_t limitMs) {
  uint32_t benchMs = 0;
  if (CanClock(ctx.backends, &benchMs) != 0) return WaitTimer{benchMs, limitMs, true};
  return WaitTimer{platform::MonotonicMs(ctx.state.clock), limitMs, false};
}
inline uint32_t LeftMs(RunContext& ctx, const WaitTimer& timer) {
  uint32_t nowMs = 0;
  if (!timer.onBenchClock) {
    nowMs = platform::MonotonicMs(ctx.state.clock);
  } else if (CanClock(ctx.backends, &nowMs) == 0) {
    return 0;  // the bench stopped answering its clock: the run is ending
  }
  const uint32_t elapsed = nowMs - timer.startMs;
  return elapsed < timer.limitMs ? timer.limitMs - elapsed : 0;
}

// Starts, replaces or (period 0) stops the cyclic send of a frame on the net, kept in the net's
// list so that ENDCAN, opening the net again and the end of the run stop it.
enum class CyclicOutcome : uint8_t { kDone, kTooMany, kNotSupported, kFailed };
CyclicOutcome SetCyclicSend(RunContext& ctx, uint32_t net, CanFrame* frame, int length,
                            uint32_t period);
// The FAIL line of a cyclic send that did not start or stop.
int32_t CyclicSendFailed(RunContext& ctx, uint32_t net, CyclicOutcome outcome);

// Whether a receive with this filter (count 0: none) hands over a frame of `id`.
inline bool LetsThrough(const CanIdFilter& filter, uint32_t id) {
  const int32_t count = filter.count < 0 ? -filter.count : filter.count;
  bool listed = false;
  for (int32_t i = 0; i < count && i < 9; ++i)
    listed = listed || filter.ids[static_cast<size_t>(i)] == id;
  return filter.count >= 0 ? filter.count == 0 || listed : !listed;
}

// Every receive on a net goes through here. A library may keep the filter it was given until
// its next receive (SocketCAN's kernel does, and drops what the filter refuses meanwhile), so
// the net remembers it: the diagnostic channel must know whether its responses get through.
inline int32_t ReceiveOnNet(RunContext& ctx, uint32_t net, CanFrame* frame, uint32_t* length,
                            CanIdFilter* filter, uint32_t timeoutMs) {
  ctx.state.receiveFilter[net] = filter != nullptr ? *filter : CanIdFilter{};
  int32_t extra = 0;
  return CanReceive(ctx.backends, HandleOf(ctx, net), frame, length, filter, &extra, timeoutMs);
}

}  // namespace kaprel

// USEIO, ENDIO, READIO, WRITEIO, WAITIO and XWAITIO.
#include "base/text.h"
#include "bindings/bindings.h"
#include "devices/devices.h"
#include "platform/platform.h"
#include "run/operands.h"
#include "run/verdict_lines.h"

namespace kaprel {

namespace {

constexpr int32_t kProbeMode = 10;
constexpr int32_t kActivateAll = -1;
constexpr uint32_t kPollMs = 50;
constexpr uint64_t kWritePacingMs = 20;
constexpr uint32_t kWritePauseMs = 50;

using Text = TextBuffer<128>;

struct IoTarget {
  const IoDefinition& definition;
  IoRuntime& runtime;
};

IoTarget TargetOf(RunContext& ctx, const Instruction& in) {
  const size_t index = ValueOf(OperandValue(ctx, in[W_TARGET])) % kMaxDefinitions;
  return IoTarget{ctx.model.ios.items[index], ctx.state.io[index]};
}

// The sample's value: as many data bytes as the IO's size, least significant first.
uint32_t SampleValue(const IoProbe& probe, int32_t size) {
  if (size < 1 || size > 4) return 0;
  uint32_t value = 0;
  for (int i = 0; i < size; ++i)
    value |= static_cast<uint32_t>(probe.data[i]) << (8 * i);
  return value;
}

// A negative handle is USEIO's failed connect. Nothing is asked of the library then: a write
// with that handle changes nothing on the bench, yet would pass, and with it a check of a relay
// on a device that is down.
bool ConnectFailed(const IoTarget& io) {
  return io.runtime.handle < 0;
}

int32_t RefuseUnconnected(RunContext& ctx, const IoTarget& io) {
  Text text;
  text.Appendf("IO not connected: its USEIO failed (%s)", io.definition.name);
  return Verdict(ctx, false, text.view());
}

// An IO wait passes on the bench's clock where the IO library keeps one: a simulated bench's
// samples come in its time, which moves only when it is told to.
void PauseIo(RunContext& ctx, uint32_t ms) {
  if (IoSleep(ctx.backends, ms) == 0) platform::SleepMs(ctx.state.clock, ms);
}

void WaitBeforeFirstLook(RunContext& ctx) {
  if (ctx.ioWait.enabled) PauseIo(ctx, ctx.ioWait.ms);
}

int32_t JudgeSample(RunContext& ctx, const Instruction& in, const IoTarget& io, uint32_t value,
                    const char* mark) {
  const Expectation expected = ResolveExpectation(ctx, in[W_VALUE]);
  Text text;
  text.Appendf("Read %u(0x%x), %s (%s)%s", value, value, ExpectationText(ctx, expected),
               io.definition.name, mark);
  return Verdict(ctx, Judge(ctx, expected, value), text.view());
}

// WAITIO (any new sample) and XWAITIO (a new sample that reaches the target).
int32_t WaitForSample(RunContext& ctx, const Instruction& in, bool needTarget) {
  IoTarget io = TargetOf(ctx, in);
  if (ConnectFailed(io)) return RefuseUnconnected(ctx, io);
  const uint32_t budget = ValueOf(OperandValue(ctx, in[W_TIMEOUT]));
  uint32_t left = budget;
  bool done = false;
  bool delivered = false;
  IoProbe probe{};
  WaitBeforeFirstLook(ctx);
  while (true) {
    IoProbe sample{};
    const bool read = IoReadProbe(ctx.backends, &io.definition, &sample, kProbeMode) != 0;
    if (ctx.backends.fault.pending) return 0;  // the run ends: no more polls
    if (read) {
      probe = sample;
      delivered = true;
    }
    if (!read || sample.sampleCounter <= io.runtime.lastStamp) {
      PauseIo(ctx, kPollMs);
    } else if (!needTarget) {
      done = true;
    } else if (ReachesTarget(ctx, in[W_VALUE], SampleValue(sample, io.runtime.size))) {
      done = true;
    } else {
      io.runtime.lastStamp = sample.sampleCounter;  // only a later sample counts as new
      PauseIo(ctx, kPollMs);
    }
    if (done || left <= kPollMs) break;
    left -= kPollMs;
  }
  if (delivered) io.runtime.lastStamp = probe.sampleCounter;
  if (!done) {
    Text text;
    text.Appendf("After %u ms. (%s)", budget, io.definition.name);
    ReportTimeout(ctx, text.view());
    return 0;
  }
  return JudgeSample(ctx, in, io, SampleValue(probe, io.runtime.size), "");
}

}  // namespace

int32_t ExecuteUseIo(RunContext& ctx, const Instruction& in) {
  IoTarget io = TargetOf(ctx, in);
  const int32_t size = static_cast<int32_t>(ValueOf(OperandValue(ctx, in[W_VALUE])));
  io.runtime.handle = IoConnect(ctx.backends, &io.definition, size);
  io.runtime.size = size;
  IoProbeActivate(ctx.backends, &io.definition, kActivateAll);
  Text text;
  text.Appendf("RETURNED %u (%s)", static_cast<uint32_t>(io.runtime.handle), io.definition.name);
  return Verdict(ctx, io.runtime.handle >= 0, text.view());
}

int32_t ExecuteEndIo(RunContext& ctx, const Instruction&) {
  return Verdict(ctx, true, "");
}

int32_t ExecuteReadIo(RunContext& ctx, const Instruction& in) {
  IoTarget io = TargetOf(ctx, in);
  if (ConnectFailed(io)) return RefuseUnconnected(ctx, io);
  WaitBeforeFirstLook(ctx);
  IoProbe probe{};
  if (IoReadProbe(ctx.backends, &io.definition, &probe, kProbeMode) == 0) {
    Text text;
    text.Appendf("Failed to Read (%s)", io.definition.name);
    return Verdict(ctx, false, text.view());
  }
  const uint32_t value = SampleValue(probe, io.runtime.size);
  const bool unchanged =
      probe.sampleCounter == io.runtime.lastStamp && value == io.runtime.lastValue;
  io.runtime.lastStamp = probe.sampleCounter;
  io.runtime.lastValue = value;
  return JudgeSample(ctx, in, io, value, unchanged ? "-" : "");
}

int32_t ExecuteWriteIo(RunContext& ctx, const Instruction& in) {
  IoTarget io = TargetOf(ctx, in);
  if (ConnectFailed(io)) return RefuseUnconnected(ctx, io);
  const uint32_t value = ValueOf(OperandValue(ctx, in[W_VALUE]));
  const uint64_t now = platform::MonotonicMs(ctx.state.clock);
  const char* mark = "";
  if (static_cast<int64_t>(now - io.runtime.lastWriteMs) < static_cast<int64_t>(kWritePacingMs)) {
    PauseIo(ctx, kWritePauseMs);
    mark = "+";
  }
  uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                     static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  IoWrite(ctx.backends, io.runtime.handle, data, io.runtime.size);
  io.runtime.lastWriteMs = platform::MonotonicMs(ctx.state.clock);
  Text text;
  text.Appendf("Wrote %u(0x%x) (%s)%s", value, value, io.definition.name, mark);
  return Verdict(ctx, true, text.view());
}

int32_t ExecuteWaitIo(RunContext& ctx, const Instruction& in) {
  return WaitForSample(ctx, in, false);
}

int32_t ExecuteXWaitIo(RunContext& ctx, const Instruction& in) {
  return WaitForSample(ctx, in, true);
}

}  // namespace kaprel

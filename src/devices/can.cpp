// USECAN, ENDCAN, SNDCAN, RCVCAN, WAITCAN, RCVMSK, RCVID, CYCCAN, XWAITCAN and FLUSHCAN.
#include "base/text.h"
#include "bindings/bindings.h"
#include "bindings/can_status.h"
#include "devices/can_net.h"
#include "devices/devices.h"
#include "run/operands.h"
#include "run/verdict_lines.h"

namespace kaprel {

namespace {

// Room for the longest received-message text: a 29-bit identifier and eight data bytes.
using Text = TextBuffer<192>;

// Judges a received frame against the expected identifier (unless a wait already chose the frame
// by it), length and data bytes.
int32_t JudgeReceived(RunContext& ctx, const Instruction& in, uint32_t net, const CanFrame& frame,
                      uint32_t length, bool judgeId = true) {
  Text text;
  const Expectation id =
      judgeId ? ResolveExpectation(ctx, in[W_CAN_ID]) : Expectation{Expectation::Kind::kAny, 0};
  if (!Judge(ctx, id, frame.id)) {
    text.Appendf("Received CAN id:%u(0x%x), %s (CAN%u)", frame.id, frame.id,
                 ExpectationText(ctx, id), net);
    return Verdict(ctx, false, text.view());
  }
  const int expected = LastWord(in) - 4;
  if (expected > 0 && length != static_cast<uint32_t>(expected)) {
    text.Appendf("Received CAN length:%u, Expected length:%u (CAN%u)", length,
                 static_cast<uint32_t>(expected), net);
    return Verdict(ctx, false, text.view());
  }
  for (int i = 0; i < expected; ++i) {
    const uint32_t byte = i < 8 ? frame.data[i] : 0;
    const Expectation expected = ResolveExpectation(ctx, in[static_cast<size_t>(W_CAN_DATA + i)]);
    if (!Judge(ctx, expected, byte)) {
      text.Appendf("Received data[%u]:%u(0x%x), %s (CAN%u)", static_cast<uint32_t>(i), byte, byte,
                   ExpectationText(ctx, expected), net);
      return Verdict(ctx, false, text.view());
    }
  }
  text.Appendf("Received CAN id:%u(0x%x), length:%u, data[", frame.id, frame.id, length);
  const uint32_t shown = length < 8 ? length : 8;
  for (uint32_t i = 0; i < shown; ++i)
    text.Appendf(i == 0 ? "0x%x" : ",0x%x", frame.data[i]);
  text.Appendf("] (CAN%u)", net);
  return Verdict(ctx, true, text.view());
}

// The frame of a send: the identifier at word `idWord`, then the data bytes to the last word.
CanFrame FrameOf(RunContext& ctx, const Instruction& in, int idWord, int* length) {
  CanFrame frame{};
  frame.id = ValueOf(OperandValue(ctx, in[static_cast<size_t>(idWord)]));
  const int last = LastWord(in);
  *length = 0;
  for (int k = idWord + 1; k <= last && *length < 8; ++k) {
    frame.data[(*length)++] = static_cast<uint8_t>(OperandValue(ctx, in[static_cast<size_t>(k)]));
  }
  return frame;
}

int32_t SendFailed(RunContext& ctx, uint32_t net) {
  const int error = ctx.backends.lastError;
  Text text;
  text.Appendf(" %s (E:%d) (CAN%u)", CanStatusText(static_cast<uint32_t>(error)), error, net);
  return Verdict(ctx, false, text.view());
}

int FindCyclic(const CyclicSends& running, uint32_t id) {
  for (int i = 0; i < running.count; ++i) {
    if (running.ids[static_cast<size_t>(i)] == id) return i;
  }
  return -1;
}

void ForgetCyclic(CyclicSends& running, int slot) {
  running.ids[static_cast<size_t>(slot)] = running.ids[static_cast<size_t>(--running.count)];
}

// How many queued frames FLUSHCAN drops at most: past that, frames come in as fast as it drops
// them, and the script goes on.
constexpr uint32_t kMostFlushed = 100000;

}  // namespace

void StopCyclicMessages(RunContext& ctx, uint32_t net) {
  CyclicSends& running = ctx.state.cyclic[net % kCanNets];
  for (int i = 0; i < running.count; ++i)
    CanStopCyclic(ctx.backends, HandleOf(ctx, net % kCanNets), running.ids[static_cast<size_t>(i)]);
  running.count = 0;
}

void StopAllCyclicMessages(RunContext& ctx) {
  for (uint32_t net = 0; net < static_cast<uint32_t>(kCanNets); ++net)
    StopCyclicMessages(ctx, net);
}

int32_t ExecuteUseCan(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  // Opening the net again replaces its handle: what the old one sends must stop first.
  StopCyclicMessages(ctx, net);
  HandleOf(ctx, net) = CanOpen(ctx.backends, static_cast<int32_t>(net));
  ctx.state.receiveFilter[net] = CanIdFilter{};
  Text text;
  if (HandleOf(ctx, net) >= 1) {
    text.Appendf("Opened (CAN%u)", net);
    return Verdict(ctx, true, text.view());
  }
  text.Appendf("%s (CAN%u)", CanStatusText(static_cast<uint32_t>(ctx.backends.lastError)), net);
  return Verdict(ctx, false, text.view());
}

int32_t ExecuteEndCan(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  StopCyclicMessages(ctx, net);
  ctx.state.diag[net].open = false;
  if (CanClose(ctx.backends, HandleOf(ctx, net)) == 0) return Verdict(ctx, false, "Failed");
  Text text;
  text.Appendf("Closed (CAN%u)", net);
  return Verdict(ctx, true, text.view());
}

int32_t ExecuteSendCan(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  int length = 0;
  CanFrame frame = FrameOf(ctx, in, W_CAN_ID, &length);
  Text text;
  if (CanSend(ctx.backends, HandleOf(ctx, net), &frame, length) != 0) {
    text.Appendf("Sent CAN msg id:%u(0x%x) (CAN%u)", frame.id, frame.id, net);
    return Verdict(ctx, true, text.view());
  }
  return SendFailed(ctx, net);
}

int32_t ExecuteReceiveCan(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  // The timeout is the last word as stored: 0 for RCVCAN, the script's value for WAITCAN.
  const uint32_t timeout = ValueOf(in[static_cast<size_t>(LastWord(in))]);
  CanFrame frame{};
  uint32_t length = 0;
  CanIdFilter* filter = ctx.state.canFilter.count != 0 ? &ctx.state.canFilter : nullptr;
  if (ReceiveOnNet(ctx, net, &frame, &length, filter, timeout) == 0) {
    if (ctx.backends.lastError != KAPREL_RECEIVE_TIMEOUT) return Verdict(ctx, false, "Failed");
    Text text;
    text.Appendf("No message after %u ms. (CAN%u)", timeout, net);
    ReportTimeout(ctx, text.view());
    return 0;
  }
  return JudgeReceived(ctx, in, net, frame, length);
}

CyclicOutcome SetCyclicSend(RunContext& ctx, uint32_t net, CanFrame* frame, int length,
                            uint32_t period) {
  CyclicSends& running = ctx.state.cyclic[net];
  const int slot = FindCyclic(running, frame->id);
  if (period != 0 && slot < 0 && running.count == kMaxCyclicPerNet) return CyclicOutcome::kTooMany;
  if (CanSendCyclic(ctx.backends, HandleOf(ctx, net), frame, length, period) == 0) {
    return ctx.backends.lastError == kErrorNotSupported ? CyclicOutcome::kNotSupported
                                                        : CyclicOutcome::kFailed;
  }
  if (period == 0 && slot >= 0) ForgetCyclic(running, slot);
  if (period != 0 && slot < 0) running.ids[static_cast<size_t>(running.count++)] = frame->id;
  return CyclicOutcome::kDone;
}

int32_t CyclicSendFailed(RunContext& ctx, uint32_t net, CyclicOutcome outcome) {
  Text text;
  if (outcome == CyclicOutcome::kFailed) return SendFailed(ctx, net);
  if (outcome == CyclicOutcome::kTooMany) {
    text.Appendf("Too many cyclic messages (limit is %d) (CAN%u)", kMaxCyclicPerNet, net);
  } else {
    text.Appendf("The CAN library cannot send cyclically (CAN%u)", net);
  }
  return Verdict(ctx, false, text.view());
}

int32_t ExecuteCyclicCan(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  const uint32_t period = ValueOf(OperandValue(ctx, in[W_CYCLIC_PERIOD]));
  int length = 0;
  CanFrame frame = FrameOf(ctx, in, W_CYCLIC_ID, &length);
  const CyclicOutcome outcome = SetCyclicSend(ctx, net, &frame, length, period);
  if (outcome != CyclicOutcome::kDone) return CyclicSendFailed(ctx, net, outcome);
  Text text;
  if (period == 0) {
    text.Appendf("Stopped CAN msg id:%u(0x%x) (CAN%u)", frame.id, frame.id, net);
  } else {
    text.Appendf("Sent CAN msg id:%u(0x%x) every %u ms (CAN%u)", frame.id, frame.id, period, net);
  }
  return Verdict(ctx, true, text.view());
}

int32_t ExecuteXWaitCan(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  const uint32_t timeout = ValueOf(in[static_cast<size_t>(LastWord(in))]);
  const Word wanted = in[W_CAN_ID];
  // One identifier written as a number: the library keeps the others away itself.
  CanIdFilter only{1, {ValueOf(wanted)}};
  CanIdFilter* filter = IsLiteral(wanted)                ? &only
                        : ctx.state.canFilter.count != 0 ? &ctx.state.canFilter
                                                         : nullptr;
  const WaitTimer timer = StartWait(ctx, timeout);
  const uint64_t most = MostPassedOver(timeout);
  for (uint64_t passedOver = 0; passedOver < most; ++passedOver) {
    CanFrame frame{};
    uint32_t length = 0;
    if (ReceiveOnNet(ctx, net, &frame, &length, filter, LeftMs(ctx, timer)) == 0) {
      if (ctx.backends.lastError != KAPREL_RECEIVE_TIMEOUT) return Verdict(ctx, false, "Failed");
      break;
    }
    if (ReachesTarget(ctx, wanted, frame.id)) {
      return JudgeReceived(ctx, in, net, frame, length, false);
    }
  }
  Text text;
  text.Appendf("No message after %u ms. (CAN%u)", timeout, net);
  ReportTimeout(ctx, text.view());
  return 0;
}

int32_t ExecuteFlushCan(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  uint32_t dropped = 0;
  while (dropped < kMostFlushed) {
    CanFrame frame{};
    uint32_t length = 0;
    if (ReceiveOnNet(ctx, net, &frame, &length, nullptr, 0) == 0) {
      if (ctx.backends.lastError != KAPREL_RECEIVE_TIMEOUT) return Verdict(ctx, false, "Failed");
      break;
    }
    ++dropped;
  }
  Text text;
  text.Appendf("Dropped %u CAN message%s (CAN%u)", dropped, dropped == 1 ? "" : "s", net);
  return Verdict(ctx, true, text.view());
}

int32_t ExecuteCanFilter(RunContext& ctx, const Instruction& in) {
  CanIdFilter& filter = ctx.state.canFilter;
  filter = CanIdFilter{};
  const int last = LastWord(in);
  int32_t count = 0;
  // A wildcard among the identifiers is left out, and the others close up behind it.
  for (int k = W_CAN_ID; k <= last && count < 9; ++k) {
    const Word word = in[static_cast<size_t>(k)];
    if (word == kWildcard) continue;
    filter.ids[count++] = ValueOf(OperandValue(ctx, word));
  }
  filter.count = in[W_OPCODE] == OP_RCVMSK ? -count : count;
  return 1;
}

}  // namespace kaprel

// USECAN, ENDCAN, SNDCAN, RCVCAN, WAITCAN, RCVMSK and RCVID.
#include "base/text.h"
#include "bindings/bindings.h"
#include "bindings/can_status.h"
#include "devices/devices.h"
#include "run/operands.h"
#include "run/verdict_lines.h"

namespace kaprel {

namespace {

// Room for the longest received-message text: a 29-bit identifier and eight data bytes.
using Text = TextBuffer<192>;

uint32_t NetOf(RunContext& ctx, const Instruction& in) {
  return ValueOf(OperandValue(ctx, in[W_TARGET])) % kCanNets;
}

int32_t& HandleOf(RunContext& ctx, uint32_t net) {
  return ctx.state.canNets[net];
}

int LastWord(const Instruction& in) {
  Word last = in[W_LAST];
  return last < 0                       ? 0
         : last > kInstructionWords - 2 ? kInstructionWords - 2
                                        : static_cast<int>(last);
}

int32_t JudgeReceived(RunContext& ctx, const Instruction& in, uint32_t net, const CanFrame& frame,
                      uint32_t length) {
  Text text;
  const Expectation id = ResolveExpectation(ctx, in[W_CAN_ID]);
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

}  // namespace

int32_t ExecuteUseCan(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  HandleOf(ctx, net) = CanOpen(ctx.backends, static_cast<int32_t>(net));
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
  if (CanClose(ctx.backends, HandleOf(ctx, net)) == 0) return Verdict(ctx, false, "Failed");
  Text text;
  text.Appendf("Closed (CAN%u)", net);
  return Verdict(ctx, true, text.view());
}

int32_t ExecuteSendCan(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  CanFrame frame{};
  frame.id = ValueOf(OperandValue(ctx, in[W_CAN_ID]));
  const int last = LastWord(in);
  int length = 0;
  for (int k = W_CAN_DATA; k <= last && length < 8; ++k) {
    frame.data[length++] = static_cast<uint8_t>(OperandValue(ctx, in[static_cast<size_t>(k)]));
  }
  Text text;
  if (CanSend(ctx.backends, HandleOf(ctx, net), &frame, length) != 0) {
    text.Appendf("Sent CAN msg id:%u(0x%x) (CAN%u)", frame.id, frame.id, net);
    return Verdict(ctx, true, text.view());
  }
  const int error = ctx.backends.lastError;
  text.Appendf(" %s (E:%d) (CAN%u)", CanStatusText(static_cast<uint32_t>(error)), error, net);
  return Verdict(ctx, false, text.view());
}

int32_t ExecuteReceiveCan(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  // The timeout is the last word as stored: 0 for RCVCAN, the script's value for WAITCAN.
  const uint32_t timeout = ValueOf(in[static_cast<size_t>(LastWord(in))]);
  CanFrame frame{};
  uint32_t length = 0;
  int32_t extra = 0;
  CanIdFilter* filter = ctx.state.canFilter.count != 0 ? &ctx.state.canFilter : nullptr;
  if (CanReceive(ctx.backends, HandleOf(ctx, net), &frame, &length, filter, &extra, timeout) == 0) {
    if (ctx.backends.lastError != KAPREL_RECEIVE_TIMEOUT) return Verdict(ctx, false, "Failed");
    Text text;
    text.Appendf("No message after %u ms. (CAN%u)", timeout, net);
    ReportTimeout(ctx, text.view());
    return 0;
  }
  return JudgeReceived(ctx, in, net, frame, length);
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

void StopCanSending(RunContext&) {}

}  // namespace kaprel

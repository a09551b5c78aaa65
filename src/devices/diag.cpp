// USEDIAG, SNDDIAG and WAITDIAG: diagnostic requests and responses on a net's channel, frame by
// frame through the CAN library, so that the bus trace and the library's own clock see each of
// them. The transport's rules are in diag/isotp; what is here is the time and the verdicts.
#include "base/text.h"
#include "bindings/bindings.h"
#include "bindings/can_status.h"
#include "devices/can_net.h"
#include "devices/devices.h"
#include "diag/isotp.h"
#include "diag/uds.h"
#include "platform/platform.h"
#include "run/operands.h"
#include "run/verdict_lines.h"

namespace kaprel {

namespace {

// Room for the longest line: a response's identifier, length and its first bytes shown.
using Text = TextBuffer<192>;

constexpr uint32_t kDefaultP2StarMs = 5000;
// How long the controller may take for its flow control (N_Bs) and between its consecutive
// frames (N_Cr).
constexpr uint32_t kFlowControlMs = 1000;
constexpr uint32_t kConsecutiveFrameMs = 1000;
// How often a controller may ask Kaprel to wait (flow control WAIT) before the request is given
// up, and how many response pending replies one WAITDIAG waits through: enough for a controller
// that erases its flash for minutes, not for one that never answers.
constexpr uint32_t kMostFlowControlWaits = 10;
constexpr uint32_t kMostPendingReplies = 100;
// A controller that begins its response again and again would hold the script for ever.
constexpr uint32_t kMostFirstFrames = 16;
// The bytes of a response a SUCCESS line shows; "..." stands for the rest.
constexpr uint32_t kShownResponseBytes = 16;
constexpr int kMostRequestBytes = kInstructionWords - 1 - W_DIAG_DATA;

bool SendFrame(RunContext& ctx, uint32_t net, const DiagChannel& channel,
               const isotp::Frame& frame) {
  CanFrame can{channel.requestId, {}};
  for (uint32_t i = 0; i < frame.length; ++i)
    can.data[i] = frame.data[i];
  return CanSend(ctx.backends, HandleOf(ctx, net), &can, static_cast<int32_t>(frame.length)) != 0;
}

// Receives the next frame of the channel's response identifier, waiting at most `timeoutMs`.
enum class Heard : uint8_t { kFrame, kNothing, kFailed };
Heard ReceiveFrame(RunContext& ctx, uint32_t net, const DiagChannel& channel, uint32_t timeoutMs,
                   CanFrame* frame, uint32_t* length) {
  CanIdFilter only{1, {channel.responseId}};
  int32_t extra = 0;
  if (CanReceive(ctx.backends, HandleOf(ctx, net), frame, length, &only, &extra, timeoutMs) != 0) {
    return Heard::kFrame;
  }
  return ctx.backends.lastError == KAPREL_RECEIVE_TIMEOUT ? Heard::kNothing : Heard::kFailed;
}

// A timer that the last frame of progress restarts.
struct Timer {
  uint32_t startMs;
  uint32_t limitMs;
};
Timer StartTimer(RunContext& ctx, uint32_t limitMs) {
  return Timer{platform::MonotonicMs(ctx.state.clock), limitMs};
}
uint32_t LeftMs(RunContext& ctx, const Timer& timer) {
  const uint32_t elapsed = platform::MonotonicMs(ctx.state.clock) - timer.startMs;
  return elapsed < timer.limitMs ? timer.limitMs - elapsed : 0;
}

int32_t NoChannel(RunContext& ctx, uint32_t net) {
  Text text;
  text.Appendf("No diag channel: USEDIAG first (CAN%u)", net);
  return Verdict(ctx, false, text.view());
}

int32_t SendRefused(RunContext& ctx, uint32_t net) {
  const int error = ctx.backends.lastError;
  Text text;
  text.Appendf("Diag frame not sent: %s (E:%d) (CAN%u)",
               CanStatusText(static_cast<uint32_t>(error)), error, net);
  return Verdict(ctx, false, text.view());
}

int32_t Failed(RunContext& ctx, const char* format, uint32_t value, uint32_t net) {
  Text text;
  text.Appendf(format, value, net);
  return Verdict(ctx, false, text.view());
}

// ---- SNDDIAG ----

enum class Clearance : uint8_t { kGo, kNoFlowControl, kOverflow, kTooManyWaits, kInvalid, kFailed };

// Waits for the flow control that lets the next block go, through the controller's WAITs.
Clearance AwaitFlowControl(RunContext& ctx, uint32_t net, const DiagChannel& channel,
                           isotp::FlowControl* fc) {
  Timer timer = StartTimer(ctx, kFlowControlMs);
  uint32_t waits = 0;
  for (uint64_t passedOver = 0; passedOver < MostPassedOver(kFlowControlMs);) {
    CanFrame frame{};
    uint32_t length = 0;
    switch (ReceiveFrame(ctx, net, channel, LeftMs(ctx, timer), &frame, &length)) {
      case Heard::kNothing:
        return Clearance::kNoFlowControl;
      case Heard::kFailed:
        return Clearance::kFailed;
      case Heard::kFrame:
        break;
    }
    *fc = isotp::ReadFlowControl(frame.data, length < 8 ? length : 8);
    switch (fc->kind) {
      case isotp::FlowControl::Kind::kNotFlowControl:
        ++passedOver;
        continue;
      case isotp::FlowControl::Kind::kWait:
        if (++waits > kMostFlowControlWaits) return Clearance::kTooManyWaits;
        timer = StartTimer(ctx, kFlowControlMs);
        continue;
      case isotp::FlowControl::Kind::kOverflow:
        return Clearance::kOverflow;
      case isotp::FlowControl::Kind::kInvalid:
        return Clearance::kInvalid;
      case isotp::FlowControl::Kind::kContinue:
        return Clearance::kGo;
    }
  }
  return Clearance::kNoFlowControl;
}

// STmin is a least time: a wait of whole milliseconds that is not shorter serves any value.
void KeepSeparation(RunContext& ctx, uint32_t separationUs) {
  const uint32_t ms = (separationUs + 999) / 1000;
  if (ms != 0) platform::SleepMs(ctx.state.clock, ms);
}

int32_t RefusedClearance(RunContext& ctx, uint32_t net, Clearance why, uint32_t length,
                         const isotp::FlowControl& fc) {
  switch (why) {
    case Clearance::kNoFlowControl:
      return Failed(ctx, "No flow control after %u ms (CAN%u)", kFlowControlMs, net);
    case Clearance::kOverflow:
      return Failed(ctx, "Diag request of %u bytes refused: overflow (CAN%u)", length, net);
    case Clearance::kTooManyWaits:
      return Failed(ctx, "More than %u flow control waits (CAN%u)", kMostFlowControlWaits, net);
    case Clearance::kInvalid:
      return Failed(ctx, "Invalid flow control status %u (CAN%u)", fc.status, net);
    default:
      return Verdict(ctx, false, "Failed");
  }
}

// ---- WAITDIAG ----

void AppendBytes(Text& text, const uint8_t* data, uint32_t length) {
  const uint32_t shown = length < kShownResponseBytes ? length : kShownResponseBytes;
  for (uint32_t i = 0; i < shown; ++i)
    text.Appendf(i == 0 ? "0x%x" : ",0x%x", data[i]);
  if (shown < length) text.Append(",...");
}

int32_t NegativeResponse(RunContext& ctx, uint32_t net, const uint8_t* response) {
  Text text;
  const std::string_view name = uds::NegativeResponseName(response[2]);
  text.Appendf("Received negative response %.*s (0x%02x) to 0x%02x (CAN%u)",
               static_cast<int>(name.size()), name.data(), response[2], response[1], net);
  return Verdict(ctx, false, text.view());
}

// Judges the response's leading bytes against the expected ones (words W_DIAG_DATA up to the
// time-out). A negative response that the expectation does not accept is named as such.
int32_t JudgeResponse(RunContext& ctx, const Instruction& in, uint32_t net,
                      const DiagChannel& channel, const isotp::Reassembly& r) {
  const uint32_t expected = static_cast<uint32_t>(LastWord(in) - W_DIAG_DATA);
  const bool negative = uds::IsNegativeResponse(r.data.data(), r.total);
  Text text;
  if (expected == 0 && negative) return NegativeResponse(ctx, net, r.data.data());
  if (r.total < expected) {
    if (negative) return NegativeResponse(ctx, net, r.data.data());
    text.Appendf("Received diag length:%u, Expected length:%u or more (CAN%u)", r.total, expected,
                 net);
    return Verdict(ctx, false, text.view());
  }
  for (uint32_t i = 0; i < expected; ++i) {
    const Expectation want = ResolveExpectation(ctx, in[W_DIAG_DATA + i]);
    const uint32_t byte = r.data[i];
    if (Judge(ctx, want, byte)) continue;
    if (negative) return NegativeResponse(ctx, net, r.data.data());
    text.Appendf("Received data[%u]:%u(0x%x), %s (CAN%u)", i, byte, byte,
                 ExpectationText(ctx, want), net);
    return Verdict(ctx, false, text.view());
  }
  text.Appendf("Received diag response id:%u(0x%x), length:%u, data[", channel.responseId,
               channel.responseId, r.total);
  AppendBytes(text, r.data.data(), r.total);
  text.Appendf("] (CAN%u)", net);
  return Verdict(ctx, true, text.view());
}

int32_t NoResponse(RunContext& ctx, uint32_t net, uint32_t waitedMs, uint32_t pendingReplies) {
  Text text;
  if (pendingReplies == 0) {
    text.Appendf("No diag response after %u ms. (CAN%u)", waitedMs, net);
  } else {
    text.Appendf("No diag response %u ms after the last of %u response pending replies. (CAN%u)",
                 waitedMs, pendingReplies, net);
  }
  ReportTimeout(ctx, text.view());
  return 0;
}

}  // namespace

int32_t ExecuteUseDiag(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  const int last = LastWord(in);
  DiagChannel& channel = ctx.state.diag[net];
  channel = DiagChannel{};
  channel.requestId = ValueOf(OperandValue(ctx, in[W_DIAG_REQUEST_ID]));
  channel.responseId = ValueOf(OperandValue(ctx, in[W_DIAG_RESPONSE_ID]));
  channel.padding =
      last >= W_DIAG_PADDING
          ? static_cast<int32_t>(ValueOf(OperandValue(ctx, in[W_DIAG_PADDING])) & 0xFF)
          : isotp::kNoPadding;
  channel.p2StarMs =
      last >= W_DIAG_P2_STAR ? ValueOf(OperandValue(ctx, in[W_DIAG_P2_STAR])) : kDefaultP2StarMs;
  channel.open = true;
  Text text;
  text.Appendf("Diag channel request id:%u(0x%x), response id:%u(0x%x) (CAN%u)", channel.requestId,
               channel.requestId, channel.responseId, channel.responseId, net);
  return Verdict(ctx, true, text.view());
}

int32_t ExecuteSendDiag(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  DiagChannel& channel = ctx.state.diag[net];
  if (!channel.open) return NoChannel(ctx, net);
  uint8_t request[kMostRequestBytes] = {};
  uint32_t length = 0;
  for (int k = W_DIAG_DATA; k <= LastWord(in) && length < kMostRequestBytes; ++k)
    request[length++] = static_cast<uint8_t>(OperandValue(ctx, in[static_cast<size_t>(k)]));
  channel.service = request[0];

  isotp::Segmentation message = isotp::Segment(request, length);
  if (!SendFrame(ctx, net, channel, isotp::NextFrame(message, channel.padding))) {
    return SendRefused(ctx, net);
  }
  while (!isotp::AllSent(message)) {
    isotp::FlowControl fc{};
    const Clearance clearance = AwaitFlowControl(ctx, net, channel, &fc);
    if (clearance != Clearance::kGo) return RefusedClearance(ctx, net, clearance, length, fc);
    for (uint32_t sent = 0; !isotp::AllSent(message) && (fc.blockSize == 0 || sent < fc.blockSize);
         ++sent) {
      if (sent != 0) KeepSeparation(ctx, fc.separationUs);
      if (!SendFrame(ctx, net, channel, isotp::NextFrame(message, channel.padding))) {
        return SendRefused(ctx, net);
      }
    }
  }
  Text text;
  text.Appendf("Sent diag request id:%u(0x%x), length:%u (CAN%u)", channel.requestId,
               channel.requestId, length, net);
  return Verdict(ctx, true, text.view());
}

int32_t ExecuteWaitDiag(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  const DiagChannel& channel = ctx.state.diag[net];
  if (!channel.open) return NoChannel(ctx, net);
  isotp::Reassembly& r = ctx.state.diagResponse;
  isotp::StartReception(r);
  Timer timer = StartTimer(ctx, ValueOf(in[static_cast<size_t>(LastWord(in))]));
  uint32_t pendingReplies = 0;
  uint32_t firstFrames = 0;
  uint64_t passedOver = 0;
  while (passedOver < MostPassedOver(timer.limitMs)) {
    CanFrame frame{};
    uint32_t length = 0;
    const Heard heard = ReceiveFrame(ctx, net, channel, LeftMs(ctx, timer), &frame, &length);
    if (heard == Heard::kFailed) return Verdict(ctx, false, "Failed");
    if (heard == Heard::kNothing && r.inProgress) {
      Text text;
      text.Appendf("No consecutive frame after %u ms, %u of %u bytes received (CAN%u)",
                   kConsecutiveFrameMs, r.received, r.total, net);
      return Verdict(ctx, false, text.view());
    }
    if (heard == Heard::kNothing) break;
    const uint8_t expectedSequence = r.sequence;
    switch (isotp::Reassemble(r, frame.data, length < 8 ? length : 8)) {
      case isotp::Reassembled::kIgnored:
        ++passedOver;
        continue;
      case isotp::Reassembled::kFirstFrame:
        if (++firstFrames > kMostFirstFrames) {
          return Failed(ctx, "Diag response begun more than %u times (CAN%u)", kMostFirstFrames,
                        net);
        }
        if (!SendFrame(
                ctx, net, channel,
                isotp::FlowControlFrame(isotp::FlowStatus::kContinue, 0, 0, channel.padding))) {
          return SendRefused(ctx, net);
        }
        [[fallthrough]];
      case isotp::Reassembled::kConsecutive:
        timer = StartTimer(ctx, kConsecutiveFrameMs);
        passedOver = 0;
        continue;
      case isotp::Reassembled::kTooLong:
        SendFrame(ctx, net, channel,
                  isotp::FlowControlFrame(isotp::FlowStatus::kOverflow, 0, 0, channel.padding));
        return Failed(ctx, "Diag response of %u bytes refused: longer than 4095 (CAN%u)", r.total,
                      net);
      case isotp::Reassembled::kWrongSequence: {
        Text text;
        text.Appendf("Received consecutive frame %u, expected %u (CAN%u)", frame.data[0] & 0x0Fu,
                     static_cast<uint32_t>(expectedSequence), net);
        return Verdict(ctx, false, text.view());
      }
      case isotp::Reassembled::kComplete:
        break;
    }
    if (!uds::IsResponsePending(r.data.data(), r.total, channel.service)) {
      return JudgeResponse(ctx, in, net, channel, r);
    }
    if (++pendingReplies > kMostPendingReplies) {
      return Failed(ctx, "More than %u response pending replies (CAN%u)", kMostPendingReplies, net);
    }
    timer = StartTimer(ctx, channel.p2StarMs);
    passedOver = 0;
  }
  return NoResponse(ctx, net, timer.limitMs, pendingReplies);
}

}  // namespace kaprel

// USEDIAG, SNDDIAG and WAITDIAG: diagnostic requests and responses on a net's channel. The
// transfer itself is in diag_transfer; here are the channel, the judgement and the lines.
#include "base/text.h"
#include "bindings/can_status.h"
#include "devices/can_net.h"
#include "devices/devices.h"
#include "devices/diag_transfer.h"
#include "diag/isotp.h"
#include "diag/uds.h"
#include "run/operands.h"
#include "run/verdict_lines.h"

namespace kaprel {

namespace {

// Room for the longest line: a response's identifier, its length and the bytes shown.
using Text = TextBuffer<192>;

constexpr uint32_t kDefaultP2StarMs = 5000;
// The bytes of a response a SUCCESS line shows; "..." stands for the rest.
constexpr uint32_t kShownResponseBytes = 16;
constexpr int kMostRequestBytes = kInstructionWords - 1 - W_DIAG_DATA;

int32_t NoChannel(RunContext& ctx, uint32_t net) {
  Text text;
  text.Appendf("No diag channel: USEDIAG first (CAN%u)", net);
  return Verdict(ctx, false, text.view());
}

// The line of a transfer that did not end well.
int32_t TransferFailed(RunContext& ctx, uint32_t net, const DiagReport& report) {
  Text text;
  if (report.outcome == DiagOutcome::kReceiveFailed) return Verdict(ctx, false, "Failed");
  if (report.outcome == DiagOutcome::kSendRefused) {
    const int error = ctx.backends.lastError;
    text.Appendf("Diag frame not sent: %s (E:%d)", CanStatusText(static_cast<uint32_t>(error)),
                 error);
  } else {
    text.Appendf(DiagOutcomeFormat(report.outcome), report.values[0], report.values[1],
                 report.values[2]);
  }
  text.Appendf(" (CAN%u)", net);
  return Verdict(ctx, false, text.view());
}

int32_t NoResponse(RunContext& ctx, uint32_t net, const DiagReport& report) {
  Text text;
  if (report.values[1] == 0) {
    text.Appendf("No diag response after %u ms. (CAN%u)", report.values[0], net);
  } else {
    text.Appendf("No diag response %u ms after the last of %u response pending replies. (CAN%u)",
                 report.values[0], report.values[1], net);
  }
  ReportTimeout(ctx, text.view());
  return 0;
}

int32_t NegativeResponse(RunContext& ctx, uint32_t net, const uint8_t* response) {
  Text text;
  const std::string_view name = uds::NegativeResponseName(response[2]);
  text.Appendf("Received negative response %.*s (0x%02x) to 0x%02x (CAN%u)",
               static_cast<int>(name.size()), name.data(), response[2], response[1], net);
  return Verdict(ctx, false, text.view());
}

// Judges the response's leading bytes against the expected ones (the words before the
// time-out). A negative response that the expectation does not accept is named as such; with
// no expected byte, any positive response passes.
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
  const uint32_t shown = r.total < kShownResponseBytes ? r.total : kShownResponseBytes;
  for (uint32_t i = 0; i < shown; ++i)
    text.Appendf(i == 0 ? "0x%x" : ",0x%x", r.data[i]);
  if (shown < r.total) text.Append(",...");
  text.Appendf("] (CAN%u)", net);
  return Verdict(ctx, true, text.view());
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
  const DiagReport report = SendDiagMessage(ctx, net, channel, request, length);
  if (report.outcome != DiagOutcome::kDone) return TransferFailed(ctx, net, report);
  Text text;
  text.Appendf("Sent diag request id:%u(0x%x), length:%u (CAN%u)", channel.requestId,
               channel.requestId, length, net);
  return Verdict(ctx, true, text.view());
}

int32_t ExecuteWaitDiag(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  const DiagChannel& channel = ctx.state.diag[net];
  if (!channel.open) return NoChannel(ctx, net);
  // The time-out is stored as written: the parser takes only a number there.
  const uint32_t p2Ms = ValueOf(in[static_cast<size_t>(LastWord(in))]);
  isotp::Reassembly& response = ctx.state.diagResponse;
  const DiagReport report = ReceiveDiagMessage(ctx, net, channel, p2Ms, response);
  if (report.outcome == DiagOutcome::kNoResponse) return NoResponse(ctx, net, report);
  if (report.outcome != DiagOutcome::kDone) return TransferFailed(ctx, net, report);
  return JudgeResponse(ctx, in, net, channel, response);
}

}  // namespace kaprel

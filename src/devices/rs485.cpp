// USE485, END485 and SND485. RCV485, WAIT485 and XWAIT485 have no run-time effect.
#include <array>

#include "base/text.h"
#include "bindings/bindings.h"
#include "devices/devices.h"
#include "run/operands.h"
#include "run/verdict_lines.h"

namespace kaprel {

namespace {

// Bytes beyond the value's four are sent as zeros.
constexpr uint32_t kSendBufferBytes = 1024;

using Text = TextBuffer<128>;

// The remainder keeps the net below kRs485Nets. The same number picks the handle's slot and
// appears in the port name and the verdict texts.
uint32_t NetOf(RunContext& ctx, const Instruction& in) {
  return ValueOf(OperandValue(ctx, in[W_TARGET])) % kRs485Nets;
}

}  // namespace

int32_t ExecuteUse485(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  char name[16];
  std::snprintf(name, sizeof name, "RS485_NET%u", net);
  const int32_t handle = Rs485Open(ctx.backends, name);
  // Kept even when the open failed; SND485 and END485 pass on whatever this slot holds.
  ctx.state.rs485Nets[net] = handle;
  Text text;
  // A handle of 0 is a failure here, as a negative one is.
  text.Appendf(handle >= 1 ? "Opened (RS485_NET%u)" : "Open (RS485_NET%u)", net);
  return Verdict(ctx, handle >= 1, text.view());
}

int32_t ExecuteEnd485(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  if (Rs485Close(ctx.backends, ctx.state.rs485Nets[net]) == 0) return Verdict(ctx, false, "Failed");
  Text text;
  text.Appendf("Closed (RS485_NET%u)", net);
  return Verdict(ctx, true, text.view());
}

int32_t ExecuteSend485(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  const uint32_t value = ValueOf(OperandValue(ctx, in[W_VALUE]));
  const uint32_t length = ValueOf(OperandValue(ctx, in[W_485_LENGTH]));
  std::array<uint8_t, kSendBufferBytes> data{};
  // Least significant byte first: 0x0102 with length 2 is sent as 02 01.
  for (uint32_t i = 0; i < 4; ++i)
    data[i] = static_cast<uint8_t>(value >> (8 * i));
  Text text;
  bool sent = false;
  if (length > kSendBufferBytes) {
    // Nothing is sent on this path, so the error is set by hand; otherwise the failure text below
    // would show one left by an earlier call.
    ctx.backends.lastError = kErrorBadArguments;  // refused here: more bytes than the buffer
  } else {
    sent = Rs485Send(ctx.backends, ctx.state.rs485Nets[net], data.data(),
                     static_cast<int32_t>(length)) != 0;
  }
  if (sent) {
    text.Appendf("Sent RS485 data:%u(0x%x) (RS485_NET%u)", value, value, net);
    return Verdict(ctx, true, text.view());
  }
  // Both failures end here: a length refused above, or a send for which the library returned 0.
  text.Appendf("Send (RS485_NET%u) err:%d", net, ctx.backends.lastError);
  return Verdict(ctx, false, text.view());
}

}  // namespace kaprel

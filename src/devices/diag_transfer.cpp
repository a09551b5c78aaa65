// The transport's times and bounds around the frames diag/isotp makes and reads. Every frame
// goes through the bindings, so the bus trace and the library's own clock see each of them.
#include "devices/diag_transfer.h"

#include "bindings/bindings.h"
#include "devices/can_net.h"
#include "diag/uds.h"
#include "platform/platform.h"

namespace kaprel {

namespace {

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
// Frames of the response identifier dropped at most before a request: a controller that sends
// without end must not hold the script either.
constexpr uint32_t kMostStaleFrames = 1000;

constexpr const char* kOutcomeFormats[] = {
    nullptr,
    nullptr,
    nullptr,
    "No flow control after %u ms",
    "Diag request of %u bytes refused: overflow",
    "More than %u flow control waits",
    "Invalid flow control status %u",
    nullptr,
    "No consecutive frame after %u ms, %u of %u bytes received",
    "Received consecutive frame %u, expected %u",
    "Diag response of %u bytes refused: longer than %u",
    "More than %u response pending replies",
    "Diag response begun more than %u times",
};
static_assert(std::size(kOutcomeFormats) ==
                  static_cast<size_t>(DiagOutcome::kTooManyFirstFrames) + 1,
              "one text for each outcome");

DiagReport Report(DiagOutcome outcome, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
  return DiagReport{outcome, {a, b, c}, 0, 0};
}
// A reception's outcome, with the messages of other requests it passed over.
DiagReport Received(DiagOutcome outcome, uint32_t otherMessages, uint32_t a = 0, uint32_t b = 0,
                    uint32_t c = 0) {
  return DiagReport{outcome, {a, b, c}, otherMessages, 0};
}

bool SendFrame(RunContext& ctx, uint32_t net, const DiagChannel& channel,
               const isotp::Frame& frame) {
  CanFrame can{channel.requestId, {}};
  for (uint32_t i = 0; i < frame.length; ++i)
    can.data[i] = frame.data[i];
  return CanSend(ctx.backends, HandleOf(ctx, net), &can, static_cast<int32_t>(frame.length)) != 0;
}

// Clears the controller to send the next block of its response, as the channel asks.
bool SendFlowControl(RunContext& ctx, uint32_t net, const DiagChannel& channel) {
  return SendFrame(ctx, net, channel,
                   isotp::FlowControlFrame(isotp::FlowStatus::kContinue, channel.blockSize,
                                           channel.separation, channel.padding));
}

// Receives the next frame of the channel's response identifier, waiting at most `timeoutMs`.
// The identifier goes to the library as the filter, so RCVID and RCVMSK play no part; a frame
// of another identifier, from a library that does not filter, is no frame of the response.
enum class Heard : uint8_t { kFrame, kOther, kNothing, kFailed };
Heard ReceiveFrame(RunContext& ctx, uint32_t net, const DiagChannel& channel, uint32_t timeoutMs,
                   CanFrame* frame, uint32_t* length) {
  CanIdFilter only{1, {channel.responseId}};
  if (ReceiveOnNet(ctx, net, frame, length, &only, timeoutMs) != 0) {
    if (*length > isotp::kFrameBytes) *length = isotp::kFrameBytes;
    return frame->id == channel.responseId ? Heard::kFrame : Heard::kOther;
  }
  return ctx.backends.lastError == KAPREL_RECEIVE_TIMEOUT ? Heard::kNothing : Heard::kFailed;
}

// Makes the library listen to the response identifier before a request goes out, if the last
// receive on the net left it a filter that refuses it: SocketCAN's kernel keeps that filter and
// would drop a flow control or an answer that comes before Kaprel's next receive. What the
// response identifier sent before the request is no answer to it and is dropped.
void ListenForResponses(RunContext& ctx, uint32_t net, const DiagChannel& channel) {
  if (LetsThrough(ctx.state.receiveFilter[net], channel.responseId)) return;
  for (uint32_t dropped = 0; dropped < kMostStaleFrames; ++dropped) {
    CanFrame frame{};
    uint32_t length = 0;
    if (ReceiveFrame(ctx, net, channel, 0, &frame, &length) == Heard::kNothing) return;
  }
}

// Waits for the flow control that lets the next block go, through the receiver's WAITs.
DiagReport AwaitFlowControl(RunContext& ctx, uint32_t net, const DiagChannel& channel,
                            uint32_t length, isotp::FlowControl* fc) {
  WaitTimer timer = StartWait(ctx, kFlowControlMs);
  uint32_t waits = 0;
  for (uint64_t passedOver = 0; passedOver < MostPassedOver(kFlowControlMs);) {
    CanFrame frame{};
    uint32_t frameLength = 0;
    const Heard heard = ReceiveFrame(ctx, net, channel, LeftMs(ctx, timer), &frame, &frameLength);
    if (heard == Heard::kFailed) return Report(DiagOutcome::kReceiveFailed);
    if (heard == Heard::kNothing) break;
    *fc = heard == Heard::kFrame ? isotp::ReadFlowControl(frame.data, frameLength)
                                 : isotp::FlowControl{};
    switch (fc->kind) {
      case isotp::FlowControl::Kind::kNotFlowControl:
        ++passedOver;
        continue;
      case isotp::FlowControl::Kind::kWait:
        if (++waits > kMostFlowControlWaits) {
          return Report(DiagOutcome::kTooManyWaits, kMostFlowControlWaits);
        }
        timer = StartWait(ctx, kFlowControlMs);
        continue;
      case isotp::FlowControl::Kind::kOverflow:
        return Report(DiagOutcome::kOverflow, length);
      case isotp::FlowControl::Kind::kInvalid:
        return Report(DiagOutcome::kInvalidFlowStatus, fc->status);
      case isotp::FlowControl::Kind::kContinue:
        return Report(DiagOutcome::kDone);
    }
  }
  return Report(DiagOutcome::kNoFlowControl, kFlowControlMs);
}

// STmin is a least time: a wait of whole milliseconds that is not shorter serves any value.
void KeepSeparation(RunContext& ctx, uint32_t separationUs) {
  const uint32_t ms = (separationUs + 999) / 1000;
  if (ms != 0) platform::SleepMs(ctx.state.clock, ms);
}

}  // namespace

const char* DiagOutcomeFormat(DiagOutcome outcome) {
  return kOutcomeFormats[static_cast<size_t>(outcome)];
}

DiagReport SendDiagMessage(RunContext& ctx, uint32_t net, const DiagChannel& channel,
                           const uint8_t* data, uint32_t length) {
  ListenForResponses(ctx, net, channel);
  isotp::Segmentation message = isotp::Segment(data, length);
  if (!SendFrame(ctx, net, channel, isotp::NextFrame(message, channel.padding))) {
    return Report(DiagOutcome::kSendRefused);
  }
  // The block size and STmin of the first flow control hold for the whole message; later ones
  // only clear the next block.
  isotp::FlowControl first{};
  while (!isotp::AllSent(message)) {
    isotp::FlowControl fc{};
    const DiagReport clearance = AwaitFlowControl(ctx, net, channel, length, &fc);
    if (clearance.outcome != DiagOutcome::kDone) return clearance;
    if (first.kind == isotp::FlowControl::Kind::kNotFlowControl) first = fc;
    for (uint32_t sent = 0;
         !isotp::AllSent(message) && (first.blockSize == 0 || sent < first.blockSize); ++sent) {
      if (sent != 0) KeepSeparation(ctx, first.separationUs);
      if (!SendFrame(ctx, net, channel, isotp::NextFrame(message, channel.padding))) {
        return Report(DiagOutcome::kSendRefused);
      }
    }
  }
  return Report(DiagOutcome::kDone);
}

DiagReport ReceiveDiagMessage(RunContext& ctx, uint32_t net, const DiagChannel& channel,
                              uint32_t p2Ms, isotp::Reassembly& r) {
  isotp::StartReception(r);
  // The answer's time (P2, then P2* after a pending reply) counts on while other messages and
  // the frames of a multi-frame message are received; each of those frames has its own N_Cr.
  WaitTimer answer = StartWait(ctx, p2Ms);
  WaitTimer timer = answer;
  uint32_t pendingReplies = 0;
  uint32_t firstFrames = 0;
  uint32_t otherMessages = 0;
  uint32_t otherFrames = 0;
  uint32_t framesInBlock = 0;
  // Frames that are no step of the response; the count starts again with each step.
  uint64_t passedOver = 0;
  while (passedOver < MostPassedOver(timer.limitMs)) {
    CanFrame frame{};
    uint32_t length = 0;
    const Heard heard = ReceiveFrame(ctx, net, channel, LeftMs(ctx, timer), &frame, &length);
    if (heard == Heard::kFailed) return Received(DiagOutcome::kReceiveFailed, otherMessages);
    if (heard == Heard::kNothing) break;
    if (heard == Heard::kOther) {
      ++passedOver;
      ++otherFrames;
      continue;
    }
    const uint8_t expectedSequence = r.sequence;
    const isotp::Reassembled step = isotp::Reassemble(r, frame.data, length);
    switch (step) {
      case isotp::Reassembled::kIgnored:
        ++passedOver;
        continue;
      case isotp::Reassembled::kFirstFrame:
      case isotp::Reassembled::kConsecutive: {
        const bool first = step == isotp::Reassembled::kFirstFrame;
        if (first && ++firstFrames > kMostFirstFrames) {
          return Received(DiagOutcome::kTooManyFirstFrames, otherMessages, kMostFirstFrames);
        }
        if (first) framesInBlock = 0;
        // A first frame, or the end of a block the controller was asked for, needs a flow control.
        const bool blockEnds =
            !first && channel.blockSize != 0 && ++framesInBlock == channel.blockSize;
        if (blockEnds) framesInBlock = 0;
        if ((first || blockEnds) && !SendFlowControl(ctx, net, channel)) {
          return Received(DiagOutcome::kSendRefused, otherMessages);
        }
        timer = StartWait(ctx, kConsecutiveFrameMs);
        passedOver = 0;
        continue;
      }
      case isotp::Reassembled::kTooLong:
        // The controller is told, so that it does not send what Kaprel would not take.
        SendFrame(ctx, net, channel,
                  isotp::FlowControlFrame(isotp::FlowStatus::kOverflow, 0, 0, channel.padding));
        return Received(DiagOutcome::kTooLong, otherMessages, r.total, isotp::kMaxMessage);
      case isotp::Reassembled::kWrongSequence:
        return Received(DiagOutcome::kWrongSequence, otherMessages, frame.data[0] & 0x0Fu,
                        expectedSequence);
      case isotp::Reassembled::kComplete:
        break;
    }
    if (uds::IsResponsePending(r.data.data(), r.total, channel.service)) {
      if (++pendingReplies > kMostPendingReplies) {
        return Received(DiagOutcome::kTooManyPending, otherMessages, kMostPendingReplies);
      }
      answer = StartWait(ctx, channel.p2StarMs);
      passedOver = 0;
    } else if (uds::IsAnswerTo(r.data.data(), r.total, channel.service)) {
      return Received(DiagOutcome::kDone, otherMessages);
    } else {
      // Another request's answer is not judged; the wait for this one's goes on.
      ++otherMessages;
      ++passedOver;
      isotp::StartReception(r);
    }
    timer = answer;
  }
  if (r.inProgress) {
    return Received(DiagOutcome::kNoConsecutiveFrame, otherMessages, timer.limitMs, r.received,
                    r.total);
  }
  DiagReport silence =
      Received(DiagOutcome::kNoResponse, otherMessages, timer.limitMs, pendingReplies);
  silence.otherFrames = otherFrames;
  return silence;
}

}  // namespace kaprel

// USEDIAG, SNDDIAG, WAITDIAG, SECACCESS and DIAGKEEP: diagnostic requests and responses on a
// net's channel. The transfer itself is in diag_transfer; here are the channel, the judgements
// and the lines.
#include <algorithm>

#include "base/text.h"
#include "bindings/can_status.h"
#include "devices/can_net.h"
#include "devices/devices.h"
#include "devices/diag_bytes.h"
#include "devices/diag_transfer.h"
#include "diag/isotp.h"
#include "diag/uds.h"
#include "run/operands.h"
#include "run/verdict_lines.h"
#include "script/byte_strings.h"

namespace kaprel {

namespace {

// Room for the longest line: a response's identifier, its length and the bytes shown, or a text
// expected and the one received.
using Text = TextBuffer<256>;

constexpr uint32_t kDefaultP2StarMs = 5000;
// The bytes of a response a SUCCESS line shows; "..." stands for the rest.
constexpr uint32_t kShownResponseBytes = 16;
// The characters of a text a FAIL line shows of what was expected and what came.
constexpr uint32_t kShownTextBytes = 40;
constexpr int kMostRequestBytes = kInstructionWords - 1 - W_DIAG_DATA;

int32_t NoChannel(RunContext& ctx, uint32_t net) {
  Text text;
  text.Appendf("No diag channel: USEDIAG first (CAN%u)", net);
  return Verdict(ctx, false, text.view());
}

// What closes every WAITDIAG line: the messages of other requests it passed over, if any, and
// the net.
void AppendEnd(Text& text, uint32_t otherMessages, uint32_t net, const char* beforeNet = "") {
  if (otherMessages == 1) text.Append(", 1 other diag message passed over");
  if (otherMessages > 1) text.Appendf(", %u other diag messages passed over", otherMessages);
  text.Appendf("%s (CAN%u)", beforeNet, net);
}

// The line of a transfer that did not end well.
int32_t TransferFailed(RunContext& ctx, uint32_t net, const DiagReport& report) {
  Text text;
  if (report.outcome == DiagOutcome::kReceiveFailed && report.otherMessages == 0) {
    return Verdict(ctx, false, "Failed");
  }
  if (report.outcome == DiagOutcome::kReceiveFailed) {
    text.Append("Failed");
    AppendEnd(text, report.otherMessages, net);
    return Verdict(ctx, false, text.view());
  }
  if (report.outcome == DiagOutcome::kSendRefused) {
    const int error = ctx.backends.lastError;
    text.Appendf("Diag frame not sent: %s (E:%d)", CanStatusText(static_cast<uint32_t>(error)),
                 error);
  } else {
    text.Appendf(DiagOutcomeFormat(report.outcome), report.values[0], report.values[1],
                 report.values[2]);
  }
  AppendEnd(text, report.otherMessages, net);
  return Verdict(ctx, false, text.view());
}

int32_t NoResponse(RunContext& ctx, uint32_t net, const DiagReport& report) {
  Text text;
  if (report.values[1] == 0) {
    text.Appendf("No diag response after %u ms", report.values[0]);
  } else if (report.values[1] == 1) {
    text.Appendf("No diag response %u ms after a response pending reply", report.values[0]);
  } else {
    text.Appendf("No diag response %u ms after the last of %u response pending replies",
                 report.values[0], report.values[1]);
  }
  // A library that does not filter may have handed over other identifiers' frames meanwhile.
  if (report.otherFrames == 1) text.Append(", 1 frame of another identifier dropped");
  if (report.otherFrames > 1) {
    text.Appendf(", %u frames of other identifiers dropped", report.otherFrames);
  }
  AppendEnd(text, report.otherMessages, net, ".");
  ReportTimeout(ctx, text.view());
  return 0;
}

int32_t NegativeResponse(RunContext& ctx, uint32_t net, const isotp::Reassembly& r,
                         uint32_t otherMessages) {
  Text text;
  const std::string_view name = uds::NegativeResponseName(r.data[2]);
  text.Appendf("Received negative response %.*s (0x%02x) to 0x%02x", static_cast<int>(name.size()),
               name.data(), r.data[2], r.data[1]);
  AppendEnd(text, otherMessages, net);
  return Verdict(ctx, false, text.view());
}

int32_t Received(RunContext& ctx, uint32_t net, const DiagChannel& channel,
                 const isotp::Reassembly& r, uint32_t otherMessages) {
  Text text;
  text.Appendf("Received diag response id:%u(0x%x), length:%u, data[", channel.responseId,
               channel.responseId, r.total);
  const uint32_t shown = r.total < kShownResponseBytes ? r.total : kShownResponseBytes;
  for (uint32_t i = 0; i < shown; ++i)
    text.Appendf(i == 0 ? "0x%x" : ",0x%x", r.data[i]);
  if (shown < r.total) text.Append(",...");
  text.Append("]");
  AppendEnd(text, otherMessages, net);
  return Verdict(ctx, true, text.view());
}

// Judges the response's leading bytes against the expected numbers (the words before the
// time-out). A negative response that the expectation does not accept is named as such; with
// no expected byte, any positive response passes.
int32_t JudgeLeadingBytes(RunContext& ctx, const Instruction& in, uint32_t net,
                          const DiagChannel& channel, const isotp::Reassembly& r,
                          uint32_t otherMessages) {
  const uint32_t expected = static_cast<uint32_t>(LastWord(in) - W_DIAG_DATA);
  const bool negative = uds::IsNegativeResponse(r.data.data(), r.total);
  Text text;
  if (expected == 0 && negative) return NegativeResponse(ctx, net, r, otherMessages);
  if (r.total < expected) {
    if (negative) return NegativeResponse(ctx, net, r, otherMessages);
    text.Appendf("Received diag length:%u, Expected length:%u or more", r.total, expected);
    AppendEnd(text, otherMessages, net);
    return Verdict(ctx, false, text.view());
  }
  for (uint32_t i = 0; i < expected; ++i) {
    const Expectation want = ResolveExpectation(ctx, in[W_DIAG_DATA + i]);
    const uint32_t byte = r.data[i];
    if (Judge(ctx, want, byte)) continue;
    if (negative) return NegativeResponse(ctx, net, r, otherMessages);
    text.Appendf("Received data[%u]:%u(0x%x), %s", i, byte, byte, ExpectationText(ctx, want));
    AppendEnd(text, otherMessages, net);
    return Verdict(ctx, false, text.view());
  }
  return Received(ctx, net, channel, r, otherMessages);
}

// A byte as a FAIL line shows it: as text where text was expected.
void AppendByte(Text& text, uint8_t byte, bool asText) {
  if (asText && byte >= 0x20 && byte <= 0x7E) {
    text.Appendf("'%c'(0x%x)", byte, byte);
  } else {
    text.Appendf("%u(0x%x)", byte, byte);
  }
}

// Up to kShownTextBytes characters from `from`, in quotes; what is no text shows as ".".
void AppendQuoted(Text& text, const uint8_t* from, uint32_t length) {
  text.Append("\"");
  for (uint32_t i = 0; i < length && i < kShownTextBytes; ++i) {
    const char c = from[i] >= 0x20 && from[i] <= 0x7E ? static_cast<char>(from[i]) : '.';
    text.Append(std::string_view(&c, 1));
  }
  text.Append(length > kShownTextBytes ? "...\"" : "\"");
}

// The run of text elements around element `at`: [*first, *end).
void TextRun(const ByteElement* elements, int32_t count, int32_t at, int32_t* first, int32_t* end) {
  *first = at;
  while (*first > 0 && elements[*first - 1].kind == ByteKind::kText)
    --*first;
  *end = at;
  while (*end < count && elements[*end].kind == ByteKind::kText)
    ++*end;
}

// "Expected 0x31", "Expected [48..57] ([0x30..0x39])" or, for text, the text expected and what
// came in its place.
void AppendExpected(Text& text, const ByteElement* elements, int32_t count, const Mismatch& m,
                    const isotp::Reassembly& r) {
  const ByteElement& e = elements[m.element];
  switch (e.kind) {
    case ByteKind::kText: {
      int32_t first = 0;
      int32_t end = 0;
      TextRun(elements, count, m.element, &first, &end);
      text.Append("Expected ");
      AppendByte(text, e.a, true);
      uint8_t expected[kShownTextBytes];
      const uint32_t runLength = static_cast<uint32_t>(end - first);
      for (uint32_t i = 0; i < runLength && i < kShownTextBytes; ++i)
        expected[i] = elements[first + static_cast<int32_t>(i)].a;
      text.Append(" of text ");
      AppendQuoted(text, expected, runLength);
      // Text takes one byte an element, so the run began this many bytes before the mismatch.
      const uint32_t begin = m.position - static_cast<uint32_t>(m.element - first);
      const uint32_t available = r.total - begin;
      text.Append(", received ");
      AppendQuoted(text, r.data.data() + begin, available < runLength ? available : runLength);
      return;
    }
    case ByteKind::kRange:
    case ByteKind::kOutside: {
      const bool in = e.kind == ByteKind::kRange;
      text.Appendf("Expected %c%u..%u%c (%c0x%x..0x%x%c)", in ? '[' : ']', e.a, e.b, in ? ']' : '[',
                   in ? '[' : ']', e.a, e.b, in ? ']' : '[');
      return;
    }
    default:
      text.Appendf("Expected %u(0x%x)", e.a, e.a);
      return;
  }
}

// Judges the whole response against a byte string.
int32_t JudgeWholeResponse(RunContext& ctx, const Instruction& in, uint32_t net,
                           const DiagChannel& channel, const isotp::Reassembly& r,
                           uint32_t otherMessages) {
  int32_t count = 0;
  const ByteElement* elements = ElementsOf(ctx.model, in[W_DIAG_DATA], &count);
  const Mismatch m = MatchResponse(elements, count, r.data.data(), r.total, ctx.state.variables);
  if (m.kind == Mismatch::Kind::kNone) return Received(ctx, net, channel, r, otherMessages);
  if (uds::IsNegativeResponse(r.data.data(), r.total)) {
    return NegativeResponse(ctx, net, r, otherMessages);
  }
  Text text;
  if (m.kind == Mismatch::Kind::kByte) {
    const uint8_t byte = r.data[m.position];
    text.Appendf("Received data[%u]:", m.position);
    AppendByte(text, byte, elements[m.element].kind == ByteKind::kText);
    text.Append(", ");
    AppendExpected(text, elements, count, m, r);
  } else {
    const bool rest = count > 0 && elements[count - 1].kind == ByteKind::kRest;
    text.Appendf("Received diag length:%u, Expected length:%u%s", r.total,
                 LeastLength(elements, count), rest ? " or more" : "");
  }
  AppendEnd(text, otherMessages, net);
  return Verdict(ctx, false, text.view());
}

// Security access: the seed request and the key are service 0x27; the answers 0x67.
constexpr uint8_t kSecurityAccess = 0x27;
// How long SECACCESS waits for each answer (P2); after a response pending reply, P2*.
constexpr uint32_t kSecurityP2Ms = 1000;
// A message's bytes after the service and the level.
constexpr uint32_t kMostKeyBytes = isotp::kMaxMessage - 2;
// The tester present that wants no answer: it keeps a session open without filling the bus.
constexpr uint8_t kTesterPresent[] = {0x3E, 0x80};

// Sends a request and receives its answer; a line for what went wrong, if anything did.
struct Exchange {
  bool done;
  uint32_t otherMessages;
  int32_t verdict;  // when not done
};
Exchange Exchanged(RunContext& ctx, uint32_t net, DiagChannel& channel, const uint8_t* request,
                   uint32_t length, uint32_t p2Ms) {
  channel.service = request[0];
  channel.requested = true;
  DiagReport report = SendDiagMessage(ctx, net, channel, request, length);
  if (report.outcome == DiagOutcome::kDone) {
    report = ReceiveDiagMessage(ctx, net, channel, p2Ms, ctx.state.diagResponse);
  }
  if (report.outcome == DiagOutcome::kDone) return {true, report.otherMessages, 0};
  if (report.outcome == DiagOutcome::kNoResponse) {
    return {false, report.otherMessages, NoResponse(ctx, net, report)};
  }
  return {false, report.otherMessages, TransferFailed(ctx, net, report)};
}

// Whether the answer is the positive response "67 <level> ..." with at least `least` bytes; a
// FAIL line names a negative response or says what came instead.
bool SecurityAnswerFits(RunContext& ctx, uint32_t net, uint8_t level, uint32_t least,
                        uint32_t otherMessages, const char* what, int32_t* verdict) {
  const isotp::Reassembly& r = ctx.state.diagResponse;
  if (r.total >= least && r.data[0] == kSecurityAccess + uds::kPositiveResponseOffset &&
      r.data[1] == level) {
    return true;
  }
  if (uds::IsNegativeResponse(r.data.data(), r.total)) {
    *verdict = NegativeResponse(ctx, net, r, otherMessages);
    return false;
  }
  Text text;
  text.Appendf("Received diag length:%u, data[0x%x,0x%x,...], expected %s: 0x67 0x%x", r.total,
               r.data[0], r.total > 1 ? r.data[1] : 0, what, level);
  AppendEnd(text, otherMessages, net);
  *verdict = Verdict(ctx, false, text.view());
  return false;
}

}  // namespace

int32_t ExecuteUseDiag(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  const int last = LastWord(in);
  DiagChannel& channel = ctx.state.diag[net];
  // The tester present of the channel it replaces goes to the old identifier: it stops.
  if (channel.open && channel.keeping) {
    CanFrame stop{channel.requestId, {}};
    SetCyclicSend(ctx, net, &stop, 0, 0);
  }
  channel = DiagChannel{};
  channel.requestId = ValueOf(OperandValue(ctx, in[W_DIAG_REQUEST_ID]));
  channel.responseId = ValueOf(OperandValue(ctx, in[W_DIAG_RESPONSE_ID]));
  channel.padding =
      last >= W_DIAG_PADDING
          ? static_cast<int32_t>(ValueOf(OperandValue(ctx, in[W_DIAG_PADDING])) & 0xFF)
          : isotp::kNoPadding;
  channel.p2StarMs =
      last >= W_DIAG_P2_STAR ? ValueOf(OperandValue(ctx, in[W_DIAG_P2_STAR])) : kDefaultP2StarMs;
  const bool flowControlGiven = last >= W_DIAG_BLOCK_SIZE;
  if (flowControlGiven) {
    channel.blockSize = static_cast<uint8_t>(OperandValue(ctx, in[W_DIAG_BLOCK_SIZE]));
  }
  if (last >= W_DIAG_STMIN) {
    channel.separation = static_cast<uint8_t>(OperandValue(ctx, in[W_DIAG_STMIN]));
  }
  Text text;
  // Kaprel would take its own requests for the controller's answers.
  if (channel.requestId == channel.responseId) {
    text.Appendf("Diag channel refused: response id is the request id %u(0x%x) (CAN%u)",
                 channel.requestId, channel.requestId, net);
    return Verdict(ctx, false, text.view());
  }
  // A reserved STmin (from a variable: the parser refuses one written as a number) would be
  // read by each controller in its own way.
  if (!isotp::IsSeparationTime(channel.separation)) {
    text.Appendf("Diag channel refused: STmin 0x%x is reserved (CAN%u)", channel.separation, net);
    return Verdict(ctx, false, text.view());
  }
  channel.open = true;
  text.Appendf("Diag channel request id:%u(0x%x), response id:%u(0x%x)", channel.requestId,
               channel.requestId, channel.responseId, channel.responseId);
  if (flowControlGiven) {
    text.Appendf(", block size:%u, STmin:0x%x", channel.blockSize, channel.separation);
  }
  text.Appendf(" (CAN%u)", net);
  return Verdict(ctx, true, text.view());
}

int32_t ExecuteSendDiag(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  DiagChannel& channel = ctx.state.diag[net];
  if (!channel.open) return NoChannel(ctx, net);
  uint8_t request[isotp::kMaxMessage] = {};
  uint32_t length = 0;
  if (IsByteStringWord(in[W_DIAG_DATA])) {
    int32_t count = 0;
    const ByteElement* elements = ElementsOf(ctx.model, in[W_DIAG_DATA], &count);
    length = BuildRequest(elements, count, ctx.state.variables, request, isotp::kMaxMessage);
  } else {
    for (int k = W_DIAG_DATA; k <= LastWord(in) && length < kMostRequestBytes; ++k)
      request[length++] = static_cast<uint8_t>(OperandValue(ctx, in[static_cast<size_t>(k)]));
  }
  channel.service = request[0];
  channel.requested = true;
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
  // Without a request, no message is an answer: judging the first that comes could pass on
  // anything.
  if (!channel.requested) {
    Text text;
    text.Appendf("No diag request to answer: SNDDIAG first (CAN%u)", net);
    return Verdict(ctx, false, text.view());
  }
  // The time-out is stored as written: the parser takes only a number there.
  const uint32_t p2Ms = ValueOf(in[static_cast<size_t>(LastWord(in))]);
  isotp::Reassembly& response = ctx.state.diagResponse;
  const DiagReport report = ReceiveDiagMessage(ctx, net, channel, p2Ms, response);
  if (report.outcome == DiagOutcome::kNoResponse) return NoResponse(ctx, net, report);
  if (report.outcome != DiagOutcome::kDone) return TransferFailed(ctx, net, report);
  if (IsByteStringWord(in[W_DIAG_DATA])) {
    return JudgeWholeResponse(ctx, in, net, channel, response, report.otherMessages);
  }
  return JudgeLeadingBytes(ctx, in, net, channel, response, report.otherMessages);
}

int32_t ExecuteSecurityAccess(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  DiagChannel& channel = ctx.state.diag[net];
  if (!channel.open) return NoChannel(ctx, net);
  const Word levelWord = OperandValue(ctx, in[W_SECURITY_LEVEL]);
  Text text;
  // A level from a variable: the parser checks only those written as numbers.
  if (levelWord < 1 || levelWord > 0x7D || levelWord % 2 == 0) {
    text.Appendf("Access level %lld is not odd, 0x01 to 0x7D (CAN%u)",
                 static_cast<long long>(levelWord), net);
    return Verdict(ctx, false, text.view());
  }
  const uint8_t level = static_cast<uint8_t>(levelWord);
  uint8_t variant[isotp::kMaxMessage];
  uint32_t variantLength = 0;
  if (LastWord(in) >= W_SECURITY_VARIANT) {
    int32_t count = 0;
    const ByteElement* elements = ElementsOf(ctx.model, in[W_SECURITY_VARIANT], &count);
    variantLength = BuildRequest(elements, count, ctx.state.variables, variant, sizeof variant);
  }

  const uint8_t seedRequest[] = {kSecurityAccess, level};
  Exchange seed = Exchanged(ctx, net, channel, seedRequest, sizeof seedRequest, kSecurityP2Ms);
  if (!seed.done) return seed.verdict;
  int32_t verdict = 0;
  if (!SecurityAnswerFits(ctx, net, level, 3, seed.otherMessages, "a seed", &verdict)) {
    return verdict;
  }
  const isotp::Reassembly& r = ctx.state.diagResponse;
  const uint32_t seedLength = r.total - 2;
  if (std::all_of(&r.data[2], &r.data[2] + seedLength, [](uint8_t b) { return b == 0; })) {
    text.Appendf("Security level 0x%x unlocked already: its seed is zero", level);
    AppendEnd(text, seed.otherMessages, net);
    return Verdict(ctx, true, text.view());
  }

  uint8_t keyMessage[isotp::kMaxMessage] = {kSecurityAccess, static_cast<uint8_t>(level + 1)};
  int32_t keyLength = 0;
  const int32_t made = KeyGenerate(ctx.backends, &r.data[2], static_cast<int32_t>(seedLength),
                                   level, variant, static_cast<int32_t>(variantLength),
                                   &keyMessage[2], static_cast<int32_t>(kMostKeyBytes), &keyLength);
  if (ctx.backends.fault.pending) return 0;  // no key library: the run stops
  if (made == 0 || keyLength < 1 || static_cast<uint32_t>(keyLength) > kMostKeyBytes) {
    text.Appendf("The key library made no key for level 0x%x and a seed of %u bytes (E:%d)", level,
                 seedLength, ctx.backends.lastError);
    AppendEnd(text, seed.otherMessages, net);
    return Verdict(ctx, false, text.view());
  }

  const Exchange key =
      Exchanged(ctx, net, channel, keyMessage, 2 + static_cast<uint32_t>(keyLength), kSecurityP2Ms);
  if (!key.done) return key.verdict;
  const uint32_t otherMessages = seed.otherMessages + key.otherMessages;
  if (!SecurityAnswerFits(ctx, net, static_cast<uint8_t>(level + 1), 2, otherMessages,
                          "the key's acceptance", &verdict)) {
    return verdict;
  }
  text.Appendf("Security level 0x%x unlocked: seed of %u bytes, key of %d bytes", level, seedLength,
               keyLength);
  AppendEnd(text, otherMessages, net);
  return Verdict(ctx, true, text.view());
}

int32_t ExecuteDiagKeep(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  DiagChannel& channel = ctx.state.diag[net];
  if (!channel.open) return NoChannel(ctx, net);
  const uint32_t period = ValueOf(OperandValue(ctx, in[W_KEEP_PERIOD]));
  isotp::Segmentation message = isotp::Segment(kTesterPresent, sizeof kTesterPresent);
  const isotp::Frame frame = isotp::NextFrame(message, channel.padding);
  CanFrame can{channel.requestId, {}};
  for (uint32_t i = 0; i < frame.length; ++i)
    can.data[i] = frame.data[i];
  const CyclicOutcome outcome =
      SetCyclicSend(ctx, net, &can, static_cast<int>(frame.length), period);
  if (outcome != CyclicOutcome::kDone) return CyclicSendFailed(ctx, net, outcome);
  channel.keeping = period != 0;
  Text text;
  if (period == 0) {
    text.Appendf("Tester present stopped (CAN%u)", net);
  } else {
    text.Appendf("Tester present to id:%u(0x%x) every %u ms (CAN%u)", channel.requestId,
                 channel.requestId, period, net);
  }
  return Verdict(ctx, true, text.view());
}

}  // namespace kaprel

// USECAN, ENDCAN, SNDCAN, RCVCAN, WAITCAN, RCVMSK, RCVID, CYCCAN, XWAITCAN, FLUSHCAN, SETSIG and
// XWAITSIG.
#include <algorithm>

#include "base/text.h"
#include "bindings/bindings.h"
#include "bindings/can_status.h"
#include "devices/can_net.h"
#include "devices/devices.h"
#include "run/operands.h"
#include "run/verdict_lines.h"
#include "script/dbc.h"

namespace kaprel {

namespace {

// Room for the longest received-message text: a 29-bit identifier and eight data bytes.
using Text = TextBuffer<192>;
// Room for a signal's line: a message's and a signal's name, a unit and a value name of 128
// characters each, and an expectation as written.
using SignalText = TextBuffer<1024>;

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

// The net's current payload of a database message.
SignalPayload& PayloadOf(RunContext& ctx, uint32_t net, int32_t message) {
  const size_t messages = static_cast<size_t>(ctx.model.database->messageCount);
  return ctx.state.signalPayloads[net * messages + static_cast<size_t>(message)];
}

// The database message a send's identifier word marks, or -1. The libraries take an identifier
// above 0x7FF as extended, and the database reader refuses an extended one below 0x800.
int32_t SentDatabaseMessage(RunContext& ctx, Word idWord, uint32_t id) {
  if (KindOf(idWord) != KIND_DBC_MESSAGE || ctx.model.database == nullptr) return -1;
  return FindDbcMessageById(*ctx.model.database, id, id > 0x7FF);
}

// The frame of a send: the identifier at word `idWord`, then the data bytes to the last word; a
// database message's bytes are the net's current payload.
CanFrame FrameOf(RunContext& ctx, const Instruction& in, uint32_t net, int idWord, int* length) {
  CanFrame frame{};
  frame.id = ValueOf(OperandValue(ctx, in[static_cast<size_t>(idWord)]));
  const int last = LastWord(in);
  *length = 0;
  for (int k = idWord + 1; k <= last && *length < 8; ++k) {
    frame.data[(*length)++] = static_cast<uint8_t>(OperandValue(ctx, in[static_cast<size_t>(k)]));
  }
  const int32_t message = SentDatabaseMessage(ctx, in[static_cast<size_t>(idWord)], frame.id);
  if (message >= 0) {
    const SignalPayload& payload = PayloadOf(ctx, net, message);
    std::copy(payload.begin(), payload.begin() + *length, frame.data);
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
  --running.count;
  running.ids[static_cast<size_t>(slot)] = running.ids[static_cast<size_t>(running.count)];
  running.periods[static_cast<size_t>(slot)] = running.periods[static_cast<size_t>(running.count)];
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
  CanFrame frame = FrameOf(ctx, in, net, W_CAN_ID, &length);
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
  if (period != 0 && slot < 0) {
    running.ids[static_cast<size_t>(running.count)] = frame->id;
    running.periods[static_cast<size_t>(running.count++)] = period;
  }
  if (period != 0 && slot >= 0) running.periods[static_cast<size_t>(slot)] = period;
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
  CanFrame frame = FrameOf(ctx, in, net, W_CYCLIC_ID, &length);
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

namespace {

// The signal's bits from a variable's whole number, or why the signal cannot hold it.
ValueCheck BitsOfVariable(RunContext& ctx, const DbcSignal& signal, Word word, int64_t* value,
                          uint64_t* bits) {
  *value = OperandValue(ctx, word);
  return BitsOfPhysical(signal, Exact{WideOf(*value), 0}, bits);
}

// "_Message.Signal" as the log shows it.
void AppendSignalName(SignalText& text, const Database& db, const DbcMessage& message,
                      const DbcSignal& signal) {
  const std::string_view m = TextOf(db, message.name), s = TextOf(db, signal.name);
  text.Appendf("%.*s.%.*s", static_cast<int>(m.size()), m.data(), static_cast<int>(s.size()),
               s.data());
}

// "3000 rpm (raw 24000)": the physical value with its unit, and the raw value; with
// `withValueName`, the value's name (VAL_) after the unit where it has one: "3 "Drive" (raw 3)".
void AppendSignalValue(SignalText& text, const Database& db, const DbcSignal& signal, uint64_t bits,
                       bool withValueName = false) {
  const NumberText physical = PhysicalText(signal, bits);
  const std::string_view unit = TextOf(db, signal.unit);
  text.Appendf("%s%s%.*s", physical.text, unit.empty() ? "" : " ", static_cast<int>(unit.size()),
               unit.data());
  const std::string_view name = withValueName ? ValueNameOf(db, signal, bits) : "";
  if (!name.empty()) text.Appendf(" \"%.*s\"", static_cast<int>(name.size()), name.data());
  if (signal.type != SignalType::kInteger) {
    text.Appendf(" (raw 0x%llx)", static_cast<unsigned long long>(bits));
    return;
  }
  const Wide raw = RawOfBits(bits, signal);
  text.Appendf(" (raw %s%llu)", raw.negative ? "-" : "", static_cast<unsigned long long>(raw.low));
}

}  // namespace

int32_t ExecuteSetSignal(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  const Database& db = *ctx.model.database;
  const int32_t messageIndex = static_cast<int32_t>(ValueOf(in[W_SIGNAL_MESSAGE]));
  const DbcMessage& message = db.messages[static_cast<size_t>(messageIndex)];
  const DbcSignal& signal = db.signals[ValueOf(in[W_SIGNAL])];
  const Word valueWord = in[W_SIGNAL_VALUE];
  uint64_t bits = (uint64_t{ValueOf(in[W_SIGNAL_VALUE_HIGH])} << 32) | ValueOf(valueWord);
  SignalText text;
  if (IsVariable(valueWord)) {
    int64_t value = 0;
    const ValueCheck check = BitsOfVariable(ctx, signal, valueWord, &value, &bits);
    if (check != ValueCheck::kFits) {
      text.Append("Cannot set ");
      AppendSignalName(text, db, message, signal);
      text.Appendf(" to %lld: %s (CAN%u)", static_cast<long long>(value), ValueCheckText(check),
                   net);
      return Verdict(ctx, false, text.view());
    }
  }
  SignalPayload& payload = PayloadOf(ctx, net, messageIndex);
  // A multiplexed signal is carried only where the multiplexor selects it.
  if (signal.mux == MuxRole::kMultiplexed && message.multiplexor >= 0) {
    const DbcSignal& multiplexor =
        db.signals[static_cast<size_t>(message.firstSignal + message.multiplexor)];
    InsertBits(payload.data(), multiplexor, signal.muxValue);
  }
  InsertBits(payload.data(), signal, bits);
  // A running cyclic send of the message carries the new payload from its next frame.
  const CyclicSends& running = ctx.state.cyclic[net];
  if (const int slot = FindCyclic(running, message.id); slot >= 0) {
    CanFrame frame{};
    frame.id = message.id;
    std::copy(payload.begin(), payload.begin() + message.length, frame.data);
    const CyclicOutcome outcome =
        SetCyclicSend(ctx, net, &frame, message.length, running.periods[static_cast<size_t>(slot)]);
    if (outcome != CyclicOutcome::kDone) return CyclicSendFailed(ctx, net, outcome);
  }
  text.Append("Set ");
  AppendSignalName(text, db, message, signal);
  text.Append(" to ");
  AppendSignalValue(text, db, signal, bits);
  text.Appendf(" (CAN%u)", net);
  return Verdict(ctx, true, text.view());
}

namespace {

// Whether a frame of the message carries the signal: long enough for its bits, and, for a
// multiplexed signal, with the multiplexor's value that selects it.
bool CarriesSignal(const Database& db, const DbcMessage& message, const DbcSignal& signal,
                   const CanFrame& frame, uint32_t length) {
  if (frame.id != message.id || length < static_cast<uint32_t>(SignalBytes(signal))) return false;
  if (signal.mux != MuxRole::kMultiplexed || message.multiplexor < 0) return true;
  const DbcSignal& multiplexor =
      db.signals[static_cast<size_t>(message.firstSignal + message.multiplexor)];
  return length >= static_cast<uint32_t>(SignalBytes(multiplexor)) &&
         ExtractBits(frame.data, multiplexor) == signal.muxValue;
}

// Where the physical value of the signal's bits stands against [low, high]: exactly for an
// integer signal, as IEEE values for a float or double one. kUnknown (a NaN, or a comparison past
// 128 bits) is neither inside nor outside, so neither kind of range is met by it.
enum class Standing { kUnknown, kBelow, kInside, kAbove };

Standing StandingOf(const DbcSignal& signal, const SignalExpectation& e, uint64_t bits) {
  if (signal.type != SignalType::kInteger) {
    const double value = IeeeValueOf(signal, bits);
    if (value < IeeeValueOf(signal, e.lowBits)) return Standing::kBelow;
    if (value > IeeeValueOf(signal, e.highBits)) return Standing::kAbove;
    return value == value ? Standing::kInside : Standing::kUnknown;
  }
  Exact value{};
  if (!ExactValueOf(signal, bits, &value)) return Standing::kUnknown;
  if (CompareExact(value, e.low) < 0) return Standing::kBelow;
  return CompareExact(value, e.high) > 0 ? Standing::kAbove : Standing::kInside;
}

bool MeetsExpectation(const DbcSignal& signal, const SignalExpectation& e, uint64_t bits) {
  switch (e.want) {
    case SignalWant::kAny:
    case SignalWant::kCapture:
      return true;
    case SignalWant::kBits:
      return bits == e.lowBits;
    case SignalWant::kValue:  // a float or double signal: equal as IEEE values (0 is -0)
      return IeeeValueOf(signal, bits) == IeeeValueOf(signal, e.lowBits);
    case SignalWant::kInside:
      return StandingOf(signal, e, bits) == Standing::kInside;
    case SignalWant::kOutside: {
      const Standing standing = StandingOf(signal, e, bits);
      return standing == Standing::kBelow || standing == Standing::kAbove;
    }
  }
  return false;
}

// "EngineData.EngineSpeed 3000 rpm (raw 12000)": what a frame carried.
void AppendReading(SignalText& text, const Database& db, const DbcMessage& message,
                   const DbcSignal& signal, uint64_t bits) {
  AppendSignalName(text, db, message, signal);
  text.Append(" ");
  AppendSignalValue(text, db, signal, bits, true);
}

// The verdict on the frame that ended the wait; a capture stores a whole physical value.
int32_t SignalReceived(RunContext& ctx, uint32_t net, const DbcMessage& message,
                       const DbcSignal& signal, const SignalExpectation& e, uint64_t bits) {
  SignalText text;
  text.Append("Received ");
  AppendReading(text, *ctx.model.database, message, signal, bits);
  if (e.want != SignalWant::kCapture) {
    text.Appendf(", Expected %s (CAN%u)", e.text, net);
    return Verdict(ctx, true, text.view());
  }
  int64_t whole = 0;
  const bool stored = WholeValueOf(signal, bits, &whole);
  if (stored) ctx.state.variables[static_cast<size_t>(e.variable)] = whole;
  text.Appendf(", to VAR%d%s (CAN%u)", e.variable, stored ? "" : ": no whole 64-bit number", net);
  return Verdict(ctx, stored, text.view());
}

}  // namespace

int32_t ExecuteXWaitSignal(RunContext& ctx, const Instruction& in) {
  const uint32_t net = NetOf(ctx, in);
  const Database& db = *ctx.model.database;
  const DbcMessage& message = db.messages[ValueOf(in[W_SIGNAL_MESSAGE])];
  const DbcSignal& signal = db.signals[ValueOf(in[W_SIGNAL])];
  const SignalExpectation& wanted = ctx.model.signalExpectations[static_cast<int>(
      ValueOf(in[W_SIGNAL_EXPECTATION]) % kMaxSignalExpectations)];
  const uint32_t timeout = ValueOf(in[W_SIGNAL_TIMEOUT]);
  // The library keeps the other identifiers away itself.
  CanIdFilter only{1, {message.id}};
  const WaitTimer timer = StartWait(ctx, timeout);
  const uint64_t most = MostPassedOver(timeout);
  bool seen = false;
  uint64_t lastSeen = 0;
  for (uint64_t passedOver = 0; passedOver < most; ++passedOver) {
    CanFrame frame{};
    uint32_t length = 0;
    if (ReceiveOnNet(ctx, net, &frame, &length, &only, LeftMs(ctx, timer)) == 0) {
      if (ctx.backends.lastError != KAPREL_RECEIVE_TIMEOUT) return Verdict(ctx, false, "Failed");
      break;
    }
    if (!CarriesSignal(db, message, signal, frame, length)) continue;
    const uint64_t bits = ExtractBits(frame.data, signal);
    if (MeetsExpectation(signal, wanted, bits)) {
      return SignalReceived(ctx, net, message, signal, wanted, bits);
    }
    seen = true;
    lastSeen = bits;
  }
  SignalText text;
  text.Append("No ");
  AppendSignalName(text, db, message, signal);
  if (wanted.want != SignalWant::kAny && wanted.want != SignalWant::kCapture) {
    text.Appendf(" of %s", wanted.text);
  }
  text.Appendf(" after %u ms.", timeout);
  if (seen) {
    text.Append(" Last seen: ");
    AppendSignalValue(text, db, signal, lastSeen, true);
  } else if (wanted.want != SignalWant::kAny && wanted.want != SignalWant::kCapture) {
    text.Append(" None seen");
  }
  text.Appendf(" (CAN%u)", net);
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

/*
 * Executes the instruction table one entry at a time and answers each time the index to go to
 * next. The opcode picks a step from a constant table; a step either falls through to index + 1 or
 * returns a jump target taken from the instruction's words. Counted loops keep a counting flag and
 * a direction per FOR index in the run state, shared by the FOR, ROF and BREAK steps and by the
 * compiled run loop. A whole run goes through the compiled form, which comes back here for the
 * records it leaves to stepping.
 */
#include "engine/dispatcher.h"

#include <array>

#include "base/text.h"
#include "devices/devices.h"
#include "engine/arithmetic.h"
#include "engine/compiled_form.h"
#include "engine/log_line.h"
#include "engine/loops.h"
#include "platform/platform.h"
#include "run/operands.h"
#include "run/verdict_lines.h"

namespace kaprel {

namespace {

using Step = uint32_t (*)(RunContext&, uint32_t index, const Instruction& in);
using Handler = int32_t (*)(RunContext&, const Instruction&);
using Effect = void (*)(RunContext&, const Instruction&);

// A target at or past the instruction count is legal: it ends the run, since both StepTable and
// the compiled loop stop there.
uint32_t Target(Word w) {
  return ValueOf(w);
}

// A device instruction whose verdict becomes LastResult.
template <Handler H>
uint32_t Judged(RunContext& ctx, uint32_t index, const Instruction& in) {
  SetLastResult(ctx.state, H(ctx, in) != 0);
  return index + 1;
}

// An instruction that leaves LastResult alone.
template <Effect E>
uint32_t Unjudged(RunContext& ctx, uint32_t index, const Instruction& in) {
  E(ctx, in);
  return index + 1;
}

// The rows whose run column is NOTHING: each run of one is a skipped case for CI.
uint32_t Nothing(RunContext& ctx, uint32_t index, const Instruction&) {
  ReportSkipped(ctx);
  return index + 1;
}

// Logs the error and goes on with the next instruction; it does not stop the run.
uint32_t Unknown(RunContext& ctx, uint32_t index, const Instruction&) {
  LogComment(ctx.log, "PROGRAM_ERROR", "UNKOWN INSTRUCTION or PROGRAM ERROR!");
  return index + 1;
}

uint32_t If(RunContext& ctx, uint32_t index, const Instruction& in) {
  if (EvaluateCondition(ctx, in[W_COND_LEFT], in[W_COND_RIGHT], in[W_COND_OP])) return index + 1;
  return Target(in[W_IF_FALSE_TARGET]);
}

uint32_t Else(RunContext&, uint32_t, const Instruction& in) {
  return Target(in[W_ELSE_TARGET]);
}

// The start value is assigned only on the first arrival. Later arrivals from the ROF find
// forCounting set and only test, until StopCount makes the next entry start afresh.
bool ForTest(RunContext& ctx, uint32_t index, const Instruction& in) {
  if (!ctx.state.forCounting[index]) StartCount(ctx, index, in);
  // Resolved on every pass, so a body that changes a variable used as the end moves the loop's
  // limit.
  const int64_t end = OperandValue(ctx, in[W_FOR_END]);
  const int64_t current = OperandValue(ctx, in[W_FOR_VAR]);
  if (GoesOn(ctx, ctx.state.forDirection[index], current, end)) return true;
  StopCount(ctx.state, index);
  return false;
}

uint32_t For(RunContext& ctx, uint32_t index, const Instruction& in) {
  bool enter = IsCountedFor(in)
                   ? ForTest(ctx, index, in)
                   : EvaluateCondition(ctx, in[W_COND_LEFT], in[W_COND_RIGHT], in[W_COND_OP]);
  return enter ? index + 1 : Target(in[W_FOR_EXIT]);
}

uint32_t Rof(RunContext& ctx, uint32_t, const Instruction& in) {
  // The step must come before the jump, because the FOR tests the variable as it finds it.
  StepCount(ctx, Target(in[W_ROF_FOR]));
  return Target(OperandValue(ctx, in[W_ROF_FOR]));
}

uint32_t Break(RunContext& ctx, uint32_t, const Instruction& in) {
  const uint32_t loop = Target(in[W_BREAK_FOR]);
  // Without this the next entry into the loop would resume the old count instead of assigning the
  // start value. The bound matters because the flags are indexed by instruction.
  if (loop < static_cast<uint32_t>(ctx.model.instructionCount)) StopCount(ctx.state, loop);
  return Target(OperandValue(ctx, in[W_BREAK_EXIT]));
}

uint32_t Cont(RunContext& ctx, uint32_t, const Instruction& in) {
  // Unlike ROF and BREAK, this touches neither the loop variable nor the counting flag.
  return Target(OperandValue(ctx, in[W_CONT_FOR]));
}

constexpr uint32_t kMaxSleepMs = 60000;

uint32_t Sleep(RunContext& ctx, uint32_t index, const Instruction& in) {
  uint32_t ms = ValueOf(OperandValue(ctx, in[W_SLEEP_TIME]));
  // Longer sleeps are cut to the cap: 75000 becomes 60000.
  platform::SleepMs(ctx.state.clock, ms > kMaxSleepMs ? kMaxSleepMs : ms);
  ReportSuccess(ctx, "");
  SetLastResult(ctx.state, true);
  return index + 1;
}

uint32_t Log(RunContext& ctx, uint32_t index, const Instruction& in) {
  // ExecuteInstruction has just set this flag from the instruction's report word. When it is zero,
  // the last word is not resolved at all.
  if (!ctx.state.currentLogFlag) return index + 1;
  WriteLogLine(ctx, PlanLogLine(ctx.model, in, OperandValue(ctx, in[W_LAST])));
  return index + 1;
}

void Arithmetic(RunContext& ctx, const Instruction& in) {
  ExecuteArithmetic(ctx, in);
}

// The run column of each opcode's row.
#define KAPREL_STEP_UNKNOWN Unknown
#define KAPREL_STEP_NOTHING Nothing
#define KAPREL_STEP_ARITHMETIC Unjudged<Arithmetic>
#define KAPREL_STEP_JUDGED(handler) Judged<handler>
#define KAPREL_STEP_CONNECTS(handler) Unjudged<handler>
#define KAPREL_STEP_STEP(step) step
#define KAPREL_STEP_SHAPED(step) step
#define KAPREL_STEP_ROW(name, number, parse, last, run, ...) {OP_##name, KAPREL_STEP_##run},
// Indexed directly by opcode, so the rows must stand in opcode order.
constexpr OpcodeTable<Step> kSteps = {{KAPREL_OPCODES(KAPREL_STEP_ROW)}};
#undef KAPREL_STEP_ROW
#undef KAPREL_STEP_UNKNOWN
#undef KAPREL_STEP_NOTHING
#undef KAPREL_STEP_ARITHMETIC
#undef KAPREL_STEP_JUDGED
#undef KAPREL_STEP_CONNECTS
#undef KAPREL_STEP_STEP
#undef KAPREL_STEP_SHAPED
static_assert(IsOpcodeTable(kSteps), "one step per opcode, in opcode order");

// A loop whose bounds are both numbers counts the way the parser fixed; one with a variable (or
// wildcard) bound decides from the values it starts with.
int8_t StartDirection(RunContext& ctx, const Instruction& in, int64_t start) {
  if (IsLiteral(in[W_FOR_START]) && IsLiteral(in[W_FOR_END])) {
    return static_cast<int8_t>(in[W_FOR_DIRECTION]);
  }
  // Equal bounds count up: 5 to 5 is up, 5 to 2 is down.
  return start <= OperandValue(ctx, in[W_FOR_END]) ? FOR_COUNT_UP : FOR_COUNT_DOWN;
}

// The CAN library's calls fail and the run goes on without it; CI is still told, at the
// instruction whose call met the missing library.
void TellSurvivedFault(RunContext& ctx) {
  SurvivedFault& survived = ctx.backends.survived;
  if (ctx.verdicts.survivedFault != nullptr) {
    ctx.verdicts.survivedFault(ctx.verdicts.context, CurrentPlace(ctx), survived.cause);
  }
  // Cleared even when nobody listens, so that one fault is not told again after the next
  // instruction.
  survived = SurvivedFault{};
}

}  // namespace

void StartCount(RunContext& ctx, uint32_t index, const Instruction& in) {
  const int64_t start = OperandValue(ctx, in[W_FOR_START]);
  // Stored before the direction is decided, so an end word that reads the loop variable sees the
  // new start value.
  LoopVariable(ctx.state, in) = start;
  ctx.state.forDirection[index] = StartDirection(ctx, in, start);
  ctx.state.forCounting[index] = 1;
}

void StepCount(RunContext& ctx, uint32_t loop) {
  // Indexes outside the table and condition loops have no count to step and are ignored.
  if (loop >= static_cast<uint32_t>(ctx.model.instructionCount)) return;
  const Instruction& forIn = ctx.model.code[loop];
  if (IsCountedFor(forIn))
    StepLoopVariable(ctx.state.forDirection[loop], LoopVariable(ctx.state, forIn));
}

void RunProgram(RunContext& ctx, uint64_t maxInstructions) {
  // Compiled before the run starts, so that nothing is allocated while the script runs.
  CompiledProgram program;
  CompileProgram(ctx.model, ctx.state, program);
  RunCompiled(ctx, program, maxInstructions);
}

// The index must lie inside the table; it is not checked here. The place, start time and log flag
// are set before the step runs, because steps and callbacks read them.
uint32_t ExecuteInstruction(RunContext& ctx, uint32_t index) {
  ctx.state.currentInstruction = static_cast<int32_t>(index);
  if (ctx.verdicts.record != nullptr)
    ctx.state.instructionStartMs = platform::MonotonicMs(ctx.state.clock);
  if (ctx.verdicts.started != nullptr)
    ctx.verdicts.started(ctx.verdicts.context, CurrentPlace(ctx));
  const Instruction& in = ctx.model.code[index];
  ctx.state.currentLogFlag = static_cast<int32_t>(ValueOf(in[W_REPORT]));
  const Word opcode = in[W_OPCODE];
  // Tested before the lookup, since the opcode is the table index. Opcode 0 is treated like one
  // out of range.
  if (opcode < 1 || opcode >= kOpcodeCount) return Unknown(ctx, index, in);
  const uint32_t next = kSteps[static_cast<size_t>(opcode)].handler(ctx, index, in);
  if (ctx.backends.survived.pending) TellSurvivedFault(ctx);
  return next;
}

Instruction InstructionAsRun(const RunContext& ctx, uint32_t index) {
  // Works on a copy, so the model's own table keeps its word.
  Instruction in = ctx.model.code[index];
  if (in[W_OPCODE] == OP_FOR) in[W_FOR_RESTART] = LoopStartFlag(ctx.state, index);
  return in;
}

}  // namespace kaprel

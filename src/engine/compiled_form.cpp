#include "engine/compiled_form.h"

#include <span>
#include <utility>

#include "engine/dispatcher.h"
#include "engine/loops.h"
#include "run/operands.h"

// Direct threading where the compiler takes the address of a label, a switch elsewhere.
#if defined(__GNUC__) && !defined(KAPREL_SWITCH_DISPATCH)
#define KAPREL_THREADED_DISPATCH 1
#else
#define KAPREL_THREADED_DISPATCH 0
#endif

namespace kaprel {

namespace {

// ---- Operands, decided once ----

// What OperandValue makes of a word: a number known now, the content of a variable as stored,
// or a word that must be resolved when the instruction runs (it draws, or reads a variable
// that may hold a reference).
struct Decoded {
  enum Form { kNumber, kVariable, kResolvedAtRun } form;
  int64_t number;
  int slot;
};

constexpr Decoded kResolvedAtRun{Decoded::kResolvedAtRun, 0, -1};

bool IsReference(Word w) {
  const Band band = BandOf(w);
  return band == Band::kWildcard || band == Band::kVariableRef || band == Band::kRangeRef;
}

// One resolution step of a word that is no reference: it draws nothing and reads nothing.
Word StepOfNonReference(Word w) {
  return BandOf(w) == Band::kFlagged ? ClearKindFlag(w, FLAG_PLAIN) : w;
}

// OperandValue: two steps.
Decoded DecodeValue(Word w) {
  if (IsPlainVariableWord(w)) {
    return Decoded{Decoded::kVariable, 0, static_cast<int>(ValueOf(w) - kVariableBase)};
  }
  if (IsReference(w)) return kResolvedAtRun;
  // A second step leaves a word that is no reference as it is.
  const Word once = StepOfNonReference(w);
  if (IsReference(once)) return kResolvedAtRun;
  return Decoded{Decoded::kNumber, once, -1};
}

// A side of a comparison: OperandValue twice. For VARn that is the variable's content resolved
// once more, which the handler does as it reads it.
Decoded DecodeCompared(Word w) {
  const Decoded first = DecodeValue(w);
  if (first.form != Decoded::kNumber) return first;
  const Decoded second = DecodeValue(first.number);
  return second.form == Decoded::kNumber ? second : kResolvedAtRun;
}

// ---- Shapes by operator ----

struct ArithmeticShapes {
  int32_t opcode;
  Shape number;
  Shape variable;
};
constexpr ArithmeticShapes kArithmeticShapes[] = {
#define KAPREL_ARITHMETIC_ROW(unused, op) {OP_##op, Shape::op##_NUMBER, Shape::op##_VARIABLE},
    KAPREL_ARITHMETIC_OPCODES(KAPREL_ARITHMETIC_ROW, )
#undef KAPREL_ARITHMETIC_ROW
};

struct ComparisonShapes {
  int32_t op;
  int32_t mirrored;  // the operator that holds with the sides swapped
  Shape number;
  Shape variables;
};
constexpr int32_t Mirrored(int32_t op) {
  switch (op) {
    case COND_GE:
      return COND_LE;
    case COND_LE:
      return COND_GE;
    case COND_GT:
      return COND_LT;
    case COND_LT:
      return COND_GT;
    default:
      return op;  // ==, != and & do not care about the order
  }
}
constexpr ComparisonShapes kComparisonShapes[] = {
#define KAPREL_COMPARISON_ROW(unused, op) \
  {COND_##op, Mirrored(COND_##op), Shape::op##_VARIABLE_NUMBER, Shape::op##_VARIABLES},
    KAPREL_COMPARISONS(KAPREL_COMPARISON_ROW, )
#undef KAPREL_COMPARISON_ROW
};

const ComparisonShapes* ComparisonShapesOf(int64_t op) {
  for (const ComparisonShapes& shapes : kComparisonShapes) {
    if (shapes.op == op) return &shapes;
  }
  return nullptr;
}

// ---- The compiler ----

struct Compiler {
  const ProgramModel& model;
  RunState& state;
  CompiledProgram& program;

  // The record a jump to `index` lands on: past the table is the end record.
  Record* At(uint64_t index) {
    return &program.records[index < program.count ? static_cast<size_t>(index) : program.count];
  }
  int64_t* Variable(int slot) { return &state.variables[static_cast<size_t>(slot)]; }
};

using CompileStep = void (*)(Compiler&, Record&, const Instruction&);

void Goto(Record& rec, const Record* target) {
  rec.shape = Shape::GOTO;
  rec.jump = target;
}

void CompileStepped(Compiler&, Record&, const Instruction&) {}

void CompileArithmetic(Compiler& c, Record& rec, const Instruction& in) {
  const int slot = VariableSlot(in[W_VAR_TARGET]);
  const Decoded x = DecodeValue(in[W_VAR_OPERAND]);
  if (slot < 0 || x.form == Decoded::kResolvedAtRun) return;
  for (const ArithmeticShapes& shapes : kArithmeticShapes) {
    if (shapes.opcode != in[W_OPCODE]) continue;
    rec.variable = c.Variable(slot);
    if (x.form == Decoded::kNumber) {
      rec.shape = shapes.number;
      rec.right.number = x.number;
    } else {
      rec.shape = shapes.variable;
      rec.right.variable = c.Variable(x.slot);
    }
    return;
  }
}

// IF and the conditional FOR: the next record when the condition holds, `otherwise` when not.
void CompileCondition(Compiler& c, Record& rec, const Instruction& in, const Record* otherwise) {
  const Decoded op = DecodeValue(in[W_COND_OP]);
  if (op.form != Decoded::kNumber) return;
  rec.jump = otherwise;
  if (static_cast<uint64_t>(op.number) > COND_BITS || op.number == FOR_COUNT_UP ||
      op.number == FOR_COUNT_DOWN) {
    return Goto(rec, otherwise);
  }
  if (op.number == COND_TRUTH) {
    const Decoded left = DecodeValue(in[W_COND_LEFT]);
    if (left.form == Decoded::kNumber) return Goto(rec, left.number != 0 ? rec.next : otherwise);
    if (left.form == Decoded::kVariable) {
      rec.shape = Shape::TRUTH_VARIABLE;
      rec.left.variable = c.Variable(left.slot);
    }
    return;
  }
  const ComparisonShapes* shapes = ComparisonShapesOf(op.number);
  if (shapes == nullptr) return;  // the range tests resolve their words themselves
  Decoded left = DecodeCompared(in[W_COND_LEFT]);
  Decoded right = DecodeCompared(in[W_COND_RIGHT]);
  if (left.form == Decoded::kResolvedAtRun || right.form == Decoded::kResolvedAtRun) return;
  if (left.form == Decoded::kNumber && right.form == Decoded::kNumber) {
    return Goto(rec, Compare(op.number, left.number, right.number) ? rec.next : otherwise);
  }
  if (left.form == Decoded::kNumber) {
    std::swap(left, right);
    shapes = ComparisonShapesOf(shapes->mirrored);
  }
  rec.left.variable = c.Variable(left.slot);
  if (right.form == Decoded::kNumber) {
    rec.shape = shapes->number;
    rec.right.number = right.number;
  } else {
    rec.shape = shapes->variables;
    rec.right.variable = c.Variable(right.slot);
  }
}

void CompileIf(Compiler& c, Record& rec, const Instruction& in) {
  CompileCondition(c, rec, in, c.At(ValueOf(in[W_IF_FALSE_TARGET])));
}

void CompileElse(Compiler& c, Record& rec, const Instruction& in) {
  Goto(rec, c.At(ValueOf(in[W_ELSE_TARGET])));
}

void CompileFor(Compiler& c, Record& rec, const Instruction& in) {
  Record* exit = c.At(ValueOf(in[W_FOR_EXIT]));
  if (!IsCountedFor(in)) return CompileCondition(c, rec, in, exit);
  const Decoded end = DecodeValue(in[W_FOR_END]);
  if (!IsPlainVariableWord(in[W_FOR_VAR]) || end.form == Decoded::kResolvedAtRun) return;
  rec.shape = Shape::COUNTED_FOR;
  rec.variable = c.Variable(VariableSlot(in[W_FOR_VAR]));
  if (end.form == Decoded::kNumber) {
    rec.bound = end.number;
    rec.end = &rec.bound;
  } else {
    rec.end = c.Variable(end.slot);
  }
  rec.jump = exit;
}

// The direction a counted FOR always takes: the parser's, when both bounds are numbers.
int8_t FixedDirection(const Instruction& forIn) {
  if (!IsLiteral(forIn[W_FOR_START]) || !IsLiteral(forIn[W_FOR_END])) return 0;
  const int8_t direction = static_cast<int8_t>(forIn[W_FOR_DIRECTION]);
  return direction == FOR_COUNT_UP || direction == FOR_COUNT_DOWN ? direction : 0;
}

// A ROF is reached only from the body of its FOR, so its FOR counts when it steps. When that
// FOR counts one fixed way the ROF also makes the FOR's test and goes straight to the body.
void CompileRof(Compiler& c, Record& rec, const Instruction& in) {
  const Decoded target = DecodeValue(in[W_ROF_FOR]);
  if (target.form != Decoded::kNumber) return;
  const uint32_t loop = ValueOf(in[W_ROF_FOR]);
  if (loop >= c.program.count || !IsCountedFor(c.model.code[loop])) {
    return Goto(rec, c.At(ValueOf(target.number)));
  }
  rec.loop = loop;
  const Record& forRec = c.program.records[loop];
  const int8_t direction = FixedDirection(c.model.code[loop]);
  if (loop < rec.index && forRec.shape == Shape::COUNTED_FOR && direction != 0 &&
      forRec.jump == rec.next) {
    rec.shape = direction == FOR_COUNT_UP ? Shape::ROF_UP : Shape::ROF_DOWN;
    rec.variable = forRec.variable;
    rec.end = forRec.end;
    rec.jump = forRec.next;
    rec.weight = 2;
    return;
  }
  rec.shape = Shape::ROF_STEP;
  rec.variable = &LoopVariable(c.state, c.model.code[loop]);
  rec.jump = c.At(ValueOf(target.number));
}

void CompileBreak(Compiler& c, Record& rec, const Instruction& in) {
  const Decoded target = DecodeValue(in[W_BREAK_EXIT]);
  if (target.form != Decoded::kNumber) return;
  const uint32_t loop = ValueOf(in[W_BREAK_FOR]);
  Goto(rec, c.At(ValueOf(target.number)));
  if (loop < c.program.count) {
    rec.shape = Shape::BREAK;
    rec.loop = loop;
  }
}

void CompileCont(Compiler& c, Record& rec, const Instruction& in) {
  const Decoded target = DecodeValue(in[W_CONT_FOR]);
  if (target.form == Decoded::kNumber) Goto(rec, c.At(ValueOf(target.number)));
}

void CompileLog(Compiler& c, Record& rec, const Instruction& in) {
  const Decoded last = DecodeValue(in[W_LAST]);
  if (last.form != Decoded::kNumber) return;
  rec.shape = Shape::LOG;
  rec.plan = static_cast<uint16_t>(c.program.logPlanCount++);
  rec.reportFlag = static_cast<int32_t>(ValueOf(in[W_REPORT]));
  c.program.logPlans[rec.plan] = PlanLogLine(c.model, in, last.number);
}

// The run column of each opcode's row: only SHAPED and ARITHMETIC opcodes have shapes of their
// own; the rest are stepped.
#define KAPREL_COMPILE_UNKNOWN CompileStepped
#define KAPREL_COMPILE_NOTHING CompileStepped
#define KAPREL_COMPILE_ARITHMETIC CompileArithmetic
#define KAPREL_COMPILE_JUDGED(handler) CompileStepped
#define KAPREL_COMPILE_CONNECTS(handler) CompileStepped
#define KAPREL_COMPILE_STEP(step) CompileStepped
#define KAPREL_COMPILE_SHAPED(step) Compile##step
#define KAPREL_COMPILE_ROW(name, number, parse, last, run, ...) {OP_##name, KAPREL_COMPILE_##run},
constexpr OpcodeTable<CompileStep> kCompileSteps = {{KAPREL_OPCODES(KAPREL_COMPILE_ROW)}};
#undef KAPREL_COMPILE_ROW
#undef KAPREL_COMPILE_UNKNOWN
#undef KAPREL_COMPILE_NOTHING
#undef KAPREL_COMPILE_ARITHMETIC
#undef KAPREL_COMPILE_JUDGED
#undef KAPREL_COMPILE_CONNECTS
#undef KAPREL_COMPILE_STEP
#undef KAPREL_COMPILE_SHAPED
static_assert(IsOpcodeTable(kCompileSteps), "one compile step per opcode, in opcode order");

// ---- The run loop ----

// A ROF that also makes its FOR's test: steps the loop variable, then goes to the body or, when
// the loop has ended, past the ROF.
template <int8_t Direction>
const Record* StepAndTest(RunContext& ctx, const Record* pc) {
  StepLoopVariable(Direction, *pc->variable);
  if (GoesOn<Direction>(ctx, *pc->variable, *pc->end)) return pc->jump;
  StopCount(ctx.state, pc->loop);
  return pc->next;
}

// Whether the next record may run: a capped run stops where the cap falls, and a record that
// stands for more instructions than are left hands them to stepping one at a time.
template <bool Capped>
bool Admit(const Record* pc, uint64_t& budget) {
  if constexpr (Capped) {
    if (budget < pc->weight) return false;
    budget -= pc->weight;
  }
  return true;
}

#if KAPREL_THREADED_DISPATCH
#define KAPREL_HANDLER(name) name##_handler:
#define KAPREL_NEXT()                                \
  do {                                               \
    if (!Admit<Capped>(pc, budget)) goto capReached; \
    goto * pc->handler;                              \
  } while (0)
#define KAPREL_DISPATCH_BEGIN KAPREL_NEXT();
#define KAPREL_DISPATCH_END
#else
#define KAPREL_HANDLER(name) case Shape::name:
#define KAPREL_NEXT() continue
#define KAPREL_DISPATCH_BEGIN                        \
  for (;;) {                                         \
    if (!Admit<Capped>(pc, budget)) goto capReached; \
    switch (pc->shape) {
#define KAPREL_DISPATCH_END \
  }                         \
  }
#endif

template <bool Capped>
void Run(RunContext& ctx, CompiledProgram& program, uint64_t budget) {
  const Record* const records = program.records.get();
  const Record* const end = records + program.count;
#if KAPREL_THREADED_DISPATCH
  // Filled when the run starts rather than kept in a static table, which the loader would have
  // to relocate at every start of the program.
  void* const handlers[] = {
#define KAPREL_SHAPE_LABEL(name) &&name##_handler,
      KAPREL_SHAPES(KAPREL_SHAPE_LABEL)
#undef KAPREL_SHAPE_LABEL
  };
  for (Record& rec : std::span(program.records.get(), program.count + 1)) {
    rec.handler = handlers[static_cast<size_t>(rec.shape)];
  }
#endif
  RunState& state = ctx.state;
  const Record* pc = records;

  KAPREL_DISPATCH_BEGIN

  KAPREL_HANDLER(END) {
    return;
  }
  KAPREL_HANDLER(STEPPED) {
    const uint32_t next = ExecuteInstruction(ctx, pc->index);
    if (ctx.backends.fault.pending) return;  // the driver ends the run
    pc = next < program.count ? records + next : end;
    KAPREL_NEXT();
  }
  KAPREL_HANDLER(GOTO) {
    pc = pc->jump;
    KAPREL_NEXT();
  }

#define KAPREL_ARITHMETIC_HANDLERS(unused, op)              \
  KAPREL_HANDLER(op##_NUMBER) {                             \
    const int64_t x = pc->right.number;                     \
    Assign<OP_##op>(ctx, *pc->variable, [x] { return x; }); \
    pc = pc->next;                                          \
    KAPREL_NEXT();                                          \
  }                                                         \
  KAPREL_HANDLER(op##_VARIABLE) {                           \
    const int64_t x = *pc->right.variable;                  \
    Assign<OP_##op>(ctx, *pc->variable, [x] { return x; }); \
    pc = pc->next;                                          \
    KAPREL_NEXT();                                          \
  }
  KAPREL_ARITHMETIC_OPCODES(KAPREL_ARITHMETIC_HANDLERS, )
#undef KAPREL_ARITHMETIC_HANDLERS

#define KAPREL_COMPARISON_HANDLERS(unused, op)                                                \
  KAPREL_HANDLER(op##_VARIABLE_NUMBER) {                                                      \
    const Word x = OperandValue(ctx, *pc->left.variable);                                     \
    pc = Compare(COND_##op, x, pc->right.number) ? pc->next : pc->jump;                       \
    KAPREL_NEXT();                                                                            \
  }                                                                                           \
  KAPREL_HANDLER(op##_VARIABLES) {                                                            \
    const Word x = OperandValue(ctx, *pc->left.variable);                                     \
    pc = Compare(COND_##op, x, OperandValue(ctx, *pc->right.variable)) ? pc->next : pc->jump; \
    KAPREL_NEXT();                                                                            \
  }
  KAPREL_COMPARISONS(KAPREL_COMPARISON_HANDLERS, )
#undef KAPREL_COMPARISON_HANDLERS

  KAPREL_HANDLER(TRUTH_VARIABLE) {
    pc = *pc->left.variable != 0 ? pc->next : pc->jump;
    KAPREL_NEXT();
  }
  KAPREL_HANDLER(COUNTED_FOR) {
    const uint32_t index = pc->index;
    if (!state.forCounting[index]) StartCount(ctx, index, ctx.model.code[index]);
    if (GoesOn(ctx, state.forDirection[index], *pc->variable, *pc->end)) {
      pc = pc->next;
    } else {
      StopCount(state, index);
      pc = pc->jump;
    }
    KAPREL_NEXT();
  }
  KAPREL_HANDLER(ROF_STEP) {
    StepLoopVariable(state.forDirection[pc->loop], *pc->variable);
    pc = pc->jump;
    KAPREL_NEXT();
  }
  KAPREL_HANDLER(ROF_UP) {
    pc = StepAndTest<FOR_COUNT_UP>(ctx, pc);
    KAPREL_NEXT();
  }
  KAPREL_HANDLER(ROF_DOWN) {
    pc = StepAndTest<FOR_COUNT_DOWN>(ctx, pc);
    KAPREL_NEXT();
  }
  KAPREL_HANDLER(BREAK) {
    StopCount(state, pc->loop);
    pc = pc->jump;
    KAPREL_NEXT();
  }
  KAPREL_HANDLER(LOG) {
    // A LOG writes a line: it records itself as the current instruction, as every instruction
    // that writes one does.
    state.currentInstruction = static_cast<int32_t>(pc->index);
    state.currentLogFlag = pc->reportFlag;
    if (pc->reportFlag) WriteLogLine(ctx, program.logPlans[pc->plan]);
    pc = pc->next;
    KAPREL_NEXT();
  }

  KAPREL_DISPATCH_END

capReached:
  StepTable(ctx, pc->index, budget);
}

#undef KAPREL_HANDLER
#undef KAPREL_NEXT
#undef KAPREL_DISPATCH_BEGIN
#undef KAPREL_DISPATCH_END

}  // namespace

void CompileProgram(const ProgramModel& model, RunState& state, CompiledProgram& program) {
  program.count = static_cast<uint32_t>(model.instructionCount);
  program.logPlanCount = 0;
  uint32_t logs = 0;
  for (uint32_t i = 0; i < program.count; ++i) {
    if (model.code[i][W_OPCODE] == OP_LOG) ++logs;
  }
  program.records = std::make_unique_for_overwrite<Record[]>(program.count + 1);
  program.logPlans = std::make_unique_for_overwrite<LogLinePlan[]>(logs);
  Compiler c{model, state, program};
  for (uint32_t i = 0; i <= program.count; ++i) {
    Record& rec = program.records[i];
    rec = Record{};
    rec.index = i;
    rec.shape = i == program.count ? Shape::END : Shape::STEPPED;
    rec.weight = i == program.count ? 0 : 1;
    rec.next = c.At(i + 1);
  }
  for (uint32_t i = 0; i < program.count; ++i) {
    const Instruction& in = model.code[i];
    const Word opcode = in[W_OPCODE];
    if (opcode < 0 || opcode >= kOpcodeCount) continue;  // ExecuteInstruction reports it
    kCompileSteps[static_cast<size_t>(opcode)].handler(c, program.records[i], in);
  }
}

void RunCompiled(RunContext& ctx, CompiledProgram& program, uint64_t maxInstructions) {
  if (maxInstructions == UINT64_MAX) {
    Run<false>(ctx, program, maxInstructions);  // no run reaches that many: nothing to count
  } else {
    Run<true>(ctx, program, maxInstructions);
  }
}

}  // namespace kaprel

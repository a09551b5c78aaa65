// The compiled run form. Before a run, the instruction table is translated into one record per
// instruction, at the same index, which the run loop executes: the record's handler (a label
// address where the compiler has labels as values, a case of a switch elsewhere), its operands
// decoded once into what they are, and its successors as record addresses. An instruction whose
// operands must still be resolved word by word, and every device instruction, is executed by
// ExecuteInstruction exactly as the -dbg stepping executes it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/arithmetic.h"
#include "engine/log_line.h"
#include "run/run_state.h"

namespace kaprel {

// The comparisons of IF and the conditional FOR that have shapes of their own; M(x, op) is
// expanded for each, op naming its ConditionOp COND_<op>.
#define KAPREL_COMPARISONS(M, x) M(x, EQ) M(x, NE) M(x, GE) M(x, LE) M(x, GT) M(x, LT) M(x, BITS)

#define KAPREL_ARITHMETIC_SHAPES(X, op) X(op##_NUMBER) X(op##_VARIABLE)
#define KAPREL_COMPARISON_SHAPES(X, op) X(op##_VARIABLE_NUMBER) X(op##_VARIABLES)

// What a record's handler does. Arithmetic: <op>_NUMBER and <op>_VARIABLE take a number or a
// variable's content as the operand. Comparisons: the left side is a variable; the right side a
// number or another variable (a number on the left is moved to the right).
#define KAPREL_SHAPES(X)                                                                  \
  X(END)     /* past the last instruction: the run ends */                                \
  X(STEPPED) /* executed by ExecuteInstruction */                                         \
  X(GOTO)    /* ELSE, CONT, the ROF of a condition loop, a condition known already */     \
  KAPREL_ARITHMETIC_OPCODES(KAPREL_ARITHMETIC_SHAPES, X)                                  \
  KAPREL_COMPARISONS(KAPREL_COMPARISON_SHAPES, X)                                         \
  X(TRUTH_VARIABLE) /* IF VARn; */                                                        \
  X(COUNTED_FOR)    /* loop variable VARn, end a number or a variable */                  \
  X(ROF_STEP)       /* steps the loop variable the way its FOR counts, goes to the FOR */ \
  X(ROF_UP)         /* ROF and the test of its FOR, which counts up from number bounds */ \
  X(ROF_DOWN)       /* the same, counting down */                                         \
  X(BREAK)          /* the loop-start flag of its FOR, then its target */                 \
  X(LOG)

enum class Shape : uint8_t {
#define KAPREL_SHAPE_ENUM(name) name,
  KAPREL_SHAPES(KAPREL_SHAPE_ENUM)
#undef KAPREL_SHAPE_ENUM
};

// An operand as compiled: which member holds it is the record's shape.
union CompiledOperand {
  int64_t number;
  const int64_t* variable;
};

struct Record {
  void* handler;       // the label of `shape`, bound when the run starts
  const Record* next;  // where the run goes on after the instruction, or when a test holds
  const Record* jump;  // where a jump goes, or where the run goes when a test fails
  int64_t* variable;   // the variable the instruction writes: the target, the loop variable
  CompiledOperand left;
  CompiledOperand right;
  const int64_t* end;  // a counted loop's end value: a variable, or `bound`
  int64_t bound;
  uint32_t index;      // the instruction's index in the table
  uint32_t loop;       // ROF, BREAK: the index of their FOR
  int32_t reportFlag;  // LOG: the instruction's ReportFlag
  uint16_t plan;       // LOG: its entry in CompiledProgram::logPlans
  Shape shape;
  uint8_t weight;  // the instructions of the table it stands for: 2 for a ROF with its FOR's test
};

// The whole table compiled, sized to it before the run starts: a record per instruction, then
// the end record, and a LOG line plan per LOG instruction.
struct CompiledProgram {
  std::unique_ptr<Record[]> records;
  std::unique_ptr<LogLinePlan[]> logPlans;
  uint32_t count = 0;
  uint32_t logPlanCount = 0;
};

// Translates the model's instruction table into `program`. Variables are compiled to their
// places in `state`, which the program must then run with.
void CompileProgram(const ProgramModel& model, RunState& state, CompiledProgram& program);

// Runs the compiled table from its first instruction; the same as RunProgram.
void RunCompiled(RunContext& ctx, CompiledProgram& program, uint64_t maxInstructions);

}  // namespace kaprel

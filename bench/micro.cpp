// Micro-benchmarks of the engine's inner operations.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/dispatcher.h"
#include "engine_session.h"
#include "run/operands.h"
#include "script/parser.h"

namespace kaprel {
namespace {

using Engine = testing::EngineSession;

void ResolveNumberAndVariable(benchmark::State& state) {
  Engine e;
  e.state->variables[1] = 42;
  const Word words[] = {5, VariableWord(1, true), VariableWord(1, false), -7};
  for (auto _ : state) {
    for (Word w : words)
      benchmark::DoNotOptimize(OperandValue(e.ctx, w));
  }
}
BENCHMARK(ResolveNumberAndVariable);

void Condition(benchmark::State& state) {
  Engine e;
  e.state->variables[1] = 42;
  for (auto _ : state) {
    benchmark::DoNotOptimize(EvaluateCondition(e.ctx, VariableWord(1, true), 30000, COND_GT));
  }
}
BENCHMARK(Condition);

void Judge(benchmark::State& state) {
  Engine e;
  e.model->ranges.count = 1;
  e.model->ranges[0].lower = 9;
  e.model->ranges[0].upper = 21;
  for (auto _ : state) {
    benchmark::DoNotOptimize(JudgeValue(e.ctx, 5, 5));
    benchmark::DoNotOptimize(JudgeValue(e.ctx, RangeWord(0, true), 15));
    benchmark::DoNotOptimize(JudgeValue(e.ctx, VariableWord(3, true), 15));
  }
}
BENCHMARK(Judge);

// The loop benchmark's body: FOR, INC, AND, IF, INC or DEC, ELSE, ROF.
void ParseLoop(Engine& e, const char* header) {
  for (const char* s : {header, "INC VAR2, 7;", "AND VAR2, 0xFFFF;", "IF VAR2 > 30000;",
                        "INC VAR3, 1;", "ELSE;", "DEC VAR3, 1;", "FI;", "ROF;"}) {
    e.Parse(s);
  }
}

// Stepping the table one instruction at a time, as -dbg runs it.
void Dispatch(benchmark::State& state) {
  Engine e;
  ParseLoop(e, "FOR VAR1 IN 1 TO 2000000000;");
  uint32_t index = 0;
  int64_t executed = 0;
  for (auto _ : state) {
    index = ExecuteInstruction(e.ctx, index);
    ++executed;
  }
  state.SetItemsProcessed(executed);
}
BENCHMARK(Dispatch);

// The same loop in the compiled form, 1000 passes per run, compiling included.
void CompiledLoop(benchmark::State& state) {
  Engine e;
  ParseLoop(e, "FOR VAR1 IN 1 TO 1000;");
  for (auto _ : state) {
    InitRunState(e.ctx);
    RunProgram(e.ctx);
    benchmark::DoNotOptimize(e.state->variables);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(CompiledLoop);

}  // namespace
}  // namespace kaprel

BENCHMARK_MAIN();

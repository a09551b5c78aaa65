// The run-time state of the engine and the context every executed instruction sees.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bindings/bindings.h"
#include "diag/isotp.h"
#include "kaprel/backend.h"
#include "log/log.h"
#include "platform/platform.h"
#include "run/verdict_sink.h"
#include "script/program_model.h"

namespace kaprel {

struct IoRuntime {
  int32_t handle;
  int32_t size;
  uint64_t lastWriteMs;  // clock after the last WRITEIO; 0 before the first
  int32_t lastStamp;     // sample counter of the last sample seen
  uint32_t lastValue;    // value of the last successful READIO
};

// Where random numbers come from: the system's source. Tests that compare two runs give both
// the same sequence.
using RandomSource = uint32_t (*)();

// The cyclic messages a net sends (CYCCAN), by identifier, so that ENDCAN and the end of the run
// can stop each of them.
inline constexpr int kMaxCyclicPerNet = 32;
struct CyclicSends {
  std::array<uint32_t, kMaxCyclicPerNet> ids;
  std::array<uint32_t, kMaxCyclicPerNet> periods;  // SETSIG hands a running one its new payload
  int32_t count;
};

// A payload of a database message, as SETSIG leaves it.
using SignalPayload = std::array<uint8_t, 8>;

// A net's diagnostic channel (USEDIAG) and the service of its last request: WAITDIAG judges
// only an answer to it and waits through its response pending replies.
struct DiagChannel {
  bool open;
  uint32_t requestId;
  uint32_t responseId;
  int32_t padding;  // isotp::kNoPadding: frames as short as their content
  uint32_t p2StarMs;
  uint8_t blockSize;  // what Kaprel's flow control asks of a controller's long response
  uint8_t separation;
  bool requested;  // a request was sent since the channel opened
  bool keeping;    // DIAGKEEP sends its tester present
  uint8_t service;
};

struct RunState {
  std::array<int64_t, kVariableCount> variables;  // VAR0 is also LastResult
  int32_t currentInstruction;
  int32_t currentLogFlag;
  // Per counted FOR, by instruction index: its direction, and whether it has stored its start
  // value and counts (the loop-start flag cleared). Zero, as InitRunState leaves it, is the flag
  // as the parser sets it: the next test starts afresh. The program stays as parsed.
  std::array<int8_t, kMaxInstructions> forDirection;  // FOR_COUNT_UP or FOR_COUNT_DOWN
  std::array<uint8_t, kMaxInstructions> forCounting;

  std::array<IoRuntime, kMaxDefinitions> io;
  std::array<int32_t, kCanNets> canNets;
  CanIdFilter canFilter;
  std::array<CyclicSends, kCanNets> cyclic;
  std::array<CanIdFilter, kCanNets> receiveFilter;  // what the last receive on each net was given
  std::array<DiagChannel, kCanNets> diag;
  // Each net's current payload of each database message (net × messages + message), from the
  // start values on: sized before the run, so that SETSIG never allocates.
  std::vector<SignalPayload> signalPayloads;
  isotp::Reassembly diagResponse;  // what WAITDIAG receives, on whichever net
  std::array<int32_t, kMaxDefinitions> memories;
  std::array<int32_t, kRs485Nets> rs485Nets;
  std::array<int32_t, kMaxDefinitions> clocks;
  std::array<int32_t, kMaxDefinitions> interrupts;

  char expectationText[256];
  platform::Clock clock;        // what SLEEP and the IO waits measure time with
  uint32_t instructionStartMs;  // when the current instruction started, kept for a verdict sink
  RandomSource random = platform::Random32;
};

// The -iowait setting.
struct IoWait {
  bool enabled = false;
  uint32_t ms = 0;
};

// What an executed instruction works with. Every device handler resolves operands (the state,
// the model's ranges), calls its library (the bindings) and writes a verdict line (the log, its
// statement's row in the model, the sink), so the context is what each of them uses, not more.
struct RunContext {
  const ProgramModel& model;  // as parsed: the run writes nothing into it
  RunState& state;
  LogFile& log;
  Backends& backends;
  IoWait ioWait;
  VerdictSink verdicts = {};  // the verdicts CI asked for (-junit, -exitcode); no record: none
};

// Brings the run-time state to its start values: variables, verdict, handles, filter, history.
void InitRunState(RunContext& ctx);

// The loop-start flag of the FOR at `index` as the -dbg dump shows word 7: 1 when its next test
// starts afresh, 0 while it counts.
inline Word LoopStartFlag(const RunState& state, uint32_t index) {
  return state.forCounting[index] ? 0 : 1;
}

// The verdict of the last judged instruction, kept in VAR0.
inline void SetLastResult(RunState& state, bool pass) {
  state.variables[0] = pass ? 1 : 0;
}

}  // namespace kaprel

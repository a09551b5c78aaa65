// Where a run's verdicts go besides the log: the CI report, when one was asked for. The run core
// hands each verdict to whatever the driver installed here and knows nothing of the report.
#pragma once

#include <cstdint>
#include <string_view>

#include "script/program_model.h"

namespace kaprel {

// kSkipped: an instruction that does nothing when run, which CI must not count as a pass.
enum class VerdictKind { kSuccess, kFail, kTimeout, kSkipped };

// The instruction a verdict belongs to: its index in the table, its statement, and how long it
// had run when the verdict was reached.
struct VerdictPlace {
  uint32_t instruction;
  const ParsedLine* line;
  uint32_t elapsedMs;
};

struct JudgedVerdict {
  VerdictKind kind;
  std::string_view text;
  VerdictPlace place;
};

struct VerdictSink {
  void (*record)(void* context, const JudgedVerdict& verdict) = nullptr;  // null: no sink
  // A library or entry point that was missing while the run went on: its cause names it and
  // the loader's reason.
  void (*survivedFault)(void* context, const VerdictPlace& place, std::string_view cause) = nullptr;
  void* context = nullptr;
  // An instruction that starts now: should the run end inside it, CI names it (-junit).
  void (*started)(void* context, const VerdictPlace& place) = nullptr;
};

}  // namespace kaprel

// Verdict and comment lines of the instruction being executed, written only while its log
// flag is set (a statement written with "!" runs quietly), and never once a setup fault has
// stopped the run: the handler that met it still finishes, but its line must not appear.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "run/run_state.h"
#include "run/verdict_sink.h"
#include "script/catalogue.h"

namespace kaprel {

inline LineOrigin CurrentOrigin(const RunContext& ctx) {
  const ParsedLine& line = ctx.model.lines[static_cast<size_t>(ctx.state.currentInstruction)];
  return LineOrigin{line.row, MnemonicOf(line.opcode)};
}

inline bool Reporting(const RunContext& ctx) {
  return ctx.state.currentLogFlag && !ctx.backends.fault.pending;
}

// CI counts every verdict, quiet ones too: a "!" keeps a line out of the log, not a failure out
// of the report.
inline VerdictPlace CurrentPlace(const RunContext& ctx) {
  const uint32_t index = static_cast<uint32_t>(ctx.state.currentInstruction);
  return VerdictPlace{index, &ctx.model.lines[index],
                      platform::MonotonicMs(ctx.state.clock) - ctx.state.instructionStartMs};
}

inline void Record(RunContext& ctx, VerdictKind kind, std::string_view text) {
  if (ctx.verdicts.record != nullptr && !ctx.backends.fault.pending) {
    ctx.verdicts.record(ctx.verdicts.context, JudgedVerdict{kind, text, CurrentPlace(ctx)});
  }
}

inline void ReportSuccess(RunContext& ctx, std::string_view text) {
  Record(ctx, VerdictKind::kSuccess, text);
  if (Reporting(ctx)) LogSuccess(ctx.log, CurrentOrigin(ctx), text);
}

inline void ReportFail(RunContext& ctx, std::string_view text) {
  Record(ctx, VerdictKind::kFail, text);
  if (Reporting(ctx)) LogFail(ctx.log, CurrentOrigin(ctx), text);
}

inline void ReportTimeout(RunContext& ctx, std::string_view text) {
  Record(ctx, VerdictKind::kTimeout, text);
  if (Reporting(ctx)) LogNotify(ctx.log, CurrentOrigin(ctx), text);
}

// A check that passes without a line of its own (a READMEM that reads what it expects).
inline void PassSilently(RunContext& ctx) {
  Record(ctx, VerdictKind::kSuccess, "");
}

// An instruction that does nothing when run: no line, and in the CI report a skipped case.
inline void ReportSkipped(RunContext& ctx) {
  Record(ctx, VerdictKind::kSkipped, "does nothing when run");
}

// Writes the line for a verdict and returns it as the handler's result.
inline int32_t Verdict(RunContext& ctx, bool pass, std::string_view text) {
  if (pass) {
    ReportSuccess(ctx, text);
  } else {
    ReportFail(ctx, text);
  }
  return pass ? 1 : 0;
}

}  // namespace kaprel

// Verdict and comment lines of the instruction being executed, written only while its log
// flag is set (a statement written with "!" runs quietly).
#pragma once

#include <string_view>

#include "engine/run_state.h"
#include "script/catalogue.h"

namespace kaprel {

inline LineOrigin CurrentOrigin(const RunContext& ctx) {
  const ParsedLine& line = ctx.model.lines[static_cast<size_t>(ctx.state.currentInstruction)];
  return LineOrigin{line.row, MnemonicOf(line.opcode)};
}

inline void ReportSuccess(RunContext& ctx, std::string_view text) {
  if (ctx.state.currentLogFlag) LogSuccess(ctx.log, CurrentOrigin(ctx), text);
}

inline void ReportFail(RunContext& ctx, std::string_view text) {
  if (ctx.state.currentLogFlag) LogFail(ctx.log, CurrentOrigin(ctx), text);
}

inline void ReportTimeout(RunContext& ctx, std::string_view text) {
  if (ctx.state.currentLogFlag) LogNotify(ctx.log, CurrentOrigin(ctx), text);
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

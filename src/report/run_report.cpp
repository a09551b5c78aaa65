#include "report/run_report.h"

#include <string>

#include "engine/run_state.h"
#include "script/catalogue.h"

namespace kaprel {

namespace {

const ParsedLine& CurrentLine(const RunContext& ctx) {
  return ctx.model.lines[static_cast<size_t>(ctx.state.currentInstruction)];
}

// "READIO line 29 LAMP", and " #2" from the second time a loop judges the same statement.
std::string CaseName(const ParsedLine& line, uint32_t pass) {
  std::string name = MnemonicOf(line.opcode);
  name.append(" line ").append(std::to_string(line.line));
  if (line.firstParameter[0] != '\0') name.append(" ").append(line.firstParameter);
  if (pass > 1) name.append(" #").append(std::to_string(pass));
  return name;
}

JUnitCase CaseOf(RunReport& report, const RunContext& ctx, const std::string& name) {
  const ParsedLine& line = CurrentLine(ctx);
  const uint32_t elapsed = platform::MonotonicMs(ctx.state.clock) - report.instructionStartMs;
  return JUnitCase{name,
                   report.scriptNames[static_cast<size_t>(line.file)],
                   line.line,
                   elapsed,
                   JUnitOutcome::kPassed,
                   "",
                   "",
                   ""};
}

int SuiteOf(const RunReport& report, const RunContext& ctx) {
  return report.suiteOfScript[static_cast<size_t>(CurrentLine(ctx).file)];
}

}  // namespace

void RecordVerdict(RunReport& report, const RunContext& ctx, VerdictKind kind,
                   std::string_view text) {
  ++(kind == VerdictKind::kSuccess ? report.counts.success
     : kind == VerdictKind::kFail  ? report.counts.fail
                                   : report.counts.timeout);
  if (report.junit == nullptr) return;
  uint32_t& pass = report.passes[static_cast<size_t>(ctx.state.currentInstruction)];
  ++pass;
  const std::string name = CaseName(CurrentLine(ctx), pass);
  JUnitCase c = CaseOf(report, ctx, name);
  if (kind != VerdictKind::kSuccess) {
    c.outcome = JUnitOutcome::kFailure;
    c.type = kind == VerdictKind::kFail ? "FAIL" : "timeout";
    c.message = text;
  }
  JUnitAddCase(*report.junit, SuiteOf(report, ctx), c);
}

void RecordSetupFault(RunReport& report, const RunContext& ctx, std::string_view cause) {
  if (report.junit == nullptr) return;
  const std::string name = CaseName(CurrentLine(ctx), 1);
  JUnitCase c = CaseOf(report, ctx, name);
  c.outcome = JUnitOutcome::kError;
  c.type = "setup";
  c.message = cause;
  JUnitAddCase(*report.junit, SuiteOf(report, ctx), c);
}

void MirrorLogLine(void* context, std::string_view line) {
  RunReport& report = *static_cast<RunReport*>(context);
  if (report.junit == nullptr || report.run == nullptr) return;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  JUnitAddOutput(*report.junit, SuiteOf(report, *report.run), line);
}

}  // namespace kaprel

#include "driver/ci_outputs.h"

#include <cstdio>
#include <string>

#include "base/decimal.h"
#include "base/text.h"
#include "driver/console.h"
#include "run/verdict_lines.h"

namespace kaprel {

bool AskedForExitCodes(std::span<const std::string_view> args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (EqualsIgnoringCase(args[i], "-exitcode")) return true;
  }
  return false;
}

namespace {

void AddInputError(JUnitReport& junit, const GivenFile& given, int suite) {
  std::string_view problem = given.problem;
  problem.remove_suffix(1);  // its last line break
  JUnitAddCase(junit, suite,
               JUnitCase{given.name, given.name, 0, 0, JUnitOutcome::kError, "input",
                         problem.substr(problem.rfind('\n') + 1), given.problem});
}

// "FAIL: Instruction READIO. <text>", as the log says it, at the statement's line in its file.
void WriteGnuVerdict(const ReportedRun& reported, const JudgedVerdict& verdict) {
  const ParsedLine& line = *verdict.place.line;
  std::string text = verdict.kind == VerdictKind::kFail ? "FAIL" : "timeout";
  text.append(": Instruction ").append(MnemonicOf(line.opcode)).append(". ").append(verdict.text);
  WriteGnuError(reported.gnuScripts[static_cast<size_t>(line.file)], line.line, text);
}

void RecordVerdictForCi(void* context, const JudgedVerdict& verdict) {
  const ReportedRun& reported = *static_cast<const ReportedRun*>(context);
  if (reported.report != nullptr) {
    // The named cases' tallies too are what an interruption finishes the report with.
    const JUnitReport* junit = reported.report->junit;
    const auto held = HoldOutput(junit != nullptr ? junit->lock : nullptr);
    RecordVerdict(*reported.report, verdict);
  }
  const bool failed = verdict.kind == VerdictKind::kFail || verdict.kind == VerdictKind::kTimeout;
  if (failed && !reported.gnuScripts.empty()) WriteGnuVerdict(reported, verdict);
}

void RecordSurvivedFaultForCi(void* context, const VerdictPlace& place, std::string_view cause) {
  const ReportedRun& reported = *static_cast<const ReportedRun*>(context);
  if (reported.report != nullptr) RecordSurvivedFault(*reported.report, place, cause);
}

void RecordStartForCi(void* context, const VerdictPlace& place) {
  RecordStart(*static_cast<const ReportedRun*>(context)->report, place);
}

void MirrorLogLineToReport(void* context, std::string_view line) {
  const ReportedRun& reported = *static_cast<const ReportedRun*>(context);
  const RunContext& ctx = *reported.run;
  const ParsedLine& current = ctx.model.lines[static_cast<size_t>(ctx.state.currentInstruction)];
  RecordLogLine(*reported.report, current.file, line);
}

}  // namespace

bool StartReport(CommandLine& cl, ParsePhase& phase, CiReport& report) {
  std::string reason;
  if (!JUnitBegin(report.junit, cl.junitPath, &reason)) {
    platform::ErrorLine("Could not create the report " + std::string(cl.junitPath) + ": " + reason);
    return false;
  }
  report.run.junit = &report.junit;
  size_t opened = 0;
  for (const GivenFile& given : cl.given) {
    if (!given.script) continue;
    const int suite = JUnitAddSuite(report.junit, given.name);
    if (!given.problem.empty()) {
      AddInputError(report.junit, given, suite);
    } else if (opened < cl.scriptNames.size()) {
      report.run.scriptNames[opened] = given.name;
      report.run.suiteOfScript[opened++] = suite;
    }
  }
  for (const GivenFile& given : cl.given) {
    if (!given.script && !given.problem.empty()) {
      AddInputError(report.junit, given, JUnitSuiteOf(report.junit, given.name));
    }
  }
  for (const ParseError& error : phase.errors) {  // so far, only message files have reported
    std::string message = FormatParseError(error);
    message.pop_back();
    JUnitAddCase(report.junit, JUnitSuiteOf(report.junit, error.file),
                 JUnitCase{"line " + std::to_string(error.line), error.file, error.line, 0,
                           JUnitOutcome::kError, "parse", message, ""});
  }
  phase.junit = &report.junit;
  report.run.namedCases = &phase.namedCases;
  return true;
}

void ReportIncludedFiles(const SourceFiles& sources, int scripts, RunReport& run) {
  for (size_t n = static_cast<size_t>(scripts); n < static_cast<size_t>(sources.count); ++n) {
    run.scriptNames[n] = sources.names[n];
    run.suiteOfScript[n] = run.suiteOfScript[static_cast<size_t>(sources.topScript[n])];
  }
}

void AddPresetProperties(JUnitReport& junit, const PresetVariables& presets,
                         const DeclaredParameters& parameters) {
  for (size_t n = 0; n < presets.given.size(); ++n) {
    if (!presets.given[n]) continue;
    TextBuffer<24> value;
    AppendDecimal(value, presets.values[n]);
    JUnitAddProperty(junit, PresetName(static_cast<int>(n)).view(), value.view());
  }
  for (int k = 0; k < parameters.count; ++k) {
    const DeclaredParameter& p = parameters.list[static_cast<size_t>(k)];
    const size_t n = static_cast<size_t>(p.variable);
    if (!presets.given[n]) continue;  // the run stops on a parameter no value was found for
    TextBuffer<40> value;
    AppendDecimal(value, presets.values[n]);
    if (presets.byDefault[n]) value.Append(" (default)");
    JUnitAddProperty(junit, p.name, value.view());
  }
}

void RecordParameterProblem(RunReport& run, std::string_view problem) {
  JUnitAddCase(*run.junit, run.suiteOfScript[0],
               JUnitCase{"parameters", run.scriptNames[0], 0, 0, JUnitOutcome::kError, "input",
                         problem, ""});
}

bool StartTrace(const CommandLine& cl, CanTrace& trace) {
  std::string reason;
  if (OpenCanTrace(trace, std::string(cl.tracePath).c_str(), &reason)) return true;
  platform::ErrorLine("Could not create the trace " + std::string(cl.tracePath) + ": " + reason);
  return false;
}

void FinishTrace(const CommandLine& cl, CanTrace& trace) {
  CloseCanTrace(trace);
  if (trace.writeError != 0) {
    platform::ErrorLine("Could not write the trace " + std::string(cl.tracePath) + ": " +
                        platform::ErrorText(trace.writeError));
  }
}

void FinishReport(CiReport& report, std::string_view interruption) {
  RecordNamedCases(report.run);
  std::string reason;
  const bool written = interruption.empty()
                           ? JUnitFinish(report.junit, &reason)
                           : JUnitFinishInterrupted(report.junit, interruption, &reason);
  if (!written) {
    platform::ErrorLine("Could not write the report " + report.junit.path + ": " + reason);
  }
}

bool AnyInputUnread(const CommandLine& cl) {
  for (const GivenFile& given : cl.given) {
    if (!given.problem.empty()) return true;
  }
  return false;
}

void PrintVerdicts(const VerdictCounts& counts) {
  TextBuffer<160> line;
  line.Appendf("\nVerdicts: %llu SUCCESS, %llu FAIL, %llu timeout",
               static_cast<unsigned long long>(counts.success),
               static_cast<unsigned long long>(counts.fail),
               static_cast<unsigned long long>(counts.timeout));
  // Only a run that met any says so: the line of every other run stays as it was.
  if (counts.skipped > 0) {
    line.Appendf(", %llu skipped", static_cast<unsigned long long>(counts.skipped));
  }
  line.Append(".");
  Print(line.view());
}

ExitStatus StatusAfterRun(const RunReport& report) {
  if (report.setupFaults > 0) return kExitSetupFault;
  return report.counts.fail + report.counts.timeout > 0 ? kExitFailed : kExitPassed;
}

void RecordUnwritableLog(CiReport& report, std::string_view name, std::string_view problem) {
  JUnitAddCase(report.junit, JUnitSuiteOf(report.junit, name),
               JUnitCase{name, name, 0, 0, JUnitOutcome::kError, "input", problem, ""});
}

void AttachReport(ReportedRun& reported, RunContext& ctx, LogFile& log) {
  ctx.verdicts = VerdictSink{.record = RecordVerdictForCi,
                             .survivedFault = RecordSurvivedFaultForCi,
                             .context = &reported};
  if (reported.report == nullptr || reported.report->junit == nullptr) return;
  ctx.verdicts.started = RecordStartForCi;
  log.mirror = MirrorLogLineToReport;
  log.mirrorContext = &reported;
}

void RecordSetupFaultOfRun(RunReport& report, const RunContext& ctx) {
  RecordSetupFault(report, CurrentPlace(ctx), ctx.backends.fault.cause);
}

}  // namespace kaprel

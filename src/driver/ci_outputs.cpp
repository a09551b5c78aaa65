/*
 * Carries a run's outcome to CI as a JUnit report, a bus trace, GNU error lines and an exit
 * status. StartReport opens the report and maps scripts to suites; ReportIncludedFiles extends
 * that map once the scripts are read. AttachReport then installs callbacks that feed verdicts and
 * log lines into the report while the program runs, and FinishReport writes it out. The callbacks
 * that change the tallies hold the report's lock, because an interruption may finish the same
 * report.
 */
#include "driver/ci_outputs.h"

#include <cstdio>
#include <string>

#include "base/decimal.h"
#include "base/text.h"
#include "driver/console.h"
#include "run/verdict_lines.h"

namespace kaprel {

// Starts at 1 because the first argument is the program itself.
bool AskedForExitCodes(std::span<const std::string_view> args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (EqualsIgnoringCase(args[i], "-exitcode")) return true;
  }
  return false;
}

namespace {

void AddInputError(JUnitReport& junit, const GivenFile& given, int suite) {
  std::string_view problem = given.problem;
  // The problem must not be empty here, and both callers check that. The case's message is the
  // last line of the text: "a\nb\n" gives "b", and a text of one line is taken whole, since
  // rfind's npos plus 1 is 0.
  problem.remove_suffix(1);  // its last line break
  JUnitAddCase(junit, suite,
               JUnitCase{given.name, given.name, 0, 0, JUnitOutcome::kError, "input",
                         problem.substr(problem.rfind('\n') + 1), given.problem});
}

// A script's path in the report: with -junit-base, relative to that folder when inside it.
std::string_view ReportedName(const CommandLine& cl, std::string_view path) {
  std::string_view base = cl.junitBase;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\'))
    base.remove_suffix(1);
  // The size test guarantees a character after the base and at least one more behind it. With base
  // "ci/", trimmed to "ci", the path "ci/a.txt" becomes "a.txt", while "cinema/a.txt" fails the
  // separator test below and stays whole.
  if (base.empty() || !path.starts_with(base) || path.size() <= base.size() + 1) return path;
  const char separator = path[base.size()];
  if (separator != '/' && separator != '\\') return path;
  return path.substr(base.size() + 1);
}

// "FAIL: Instruction READIO. <text>", as the log says it, at the statement's line in its file.
void WriteGnuVerdict(const ReportedRun& reported, const JudgedVerdict& verdict) {
  const ParsedLine& line = *verdict.place.line;
  // Anything but a FAIL is worded as a time-out, so the caller must let just those two kinds
  // through.
  std::string text = verdict.kind == VerdictKind::kFail ? "FAIL" : "timeout";
  text.append(": Instruction ").append(MnemonicOf(line.opcode)).append(". ").append(verdict.text);
  WriteGnuError(reported.gnuScripts[static_cast<size_t>(line.file)], line.line, text);
}

void RecordVerdictForCi(void* context, const JudgedVerdict& verdict) {
  const ReportedRun& reported = *static_cast<const ReportedRun*>(context);
  // Null when the callbacks were installed for GNU lines alone. The lock is held for this block
  // and released before the GNU line is written.
  if (reported.report != nullptr) {
    // The named cases' tallies too are what an interruption finishes the report with.
    const JUnitReport* junit = reported.report->junit;
    const auto held = HoldOutput(junit != nullptr ? junit->lock : nullptr);
    RecordVerdict(*reported.report, verdict, reported.run->backends.survived.pending);
  }
  const bool failed = verdict.kind == VerdictKind::kFail || verdict.kind == VerdictKind::kTimeout;
  if (failed && !reported.gnuScripts.empty()) WriteGnuVerdict(reported, verdict);
}

void RecordSurvivedFaultForCi(void* context, const VerdictPlace& place, std::string_view cause) {
  const ReportedRun& reported = *static_cast<const ReportedRun*>(context);
  if (reported.report == nullptr) return;
  const JUnitReport* junit = reported.report->junit;
  const auto held = HoldOutput(junit != nullptr ? junit->lock : nullptr);
  // The reason is in the log too, where the lab reads what happened, not only on standard error.
  if (RecordSurvivedFault(*reported.report, place, cause))
    LogComment(reported.run->log, "SETUP", cause);
}

void RecordStartForCi(void* context, const VerdictPlace& place) {
  // Neither pointer is tested: AttachReport installs this callback after it has found both the
  // report and its JUnit part.
  RunReport& report = *static_cast<const ReportedRun*>(context)->report;
  // The named case the run is in is what an interruption finishes the report with.
  const auto held = HoldOutput(report.junit->lock);
  RecordStart(report, place);
}

void MirrorLogLineToReport(void* context, std::string_view line) {
  const ReportedRun& reported = *static_cast<const ReportedRun*>(context);
  const RunContext& ctx = *reported.run;
  // A log line carries no place of its own, so the instruction being executed tells which file,
  // and so which suite, it belongs to.
  const ParsedLine& current = ctx.model.lines[static_cast<size_t>(ctx.state.currentInstruction)];
  RecordLogLine(*reported.report, current.file, line);
}

}  // namespace

bool StartReport(const ProgramModel& model, CommandLine& cl, ParsePhase& phase, CiReport& report) {
  std::string reason;
  if (!JUnitBegin(report.junit, cl.junitPath, &reason)) {
    platform::ErrorLine("Could not create the report " + std::string(cl.junitPath) + ": " + reason);
    return false;
  }
  report.run.junit = &report.junit;
  report.junit.variant =
      cl.variant.empty() ? VariantOfSets(model, cl.setArguments) : std::string(cl.variant);
  // Counts the scripts that could be read, to keep step with `cl.scriptNames`. If the first of two
  // scripts is unreadable, it gets a suite holding its error, and the second one's suite is stored
  // at index 0.
  size_t opened = 0;
  for (const GivenFile& given : cl.given) {
    if (!given.script) continue;
    const std::string_view name = ReportedName(cl, given.name);
    const int suite = JUnitAddSuite(report.junit, name);
    if (!given.problem.empty()) {
      AddInputError(report.junit, given, suite);
    } else if (opened < cl.scriptNames.size()) {
      report.run.scriptNames[opened] = name;
      report.run.suiteOfScript[opened++] = suite;
    }
  }
  // A second pass, so that the suites of all scripts are added before an unreadable file of
  // another kind asks for one.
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
  // ReadScripts sets the current suite for a script when this pointer is set, so it must be in
  // place before the scripts are read.
  phase.junit = &report.junit;
  report.run.namedCases = &phase.namedCases;
  return true;
}

void ReportIncludedFiles(const CommandLine& cl, const SourceFiles& sources, RunReport& run) {
  // Included files stand after the command line's scripts. With 2 scripts and 3 sources, n is 2,
  // and if topScript[2] is 1 the file shares the suite of the second script.
  for (size_t n = static_cast<size_t>(cl.scriptCount); n < static_cast<size_t>(sources.count);
       ++n) {
    run.scriptNames[n] = ReportedName(cl, sources.names[n]);
    run.suiteOfScript[n] = run.suiteOfScript[static_cast<size_t>(sources.topScript[n])];
  }
}

void AddPresetProperties(JUnitReport& junit, const PresetVariables& presets,
                         const DeclaredParameters& parameters) {
  // A variable that belongs to a declared parameter is listed twice: here under its variable name
  // and below under the parameter's own.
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
  // Needs at least one script that was read, since entry 0 is filled by StartReport; RunDriver
  // ends earlier when there is none.
  JUnitAddCase(*run.junit, run.suiteOfScript[0],
               JUnitCase{"parameters", run.scriptNames[0], 0, 0, JUnitOutcome::kError, "input",
                         problem, ""});
}

bool StartTrace(const CommandLine& cl, CanTrace& trace) {
  std::string reason;
  // The path is a view, which need not end in a NUL, so it is copied before it is passed as a C
  // string.
  if (OpenCanTrace(trace, std::string(cl.tracePath).c_str(), &reason)) return true;
  platform::ErrorLine("Could not create the trace " + std::string(cl.tracePath) + ": " + reason);
  return false;
}

void FinishTrace(const CommandLine& cl, CanTrace& trace) {
  // Closed before the error is looked at, so that an error met while closing is told as well. It
  // is printed but does not change the exit status.
  CloseCanTrace(trace);
  if (trace.writeError != 0) {
    platform::ErrorLine("Could not write the trace " + std::string(cl.tracePath) + ": " +
                        platform::ErrorText(trace.writeError));
  }
}

void FinishReport(CiReport& report, std::string_view interruption) {
  // Comes before either way of finishing, so an interrupted report includes the named cases too.
  // No lock is taken here; RunDriver holds it around its call.
  NoteNamedCases(report.run);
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
  // Four counts of 20 digits, the longest a 64-bit number can be, and 47 characters of text make
  // 127, so the line fits.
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

// The order of the tests is the ranking. With 3 passes and 1 time-out the status is 1; a setup
// fault would make it 3. A run whose verdicts were all skipped has no success and ends with 2, but
// with -parse the same counts give 0.
ExitStatus StatusAfterRun(const RunReport& report, bool executed) {
  if (report.setupFaults > 0) return kExitSetupFault;
  const VerdictCounts& counts = report.counts;
  if (counts.fail + counts.timeout > 0) return kExitFailed;
  // A run that judged nothing tested nothing: a CI job must not pass on an empty script.
  if (executed && counts.success == 0) return kExitNothingRan;
  return kExitPassed;
}

// The log's name serves as suite and case alike, which keeps the error apart from the scripts' own
// cases.
void RecordUnwritableLog(CiReport& report, std::string_view name, std::string_view problem) {
  JUnitAddCase(report.junit, JUnitSuiteOf(report.junit, name),
               JUnitCase{name, name, 0, 0, JUnitOutcome::kError, "input", problem, ""});
}

void AttachReport(ReportedRun& reported, RunContext& ctx, LogFile& log) {
  ctx.verdicts = VerdictSink{.record = RecordVerdictForCi,
                             .survivedFault = RecordSurvivedFaultForCi,
                             .context = &reported};
  // With -exitcode alone the verdicts are still counted, but there is no JUnit part to take case
  // starts or log lines. `reported` is handed over by address, so it must outlive the run;
  // RunPhase clears the mirror before its own goes out of scope.
  if (reported.report == nullptr || reported.report->junit == nullptr) return;
  ctx.verdicts.started = RecordStartForCi;
  log.mirror = MirrorLogLineToReport;
  log.mirrorContext = &reported;
}

void RecordSetupFaultOfRun(RunReport& report, const RunContext& ctx) {
  // The place is taken from the run's present state, so call this while the context still stands
  // at the instruction that failed.
  RecordSetupFault(report, CurrentPlace(ctx), SetupFaultText(ctx.backends.fault));
}

}  // namespace kaprel

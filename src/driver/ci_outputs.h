// What CI is told besides the console and the log: the exit status with -exitcode, the JUnit
// report with -junit, and the bus trace with -trace.
#pragma once

#include <span>
#include <string_view>

#include "driver/options.h"
#include "report/junit.h"
#include "report/run_report.h"
#include "run/run_state.h"
#include "trace/can_trace.h"

namespace kaprel {

// What the exit status says with -exitcode.
enum ExitStatus : int {
  kExitPassed = 0,      // the run executed and every verdict passed
  kExitFailed = 1,      // a FAIL or a time-out
  kExitNothingRan = 2,  // a refused command line, an unreadable file, parse errors
  kExitSetupFault = 3,  // a back-end library or entry point missing
};

// -exitcode is looked for before anything else, so that a command line refused before the scan
// reaches it still ends with the status that says so.
bool AskedForExitCodes(std::span<const std::string_view> args);

// The report's side of a run.
struct CiReport {
  JUnitReport junit;
  RunReport run;
};

// Creates the report and enters what the scan found: a suite for every script given with -i,
// an error for every file that could not be read, and one for every report of a message file.
bool StartReport(const ProgramModel& model, CommandLine& cl, ParsePhase& phase, CiReport& report);

// Names each file the scripts included, and gives it the suite of the script it was read for.
void ReportIncludedFiles(const CommandLine& cl, const SourceFiles& sources, RunReport& run);

// Every value stored before the first instruction as a property "VARn", and every declared
// parameter by its name, its value followed by " (default)" when no -set gave it.
void AddPresetProperties(JUnitReport& junit, const PresetVariables& presets,
                         const DeclaredParameters& parameters);

// A -set that names no parameter, or a required parameter no -set gives: an input error of the
// first script's suite.
void RecordParameterProblem(RunReport& run, std::string_view problem);
// Writes the report; for a run that was interrupted, with the interrupted case, whose message
// `interruption` is.
void FinishReport(CiReport& report, std::string_view interruption = {});

// A log file the run could not create, with the system's reason.
void RecordUnwritableLog(CiReport& report, std::string_view name, std::string_view problem);

// The bus trace is created before anything runs, so that a path it cannot have stops the run
// before it judges anything unrecorded.
bool StartTrace(const CommandLine& cl, CanTrace& trace);
void FinishTrace(const CommandLine& cl, CanTrace& trace);

// Hands the run's verdicts, and with -junit its log lines, to the report while it runs, and
// with -gnu-errors writes each FAIL and time-out on standard error in GNU form.
struct ReportedRun {
  RunReport* report;  // null without -junit and -exitcode
  const RunContext* run;
  std::span<const std::string_view> gnuScripts;  // the script files as given; empty: no GNU lines
};
void AttachReport(ReportedRun& reported, RunContext& ctx, LogFile& log);

// The setup fault that stopped the run, at the instruction that met it.
void RecordSetupFaultOfRun(RunReport& report, const RunContext& ctx);

bool AnyInputUnread(const CommandLine& cl);
void PrintVerdicts(const VerdictCounts& counts);
// A library missing while the run went on outweighs the verdicts: they tested without it. A run
// that `executed` its instructions (not -parse) and judged nothing ran nothing.
ExitStatus StatusAfterRun(const RunReport& report, bool executed);

}  // namespace kaprel

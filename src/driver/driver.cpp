#include "driver/driver.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/decimal.h"
#include "base/text.h"
#include "devices/devices.h"
#include "driver/ci_outputs.h"
#include "driver/console.h"
#include "driver/interruption.h"
#include "driver/options.h"
#include "engine/dispatcher.h"
#include "log/log.h"
#include "script/parser.h"

namespace kaprel {

namespace {
void RunWholeProgram(RunContext& ctx) {
  RunProgram(ctx);
}
}  // namespace

const DriverPhases kRealPhases = {ParseStatement, InitRunState, ExecuteInstruction,
                                  RunWholeProgram};

namespace {

// ---- Log file ----

// Creates the log file; answers false when the default name would be too long, or, with the CI
// options, when the file cannot be created (`problem` says why).
bool CreateLogFile(CommandLine& cl, LogFile& log, std::string* problem) {
  if (!cl.customLogName) {
    platform::UtcTime now = platform::NowUtc();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d_%d_%d_%d_%d_%d", now.month, now.day, now.hour,
                  now.minute, now.second, now.millisecond);
    cl.logName = "Log_" + cl.namePrefix + stamp + (cl.html ? ".html" : ".txt");
    if (cl.logName.size() > kMaxLogFileName) {
      Refuse("Log file name too long (limit is 255 characters).\n");
      return false;
    }
  }
  int error = 0;
  log.file = platform::CreateForWriting(cl.logName.c_str(), &error);
  if (!log.file.valid()) {
    Printf("CreateFile failed with error:%d\n", error);
    Print("Can not create default log file.\n");
    // A run for CI would otherwise pass with every line of its log lost.
    if (cl.exitCodes || !cl.junitPath.empty()) {
      *problem = "Could not create the log " + cl.logName + ": " + platform::ErrorText(error);
      platform::ErrorLine(*problem);
      return false;
    }
  }
  log.html = cl.html;
  log.verbose = cl.verbose;
  return true;
}

// ---- Run phase ----

// "#(row):" and words 0 to word 0, each as the signed decimal of its low 32 bits; an included
// file's instruction also says where it stands, since its row runs on from its includer's.
void PrintDump(const RunContext& ctx, uint32_t index, const SourceFiles& sources) {
  const ProgramModel& model = ctx.model;
  const Instruction in = InstructionAsRun(ctx, index);
  TextBuffer<512> line;
  line.Append("#(");
  AppendDecimal(line, model.lines[index].row);
  line.Append("):");
  const Word last = in[W_LAST] < 0                    ? 0
                    : in[W_LAST] >= kInstructionWords ? kInstructionWords - 1
                                                      : in[W_LAST];
  for (Word k = 0; k <= last; ++k) {
    AppendDecimal(line, static_cast<int32_t>(ValueOf(in[static_cast<size_t>(k)])));
    line.Append(" ");
  }
  const ParsedLine& parsed = model.lines[index];
  if (parsed.file >= sources.scripts) {
    line.Append(" (");
    line.Append(sources.names[static_cast<size_t>(parsed.file)]);
    line.Append(":");
    AppendDecimal(line, parsed.line);
    line.Append(")");
  }
  line.Append("\n");
  Print(line.view());
}

// What -set gave, stored over the start values.
void StorePresets(const PresetVariables& presets, RunState& state) {
  for (size_t n = 0; n < presets.given.size(); ++n) {
    if (presets.given[n]) state.variables[n] = presets.values[n];
  }
}

// The values -set gave, as the log's first line: "VAR1=5, VAR2=-3". The line has room for 64 of
// them; past that, the next 64 go on a line of their own rather than be cut off.
void LogPresets(LogFile& log, const PresetVariables& presets) {
  constexpr int kPerLine = 64;
  TextBuffer<kPerLine * 32> text;
  int onLine = 0;
  for (size_t n = 0; n < presets.given.size(); ++n) {
    if (!presets.given[n]) continue;
    if (onLine == kPerLine) {
      LogComment(log, "SET", text.view());
      text = {};
      onLine = 0;
    }
    if (onLine++ > 0) text.Append(", ");
    text.Append(PresetName(static_cast<int>(n)).view());
    text.Append("=");
    AppendDecimal(text, presets.values[n]);
  }
  LogComment(log, "SET", text.view());
}

// Reads the command line's scripts, and the files they include, into the model; answers the
// number of the last script's last line, where a block left open is reported.
int32_t ReadScripts(ParsePhase& phase, ProgramModel& model, CommandLine& cl,
                    const DriverPhases& phases, CiReport* report) {
  BeginSources(phase, std::span(cl.scriptNames).first(static_cast<size_t>(cl.scriptCount)));
  int32_t lastLine = 1;
  for (int i = 0; i < cl.scriptCount; ++i) {
    const size_t k = static_cast<size_t>(i);
    model.currentFile = i;
    if (phase.junit != nullptr) phase.suite = report->run.suiteOfScript[k];
    lastLine = ReadScriptFile(phase, model, cl.scripts[k], cl.scriptNames[k], phases);
    platform::CloseFile(cl.scripts[k]);
  }
  return lastLine;
}

// Runs the table; answers false when a setup fault stopped the run (its texts are printed).
bool RunPhase(ProgramModel& model, CommandLine& cl, LogFile& log, const DriverPhases& phases,
              RunReport* report, CanTrace* trace, OpenOutputs& open, const SourceFiles& sources) {
  auto state = std::make_unique<RunState>();
  Backends backends;
  backends.canTrace = trace;
  backends.setupFaultsStopRun = cl.exitCodes || !cl.junitPath.empty();
  RunContext ctx{model, *state, log, backends, cl.ioWait, {}};
  phases.initRunState(ctx);
  StorePresets(cl.presets, *state);
  Publish(open, &OpenOutputs::run, &ctx);
  if (!cl.noLog) {
    const auto held = HoldOutput(&open.lock);
    LogHeader(log);
    open.log = &log;
  }
  if (cl.presets.count > 0) LogPresets(log, cl.presets);
  ReportedRun reported{report, &ctx, {}};
  if (cl.gnuErrors) {
    reported.gnuScripts = std::span(sources.names).first(static_cast<size_t>(sources.count));
  }
  if (report != nullptr || cl.gnuErrors) AttachReport(reported, ctx, log);
  if (cl.debugDump || cl.parseOnly) {
    StepTable(ctx, 0, UINT64_MAX, [&](RunContext& c, uint32_t i) {
      PrintDump(c, i, sources);
      return cl.parseOnly ? i + 1 : phases.executeInstruction(c, i);
    });
  } else {
    phases.runProgram(ctx);
  }
  log.mirror = nullptr;
  {
    // The footer and the log's leaving `open` are one step: an interruption writes it or not;
    // so are the cyclic messages' stop and the run's, which an interruption would stop instead.
    const auto held = HoldOutput(&open.lock);
    // Whatever ended the run, nothing goes on sending once Kaprel is done.
    StopAllCyclicMessages(ctx);
    open.run = nullptr;
    open.log = nullptr;
    // After a setup fault the log keeps what was written and gets no footer; for CI it says why,
    // as the report does, rather than leave the reason on standard error alone.
    if (backends.fault.pending && backends.setupFaultsStopRun) {
      LogComment(log, "SETUP", SetupFaultText(backends.fault));
    }
    if (!backends.fault.pending && !cl.noLog) LogFooter(log);
  }
  if (backends.fault.pending) {
    // No summary follows.
    if (report != nullptr) {
      // An interruption now finishes the report with what this records, or without it.
      const auto held = HoldOutput(&open.lock);
      RecordSetupFaultOfRun(*report, ctx);
    }
    PrintSetupFault(backends.fault);
    return false;
  }
  return true;
}

}  // namespace

void PrintSetupFault(const SetupFault& fault) {
  if (fault.consoleText != nullptr) Printf(fault.consoleText, fault.systemError);
  platform::ConsoleFlush();
  platform::ErrorLine(fault.cause);
  if (fault.caption != nullptr) platform::ShowMessageBox(fault.caption, fault.boxText);
}

int RunDriver(std::span<const std::string_view> args, const DriverPhases& phases,
              Interruptions interruptions) {
  OpenOutputs open;
  std::optional<InterruptionWatch> watch;
  if (interruptions == Interruptions::kFinishRun) watch.emplace(open);
  ProgramModelPtr model = NewProgramModel();
  const bool exitCodes = AskedForExitCodes(args);
  const auto status = [exitCodes](ExitStatus s) { return exitCodes ? static_cast<int>(s) : 0; };
  if (args.size() < 2) {
    PrintUsage();
    return status(kExitNothingRan);
  }
  CommandLine cl;
  // The read buffer is filled before it is read: zeroing it would touch all its pages.
  auto phase = std::make_unique_for_overwrite<ParsePhase>();
  if (const ScanResult scanned = ScanOptions(args, *model, cl, *phase);
      scanned != ScanResult::kContinue) {
    CloseScripts(cl);
    return status(scanned == ScanResult::kDone ? kExitPassed : kExitNothingRan);
  }
  if (cl.gnuErrors) {
    // The message files were read while the scan went on, before it reached the option.
    phase->gnuErrors = true;
    WriteGnuErrors(*phase, 0, phase->printed);
  }
  const bool reporting = !cl.junitPath.empty();
  std::unique_ptr<CiReport> report;
  if (reporting || exitCodes) report = std::make_unique<CiReport>();
  if (report != nullptr) report->junit.lock = &open.lock;
  if (reporting && !StartReport(*model, cl, *phase, *report)) {
    CloseScripts(cl);
    return status(kExitNothingRan);
  }
  if (reporting) Publish(open, &OpenOutputs::report, report.get());
  // From here on, every way out completes the report.
  const bool tracing = !cl.tracePath.empty();
  CanTrace trace;
  trace.lock = &open.lock;
  open.cl = &cl;
  const auto end = [&](ExitStatus s) {
    CloseScripts(cl);
    const auto held = HoldOutput(&open.lock);
    if (open.trace != nullptr) FinishTrace(cl, trace);
    if (reporting) FinishReport(*report);
    open.trace = nullptr;
    open.report = nullptr;
    return status(s);
  };
  if (tracing && !StartTrace(cl, trace)) return end(kExitNothingRan);
  if (tracing) Publish(open, &OpenOutputs::trace, &trace);
  if (cl.scriptCount == 0) {
    PrintUsage();
    return end(kExitNothingRan);
  }
  // A run without all its files would pass without having tested what it was given.
  if (exitCodes && AnyInputUnread(cl)) return end(kExitNothingRan);
  LogFile log;
  log.lock = &open.lock;
  std::string logProblem;
  // -params runs nothing, so it makes no log.
  if (!cl.listParameters && !CreateLogFile(cl, log, &logProblem)) {
    if (reporting && !logProblem.empty()) RecordUnwritableLog(*report, cl.logName, logProblem);
    return end(kExitNothingRan);
  }

  phase->onlyIncludes = cl.listParameters;
  const int32_t lastLine = ReadScripts(*phase, *model, cl, phases, report.get());
  if (reporting) ReportIncludedFiles(cl, phase->sources, report->run);
  const std::string parameterProblem =
      StorePresetValues(*model, phase->parameters, cl.setArguments, cl.presets);
  if (reporting) AddPresetProperties(report->junit, cl.presets, phase->parameters);
  const size_t from = phase->errors.size();
  const std::string_view lastScript = cl.scriptNames[static_cast<size_t>(cl.scriptCount - 1)];
  if (OpenBlocksAtEnd(*model, phase->errors)) {
    PrintNewErrors(*phase, from, lastScript, lastLine);
    if (reporting) RecordRejection(*phase, from, "end of input", lastScript, lastLine);
    return end(kExitNothingRan);
  }
  if (cl.listParameters && phase->rejected == 0) {
    Print(ListParameters(phase->parameters));
    return end(kExitPassed);
  }
  if (!cl.listParameters && phase->rejected == 0 && !parameterProblem.empty()) {
    Print(parameterProblem + "\n");
    if (reporting) RecordParameterProblem(report->run, parameterProblem);
    return end(kExitNothingRan);
  }

  RunReport* run = report != nullptr ? &report->run : nullptr;
  if (phase->rejected == 0 &&
      !RunPhase(*model, cl, log, phases, run, tracing ? &trace : nullptr, open, phase->sources)) {
    return end(kExitSetupFault);
  }
  if (run != nullptr) PrintVerdicts(run->counts);
  Printf("\nThere were %d errors.\n", phase->rejected);
  if (phase->rejected > 0) return end(kExitNothingRan);
  return end(run != nullptr ? StatusAfterRun(*run, !cl.parseOnly) : kExitPassed);
}

}  // namespace kaprel

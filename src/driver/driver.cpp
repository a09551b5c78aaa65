#include "driver/driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/text.h"
#include "engine/dispatcher.h"
#include "log/log.h"
#include "report/junit.h"
#include "report/run_report.h"
#include "script/can_messages.h"
#include "script/catalogue.h"
#include "script/parser.h"
#include "trace/can_trace.h"

namespace kaprel {

namespace {
void RunWholeProgram(RunContext& ctx) {
  RunProgram(ctx);
}
}  // namespace

const DriverPhases kRealPhases = {ParseStatement, InitRunState, ExecuteInstruction,
                                  RunWholeProgram};

namespace {

constexpr const char* kUsageLines[] = {
    "Usage: Kaprel -i <script file1 script file2 ...> [-can <can file>] ...\n",
    "\n\n",
    "-i <input file> <input file> ... \t Input file with instructions. Comments are given with "
    "'#' in the beginning of a line. All instructions are ended with ';'.\n",
    "-can <msg file> <msg file> ... \t File with defnied CAN messages.\n",
    "-log <log file>               \t Specify a log file.\n",
    "-nolog                        \t Do not log to file.\n",
    "-verbose                      \t Print log to the console.\n",
    "-parse                        \t Do no execute, only parse the script file\n",
    "-iowait <optional wait time>  \t Pelmo bridge is used, introducing additional waits for the "
    "bridge.\n",
    "-dbg                          \t Print debug traces.\n",
    "-html                         \t Write html code to the log file.\n",
    "-help <instruction>           \t Print help. If an instruction is given a help section on the "
    "instruction is shown.\n",
};

void Print(std::string_view text) {
  platform::ConsoleWrite(text);
}

template <typename... Args>
void Printf(const char* format, Args... args) {
  char text[1024];
  int n = std::snprintf(text, sizeof text, format, args...);
  Print(std::string_view(text, Clamp(n, sizeof text)));
}

// A script or message file named on the command line, and why it could not be read, if so.
struct GivenFile {
  std::string_view name;
  bool script;
  std::string problem;  // what the console said about it; empty when it was read
};

// What the options collected.
struct CommandLine {
  std::array<platform::File, kMaxScriptFiles> scripts{};
  std::array<std::string_view, kMaxScriptFiles> scriptNames{};
  int scriptCount = 0;
  std::vector<GivenFile> given;
  std::string_view junitPath;  // -junit
  std::string_view tracePath;  // -trace
  bool exitCodes = false;      // -exitcode
  std::string namePrefix;
  std::string logName;
  bool customLogName = false;
  bool verbose = false;
  bool noLog = false;
  bool parseOnly = false;
  bool debugDump = false;
  bool html = false;
  IoWait ioWait;
};

// Prints the reports that are not on the console yet, each stamped with where it was found.
void PrintNewErrors(ParsePhase& phase, size_t from, std::string_view file, int32_t line) {
  for (size_t i = from; i < phase.errors.size(); ++i) {
    ParseError& error = phase.errors[i];
    if (error.file.empty()) error.file = file;
    if (error.line == 0) error.line = line;
  }
  for (; phase.printed < phase.errors.size(); ++phase.printed)
    Print(FormatParseError(phase.errors[phase.printed]));
}

// ---- Option scan ----

// How the scan ends: going on to the run, after a request it fulfilled (help), or refused.
enum class ScanResult { kContinue, kDone, kEnd };

struct OptionScan {
  ProgramModel& model;
  CommandLine& cl;
  ParsePhase& phase;
};

using Values = std::span<const std::string_view>;

ScanResult Refuse(const char* message) {
  Print(message);
  PrintUsage();
  return ScanResult::kEnd;
}

// The piece a script file adds to the default log name: after the last separator, before the
// first ".", at most 256 characters.
std::string_view NamePiece(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  base = base.substr(0, base.find('.'));
  return base.substr(0, kMaxNamePiece);
}

// Opens a file for -i or -can, reporting a failure on the console and in the list of given
// files; answers whether it opened.
bool OpenInput(CommandLine& cl, std::string_view name, bool script, platform::File& file) {
  std::string path(name);
  int error = 0;
  file = platform::OpenForReading(path.c_str(), &error);
  GivenFile given{name, script, ""};
  if (!file.valid()) {
    char text[64];
    if (error == platform::kErrorFileNotFound)
      given.problem = "CreateFile failed. Could not find file " + path + "\n";
    std::snprintf(text, sizeof text, "CreateFile failed with error:%d\n", error);
    given.problem += text;
    Print(given.problem);
  }
  cl.given.push_back(std::move(given));
  return file.valid();
}

ScanResult AddScriptFiles(OptionScan& scan, Values names) {
  CommandLine& cl = scan.cl;
  for (std::string_view name : names) {
    if (cl.scriptCount == kMaxScriptFiles) {
      return Refuse("Too many script files (limit is 32).\n");
    }
    platform::File file;
    if (!OpenInput(cl, name, true, file)) continue;
    std::string_view piece = NamePiece(name);
    if (cl.namePrefix.size() + piece.size() + 1 > kMaxNamePrefix) {
      platform::CloseFile(file);
      return Refuse(
          "Script file names too long for the log file name (limit is 1023 characters).\n");
    }
    cl.scripts[static_cast<size_t>(cl.scriptCount)] = file;
    cl.scriptNames[static_cast<size_t>(cl.scriptCount++)] = name;
    cl.namePrefix.append(piece);
    cl.namePrefix.push_back('_');
  }
  return ScanResult::kContinue;
}

// Message files are loaded the moment the scan reaches them, so that their definitions are in
// place before the first statement, wherever -can stands.
ScanResult LoadMessageFiles(OptionScan& scan, Values names) {
  for (std::string_view name : names) {
    platform::File file;
    if (!OpenInput(scan.cl, name, false, file)) continue;
    std::array<char, kCanMessageFileBytes> text;
    int error = 0;
    long got = platform::ReadFile(file, text.data(), text.size(), &error);
    platform::CloseFile(file);
    const size_t from = scan.phase.errors.size();
    LoadCanMessageText(scan.model, text.data(), got > 0 ? static_cast<size_t>(got) : 0,
                       scan.phase.errors);
    PrintNewErrors(scan.phase, from, name, 0);
  }
  return ScanResult::kContinue;
}

ScanResult SetLogName(OptionScan& scan, Values values) {
  if (values[0].size() > kMaxLogFileName) {
    return Refuse("Log file name too long (limit is 255 characters).\n");
  }
  scan.cl.logName = values[0];
  scan.cl.customLogName = true;
  return ScanResult::kContinue;
}

ScanResult SetIoWait(OptionScan& scan, Values values) {
  const int64_t ms = ReadLeadingDecimal(values[0]);
  if (ms <= 0) return Refuse("");
  scan.cl.ioWait.enabled = true;
  scan.cl.ioWait.ms = ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
  return ScanResult::kContinue;
}

ScanResult PrintHelp(OptionScan&, Values names) {
  Print("Kaprel help.\n\n");
  PrintUsage();
  Print("\n\n");
  if (names.empty()) {
    PrintUsage();
    Print("All instructions that may be used are the following:\n");
    for (const InstructionSpec& spec : kCatalogue) {
      Print(spec.shortHelp);
      Print("\n");
    }
    return ScanResult::kDone;
  }
  for (std::string_view name : names) {
    int32_t opcode = LookupMnemonic(name);
    if (opcode == OP_NA) {
      Printf("Could not find help section %s.\n", std::string(name).c_str());
      continue;
    }
    const InstructionSpec& spec = kCatalogue[static_cast<size_t>(opcode)];
    Printf("%s\n%s\n%s\n\n\n\n", spec.mnemonic, spec.shortHelp, spec.longHelp);
    break;
  }
  return ScanResult::kDone;
}

// The version comes from the build (the project's version in CMake).
ScanResult PrintVersion(OptionScan&, Values) {
  Print("kaprel " KAPREL_VERSION "\n");
  return ScanResult::kDone;
}

ScanResult SetReportPath(OptionScan& scan, Values values) {
  scan.cl.junitPath = values[0];
  return ScanResult::kContinue;
}

ScanResult SetTracePath(OptionScan& scan, Values values) {
  scan.cl.tracePath = values[0];
  return ScanResult::kContinue;
}

// What follows an option: nothing, one value, a list of them (at least one), or a list that
// may be empty. Values are the arguments up to the next one that begins with "-".
enum class Takes { kNothing, kOne, kList, kAnyList };

struct OptionRow {
  const char* name;  // compared with the whole argument, case ignored
  Takes takes;
  bool CommandLine::*flag;                   // the flag an option without values sets, or
  ScanResult (*apply)(OptionScan&, Values);  // what the option does with its values
};

constexpr OptionRow kOptions[] = {
    {"-help", Takes::kAnyList, nullptr, PrintHelp},
    {"-?", Takes::kAnyList, nullptr, PrintHelp},
    {"--help", Takes::kAnyList, nullptr, PrintHelp},
    {"-version", Takes::kNothing, nullptr, PrintVersion},
    {"--version", Takes::kNothing, nullptr, PrintVersion},
    {"-i", Takes::kList, nullptr, AddScriptFiles},
    {"-can", Takes::kList, nullptr, LoadMessageFiles},
    {"-log", Takes::kOne, nullptr, SetLogName},
    {"-nolog", Takes::kNothing, &CommandLine::noLog, nullptr},
    {"-verbose", Takes::kNothing, &CommandLine::verbose, nullptr},
    {"-parse", Takes::kNothing, &CommandLine::parseOnly, nullptr},
    {"-dbg", Takes::kNothing, &CommandLine::debugDump, nullptr},
    {"-html", Takes::kNothing, &CommandLine::html, nullptr},
    {"-iowait", Takes::kOne, nullptr, SetIoWait},
    {"-junit", Takes::kOne, nullptr, SetReportPath},
    {"-exitcode", Takes::kNothing, &CommandLine::exitCodes, nullptr},
    {"-trace", Takes::kOne, nullptr, SetTracePath},
};

const OptionRow* FindOption(std::string_view arg) {
  for (const OptionRow& row : kOptions) {
    if (EqualsIgnoringCase(arg, row.name)) return &row;
  }
  return nullptr;
}

bool IsOption(std::string_view arg) {
  return !arg.empty() && arg[0] == '-';
}

// The values of the option at args[i], as many as its row takes.
Values ValuesAfter(std::span<const std::string_view> args, size_t i, Takes takes) {
  size_t end = i + 1;
  const size_t most = takes == Takes::kNothing ? 0 : takes == Takes::kOne ? 1 : args.size();
  while (end < args.size() && end - (i + 1) < most && !IsOption(args[end]))
    ++end;
  return args.subspan(i + 1, end - (i + 1));
}

ScanResult ScanOptions(std::span<const std::string_view> args, OptionScan& scan) {
  for (size_t i = 1; i < args.size(); ++i) {
    const OptionRow* option = FindOption(args[i]);
    if (option == nullptr) {
      Printf("Unknown option %s\n\n", std::string(args[i]).c_str());
      PrintUsage();
      return ScanResult::kEnd;
    }
    const Values values = ValuesAfter(args, i, option->takes);
    i += values.size();
    const bool needsValue = option->takes == Takes::kOne || option->takes == Takes::kList;
    if (needsValue && values.empty()) return Refuse("");
    if (option->flag != nullptr) {
      scan.cl.*option->flag = true;
    } else if (const ScanResult result = option->apply(scan, values);
               result != ScanResult::kContinue) {
      return result;
    }
  }
  return ScanResult::kContinue;
}

// ---- Log file ----

// Creates the log file; answers false when the default name would be too long.
bool CreateLogFile(CommandLine& cl, LogFile& log) {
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
  }
  log.html = cl.html;
  log.verbose = cl.verbose;
  return true;
}

// ---- Parse phase ----

void CloseScripts(CommandLine& cl) {
  for (int i = 0; i < cl.scriptCount; ++i)
    platform::CloseFile(cl.scripts[static_cast<size_t>(i)]);
}

bool IsLineBreak(char c) {
  return c == '\r' || c == '\n';
}

// Line numbers inside one file: LF, CR LF and a lone CR each end a line.
struct LineCounter {
  int32_t line = 1;
  bool afterCr = false;

  void Break(char c) {
    if (c == '\r' || !afterCr) ++line;
    afterCr = c == '\r';
  }
};

// What a rejected statement is called in the CI report: its first word, as written.
std::string FirstWord(const char* statement) {
  std::string_view text(statement);
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t,;")));
  return std::string(text.substr(0, std::min<size_t>(text.find_first_of(" \t;"), 32)));
}

// A test case for a rejected statement: an error whose message is the report that rejected it,
// with every report of the statement as its text when there were more.
void RecordRejection(ParsePhase& phase, size_t from, std::string_view name, std::string_view file,
                     int32_t line) {
  std::string message = "rejected";
  std::string reports;
  for (size_t i = from; i < phase.errors.size(); ++i) {
    message = FormatParseError(phase.errors[i]);
    reports += message;
    message.pop_back();  // its line break
  }
  if (phase.errors.size() - from < 2) reports.clear();
  JUnitAddCase(*phase.junit, phase.suite,
               JUnitCase{name, file, line, 0, JUnitOutcome::kError, "parse", message, reports});
}

// Hands one statement (NUL-terminated in place) to the parser; answers whether it was rejected.
bool HandleStatement(ParsePhase& phase, ProgramModel& model, char* statement,
                     const DriverPhases& phases) {
  if (char* semicolon = std::strrchr(statement, ';')) semicolon[1] = '\0';
  if (statement[0] == '#') return false;
  if (phases.parseStatement(model, statement, phase.errors)) return false;
  ++phase.rejected;
  return true;
}

// ---- Run phase ----

// "#(row):" and words 0 to word 0, each as the signed decimal of its low 32 bits.
void PrintDump(const RunContext& ctx, uint32_t index) {
  const ProgramModel& model = ctx.model;
  const Instruction in = InstructionAsRun(ctx, index);
  TextBuffer<256> line;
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
  line.Append("\n");
  Print(line.view());
}

// Runs the table; answers false when a setup fault stopped the run (its texts are printed).
bool RunPhase(ProgramModel& model, CommandLine& cl, LogFile& log, const DriverPhases& phases,
              RunReport* report, CanTrace* trace) {
  auto state = std::make_unique<RunState>();
  Backends backends;
  backends.canTrace = trace;
  RunContext ctx{model, *state, log, backends, cl.ioWait, report};
  phases.initRunState(ctx);
  if (!cl.noLog) LogHeader(log);
  if (report != nullptr && report->junit != nullptr) {
    report->run = &ctx;
    log.mirror = MirrorLogLine;
    log.mirrorContext = report;
  }
  const uint32_t count = static_cast<uint32_t>(model.instructionCount);
  if (cl.debugDump || cl.parseOnly) {
    for (uint32_t i = 0; i < count && !backends.fault.pending;) {
      PrintDump(ctx, i);
      i = cl.parseOnly ? i + 1 : phases.executeInstruction(ctx, i);
    }
  } else {
    phases.runProgram(ctx);
  }
  log.mirror = nullptr;
  if (backends.fault.pending) {
    // The log keeps what was written and gets no footer; no summary follows.
    if (report != nullptr) RecordSetupFault(*report, ctx, backends.fault.cause);
    PrintSetupFault(backends.fault);
    return false;
  }
  if (!cl.noLog) LogFooter(log);
  return true;
}

// ---- What CI is told ----

// What the exit status says with -exitcode.
enum ExitStatus : int {
  kExitPassed = 0,      // the run executed and every verdict passed
  kExitFailed = 1,      // a FAIL or a time-out
  kExitNothingRan = 2,  // a refused command line, an unreadable file, parse errors
  kExitSetupFault = 3,  // a back-end library or entry point missing
};

// -exitcode is looked for before anything else, so that a command line refused before the scan
// reaches it still ends with the status that says so.
bool AskedForExitCodes(std::span<const std::string_view> args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (EqualsIgnoringCase(args[i], "-exitcode")) return true;
  }
  return false;
}

// The report's side of a run.
struct CiReport {
  JUnitReport junit;
  RunReport run;
};

void AddInputError(JUnitReport& junit, const GivenFile& given, int suite) {
  std::string_view problem = given.problem;
  problem.remove_suffix(1);  // its last line break
  JUnitAddCase(junit, suite,
               JUnitCase{given.name, given.name, 0, 0, JUnitOutcome::kError, "input",
                         problem.substr(problem.rfind('\n') + 1), given.problem});
}

// Creates the report and enters what the scan found: a suite for every script given with -i,
// an error for every file that could not be read, and one for every report of a message file.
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
  return true;
}

// The bus trace is created before anything runs, so that a path it cannot have stops the run
// before it judges anything unrecorded.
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

void FinishReport(CiReport& report) {
  std::string reason;
  if (!JUnitFinish(report.junit, &reason)) {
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
  Printf("\nVerdicts: %llu SUCCESS, %llu FAIL, %llu timeout.",
         static_cast<unsigned long long>(counts.success),
         static_cast<unsigned long long>(counts.fail),
         static_cast<unsigned long long>(counts.timeout));
}

ExitStatus StatusAfterRun(const VerdictCounts& counts) {
  return counts.fail + counts.timeout > 0 ? kExitFailed : kExitPassed;
}

}  // namespace

void PrintUsage() {
  for (const char* line : kUsageLines)
    Print(line);
}

void PrintSetupFault(const SetupFault& fault) {
  if (fault.consoleText != nullptr) Printf(fault.consoleText, fault.systemError);
  platform::ConsoleFlush();
  platform::ErrorLine(fault.cause);
  platform::ShowMessageBox(fault.caption, fault.boxText);
}

void ReadScriptFile(ParsePhase& phase, ProgramModel& model, platform::File file,
                    std::string_view fileName, const DriverPhases& phases) {
  // A line is never split where one read ends: an unfinished line is carried to the front of
  // the buffer and completed by the next read. Only a line longer than the whole buffer is
  // handed over in its first 131072 bytes.
  char* const buffer = phase.buffer.data();
  size_t held = 0;
  int lineBreaks = 0;  // LFs since the last statement: the rows to advance by
  LineCounter lines;
  bool skippingRest = false;
  bool endOfFile = false;
  bool firstRead = true;
  while (!endOfFile) {
    int error = 0;
    long got = platform::ReadFile(file, buffer + held, kScriptReadBuffer - held, &error);
    if (got <= 0) endOfFile = true;
    const size_t total = held + (got > 0 ? static_cast<size_t>(got) : 0);
    size_t pos = 0;
    if (firstRead && std::string_view(buffer, total).starts_with(kUtf8ByteOrderMark)) {
      pos = kUtf8ByteOrderMark.size();
    }
    firstRead = false;
    size_t carryFrom = total;
    while (pos < total) {
      if (IsLineBreak(buffer[pos])) {
        if (buffer[pos] == '\n') ++lineBreaks;
        lines.Break(buffer[pos]);
        skippingRest = false;
        ++pos;
        continue;
      }
      size_t end = pos;
      while (end < total && !IsLineBreak(buffer[end]))
        ++end;
      if (skippingRest) {
        pos = end;
        continue;
      }
      if (end == total && !endOfFile && !(pos == 0 && total == kScriptReadBuffer)) {
        carryFrom = pos;  // unfinished: complete it with the next read
        break;
      }
      lines.afterCr = false;
      const char saved = buffer[end];
      buffer[end] = '\0';
      model.currentRow += lineBreaks;
      model.currentLine = lines.line;
      lineBreaks = 0;
      const size_t from = phase.errors.size();
      const std::string name = phase.junit != nullptr ? FirstWord(buffer + pos) : std::string();
      const bool rejected = HandleStatement(phase, model, buffer + pos, phases);
      PrintNewErrors(phase, from, fileName, lines.line);
      if (rejected && phase.junit != nullptr) {
        RecordRejection(phase, from, name + " line " + std::to_string(lines.line), fileName,
                        lines.line);
      }
      buffer[end] = saved;
      if (end == total && !endOfFile) skippingRest = true;  // the rest of an over-long line
      pos = end;
    }
    held = total - carryFrom;
    if (held > 0) std::memmove(buffer, buffer + carryFrom, held);
  }
}

int RunDriver(std::span<const std::string_view> args, const DriverPhases& phases) {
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
  OptionScan scan{*model, cl, *phase};
  if (const ScanResult scanned = ScanOptions(args, scan); scanned != ScanResult::kContinue) {
    CloseScripts(cl);
    return status(scanned == ScanResult::kDone ? kExitPassed : kExitNothingRan);
  }
  const bool reporting = !cl.junitPath.empty();
  std::unique_ptr<CiReport> report;
  if (reporting || exitCodes) report = std::make_unique<CiReport>();
  if (reporting && !StartReport(cl, *phase, *report)) {
    CloseScripts(cl);
    return status(kExitNothingRan);
  }
  // From here on, every way out completes the report.
  const bool tracing = !cl.tracePath.empty();
  CanTrace trace;
  const auto end = [&](ExitStatus s) {
    CloseScripts(cl);
    if (tracing) FinishTrace(cl, trace);
    if (reporting) FinishReport(*report);
    return status(s);
  };
  if (tracing && !StartTrace(cl, trace)) return end(kExitNothingRan);
  if (cl.scriptCount == 0) {
    PrintUsage();
    return end(kExitNothingRan);
  }
  // A run without all its files would pass without having tested what it was given.
  if (exitCodes && AnyInputUnread(cl)) return end(kExitNothingRan);
  LogFile log;
  if (!CreateLogFile(cl, log)) return end(kExitNothingRan);

  for (int i = 0; i < cl.scriptCount; ++i) {
    const size_t k = static_cast<size_t>(i);
    model->currentFile = i;
    if (reporting) phase->suite = report->run.suiteOfScript[k];
    ReadScriptFile(*phase, *model, cl.scripts[k], cl.scriptNames[k], phases);
    platform::CloseFile(cl.scripts[k]);
  }
  const size_t from = phase->errors.size();
  const std::string_view lastScript = cl.scriptNames[static_cast<size_t>(cl.scriptCount - 1)];
  if (OpenBlocksAtEnd(*model, phase->errors)) {
    PrintNewErrors(*phase, from, lastScript, 0);
    if (reporting) RecordRejection(*phase, from, "end of input", lastScript, 0);
    return end(kExitNothingRan);
  }

  RunReport* run = report != nullptr ? &report->run : nullptr;
  if (phase->rejected == 0 && !RunPhase(*model, cl, log, phases, run, tracing ? &trace : nullptr)) {
    return end(kExitSetupFault);
  }
  if (run != nullptr) PrintVerdicts(run->counts);
  Printf("\nThere were %d errors.\n", phase->rejected);
  if (phase->rejected > 0) return end(kExitNothingRan);
  return end(run != nullptr ? StatusAfterRun(run->counts) : kExitPassed);
}

}  // namespace kaprel

/*
 * Turns the command line into settings, opened files and immediate actions, driven by one table
 * that gives each option's name, the values it takes, its flag or handler and its usage line. The
 * scan goes left to right: it finds the row, gathers the values, then sets the flag or calls the
 * handler, which writes through OptionScan into the caller's objects. Message and database files
 * are handed to their readers during the scan, while scripts are only opened and kept. A handler
 * ends the scan by answering kDone for a request carried out or kEnd for a refusal. The usage text
 * is printed from the same table.
 */
#include "driver/options.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/decimal.h"
#include "base/text.h"
#include "driver/console.h"
#include "driver/database_files.h"
#include "engine/arithmetic.h"
#include "report/junit.h"
#include "script/catalogue.h"
#include "script/lexer.h"

namespace kaprel {

namespace {

// Holds references only, so what a handler changes lands directly in the objects ScanOptions was
// given.
struct OptionScan {
  ProgramModel& model;
  CommandLine& cl;
  ParsePhase& phase;
};

using Values = std::span<const std::string_view>;

ScanResult Refused(const char* message) {
  Refuse(message);
  return ScanResult::kEnd;
}

// The piece a script file adds to the default log name: after the last separator, before the
// first ".", at most 256 characters.
std::string_view NamePiece(std::string_view path) {
  // "tests/door.v2.scr" gives the base "door.v2.scr" and the piece "door". Without a separator the
  // whole path is the base, and without a "." the whole base is kept, since substr takes npos as
  // "to the end".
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
    // A missing file gets this sentence and the numbered one below it, which is why that one is
    // appended; any other error gets the number alone.
    if (error == platform::kErrorFileNotFound)
      given.problem = "CreateFile failed. Could not find file " + path + "\n";
    std::snprintf(text, sizeof text, "CreateFile failed with error:%d\n", error);
    given.problem += text;
    Print(given.problem);
  }
  // Recorded whether or not the file opened, so the list keeps the order of the command line and a
  // failed file keeps its text.
  cl.given.push_back(std::move(given));
  return file.valid();
}

ScanResult AddScriptFiles(OptionScan& scan, Values names) {
  CommandLine& cl = scan.cl;
  for (std::string_view name : names) {
    // The count lives in the command line, so the limit covers repeated -i and -params together.
    // It is tested before the open, so a refusal here leaves no handle behind.
    if (cl.scriptCount == kMaxScriptFiles) {
      return Refused("Too many script files (limit is 32).\n");
    }
    platform::File file;
    // A file that did not open is passed over: it takes no slot and adds nothing to the log name,
    // and the scan goes on.
    if (!OpenInput(cl, name, true, file)) continue;
    std::string_view piece = NamePiece(name);
    // The 1 is for the "_" that follows each piece: with the prefix "a_" and the piece "door", 2 +
    // 4 + 1 = 7 characters are needed. The file is not in the command line's array yet, so
    // CloseScripts would miss it and it has to be closed here.
    if (cl.namePrefix.size() + piece.size() + 1 > kMaxNamePrefix) {
      platform::CloseFile(file);
      return Refused(
          "Script file names too long for the log file name (limit is 1023 characters).\n");
    }
    // Handle and name share an index. The count moves on only in the second store, so swapping the
    // two would put the handle one slot too far.
    cl.scripts[static_cast<size_t>(cl.scriptCount)] = file;
    cl.scriptNames[static_cast<size_t>(cl.scriptCount++)] = name;
    cl.namePrefix.append(piece);
    cl.namePrefix.push_back('_');
  }
  return ScanResult::kContinue;
}

// ReadMessageFile fills the model at once and closes the handle, so nothing is kept open here. A
// file that cannot be opened does not stop the ones after it.
ScanResult LoadMessageFiles(OptionScan& scan, Values names) {
  for (std::string_view name : names) {
    platform::File file;
    if (OpenInput(scan.cl, name, false, file)) ReadMessageFile(scan.phase, scan.model, file, name);
  }
  return ScanResult::kContinue;
}

ScanResult LoadDatabaseFiles(OptionScan& scan, Values names) {
  for (std::string_view name : names) {
    platform::File file;
    if (OpenInput(scan.cl, name, false, file)) ReadDatabaseFile(scan.phase, scan.model, file, name);
  }
  return ScanResult::kContinue;
}

ScanResult SetLogName(OptionScan& scan, Values values) {
  if (values[0].size() > kMaxLogFileName) {
    return Refused("Log file name too long (limit is 255 characters).\n");
  }
  scan.cl.logName = values[0];
  scan.cl.customLogName = true;
  return ScanResult::kContinue;
}

// The comparison is made in 64 bits before the cast: 5000000000 becomes 4294967295, where a plain
// cast would wrap to 705032704. Zero and negative results are refused.
ScanResult SetIoWait(OptionScan& scan, Values values) {
  const int64_t ms = ReadLeadingDecimal(values[0]);
  if (ms <= 0) return Refused("");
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
  // Unknown names are reported and passed over; the first known one gets its section and ends the
  // loop, so names after it are not looked up.
  for (std::string_view name : names) {
    int32_t opcode = LookupMnemonic(name);
    if (opcode == OP_NA) {
      Printf("Could not find help section %s.\n", std::string(name).c_str());
      continue;
    }
    // The opcode doubles as the index into the catalogue, so OP_NA has to be ruled out before
    // this.
    const InstructionSpec& spec = kCatalogue[static_cast<size_t>(opcode)];
    Printf("%s\n%s\n%s\n\n\n\n", spec.mnemonic, spec.shortHelp, spec.longHelp);
    break;
  }
  return ScanResult::kDone;
}

// The version comes from the build (the project's version in CMake).
ScanResult PrintVersion(OptionScan&, Values) {
  // Adjacent literals are joined by the compiler, so KAPREL_VERSION must expand to a string
  // literal.
  Print("kaprel " KAPREL_VERSION "\n");
  return ScanResult::kDone;
}

// Like the setters below, it only notes the value: nothing is opened during the scan, and a
// repeated option replaces the earlier value.
ScanResult SetReportPath(OptionScan& scan, Values values) {
  scan.cl.junitPath = values[0];
  return ScanResult::kContinue;
}

ScanResult SetVariant(OptionScan& scan, Values values) {
  scan.cl.variant = values[0];
  return ScanResult::kContinue;
}

ScanResult SetReportBase(OptionScan& scan, Values values) {
  scan.cl.junitBase = values[0];
  return ScanResult::kContinue;
}

ScanResult SetTracePath(OptionScan& scan, Values values) {
  scan.cl.tracePath = values[0];
  return ScanResult::kContinue;
}

// Refuses a -set, naming it; answers kEnd.
ScanResult RefusedPreset(std::string_view argument, const char* reason) {
  Printf("-set %s: %s\n", std::string(argument).c_str(), reason);
  PrintUsage();
  return ScanResult::kEnd;
}

// "VARn=<value>" or "<parameter>=<value>", the value read by SET's reader (ReadPresetValue). What
// it stores is worked out once the scripts are read, since they declare the parameters' names.
ScanResult SetVariable(OptionScan& scan, Values values) {
  const std::string_view argument = values[0];
  // The split is at the first "=", so "speed=a=b" names "speed" and hands "a=b" to the value's
  // reader.
  const size_t equals = argument.find('=');
  if (equals == std::string_view::npos) return RefusedPreset(argument, "expected VARn=<value>.");
  const std::string_view name = argument.substr(0, equals);
  const int variable = VariableNamed(name);
  // A negative number means the name is not a variable's. It may still be a parameter's, but
  // whether a script declares it cannot be known yet, so only its form is checked.
  if (variable < 0 && !IsParameterName(name)) {
    return RefusedPreset(argument, "the variable must be one of VAR0 to VAR99.");
  }
  Word number = 0;
  // The reader answers null on success and otherwise the reason, which goes into the refusal as it
  // is.
  if (const char* wrong = ReadPresetValue(argument.substr(equals + 1), &number)) {
    return RefusedPreset(argument, wrong);
  }
  scan.cl.setArguments.push_back(SetArgument{argument, name, variable, number});
  return ScanResult::kContinue;
}

// -params: the files are read as -i reads them, and their parameters listed instead of a run.
ScanResult ListParameterFiles(OptionScan& scan, Values names) {
  // The scripts join those of -i in the same arrays, so the same limits hold and the flag concerns
  // them all, whichever option came first.
  scan.cl.listParameters = true;
  return AddScriptFiles(scan, names);
}

// A run that was killed leaves its report's journal; an after-script publishes what it judged.
ScanResult FinishJournal(OptionScan&, Values values) {
  // Success also ends the scan, so options after this one are not looked at. The reason for a
  // failure is filled in by JUnitFinishJournal and goes to standard error.
  std::string reason;
  if (JUnitFinishJournal(values[0], &reason)) return ScanResult::kDone;
  platform::ErrorLine("Could not finish the report from " + std::string(values[0]) + ": " + reason);
  return ScanResult::kEnd;
}

// What follows an option: nothing, one value, a list of them (at least one), or a list that
// may be empty. Values are the arguments up to the next one that begins with "-".
enum class Takes { kNothing, kOne, kList, kAnyList };

// An option's line in the usage text: the synopsis, padded with blanks to 30 characters, a tab,
// a blank and the text. A row without a synopsis has no line (its other spelling has one).
struct UsageLine {
  const char* synopsis;
  const char* text;
};

// Each row sets exactly one of flag and apply. ScanOptions tests the flag first and otherwise
// calls apply without a null check, so a row with neither would crash. A row with a flag should
// take kNothing, since values gathered for it would be dropped unread.
struct OptionRow {
  const char* name;  // compared with the whole argument, case ignored
  Takes takes;
  // A pointer to member lets the constant table name a field without knowing which CommandLine
  // will be filled.
  bool CommandLine::*flag;                   // the flag an option without values sets, or
  ScanResult (*apply)(OptionScan&, Values);  // what the option does with its values
  UsageLine usage;
};

constexpr UsageLine kNoUsageLine = {nullptr, nullptr};

// In the order of the usage text.
constexpr OptionRow kOptions[] = {
    {"-i",
     Takes::kList,
     nullptr,
     AddScriptFiles,
     {"-i <input file> <input file> ... ",
      "Input file with instructions. Comments are given with '#' in the beginning of a line. All "
      "instructions are ended with ';'."}},
    {"-can",
     Takes::kList,
     nullptr,
     LoadMessageFiles,
     {"-can <msg file> <msg file> ... ", "File with defnied CAN messages."}},
    {"-dbc",
     Takes::kList,
     nullptr,
     LoadDatabaseFiles,
     {"-dbc <dbc file> <dbc file> ... ",
      "CAN databases (DBC files): their messages are message names (_Name)."}},
    {"-log", Takes::kOne, nullptr, SetLogName, {"-log <log file>", "Specify a log file."}},
    {"-nolog", Takes::kNothing, &CommandLine::noLog, nullptr, {"-nolog", "Do not log to file."}},
    {"-verbose",
     Takes::kNothing,
     &CommandLine::verbose,
     nullptr,
     {"-verbose", "Print log to the console."}},
    {"-parse",
     Takes::kNothing,
     &CommandLine::parseOnly,
     nullptr,
     {"-parse", "Do no execute, only parse the script file"}},
    {"-iowait",
     Takes::kOne,
     nullptr,
     SetIoWait,
     {"-iowait <optional wait time>",
      "Pelmo bridge is used, introducing additional waits for the bridge."}},
    {"-dbg", Takes::kNothing, &CommandLine::debugDump, nullptr, {"-dbg", "Print debug traces."}},
    {"-html",
     Takes::kNothing,
     &CommandLine::html,
     nullptr,
     {"-html", "Write html code to the log file."}},
    {"-help",
     Takes::kAnyList,
     nullptr,
     PrintHelp,
     {"-help <instruction>",
      "Print help. If an instruction is given a help section on the instruction is shown."}},
    {"-junit",
     Takes::kOne,
     nullptr,
     SetReportPath,
     {"-junit <file>", "Write a JUnit XML report of the verdicts to the file."}},
    {"-exitcode",
     Takes::kNothing,
     &CommandLine::exitCodes,
     nullptr,
     {"-exitcode",
      "Exit with 0 when every verdict passed, 1 on a FAIL or time-out, 2 when nothing ran, 3 on "
      "a missing library."}},
    {"-trace",
     Takes::kOne,
     nullptr,
     SetTracePath,
     {"-trace <file>", "Record every CAN frame sent and received in the candump log format."}},
    {"-version", Takes::kNothing, nullptr, PrintVersion, {"-version", "Print the version."}},
    {"-set",
     Takes::kOne,
     nullptr,
     SetVariable,
     {"-set VARn=<value>", "Store the value in the variable before the run."}},
    {"-params",
     Takes::kList,
     nullptr,
     ListParameterFiles,
     {"-params <script file> ...",
      "List the parameters the scripts and the files they include declare, then end."}},
    {"-gnu-errors",
     Takes::kNothing,
     &CommandLine::gnuErrors,
     nullptr,
     {"-gnu-errors",
      "Also write each parse error, FAIL and time-out on standard error as <file>:<line>: error: "
      "<text>."}},
    {"-junit-finish",
     Takes::kOne,
     nullptr,
     FinishJournal,
     {"-junit-finish <file>.partial",
      "Write the JUnit report that a killed run left unfinished in its journal, then end."}},
    {"-variant",
     Takes::kOne,
     nullptr,
     SetVariant,
     {"-variant <name>",
      "Name this run's variant of the scripts in the JUnit report's suites and classes."}},
    {"-junit-base",
     Takes::kOne,
     nullptr,
     SetReportBase,
     {"-junit-base <folder>",
      "Name the scripts in the JUnit report by their paths relative to the folder."}},
    {"-?", Takes::kAnyList, nullptr, PrintHelp, kNoUsageLine},
    {"--help", Takes::kAnyList, nullptr, PrintHelp, kNoUsageLine},
    {"--version", Takes::kNothing, nullptr, PrintVersion, kNoUsageLine},
};

// A minimum, not a limit: "-nolog" has 6 characters and gets 24 blanks, while the 33 of the -i
// synopsis get none and push their text to the right.
constexpr size_t kUsageSynopsisWidth = 30;

// The whole argument has to match, so "-LOG" finds its row but "-lo" and "-log=x" do not. Answers
// null for an unknown option.
const OptionRow* FindOption(std::string_view arg) {
  for (const OptionRow& row : kOptions) {
    if (EqualsIgnoringCase(arg, row.name)) return &row;
  }
  return nullptr;
}

// A lone "-" counts as an option and an empty argument as a value. A file name that begins with
// "-" therefore cannot be given as it stands, while "VAR1=-5" can.
bool IsOption(std::string_view arg) {
  return !arg.empty() && arg[0] == '-';
}

// The values of the option at args[i], as many as its row takes.
Values ValuesAfter(std::span<const std::string_view> args, size_t i, Takes takes) {
  size_t end = i + 1;
  // More values than args.size() cannot follow, so for the two list kinds it means no limit. With
  // "kaprel -i a.scr b.scr -log x" and i = 1, end runs from 2 to 4 and the two scripts are
  // answered. After a last option the result is empty.
  const size_t most = takes == Takes::kNothing ? 0 : takes == Takes::kOne ? 1 : args.size();
  while (end < args.size() && end - (i + 1) < most && !IsOption(args[end]))
    ++end;
  return args.subspan(i + 1, end - (i + 1));
}

}  // namespace

// Effects happen as each option is met, so an early end undoes nothing: in "-i a.scr -version" the
// script is already open when the scan answers kDone, and it stays in the command line for
// CloseScripts.
ScanResult ScanOptions(std::span<const std::string_view> args, ProgramModel& model, CommandLine& cl,
                       ParsePhase& phase) {
  OptionScan scan{model, cl, phase};
  for (size_t i = 1; i < args.size(); ++i) {
    const OptionRow* option = FindOption(args[i]);
    // A surplus value ends up here too: in "-log a b" only "a" is taken, and "b" is then looked up
    // as an option.
    if (option == nullptr) {
      Printf("Unknown option %s\n\n", std::string(args[i]).c_str());
      PrintUsage();
      return ScanResult::kEnd;
    }
    const Values values = ValuesAfter(args, i, option->takes);
    // Steps over the values; the loop's own increment steps over the option.
    i += values.size();
    const bool needsValue = option->takes == Takes::kOne || option->takes == Takes::kList;
    // Handlers of kOne options read values[0] unchecked and rely on this test coming before the
    // call.
    if (needsValue && values.empty()) return Refused("");
    if (option->flag != nullptr) {
      scan.cl.*option->flag = true;
    } else if (const ScanResult result = option->apply(scan, values);
               result != ScanResult::kContinue) {
      return result;
    }
  }
  return ScanResult::kContinue;
}

// Closes the recorded scripts but leaves the count and the handles as they are, so it is meant to
// be called once for a command line.
void CloseScripts(CommandLine& cl) {
  for (int i = 0; i < cl.scriptCount; ++i)
    platform::CloseFile(cl.scripts[static_cast<size_t>(i)]);
}

void PrintUsage() {
  Print("Usage: Kaprel -i <script file1 script file2 ...> [-can <can file>] ...\n");
  Print("\n\n");
  for (const OptionRow& row : kOptions) {
    // Tested before anything is appended, since the text of such a row is null as well.
    if (row.usage.synopsis == nullptr) continue;
    TextBuffer<512> line;
    line.Append(row.usage.synopsis);
    while (line.length < kUsageSynopsisWidth)
      line.Append(" ");
    line.Append("\t ");
    line.Append(row.usage.text);
    line.Append("\n");
    Print(line.view());
  }
}

// Leaves stopping to the caller; inside the scan, Refused adds the kEnd.
void Refuse(const char* message) {
  Print(message);
  PrintUsage();
}

}  // namespace kaprel

#include "driver/driver.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/decimal.h"
#include "base/text.h"
#include "engine/dispatcher.h"
#include "log/log.h"
#include "script/can_messages.h"
#include "script/catalogue.h"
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

// What the options collected.
struct CommandLine {
  std::array<platform::File, kMaxScriptFiles> scripts{};
  std::array<std::string_view, kMaxScriptFiles> scriptNames{};
  int scriptCount = 0;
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

enum class ScanResult { kContinue, kEnd };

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

// Opens a file for -i or -can, reporting a failure; answers whether it opened.
bool OpenInput(std::string_view name, platform::File& file) {
  std::string path(name);
  int error = 0;
  file = platform::OpenForReading(path.c_str(), &error);
  if (file.valid()) return true;
  if (error == platform::kErrorFileNotFound) {
    Printf("CreateFile failed. Could not find file %s\n", path.c_str());
  }
  Printf("CreateFile failed with error:%d\n", error);
  return false;
}

ScanResult AddScriptFiles(OptionScan& scan, Values names) {
  CommandLine& cl = scan.cl;
  for (std::string_view name : names) {
    if (cl.scriptCount == kMaxScriptFiles) {
      return Refuse("Too many script files (limit is 32).\n");
    }
    platform::File file;
    if (!OpenInput(name, file)) continue;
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
    if (!OpenInput(name, file)) continue;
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
    return ScanResult::kEnd;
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
  return ScanResult::kEnd;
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
    {"-i", Takes::kList, nullptr, AddScriptFiles},
    {"-can", Takes::kList, nullptr, LoadMessageFiles},
    {"-log", Takes::kOne, nullptr, SetLogName},
    {"-nolog", Takes::kNothing, &CommandLine::noLog, nullptr},
    {"-verbose", Takes::kNothing, &CommandLine::verbose, nullptr},
    {"-parse", Takes::kNothing, &CommandLine::parseOnly, nullptr},
    {"-dbg", Takes::kNothing, &CommandLine::debugDump, nullptr},
    {"-html", Takes::kNothing, &CommandLine::html, nullptr},
    {"-iowait", Takes::kOne, nullptr, SetIoWait},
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
    } else if (option->apply(scan, values) == ScanResult::kEnd) {
      return ScanResult::kEnd;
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

// Hands one statement (NUL-terminated in place) to the parser.
void HandleStatement(ParsePhase& phase, ProgramModel& model, char* statement,
                     const DriverPhases& phases) {
  if (char* semicolon = std::strrchr(statement, ';')) semicolon[1] = '\0';
  if (statement[0] == '#') return;
  if (!phases.parseStatement(model, statement, phase.errors)) ++phase.rejected;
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
bool RunPhase(ProgramModel& model, CommandLine& cl, LogFile& log, const DriverPhases& phases) {
  auto state = std::make_unique<RunState>();
  Backends backends;
  RunContext ctx{model, *state, log, backends, cl.ioWait};
  phases.initRunState(ctx);
  if (!cl.noLog) LogHeader(log);
  const uint32_t count = static_cast<uint32_t>(model.instructionCount);
  if (cl.debugDump || cl.parseOnly) {
    for (uint32_t i = 0; i < count && !backends.fault.pending;) {
      PrintDump(ctx, i);
      i = cl.parseOnly ? i + 1 : phases.executeInstruction(ctx, i);
    }
  } else {
    phases.runProgram(ctx);
  }
  if (backends.fault.pending) {
    // The log keeps what was written and gets no footer; no summary follows.
    PrintSetupFault(backends.fault);
    return false;
  }
  if (!cl.noLog) LogFooter(log);
  return true;
}

}  // namespace

void PrintUsage() {
  for (const char* line : kUsageLines)
    Print(line);
}

void PrintSetupFault(const SetupFault& fault) {
  if (fault.consoleText != nullptr) Printf(fault.consoleText, fault.systemError);
  platform::ConsoleFlush();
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
  while (!endOfFile) {
    int error = 0;
    long got = platform::ReadFile(file, buffer + held, kScriptReadBuffer - held, &error);
    if (got <= 0) endOfFile = true;
    const size_t total = held + (got > 0 ? static_cast<size_t>(got) : 0);
    size_t pos = 0;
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
      lineBreaks = 0;
      const size_t from = phase.errors.size();
      HandleStatement(phase, model, buffer + pos, phases);
      PrintNewErrors(phase, from, fileName, lines.line);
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
  if (args.size() < 2) {
    PrintUsage();
    return 0;
  }
  CommandLine cl;
  auto phase = std::make_unique<ParsePhase>();
  OptionScan scan{*model, cl, *phase};
  if (ScanOptions(args, scan) == ScanResult::kEnd) {
    CloseScripts(cl);
    return 0;
  }
  if (cl.scriptCount == 0) {
    PrintUsage();
    return 0;
  }
  LogFile log;
  if (!CreateLogFile(cl, log)) {
    CloseScripts(cl);
    return 0;
  }

  for (int i = 0; i < cl.scriptCount; ++i) {
    const size_t k = static_cast<size_t>(i);
    ReadScriptFile(*phase, *model, cl.scripts[k], cl.scriptNames[k], phases);
    platform::CloseFile(cl.scripts[k]);
  }
  const size_t from = phase->errors.size();
  const bool blockOpen = OpenBlocksAtEnd(*model, phase->errors);
  PrintNewErrors(*phase, from, cl.scriptNames[static_cast<size_t>(cl.scriptCount - 1)], 0);
  if (blockOpen) return 0;

  if (phase->rejected == 0 && !RunPhase(*model, cl, log, phases)) return 0;
  Printf("\nThere were %d errors.\n", phase->rejected);
  return 0;
}

}  // namespace kaprel

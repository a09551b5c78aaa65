#include "driver/driver.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/can_messages.h"
#include "engine/dispatcher.h"
#include "log/log.h"
#include "script/catalogue.h"
#include "script/parser.h"
#include "script/text.h"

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

enum class ScanResult { kContinue, kEnd };

bool IsOption(std::string_view arg) {
  return !arg.empty() && arg[0] == '-';
}

bool HasValueAfter(std::span<const std::string_view> args, size_t i) {
  return i + 1 < args.size() && !IsOption(args[i + 1]);
}

// Leading blanks, an optional sign, digits up to the first other character; no digits is 0.
int64_t ReadDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > (int64_t{1} << 40)) break;
  }
  return negative ? -value : value;
}

// The piece a script file adds to the default log name: after the last separator, before the
// first ".", at most 256 characters.
std::string_view NamePiece(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  base = base.substr(0, base.find('.'));
  return base.substr(0, kMaxNamePiece);
}

ScanResult Refuse(const char* message) {
  Print(message);
  PrintUsage();
  return ScanResult::kEnd;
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

ScanResult AddScriptFile(CommandLine& cl, std::string_view name) {
  if (cl.scriptCount == kMaxScriptFiles) {
    return Refuse("Too many script files (limit is 32).\n");
  }
  platform::File file;
  if (!OpenInput(name, file)) return ScanResult::kContinue;
  std::string_view piece = NamePiece(name);
  if (cl.namePrefix.size() + piece.size() + 1 > kMaxNamePrefix) {
    platform::CloseFile(file);
    return Refuse("Script file names too long for the log file name (limit is 1023 characters).\n");
  }
  cl.scripts[static_cast<size_t>(cl.scriptCount++)] = file;
  cl.namePrefix.append(piece);
  cl.namePrefix.push_back('_');
  return ScanResult::kContinue;
}

void LoadMessageFile(ProgramModel& model, std::string_view name) {
  platform::File file;
  if (!OpenInput(name, file)) return;
  LoadCanMessageFile(model, file);
  platform::CloseFile(file);
}

void PrintHelp(std::span<const std::string_view> args, size_t i) {
  Print("Kaprel help.\n\n");
  PrintUsage();
  Print("\n\n");
  if (!HasValueAfter(args, i)) {
    PrintUsage();
    Print("All instructions that may be used are the following:\n");
    for (const InstructionSpec& spec : kCatalogue) {
      Print(spec.shortHelp);
      Print("\n");
    }
    return;
  }
  for (size_t k = i + 1; k < args.size() && !IsOption(args[k]); ++k) {
    int32_t opcode = LookupMnemonic(args[k]);
    if (opcode == OP_NA) {
      Printf("Could not find help section %s.\n", std::string(args[k]).c_str());
      continue;
    }
    const InstructionSpec& spec = kCatalogue[static_cast<size_t>(opcode)];
    Printf("%s\n%s\n%s\n\n\n\n", spec.mnemonic, spec.shortHelp, spec.longHelp);
    return;
  }
}

ScanResult ScanOptions(std::span<const std::string_view> args, ProgramModel& model,
                       CommandLine& cl) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (EqualsIgnoringCase(arg, "-help") || EqualsIgnoringCase(arg, "-?")) {
      PrintHelp(args, i);
      return ScanResult::kEnd;
    }
    if (EqualsIgnoringCase(arg, "-i") || EqualsIgnoringCase(arg, "-can")) {
      const bool script = EqualsIgnoringCase(arg, "-i");
      if (!HasValueAfter(args, i)) return Refuse("");
      while (HasValueAfter(args, i)) {
        ++i;
        if (!script) {
          LoadMessageFile(model, args[i]);
        } else if (AddScriptFile(cl, args[i]) == ScanResult::kEnd) {
          return ScanResult::kEnd;
        }
      }
    } else if (EqualsIgnoringCase(arg, "-log")) {
      if (!HasValueAfter(args, i)) return Refuse("");
      std::string_view name = args[++i];
      if (name.size() > kMaxLogFileName) {
        return Refuse("Log file name too long (limit is 255 characters).\n");
      }
      cl.logName = name;
      cl.customLogName = true;
    } else if (EqualsIgnoringCase(arg, "-nolog")) {
      cl.noLog = true;
    } else if (EqualsIgnoringCase(arg, "-verbose")) {
      cl.verbose = true;
    } else if (EqualsIgnoringCase(arg, "-parse")) {
      cl.parseOnly = true;
    } else if (EqualsIgnoringCase(arg, "-dbg")) {
      cl.debugDump = true;
    } else if (EqualsIgnoringCase(arg, "-html")) {
      cl.html = true;
    } else if (EqualsIgnoringCase(arg, "-iowait")) {
      if (!HasValueAfter(args, i)) return Refuse("");
      int64_t ms = ReadDecimal(args[++i]);
      if (ms <= 0) return Refuse("");
      cl.ioWait.enabled = true;
      cl.ioWait.ms = ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
    } else {
      Printf("Unknown option %s\n\n", std::string(arg).c_str());
      PrintUsage();
      return ScanResult::kEnd;
    }
  }
  return ScanResult::kContinue;
}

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

// Appends a signed decimal number; the dump prints thousands of them.
void AppendDecimal(TextBuffer<256>& line, int32_t value) {
  char digits[12];
  int n = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  char text[12];
  for (int i = 0; i < n; ++i)
    text[i] = digits[n - 1 - i];
  line.Append(std::string_view(text, static_cast<size_t>(n)));
}

// "#(row):" and words 0 to word 0, each as the signed decimal of its low 32 bits.
void PrintDump(const ProgramModel& model, uint32_t index) {
  const Instruction& in = model.code[index];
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

void RunPhase(ProgramModel& model, CommandLine& cl, LogFile& log, const DriverPhases& phases) {
  auto state = std::make_unique<RunState>();
  Backends backends;
  RunContext ctx{model, *state, log, backends, cl.ioWait};
  phases.initRunState(ctx);
  if (!cl.noLog) LogHeader(log);
  const uint32_t count = static_cast<uint32_t>(model.instructionCount);
  if (cl.debugDump || cl.parseOnly) {
    for (uint32_t i = 0; i < count;) {
      PrintDump(model, i);
      i = cl.parseOnly ? i + 1 : phases.executeInstruction(ctx, i);
    }
  } else {
    phases.runProgram(ctx);
  }
  if (!cl.noLog) LogFooter(log);
}

void CloseScripts(CommandLine& cl) {
  for (int i = 0; i < cl.scriptCount; ++i)
    platform::CloseFile(cl.scripts[static_cast<size_t>(i)]);
}

bool IsLineBreak(char c) {
  return c == '\r' || c == '\n';
}

// Hands one statement (NUL-terminated in place) to the parser.
void HandleStatement(ProgramModel& model, char* statement, const DriverPhases& phases,
                     int& errors) {
  if (char* semicolon = std::strrchr(statement, ';')) semicolon[1] = '\0';
  if (statement[0] == '#') return;
  if (!phases.parseStatement(model, statement)) ++errors;
}

}  // namespace

void PrintUsage() {
  for (const char* line : kUsageLines)
    Print(line);
}

void ReadScriptFile(ProgramModel& model, platform::File file, const DriverPhases& phases,
                    int& errors) {
  // A line is never split where one read ends: an unfinished line is carried to the front of
  // the buffer and completed by the next read. Only a line longer than the whole buffer is
  // handed over in its first 131072 bytes.
  static std::array<char, kScriptReadBuffer + 1> buffer;
  size_t held = 0;
  int lineBreaks = 0;  // LFs since the last statement: the rows to advance by
  bool skippingRest = false;
  bool endOfFile = false;
  while (!endOfFile) {
    int error = 0;
    long got = platform::ReadFile(file, buffer.data() + held, kScriptReadBuffer - held, &error);
    if (got <= 0) endOfFile = true;
    const size_t total = held + (got > 0 ? static_cast<size_t>(got) : 0);
    size_t pos = 0;
    size_t carryFrom = total;
    while (pos < total) {
      if (IsLineBreak(buffer[pos])) {
        if (buffer[pos] == '\n') ++lineBreaks;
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
      const char saved = buffer[end];
      buffer[end] = '\0';
      model.currentRow += lineBreaks;
      lineBreaks = 0;
      HandleStatement(model, buffer.data() + pos, phases, errors);
      buffer[end] = saved;
      if (end == total && !endOfFile) skippingRest = true;  // the rest of an over-long line
      pos = end;
    }
    held = total - carryFrom;
    if (held > 0) std::memmove(buffer.data(), buffer.data() + carryFrom, held);
  }
}

int RunDriver(std::span<const std::string_view> args, const DriverPhases& phases) {
  ProgramModelPtr model = NewProgramModel();
  if (args.size() < 2) {
    PrintUsage();
    return 0;
  }
  CommandLine cl;
  if (ScanOptions(args, *model, cl) == ScanResult::kEnd) {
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

  int errors = 0;
  for (int i = 0; i < cl.scriptCount; ++i) {
    ReadScriptFile(*model, cl.scripts[static_cast<size_t>(i)], phases, errors);
    platform::CloseFile(cl.scripts[static_cast<size_t>(i)]);
  }
  if (ReportOpenBlocksAtEnd(*model)) return 0;

  if (errors == 0) RunPhase(*model, cl, log, phases);
  Printf("\nThere were %d errors.\n", errors);
  return 0;
}

}  // namespace kaprel

// The driver: command line, help, script reading, the parse and run phases and the summary.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/run_state.h"
#include "platform/platform.h"
#include "script/catalogue.h"
#include "script/program_model.h"

namespace kaprel {

inline constexpr int kMaxScriptFiles = 32;
inline constexpr size_t kMaxNamePrefix = 1023;
inline constexpr size_t kMaxNamePiece = 256;
inline constexpr size_t kMaxLogFileName = 255;
inline constexpr size_t kScriptReadBuffer = 131072;

// The phases the driver runs; a test may replace them.
struct DriverPhases {
  bool (*parseStatement)(ProgramModel& model, char* statement, ParseErrors& errors);
  void (*initRunState)(RunContext& ctx);
  uint32_t (*executeInstruction)(RunContext& ctx, uint32_t index);
  // Runs the whole table when no instruction dump is asked for.
  void (*runProgram)(RunContext& ctx);
};

extern const DriverPhases kRealPhases;

// The whole program; args[0] is the program itself. Returns the exit code: 0, or with -exitcode
// what happened (see ExitStatus).
int RunDriver(std::span<const std::string_view> args, const DriverPhases& phases = kRealPhases);

void PrintUsage();

// Prints the texts of a setup fault, as the run ends because of it.
void PrintSetupFault(const SetupFault& fault);

struct JUnitReport;

// The parse phase's state: the reports so far (the console has seen the first `printed`), the
// rejected statements, the buffer script files are read through, and with -junit the report and
// the suite of the file being read, which get a test case per rejected statement.
struct ParsePhase {
  ParseErrors errors;
  size_t printed = 0;
  int rejected = 0;
  std::array<char, kScriptReadBuffer + 1> buffer;
  JUnitReport* junit = nullptr;
  int suite = 0;
};

// Reads one opened script file and hands each statement to the parser, counting rows in the
// model and the line in the file (the model's current file is the caller's). Reports are printed
// as they come, with the file's name and their line in it.
void ReadScriptFile(ParsePhase& phase, ProgramModel& model, platform::File file,
                    std::string_view fileName, const DriverPhases& phases);

}  // namespace kaprel

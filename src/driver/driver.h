// The driver: command line, help, script reading, the parse and run phases and the summary.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/run_state.h"
#include "platform/platform.h"
#include "script/program_model.h"

namespace kaprel {

inline constexpr int kMaxScriptFiles = 32;
inline constexpr size_t kMaxNamePrefix = 1023;
inline constexpr size_t kMaxNamePiece = 256;
inline constexpr size_t kMaxLogFileName = 255;
inline constexpr size_t kScriptReadBuffer = 131072;

// The phases the driver runs; a test may replace them.
struct DriverPhases {
  bool (*parseStatement)(ProgramModel& model, char* statement);
  void (*initRunState)(RunContext& ctx);
  uint32_t (*executeInstruction)(RunContext& ctx, uint32_t index);
  // Runs the whole table when no instruction dump is asked for.
  void (*runProgram)(RunContext& ctx);
};

extern const DriverPhases kRealPhases;

// The whole program; args[0] is the program itself. Returns the exit code, always 0.
int RunDriver(std::span<const std::string_view> args, const DriverPhases& phases = kRealPhases);

void PrintUsage();

// Reads one opened script file and hands each statement to the parser, counting rows in the
// model and rejected statements in `errors`.
void ReadScriptFile(ProgramModel& model, platform::File file, const DriverPhases& phases,
                    int& errors);

}  // namespace kaprel

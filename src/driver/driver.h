// The driver: the whole program from the command line to the summary. The options and help
// (options.h), the script and message files (input_files.h) and what CI is told (ci_outputs.h)
// each have a file of their own; this one runs the parse and run phases.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "driver/input_files.h"
#include "driver/options.h"
#include "run/run_state.h"
#include "script/catalogue.h"
#include "script/program_model.h"

namespace kaprel {

// The phases the driver runs; a test may replace them.
struct DriverPhases {
  bool (*parseStatement)(ProgramModel& model, char* statement, ParseErrors& errors);
  void (*initRunState)(RunContext& ctx);
  uint32_t (*executeInstruction)(RunContext& ctx, uint32_t index);
  // Runs the whole table when no instruction dump is asked for.
  void (*runProgram)(RunContext& ctx);
};

extern const DriverPhases kRealPhases;

// How the run meets an interruption (SIGINT, SIGTERM): as the system would, or by finishing what
// it has open and ending with 128 plus the signal's number. The program asks for the second;
// tests and fuzz targets that call the driver keep their process's own signal handling.
enum class Interruptions { kSystemDefault, kFinishRun };

// The whole program; args[0] is the program itself. Returns the exit code: 0, or with -exitcode
// what happened (see ExitStatus).
int RunDriver(std::span<const std::string_view> args, const DriverPhases& phases = kRealPhases,
              Interruptions interruptions = Interruptions::kSystemDefault);

// Prints the texts of a setup fault, as the run ends because of it.
void PrintSetupFault(const SetupFault& fault);

}  // namespace kaprel

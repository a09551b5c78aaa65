// The command line: one row per option (its name, what values it takes, what it does and its
// line in the usage text), the scan over the arguments, and the usage and help texts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "driver/input_files.h"
#include "driver/parameters.h"
#include "platform/platform.h"
#include "run/run_state.h"
#include "script/program_model.h"

namespace kaprel {

inline constexpr int kMaxScriptFiles = 32;
inline constexpr size_t kMaxNamePrefix = 1023;
inline constexpr size_t kMaxNamePiece = 256;
inline constexpr size_t kMaxLogFileName = 255;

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
  std::string_view junitPath;             // -junit
  std::string_view tracePath;             // -trace
  std::string_view variant;               // -variant
  std::string_view junitBase;             // -junit-base
  bool exitCodes = false;                 // -exitcode
  std::vector<SetArgument> setArguments;  // -set, in command-line order
  PresetVariables presets;      // what -set and the declared defaults store, once scripts are read
  bool listParameters = false;  // -params
  bool gnuErrors = false;       // -gnu-errors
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

// How the scan ends: going on to the run, after a request it fulfilled (help), or refused.
enum class ScanResult { kContinue, kDone, kEnd };

// Scans args[1..]: opens the script files, loads the message files the moment it reaches them
// (so that their definitions are in place before the first statement, wherever -can stands),
// and prints help, the version or a refusal with the usage text.
ScanResult ScanOptions(std::span<const std::string_view> args, ProgramModel& model, CommandLine& cl,
                       ParsePhase& phase);

void CloseScripts(CommandLine& cl);

// The usage text: its heading, then the line of every option row that has one, in row order.
void PrintUsage();

// Prints a refusal followed by the usage text.
void Refuse(const char* message);

}  // namespace kaprel

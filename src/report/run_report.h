// What a run tells CI besides the log: how many verdicts of each kind, and, with -junit, every
// verdict and log line as a test case or output line of the report.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "report/junit.h"
#include "script/program_model.h"

namespace kaprel {

struct RunContext;

enum class VerdictKind { kSuccess, kFail, kTimeout };

struct VerdictCounts {
  uint64_t success = 0;
  uint64_t fail = 0;
  uint64_t timeout = 0;
};

inline constexpr int kMaxReportedScripts = 32;

struct RunReport {
  VerdictCounts counts;
  JUnitReport* junit = nullptr;  // null without -junit
  std::array<int, kMaxReportedScripts> suiteOfScript{};
  std::array<std::string_view, kMaxReportedScripts> scriptNames{};
  std::array<uint32_t, kMaxInstructions> passes{};  // how often each instruction was judged
  uint32_t instructionStartMs = 0;
  const RunContext* run = nullptr;  // for the log lines: which script wrote them
};

// A verdict of the current instruction, quiet ones too.
void RecordVerdict(RunReport& report, const RunContext& ctx, VerdictKind kind,
                   std::string_view text);

// The setup fault that stopped the run at the current instruction.
void RecordSetupFault(RunReport& report, const RunContext& ctx, std::string_view cause);

// Takes the text form of each log line the run writes (see LogFile's mirror).
void MirrorLogLine(void* report, std::string_view line);

}  // namespace kaprel

// What a run tells CI besides the log: how many verdicts of each kind, and, with -junit, every
// verdict and log line as a test case or output line of the report.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/junit.h"
#include "report/named_cases.h"
#include "run/verdict_sink.h"
#include "script/program_model.h"

namespace kaprel {

struct VerdictCounts {
  uint64_t success = 0;
  uint64_t fail = 0;
  uint64_t timeout = 0;
  uint64_t skipped = 0;
};

// Distinct causes of survived setup faults the report names; a loop that meets the same missing
// library again adds nothing, and causes past these are counted only.
inline constexpr int kMaxReportedFaults = 16;

// What the verdicts of one named test case came to so far.
struct NamedCaseTally {
  uint64_t verdicts;
  uint64_t failed;  // FAIL and time-out
  uint64_t milliseconds;
  bool anyFail;  // a FAIL among them, not only time-outs
};

struct RunReport {
  VerdictCounts counts;
  JUnitReport* junit = nullptr;  // null without -junit
  // By file read (ParsedLine::file): its suite, the one of the command line's script it was read
  // for, and its name.
  std::array<int, kMaxSourceFiles> suiteOfScript{};
  std::array<std::string_view, kMaxSourceFiles> scriptNames{};
  std::array<uint32_t, kMaxInstructions> passes{};  // how often each instruction was judged
  uint64_t setupFaults = 0;  // libraries or entry points missing while the run went on
  std::array<std::string, kMaxReportedFaults> faultCauses{};
  int faultCauseCount = 0;
  const NamedCases* namedCases = nullptr;  // the scripts' "# test:" cases
  std::array<NamedCaseTally, kMaxNamedCases> namedTallies{};
};

// A verdict, quiet ones too: a "!" keeps a line out of the log, not a failure out of the report.
void RecordVerdict(RunReport& report, const JudgedVerdict& verdict);

// Adds the named test cases to the report, each that judged anything as one case: failed when any
// of its verdicts failed, with every FAIL and time-out as a line of its text. Called once the run
// is over, since a loop may come back to a case at any time.
void RecordNamedCases(RunReport& report);

// The setup fault that stopped the run at the instruction `place` names.
void RecordSetupFault(RunReport& report, const VerdictPlace& place, std::string_view cause);

// A library or entry point missing while the run went on (the CAN library's): counted, and each
// distinct cause a setup error in the report.
void RecordSurvivedFault(RunReport& report, const VerdictPlace& place, std::string_view cause);

// An instruction that starts now: the test case it would be, should the run end inside it.
void RecordStart(RunReport& report, const VerdictPlace& place);

// A log line the run wrote while executing a statement of script file `file`.
void RecordLogLine(RunReport& report, int32_t file, std::string_view line);

}  // namespace kaprel

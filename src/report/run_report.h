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
  bool anyFail;          // a FAIL among them, not only time-outs
  bool begun;            // in the report's journal
  bool unnoted;          // changed since the journal last noted it
  bool noted;            // the journal has noted it once
  uint64_t failedNoted;  // `failed` when the journal last noted it
  bool errored;          // the journal holds its error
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
  int currentNamed = -1;       // the named case of the instruction that started last
  bool runningJudged = false;  // whether that instruction's verdict came
  std::string runningName;     // its test case's name
  int runningSuite = -1;
  // A failed verdict whose instruction met a missing library, held until the fault is told.
  bool heldVerdict = false;
  std::string heldName;
};

// A verdict, quiet ones too: a "!" keeps a line out of the log, not a failure out of the report.
// A failed one whose instruction `metMissingLibrary` is no failure of the bench: the fault that
// the instruction tells next (RecordSurvivedFault) is its case.
void RecordVerdict(RunReport& report, const JudgedVerdict& verdict, bool metMissingLibrary = false);

// Notes in the report's journal what the named case the run is in came to, as the run ends,
// however it ends. Each case that judged anything, or met the error that ended the run, is one
// test case of the report: failed when any of its verdicts failed, with every FAIL and time-out
// as a line of its text.
void NoteNamedCases(RunReport& report);

// The setup fault that stopped the run at the instruction `place` names: in the named case of
// that instruction, when it has one, that case's error.
void RecordSetupFault(RunReport& report, const VerdictPlace& place, std::string_view cause);

// A library or entry point missing while the run went on (the CAN library's): counted, and each
// distinct cause a setup error in the report, in the case of the instruction that met it; a
// later failed verdict that met it again is a skipped case. Answers whether the cause is new.
bool RecordSurvivedFault(RunReport& report, const VerdictPlace& place, std::string_view cause);

// An instruction that starts now: the test case it would be, should the run end inside it.
void RecordStart(RunReport& report, const VerdictPlace& place);

// A log line the run wrote while executing a statement of script file `file`.
void RecordLogLine(RunReport& report, int32_t file, std::string_view line);

}  // namespace kaprel

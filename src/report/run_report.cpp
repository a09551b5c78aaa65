#include "report/run_report.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "script/catalogue.h"

namespace kaprel {

namespace {

// "READIO line 29 LAMP", and " #2" from the second time a loop judges the same statement.
std::string CaseName(const ParsedLine& line, uint32_t pass) {
  std::string name = MnemonicOf(line.opcode);
  name.append(" line ").append(std::to_string(line.line));
  if (line.firstParameter[0] != '\0') name.append(" ").append(line.firstParameter);
  if (pass > 1) name.append(" #").append(std::to_string(pass));
  return name;
}

JUnitCase CaseOf(const RunReport& report, const VerdictPlace& place, const std::string& name) {
  const ParsedLine& line = *place.line;
  return JUnitCase{name,
                   report.scriptNames[static_cast<size_t>(line.file)],
                   line.line,
                   place.elapsedMs,
                   JUnitOutcome::kPassed,
                   "",
                   "",
                   ""};
}

int SuiteOf(const RunReport& report, int32_t file) {
  return report.suiteOfScript[static_cast<size_t>(file)];
}

// What each kind of verdict counts as, and the test case it becomes.
struct VerdictForm {
  uint64_t VerdictCounts::*count;
  JUnitOutcome outcome;
  std::string_view type;  // of the failure
};

constexpr VerdictForm kVerdictForms[] = {
    {&VerdictCounts::success, JUnitOutcome::kPassed, ""},
    {&VerdictCounts::fail, JUnitOutcome::kFailure, "FAIL"},
    {&VerdictCounts::timeout, JUnitOutcome::kFailure, "timeout"},
    {&VerdictCounts::skipped, JUnitOutcome::kSkipped, ""},
};
static_assert(std::size(kVerdictForms) == static_cast<size_t>(VerdictKind::kSkipped) + 1,
              "a form for every kind of verdict, in the kinds' order");

int NamedCaseOfPlace(const RunReport& report, const VerdictPlace& place) {
  if (report.namedCases == nullptr) return -1;
  return NamedCaseOf(*report.namedCases, place.line->file, place.line->line);
}

const NamedCase& NamedCaseAt(const RunReport& report, int named) {
  return report.namedCases->cases[static_cast<size_t>(named)];
}

// Brings the journal's note of what named case `named` came to up to date.
void NoteTally(RunReport& report, int named) {
  NamedCaseTally& tally = report.namedTallies[static_cast<size_t>(named)];
  if (!tally.unnoted) return;
  tally.unnoted = false;
  tally.noted = true;
  tally.failedNoted = tally.failed;
  const VerdictKind worst = tally.anyFail ? VerdictKind::kFail : VerdictKind::kTimeout;
  JUnitNoteTally(*report.junit, SuiteOf(report, NamedCaseAt(report, named).file),
                 static_cast<uint32_t>(named),
                 JUnitTally{tally.verdicts, tally.failed, tally.milliseconds,
                            kVerdictForms[static_cast<size_t>(worst)].type});
}

// On leaving a case, the journal notes it the first time and when a verdict of it failed since
// (each failed one costs a line of the case's text anyway): a loop through several cases adds
// nothing for their passing passes. The end of the run, or its interruption, notes every case.
void NoteTallyOnLeaving(RunReport& report, int named) {
  const NamedCaseTally& tally = report.namedTallies[static_cast<size_t>(named)];
  if (!tally.noted || tally.failed != tally.failedNoted) NoteTally(report, named);
}

// The run is in named case `named` (-1: none) now: the case it left is noted, and one it enters
// for the first time begins. Noting only on leaving keeps a loop inside one case from writing
// anything for its passes.
void EnterNamedCase(RunReport& report, int named) {
  if (named == report.currentNamed) return;
  if (report.currentNamed >= 0) NoteTallyOnLeaving(report, report.currentNamed);
  report.currentNamed = named;
  if (named < 0) return;
  NamedCaseTally& tally = report.namedTallies[static_cast<size_t>(named)];
  if (tally.begun) return;
  tally.begun = true;
  const NamedCase& c = NamedCaseAt(report, named);
  JUnitBeginNamedCase(
      *report.junit, SuiteOf(report, c.file), static_cast<uint32_t>(named),
      JUnitNamedCase{NameOf(c), report.scriptNames[static_cast<size_t>(c.file)], c.line});
}

// A verdict of a named case: counted, and a failed one is a line of the case's text, named as
// the verdict's own case would be ("READIO line 29 LAMP: FAIL: Read 0(0x0), ..."). An
// instruction that does nothing when run is no verdict of the case.
void RecordInNamedCase(RunReport& report, int named, const JudgedVerdict& verdict,
                       const std::string& name) {
  if (verdict.kind == VerdictKind::kSkipped) return;
  NamedCaseTally& tally = report.namedTallies[static_cast<size_t>(named)];
  tally.unnoted = true;
  ++tally.verdicts;
  tally.milliseconds += verdict.place.elapsedMs;
  if (verdict.kind == VerdictKind::kSuccess) return;
  ++tally.failed;
  tally.anyFail = tally.anyFail || verdict.kind == VerdictKind::kFail;
  std::string line = name;
  line.append(": ")
      .append(kVerdictForms[static_cast<size_t>(verdict.kind)].type)
      .append(": ")
      .append(verdict.text);
  JUnitAddCaseLine(*report.junit, SuiteOf(report, verdict.place.line->file),
                   static_cast<uint32_t>(named), line);
}

}  // namespace

void RecordVerdict(RunReport& report, const JudgedVerdict& verdict, bool metMissingLibrary) {
  const VerdictForm& form = kVerdictForms[static_cast<size_t>(verdict.kind)];
  ++(report.counts.*form.count);
  if (report.junit == nullptr) return;
  const VerdictPlace& place = verdict.place;
  uint32_t& pass = report.passes[place.instruction];
  ++pass;
  const std::string name = CaseName(*place.line, pass);
  report.runningJudged = true;
  if (metMissingLibrary && form.outcome == JUnitOutcome::kFailure) {
    report.heldVerdict = true;
    report.heldName = name;
    return;
  }
  const int named = NamedCaseOfPlace(report, place);
  EnterNamedCase(report, named);
  if (named >= 0) {
    RecordInNamedCase(report, named, verdict, name);
    return;
  }
  JUnitCase c = CaseOf(report, place, name);
  c.outcome = form.outcome;
  c.type = form.type;
  if (form.outcome != JUnitOutcome::kPassed) c.message = verdict.text;
  JUnitAddCase(*report.junit, SuiteOf(report, place.line->file), c);
}

void NoteNamedCases(RunReport& report) {
  if (report.junit == nullptr) return;
  const int cases = report.namedCases != nullptr ? report.namedCases->count : 0;
  for (int named = 0; named < cases; ++named)
    NoteTally(report, named);
  // Whether the last instruction's verdict came, which a verdict of a named case leaves unsaid.
  if (report.runningJudged && report.runningSuite >= 0) {
    JUnitNoteJudged(*report.junit, report.runningSuite, report.runningName);
  }
}

namespace {

// A setup error in the case `name` of the instruction at `place`: in its named case, when it has
// one, that case's error, naming the instruction.
void AddSetupError(RunReport& report, const VerdictPlace& place, const std::string& name,
                   std::string_view cause) {
  const int suite = SuiteOf(report, place.line->file);
  const int named = NamedCaseOfPlace(report, place);
  if (named >= 0) {
    EnterNamedCase(report, named);
    report.namedTallies[static_cast<size_t>(named)].errored = true;
    JUnitNamedCaseError(*report.junit, suite, static_cast<uint32_t>(named), "setup",
                        name + ": " + std::string(cause));
    return;
  }
  JUnitCase c = CaseOf(report, place, name);
  c.outcome = JUnitOutcome::kError;
  c.type = "setup";
  c.message = cause;
  JUnitAddCase(*report.junit, suite, c);
}

// A failed verdict that met a cause already reported: not run, rather than a failure. A named
// case that did not run whole did not pass: the first such instruction is its error, unless it
// holds one already.
void AddNotRun(RunReport& report, const VerdictPlace& place, const std::string& name,
               std::string_view cause) {
  const std::string message = "not run: " + std::string(cause);
  const int named = NamedCaseOfPlace(report, place);
  if (named >= 0) {
    if (!report.namedTallies[static_cast<size_t>(named)].errored) {
      AddSetupError(report, place, name, message);
    }
    return;
  }
  JUnitCase c = CaseOf(report, place, name);
  c.outcome = JUnitOutcome::kSkipped;
  c.message = message;
  JUnitAddCase(*report.junit, SuiteOf(report, place.line->file), c);
}

// The case name of the instruction running at `place`, whose verdict has not come: the pass
// it is in.
std::string RunningCaseName(const RunReport& report, const VerdictPlace& place) {
  return CaseName(*place.line, report.passes[place.instruction] + 1);
}

}  // namespace

void RecordSetupFault(RunReport& report, const VerdictPlace& place, std::string_view cause) {
  if (report.junit == nullptr) return;
  AddSetupError(report, place, RunningCaseName(report, place), cause);
}

bool RecordSurvivedFault(RunReport& report, const VerdictPlace& place, std::string_view cause) {
  ++report.setupFaults;
  const bool held = std::exchange(report.heldVerdict, false);
  const std::string name = held ? report.heldName : RunningCaseName(report, place);
  const auto recorded = report.faultCauses.begin() + report.faultCauseCount;
  if (std::find(report.faultCauses.begin(), recorded, cause) != recorded ||
      report.faultCauseCount == kMaxReportedFaults) {
    if (held && report.junit != nullptr) AddNotRun(report, place, name, cause);
    return false;
  }
  report.faultCauses[static_cast<size_t>(report.faultCauseCount++)] = cause;
  if (report.junit != nullptr) AddSetupError(report, place, name, cause);
  return true;
}

void RecordStart(RunReport& report, const VerdictPlace& place) {
  if (report.junit == nullptr) return;
  const ParsedLine& line = *place.line;
  const int named = NamedCaseOfPlace(report, place);
  EnterNamedCase(report, named);
  report.runningName = RunningCaseName(report, place);
  report.runningSuite = SuiteOf(report, line.file);
  report.runningJudged = false;
  JUnitNoteRunning(*report.junit, report.runningSuite, report.runningName,
                   report.scriptNames[static_cast<size_t>(line.file)], line.line, named);
}

void RecordLogLine(RunReport& report, int32_t file, std::string_view line) {
  if (report.junit == nullptr) return;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  JUnitAddOutput(*report.junit, SuiteOf(report, file), line);
}

}  // namespace kaprel

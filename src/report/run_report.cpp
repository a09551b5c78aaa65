#include "report/run_report.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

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

// A verdict of a named case: counted, and a failed one is a line of the case's text, named as
// the verdict's own case would be ("READIO line 29 LAMP: FAIL: Read 0(0x0), ..."). An
// instruction that does nothing when run is no verdict of the case.
void RecordInNamedCase(RunReport& report, int named, const JudgedVerdict& verdict,
                       const std::string& name) {
  if (verdict.kind == VerdictKind::kSkipped) return;
  NamedCaseTally& tally = report.namedTallies[static_cast<size_t>(named)];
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

void RecordVerdict(RunReport& report, const JudgedVerdict& verdict) {
  const VerdictForm& form = kVerdictForms[static_cast<size_t>(verdict.kind)];
  ++(report.counts.*form.count);
  if (report.junit == nullptr) return;
  const VerdictPlace& place = verdict.place;
  uint32_t& pass = report.passes[place.instruction];
  ++pass;
  const std::string name = CaseName(*place.line, pass);
  if (report.namedCases != nullptr) {
    const int named = NamedCaseOf(*report.namedCases, place.line->file, place.line->line);
    if (named >= 0) {
      RecordInNamedCase(report, named, verdict, name);
      JUnitNoteJudged(*report.junit, SuiteOf(report, place.line->file), name);
      return;
    }
  }
  JUnitCase c = CaseOf(report, place, name);
  c.outcome = form.outcome;
  c.type = form.type;
  if (form.outcome != JUnitOutcome::kPassed) c.message = verdict.text;
  JUnitAddCase(*report.junit, SuiteOf(report, place.line->file), c);
}

void RecordNamedCases(RunReport& report) {
  if (report.junit == nullptr || report.namedCases == nullptr) return;
  for (int k = 0; k < report.namedCases->count; ++k) {
    const NamedCaseTally& tally = report.namedTallies[static_cast<size_t>(k)];
    if (tally.verdicts == 0) continue;  // nothing of it ran: no verdict to report
    const NamedCase& named = report.namedCases->cases[static_cast<size_t>(k)];
    JUnitCase c{NameOf(named),
                report.scriptNames[static_cast<size_t>(named.file)],
                named.line,
                static_cast<uint32_t>(std::min<uint64_t>(tally.milliseconds, UINT32_MAX)),
                JUnitOutcome::kPassed,
                "",
                "",
                ""};
    std::string message;
    if (tally.failed > 0) {
      message = std::to_string(tally.failed) + " of " + std::to_string(tally.verdicts) +
                " verdicts failed";
      c.outcome = JUnitOutcome::kFailure;
      c.type = kVerdictForms[static_cast<size_t>(tally.anyFail ? VerdictKind::kFail
                                                               : VerdictKind::kTimeout)]
                   .type;
      c.message = message;
    }
    JUnitAddCaseWithLines(*report.junit, SuiteOf(report, named.file), static_cast<uint32_t>(k), c);
  }
}

void RecordSetupFault(RunReport& report, const VerdictPlace& place, std::string_view cause) {
  if (report.junit == nullptr) return;
  const std::string name = CaseName(*place.line, 1);
  JUnitCase c = CaseOf(report, place, name);
  c.outcome = JUnitOutcome::kError;
  c.type = "setup";
  c.message = cause;
  JUnitAddCase(*report.junit, SuiteOf(report, place.line->file), c);
}

void RecordSurvivedFault(RunReport& report, const VerdictPlace& place, std::string_view cause) {
  ++report.setupFaults;
  const auto recorded = report.faultCauses.begin() + report.faultCauseCount;
  if (std::find(report.faultCauses.begin(), recorded, cause) != recorded) return;
  if (report.faultCauseCount == kMaxReportedFaults) return;
  report.faultCauses[static_cast<size_t>(report.faultCauseCount++)] = cause;
  RecordSetupFault(report, place, cause);
}

void RecordStart(RunReport& report, const VerdictPlace& place) {
  if (report.junit == nullptr) return;
  const ParsedLine& line = *place.line;
  const std::string name = CaseName(line, report.passes[place.instruction] + 1);
  JUnitNoteRunning(*report.junit, SuiteOf(report, line.file), name,
                   report.scriptNames[static_cast<size_t>(line.file)], line.line);
}

void RecordLogLine(RunReport& report, int32_t file, std::string_view line) {
  if (report.junit == nullptr) return;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  JUnitAddOutput(*report.junit, SuiteOf(report, file), line);
}

}  // namespace kaprel

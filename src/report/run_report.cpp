#include "report/run_report.h"

#include <algorithm>
#include <cstdint>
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

const char* FailureType(VerdictKind kind) {
  return kind == VerdictKind::kFail ? "FAIL" : "timeout";
}

// A verdict of a named case: counted, and a failed one is a line of the case's text, named as
// the verdict's own case would be ("READIO line 29 LAMP: FAIL: Read 0(0x0), ...").
void RecordInNamedCase(RunReport& report, int named, const JudgedVerdict& verdict,
                       const std::string& name) {
  NamedCaseTally& tally = report.namedTallies[static_cast<size_t>(named)];
  ++tally.verdicts;
  tally.milliseconds += verdict.place.elapsedMs;
  if (verdict.kind == VerdictKind::kSuccess) return;
  ++tally.failed;
  tally.anyFail = tally.anyFail || verdict.kind == VerdictKind::kFail;
  std::string line = name;
  line.append(": ").append(FailureType(verdict.kind)).append(": ").append(verdict.text);
  JUnitAddCaseLine(*report.junit, SuiteOf(report, verdict.place.line->file),
                   static_cast<uint32_t>(named), line);
}

}  // namespace

void RecordVerdict(RunReport& report, const JudgedVerdict& verdict) {
  ++(verdict.kind == VerdictKind::kSuccess ? report.counts.success
     : verdict.kind == VerdictKind::kFail  ? report.counts.fail
                                           : report.counts.timeout);
  if (report.junit == nullptr) return;
  const VerdictPlace& place = verdict.place;
  uint32_t& pass = report.passes[place.instruction];
  ++pass;
  const std::string name = CaseName(*place.line, pass);
  if (report.namedCases != nullptr) {
    const int named = NamedCaseOf(*report.namedCases, place.line->file, place.line->line);
    if (named >= 0) {
      RecordInNamedCase(report, named, verdict, name);
      return;
    }
  }
  JUnitCase c = CaseOf(report, place, name);
  if (verdict.kind != VerdictKind::kSuccess) {
    c.outcome = JUnitOutcome::kFailure;
    c.type = FailureType(verdict.kind);
    c.message = verdict.text;
  }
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
      c.type = tally.anyFail ? "FAIL" : "timeout";
      c.message = message;
    }
    JUnitAddCaseWithLines(*report.junit, SuiteOf(report, named.file), static_cast<uint32_t>(k), c);
  }
}

void RecordVerdictInReport(void* report, const JudgedVerdict& verdict) {
  RecordVerdict(*static_cast<RunReport*>(report), verdict);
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

void RecordSurvivedFault(void* context, const VerdictPlace& place, std::string_view cause) {
  RunReport& report = *static_cast<RunReport*>(context);
  ++report.setupFaults;
  const auto recorded = report.faultCauses.begin() + report.faultCauseCount;
  if (std::find(report.faultCauses.begin(), recorded, cause) != recorded) return;
  if (report.faultCauseCount == kMaxReportedFaults) return;
  report.faultCauses[static_cast<size_t>(report.faultCauseCount++)] = cause;
  RecordSetupFault(report, place, cause);
}

void RecordLogLine(RunReport& report, int32_t file, std::string_view line) {
  if (report.junit == nullptr) return;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  JUnitAddOutput(*report.junit, SuiteOf(report, file), line);
}

}  // namespace kaprel

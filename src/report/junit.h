// The CI report: a JUnit XML file with one test suite per script file given with -i, which
// Jenkins' and GitLab's test-report readers take. Test cases and output lines are streamed to a
// scratch file beside the report as they come, so that nothing grows in memory however long the
// run; at the end the report is assembled into a temporary file in the same folder and renamed
// into place, so that no reader ever sees half of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kaprel {

enum class JUnitOutcome { kPassed, kFailure, kError };

struct JUnitCase {
  std::string_view name;
  std::string_view file;
  int32_t line;
  uint32_t milliseconds;
  JUnitOutcome outcome;
  std::string_view type;     // of the failure or error: "FAIL", "timeout", "parse", ...
  std::string_view message;  // its message
  std::string_view detail;   // its text, when it says more than the message
};

struct JUnitSuite {
  std::string name;  // the file as given
  std::string className;
  uint64_t tests = 0;
  uint64_t failures = 0;
  uint64_t errors = 0;
  uint64_t milliseconds = 0;
};

// A fact about the whole run that every suite carries as a <property>.
struct JUnitProperty {
  std::string name;
  std::string value;
};

struct JUnitReport {
  std::string path;
  std::string scratchPath;
  platform::File scratch;
  std::vector<JUnitSuite> suites;
  std::vector<JUnitProperty> properties;
  platform::UtcTime started{};
  std::string hostName;
  std::string record;  // the record being written, kept to reuse its memory
  int writeError = 0;  // the first failed write to the scratch file
};

// Starts a report to be written at `path`; false with the system's reason when the scratch file
// beside it cannot be created.
bool JUnitBegin(JUnitReport& report, std::string_view path, std::string* reason);

// Adds a suite for a file given on the command line; answers its index.
int JUnitAddSuite(JUnitReport& report, std::string_view fileName);
// The suite of a file, added if there is none yet.
int JUnitSuiteOf(JUnitReport& report, std::string_view fileName);

// A property of every suite, in the order added; a report without any has no <properties>.
void JUnitAddProperty(JUnitReport& report, std::string_view name, std::string_view value);

void JUnitAddCase(JUnitReport& report, int suite, const JUnitCase& testCase);

// A case made of many verdicts, complete only at the end of the run: its text is streamed line by
// line under `key` as the lines come, and the case is added when complete; a failure or error has
// those lines as its text (its `detail` is not used), a case that passed has none. Such cases
// follow the suite's others, in the order added.
void JUnitAddCaseLine(JUnitReport& report, int suite, uint32_t key, std::string_view line);
void JUnitAddCaseWithLines(JUnitReport& report, int suite, uint32_t key, const JUnitCase& testCase);
// One line of the suite's <system-out>.
void JUnitAddOutput(JUnitReport& report, int suite, std::string_view line);

// Writes the report and removes the scratch file; false with the reason when it could not.
bool JUnitFinish(JUnitReport& report, std::string* reason);

}  // namespace kaprel

// The CI report: a JUnit XML file with one test suite per script file given with -i, which
// Jenkins' and GitLab's test-report readers take. Suites, test cases and output lines go to a
// journal beside the report, "<report>.partial", one line per record, each in one write as it
// comes, so that nothing grows in memory however long the run and a run that is killed leaves
// everything it judged. At the end the report is assembled from the journal alone, read once,
// into a temporary file in the same folder and renamed into place, so that no reader ever sees
// half of one; a journal that a killed run left is assembled the same way later (-junit-finish).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/output_lock.h"
#include "platform/platform.h"

namespace kaprel {

enum class JUnitOutcome { kPassed, kFailure, kError, kSkipped };

struct JUnitCase {
  std::string_view name;
  std::string_view file;
  int32_t line;
  uint32_t milliseconds;
  JUnitOutcome outcome;
  std::string_view type;     // of the failure or error: "FAIL", "timeout", "parse", ...
  std::string_view message;  // its message (a skipped case's: why)
  std::string_view detail;   // its text, when it says more than the message
};

// A suite as the run adds cases to it: the file as given, its name and the class name of its
// cases, which carry the report's variant.
struct JUnitSuite {
  std::string file;
  std::string name;
  std::string className;
};

struct JUnitReport {
  std::string path;
  std::string journalPath;
  platform::File journal;
  std::vector<JUnitSuite> suites;
  // The run's variant of its scripts (-variant, or what -set gave): two variants of one script
  // are two suites and classes on a CI server, which would otherwise mix their histories.
  std::string variant;
  std::string record;          // the record being written, kept to reuse its memory
  uint64_t journalSize = 0;    // where the next record goes
  uint64_t runningLine = 0;    // where the running instruction's line is, written over
  int outputSuite = -1;        // the suite of the output lines the journal holds last
  int writeError = 0;          // the first failed write to the journal; none is tried after it
  OutputLock* lock = nullptr;  // shared with the run's other writers when it may be interrupted
};

// Starts a report to be written at `path`; false with the system's reason when the journal
// beside it cannot be created.
bool JUnitBegin(JUnitReport& report, std::string_view path, std::string* reason);

// Adds a suite for a file given on the command line; answers its index. Its name is the file's,
// then " [<variant>]" when the report has one; its class name the file's base name without the
// extension, then the same.
int JUnitAddSuite(JUnitReport& report, std::string_view fileName);
// The suite of a file, added if there is none yet.
int JUnitSuiteOf(JUnitReport& report, std::string_view fileName);

// A property of every suite, in the order added; a report without any has no <properties>.
void JUnitAddProperty(JUnitReport& report, std::string_view name, std::string_view value);

void JUnitAddCase(JUnitReport& report, int suite, const JUnitCase& testCase);

// A named test case: many verdicts under a name the script gives. It is in the journal from the
// moment it begins, under `key`, so that a run that ends inside it, however it ends, reports it:
// what its verdicts came to so far is noted whenever the run leaves it (the last note counts),
// its failed verdicts are lines of its text as they come, and an error that ends the run inside it
// (an interruption, a setup fault) is its error. A case that judged nothing and met no error is
// left out. Such cases follow the suite's others, by key.
struct JUnitNamedCase {
  std::string_view name;
  std::string_view file;
  int32_t line;
};
void JUnitBeginNamedCase(JUnitReport& report, int suite, uint32_t key, const JUnitNamedCase& named);
// What the case's verdicts came to so far; `failureType` is that of its failure when any failed.
struct JUnitTally {
  uint64_t verdicts;
  uint64_t failed;
  uint64_t milliseconds;
  std::string_view failureType;
};
void JUnitNoteTally(JUnitReport& report, int suite, uint32_t key, const JUnitTally& tally);
void JUnitAddCaseLine(JUnitReport& report, int suite, uint32_t key, std::string_view line);
// The error that ended the run inside the case; only the first counts.
void JUnitNamedCaseError(JUnitReport& report, int suite, uint32_t key, std::string_view type,
                         std::string_view message);
// One line of the suite's <system-out>.
void JUnitAddOutput(JUnitReport& report, int suite, std::string_view line);
// The test case an instruction that starts now would be: should the run end before the
// instruction does, it is the interrupted case, or, inside named case `named` (-1: none), that
// case's error names it.
void JUnitNoteRunning(JUnitReport& report, int suite, std::string_view name, std::string_view file,
                      int32_t line, int32_t named = -1);
// The test case `name` of an instruction whose verdict went into a named case: what JUnitAddCase
// says of the others, that it no longer runs.
void JUnitNoteJudged(JUnitReport& report, int suite, std::string_view name);

// Writes the report and removes the journal; false with the reason when it could not (the
// journal then stays).
bool JUnitFinish(JUnitReport& report, std::string* reason);
// The same for a run that was interrupted: one error of type "interrupted" with `message`, for
// the instruction that was running: in its named case when it had one, else a case of its own
// after the others.
bool JUnitFinishInterrupted(JUnitReport& report, std::string_view message, std::string* reason);
// Writes the report of a journal that a killed run left, "<report>.partial", at <report>, with
// the interrupted case, and removes the journal; false with the reason when it could not.
bool JUnitFinishJournal(std::string_view journalPath, std::string* reason);

}  // namespace kaprel

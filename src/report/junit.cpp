#include "report/junit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "report/xml.h"

namespace kaprel {

namespace {

// The journal (kaprel(1) documents it for those who read one): a first line that says what the
// file is, when the run started and on which machine; a line of fixed length that holds the
// instruction running now, written over in place each time one starts; then one record per
// line, a letter and fields, each after a tab, or a line of output:
//   P <name> <value>                                a property of every suite
//   S <name> <class name> <file>                    a suite, numbered from 0 in order
//   T <suite> <outcome> <milliseconds> <line> <name> <file> [<type> <message> <detail>]
//                                                   a test case; outcome p, f, e or s; its file
//                                                   empty when it is its suite's
//   N <suite> <key> <line> <name> <file>            a named case began
//   C <suite> <key> <verdicts> <failed> <milliseconds> <failure type>
//                                                   what its verdicts came to so far
//   L <suite> <key> <text>                          a line of a named case's text
//   E <suite> <key> <type> <message>                the error that ended the run in it
//   o <suite>                                       the suite of the output lines that follow
//   R <suite> <line> <microseconds> <name> <key> <file>
//                                                   (the line written over) the instruction
//                                                   that started then, in named case <key>
//                                                   (-1: none), in <file> (empty: its suite's);
//                                                   after a tab, blanks fill the line
//   J <suite> <name>                                the last one's verdict came
// Texts are escaped for XML, which keeps tabs and line breaks out of them: a line whose second
// character is not a tab is a line of output, as it is, which costs the journal no more than the
// report. The writer writes nothing after a write that failed or fell short, so the journal is
// whole records up to a point; a line without its line break is one it did not finish, and a
// record that does not read whole ends the reading (TakeLine says why).
constexpr std::string_view kJournalHead = "KAPREL JUNIT JOURNAL 2";
// Room for the running instruction's record: its name is cut to fit.
constexpr size_t kRunningLine = 1024;
constexpr std::string_view kJournalSuffix = ".partial";
constexpr char kPropertyRecord = 'P';
constexpr char kSuiteRecord = 'S';
constexpr char kCaseRecord = 'T';
constexpr char kNamedCaseRecord = 'N';
constexpr char kTallyRecord = 'C';
constexpr char kCaseLineRecord = 'L';
constexpr char kNamedErrorRecord = 'E';
constexpr char kOutputSuiteRecord = 'o';
constexpr char kRunningRecord = 'R';
constexpr char kJudgedRecord = 'J';

// What each outcome is called in a case record, and what it counts in its suite's head.
struct SuiteTotals;
struct OutcomeForm {
  char letter;
  uint64_t SuiteTotals::*count;  // null: only a test
};

struct SuiteTotals {
  std::string name;  // escaped, as the journal holds them
  std::string className;
  std::string file;
  uint64_t tests = 0;
  uint64_t failures = 0;
  uint64_t errors = 0;
  uint64_t skipped = 0;
  uint64_t milliseconds = 0;
};

constexpr OutcomeForm kOutcomeForms[] = {
    {'p', nullptr},
    {'f', &SuiteTotals::failures},
    {'e', &SuiteTotals::errors},
    {'s', &SuiteTotals::skipped},
};
static_assert(std::size(kOutcomeForms) == static_cast<size_t>(JUnitOutcome::kSkipped) + 1,
              "a form for every outcome, in the outcomes' order");

std::string ClassNameOf(std::string_view fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  return std::string(base.substr(0, base.rfind('.')));
}

void AppendAttribute(std::string& out, const char* name, std::string_view value) {
  out.append(" ").append(name).append("=\"");
  AppendXmlEscaped(out, value);
  out.append("\"");
}

// An attribute whose value the journal holds escaped already.
void AppendEscapedAttribute(std::string& out, const char* name, std::string_view escaped) {
  out.append(" ").append(name).append("=\"").append(escaped).append("\"");
}

std::string Seconds(uint64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%03u", milliseconds / 1000,
                static_cast<unsigned>(milliseconds % 1000));
  return text;
}

// ---- Writing the journal ----

void StartRecord(JUnitReport& report, char kind) {
  report.record.assign(1, kind);
}

void AddField(std::string& record, std::string_view text) {
  record.push_back('\t');
  record.append(text);
}

void AddEscapedField(std::string& record, std::string_view text) {
  record.push_back('\t');
  AppendXmlEscaped(record, text);
}

// Nothing is written after a write that failed or fell short: a record after it would land past
// a record cut short, or past a hole, and the journal would no longer be the run up to a point.
bool WriteAt(JUnitReport& report, uint64_t offset, std::string_view text) {
  if (report.writeError != 0) return false;
  int error = 0;
  if (platform::WriteFileAt(report.journal, offset, text.data(), text.size(), &error)) return true;
  report.writeError = error;
  return false;
}

void WriteRecord(JUnitReport& report) {
  report.record.push_back('\n');
  if (WriteAt(report, report.journalSize, report.record))
    report.journalSize += report.record.size();
}

// A record of `kind` whose fields are the suite and a text.
void WriteTextRecord(JUnitReport& report, char kind, int suite, std::string_view text) {
  const auto held = HoldOutput(report.lock);
  StartRecord(report, kind);
  AddField(report.record, std::to_string(suite));
  AddEscapedField(report.record, text);
  WriteRecord(report);
}

// ---- Reading it ----

// Calls `take` with every whole line of the file at `path`, in order, until it answers false.
template <typename Take>
bool ForEachLine(const std::string& path, Take take, int* error) {
  platform::File file = platform::OpenForReading(path.c_str(), error);
  if (!file.valid()) return false;
  std::array<char, 65536> chunk;
  std::string line;
  long got = 0;
  bool more = true;
  while (more && (got = platform::ReadFile(file, chunk.data(), chunk.size(), error)) > 0) {
    for (long i = 0; more && i < got; ++i) {
      if (chunk[static_cast<size_t>(i)] != '\n') {
        line.push_back(chunk[static_cast<size_t>(i)]);
        continue;
      }
      more = take(std::string_view(line));
      line.clear();
    }
  }
  platform::CloseFile(file);
  return got >= 0;
}

// The next field of a record, taken off the front of `rest`.
std::string_view NextField(std::string_view& rest) {
  const size_t tab = rest.find('\t');
  const std::string_view field = rest.substr(0, tab);
  rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
  return field;
}

template <typename T>
bool ReadNumber(std::string_view text, T* value) {
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return problem == std::errc() && end == text.data() + text.size();
}

bool IsRecord(std::string_view line) {
  return line.size() >= 2 && line[1] == '\t';
}

// How many fields `text` holds, tab-separated, when each is a text the writer escaped; -1 when
// any is not.
int EscapedFields(std::string_view text) {
  for (int fields = 1;; ++fields) {
    const size_t tab = text.find('\t');
    if (!IsXmlEscaped(text.substr(0, tab))) return -1;
    if (tab == std::string_view::npos) return fields;
    text.remove_prefix(tab + 1);
  }
}

// The instruction that started last, and whether its case was judged after it started.
struct RunningCase {
  int suite = -1;  // -1: none started
  std::string line;
  uint64_t startUs = 0;
  std::string name;
  std::string file;    // empty: its suite's
  int64_t named = -1;  // the key of its named case
  bool judged = false;
};

// A named case as its records left it; texts escaped, as the journal holds them.
struct NamedRecord {
  int suite = 0;
  uint32_t key = 0;
  std::string line;
  std::string name;
  std::string file;
  uint64_t verdicts = 0;
  uint64_t failed = 0;
  uint64_t milliseconds = 0;
  std::string failureType;
  std::string errorType;  // empty: no error
  std::string errorMessage;
  std::string lines;  // its text: its L records' lines
};

// Where the one pass over the journal puts each suite's test case elements and output lines, in
// the order they come: a temporary file, and which suite's cases or output each stretch of it
// is. The report is then written in place, each stretch copied to where its suite's part
// begins, so the journal is read once however many suites it holds.
struct BucketRun {
  int suite;
  bool output;
  uint64_t bytes;
};

struct Bucket {
  std::string path;
  platform::File file;
  std::string pending;  // written when it holds a chunk
  std::vector<BucketRun> runs;
  int error = 0;  // the first write that failed
};

constexpr size_t kBucketChunk = 65536;

void FlushBucket(Bucket& bucket) {
  if (bucket.error == 0 && !bucket.pending.empty())
    platform::WriteFile(bucket.file, bucket.pending.data(), bucket.pending.size(), &bucket.error);
  bucket.pending.clear();
}

void PutInBucket(Bucket& bucket, int suite, bool output, std::string_view text) {
  if (bucket.runs.empty() || bucket.runs.back().suite != suite ||
      bucket.runs.back().output != output) {
    bucket.runs.push_back(BucketRun{suite, output, 0});
  }
  bucket.runs.back().bytes += text.size();
  bucket.pending.append(text);
  if (bucket.pending.size() >= kBucketChunk) FlushBucket(bucket);
}

struct Journal {
  std::string started;
  std::string host;
  std::string properties;  // the <properties> element every suite carries; empty: none
  std::vector<SuiteTotals> suites;
  std::vector<NamedRecord> named;
  std::unordered_map<uint32_t, size_t> namedByKey;
  RunningCase running;
  int outputSuite = -1;  // the suite of the output lines read now
  Bucket bucket;
};

NamedRecord* NamedOf(Journal& journal, std::string_view& rest) {
  int suite = -1;
  uint32_t key = 0;
  if (!ReadNumber(NextField(rest), &suite) || !ReadNumber(NextField(rest), &key)) return nullptr;
  const auto found = journal.namedByKey.find(key);
  if (found == journal.namedByKey.end()) return nullptr;
  NamedRecord& named = journal.named[found->second];
  return named.suite == suite ? &named : nullptr;
}

bool ValidSuite(const Journal& journal, int suite) {
  return suite >= 0 && static_cast<size_t>(suite) < journal.suites.size();
}

void TakeSuite(Journal& journal, std::string_view rest) {
  SuiteTotals suite;
  suite.name = NextField(rest);
  suite.className = NextField(rest);
  suite.file = NextField(rest);
  journal.suites.push_back(suite);
}

// The element of the test case a T record holds, after its suite.
std::string CaseElement(const SuiteTotals& suite, std::string_view rest) {
  const std::string_view outcome = NextField(rest);
  const std::string_view milliseconds = NextField(rest);
  const std::string_view line = NextField(rest);
  const std::string_view name = NextField(rest);
  const std::string_view file = NextField(rest);
  const std::string_view type = NextField(rest);
  const std::string_view message = NextField(rest);
  const std::string_view detail = NextField(rest);
  uint64_t ms = 0;
  if (!ReadNumber(milliseconds, &ms)) ms = 0;
  std::string element = "    <testcase";
  AppendEscapedAttribute(element, "name", name);
  AppendEscapedAttribute(element, "classname", suite.className);
  AppendEscapedAttribute(element, "file", file.empty() ? std::string_view(suite.file) : file);
  AppendEscapedAttribute(element, "line", line);
  AppendAttribute(element, "time", Seconds(ms));
  if (outcome == "s") {
    element.append("><skipped");
    AppendEscapedAttribute(element, "message", message);
    return element.append("/></testcase>\n");
  }
  if (outcome != "f" && outcome != "e") return element.append("/>\n");
  const char* kind = outcome == "f" ? "failure" : "error";
  element.append("><").append(kind);
  AppendEscapedAttribute(element, "type", type);
  AppendEscapedAttribute(element, "message", message);
  if (detail.empty()) return element.append("/></testcase>\n");
  return element.append(">").append(detail).append("</").append(kind).append("></testcase>\n");
}

// A T record: counted in its suite's totals, its element in the suite's bucket.
void TakeCase(Journal& journal, std::string_view rest) {
  int suite = -1;
  uint64_t milliseconds = 0;
  if (!ReadNumber(NextField(rest), &suite) || !ValidSuite(journal, suite)) return;
  const std::string_view afterSuite = rest;
  const std::string_view outcome = NextField(rest);
  if (!ReadNumber(NextField(rest), &milliseconds)) return;
  NextField(rest);  // the line
  const std::string_view name = NextField(rest);
  SuiteTotals& totals = journal.suites[static_cast<size_t>(suite)];
  ++totals.tests;
  totals.milliseconds += milliseconds;
  for (const OutcomeForm& form : kOutcomeForms) {
    if (outcome.size() == 1 && outcome[0] == form.letter && form.count != nullptr)
      ++(totals.*form.count);
  }
  PutInBucket(journal.bucket, suite, false, CaseElement(totals, afterSuite));
  RunningCase& running = journal.running;
  if (running.suite == suite && name == running.name) running.judged = true;
}

void TakeNamedCase(Journal& journal, std::string_view rest) {
  NamedRecord named;
  if (!ReadNumber(NextField(rest), &named.suite) || !ValidSuite(journal, named.suite) ||
      !ReadNumber(NextField(rest), &named.key) || journal.namedByKey.contains(named.key)) {
    return;
  }
  named.line = NextField(rest);
  named.name = NextField(rest);
  named.file = NextField(rest);
  journal.namedByKey.emplace(named.key, journal.named.size());
  journal.named.push_back(std::move(named));
}

void TakeTally(Journal& journal, std::string_view rest) {
  NamedRecord* named = NamedOf(journal, rest);
  if (named == nullptr) return;
  NamedRecord tally;
  if (!ReadNumber(NextField(rest), &tally.verdicts) ||
      !ReadNumber(NextField(rest), &tally.failed) ||
      !ReadNumber(NextField(rest), &tally.milliseconds)) {
    return;
  }
  named->verdicts = tally.verdicts;
  named->failed = tally.failed;
  named->milliseconds = tally.milliseconds;
  named->failureType = NextField(rest);
}

// An L record: a line of the text of a named case that began.
void TakeCaseLine(Journal& journal, std::string_view rest) {
  NamedRecord* named = NamedOf(journal, rest);
  if (named == nullptr) return;
  if (!named->lines.empty()) named->lines.push_back('\n');
  named->lines.append(rest);
}

void TakeNamedError(Journal& journal, std::string_view rest) {
  NamedRecord* named = NamedOf(journal, rest);
  if (named == nullptr || !named->errorType.empty()) return;
  named->errorType = NextField(rest);
  named->errorMessage = NextField(rest);
}

void TakeProperty(Journal& journal, std::string_view rest) {
  if (journal.properties.empty()) journal.properties = "    <properties>\n";
  journal.properties.append("      <property");
  AppendEscapedAttribute(journal.properties, "name", NextField(rest));
  AppendEscapedAttribute(journal.properties, "value", NextField(rest));
  journal.properties.append("/>\n");
}

void TakeOutputSuite(Journal& journal, std::string_view rest) {
  if (!ReadNumber(NextField(rest), &journal.outputSuite)) journal.outputSuite = -1;
}

void TakeOutputLine(Journal& journal, std::string_view line) {
  if (!ValidSuite(journal, journal.outputSuite)) return;
  PutInBucket(journal.bucket, journal.outputSuite, true, line);
  PutInBucket(journal.bucket, journal.outputSuite, true, "\n");
}

void TakeJudged(Journal& journal, std::string_view rest) {
  int suite = -1;
  if (!ReadNumber(NextField(rest), &suite)) return;
  RunningCase& running = journal.running;
  if (running.suite == suite && NextField(rest) == running.name) running.judged = true;
}

// The line written over in place. A journal of an earlier Kaprel has no file field: its key
// field ends with the blanks that fill the line, and the instruction is its suite's file's.
void TakeRunning(Journal& journal, std::string_view rest) {
  RunningCase running;
  // Its line comes before the suites': the suite is checked once they are read.
  if (!ReadNumber(NextField(rest), &running.suite)) return;
  running.line = NextField(rest);
  if (!ReadNumber(NextField(rest), &running.startUs)) return;
  running.name = NextField(rest);
  std::string_view key = NextField(rest);
  key = key.substr(0, key.find(' '));
  if (!ReadNumber(key, &running.named)) running.named = -1;
  running.file = NextField(rest);
  journal.running = running;
}

// What each record holds and what reading it does. A record whose fields are fewer or more, or
// hold what escaping never writes (a NUL of a hole, half a character or reference), is one the
// writer did not finish.
struct RecordForm {
  char letter;
  int leastFields;
  int mostFields;
  void (*take)(Journal&, std::string_view rest);
};

constexpr RecordForm kRecordForms[] = {
    {kPropertyRecord, 2, 2, TakeProperty},
    {kSuiteRecord, 3, 3, TakeSuite},
    {kCaseRecord, 6, 9, TakeCase},
    {kNamedCaseRecord, 5, 5, TakeNamedCase},
    {kTallyRecord, 6, 6, TakeTally},
    {kCaseLineRecord, 3, 3, TakeCaseLine},
    {kNamedErrorRecord, 4, 4, TakeNamedError},
    {kOutputSuiteRecord, 1, 1, TakeOutputSuite},
    // Then the file, empty when it is the suite's, and the blanks that fill the line; the
    // journal of an earlier Kaprel has neither.
    {kRunningRecord, 5, 7, TakeRunning},
    {kJudgedRecord, 2, 2, TakeJudged},
};

const RecordForm* FormOf(char letter) {
  for (const RecordForm& form : kRecordForms) {
    if (form.letter == letter) return &form;
  }
  return nullptr;
}

// Whether a line of the journal, after its head, reads whole: a record of a known kind with its
// fields, one of a kind this Kaprel does not know whose texts are escaped, or a line of output.
bool ReadsWhole(std::string_view line) {
  if (!IsRecord(line)) return IsXmlEscaped(line);
  const int fields = EscapedFields(line) - 1;  // after the letter
  const RecordForm* form = FormOf(line[0]);
  if (form == nullptr) return fields >= 0;
  return fields >= form->leastFields && fields <= form->mostFields;
}

// Takes one line after the journal's head; false when reading must end there. A record that
// does not read whole ends it, as a last line cut short does: the writer writes nothing after
// a write that failed, so such a record is the end of what it wrote, or the start of a hole
// that an earlier Kaprel wrote past. What follows it would make a report that looks whole
// with the records in the hole missing; what comes before it is the run up to a point, which
// the report's interrupted case then ends. The running instruction's line is the exception:
// written over in place, a torn one says nothing of the records after it, only that the
// running instruction is not known.
bool TakeLine(Journal& journal, std::string_view line) {
  const bool whole = ReadsWhole(line);
  if (IsRecord(line) && line[0] == kRunningRecord) {
    if (whole) TakeRunning(journal, line.substr(2));
    return true;
  }
  if (!whole) return false;
  if (!IsRecord(line)) {
    TakeOutputLine(journal, line);
  } else if (const RecordForm* form = FormOf(line[0])) {
    form->take(journal, line.substr(2));
  }
  return true;
}

// Reads the journal in one pass: the totals, the named cases and the running instruction into
// `journal`, the cases' elements and the output into its bucket.
bool ReadJournal(const std::string& path, Journal& journal, std::string* reason) {
  bool first = true;
  bool known = false;
  const auto take = [&](std::string_view line) {
    if (!std::exchange(first, false)) return TakeLine(journal, line);
    known = EscapedFields(line) == 3 && NextField(line) == kJournalHead;
    journal.started = NextField(line);
    journal.host = NextField(line);
    return known;
  };
  int error = 0;
  if (!ForEachLine(path, take, &error)) {
    *reason = platform::ErrorText(error);
    return false;
  }
  RunningCase& running = journal.running;
  if (!ValidSuite(journal, running.suite)) {
    running = RunningCase{};
  } else if (running.file.empty()) {
    running.file = journal.suites[static_cast<size_t>(running.suite)].file;
  }
  if (!journal.properties.empty()) journal.properties.append("    </properties>\n");
  if (!known) *reason = "not the journal of a Kaprel report";
  return known;
}

// ---- Assembling the report ----

struct Interruption {
  std::string_view message;
  uint64_t nowUs;  // when it came, for how long the instruction had run; 0: not known
};

// The error case of an interrupted run when the instruction that started last was in no named
// case: for that instruction, or, when its case was judged already, after it; without any, for
// the run as a whole in its first suite.
struct InterruptedCase {
  size_t suite;
  std::string element;  // empty: the error went into a named case
  uint64_t milliseconds;
};

// How long the running instruction had run when the interruption came, if it was not judged.
uint64_t RunningMilliseconds(const RunningCase& running, const Interruption& why) {
  return !running.judged && why.nowUs > running.startUs ? (why.nowUs - running.startUs) / 1000 : 0;
}

// "WAITCAN line 7 CAN1: Interrupted by SIGTERM", "after USEIO line 2 LAMP: ...", escaped.
std::string InterruptionMessage(const RunningCase& running, const Interruption& why) {
  std::string message = running.judged ? "after " + running.name : running.name;
  message.append(": ");
  AppendXmlEscaped(message, why.message);
  return message;
}

InterruptedCase MakeInterruptedCase(Journal& journal, const Interruption& why) {
  const RunningCase& running = journal.running;
  if (running.named >= 0) {
    const auto found = journal.namedByKey.find(static_cast<uint32_t>(running.named));
    if (found != journal.namedByKey.end()) {
      // The interruption ended the run: it outweighs an error the case met before.
      NamedRecord& named = journal.named[found->second];
      named.errorType = "interrupted";
      named.errorMessage = InterruptionMessage(running, why);
      named.milliseconds += RunningMilliseconds(running, why);
      return InterruptedCase{static_cast<size_t>(named.suite), "", 0};
    }
  }
  if (journal.suites.empty()) {
    SuiteTotals kaprel;
    kaprel.name = kaprel.className = "kaprel";
    journal.suites.push_back(kaprel);
  }
  InterruptedCase c{0, "<testcase", 0};
  if (running.suite < 0) {
    AppendEscapedAttribute(c.element, "name", "interrupted");
    AppendEscapedAttribute(c.element, "classname", journal.suites[0].className);
    AppendEscapedAttribute(c.element, "file", journal.suites[0].name);
    AppendEscapedAttribute(c.element, "line", "0");
  } else {
    c.suite = static_cast<size_t>(running.suite);
    AppendEscapedAttribute(c.element, "name",
                           running.judged ? "after " + running.name : running.name);
    AppendEscapedAttribute(c.element, "classname", journal.suites[c.suite].className);
    AppendEscapedAttribute(c.element, "file", running.file);
    AppendEscapedAttribute(c.element, "line", running.line);
    c.milliseconds = RunningMilliseconds(running, why);
  }
  AppendAttribute(c.element, "time", Seconds(c.milliseconds));
  c.element.append("><error");
  AppendAttribute(c.element, "type", "interrupted");
  AppendAttribute(c.element, "message", why.message);
  c.element.append("/></testcase>");
  SuiteTotals& totals = journal.suites[c.suite];
  ++totals.tests;
  ++totals.errors;
  totals.milliseconds += c.milliseconds;
  return c;
}

bool Reported(const NamedRecord& named) {
  return named.verdicts > 0 || !named.errorType.empty();
}

// The named cases' part of their suites' totals: an error outweighs the failures.
void CountNamedCases(Journal& journal) {
  for (const NamedRecord& named : journal.named) {
    if (!Reported(named)) continue;
    SuiteTotals& totals = journal.suites[static_cast<size_t>(named.suite)];
    ++totals.tests;
    totals.milliseconds += named.milliseconds;
    if (!named.errorType.empty()) {
      ++totals.errors;
    } else if (named.failed > 0) {
      ++totals.failures;
    }
  }
}

// A named case's element: its failure or error has its lines as text; one that passed has none.
std::string NamedCaseElement(const Journal& journal, const NamedRecord& named,
                             std::string_view lines) {
  std::string element = "<testcase";
  AppendEscapedAttribute(element, "name", named.name);
  AppendEscapedAttribute(element, "classname",
                         journal.suites[static_cast<size_t>(named.suite)].className);
  AppendEscapedAttribute(element, "file", named.file);
  AppendEscapedAttribute(element, "line", named.line);
  AppendAttribute(element, "time", Seconds(named.milliseconds));
  std::string_view kind;
  if (!named.errorType.empty()) {
    kind = "error";
    element.append("><error");
    AppendEscapedAttribute(element, "type", named.errorType);
    AppendEscapedAttribute(element, "message", named.errorMessage);
  } else if (named.failed > 0) {
    kind = "failure";
    element.append("><failure");
    AppendEscapedAttribute(element, "type", named.failureType);
    AppendAttribute(element, "message",
                    std::to_string(named.failed) + " of " + std::to_string(named.verdicts) +
                        " verdicts failed");
  } else {
    return element.append("/>");
  }
  if (lines.empty()) return element.append("/></testcase>");
  element.append(">").append(lines).append("</").append(kind).append("></testcase>");
  return element;
}

void AppendCounts(std::string& head, const SuiteTotals& totals) {
  AppendAttribute(head, "tests", std::to_string(totals.tests));
  AppendAttribute(head, "failures", std::to_string(totals.failures));
  AppendAttribute(head, "errors", std::to_string(totals.errors));
  AppendAttribute(head, "skipped", std::to_string(totals.skipped));
  AppendAttribute(head, "time", Seconds(totals.milliseconds));
}

std::string SuiteHead(const Journal& journal, const SuiteTotals& suite) {
  std::string head = "  ";
  AppendStartTag(head, "testsuite");
  AppendEscapedAttribute(head, "name", suite.name);
  AppendCounts(head, suite);
  AppendEscapedAttribute(head, "timestamp", journal.started);
  AppendEscapedAttribute(head, "hostname", journal.host);
  head.append(">\n").append(journal.properties);
  return head;
}

std::string DocumentHead(const Journal& journal) {
  SuiteTotals all;
  for (const SuiteTotals& suite : journal.suites) {
    all.tests += suite.tests;
    all.failures += suite.failures;
    all.errors += suite.errors;
    all.skipped += suite.skipped;
    all.milliseconds += suite.milliseconds;
  }
  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
  AppendCounts(head, all);
  head.append(">\n");
  return head;
}

// The named cases of a suite that are reported, by key.
std::vector<const NamedRecord*> NamedCasesOf(const Journal& journal, int suite) {
  std::vector<const NamedRecord*> cases;
  for (const NamedRecord& named : journal.named) {
    if (named.suite == suite && Reported(named)) cases.push_back(&named);
  }
  std::sort(cases.begin(), cases.end(),
            [](const NamedRecord* a, const NamedRecord* b) { return a->key < b->key; });
  return cases;
}

// Where each suite's cases and output go in the report, and how far each is filled.
struct SuitePlace {
  uint64_t cases;
  uint64_t output;
};

// The bytes of each suite's cases (even) and output (odd) in the bucket.
std::vector<uint64_t> BucketSizes(const Bucket& bucket, size_t suites) {
  std::vector<uint64_t> sizes(2 * suites, 0);
  for (const BucketRun& run : bucket.runs)
    sizes[2 * static_cast<size_t>(run.suite) + (run.output ? 1 : 0)] += run.bytes;
  return sizes;
}

// Writes at `*at` and moves it past what was written.
bool WritePart(platform::File out, uint64_t* at, std::string_view text, int* error) {
  if (!platform::WriteFileAt(out, *at, text.data(), text.size(), error)) return false;
  *at += text.size();
  return true;
}

// Writes all of the report but what the bucket holds, leaving room for it, and answers where
// each suite's part of it goes. A suite's element: its properties, its cases, the named ones
// after the others and the interrupted one last, then its output.
bool WriteFrame(const Journal& journal, const InterruptedCase* interrupted, platform::File out,
                std::vector<SuitePlace>& places, int* error) {
  const std::vector<uint64_t> sizes = BucketSizes(journal.bucket, journal.suites.size());
  uint64_t at = 0;
  bool written = WritePart(out, &at, DocumentHead(journal), error);
  for (size_t i = 0; written && i < journal.suites.size(); ++i) {
    written = WritePart(out, &at, SuiteHead(journal, journal.suites[i]), error);
    places.push_back(SuitePlace{at, 0});
    at += sizes[2 * i];
    std::string middle;
    for (const NamedRecord* c : NamedCasesOf(journal, static_cast<int>(i)))
      middle.append("    ").append(NamedCaseElement(journal, *c, c->lines)).append("\n");
    if (interrupted != nullptr && interrupted->suite == i && !interrupted->element.empty())
      middle.append("    ").append(interrupted->element).append("\n");
    const bool output = sizes[2 * i + 1] > 0;
    if (output) middle.append("    <system-out>");
    written = written && WritePart(out, &at, middle, error);
    places.back().output = at;
    at += sizes[2 * i + 1];
    written = written && WritePart(out, &at, output ? "</system-out>\n" : "", error) &&
              WritePart(out, &at, "  </testsuite>\n", error);
  }
  return written && WritePart(out, &at, "</testsuites>\n", error);
}

// Copies each stretch of the bucket to where its suite's part goes, reading the bucket once.
bool CopyBucket(const Bucket& bucket, platform::File out, std::vector<SuitePlace>& places,
                int* error) {
  platform::File in = platform::OpenForReading(bucket.path.c_str(), error);
  if (!in.valid()) return false;
  std::vector<char> chunk(kBucketChunk);
  size_t held = 0;
  size_t used = 0;
  bool copied = true;
  for (size_t r = 0; copied && r < bucket.runs.size(); ++r) {
    const BucketRun& run = bucket.runs[r];
    SuitePlace& place = places[static_cast<size_t>(run.suite)];
    uint64_t* at = run.output ? &place.output : &place.cases;
    for (uint64_t left = run.bytes; copied && left > 0;) {
      if (used == held) {
        const long got = platform::ReadFile(in, chunk.data(), chunk.size(), error);
        copied = got > 0;
        held = copied ? static_cast<size_t>(got) : 0;
        used = 0;
        continue;
      }
      const size_t part = static_cast<size_t>(std::min<uint64_t>(left, held - used));
      copied = WritePart(out, at, std::string_view(chunk.data() + used, part), error);
      used += part;
      left -= part;
    }
  }
  platform::CloseFile(in);
  return copied;
}

// Writes the report at `path` from the journal and removes the journal once the report is in
// place; false with the reason otherwise.
bool Assemble(const std::string& journalPath, const std::string& path, const Interruption* why,
              std::string* reason) {
  Journal journal;
  int error = 0;
  journal.bucket.path = path + ".cases.tmp";
  journal.bucket.file = platform::CreateForWriting(journal.bucket.path.c_str(), &error);
  if (!journal.bucket.file.valid()) {
    *reason = platform::ErrorText(error);
    return false;
  }
  bool done = ReadJournal(journalPath, journal, reason);
  FlushBucket(journal.bucket);
  platform::CloseFile(journal.bucket.file);
  if (!done) {
    platform::RemoveFile(journal.bucket.path.c_str());
    return false;
  }
  error = journal.bucket.error;
  InterruptedCase interrupted{};
  if (why != nullptr) interrupted = MakeInterruptedCase(journal, *why);
  CountNamedCases(journal);
  const std::string temporary = path + ".tmp";
  platform::File out{};
  std::vector<SuitePlace> places;
  done = error == 0;
  if (done) out = platform::CreateForWriting(temporary.c_str(), &error);
  done = done && out.valid() &&
         WriteFrame(journal, why != nullptr ? &interrupted : nullptr, out, places, &error) &&
         CopyBucket(journal.bucket, out, places, &error);
  platform::CloseFile(out);
  platform::RemoveFile(journal.bucket.path.c_str());
  done = done && platform::RenameFile(temporary.c_str(), path.c_str(), &error);
  if (!done) {
    platform::RemoveFile(temporary.c_str());
    *reason = platform::ErrorText(error);
    return false;
  }
  platform::RemoveFile(journalPath.c_str());
  return true;
}

bool FinishWith(JUnitReport& report, const Interruption* why, std::string* reason) {
  const auto held = HoldOutput(report.lock);
  platform::CloseFile(report.journal);
  if (report.writeError != 0) {
    *reason = platform::ErrorText(report.writeError) + "; its journal " + report.journalPath +
              " holds the run up to then, in whole records, for -junit-finish";
    return false;
  }
  return Assemble(report.journalPath, report.path, why, reason);
}

}  // namespace

bool JUnitBegin(JUnitReport& report, std::string_view path, std::string* reason) {
  report.path = path;
  report.journalPath = report.path + std::string(kJournalSuffix);
  int error = 0;
  report.journal = platform::CreateForWriting(report.journalPath.c_str(), &error);
  if (!report.journal.valid()) {
    *reason = platform::ErrorText(error);
    return false;
  }
  char stamp[32];
  const platform::UtcTime t = platform::NowUtc();
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  report.record.assign(kJournalHead);
  AddField(report.record, stamp);
  AddEscapedField(report.record, platform::HostName());
  WriteRecord(report);
  report.runningLine = report.journalSize;
  report.record.assign(1, kRunningRecord).append("\t").resize(kRunningLine - 1, ' ');
  WriteRecord(report);
  return true;
}

int JUnitAddSuite(JUnitReport& report, std::string_view fileName) {
  const auto held = HoldOutput(report.lock);
  const std::string variant = report.variant.empty() ? "" : " [" + report.variant + "]";
  JUnitSuite suite{std::string(fileName), std::string(fileName) + variant,
                   ClassNameOf(fileName) + variant};
  StartRecord(report, kSuiteRecord);
  AddEscapedField(report.record, suite.name);
  AddEscapedField(report.record, suite.className);
  AddEscapedField(report.record, suite.file);
  WriteRecord(report);
  report.suites.push_back(suite);
  return static_cast<int>(report.suites.size() - 1);
}

int JUnitSuiteOf(JUnitReport& report, std::string_view fileName) {
  for (size_t i = 0; i < report.suites.size(); ++i) {
    if (report.suites[i].file == fileName) return static_cast<int>(i);
  }
  return JUnitAddSuite(report, fileName);
}

void JUnitAddProperty(JUnitReport& report, std::string_view name, std::string_view value) {
  const auto held = HoldOutput(report.lock);
  StartRecord(report, kPropertyRecord);
  AddEscapedField(report.record, name);
  AddEscapedField(report.record, value);
  WriteRecord(report);
}

void JUnitAddCase(JUnitReport& report, int index, const JUnitCase& c) {
  const auto held = HoldOutput(report.lock);
  const JUnitSuite& suite = report.suites[static_cast<size_t>(index)];
  StartRecord(report, kCaseRecord);
  std::string& out = report.record;
  AddField(out, std::to_string(index));
  AddField(out, std::string(1, kOutcomeForms[static_cast<size_t>(c.outcome)].letter));
  AddField(out, std::to_string(c.milliseconds));
  AddField(out, std::to_string(c.line));
  AddEscapedField(out, c.name);
  AddEscapedField(out, c.file == suite.file ? std::string_view() : c.file);
  if (c.outcome != JUnitOutcome::kPassed) {
    AddEscapedField(out, c.type);
    AddEscapedField(out, c.message);
    AddEscapedField(out, c.detail);
  }
  WriteRecord(report);
}

void JUnitAddCaseLine(JUnitReport& report, int suite, uint32_t key, std::string_view line) {
  const auto held = HoldOutput(report.lock);
  StartRecord(report, kCaseLineRecord);
  AddField(report.record, std::to_string(suite));
  AddField(report.record, std::to_string(key));
  AddEscapedField(report.record, line);
  WriteRecord(report);
}

void JUnitBeginNamedCase(JUnitReport& report, int suite, uint32_t key,
                         const JUnitNamedCase& named) {
  const auto held = HoldOutput(report.lock);
  StartRecord(report, kNamedCaseRecord);
  AddField(report.record, std::to_string(suite));
  AddField(report.record, std::to_string(key));
  AddField(report.record, std::to_string(named.line));
  AddEscapedField(report.record, named.name);
  AddEscapedField(report.record, named.file);
  WriteRecord(report);
}

void JUnitNoteTally(JUnitReport& report, int suite, uint32_t key, const JUnitTally& tally) {
  const auto held = HoldOutput(report.lock);
  StartRecord(report, kTallyRecord);
  AddField(report.record, std::to_string(suite));
  AddField(report.record, std::to_string(key));
  AddField(report.record, std::to_string(tally.verdicts));
  AddField(report.record, std::to_string(tally.failed));
  AddField(report.record, std::to_string(tally.milliseconds));
  AddEscapedField(report.record, tally.failureType);
  WriteRecord(report);
}

void JUnitNamedCaseError(JUnitReport& report, int suite, uint32_t key, std::string_view type,
                         std::string_view message) {
  const auto held = HoldOutput(report.lock);
  StartRecord(report, kNamedErrorRecord);
  AddField(report.record, std::to_string(suite));
  AddField(report.record, std::to_string(key));
  AddEscapedField(report.record, type);
  AddEscapedField(report.record, message);
  WriteRecord(report);
}

void JUnitAddOutput(JUnitReport& report, int suite, std::string_view line) {
  const auto held = HoldOutput(report.lock);
  if (suite != report.outputSuite) {
    report.outputSuite = suite;
    StartRecord(report, kOutputSuiteRecord);
    AddField(report.record, std::to_string(suite));
    WriteRecord(report);
  }
  report.record.clear();
  AppendXmlEscaped(report.record, line);
  // A line that would read as a record (its second character a tab, which escaping keeps out,
  // or nothing) cannot be one: no output line is empty in the report either.
  if (report.record.empty()) return;
  WriteRecord(report);
}

namespace {

// The running instruction's record, its name cut until it fits its line. Its file (empty when
// it is the suite's) is never cut, as a cut one would name another file: one that does not fit
// even beside an empty name, which no file of a sound path does, is left out, and the
// instruction is then its suite's file's.
void MakeRunningRecord(JUnitReport& report, int suite, std::string_view name, std::string_view file,
                       int32_t line, int32_t named) {
  while (true) {
    StartRecord(report, kRunningRecord);
    AddField(report.record, std::to_string(suite));
    AddField(report.record, std::to_string(line));
    AddField(report.record, std::to_string(platform::UnixTimeUs()));
    AddEscapedField(report.record, name);
    AddField(report.record, std::to_string(named));
    AddEscapedField(report.record, file);
    report.record.push_back('\t');  // then the blanks that fill the line
    if (report.record.size() < kRunningLine) break;
    if (name.empty()) {
      file = {};
      continue;
    }
    name.remove_suffix(std::min(name.size(), report.record.size() - kRunningLine + 1));
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
      name.remove_suffix(1);  // not inside a character
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.remove_suffix(1);
  }
  report.record.resize(kRunningLine - 1, ' ');
  report.record.push_back('\n');
}

}  // namespace

void JUnitNoteRunning(JUnitReport& report, int suite, std::string_view name, std::string_view file,
                      int32_t line, int32_t named) {
  const auto held = HoldOutput(report.lock);
  const std::string_view suiteFile = report.suites[static_cast<size_t>(suite)].file;
  MakeRunningRecord(report, suite, name, file == suiteFile ? std::string_view() : file, line,
                    named);
  WriteAt(report, report.runningLine, report.record);
}

void JUnitNoteJudged(JUnitReport& report, int suite, std::string_view name) {
  WriteTextRecord(report, kJudgedRecord, suite, name);
}

bool JUnitFinish(JUnitReport& report, std::string* reason) {
  return FinishWith(report, nullptr, reason);
}

bool JUnitFinishInterrupted(JUnitReport& report, std::string_view message, std::string* reason) {
  const Interruption why{message, platform::UnixTimeUs()};
  return FinishWith(report, &why, reason);
}

bool JUnitFinishJournal(std::string_view journalPath, std::string* reason) {
  if (!journalPath.ends_with(kJournalSuffix)) {
    *reason = "a report's journal is named <report>" + std::string(kJournalSuffix);
    return false;
  }
  const std::string path(journalPath.substr(0, journalPath.size() - kJournalSuffix.size()));
  const Interruption why{"Interrupted: the run ended before it finished its report", 0};
  return Assemble(std::string(journalPath), path, &why, reason);
}

}  // namespace kaprel

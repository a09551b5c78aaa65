#include "report/junit.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "report/xml.h"

namespace kaprel {

namespace {

// A scratch record is one line: the suite's index in four hex digits, then 'T' and a <testcase>
// element, or 'O' and one escaped line of output. Escaping keeps line breaks and tabs out of all
// of them. A case whose text comes line by line is a 'G' record, its key in eight hex digits, the
// element's start, a tab and its end (none for a case without text), and an 'L' record per line,
// after the same key and a blank.
constexpr size_t kSuiteDigits = 4;
constexpr size_t kKeyDigits = 8;
constexpr char kCaseRecord = 'T';
constexpr char kOutputRecord = 'O';
constexpr char kLinedCaseRecord = 'G';
constexpr char kCaseLineRecord = 'L';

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

std::string Seconds(uint64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%03u", milliseconds / 1000,
                static_cast<unsigned>(milliseconds % 1000));
  return text;
}

std::string RecordHead(int suite, char kind) {
  char head[kSuiteDigits + 2];
  std::snprintf(head, sizeof head, "%04x%c", static_cast<unsigned>(suite), kind);
  return head;
}

std::string KeyText(uint32_t key) {
  char text[kKeyDigits + 1];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(key));
  return text;
}

void StartRecord(JUnitReport& report, int suite, char kind) {
  report.record.assign(RecordHead(suite, kind));
}

void WriteRecord(JUnitReport& report) {
  report.record.push_back('\n');
  int error = 0;
  if (!platform::WriteFile(report.scratch, report.record.data(), report.record.size(), &error) &&
      report.writeError == 0) {
    report.writeError = error;
  }
}

// Calls `take` with every scratch record that begins with `head`, after it, in the order they were
// written.
template <typename Take>
bool ForEachRecord(const JUnitReport& report, std::string_view head, Take take, int* error) {
  platform::File file = platform::OpenForReading(report.scratchPath.c_str(), error);
  if (!file.valid()) return false;
  std::array<char, 65536> chunk;
  std::string line;
  long got = 0;
  while ((got = platform::ReadFile(file, chunk.data(), chunk.size(), error)) > 0) {
    for (long i = 0; i < got; ++i) {
      if (chunk[static_cast<size_t>(i)] != '\n') {
        line.push_back(chunk[static_cast<size_t>(i)]);
        continue;
      }
      if (std::string_view(line).starts_with(head)) {
        take(std::string_view(line).substr(head.size()));
      }
      line.clear();
    }
  }
  platform::CloseFile(file);
  return got == 0;
}

bool Write(platform::File file, std::string_view text, int* error) {
  return platform::WriteFile(file, text.data(), text.size(), error);
}

std::string Properties(const JUnitReport& report) {
  if (report.properties.empty()) return "";
  std::string text = "    <properties>\n";
  for (const JUnitProperty& property : report.properties) {
    text.append("      <property");
    AppendAttribute(text, "name", property.name);
    AppendAttribute(text, "value", property.value);
    text.append("/>\n");
  }
  text.append("    </properties>\n");
  return text;
}

// The suite's start tag, and its properties.
std::string SuiteHead(const JUnitReport& report, const JUnitSuite& suite) {
  char stamp[32];
  const platform::UtcTime& t = report.started;
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string head = "  <testsuite";
  AppendAttribute(head, "name", suite.name);
  AppendAttribute(head, "tests", std::to_string(suite.tests));
  AppendAttribute(head, "failures", std::to_string(suite.failures));
  AppendAttribute(head, "errors", std::to_string(suite.errors));
  AppendAttribute(head, "skipped", "0");
  AppendAttribute(head, "time", Seconds(suite.milliseconds));
  AppendAttribute(head, "timestamp", stamp);
  AppendAttribute(head, "hostname", report.hostName);
  head.append(">\n").append(Properties(report));
  return head;
}

std::string DocumentHead(const JUnitReport& report) {
  JUnitSuite all;
  for (const JUnitSuite& suite : report.suites) {
    all.tests += suite.tests;
    all.failures += suite.failures;
    all.errors += suite.errors;
    all.milliseconds += suite.milliseconds;
  }
  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
  AppendAttribute(head, "tests", std::to_string(all.tests));
  AppendAttribute(head, "failures", std::to_string(all.failures));
  AppendAttribute(head, "errors", std::to_string(all.errors));
  AppendAttribute(head, "skipped", "0");
  AppendAttribute(head, "time", Seconds(all.milliseconds));
  head.append(">\n");
  return head;
}

// The suite's element: its properties, its cases, then its output.
bool WriteSuite(const JUnitReport& report, int index, platform::File out, int* error) {
  bool written = Write(out, SuiteHead(report, report.suites[static_cast<size_t>(index)]), error);
  const auto copyCase = [&](std::string_view element) {
    written = written && Write(out, "    ", error) && Write(out, element, error) &&
              Write(out, "\n", error);
  };
  if (!ForEachRecord(report, RecordHead(index, kCaseRecord), copyCase, error)) return false;
  // A lined case: its start, its lines one after the other, its end.
  bool linedCasesRead = true;
  const auto copyLinedCase = [&](std::string_view record) {
    const std::string_view key = record.substr(0, kKeyDigits);
    const size_t tab = record.find('\t');
    bool first = true;
    const auto copyLine = [&](std::string_view line) {
      written = written && (first || Write(out, "\n", error)) && Write(out, line, error);
      first = false;
    };
    const std::string_view end = record.substr(tab + 1);
    written = written && Write(out, "    ", error) &&
              Write(out, record.substr(kKeyDigits, tab - kKeyDigits), error);
    if (!end.empty()) {
      const std::string lineHead = RecordHead(index, kCaseLineRecord).append(key).append(" ");
      linedCasesRead = linedCasesRead && ForEachRecord(report, lineHead, copyLine, error);
    }
    written = written && Write(out, end, error) && Write(out, "\n", error);
  };
  if (!ForEachRecord(report, RecordHead(index, kLinedCaseRecord), copyLinedCase, error) ||
      !linedCasesRead) {
    return false;
  }
  bool opened = false;
  const auto copyOutput = [&](std::string_view line) {
    if (!opened) written = written && Write(out, "    <system-out>", error);
    opened = true;
    written = written && Write(out, line, error) && Write(out, "\n", error);
  };
  if (!ForEachRecord(report, RecordHead(index, kOutputRecord), copyOutput, error)) return false;
  if (opened) written = written && Write(out, "</system-out>\n", error);
  return written && Write(out, "  </testsuite>\n", error);
}

}  // namespace

bool JUnitBegin(JUnitReport& report, std::string_view path, std::string* reason) {
  report.path = path;
  report.scratchPath = report.path + ".partial";
  int error = 0;
  report.scratch = platform::CreateForWriting(report.scratchPath.c_str(), &error);
  if (!report.scratch.valid()) {
    *reason = platform::ErrorText(error);
    return false;
  }
  report.started = platform::NowUtc();
  report.hostName = platform::HostName();
  return true;
}

int JUnitAddSuite(JUnitReport& report, std::string_view fileName) {
  JUnitSuite suite;
  suite.name = fileName;
  suite.className = ClassNameOf(fileName);
  report.suites.push_back(suite);
  return static_cast<int>(report.suites.size() - 1);
}

int JUnitSuiteOf(JUnitReport& report, std::string_view fileName) {
  for (size_t i = 0; i < report.suites.size(); ++i) {
    if (report.suites[i].name == fileName) return static_cast<int>(i);
  }
  return JUnitAddSuite(report, fileName);
}

void JUnitAddProperty(JUnitReport& report, std::string_view name, std::string_view value) {
  report.properties.push_back(JUnitProperty{std::string(name), std::string(value)});
}

namespace {

const char* ElementOf(JUnitOutcome outcome) {
  return outcome == JUnitOutcome::kFailure ? "failure" : "error";
}

// Counts the case in its suite and appends the element's start to `out`: up to the end of its
// failure or error's start tag when it has one, else all of it.
void AppendCaseStart(JUnitSuite& suite, std::string& out, const JUnitCase& c) {
  ++suite.tests;
  suite.milliseconds += c.milliseconds;
  out.append("<testcase");
  AppendAttribute(out, "name", c.name);
  AppendAttribute(out, "classname", suite.className);
  AppendAttribute(out, "file", c.file);
  AppendAttribute(out, "line", std::to_string(c.line));
  AppendAttribute(out, "time", Seconds(c.milliseconds));
  if (c.outcome == JUnitOutcome::kPassed) {
    out.append("/>");
    return;
  }
  ++(c.outcome == JUnitOutcome::kFailure ? suite.failures : suite.errors);
  out.append("><").append(ElementOf(c.outcome));
  AppendAttribute(out, "type", c.type);
  AppendAttribute(out, "message", c.message);
}

}  // namespace

void JUnitAddCase(JUnitReport& report, int index, const JUnitCase& c) {
  JUnitSuite& suite = report.suites[static_cast<size_t>(index)];
  StartRecord(report, index, kCaseRecord);
  std::string& out = report.record;
  AppendCaseStart(suite, out, c);
  if (c.outcome != JUnitOutcome::kPassed) {
    const char* element = ElementOf(c.outcome);
    if (c.detail.empty()) {
      out.append("/>");
    } else {
      out.append(">");
      AppendXmlEscaped(out, c.detail);
      out.append("</").append(element).append(">");
    }
    out.append("</testcase>");
  }
  WriteRecord(report);
}

void JUnitAddCaseLine(JUnitReport& report, int suite, uint32_t key, std::string_view line) {
  StartRecord(report, suite, kCaseLineRecord);
  report.record.append(KeyText(key)).append(" ");
  AppendXmlEscaped(report.record, line);
  WriteRecord(report);
}

void JUnitAddCaseWithLines(JUnitReport& report, int index, uint32_t key, const JUnitCase& c) {
  JUnitSuite& suite = report.suites[static_cast<size_t>(index)];
  StartRecord(report, index, kLinedCaseRecord);
  std::string& out = report.record;
  out.append(KeyText(key));
  AppendCaseStart(suite, out, c);
  if (c.outcome == JUnitOutcome::kPassed) {
    out.append("\t");  // whole already, and without text
  } else {
    out.append(">\t</").append(ElementOf(c.outcome)).append("></testcase>");
  }
  WriteRecord(report);
}

void JUnitAddOutput(JUnitReport& report, int suite, std::string_view line) {
  StartRecord(report, suite, kOutputRecord);
  AppendXmlEscaped(report.record, line);
  WriteRecord(report);
}

bool JUnitFinish(JUnitReport& report, std::string* reason) {
  platform::CloseFile(report.scratch);
  int error = report.writeError;
  const std::string temporary = report.path + ".tmp";
  bool done = error == 0;
  platform::File out;
  if (done) out = platform::CreateForWriting(temporary.c_str(), &error);
  done = done && out.valid() && Write(out, DocumentHead(report), &error);
  for (size_t i = 0; done && i < report.suites.size(); ++i)
    done = WriteSuite(report, static_cast<int>(i), out, &error);
  done = done && Write(out, "</testsuites>\n", &error);
  platform::CloseFile(out);
  done = done && platform::RenameFile(temporary.c_str(), report.path.c_str(), &error);
  if (!done) {
    platform::RemoveFile(temporary.c_str());
    *reason = platform::ErrorText(error);
  }
  platform::RemoveFile(report.scratchPath.c_str());
  return done;
}

}  // namespace kaprel

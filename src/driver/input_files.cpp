#include "driver/input_files.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "driver/console.h"
#include "driver/driver.h"
#include "report/junit.h"
#include "script/can_messages.h"

namespace kaprel {

namespace {

bool IsLineBreak(char c) {
  return c == '\r' || c == '\n';
}

// Line numbers inside one file: LF, CR LF and a lone CR each end a line.
struct LineCounter {
  int32_t line = 1;
  bool afterCr = false;

  void Break(char c) {
    if (c == '\r' || !afterCr) ++line;
    afterCr = c == '\r';
  }
};

// What a rejected statement is called in the CI report: its first word, as written; "test:" for
// a comment naming a test case, the only comment refused.
std::string FirstWord(const char* statement) {
  if (statement[0] == '#') return "test:";
  std::string_view text(statement);
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t,;")));
  return std::string(text.substr(0, std::min<size_t>(text.find_first_of(" \t;"), 32)));
}

}  // namespace

void RecordRejection(ParsePhase& phase, size_t from, std::string_view name, std::string_view file,
                     int32_t line) {
  std::string message = "rejected";
  std::string reports;
  for (size_t i = from; i < phase.errors.size(); ++i) {
    message = FormatParseError(phase.errors[i]);
    reports += message;
    message.pop_back();  // its line break
  }
  if (phase.errors.size() - from < 2) reports.clear();
  JUnitAddCase(*phase.junit, phase.suite,
               JUnitCase{name, file, line, 0, JUnitOutcome::kError, "parse", message, reports});
}

namespace {

// The name of a comment "# test: <name>" ("test" in any case, blanks around it and around the
// name as one likes); none for any other comment.
std::optional<std::string_view> TestCaseName(std::string_view comment) {
  comment.remove_prefix(1);
  comment.remove_prefix(std::min(comment.size(), comment.find_first_not_of(kBlanks)));
  if (!StartsWithIgnoringCase(comment, "test:")) return std::nullopt;
  comment.remove_prefix(5);
  comment.remove_prefix(std::min(comment.size(), comment.find_first_not_of(kBlanks)));
  return comment.substr(0, comment.find_last_not_of(kBlanks) + 1);
}

// A case of a file read more than once for one script takes the number of the reading after its
// name from the second on ("unlock #2"), so that each reading is a case of its own on a CI server.
std::string NameOfReading(const ParsePhase& phase, int32_t file, std::string_view name) {
  std::string named(name);
  const int32_t reading = phase.sources.reading[static_cast<size_t>(file)];
  if (reading > 1) named.append(" #").append(std::to_string(reading));
  return named;
}

// A comment line is skipped; one that names a test case or declares a parameter is also noted,
// whole (a ";" in a name is part of it). Answers whether it was refused.
bool HandleComment(ParsePhase& phase, ProgramModel& model, const char* comment) {
  const char* refusal = nullptr;
  const std::string_view file = phase.sources.names[static_cast<size_t>(model.currentFile)];
  if (DeclareParameter(phase.parameters, comment, file, model.currentLine, &refusal)) {
    if (refusal == nullptr) return false;
    AddParseError(phase.errors, model, ERR_FIRST_PARAMETER, refusal, comment);
    return true;
  }
  const std::optional<std::string_view> name = TestCaseName(comment);
  if (!name) return false;
  const std::string named = NameOfReading(phase, model.currentFile, *name);
  refusal = AddNamedCase(phase.namedCases, model.currentFile, model.currentLine, named);
  if (refusal == nullptr) return false;
  AddParseError(phase.errors, model, ERR_FIRST_PARAMETER, refusal, std::string(*name).c_str());
  return true;
}

// A path lexically, for telling whether two paths name one file: "." segments dropped, a
// segment and the ".." after it dropped together, either slash a separator.
std::string ComparablePath(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == ".." && !kept.empty() && kept.back() != ".." && !kept.back().empty()) {
      kept.pop_back();
    } else if (segment != "." && !(segment.empty() && !kept.empty())) {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string joined;
  for (std::string_view segment : kept)
    joined.append(segment).append("/");
  return joined;
}

// The file whose INCLUDE read `file`; -1 for a script of the command line. Where each file was
// included is kept once, in the named cases' table, which finds a case through it.
int32_t IncluderOf(const ParsePhase& phase, int32_t file) {
  const IncludedAt& at = phase.namedCases.includedAt[static_cast<size_t>(file)];
  return at.line == 0 ? -1 : at.file;
}

// "a.scr > b.scr > c.scr": the files from the command line's script down to `file`.
std::string IncludeChain(const ParsePhase& phase, int32_t file) {
  std::string chain(phase.sources.names[static_cast<size_t>(file)]);
  for (int32_t f = IncluderOf(phase, file); f >= 0; f = IncluderOf(phase, f))
    chain.insert(0, std::string(phase.sources.names[static_cast<size_t>(f)]) + " > ");
  return chain;
}

// Why the file an INCLUDE in `includer` names cannot be read in its place, or empty.
std::string IncludeRefusal(const ParsePhase& phase, int32_t includer, const std::string& path) {
  const SourceFiles& sources = phase.sources;
  const std::string key = ComparablePath(path);
  for (int32_t f = includer; f >= 0; f = IncluderOf(phase, f)) {
    if (ComparablePath(sources.names[static_cast<size_t>(f)]) == key) {
      return "the file includes itself: " + IncludeChain(phase, includer) + " > " + path;
    }
  }
  if (phase.depth == kMaxIncludeDepth) {
    return "includes nested deeper than " + std::to_string(kMaxIncludeDepth) + ": " +
           IncludeChain(phase, includer) + " > " + path;
  }
  if (sources.count == kMaxSourceFiles) {
    return "too many files read (limit is " + std::to_string(kMaxSourceFiles) + ")";
  }
  return {};
}

// Registers the file about to be read for an INCLUDE at the current line.
int32_t AddIncludedSource(ParsePhase& phase, const ProgramModel& model, std::string path) {
  SourceFiles& sources = phase.sources;
  const size_t n = static_cast<size_t>(sources.count++);
  const int32_t includer = model.currentFile;
  sources.paths[n] = std::move(path);
  sources.names[n] = sources.paths[n];
  sources.topScript[n] = sources.topScript[static_cast<size_t>(includer)];
  const std::string key = ComparablePath(sources.names[n]);
  int32_t reading = 1;
  for (size_t f = 0; f < n; ++f) {
    if (sources.topScript[f] == sources.topScript[n] && ComparablePath(sources.names[f]) == key) {
      ++reading;
    }
  }
  sources.reading[n] = reading;
  phase.namedCases.includedAt[n] = IncludedAt{includer, model.currentLine};
  return static_cast<int32_t>(n);
}

// Reads the file the accepted INCLUDE named in its place; answers false, with a report, when it
// cannot.
bool ReadIncludedFile(ParsePhase& phase, ProgramModel& model, const DriverPhases& phases) {
  const std::string written = model.includePath;
  model.includePath[0] = '\0';
  const int32_t includer = model.currentFile;
  const std::string_view includerName = phase.sources.names[static_cast<size_t>(includer)];
  std::string path = written;
  if (!platform::IsAbsolutePath(written)) {
    path.insert(0, includerName.substr(0, platform::FolderLength(includerName)));
  }
  std::string refusal = IncludeRefusal(phase, includer, path);
  platform::File file;
  if (refusal.empty()) {
    int error = 0;
    file = platform::OpenForReading(path.c_str(), &error);
    if (!file.valid()) refusal = "cannot read " + path + ": " + platform::ErrorText(error);
  }
  if (!refusal.empty()) {
    AddParseError(phase.errors, model, ERR_FIRST_PARAMETER, refusal, written.c_str());
    return false;
  }
  const int32_t source = AddIncludedSource(phase, model, std::move(path));
  const int32_t line = model.currentLine;
  model.currentFile = source;
  ++phase.depth;
  ReadScriptFile(phase, model, file, phase.sources.names[static_cast<size_t>(source)], phases);
  --phase.depth;
  platform::CloseFile(file);
  model.currentFile = includer;
  model.currentLine = line;
  return true;
}

// Hands one statement (NUL-terminated in place) to the parser; answers whether it was rejected.
bool HandleStatement(ParsePhase& phase, ProgramModel& model, char* statement,
                     const DriverPhases& phases) {
  if (statement[0] == '#') {
    if (!HandleComment(phase, model, statement)) return false;
    ++phase.rejected;
    return true;
  }
  if (char* semicolon = std::strrchr(statement, ';')) semicolon[1] = '\0';
  if (phase.onlyIncludes && !EqualsIgnoringCase(FirstWord(statement), "INCLUDE")) return false;
  if (phases.parseStatement(model, statement, phase.errors)) {
    if (model.includePath[0] == '\0' || ReadIncludedFile(phase, model, phases)) return false;
  }
  ++phase.rejected;
  return true;
}

}  // namespace

void BeginSources(ParsePhase& phase, std::span<const std::string_view> scripts) {
  SourceFiles& sources = phase.sources;
  sources.scripts = static_cast<int>(scripts.size());
  sources.count = sources.scripts;
  for (size_t n = 0; n < scripts.size(); ++n) {
    sources.names[n] = scripts[n];
    sources.topScript[n] = static_cast<int32_t>(n);
    sources.reading[n] = 1;
    phase.namedCases.includedAt[n] = IncludedAt{};
  }
}

void PrintNewErrors(ParsePhase& phase, size_t from, std::string_view file, int32_t line) {
  for (size_t i = from; i < phase.errors.size(); ++i) {
    ParseError& error = phase.errors[i];
    if (error.file.empty()) error.file = file;
    if (error.line == 0) error.line = line;
  }
  const size_t first = phase.printed;
  for (; phase.printed < phase.errors.size(); ++phase.printed)
    Print(FormatParseError(phase.errors[phase.printed]));
  if (phase.gnuErrors) WriteGnuErrors(phase, first, phase.printed);
}

void WriteGnuErrors(const ParsePhase& phase, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const ParseError& error = phase.errors[i];
    WriteGnuError(error.file, error.line, ParseErrorText(error));
  }
}

void WriteGnuError(std::string_view file, int32_t line, std::string_view text) {
  std::string problem(file);
  problem.append(":").append(std::to_string(line)).append(": error: ").append(text);
  platform::ErrorLine(problem);
}

int32_t ReadScriptFile(ParsePhase& phase, ProgramModel& model, platform::File file,
                       std::string_view fileName, const DriverPhases& phases) {
  // A line is never split where one read ends: an unfinished line is carried to the front of
  // the buffer and completed by the next read. Only a line longer than the whole buffer is
  // handed over in its first 131072 bytes.
  char* const buffer = phase.buffers[static_cast<size_t>(phase.depth)].data();
  size_t held = 0;
  int lineBreaks = 0;  // LFs since the last statement: the rows to advance by
  LineCounter lines;
  bool skippingRest = false;
  bool endOfFile = false;
  bool firstRead = true;
  char lastByte = '\0';
  while (!endOfFile) {
    int error = 0;
    long got = platform::ReadFile(file, buffer + held, kScriptReadBuffer - held, &error);
    if (got <= 0) endOfFile = true;
    if (got > 0) lastByte = buffer[held + static_cast<size_t>(got) - 1];
    const size_t total = held + (got > 0 ? static_cast<size_t>(got) : 0);
    size_t pos = 0;
    if (firstRead && std::string_view(buffer, total).starts_with(kUtf8ByteOrderMark)) {
      pos = kUtf8ByteOrderMark.size();
    }
    firstRead = false;
    size_t carryFrom = total;
    while (pos < total) {
      if (IsLineBreak(buffer[pos])) {
        if (buffer[pos] == '\n') ++lineBreaks;
        lines.Break(buffer[pos]);
        skippingRest = false;
        ++pos;
        continue;
      }
      size_t end = pos;
      while (end < total && !IsLineBreak(buffer[end]))
        ++end;
      if (skippingRest) {
        pos = end;
        continue;
      }
      if (end == total && !endOfFile && !(pos == 0 && total == kScriptReadBuffer)) {
        carryFrom = pos;  // unfinished: complete it with the next read
        break;
      }
      lines.afterCr = false;
      const char saved = buffer[end];
      buffer[end] = '\0';
      model.currentRow += lineBreaks;
      model.currentLine = lines.line;
      lineBreaks = 0;
      const size_t from = phase.errors.size();
      const std::string name = phase.junit != nullptr ? FirstWord(buffer + pos) : std::string();
      const bool rejected = HandleStatement(phase, model, buffer + pos, phases);
      PrintNewErrors(phase, from, fileName, lines.line);
      if (rejected && phase.junit != nullptr) {
        RecordRejection(phase, from, name + " line " + std::to_string(lines.line), fileName,
                        lines.line);
      }
      buffer[end] = saved;
      if (end == total && !endOfFile) skippingRest = true;  // the rest of an over-long line
      pos = end;
    }
    held = total - carryFrom;
    if (held > 0) std::memmove(buffer, buffer + carryFrom, held);
  }
  // The break that ends the last line starts no line of its own.
  return std::max(1, lines.line - (IsLineBreak(lastByte) ? 1 : 0));
}

void ReadMessageFile(ParsePhase& phase, ProgramModel& model, platform::File file,
                     std::string_view fileName) {
  std::array<char, kCanMessageFileBytes> text;
  int error = 0;
  long got = platform::ReadFile(file, text.data(), text.size(), &error);
  platform::CloseFile(file);
  const size_t from = phase.errors.size();
  LoadCanMessageText(model, text.data(), got > 0 ? static_cast<size_t>(got) : 0, phase.errors);
  PrintNewErrors(phase, from, fileName, 0);
}

}  // namespace kaprel

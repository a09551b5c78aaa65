// Reading the files a run is given: script files into statements with their rows and lines, and
// CAN message files into the model's message table. Reports are printed as they come, stamped
// with the file and the line in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "driver/parameters.h"
#include "platform/platform.h"
#include "report/named_cases.h"
#include "script/catalogue.h"
#include "script/program_model.h"

namespace kaprel {

inline constexpr size_t kScriptReadBuffer = 131072;
// How deep INCLUDEs may nest below a script of the command line.
inline constexpr int kMaxIncludeDepth = 8;

// Every file read, as ParsedLine::file counts them: the command line's scripts first, in the
// order opened, then each inclusion as it is read.
struct SourceFiles {
  std::array<std::string, kMaxSourceFiles>
      paths;  // an included file's: joined to its includer's folder
  std::array<std::string_view, kMaxSourceFiles> names;  // what every output calls each file
  std::array<int32_t, kMaxSourceFiles> topScript;       // the command line's script it was read for
  // How often its path was read for its script so far, this time included: its named cases
  // are told apart by it.
  std::array<int32_t, kMaxSourceFiles> reading;
  int scripts = 0;  // the command line's, files 0 to scripts - 1; every later one is included
  int count = 0;
};

struct DriverPhases;
struct JUnitReport;

// The parse phase's state: the reports so far (the console has seen the first `printed`), the
// rejected statements, the buffer script files are read through, the named test cases the
// scripts' "# test:" comments start, and with -junit the report and the suite of the file being
// read, which get a test case per rejected statement.
struct ParsePhase {
  ParseErrors errors;
  size_t printed = 0;
  int rejected = 0;
  // One read buffer per level of INCLUDE, since a file is read while its includer is held.
  std::array<std::array<char, kScriptReadBuffer + 1>, kMaxIncludeDepth + 1> buffers;
  int depth = 0;
  SourceFiles sources;
  DeclaredParameters parameters;
  NamedCases namedCases;
  JUnitReport* junit = nullptr;
  int suite = 0;
  bool gnuErrors = false;  // -gnu-errors: each report also goes to standard error in GNU form
  // -params: only comments and INCLUDEs are read, since they are all a listing needs; a
  // statement's fault (a message file not given) is a run's business.
  bool onlyIncludes = false;
};

// Makes the command line's scripts the first files read, file n the n-th.
void BeginSources(ParsePhase& phase, std::span<const std::string_view> scripts);

// Reads one opened script file and hands each statement to the parser, counting rows in the
// model and the line in the file (the model's current file is the caller's), and reads each file
// an INCLUDE names in its place. Answers the number of the file's last line (1 for an empty
// file), where an error found at its end is placed.
int32_t ReadScriptFile(ParsePhase& phase, ProgramModel& model, platform::File file,
                       std::string_view fileName, const DriverPhases& phases);

// Reads one opened CAN message file into the model and closes it.
void ReadMessageFile(ParsePhase& phase, ProgramModel& model, platform::File file,
                     std::string_view fileName);

// Prints the reports that are not on the console yet, each stamped with where it was found.
void PrintNewErrors(ParsePhase& phase, size_t from, std::string_view file, int32_t line);

// Writes the reports from `from` to `to` on standard error in GNU form (-gnu-errors).
void WriteGnuErrors(const ParsePhase& phase, size_t from, size_t to);

// One problem in the form editors and CI servers annotate: "<file>:<line>: error: <text>" on
// standard error.
void WriteGnuError(std::string_view file, int32_t line, std::string_view text);

// A test case for a rejected statement: an error whose message is the report that rejected it,
// with every report of the statement as its text when there were more.
void RecordRejection(ParsePhase& phase, size_t from, std::string_view name, std::string_view file,
                     int32_t line);

}  // namespace kaprel

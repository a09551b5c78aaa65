// Reading the files a run is given: script files into statements with their rows and lines, and
// CAN message files into the model's message table. Reports are printed as they come, stamped
// with the file and the line in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "report/named_cases.h"
#include "script/catalogue.h"
#include "script/program_model.h"

namespace kaprel {

inline constexpr size_t kScriptReadBuffer = 131072;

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
  std::array<char, kScriptReadBuffer + 1> buffer;
  NamedCases namedCases;
  JUnitReport* junit = nullptr;
  int suite = 0;
  bool gnuErrors = false;  // -gnu-errors: each report also goes to standard error in GNU form
};

// Reads one opened script file and hands each statement to the parser, counting rows in the
// model and the line in the file (the model's current file is the caller's). Answers the number
// of the file's last line (1 for an empty file), where an error found at its end is placed.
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

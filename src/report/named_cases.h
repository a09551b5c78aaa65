// Named test cases. A comment line "# test: <name>" in a script starts one: the verdicts of the
// lines after it, up to the next such line or the end of its file, are one test case of the CI
// report, named <name>. A name that the script gives keeps the case's history on a CI server
// however the lines above it change, where a name made of the line number would not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/program_model.h"

namespace kaprel {

inline constexpr int kMaxNamedCases = 1024;
inline constexpr size_t kMaxCaseName = 200;

struct NamedCase {
  int32_t file;  // the script, counted as ParsedLine::file counts them
  int32_t line;  // the line of its comment in that file
  uint32_t length;
  char name[kMaxCaseName];
};

// Where a file was included: the line of the INCLUDE in the file that includes it; line 0 for a
// script of the command line.
struct IncludedAt {
  int32_t file;
  int32_t line;
};

// The named cases of the scripts, by file, then by line. Its entries are written as they are
// added, so that the table costs only what a script uses. A line of an included file that comes
// before the file's first case belongs to the case its INCLUDE belongs to: shared steps count
// for the case that uses them.
struct NamedCases {
  std::array<NamedCase, kMaxNamedCases> cases;
  int count = 0;
  std::array<IncludedAt, kMaxSourceFiles> includedAt;  // by file, written as each is read
};

// Adds the case a comment at `line` of script `file` names; answers null, or why it is refused
// (no name, one too long, one the file already has, a full table).
const char* AddNamedCase(NamedCases& cases, int32_t file, int32_t line, std::string_view name);

// The case that line `line` of script `file` belongs to; -1 before the file's first one (and, in
// an included file, before the first one of the file that includes it, at its INCLUDE).
int NamedCaseOf(const NamedCases& cases, int32_t file, int32_t line);

inline std::string_view NameOf(const NamedCase& c) {
  return std::string_view(c.name, c.length);
}

}  // namespace kaprel

#include "report/named_cases.h"

#include <algorithm>
#include <cstring>

namespace kaprel {

namespace {

bool Before(const NamedCase& c, int32_t file, int32_t line) {
  return c.file < file || (c.file == file && c.line <= line);
}

}  // namespace

const char* AddNamedCase(NamedCases& cases, int32_t file, int32_t line, std::string_view name) {
  if (name.empty()) return "test case without a name";
  if (name.size() > kMaxCaseName) return "test case name too long (limit is 200 characters)";
  NamedCase* first = cases.cases.data();
  NamedCase* last = first + cases.count;
  NamedCase* ofFile =
      std::partition_point(first, last, [&](const NamedCase& c) { return c.file < file; });
  for (const NamedCase* c = ofFile; c != last && c->file == file; ++c) {
    // Two cases of one name would be one history on a CI server, mixing what each judged.
    if (NameOf(*c) == name) return "test case named twice in this file";
  }
  if (cases.count == kMaxNamedCases) return "too many test cases (limit is 1024)";
  // A file's cases come after those of the files read before it, although an including file's
  // later cases are read after its included file's.
  NamedCase* at =
      std::partition_point(first, last, [&](const NamedCase& c) { return Before(c, file, line); });
  std::move_backward(at, last, last + 1);
  ++cases.count;
  at->file = file;
  at->line = line;
  at->length = static_cast<uint32_t>(name.size());
  std::memcpy(at->name, name.data(), name.size());
  return nullptr;
}

int NamedCaseOf(const NamedCases& cases, int32_t file, int32_t line) {
  const NamedCase* first = cases.cases.data();
  const NamedCase* last = first + cases.count;
  for (;;) {
    // The first case that starts after the line; the one before it, if of the same file, holds it.
    const NamedCase* after = std::partition_point(
        first, last, [&](const NamedCase& c) { return Before(c, file, line); });
    if (after != first && after[-1].file == file) return static_cast<int>(after - first - 1);
    const IncludedAt& at = cases.includedAt[static_cast<size_t>(file)];
    if (at.line == 0) return -1;
    file = at.file;
    line = at.line;
  }
}

}  // namespace kaprel

#include "report/named_cases.h"

#include <algorithm>
#include <cstring>

namespace kaprel {

const char* AddNamedCase(NamedCases& cases, int32_t file, int32_t line, std::string_view name) {
  if (name.empty()) return "test case without a name";
  if (name.size() > kMaxCaseName) return "test case name too long (limit is 200 characters)";
  for (int i = cases.count - 1; i >= 0 && cases.cases[static_cast<size_t>(i)].file == file; --i) {
    // Two cases of one name would be one history on a CI server, mixing what each judged.
    if (NameOf(cases.cases[static_cast<size_t>(i)]) == name) {
      return "test case named twice in this file";
    }
  }
  if (cases.count == kMaxNamedCases) return "too many test cases (limit is 1024)";
  NamedCase& c = cases.cases[static_cast<size_t>(cases.count++)];
  c.file = file;
  c.line = line;
  c.length = static_cast<uint32_t>(name.size());
  std::memcpy(c.name, name.data(), name.size());
  return nullptr;
}

int NamedCaseOf(const NamedCases& cases, int32_t file, int32_t line) {
  const NamedCase* first = cases.cases.data();
  const NamedCase* last = first + cases.count;
  // The first case that starts after the line; the one before it, if of the same file, holds it.
  const NamedCase* after = std::partition_point(first, last, [&](const NamedCase& c) {
    return c.file < file || (c.file == file && c.line <= line);
  });
  if (after == first || after[-1].file != file) return -1;
  return static_cast<int>(after - first - 1);
}

}  // namespace kaprel

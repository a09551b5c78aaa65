// Arbitrary text as one statement: into a fresh model, and into one model that lives across
// inputs so that its tables fill up.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "script/parser.h"

namespace {

kaprel::ProgramModelPtr longLived;

void ParseInto(kaprel::ProgramModel& model, const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  kaprel::ParseStatement(model, text.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  longLived = kaprel::NewProgramModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One model emptied per input: a fresh allocation of its size is slow under the sanitizers.
  static kaprel::ProgramModelPtr fresh = kaprel::NewProgramModel();
  kaprel::ClearProgramModel(*fresh);
  ParseInto(*fresh, data, size);
  ParseInto(*longLived, data, size);
  kaprel::ReportOpenBlocksAtEnd(*longLived);
  return 0;
}

// Arbitrary text as one statement: into a fresh model, and into one model that lives across
// inputs so that its tables fill up.
#include <cstdint>
#include <vector>

#include "fuzz_models.h"
#include "script/parser.h"

namespace {

kaprel::ParseErrors errors;

void ParseInto(kaprel::ProgramModel& model, const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  kaprel::ParseStatement(model, text.data(), errors);
  for (const kaprel::ParseError& error : errors)
    kaprel::FormatParseError(error);
  errors.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kaprel::fuzz::Models models;
  ParseInto(models.Fresh(), data, size);
  ParseInto(*models.longLived, data, size);
  kaprel::OpenBlocksAtEnd(*models.longLived, errors);
  errors.clear();
  return 0;
}

// Arbitrary bytes as a CAN message file: into a fresh model, and into one that fills up.
#include <cstdint>
#include <cstdio>

#include "fuzz_models.h"
#include "script/can_messages.h"
#include "script/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kaprel::fuzz::Models models;
  kaprel::ParseErrors errors;
  kaprel::ProgramModel& fresh = models.Fresh();
  const char* text = reinterpret_cast<const char*>(data);
  kaprel::LoadCanMessageText(fresh, text, size, errors);
  kaprel::LoadCanMessageText(*models.longLived, text, size, errors);
  // Named messages then reach the parser as operand words.
  char statement[] = "USECAN CAN1";
  kaprel::ParseStatement(fresh, statement, errors);
  for (int i = 0; i < fresh.canMessages.count; ++i) {
    char send[64];
    std::snprintf(send, sizeof send, "WAITCAN CAN1, %s, 5", fresh.canMessages[i].name);
    kaprel::ParseStatement(fresh, send, errors);
  }
  for (const kaprel::ParseError& error : errors)
    kaprel::FormatParseError(error);
  return 0;
}

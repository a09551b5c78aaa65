// Arbitrary bytes as a CAN message file: into a fresh model, and into one that fills up.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "driver/can_messages.h"
#include "script/parser.h"

namespace {
kaprel::ProgramModelPtr longLived;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  longLived = kaprel::NewProgramModel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One model emptied per input: a fresh allocation of its size is slow under the sanitizers.
  static kaprel::ProgramModelPtr fresh = kaprel::NewProgramModel();
  kaprel::ClearProgramModel(*fresh);
  const char* text = reinterpret_cast<const char*>(data);
  kaprel::LoadCanMessageText(*fresh, text, size);
  kaprel::LoadCanMessageText(*longLived, text, size);
  // Named messages then reach the parser as operand words.
  char statement[] = "USECAN CAN1";
  kaprel::ParseStatement(*fresh, statement);
  for (int i = 0; i < fresh->canMessages.count; ++i) {
    char send[64];
    std::snprintf(send, sizeof send, "WAITCAN CAN1, %s, 5", fresh->canMessages[i].name);
    kaprel::ParseStatement(*fresh, send);
  }
  return 0;
}

// Named CAN messages: the files given with -can, and the lookup of a name in a statement.
#pragma once

#include "platform/platform.h"
#include "script/program_model.h"

namespace kaprel {

inline constexpr int kCanMessageFileBytes = 32768;

// Reads one open message file (its first 32768 bytes) and appends its definitions.
void LoadCanMessageFile(ProgramModel& model, platform::File file);

// Same, from text already in memory.
void LoadCanMessageText(ProgramModel& model, const char* text, size_t length);

// Looks `name` up (case ignored, first definition wins) and appends its words to `line` from
// its first raw operand on. Returns the new parameter count, or -1 after reporting error 7.
int FindCanMessage(const ProgramModel& model, ParsedLine& line, const char* name);

}  // namespace kaprel

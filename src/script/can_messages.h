// Named CAN messages: the definitions of a message file, and the lookup of a name in a statement.
#pragma once

#include <cstddef>

#include "script/catalogue.h"
#include "script/program_model.h"

namespace kaprel {

// A message file is read up to this many bytes; the rest is ignored.
inline constexpr int kCanMessageFileBytes = 32768;

// Appends the definitions in the text of one message file (its first 32768 bytes), adding a
// report for each line it refuses, with the line's number in the file.
void LoadCanMessageText(ProgramModel& model, const char* text, size_t length, ParseErrors& errors);

// Looks `name` up (case ignored, first definition wins) and appends its words to `line` from
// its first raw operand on. Returns the new parameter count, or -1 after adding error 7.
int FindCanMessage(const ProgramModel& model, ParsedLine& line, const char* name,
                   ParseErrors& errors);

}  // namespace kaprel

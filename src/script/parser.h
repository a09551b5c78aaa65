// The statement parser: one script statement into one instruction-table entry.
#pragma once

#include "script/catalogue.h"
#include "script/program_model.h"

namespace kaprel {

// Parses one statement (the text is cut up in place) and appends its entry to the model.
// Returns false when the statement was rejected. Every report it makes (a warning of an
// accepted statement too) is appended to `errors`. A line with nothing to do (separators only,
// or a comment) is accepted and stores nothing.
bool ParseStatement(ProgramModel& model, char* statement, ParseErrors& errors);

// At the end of input: adds errors 13 and 14 if an IF or FOR block is still open, and answers
// whether one was.
bool OpenBlocksAtEnd(const ProgramModel& model, ParseErrors& errors);

}  // namespace kaprel

// The parser's working state for one statement, shared by the statement and block translators.
#pragma once

#include "script/program_model.h"

namespace kaprel {

// The entry being built. It is copied into the instruction table only when the statement is
// accepted, so a rejected statement never touches the table.
struct Statement {
  ParsedLine line;
  Instruction code;
  const char* mnemonic;  // as written, without "!"
  int32_t index;         // the index the statement takes if it is accepted
};

// What a translator answers: accepted with an entry, accepted without one (FI), or rejected.
enum class Translation { kEntry, kNoEntry, kRejected };

using Translator = Translation (*)(ProgramModel&, Statement&);

Translation TranslateIf(ProgramModel& model, Statement& s);
Translation TranslateElse(ProgramModel& model, Statement& s);
Translation TranslateFi(ProgramModel& model, Statement& s);
Translation TranslateFor(ProgramModel& model, Statement& s);
Translation TranslateRof(ProgramModel& model, Statement& s);
Translation TranslateBreak(ProgramModel& model, Statement& s);
Translation TranslateCont(ProgramModel& model, Statement& s);

}  // namespace kaprel

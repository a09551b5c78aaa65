// The parser's working state for one statement, shared by the statement and block translators.
#pragma once

#include <string_view>

#include "script/catalogue.h"
#include "script/program_model.h"

namespace kaprel {

// The entry being built. It is copied into the instruction table only when the statement is
// accepted, so a rejected statement never takes an entry. It may still leave traces in the other
// tables: ranges are appended while its parameters are read, and a rejected IF or FOR still
// opens its block, so that the FI or ROF that follows finds it.
struct Statement {
  ParsedLine line;
  Instruction code;
  const char* mnemonic;  // as written, without "!"
  int32_t index;         // the index the statement takes if it is accepted
  ParseErrors* errors;   // where the statement's reports go
  // What each raw operand was read from, for reports: its piece of the statement, or the name
  // of the message it came from.
  const char* rawText[kMaxRawOperands];
};

// Records a report about the statement being read, with the model's current row and opcode.
inline void Report(const ProgramModel& model, const Statement& s, int code, std::string_view detail,
                   const char* text) {
  AddParseError(*s.errors, model, code, detail, text);
}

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

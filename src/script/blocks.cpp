// IF, ELSE, FI, FOR, ROF, BREAK and CONT: conditions, loop headers, block bookkeeping and the
// jump targets written when a block closes.
#include <cstring>
#include <string>
#include <string_view>

#include "base/text.h"
#include "script/catalogue.h"
#include "script/lexer.h"
#include "script/parser.h"
#include "script/statement.h"

namespace kaprel {

namespace {

// ReadCondition sizes its copy buffer from this; its strcpy fits only because ConditionTooLong has
// refused longer text first.
constexpr size_t kMaxConditionLength = 99;
constexpr const char* kOperatorCharacters = "<=!>&";

// strtok without hidden state: skips leading delimiters, cuts the token after its end.
char* NextToken(char** cursor, const char* delimiters) {
  char* p = *cursor;
  if (p == nullptr) return nullptr;
  p += std::strspn(p, delimiters);
  if (*p == '\0') {
    *cursor = nullptr;
    return nullptr;
  }
  // "VAR1>=5" gives "VAR1", with '>' overwritten by the terminator and the cursor at "=5"; the
  // next call skips '=' and gives "5".
  char* end = p + std::strcspn(p, delimiters);
  if (*end == '\0') {
    *cursor = nullptr;
  } else {
    *end = '\0';
    *cursor = end + 1;
  }
  return p;
}

enum class OperandRead { kAccepted, kRefused, kRangeTableFull };

// A condition operand: number, then variable, then range.
OperandRead ReadConditionOperand(ProgramModel& model, const char* text, Word* out) {
  if (ReadNumber(text, out) || ReadVariable(text, out)) return OperandRead::kAccepted;
  switch (ReadRange(model.ranges, text, out)) {
    case RangeRead::kAccepted:
      return OperandRead::kAccepted;
    case RangeRead::kTableFull:
      return OperandRead::kRangeTableFull;
    case RangeRead::kRefused:
      break;
  }
  return OperandRead::kRefused;
}

bool ReadConditionOperandOrReport(ProgramModel& model, Statement& s, const char* text, Word* out) {
  OperandRead read = ReadConditionOperand(model, text, out);
  if (read == OperandRead::kAccepted) return true;
  Report(
      model, s, ERR_BAD_EXPRESSION,
      read == OperandRead::kRangeTableFull ? kRangeTableFull : "Expected number, variable or range",
      text);
  return false;
}

struct OperatorSpelling {
  const char* text;
  ConditionOp op;
};
constexpr OperatorSpelling kOperators[] = {
    {"==", COND_EQ},       {"!=", COND_NE}, {">=", COND_GE}, {"<=", COND_LE},  {"><", COND_OUTSIDE},
    {"<>", COND_IN_RANGE}, {"<", COND_LT},  {">", COND_GT},  {"&", COND_BITS},
};

bool IsNumberOrVariable(Word w) {
  return IsLiteral(w) || IsVariable(w);
}

// "<>" and "><" need a range on one side, whichever it is, and a number or variable on the other;
// two ranges are refused. The remaining comparisons take no range at all.
bool OperandsFitOperator(int32_t op, Word left, Word right) {
  if (op == COND_TRUTH) return true;
  if (op == COND_IN_RANGE || op == COND_OUTSIDE) {
    return (IsRange(left) && IsNumberOrVariable(right)) ||
           (IsRange(right) && IsNumberOrVariable(left));
  }
  return IsNumberOrVariable(left) && IsNumberOrVariable(right);
}

bool ConditionTooLong(const ProgramModel& model, Statement& s, const char* text) {
  if (std::strlen(text) <= kMaxConditionLength) return false;
  Report(model, s, ERR_BAD_EXPRESSION, "condition too long (limit is 99 characters)", text);
  return true;
}

// Reads "left op right" into words 2..4. `text` is cut in place the way the reports show it.
bool ReadCondition(ProgramModel& model, Statement& s, char* text) {
  Instruction& code = s.code;
  code[W_COND_LEFT] = 0;
  code[W_COND_RIGHT] = 0;
  code[W_COND_OP] = 0;
  // FOR shares this reader, and there the marker tells a conditional header from a counted one;
  // ReadCountedHeader overwrites it with the end value.
  code[W_FOR_END] = kForConditionMarker;
  if (ConditionTooLong(model, s, text)) return false;
  char copy[kMaxConditionLength + 1];
  // The copy has to be made before NextToken cuts `text`: the cut overwrites the operator's first
  // character, which is read back from here.
  std::strcpy(copy, text);

  char* cursor = text;
  char* left = NextToken(&cursor, kOperatorCharacters);
  if (left == nullptr) {
    Report(model, s, ERR_EMPTY_STATEMENT, "", "");
    return false;
  }
  // Without an operator NextToken has cut nothing, so ReadForHeader can pass the same text on to
  // ReadCountedHeader. Nothing is reported here; that is left to the callers.
  if (std::strpbrk(copy, kOperatorCharacters) == nullptr) return false;  // not a condition
  const size_t leftEnd = static_cast<size_t>(left - text) + std::strlen(left);
  char* right = NextToken(&cursor, kOperatorCharacters);
  // The right operand is read before the left, so with two bad operands only the right one is
  // reported. Blanks are no delimiters in this split, so "VAR1 == 5" yields " 5" and the blank is
  // stepped over.
  if (right != nullptr) {
    right += std::strspn(right, kBlanks);
    if (!ReadConditionOperandOrReport(model, s, right, &code[W_COND_RIGHT])) return false;
  }
  if (!ReadConditionOperandOrReport(model, s, left, &code[W_COND_LEFT])) return false;

  int32_t op = COND_TRUTH;
  // In "VAR1>=5" the left operand ends at 4 of 7 characters, which leaves 3, so the operator is
  // spelled from positions 4 and 5. In "VAR1>5" position 5 holds a digit and the spelling stays
  // ">". "VAR1=5" gives "=", which kOperators lacks, and is refused.
  if (std::strlen(copy) - leftEnd > 1) {
    char spelled[3] = {copy[leftEnd], 0, 0};
    char second = copy[leftEnd + 1];
    if (second == '=' || second == '>' || second == '<') spelled[1] = second;
    op = -1;
    for (const OperatorSpelling& o : kOperators) {
      if (std::strcmp(o.text, spelled) == 0) {
        op = o.op;
        break;
      }
    }
    if (op < 0) {
      Report(model, s, ERR_BAD_EXPRESSION, "", spelled);
      return false;
    }
  }
  // A mismatch is refused without a report of its own; for an IF, TranslateIf then reports the
  // parameter as a whole.
  if (!OperandsFitOperator(op, code[W_COND_LEFT], code[W_COND_RIGHT])) return false;
  code[W_COND_OP] = op;
  return true;
}

// "VARn IN a TO b": the counted form of a FOR header.
bool ReadCountedHeader(ProgramModel& model, Statement& s, char* text) {
  Instruction& code = s.code;
  char* cursor = text;
  char* token = NextToken(&cursor, kBlanks);
  Word variable = 0;
  // A word that ReadVariable accepts but that lacks FLAG_PLAIN is refused as the loop variable;
  // the bounds below are not held to that.
  if (token == nullptr || !ReadVariable(token, &variable) || !HasKindFlag(variable, FLAG_PLAIN)) {
    Report(model, s, ERR_BAD_EXPRESSION, "Expected VARn", token);
    return false;
  }
  token = NextToken(&cursor, kBlanks);
  if (token == nullptr || !EqualsIgnoringCase(token, "IN")) {
    Report(model, s, ERR_BAD_EXPRESSION, "Expected \"IN\"", token);
    return false;
  }
  token = NextToken(&cursor, kBlanks);
  Word start = 0;
  if (token == nullptr || !(ReadNumber(token, &start) || ReadVariable(token, &start))) {
    Report(model, s, ERR_BAD_EXPRESSION, "Expected number", token);
    return false;
  }
  token = NextToken(&cursor, kBlanks);
  if (token == nullptr || !EqualsIgnoringCase(token, "TO")) {
    Report(model, s, ERR_BAD_EXPRESSION, "Expected \"TO\"", token);
    return false;
  }
  token = NextToken(&cursor, kBlanks);
  Word end = 0;
  if (token == nullptr || !(ReadNumber(token, &end) || ReadVariable(token, &end))) {
    Report(model, s, ERR_BAD_EXPRESSION, "Expected number", token);
    return false;
  }
  code[W_FOR_VAR] = variable;
  code[W_FOR_START] = start;
  code[W_FOR_END] = end;
  // The words are compared as stored, so "VAR3 TO VAR3" is refused just like "4 TO 4".
  if (start == end) {
    Report(model, s, ERR_BAD_EXPRESSION, "a must not be same as b", "FOR IN a TO b");
    return false;
  }
  code[W_FOR_DIRECTION] = start < end ? FOR_COUNT_UP : FOR_COUNT_DOWN;
  return true;
}

bool ReadForHeader(ProgramModel& model, Statement& s, char* text) {
  Instruction& code = s.code;
  code[W_FOR_VAR] = 0;
  code[W_FOR_START] = 0;
  code[W_FOR_DIRECTION] = 0;
  code[W_FOR_END] = kForConditionMarker;
  // ReadCondition makes the same check, but its refusal would fall through to ReadCountedHeader
  // and draw a second report.
  if (ConditionTooLong(model, s, text)) return false;
  if (ReadCondition(model, s, text)) return true;
  return ReadCountedHeader(model, s, text);
}

// Opens a block; a stack that is full refuses the statement.
bool PushBlock(ProgramModel& model, Statement& s, BlockKind kind) {
  auto& blocks = model.blocks.blocks;
  if (blocks.full()) {
    Report(model, s, kind == BLOCK_IF ? ERR_IF_FI : ERR_FOR_ROF,
           "too many open blocks (limit is 256)", "");
    return false;
  }
  blocks.push(kind);
  return true;
}

// Takes the innermost entry off whatever its kind, even when the caller then rejects its
// statement. An empty stack gives -1, so callers need only one comparison.
int32_t PopBlock(ProgramModel& model) {
  auto& blocks = model.blocks.blocks;
  return blocks.empty() ? -1 : blocks.pop();
}

bool ListHasRoom(const ProgramModel& model, Statement& s,
                 const IndexStack<kBlockListCapacity>& list, int code, const char* detail) {
  if (!list.full()) return true;
  Report(model, s, code, detail, "");
  return false;
}

Instruction& EntryAt(ProgramModel& model, int32_t index) {
  return model.code[static_cast<size_t>(index)];
}

}  // namespace

// A rejected IF or FOR still opens its block (only a full stack keeps it from opening): its FI
// or ROF then closes it instead of being reported as misplaced.
Translation TranslateIf(ProgramModel& model, Statement& s) {
  if (!PushBlock(model, s, BLOCK_IF)) return Translation::kRejected;
  if (!ListHasRoom(model, s, model.blocks.ifs, ERR_IF_FI,
                   "too many open IF blocks (limit is 128)")) {
    return Translation::kRejected;
  }
  if (!ReadCondition(model, s, s.line.firstParameter)) {
    Report(model, s, ERR_FIRST_PARAMETER, "", s.line.firstParameter);
    return Translation::kRejected;
  }
  model.blocks.ifs.push(s.index);
  return Translation::kEntry;
}

Translation TranslateElse(ProgramModel& model, Statement& s) {
  auto& bk = model.blocks;
  if (bk.blocks.empty() || bk.blocks.top() != BLOCK_IF || bk.ifs.empty()) {
    Report(model, s, ERR_IF_FI, "", "");
    return Translation::kRejected;
  }
  const int32_t open = bk.ifs.top();
  // With the IF at 4, an ELSE at 5 has nothing in between (5 - 4 = 1) and is refused; at 6 there
  // is one instruction and it passes.
  if (s.index - open <= 1) {
    Report(model, s, ERR_EMPTY_IF, "", s.line.firstParameter);
    return Translation::kRejected;
  }
  // A false condition must land behind the ELSE, because the ELSE itself jumps over the branch
  // that is to run: an ELSE at 6 gives target 7.
  EntryAt(model, open)[W_IF_FALSE_TARGET] = s.index + 1;
  // The ELSE takes the IF's place on the list, so that FI fills in the ELSE's jump. The block
  // stack stays as it is, since the same block is still open.
  bk.ifs.items[static_cast<size_t>(bk.ifs.depth - 1)] = s.index;
  return Translation::kEntry;
}

Translation TranslateFi(ProgramModel& model, Statement& s) {
  auto& bk = model.blocks;
  if (PopBlock(model) != BLOCK_IF || bk.ifs.empty()) {
    Report(model, s, ERR_IF_FI, "", "");
    return Translation::kRejected;
  }
  // After an ELSE this is the ELSE's index, so an empty ELSE branch is refused as well.
  const int32_t open = bk.ifs.pop();
  if (s.index - open <= 1) {
    Report(model, s, ERR_EMPTY_IF, "", "");
    return Translation::kRejected;
  }
  // FI yields no entry, so its index is the one the next instruction gets: with an IF at 4 and FI
  // read at 6, a false condition goes to 6.
  EntryAt(model, open)[W_ELSE_TARGET] = s.index;  // IF word 5 and ELSE word 5 are the same word
  return Translation::kNoEntry;
}

Translation TranslateFor(ProgramModel& model, Statement& s) {
  if (!PushBlock(model, s, BLOCK_FOR)) return Translation::kRejected;
  if (!ListHasRoom(model, s, model.blocks.fors, ERR_FOR_ROF,
                   "too many open FOR blocks (limit is 128)")) {
    return Translation::kRejected;
  }
  if (!ReadForHeader(model, s, s.line.firstParameter)) {
    Report(model, s, ERR_FIRST_PARAMETER, "", s.line.firstParameter);
    return Translation::kRejected;
  }
  s.code[W_FOR_EXIT] = s.index;
  // The run keeps its own flag in RunState::forCounting and leaves this word as parsed.
  s.code[W_FOR_RESTART] = 1;
  model.blocks.fors.push(s.index);
  return Translation::kEntry;
}

Translation TranslateRof(ProgramModel& model, Statement& s) {
  auto& bk = model.blocks;
  if (PopBlock(model) != BLOCK_FOR) {
    Report(model, s, ERR_MISPLACED_ROF, "", "");
    return Translation::kRejected;
  }
  // This happens once a refused FOR has opened a block without an entry in `fors`.
  if (bk.fors.empty()) {
    Report(model, s, ERR_FOR_ROF, "", "");
    return Translation::kRejected;
  }
  const int32_t loop = bk.fors.pop();
  if (s.index - loop <= 1) {
    Report(model, s, ERR_EMPTY_FOR, "", s.line.firstParameter);
    return Translation::kRejected;
  }
  // ROF has an entry of its own, unlike FI, hence the plus one: a FOR at 3 with its ROF at 6 exits
  // to 7.
  const int32_t after = s.index + 1;
  EntryAt(model, loop)[W_FOR_EXIT] = after;
  // Every BREAK and CONT read since this FOR opened belongs to it: those of inner loops were
  // bound, and taken off the lists, when the inner loops closed.
  while (!bk.breaks.empty() && bk.breaks.top() > loop) {
    // Indexes were pushed in rising order, so only the top needs a look: with the loop at 3, a
    // BREAK at 5 is bound here, while one at 2 ends the search and waits for the outer loop.
    Instruction& brk = EntryAt(model, bk.breaks.pop());
    brk[W_BREAK_EXIT] = after;
    brk[W_BREAK_FOR] = loop;
  }
  while (!bk.conts.empty() && bk.conts.top() > loop) {
    EntryAt(model, bk.conts.pop())[W_CONT_FOR] = loop;
  }
  s.code[W_ROF_FOR] = loop;
  return Translation::kEntry;
}

namespace {

Translation TranslateLoopExit(ProgramModel& model, Statement& s,
                              IndexStack<kBlockListCapacity>& list, const char* outside,
                              const char* full) {
  // An open FOR is enough; it need not be the innermost block, or a BREAK inside an IF inside the
  // loop would be refused.
  if (model.blocks.fors.empty()) {
    Report(model, s, ERR_FOR_ROF, "", outside);
    return Translation::kRejected;
  }
  if (!ListHasRoom(model, s, list, ERR_FOR_ROF, full)) return Translation::kRejected;
  // The loop's end is not known yet, so the index waits on the list until TranslateRof fills in
  // the targets.
  list.push(s.index);
  return Translation::kEntry;
}

}  // namespace

Translation TranslateBreak(ProgramModel& model, Statement& s) {
  return TranslateLoopExit(model, s, model.blocks.breaks, "Break outside loop scope",
                           "too many BREAK statements (limit is 128)");
}

Translation TranslateCont(ProgramModel& model, Statement& s) {
  return TranslateLoopExit(model, s, model.blocks.conts, "Cont outside loop scope",
                           "too many CONT statements (limit is 128)");
}

namespace {

// What an end-of-input error says besides "EOF": the innermost block of its kind left open, as
// "FOR on row 1 has no ROF"; nothing when only a refused statement opened one.
std::string OpenBlockDetail(const ProgramModel& model, const IndexStack<kBlockListCapacity>& open,
                            const char* closer) {
  if (open.empty()) return {};
  const ParsedLine& line = model.lines[static_cast<size_t>(open.top())];
  return std::string(MnemonicOf(line.opcode)) + " on row " + std::to_string(line.row) + " has no " +
         closer;
}

}  // namespace

// The block stack decides, not the two lists, so a refused IF or FOR that opened a block counts
// too. Both errors are then added whichever kind is open; a kind whose list is empty gets no
// detail.
bool OpenBlocksAtEnd(const ProgramModel& model, ParseErrors& errors) {
  if (model.blocks.blocks.empty()) return false;
  AddParseError(errors, model, ERR_IF_FI, OpenBlockDetail(model, model.blocks.ifs, "FI"), "EOF");
  AddParseError(errors, model, ERR_FOR_ROF, OpenBlockDetail(model, model.blocks.fors, "ROF"),
                "EOF");
  return true;
}

}  // namespace kaprel

#include "script/parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text.h"
#include "script/byte_strings.h"
#include "script/can_messages.h"
#include "script/catalogue.h"
#include "script/dbc.h"
#include "script/lexer.h"
#include "script/statement.h"

namespace kaprel {

namespace {

// Word 0 by the rule on the opcode's row.
Word LastWordOf(LastWordSetting last, const Statement& s) {
  switch (last.rule) {
    case LastWordRule::kFixed:
      return last.n;
    case LastWordRule::kCountPlus:
      return s.line.parameterCount + last.n;
    case LastWordRule::kByTranslator:
      break;
  }
  return s.code[W_LAST];
}

constexpr const char* kNameTooLong = "name too long (limit is 31 characters)";

bool IsOneOf(char c, const char* set) {
  return c != '\0' && std::strchr(set, c) != nullptr;
}

char* SkipChars(char* p, const char* set) {
  while (IsOneOf(*p, set))
    ++p;
  return p;
}

// Takes the next comma-separated piece, NUL-terminating it in place; null when none is left.
char* NextPiece(char** cursor) {
  if (*cursor == nullptr) return nullptr;
  char* piece = *cursor;
  char* comma = std::strchr(piece, ',');
  if (comma != nullptr) {
    *comma = '\0';
    *cursor = comma + 1;
  } else {
    *cursor = nullptr;
  }
  return piece;
}

const char* FirstParameter(const Statement& s) {
  return s.line.firstParameter;
}

// ---- Parameter tokenizer ----

// The database message a piece names ("_Name" up to ";", "," or a blank), or -1.
int32_t DatabaseMessageOf(const ProgramModel& model, const char* piece) {
  if (model.database == nullptr) return -1;
  const size_t length = std::strcspn(piece, "; ,");
  if (length < 2) return -1;
  return FindDbcMessage(*model.database, std::string_view(piece + 1, length - 1));
}

bool IsCyclic(const Statement& s) {
  return kOpcodeFacts[static_cast<size_t>(s.line.opcode)].operands == OperandLayout::kCanCyclic;
}

// A database message stands for what its use needs: a send (SNDCAN, CYCCAN) its identifier,
// marked as a database message's, and the payload of its signals' start values, which the run
// replaces with the net's current payload; a receive, a wait or a filter its identifier alone.
// CYCCAN's period, which comes first, is the database's cycle time until the script writes one
// after the name (TokenizeParameters moves it into place).
void StoreDatabaseMessage(const ProgramModel& model, Statement& s, int32_t index) {
  const Database& db = *model.database;
  const DbcMessage& m = db.messages[index];
  const bool sends = IsCyclic(s) || s.line.opcode == OP_SNDCAN;
  int32_t at = s.line.parameterCount - 1;
  if (IsCyclic(s)) s.line.raw[at++] = m.cycleMs;
  s.line.raw[at++] = sends ? MakeWord(KIND_DBC_MESSAGE, m.id) : Word{m.id};
  if (sends) {
    uint8_t payload[8];
    StartPayload(db, m, payload);
    for (int i = 0; i < m.length; ++i)
      s.line.raw[at++] = payload[i];
  }
  s.line.parameterCount = at + 1;
}

bool StoreNamedMessage(ProgramModel& model, Statement& s, char* piece) {
  piece[std::strcspn(piece, "; ,")] = '\0';
  if (std::strlen(piece) > kMaxNameLength) {
    Report(model, s, ERR_FIRST_PARAMETER, kNameTooLong, piece);
    return false;
  }
  const int32_t first = s.line.parameterCount - 1;
  if (const int32_t index = DatabaseMessageOf(model, piece); index >= 0) {
    StoreDatabaseMessage(model, s, index);
  } else if (FindCanMessage(model, s.line, piece, *s.errors) < 0) {
    return false;
  }
  for (int32_t i = first; i < s.line.parameterCount - 1 && i < kMaxRawOperands; ++i)
    s.rawText[i] = piece;
  return true;
}

// A range is appended to the range table the moment it is read, before the statement's
// parameter count is checked: a statement refused later keeps its ranges in the table.
bool StoreOperand(ProgramModel& model, Statement& s, const char* piece) {
  Word word = 0;
  if (!ReadVariable(piece, &word) && !ReadNumber(piece, &word)) {
    RangeRead range = ReadRange(model.ranges, piece, &word);
    if (range != RangeRead::kAccepted) {
      Report(model, s, ERR_EXPECTED_NUMBER, range == RangeRead::kTableFull ? kRangeTableFull : "",
             piece);
      return false;
    }
  }
  s.line.raw[s.line.parameterCount - 1] = word;
  s.rawText[s.line.parameterCount - 1] = piece;
  ++s.line.parameterCount;
  return true;
}

constexpr const char* kMessageNameFirst = "a message name must come directly after the net";
constexpr const char* kNothingAfterMessage = "only a time-out may follow a message name";
constexpr const char* kNothingAfterCyclic = "only a period may follow a message name";

const OperandLayoutFacts& LayoutOf(const Statement& s) {
  const OperandLayout layout = kOpcodeFacts[static_cast<size_t>(s.line.opcode)].operands;
  return kOperandLayoutFacts[static_cast<size_t>(layout)];
}

// A byte string stands for all the data bytes (or a security access's variant) at its own place:
// directly after the net, or after the access level.
bool StoreByteString(ProgramModel& model, Statement& s, char* piece) {
  // Shown without the statement's end.
  for (size_t end = std::strlen(piece); end > 0 && IsOneOf(piece[end - 1], " \t\r\n;");)
    piece[--end] = '\0';
  const OperandLayoutFacts& layout = LayoutOf(s);
  if (layout.byteString == ByteStringUse::kNone) {
    char detail[64];
    std::snprintf(detail, sizeof detail, "%s takes no byte string", MnemonicOf(s.line.opcode));
    Report(model, s, ERR_EXPECTED_NUMBER, detail, piece);
    return false;
  }
  const int32_t at = layout.byteStringAt;
  if (s.line.parameterCount != at + 1) {
    Report(model, s, ERR_EXPECTED_NUMBER,
           at == 0 ? "a byte string must come directly after the net"
                   : "a byte string must come after the access level",
           piece);
    return false;
  }
  Word word = 0;
  const ByteStringRead read = ReadByteString(model, piece, layout.byteString, &word);
  if (!read.accepted) {
    // The part refused, not the whole string, which may be thousands of characters.
    char where[72];
    std::snprintf(where, sizeof where, "%.*s%s",
                  static_cast<int>(std::min<size_t>(read.where.size(), 64)), read.where.data(),
                  read.where.size() > 64 ? "..." : "");
    for (char* c = where; *c != '\0'; ++c) {
      if (*c == '\1') *c = ',';
    }
    Report(model, s, ERR_EXPECTED_NUMBER, read.detail, where);
    return false;
  }
  s.line.raw[at] = word;
  s.rawText[at] = piece;
  ++s.line.parameterCount;
  return true;
}

// Whether the `nth` piece after a message name may stand there: WAITCAN's time-out alone, or the
// period of CYCCAN, which takes database messages only.
bool MayFollowMessage(const Statement& s, int nth) {
  return nth == 1 && (LayoutOf(s).endsInCanTimeout || IsCyclic(s));
}

// CYCCAN of a database message: a period written after the name goes first, where the cycle time
// stood; without one the database must give a cycle time.
bool PlaceCyclicPeriod(const ProgramModel& model, Statement& s, const char* message,
                       int afterMessage) {
  if (message == nullptr || !IsCyclic(s)) return true;
  if (afterMessage == 1) {
    const int32_t last = s.line.parameterCount - 2;
    s.line.raw[0] = s.line.raw[last];
    s.rawText[0] = s.rawText[last];
    --s.line.parameterCount;
    return true;
  }
  if (s.line.raw[0] == 0) {
    Report(model, s, ERR_EXPECTED_NUMBER,
           "the database gives this message no cycle time: write a period after its name", message);
    return false;
  }
  return true;
}

bool IsSignalLayout(OperandLayout layout) {
  return layout == OperandLayout::kSignalSet || layout == OperandLayout::kSignalWait;
}

bool IsSignalStatement(const Statement& s) {
  return IsSignalLayout(kOpcodeFacts[static_cast<size_t>(s.line.opcode)].operands);
}

// "_Message.Signal", a value name in quotes and a number with decimals are no words of the
// general reader: the signal statements' translator reads the pieces' texts.
bool KeepSignalPieces(Statement& s, char* cursor) {
  while (char* raw = NextPiece(&cursor)) {
    char* piece = SkipChars(raw, " \t\n\r;");
    for (size_t end = std::strlen(piece); end > 0 && IsOneOf(piece[end - 1], " \t\r\n;");)
      piece[--end] = '\0';
    if (*piece == '\0') continue;
    if (s.line.parameterCount > kMaxRawOperands) break;  // the count check reports it
    s.rawText[s.line.parameterCount - 1] = piece;
    ++s.line.parameterCount;
  }
  return true;
}

bool TokenizeParameters(ProgramModel& model, Statement& s, char* rest) {
  const int32_t maximum = kCatalogue[static_cast<size_t>(s.line.opcode)].maxParameters;
  char* cursor = rest;
  char* first = SkipChars(NextPiece(&cursor), " \t\n\r;");
  if (*first == '\0') return true;  // no first parameter: the statement has none at all
  std::string_view text(first);
  if (text.back() == ';') text.remove_suffix(1);  // the statement's own end is not part of it
  if (!CopyText(s.line.firstParameter, text)) {
    Report(model, s, ERR_FIRST_PARAMETER, "first parameter too long (limit is 255 characters)",
           first);
    return false;
  }
  s.line.parameterCount = 1;
  if (IsSignalStatement(s)) return KeepSignalPieces(s, cursor);

  // A message's words are laid out where the first operand goes, so its name must come directly
  // after the first parameter, and nothing but WAITCAN's time-out may follow it.
  const char* message = nullptr;
  int afterMessage = 0;
  while (char* raw = NextPiece(&cursor)) {
    char* piece = SkipChars(raw, " \t\n\r;");
    if (*piece == '\0') continue;
    const bool cyclicDatabaseMessage = IsCyclic(s) && DatabaseMessageOf(model, piece) >= 0;
    if (*piece == '_' && !LayoutOf(s).takesMessageName && !cyclicDatabaseMessage) {
      piece[std::strcspn(piece, "; ,")] = '\0';
      char detail[64];
      std::snprintf(detail, sizeof detail, "%s takes no message name", MnemonicOf(s.line.opcode));
      Report(model, s, ERR_EXPECTED_NUMBER, detail, piece);
      return false;
    }
    if (*piece == '_' && s.line.parameterCount != 1) {
      piece[std::strcspn(piece, "; ,")] = '\0';
      Report(model, s, ERR_EXPECTED_NUMBER, kMessageNameFirst, piece);
      return false;
    }
    if (message != nullptr && !MayFollowMessage(s, ++afterMessage)) {
      Report(model, s, ERR_EXPECTED_NUMBER,
             IsCyclic(s) ? kNothingAfterCyclic : kNothingAfterMessage, message);
      return false;
    }
    if (*piece == '_') message = piece;
    bool stored = *piece == '_'   ? StoreNamedMessage(model, s, piece)
                  : *piece == '{' ? StoreByteString(model, s, piece)
                                  : StoreOperand(model, s, piece);
    if (!stored) return false;
    // No opcode takes more than 11 parameters and a message holds at most 12 words, so stopping
    // here keeps every stored word within the 12 raw operands.
    if (s.line.parameterCount > maximum) break;
  }
  return PlaceCyclicPeriod(model, s, message, afterMessage);
}

// ---- Shared translation steps ----

int32_t ParameterCount(const Statement& s) {
  return s.line.parameterCount;
}

// Copies parameters 2.. into consecutive words from word 3.
void CopyOperands(Statement& s) {
  for (int i = 0; i + 1 < s.line.parameterCount; ++i)
    s.code[W_VALUE + i] = s.line.raw[i];
}

// Tabs after the name of an IO, interrupt, clock or memory are not part of it: scripts line
// their statements up with tabs, and a tab nobody sees must not make the name another one.
void EndNameAtTab(Statement& s) {
  char* name = s.line.firstParameter;
  size_t length = std::strlen(name);
  while (length > 0 && name[length - 1] == '\t')
    name[--length] = '\0';
}

int FindOpenDefinition(const Table<IoDefinition, kMaxDefinitions>& table, const char* name) {
  for (int i = 0; i < table.count; ++i) {
    if (table[i].open && EqualsIgnoringCase(table[i].name, name)) return i;
  }
  return -1;
}

// Appends a new open definition; reports and answers -1 when the name or the table has no room.
int AppendDefinition(ProgramModel& model, Statement& s, Table<IoDefinition, kMaxDefinitions>& table,
                     const char* what) {
  if (std::strlen(FirstParameter(s)) > kMaxNameLength) {
    Report(model, s, ERR_FIRST_PARAMETER, kNameTooLong, FirstParameter(s));
    return -1;
  }
  if (table.full()) {
    char detail[64];
    std::snprintf(detail, sizeof detail, "too many %s (limit is 256)", what);
    Report(model, s, kCatalogue[static_cast<size_t>(s.line.opcode)].tableFullError, detail,
           FirstParameter(s));
    return -1;
  }
  int index = table.count++;
  IoDefinition& def = table[index];
  CopyText(def.name, FirstParameter(s));
  def.open = 1;
  return index;
}

// Reads "<prefix><number>" into word 2 and checks the net number against `nets`.
bool ReadNetName(ProgramModel& model, Statement& s, const char* prefix, int nets,
                 const char* prefixDetail) {
  const char* name = FirstParameter(s);
  if (!StartsWithIgnoringCase(name, prefix)) {
    Report(model, s, ERR_FIRST_PARAMETER, prefixDetail, name);
    return false;
  }
  Word net = 0;
  if (!ReadNumber(name + std::strlen(prefix), &net)) {
    Report(model, s, ERR_EXPECTED_NUMBER, "", name);
    return false;
  }
  if (net < 0 || net >= nets) {
    char detail[64];
    std::snprintf(detail, sizeof detail, "net number must be 0 to %d", nets - 1);
    Report(model, s, ERR_EXPECTED_NUMBER, detail, name);
    return false;
  }
  s.code[W_TARGET] = net;
  return true;
}

// ---- Opcode groups ----

// A data byte written as a number must fit in a byte: a wider one would be cut when sent, and
// could never match a byte received. Variables, ranges and the wildcard are taken at run time.
bool CanDataBytesFit(const ProgramModel& model, const Statement& s) {
  const OperandLayoutFacts& layout = LayoutOf(s);
  if (layout.firstDataByte < 0) return true;
  // The time-out, where there is one, ends the statement.
  const int32_t end = ParameterCount(s) - 1 - (layout.endsInCanTimeout ? 1 : 0);
  for (int32_t i = layout.firstDataByte; i < end; ++i) {
    const Word w = s.line.raw[i];
    if (IsLiteral(w) && (w < 0 || w > 255)) {
      Report(model, s, ERR_EXPECTED_NUMBER, "data byte must be 0 to 255", s.rawText[i]);
      return false;
    }
  }
  return true;
}

// An identifier written as a number must fit the 32 bits the libraries take: a wider one would be
// cut to another identifier, while the log showed the one written. Kaprel hands a library every
// 32-bit identifier as it is: a library may give the bits above 29 a meaning.
bool IdentifiersFit(const ProgramModel& model, const Statement& s) {
  const OperandLayoutFacts& layout = LayoutOf(s);
  if (layout.firstIdentifier < 0) return true;
  const int32_t operands = ParameterCount(s) - 1 - (layout.endsInCanTimeout ? 1 : 0);
  const int32_t end = layout.identifiers < 0
                          ? operands
                          : std::min(operands, layout.firstIdentifier + layout.identifiers);
  for (int32_t i = layout.firstIdentifier; i < end; ++i) {
    Word written = 0;
    // What reads as a number was written as one, whatever kind its bits make it.
    if (!ReadNumber(s.rawText[i], &written) || written == kWildcard) continue;
    if (written < 0 || written > Word{0xFFFFFFFF}) {
      Report(model, s, ERR_EXPECTED_NUMBER, "identifier must be 0 to 0xFFFFFFFF", s.rawText[i]);
      return false;
    }
  }
  return true;
}

// A period written as a number must fit 32 bits and not be negative (which would be some 49
// days).
bool CyclicPeriodFits(const ProgramModel& model, const Statement& s) {
  const OperandLayout layout = kOpcodeFacts[static_cast<size_t>(s.line.opcode)].operands;
  if (layout != OperandLayout::kCanCyclic && layout != OperandLayout::kDiagKeep) return true;
  // A number past 32 bits is stored as a word of another kind, and would be cut when sent.
  const Word period = s.line.raw[0];
  if ((IsLiteral(period) && period < 0) || WrittenAs(period) == Written::kOther) {
    Report(model, s, ERR_EXPECTED_NUMBER, "period must be 0 to 4294967295", s.rawText[0]);
    return false;
  }
  return true;
}

// A security access level is odd (the even one after it sends the key) and below the levels the
// diagnostic services keep for themselves; a variable is taken at run time.
bool SecurityLevelFits(const ProgramModel& model, const Statement& s) {
  if (kOpcodeFacts[static_cast<size_t>(s.line.opcode)].operands != OperandLayout::kDiagSecurity) {
    return true;
  }
  const Word level = s.line.raw[0];
  if ((IsLiteral(level) && (level < 1 || level > 0x7D || level % 2 == 0)) ||
      WrittenAs(level) == Written::kOther || IsRange(level)) {
    Report(model, s, ERR_EXPECTED_NUMBER, "access level must be odd, 0x01 to 0x7D", s.rawText[0]);
    return false;
  }
  return true;
}

// The values of STmin that the diagnostic transport defines; the others are reserved.
constexpr bool IsStMinByte(Word w) {
  return (w >= 0 && w <= 0x7F) || (w >= 0xF1 && w <= 0xF9);
}
constexpr const char* kStMinRefused =
    "STmin must be 0 to 0x7F (ms) or 0xF1 to 0xF9 (100 to 900 us)";

// A diagnostic channel's identifiers must fit 29 bits, its padding, block size and STmin a byte,
// and its P2* 32 bits without a sign; variables are taken at run time.
bool DiagChannelFits(const ProgramModel& model, const Statement& s) {
  if (kOpcodeFacts[static_cast<size_t>(s.line.opcode)].operands != OperandLayout::kDiagChannel) {
    return true;
  }
  struct Limit {
    Word most;
    const char* detail;
  };
  constexpr Limit kLimits[] = {{0x1FFFFFFF, "identifier must be 0 to 0x1FFFFFFF"},
                               {0x1FFFFFFF, "identifier must be 0 to 0x1FFFFFFF"},
                               {255, "padding byte must be 0 to 255"},
                               {0xFFFFFFFF, "P2* must be 0 to 4294967295"},
                               {255, "block size must be 0 to 255"},
                               {0xF9, kStMinRefused}};
  for (int32_t i = 0; i + 1 < ParameterCount(s) && i < static_cast<int32_t>(std::size(kLimits));
       ++i) {
    const Word w = s.line.raw[i];
    if ((IsLiteral(w) && (w < 0 || w > kLimits[i].most)) || WrittenAs(w) == Written::kOther) {
      Report(model, s, ERR_EXPECTED_NUMBER, kLimits[i].detail, s.rawText[i]);
      return false;
    }
  }
  constexpr int32_t kStMin = 5;
  if (kStMin + 1 < ParameterCount(s) && IsLiteral(s.line.raw[kStMin]) &&
      !IsStMinByte(s.line.raw[kStMin])) {
    Report(model, s, ERR_EXPECTED_NUMBER, kStMinRefused, s.rawText[kStMin]);
    return false;
  }
  // Kaprel would take its own requests for the controller's answers.
  if (IsLiteral(s.line.raw[0]) && s.line.raw[0] == s.line.raw[1]) {
    Report(model, s, ERR_EXPECTED_NUMBER, "response id must differ from request id", s.rawText[1]);
    return false;
  }
  return true;
}

// A byte string stands for the request, or for the whole response before WAITDIAG's time-out.
// A security access's variant is a byte string, never a number that could be taken for one.
bool ByteStringCountFits(const ProgramModel& model, const Statement& s) {
  const OperandLayoutFacts& layout = LayoutOf(s);
  const int32_t at = layout.byteStringAt;
  if (at < 0 || ParameterCount(s) < at + 2) return true;
  if (!IsByteStringWord(s.line.raw[at])) {
    if (at == 0) return true;  // the number list of SNDDIAG and WAITDIAG
    Report(model, s, ERR_EXPECTED_NUMBER, "the variant is a byte string in braces", s.rawText[at]);
    return false;
  }
  const bool response = layout.endsInCanTimeout;
  if (ParameterCount(s) == at + (response ? 3 : 2)) return true;
  Report(model, s, ERR_PARAMETER_COUNT,
         response ? "a byte string takes one time-out after it: is the time-out missing?"
                  : "nothing may follow a request's byte string",
         s.mnemonic);
  return false;
}

// A number-list WAITDIAG ends in its time-out: one written in hexadecimal is most likely the last
// expected byte with the time-out forgotten, which would pass on a response it should fail.
bool DiagTimeoutIsDecimal(const ProgramModel& model, const Statement& s) {
  if (kOpcodeFacts[static_cast<size_t>(s.line.opcode)].operands != OperandLayout::kDiagResponse) {
    return true;
  }
  const char* text = s.rawText[ParameterCount(s) - 2];
  while (*text == ' ' || *text == '\t' || *text == '-')
    ++text;
  if (!(text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))) return true;
  char shown[kMaxNumberCharacters + 8];
  std::snprintf(shown, sizeof shown, "%.*s", static_cast<int>(std::strcspn(text, "; \t")), text);
  Report(model, s, ERR_EXPECTED_NUMBER,
         "time-out written in hexadecimal: is the time-out missing? Write it in decimal", shown);
  return false;
}

Translation TranslateCan(ProgramModel& model, Statement& s) {
  if (!ReadNetName(model, s, "CAN", kCanNets,
                   "Net name must start with CAN connected with a number (CAN1)")) {
    return Translation::kRejected;
  }
  size_t net = static_cast<size_t>(s.code[W_TARGET]);
  const int32_t op = s.line.opcode;
  if (op == OP_USECAN) {
    model.canOpen[net] = 1;
  } else if (op == OP_ENDCAN) {
    model.canOpen[net] = 0;
    model.diagOpen[net] = 0;
  } else if (!model.canOpen[net]) {
    Report(model, s, ERR_CAN_NOT_DEFINED, "", FirstParameter(s));
    return Translation::kRejected;
  }
  // As an IO without its USEIO: the instruction could only fail when it runs.
  if (LayoutOf(s).needsDiagChannel && !model.diagOpen[net]) {
    Report(model, s, ERR_FIRST_PARAMETER, "no USEDIAG on this net above: open its channel first",
           FirstParameter(s));
    return Translation::kRejected;
  }
  if (!ByteStringCountFits(model, s)) return Translation::kRejected;
  if (LayoutOf(s).endsInCanTimeout && KindOf(s.line.raw[ParameterCount(s) - 2]) != 0) {
    Report(model, s, ERR_EXPECTED_NUMBER, "the time-out, the last parameter, must be a number",
           "Last parameter");
    return Translation::kRejected;
  }
  if (!DiagTimeoutIsDecimal(model, s)) return Translation::kRejected;
  if (!CanDataBytesFit(model, s) || !IdentifiersFit(model, s) || !CyclicPeriodFits(model, s) ||
      !DiagChannelFits(model, s) || !SecurityLevelFits(model, s)) {
    return Translation::kRejected;
  }
  if (op == OP_USEDIAG) model.diagOpen[net] = 1;
  // RCVCAN is a WAITCAN with a timeout of 0: its row's last word is one past its operands, which
  // holds 0.
  CopyOperands(s);
  return Translation::kEntry;
}

Translation TranslateSleep(ProgramModel& model, Statement& s) {
  if (!ReadNumber(FirstParameter(s), &s.code[W_SLEEP_TIME])) {
    Report(model, s, ERR_EXPECTED_NUMBER, "", FirstParameter(s));
    return Translation::kRejected;
  }
  return Translation::kEntry;
}

// The name after a "$": up to six characters, cut where the fifth or sixth is no letter or digit.
size_t PlaceholderCandidate(const char* after, char (&candidate)[7]) {
  size_t n = 0;
  while (n < 6 && after[n] != '\0') {
    candidate[n] = after[n];
    ++n;
  }
  if (n == 6 && !IsAsciiAlnum(candidate[5])) n = 5;
  if (n >= 5 && !IsAsciiAlnum(candidate[4])) n = 4;
  candidate[n] = '\0';
  return n;
}

Translation TranslateLog(ProgramModel& model, Statement& s) {
  if (model.logTexts.full()) {
    Report(model, s, ERR_FIRST_PARAMETER, "too many LOG texts (limit is 256)", FirstParameter(s));
    return Translation::kRejected;
  }
  TextBuffer<kMaxTextLength + 1> stored;
  int values = 0;
  const char* p = FirstParameter(s);
  while (*p != '\0') {
    char c = *p++;
    if (c == '"') continue;
    stored.Append(std::string_view(c == '\1' ? "," : &c, 1));
    if (c != '$') continue;

    char candidate[7];
    size_t length = PlaceholderCandidate(p, candidate);
    const bool hex = candidate[0] == 'x' || candidate[0] == 'X';
    Word word = 0;
    if (!ReadVariable(candidate + (hex ? 1 : 0), &word)) {
      stored.length -= 1;  // not a placeholder: the "$" goes again
      stored.data[stored.length] = '\0';
      if (hex) ++p;
      continue;
    }
    if (values == kMaxLogValues) {
      Report(model, s, ERR_FIRST_PARAMETER, "too many variables in LOG text (limit is 10)",
             FirstParameter(s));
      return Translation::kRejected;
    }
    if (hex) word = static_cast<Word>(static_cast<uint64_t>(word) | (uint64_t{FLAG_HEX} << 32));
    s.code[W_LOG_FIRST_VALUE + values++] = word;
    p += length;
  }
  int index = model.logTexts.count++;
  std::memcpy(model.logTexts[index].data(), stored.data, stored.length + 1);
  s.code[W_LOG_TEXT] = index;
  s.code[W_LAST] = values + 2;
  return Translation::kEntry;
}

Translation TranslateArithmetic(ProgramModel& model, Statement& s) {
  Word target = 0;
  if (!ReadVariable(FirstParameter(s), &target)) {
    Report(model, s, ERR_ASSIGNMENT_TARGET, "", FirstParameter(s));
    return Translation::kRejected;
  }
  if (!HasKindFlag(target, FLAG_PLAIN)) {
    Report(model, s, ERR_ASSIGNMENT_TARGET, "Can not use % in assignment", FirstParameter(s));
    return Translation::kRejected;
  }
  s.code[W_VAR_TARGET] = target;
  s.code[W_VAR_OPERAND] = s.line.raw[0];
  return Translation::kEntry;
}

constexpr int64_t kMaxMemoryBlocks = 1024;
constexpr int64_t kMaxMemoryLength = 1024;

Translation TranslateUseMem(ProgramModel& model, Statement& s) {
  EndNameAtTab(s);
  const char* first = FirstParameter(s);
  const char* bar = std::strchr(first, '|');
  if (bar == nullptr) {
    Report(model, s, ERR_ILLEGAL_CHARACTER, "expected \"|\"", first);
    return Translation::kRejected;
  }
  const Word type = s.line.raw[0];
  const Word size = s.line.raw[1];
  const Word blockSize = s.line.raw[2];
  if (!IsLiteral(type) || !IsLiteral(size) || !IsLiteral(blockSize)) {
    Report(model, s, ERR_EXPECTED_NUMBER, "type, size and block size must be numbers", "");
    return Translation::kRejected;
  }
  if (blockSize == 0) {
    Report(model, s, ERR_EXPECTED_NUMBER, "block size must not be 0", first);
    return Translation::kRejected;
  }
  // Size / block size, truncated; the one quotient that overflows wraps.
  const Word blocks =
      blockSize == -1 ? static_cast<Word>(0 - static_cast<uint64_t>(size)) : size / blockSize;
  if (blocks > kMaxMemoryBlocks) {
    Report(model, s, ERR_EXPECTED_NUMBER, "too many blocks (limit is 1024)", first);
    return Translation::kRejected;
  }
  if (model.memories.full()) {
    Report(model, s, ERR_FIRST_PARAMETER, "too many memories (limit is 256)", first);
    return Translation::kRejected;
  }
  int index = model.memories.count++;
  MemoryDefinition& def = model.memories[index];
  CopyText(def.fileName, std::string_view(first, static_cast<size_t>(bar - first)));
  std::string_view memoryName(bar + 1);
  CopyText(def.memoryName, memoryName.substr(0, memoryName.find('|')));
  s.code[W_MEM_INDEX] = index;
  s.code[W_MEM_TYPE] = type;
  s.code[W_MEM_SIZE] = size;
  s.code[W_MEM_BLOCK_SIZE] = blockSize;
  s.code[W_MEM_BLOCKS] = blocks;
  return Translation::kEntry;
}

Translation TranslateMemoryAccess(ProgramModel& model, Statement& s) {
  EndNameAtTab(s);
  const char* name = FirstParameter(s);
  int found = -1;
  for (int i = 0; i < model.memories.count && found < 0; ++i) {
    if (EqualsIgnoringCase(model.memories[i].memoryName, name)) found = i;
  }
  if (found < 0) {
    Report(model, s, ERR_FIRST_PARAMETER, "memory not defined", name);
    return Translation::kRejected;
  }
  s.code[W_MEM_INDEX] = found;
  if (s.line.opcode == OP_ENDMEM) {
    if (found == model.memories.count - 1) --model.memories.count;
    return Translation::kEntry;
  }
  const Word length = s.line.raw[2];
  if (IsLiteral(length) && (length < 0 || length > kMaxMemoryLength)) {
    Report(model, s, ERR_EXPECTED_NUMBER, "length must be 0 to 1024", name);
    return Translation::kRejected;
  }
  if (length > 4) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(ValueOf(length)));
    Report(model, s, ERR_PARAMETER_COUNT, "SIZE > 4", text);  // a warning only
  }
  s.code[W_MEM_ADDRESS] = s.line.raw[0];
  s.code[W_MEM_VALUE] = s.line.raw[1];
  s.code[W_MEM_LENGTH] = length;
  return Translation::kEntry;
}

Translation TranslateRs485(ProgramModel& model, Statement& s) {
  if (!ReadNetName(model, s, "RS485_NET", kRs485Nets,
                   "Net name must start with RS485_NET connected with a number (RS485_NET1)")) {
    return Translation::kRejected;
  }
  size_t net = static_cast<size_t>(s.code[W_TARGET]);
  const int32_t op = s.line.opcode;
  if (op == OP_USE485) {
    if (model.rs485Open[net]) {
      Report(model, s, ERR_FIRST_PARAMETER, "RS485 net already open", FirstParameter(s));
      return Translation::kRejected;
    }
    model.rs485Open[net] = 1;
  } else if (op == OP_END485) {
    model.rs485Open[net] = 0;
  } else if (!model.rs485Open[net]) {
    Report(model, s, ERR_RS485_NOT_DEFINED, "", FirstParameter(s));
    return Translation::kRejected;
  }
  CopyOperands(s);
  return Translation::kEntry;
}

// A declaring statement's own checks, made after the name was found free.
using UseCheck = bool (*)(ProgramModel&, const Statement&);

bool NoCheck(ProgramModel&, const Statement&) {
  return true;
}

constexpr int64_t kMaxIoBytes = 4;

// USEIO's size: a plain number of 1 to 4 bytes, not the wildcard. Any other size would have
// every read assemble 0 and WRITEIO hand the library more bytes than the value holds.
bool CheckIoSize(ProgramModel& model, const Statement& s) {
  const Word size = s.line.raw[0];
  if (size == kWildcard) {
    Report(model, s, ERR_WILDCARD_NOT_ALLOWED, "", FirstParameter(s));
    return false;
  }
  if (!IsLiteral(size)) {
    Report(model, s, ERR_EXPECTED_NUMBER, "size must be a number, 1 to 4", "");
    return false;
  }
  if (size < 1 || size > kMaxIoBytes) {
    Report(model, s, ERR_EXPECTED_NUMBER, "size must be 1 to 4", s.rawText[0]);
    return false;
  }
  return true;
}

// The operands of a statement on an IO the script has declared, checked by the row's layout: a
// value written as a number must fit the IO's bytes (a wider one would be cut when written, and
// logged as it was not written), and a time-out written as a number must not be negative (the
// wait would last some 49 days).
bool IoOperandsFit(ProgramModel& model, const Statement& s, int io) {
  const OperandLayout layout = kOpcodeFacts[static_cast<size_t>(s.line.opcode)].operands;
  if (layout == OperandLayout::kIoValue) {
    const Word value = s.line.raw[0];
    const int32_t bytes = model.ioSizes[static_cast<size_t>(io)];
    const int64_t most = (int64_t{1} << (8 * bytes)) - 1;
    if (IsLiteral(value) && (value < 0 || value > most)) {
      char detail[64];
      std::snprintf(detail, sizeof detail, "value must be 0 to %lld for a %d-byte IO",
                    static_cast<long long>(most), bytes);
      Report(model, s, ERR_EXPECTED_NUMBER, detail, s.rawText[0]);
      return false;
    }
  } else if (layout == OperandLayout::kIoWait) {
    const Word timeout = s.line.raw[1];
    if (IsLiteral(timeout) && timeout < 0) {
      Report(model, s, ERR_EXPECTED_NUMBER, "time-out must not be negative", s.rawText[1]);
      return false;
    }
  }
  return true;
}

// IO points, interrupts and clocks: a table of named definitions, one statement that declares a
// name and one that closes it; every other statement needs the name open.
struct NamedGroup {
  Table<IoDefinition, kMaxDefinitions> ProgramModel::*table;
  int32_t useOp;
  int32_t endOp;
  const char* alreadyOpen;
  const char* tableName;
  UseCheck checkUse;
};

Translation TranslateNamedDevice(ProgramModel& model, Statement& s, const NamedGroup& group) {
  EndNameAtTab(s);
  auto& table = model.*group.table;
  const char* name = FirstParameter(s);
  int found = FindOpenDefinition(table, name);
  if (s.line.opcode == group.useOp) {
    if (found >= 0) {
      Report(model, s, ERR_FIRST_PARAMETER, group.alreadyOpen, name);
      return Translation::kRejected;
    }
    if (!group.checkUse(model, s)) return Translation::kRejected;
    found = AppendDefinition(model, s, table, group.tableName);
    if (found < 0) return Translation::kRejected;
  } else if (found < 0) {
    Report(model, s, ERR_IO_NOT_DEFINED, "", name);
    return Translation::kRejected;
  } else if (s.line.opcode == group.endOp) {
    table[found].open = 0;
  }
  s.code[W_TARGET] = found;
  CopyOperands(s);
  return Translation::kEntry;
}

constexpr NamedGroup kIoGroup = {&ProgramModel::ios, OP_USEIO,         OP_ENDIO,
                                 "IO already open",  "IO definitions", CheckIoSize};
constexpr NamedGroup kInterruptGroup = {
    &ProgramModel::interrupts, OP_USEINT, OP_ENDINT, "", "interrupts", NoCheck};
constexpr NamedGroup kClockGroup = {&ProgramModel::clocks, OP_USERTC,         OP_ENDRTC,
                                    "RTC already open",    "RTC definitions", NoCheck};

Translation TranslateIo(ProgramModel& model, Statement& s) {
  const Translation result = TranslateNamedDevice(model, s, kIoGroup);
  if (result != Translation::kEntry) return result;
  const int io = static_cast<int>(s.code[W_TARGET]);
  if (s.line.opcode == OP_USEIO) {
    model.ioSizes[static_cast<size_t>(io)] = static_cast<int32_t>(s.line.raw[0]);
    return result;
  }
  return IoOperandsFit(model, s, io) ? result : Translation::kRejected;
}

Translation TranslateInterrupt(ProgramModel& model, Statement& s) {
  return TranslateNamedDevice(model, s, kInterruptGroup);
}

Translation TranslateClock(ProgramModel& model, Statement& s) {
  return TranslateNamedDevice(model, s, kClockGroup);
}

// The parser reads no file: it checks the name and leaves it to the driver, which reads the
// file in this statement's place. Quotes keep blanks and commas in a name.
Translation TranslateInclude(ProgramModel& model, Statement& s) {
  std::string_view path = s.line.firstParameter;
  path.remove_prefix(std::min(path.size(), path.find_first_not_of(kBlanks)));
  path.remove_suffix(path.size() - std::min(path.size(), path.find_last_not_of(kBlanks) + 1));
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
    path = path.substr(1, path.size() - 2);
  } else if (path.find('"') != std::string_view::npos) {
    Report(model, s, ERR_FIRST_PARAMETER, "a file name in quotes ends with its closing quote",
           s.line.firstParameter);
    return Translation::kRejected;
  }
  if (path.empty()) {
    Report(model, s, ERR_FIRST_PARAMETER, "no file named", s.line.firstParameter);
    return Translation::kRejected;
  }
  CopyText(model.includePath, path);
  for (char* p = model.includePath; *p != '\0'; ++p) {
    if (*p == '\1') *p = ',';  // a comma ProtectQuotedCommas kept from splitting the statement
  }
  return Translation::kNoEntry;
}

// ---- Signals of CAN databases ----

// "_Message.Signal": the indexes of the message and of its signal in the databases.
bool ReadSignalName(ProgramModel& model, Statement& s, int32_t* message, int32_t* signal) {
  const char* text = s.rawText[0];
  const char* dot = std::strchr(text, '.');
  if (*text != '_' || dot == nullptr) {
    Report(model, s, ERR_EXPECTED_NUMBER, "expected a database message's signal: _Message.Signal",
           text);
    return false;
  }
  const std::string_view name(text + 1, static_cast<size_t>(dot - text - 1));
  *message = model.database == nullptr ? -1 : FindDbcMessage(*model.database, name);
  if (*message < 0) {
    Report(model, s, ERR_UNKNOWN_MESSAGE, "no message of a database (-dbc) has this name", text);
    return false;
  }
  const Database& db = *model.database;
  *signal = FindDbcSignal(db, db.messages[static_cast<size_t>(*message)], dot + 1);
  if (*signal < 0) {
    Report(model, s, ERR_UNKNOWN_MESSAGE, "the message has no signal of this name", text);
    return false;
  }
  return true;
}

// A value name in double quotes: the bits of its raw value. Commas in it were kept from
// splitting the statement.
ValueCheck BitsOfQuotedName(const Database& db, const DbcSignal& signal, std::string_view quoted,
                            uint64_t* bits) {
  std::string name(quoted.substr(1, quoted.size() - 2));
  std::replace(name.begin(), name.end(), '\1', ',');
  return BitsOfValueName(db, signal, name, bits);
}

// The value SETSIG writes: VARn, taken at run time, or the signal's bits for a value name or a
// number, refused here when the signal cannot hold it.
bool ReadSignalValue(ProgramModel& model, Statement& s, const DbcSignal& signal) {
  const char* text = s.rawText[1];
  Word variable = 0;
  if (ReadVariable(text, &variable)) {
    s.code[W_SIGNAL_VALUE] = variable;
    return true;
  }
  const std::string_view written(text);
  uint64_t bits = 0;
  ValueCheck check = ValueCheck::kFits;
  if (written.size() >= 2 && written.front() == '"' && written.back() == '"') {
    check = BitsOfQuotedName(*model.database, signal, written, &bits);
  } else {
    Exact value{};
    if (!ReadExact(written, &value)) {
      Report(model, s, ERR_EXPECTED_NUMBER,
             "expected a number with optional decimals, a value name in double quotes or VARn",
             text);
      return false;
    }
    check = BitsOfPhysical(signal, value, &bits);
  }
  if (check != ValueCheck::kFits) {
    Report(model, s, ERR_EXPECTED_NUMBER, ValueCheckText(check), text);
    return false;
  }
  s.code[W_SIGNAL_VALUE] = static_cast<Word>(bits & 0xFFFFFFFFu);
  s.code[W_SIGNAL_VALUE_HIGH] = static_cast<Word>(bits >> 32);
  return true;
}

// "CANn" of a net opened above, then "_Message.Signal": the words of both.
bool ReadSignalTarget(ProgramModel& model, Statement& s) {
  if (!ReadNetName(model, s, "CAN", kCanNets,
                   "Net name must start with CAN connected with a number (CAN1)")) {
    return false;
  }
  if (!model.canOpen[static_cast<size_t>(s.code[W_TARGET])]) {
    Report(model, s, ERR_CAN_NOT_DEFINED, "", FirstParameter(s));
    return false;
  }
  int32_t message = -1, signal = -1;
  if (!ReadSignalName(model, s, &message, &signal)) return false;
  s.code[W_SIGNAL_MESSAGE] = message;
  s.code[W_SIGNAL] = signal;
  return true;
}

const DbcSignal& SignalOf(const ProgramModel& model, const Statement& s) {
  return model.database->signals[static_cast<size_t>(s.code[W_SIGNAL])];
}

Translation TranslateSignal(ProgramModel& model, Statement& s) {
  if (!ReadSignalTarget(model, s) || !ReadSignalValue(model, s, SignalOf(model, s))) {
    return Translation::kRejected;
  }
  s.code[W_LAST] = W_SIGNAL_VALUE_HIGH;
  return Translation::kEntry;
}

constexpr const char* kSignalExpectationForms =
    "expected a number with optional decimals, a range of them, a value name in double quotes, * "
    "or VARn";

// A value or a bound of a range, as the signal holds it: the signal's bits of an integer
// signal's value, which the signal must be able to hold; the bits of the IEEE value nearest it
// for a float or double signal.
bool ReadSignalBound(ProgramModel& model, Statement& s, const DbcSignal& signal,
                     std::string_view written, bool mustHold, Exact* exact, uint64_t* bits) {
  if (!ReadExact(written, exact)) {
    Report(model, s, ERR_EXPECTED_NUMBER, kSignalExpectationForms, s.rawText[1]);
    return false;
  }
  const ValueCheck check = BitsOfPhysical(signal, *exact, bits);
  const bool ieee = signal.type != SignalType::kInteger;
  if (check != ValueCheck::kFits && (mustHold || ieee)) {
    Report(model, s, ERR_EXPECTED_NUMBER, ValueCheckText(check), s.rawText[1]);
    return false;
  }
  return true;
}

// "[a..b]" (from a to b) or "]a..b[" (below a or above b), the bounds numbers with decimals.
bool ReadSignalRange(ProgramModel& model, Statement& s, const DbcSignal& signal,
                     std::string_view written, SignalExpectation& e) {
  const bool inside = written.front() == '[';
  const size_t dots = written.find("..");
  // "..." would leave a bound of ".2", read as 0.2: not what "[0...2]" was written for.
  if (written.size() < 6 || written.back() != (inside ? ']' : '[') ||
      dots == std::string_view::npos || written.find("...") != std::string_view::npos) {
    Report(model, s, ERR_EXPECTED_NUMBER, kSignalExpectationForms, s.rawText[1]);
    return false;
  }
  const std::string_view first = TrimBlanks(written.substr(1, dots - 1));
  const std::string_view second = TrimBlanks(written.substr(dots + 2, written.size() - dots - 3));
  if (!ReadSignalBound(model, s, signal, first, false, &e.low, &e.lowBits) ||
      !ReadSignalBound(model, s, signal, second, false, &e.high, &e.highBits)) {
    return false;
  }
  if (CompareExact(e.low, e.high) > 0) {
    Report(model, s, ERR_EXPECTED_NUMBER, "the range's first bound must not be above its second",
           s.rawText[1]);
    return false;
  }
  e.want = inside ? SignalWant::kInside : SignalWant::kOutside;
  return true;
}

// What XWAITSIG waits for. Whatever could never be met by the signal is refused here, so that a
// wait never times out for a reason its line does not state.
bool ReadSignalExpectation(ProgramModel& model, Statement& s, const DbcSignal& signal,
                           SignalExpectation& e) {
  const char* text = s.rawText[1];
  const std::string_view written(text);
  Word variable = 0;
  if (written == "*") {
    e.want = SignalWant::kAny;
  } else if (ReadVariable(text, &variable) && IsPlainVariableWord(variable)) {
    e.want = SignalWant::kCapture;
    e.variable = VariableSlot(variable);
  } else if (written.size() >= 2 && written.front() == '"' && written.back() == '"') {
    const ValueCheck check = BitsOfQuotedName(*model.database, signal, written, &e.lowBits);
    if (check != ValueCheck::kFits) {
      Report(model, s, ERR_EXPECTED_NUMBER, ValueCheckText(check), text);
      return false;
    }
    e.want = SignalWant::kBits;
  } else if (!written.empty() && (written.front() == '[' || written.front() == ']')) {
    if (!ReadSignalRange(model, s, signal, written, e)) return false;
  } else {
    if (!ReadSignalBound(model, s, signal, written, true, &e.low, &e.lowBits)) return false;
    // An integer signal's raw and physical values map one to one: its bits are the value.
    e.want = signal.type == SignalType::kInteger ? SignalWant::kBits : SignalWant::kValue;
    e.high = e.low;
  }
  if (!CopyText(e.text, written)) {
    Report(model, s, ERR_EXPECTED_NUMBER, "expectation too long (limit is 255 characters)", text);
    return false;
  }
  std::replace(std::begin(e.text), std::end(e.text), '\1', ',');  // kept from splitting
  return true;
}

// A wait's time-out in ms: a number from 0 to 2^32 - 1.
bool ReadSignalTimeout(ProgramModel& model, Statement& s) {
  Word timeout = 0;
  if (!ReadNumber(s.rawText[2], &timeout) || !IsLiteral(timeout) || timeout < 0 ||
      timeout > 0xFFFFFFFF) {
    Report(model, s, ERR_EXPECTED_NUMBER,
           "the time-out, the last parameter, must be a number of ms from 0 to 4294967295",
           s.rawText[2]);
    return false;
  }
  s.code[W_SIGNAL_TIMEOUT] = timeout;
  return true;
}

Translation TranslateSignalWait(ProgramModel& model, Statement& s) {
  SignalExpectation expectation{};
  if (!ReadSignalTarget(model, s) ||
      !ReadSignalExpectation(model, s, SignalOf(model, s), expectation) ||
      !ReadSignalTimeout(model, s)) {
    return Translation::kRejected;
  }
  auto& table = model.signalExpectations;
  if (table.full()) {  // one row per XWAITSIG: the instruction table fills first
    Report(model, s, kCatalogue[OP_XWAITSIG].tableFullError,
           "too many XWAITSIG expectations (limit is 2048)", s.mnemonic);
    return Translation::kRejected;
  }
  s.code[W_SIGNAL_EXPECTATION] = table.count;
  table[table.count++] = expectation;
  s.code[W_LAST] = W_SIGNAL_TIMEOUT;
  return Translation::kEntry;
}

Translation TranslateNothing(ProgramModel&, Statement&) {
  return Translation::kRejected;
}

// Whether the statement's mnemonic names an instruction that takes a byte string.
OperandLayout LayoutOfStatement(const char* text) {
  std::string_view mnemonic(text, std::strcspn(text, kBlanks));
  if (mnemonic.starts_with('!')) mnemonic.remove_prefix(1);
  if (mnemonic.ends_with(';')) mnemonic.remove_suffix(1);
  const int32_t opcode = LookupMnemonic(mnemonic);
  return kOpcodeFacts[static_cast<size_t>(opcode)].operands;
}

bool TakesByteString(const char* text) {
  const OperandLayout layout = LayoutOfStatement(text);
  return kOperandLayoutFacts[static_cast<size_t>(layout)].byteString != ByteStringUse::kNone;
}

// Commas inside quotes must not split parameters. A LOG text runs to the end of the statement,
// so every comma after its first quote is the text's own; a byte string's text ends at its
// closing quote, and a parameter may follow the string.
void ProtectQuotedCommas(char* text) {
  // A value name's text ends at its closing quote, and a parameter may follow it.
  if (IsSignalLayout(LayoutOfStatement(text))) {
    bool inQuotes = false;
    for (char* p = text; *p != '\0'; ++p) {
      if (*p == '"') inQuotes = !inQuotes;
      if (inQuotes && *p == ',') *p = '\1';
    }
    return;
  }
  if (!TakesByteString(text)) {
    if (char* quote = std::strchr(text, '"')) {
      for (char* p = quote; *p != '\0'; ++p) {
        if (*p == ',') *p = '\1';
      }
    }
    return;
  }
  bool inBraces = false;
  bool inQuotes = false;
  for (char* p = text; *p != '\0'; ++p) {
    if (inQuotes && *p == ',') *p = '\1';
    if (inBraces && *p == '"') inQuotes = !inQuotes;
    if (!inQuotes && (*p == '{' || *p == '}')) inBraces = *p == '{';
  }
}

#define KAPREL_TRANSLATOR_ROW(name, number, parse, ...) {OP_##name, Translate##parse},
constexpr OpcodeTable<Translator> kTranslators = {{KAPREL_OPCODES(KAPREL_TRANSLATOR_ROW)}};
#undef KAPREL_TRANSLATOR_ROW
static_assert(IsOpcodeTable(kTranslators), "one translator per opcode, in opcode order");

// What a wrong parameter count is told: "READIO takes 2 parameters", "SNDDIAG takes 2 to 11".
TextBuffer<64> ParameterLimits(int32_t opcode) {
  const InstructionSpec& spec = kCatalogue[static_cast<size_t>(opcode)];
  TextBuffer<64> text;
  if (spec.minParameters == spec.maxParameters) {
    text.Appendf("%s takes %d parameter%s", spec.mnemonic, spec.minParameters,
                 spec.minParameters == 1 ? "" : "s");
  } else {
    text.Appendf("%s takes %d to %d parameters", spec.mnemonic, spec.minParameters,
                 spec.maxParameters);
  }
  return text;
}

// Reads the statement's parameters, translates it and, when it takes an entry, appends it.
bool TranslateStatement(ProgramModel& model, Statement& s, char* rest, int32_t reportFlag) {
  const int32_t opcode = s.line.opcode;
  if (!TokenizeParameters(model, s, rest)) return false;
  s.line.row = model.currentRow;
  s.line.file = model.currentFile;
  s.line.line = model.currentLine;
  if (!ParameterCountFits(opcode, s.line.parameterCount)) {
    Report(model, s, ERR_PARAMETER_COUNT, ParameterLimits(opcode).view(), s.mnemonic);
    return false;
  }
  s.code[W_OPCODE] = opcode;

  Translation result = kTranslators[static_cast<size_t>(opcode)].handler(model, s);
  if (result == Translation::kRejected) return false;
  if (result == Translation::kEntry) {
    s.code[W_LAST] = LastWordOf(kOpcodeFacts[static_cast<size_t>(opcode)].last, s);
    s.code[W_REPORT] = reportFlag;
    const size_t index = static_cast<size_t>(model.instructionCount++);
    model.lines[index] = s.line;
    model.code[index] = s.code;
  }
  return true;
}

}  // namespace

bool ParseStatement(ProgramModel& model, char* statement, ParseErrors& errors) {
  char* text = SkipChars(statement, " \t,;\n\r");
  if (*text == '\0') return true;

  ProtectQuotedCommas(text);

  char* mnemonic = text;
  char* rest = std::strpbrk(text, kBlanks);
  if (rest != nullptr) {
    *rest++ = '\0';
  } else {
    rest = text + std::strlen(text);
  }
  if (mnemonic[0] == '#') return true;
  size_t length = std::strlen(mnemonic);
  if (length > 0 && mnemonic[length - 1] == ';') mnemonic[length - 1] = '\0';
  int32_t reportFlag = 1;
  if (mnemonic[0] == '!') {
    reportFlag = 0;
    ++mnemonic;
  }

  const int32_t opcode = LookupMnemonic(mnemonic);
  if (opcode == OP_NA) {
    AddParseError(errors, model, ERR_UNKNOWN_INSTRUCTION, "", mnemonic);
    return false;
  }
  model.currentOpcode = opcode;
  // FI and INCLUDE take no entry of the table, so a full one does not stop them.
  if (opcode != OP_FI && opcode != OP_INCLUDE && model.instructionCount >= kMaxInstructions) {
    AddParseError(errors, model, kCatalogue[static_cast<size_t>(opcode)].tableFullError,
                  "too many instructions (limit is 2048)", mnemonic);
    return false;
  }

  Statement s{};
  s.errors = &errors;
  s.mnemonic = mnemonic;
  s.index = model.instructionCount;
  s.line.opcode = opcode;
  // A rejected statement gives back the byte string it read.
  const ByteStringMark mark = MarkByteStrings(model);
  if (!TranslateStatement(model, s, rest, reportFlag)) {
    RestoreByteStrings(model, mark);
    return false;
  }
  return true;
}

}  // namespace kaprel

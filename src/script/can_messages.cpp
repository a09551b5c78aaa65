/*
 * Turns the text of a message file into entries of the model's CAN message table, and later copies
 * an entry's words into a statement that names it. LoadCanMessageText works on its own copy of the
 * text, cuts it into lines and hands each to LoadLine, which splits it in place and passes a
 * definition on to LoadDefinition. A LineResult travels back up to say whether reading goes on.
 * Refusals are collected in the caller's error list, and the line number is stamped on them
 * afterwards. FindCanMessage is the reading side and leaves the table unchanged.
 */
#include "script/can_messages.h"

#include <array>
#include <cstring>
#include <string_view>

#include "base/text.h"
#include "script/catalogue.h"
#include "script/dbc.h"
#include "script/lexer.h"

namespace kaprel {

namespace {

constexpr const char* kInMessageFile = "IN -msg FILE";

bool IsFieldSeparator(char c) {
  return c == ' ' || c == ',' || c == ';';
}

// Splits one line into fields (NUL-terminated in place). Returns the number of fields found, at
// most `capacity`; `overflow` tells whether more followed.
int SplitFields(char* line, char** fields, int capacity, bool* overflow) {
  int count = 0;
  *overflow = false;
  char* p = line;
  while (true) {
    while (*p != '\0' && IsFieldSeparator(*p))
      ++p;
    if (*p == '\0') break;
    // Tested only once another field has been found, so separators after the last permitted field
    // do not count as overflow.
    if (count == capacity) {
      *overflow = true;
      break;
    }
    fields[count++] = p;
    while (*p != '\0' && !IsFieldSeparator(*p))
      ++p;
    if (*p == '\0') break;
    *p++ = '\0';
  }
  return count;
}

// kNext goes on with the following line, even after a refusal; kStopFile ends the reading but
// keeps the definitions already added.
enum class LineResult { kNext, kStopFile };

LineResult LoadDefinition(ProgramModel& model, char** fields, int count, bool overflow,
                          ParseErrors& errors) {
  auto& table = model.canMessages;
  if (table.full()) {
    AddParseError(errors, model, ERR_UNKNOWN_MESSAGE, "too many CAN messages (limit is 2048)",
                  fields[0]);
    return LineResult::kStopFile;
  }
  // The entry is filled in place beyond the counted ones. It becomes visible only when the count
  // is raised at the end, so a refused line leaves nothing behind.
  CanMessageDef& def = table[table.count];
  if (!CopyText(def.name, fields[0])) {
    AddParseError(errors, model, ERR_UNKNOWN_MESSAGE, "name longer than 31 characters", fields[0]);
    return LineResult::kNext;
  }
  if (overflow) {
    AddParseError(errors, model, ERR_EXPECTED_NUMBER, "more than 12 values", fields[0]);
    return LineResult::kNext;
  }
  // LoadLine has made sure that the name starts with an underscore; database names are looked up
  // without it.
  if (model.database != nullptr && FindDbcMessage(*model.database, fields[0] + 1) >= 0) {
    AddParseError(errors, model, ERR_UNKNOWN_MESSAGE, "name of a database message (-dbc)",
                  fields[0]);
    return LineResult::kNext;
  }
  // The entry may still hold values of a definition that was refused halfway.
  def.valueCount = 0;
  for (int i = 1; i < count; ++i) {
    Word word = 0;
    if (!ReadNumber(fields[i], &word) && !ReadVariable(fields[i], &word)) {
      AddParseError(errors, model, ERR_EXPECTED_NUMBER, kInMessageFile, fields[i]);
      return LineResult::kStopFile;
    }
    def.values[def.valueCount++] = word;
  }
  ++table.count;
  return LineResult::kNext;
}

LineResult LoadLine(ProgramModel& model, char* line, ParseErrors& errors) {
  // The name and up to twelve values; a thirteenth value marks the definition as too long.
  char* fields[1 + kMaxRawOperands];
  bool overflow = false;
  int count = SplitFields(line, fields, 1 + kMaxRawOperands, &overflow);
  if (count == 0) return LineResult::kStopFile;  // a line of separators only ends the file
  if (fields[0][0] == '#') return LineResult::kNext;
  if (fields[0][0] != '_') {
    AddParseError(errors, model, ERR_UNKNOWN_MESSAGE, kInMessageFile, fields[0]);
    return LineResult::kNext;
  }
  return LoadDefinition(model, fields, count, overflow, errors);
}

// Moves `p` past a run of CR and LF; answers how many line breaks it held (CR LF is one).
int32_t SkipLineBreaks(char*& p, const char* end) {
  int32_t breaks = 0;
  while (p < end && (*p == '\r' || *p == '\n')) {
    if (*p == '\n' || p + 1 == end || p[1] != '\n') ++breaks;
    ++p;
  }
  return breaks;
}

}  // namespace

void LoadCanMessageText(ProgramModel& model, const char* text, size_t length, ParseErrors& errors) {
  std::array<char, kCanMessageFileBytes + 1> buffer;
  // The cut comes before the byte order mark is removed, so the mark counts towards the limit. A
  // line cut here is still read as far as it goes.
  if (length > kCanMessageFileBytes) length = kCanMessageFileBytes;
  if (std::string_view(text, length).starts_with(kUtf8ByteOrderMark)) {
    text += kUtf8ByteOrderMark.size();
    length -= kUtf8ByteOrderMark.size();
  }
  std::memcpy(buffer.data(), text, length);
  buffer[length] = '\0';

  char* p = buffer.data();
  char* end = buffer.data() + length;
  int32_t lineNumber = 1;
  while (p < end) {
    char* line = p;
    while (p < end && *p != '\r' && *p != '\n')
      ++p;
    char* lineEnd = p;
    // The breaks must be counted before the terminator is written, because it overwrites the first
    // of them.
    const int32_t breaks = SkipLineBreaks(p, end);
    *lineEnd = '\0';
    const int32_t number = lineNumber;
    lineNumber += breaks;
    // Runs of breaks are skipped whole, so an empty line can turn up only at the start of the
    // text.
    if (lineEnd == line) continue;

    const size_t reported = errors.size();
    const LineResult result = LoadLine(model, line, errors);
    // AddParseError leaves the line at 0; only the errors this line added are stamped.
    for (size_t i = reported; i < errors.size(); ++i)
      errors[i].line = number;
    if (result == LineResult::kStopFile) return;
  }
}

int FindCanMessage(const ProgramModel& model, ParsedLine& line, const char* name,
                   ParseErrors& errors) {
  const auto& table = model.canMessages;
  for (int i = 0; i < table.count; ++i) {
    const CanMessageDef& def = table[i];
    if (!EqualsIgnoringCase(def.name, name)) continue;
    // The words go in from the first raw operand, while the count is added to what the statement
    // already has: 1 parameter and a message of 3 values give 4.
    for (int k = 0; k < def.valueCount; ++k)
      line.raw[k] = def.values[k];
    line.parameterCount += def.valueCount;
    return line.parameterCount;
  }
  AddParseError(errors, model, ERR_UNKNOWN_MESSAGE, "", name);
  return -1;
}

}  // namespace kaprel

/*
 * Fills the model's table of named messages from text, and later copies a named entry's values
 * into a statement. The file loader reads bytes and passes them to the text loader, which cuts
 * them into lines, splits each remaining line into fields and adds those whose first field starts
 * with '_'. A bad line is either skipped or ends the file; definitions added before it stay in the
 * table.
 */
#include "driver/can_messages.h"

#include <array>
#include <cstring>
#include <string_view>

#include "script/catalogue.h"
#include "script/lexer.h"
#include "script/text.h"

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
    // Tested after the separators are skipped, so separators trailing the last allowed field do
    // not count as overflow.
    if (count == capacity) {
      *overflow = true;
      break;
    }
    fields[count++] = p;
    while (*p != '\0' && !IsFieldSeparator(*p))
      ++p;
    // At the line's own NUL the pointer must not step on, or the scan would run into the next
    // line.
    if (*p == '\0') break;
    *p++ = '\0';
  }
  return count;
}

enum class LineResult { kNext, kStopFile };

LineResult LoadDefinition(ProgramModel& model, char** fields, int count, bool overflow) {
  auto& table = model.canMessages;
  if (table.full()) {
    ReportParseError(model, ERR_UNKNOWN_MESSAGE, "too many CAN messages (limit is 2048)",
                     fields[0]);
    return LineResult::kStopFile;
  }
  // The slot past the last entry is filled in place and counts once `table.count` goes up at the
  // end. A refused line leaves the count alone, so the next definition overwrites its remains.
  CanMessageDef& def = table[table.count];
  if (!CopyText(def.name, fields[0])) {
    ReportParseError(model, ERR_UNKNOWN_MESSAGE, "name longer than 31 characters", fields[0]);
    return LineResult::kNext;
  }
  if (overflow) {
    ReportParseError(model, ERR_EXPECTED_NUMBER, "more than 12 values", fields[0]);
    return LineResult::kNext;
  }
  // The slot may still hold the values of a definition refused halfway, for instance the one that
  // stopped the previous file.
  def.valueCount = 0;
  for (int i = 1; i < count; ++i) {
    Word word = 0;
    if (!ReadNumber(fields[i], &word) && !ReadVariable(fields[i], &word)) {
      ReportParseError(model, ERR_EXPECTED_NUMBER, kInMessageFile, fields[i]);
      return LineResult::kStopFile;
    }
    def.values[def.valueCount++] = word;
  }
  ++table.count;
  return LineResult::kNext;
}

}  // namespace

void LoadCanMessageText(ProgramModel& model, const char* text, size_t length) {
  // The extra byte lets a last line without a line break be terminated even when the text fills
  // all 32768 bytes.
  std::array<char, kCanMessageFileBytes + 1> buffer;
  if (length > kCanMessageFileBytes) length = kCanMessageFileBytes;
  std::memcpy(buffer.data(), text, length);
  buffer[length] = '\0';

  char* p = buffer.data();
  char* end = buffer.data() + length;
  while (p < end) {
    char* line = p;
    while (p < end && *p != '\r' && *p != '\n')
      ++p;
    char* lineEnd = p;
    // Swallows the whole run of CR and LF, so "\r\n" is one break and blank lines vanish. The NUL
    // goes in afterwards, because this loop has to see the original byte at `lineEnd`.
    while (p < end && (*p == '\r' || *p == '\n'))
      ++p;
    *lineEnd = '\0';
    if (lineEnd == line) continue;

    // The name and up to twelve values; a thirteenth value marks the definition as too long.
    char* fields[1 + kMaxRawOperands];
    bool overflow = false;
    int count = SplitFields(line, fields, 1 + kMaxRawOperands, &overflow);
    if (count == 0) return;  // a line of separators only ends the file
    if (fields[0][0] == '#') continue;
    if (fields[0][0] != '_') {
      ReportParseError(model, ERR_UNKNOWN_MESSAGE, kInMessageFile, fields[0]);
      continue;
    }
    if (LoadDefinition(model, fields, count, overflow) == LineResult::kStopFile) return;
  }
}

void LoadCanMessageFile(ProgramModel& model, platform::File file) {
  // One static buffer serves every call, so two loads must not run at the same time.
  static std::array<char, kCanMessageFileBytes> buffer;
  int error = 0;
  long got = platform::ReadFile(file, buffer.data(), buffer.size(), &error);
  // A failed read becomes an empty text, which defines nothing.
  LoadCanMessageText(model, buffer.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

int FindCanMessage(const ProgramModel& model, ParsedLine& line, const char* name) {
  const auto& table = model.canMessages;
  for (int i = 0; i < table.count; ++i) {
    const CanMessageDef& def = table[i];
    if (!EqualsIgnoringCase(def.name, name)) continue;
    // Values go in from raw[0] whatever the parameter count was: with a count of 1 and a message
    // of 3 values, raw[0] to raw[2] are filled and 4 is returned.
    for (int k = 0; k < def.valueCount; ++k)
      line.raw[k] = def.values[k];
    line.parameterCount += def.valueCount;
    return line.parameterCount;
  }
  ReportParseError(model, ERR_UNKNOWN_MESSAGE, "", name);
  return -1;
}

}  // namespace kaprel

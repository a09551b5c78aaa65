// Byte strings: a diagnostic request or the response it must get, written in braces as
// hexadecimal byte pairs, text in double quotes and, for a response, what may stand in a byte's
// place. They are read into the model's byte string table; a statement holds the index.
#pragma once

#include <cstdint>
#include <string_view>

#include "script/program_model.h"

namespace kaprel {

struct ByteStringRead {
  bool accepted;
  char detail[96];         // why it was refused
  std::string_view where;  // the part of the text that was refused
};

// Reads "{...}" from `text`, where the text must begin; after the closing brace only blanks and
// ";" may follow. An accepted string is appended to the table and `*out` names it; a refused one
// leaves the table as it was. A request holds bytes, text and variables' bytes; a response may also
// hold "*", ranges, captures and a closing "..". Commas inside quotes arrive as '\1' (the
// statement's pieces are cut at commas) and stand for commas.
ByteStringRead ReadByteString(ProgramModel& model, const char* text, ByteStringUse use, Word* out);

// The most bytes a request holds, or a response may be told to hold.
inline constexpr uint32_t kMostDiagBytes = 4095;

// The bytes a byte string stands for at least: each element one, "VARn:k" k, ".." none.
uint32_t LeastLength(const ByteElement* elements, int32_t count);

// Where the statement tables leave the byte strings: a rejected statement gives its string back.
struct ByteStringMark {
  int32_t strings;
  int32_t used;
};
inline ByteStringMark MarkByteStrings(const ProgramModel& model) {
  return {model.byteStrings.strings.count, model.byteStrings.used};
}
inline void RestoreByteStrings(ProgramModel& model, ByteStringMark mark) {
  model.byteStrings.strings.count = mark.strings;
  model.byteStrings.used = mark.used;
}

// The elements of the string a word names.
inline const ByteElement* ElementsOf(const ProgramModel& model, Word word, int32_t* count) {
  const ByteString& string = model.byteStrings.strings[static_cast<int>(ValueOf(word))];
  *count = string.count;
  return &model.byteStrings.elements[static_cast<size_t>(string.first)];
}

}  // namespace kaprel

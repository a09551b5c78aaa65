/*
 * Turns the text of a byte string in braces into elements in the model's table and hands back a
 * word that names the new entry. ReadElements walks the text, ReadElement picks a reader by the
 * first character, and the readers move the shared place forward and append through Add. New
 * elements lie past the table's `used` mark, which moves only once the whole text is accepted, so
 * refused text claims no space. A refusal leaves its message and place in the result and travels
 * up as false.
 */
#include "script/byte_strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "script/lexer.h"

namespace kaprel {

namespace {

constexpr char kTextComma = '\1';  // a comma inside quotes, as the statement's splitter left it

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The reader's place in the text and what it has taken so far, in the pool past `used`.
struct Reader {
  ProgramModel& model;
  ByteStringUse use;
  const char* p;
  int32_t count;   // elements taken
  uint32_t least;  // bytes they stand for at least
  bool rest;       // ".." was read: nothing may follow
  ByteStringRead result;
};

// The result is false so that a reader can return the call itself. `where` views the statement's
// text instead of copying it, so it is valid only as long as that text.
bool Refuse(Reader& r, const char* from, size_t length, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(r.result.detail, sizeof r.result.detail, format, args);
  va_end(args);
  r.result.where = std::string_view(from, length);
  return false;
}

bool Add(Reader& r, const char* from, ByteKind kind, uint8_t a, uint8_t b, uint32_t bytes) {
  ByteStrings& table = r.model.byteStrings;
  if (table.used + r.count >= kByteStringElements) {
    return Refuse(r, from, 1, "too many bytes in byte strings (limit is %d)", kByteStringElements);
  }
  table.elements[static_cast<size_t>(table.used + r.count++)] = ByteElement{kind, a, b};
  r.least += bytes;
  if (r.least > kMostDiagBytes) {
    return Refuse(r, from, 1, "a byte string holds at most %u bytes", kMostDiagBytes);
  }
  return true;
}

bool ResponseOnly(Reader& r, const char* from, size_t length) {
  if (r.use == ByteStringUse::kResponse) return true;
  return Refuse(r, from, length, "a request holds bytes, text and VARn:k only");
}

// Hexadecimal pairs, "22F190", or one byte written "0x22".
bool ReadHex(Reader& r) {
  const char* from = r.p;
  // Tested before the pairs, which would take the "0" for a lone digit. "0x1F" gives 1 * 16 + 15 =
  // 31, and "0x5" gives 5.
  if (r.p[0] == '0' && (r.p[1] == 'x' || r.p[1] == 'X')) {
    const char* digits = r.p + 2;
    int n = 0;
    while (HexValue(digits[n]) >= 0)
      ++n;
    if (n < 1 || n > 2) return Refuse(r, from, static_cast<size_t>(2 + n), "0x takes one byte");
    const int value = n == 1 ? HexValue(digits[0]) : HexValue(digits[0]) * 16 + HexValue(digits[1]);
    r.p = digits + n;
    return Add(r, from, ByteKind::kByte, static_cast<uint8_t>(value), 0, 1);
  }
  const char* end = r.p;
  while (HexValue(*end) >= 0)
    ++end;
  // "22F190" becomes the bytes 34, 241 and 144; "22F" is refused before any of it is added.
  if ((end - r.p) % 2 != 0) {
    return Refuse(r, from, static_cast<size_t>(end - from),
                  "hexadecimal digits come in pairs, one pair a byte");
  }
  for (; r.p < end; r.p += 2) {
    if (!Add(r, r.p, ByteKind::kByte,
             static_cast<uint8_t>(HexValue(r.p[0]) * 16 + HexValue(r.p[1])), 0, 1)) {
      return false;
    }
  }
  return true;
}

bool ReadText(Reader& r) {
  const char* from = r.p;
  const char* close = std::strchr(from + 1, '"');
  if (close == nullptr) return Refuse(r, from, std::strlen(from), "text not closed with \"");
  for (const char* c = from + 1; c < close; ++c) {
    // The comma is put back before the test below, which would refuse '\1' as unprintable.
    const char byte = *c == kTextComma ? ',' : *c;
    // Where char is signed, bytes above 127 are negative and fail the first comparison; where it
    // is unsigned, they fail the second.
    if (byte < 0x20 || byte > 0x7E) {
      return Refuse(r, from, static_cast<size_t>(close + 1 - from),
                    "text holds printable ASCII only; write other bytes in hexadecimal");
    }
    if (!Add(r, c, ByteKind::kText, static_cast<uint8_t>(byte), 0, 1)) return false;
  }
  r.p = close + 1;
  return true;
}

bool ReadByteRange(Reader& r) {
  const char* from = r.p;
  // The closing bracket mirrors the opening one: '[' runs to the next ']', and ']' to the next
  // '['.
  const char* close = std::strchr(from + 1, *from == '[' ? ']' : '[');
  if (close == nullptr) return Refuse(r, from, std::strlen(from), "range not closed");
  const size_t length = static_cast<size_t>(close + 1 - from);
  if (!ResponseOnly(r, from, length)) return false;
  char text[kMaxTextLength + 1];
  // The length must be checked before the copy, which has room for kMaxTextLength characters and
  // the terminator that ReadRangeBounds needs.
  if (length > kMaxTextLength) return Refuse(r, from, length, "range too long");
  std::memcpy(text, from, length);
  text[length] = '\0';
  RangeBounds bounds{};
  // The bounds are checked while still wide, since the casts below would turn 256 into 0.
  if (!ReadRangeBounds(text, &bounds) || bounds.first < 0 || bounds.first > 255 ||
      bounds.second < bounds.first || bounds.second > 255) {
    return Refuse(r, from, length,
                  "a byte's range has bounds 0 to 255, the first not above the second");
  }
  r.p = close + 1;
  return Add(r, from, bounds.closed ? ByteKind::kRange : ByteKind::kOutside,
             static_cast<uint8_t>(bounds.first), static_cast<uint8_t>(bounds.second), 1);
}

// "VARn" up to the next ':', blank or '}', read by the language's own variable reader; the slot,
// or -1 when the text is no plain variable.
int ReadVariableNumber(const char*& p) {
  const size_t length = std::strcspn(p, ": \t\r\n}");
  char name[16];
  if (length >= sizeof name) return -1;
  std::memcpy(name, p, length);
  name[length] = '\0';
  Word word = 0;
  if (name[0] == '%' || !ReadVariable(name, &word)) return -1;
  p += length;
  return VariableSlot(word);
}

// "VARn:k": k bytes (1 to 8) of the variable, most significant first.
bool ReadVariableBytes(Reader& r) {
  const char* from = r.p;
  const int variable = ReadVariableNumber(r.p);
  // The tests run left to right and stop at the first failure, so nothing past the terminator is
  // read. The digit test refuses "VAR3:10", which would otherwise pass as one byte followed by
  // "0".
  if (variable < 0 || r.p[0] != ':' || r.p[1] < '1' || r.p[1] > '8' ||
      (r.p[2] >= '0' && r.p[2] <= '9')) {
    size_t length = 0;
    while (from[length] != '\0' && !IsSpace(from[length]) && from[length] != '}')
      ++length;
    return Refuse(r, from, length, "VARn:k takes a variable VAR0 to VAR99 and 1 to 8 bytes");
  }
  const int bytes = r.p[1] - '0';
  r.p += 2;
  return Add(r, from, ByteKind::kVariable, static_cast<uint8_t>(variable),
             static_cast<uint8_t>(bytes), static_cast<uint32_t>(bytes));
}

// "..", or "..VARn" to count the bytes it stood for.
bool ReadRest(Reader& r) {
  const char* from = r.p;
  if (!ResponseOnly(r, from, 2)) return false;
  r.p += 2;
  int variable = 0;
  bool counted = false;
  if (StartsWithIgnoringCase(r.p, "VAR")) {
    variable = ReadVariableNumber(r.p);
    if (variable < 0)
      return Refuse(r, from, std::strcspn(from, " \t}"), "..VARn takes VAR0 to VAR99");
    counted = true;
  }
  r.rest = true;
  // The flag says whether a variable was named, because slot 0 is VAR0 and cannot mean none. The
  // length is 0, as ".." may stand for no bytes.
  return Add(r, from, ByteKind::kRest, static_cast<uint8_t>(variable), counted ? 1 : 0, 0);
}

bool ReadElement(Reader& r) {
  const char c = *r.p;
  if (r.rest) return Refuse(r, r.p, std::strcspn(r.p, " \t}"), "\"..\" must be the last element");
  if (c == '"') return ReadText(r);
  if (c == '[' || c == ']') return ReadByteRange(r);
  if (c == '*') {
    if (!ResponseOnly(r, r.p, 1)) return false;
    return Add(r, r.p++, ByteKind::kAny, 0, 0, 1);
  }
  if (c == '.' && r.p[1] == '.') return ReadRest(r);
  if (c == 'V' || c == 'v') return ReadVariableBytes(r);
  if (HexValue(c) >= 0) return ReadHex(r);
  return Refuse(r, r.p, 1, "unexpected character in byte string");
}

bool ReadElements(Reader& r) {
  // The caller passes text that starts at the brace, which is stepped over unread.
  ++r.p;  // the opening brace
  for (;;) {
    while (IsSpace(*r.p))
      ++r.p;
    if (*r.p == '}') break;
    if (*r.p == '\0') return Refuse(r, r.p, 0, "byte string not closed with }");
    if (!ReadElement(r)) return false;
  }
  const char* close = r.p++;
  while (IsSpace(*r.p) || *r.p == ';')
    ++r.p;
  if (*r.p != '\0') return Refuse(r, r.p, std::strlen(r.p), "nothing may follow a byte string's }");
  // "{}" is refused here, while "{..}" passes in a response: its least length is 0, but it holds
  // one element.
  if (r.least == 0 && r.count == 0)
    return Refuse(r, close, 1, "a byte string holds at least one byte");
  if (r.use == ByteStringUse::kRequest && r.least == 0) {
    return Refuse(r, close, 1, "a request holds at least one byte");
  }
  return true;
}

}  // namespace

// Gives the same sum as Reader::least, but from stored elements: one byte, VAR3:4 and ".." make 1
// + 4 + 0 = 5.
uint32_t LeastLength(const ByteElement* elements, int32_t count) {
  uint32_t least = 0;
  for (int32_t i = 0; i < count; ++i) {
    const ByteElement& e = elements[i];
    least += e.kind == ByteKind::kVariable ? e.b : e.kind == ByteKind::kRest ? 0 : 1;
  }
  return least;
}

ByteStringRead ReadByteString(ProgramModel& model, const char* text, ByteStringUse use, Word* out) {
  Reader r{model, use, text, 0, 0, false, {}};
  if (!ReadElements(r)) return r.result;
  ByteStrings& table = model.byteStrings;
  if (table.strings.full()) {
    Refuse(r, text, std::strlen(text), "too many byte strings (limit is %d)", kMaxByteStrings);
    return r.result;
  }
  const int index = table.strings.count++;
  // The entry needs the old `used` as its start, so it is written before the mark moves: with 10
  // elements used and 3 read, it is {10, 3} and `used` becomes 13.
  table.strings[index] = ByteString{table.used, r.count};
  table.used += r.count;
  *out = ByteStringWord(index);
  r.result.accepted = true;
  return r.result;
}

}  // namespace kaprel

// Byte strings: what the reader makes of each element, and how a whole response is matched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/diag_bytes.h"
#include "script/byte_strings.h"
#include "test_support.h"

namespace kaprel {

// gtest finds this by argument-dependent lookup, so it has to stand in ByteElement's namespace and
// not in the unnamed one below. The casts print numbers; a uint8_t would come out as a character.
void PrintTo(const ByteElement& e, std::ostream* os) {
  *os << "{" << static_cast<int>(e.kind) << "," << static_cast<int>(e.a) << ","
      << static_cast<int>(e.b) << "}";
}

namespace {

using Elements = std::vector<ByteElement>;
using Bytes = std::vector<uint8_t>;

// Reads a byte string that should be accepted and copies its elements out of the model. A refusal
// is recorded as a failure and gives an empty list, so the caller's table goes on to its next
// case.
Elements Read(ProgramModel& model, std::string text, ByteStringUse use) {
  Word word = 0;
  const ByteStringRead read = ReadByteString(model, text.data(), use, &word);
  EXPECT_TRUE(read.accepted) << text << ": " << read.detail;
  if (!read.accepted) return {};
  int32_t count = 0;
  const ByteElement* first = ElementsOf(model, word, &count);
  return Elements(first, first + count);
}

constexpr ByteElement B(uint8_t byte) {
  return {ByteKind::kByte, byte, 0};
}
constexpr ByteElement T(char c) {
  return {ByteKind::kText, static_cast<uint8_t>(c), 0};
}

struct ReadCase {
  std::string text;
  ByteStringUse use;
  Elements expected;
};

TEST(ByteStrings, ReadEveryElement) {
  const ByteStringUse request = ByteStringUse::kRequest;
  const ByteStringUse response = ByteStringUse::kResponse;
  // A single digit is enough after 0x, while bare digits need pairs. The byte 0x01 inside quotes
  // is read as a comma. In a kVariable element a is the variable and b the number of bytes; in
  // kRest b is 1 when a names a variable, which keeps ..VAR0 apart from a plain .. with both at 0.
  const ReadCase cases[] = {
      {"{22 F1 90}", request, {B(0x22), B(0xF1), B(0x90)}},
      {"{22f190};", request, {B(0x22), B(0xF1), B(0x90)}},
      {"{ 0x2E\t0xf }", request, {B(0x2E), B(0x0F)}},
      {"{2E \"a\x01 b\"}", request, {B(0x2E), T('a'), T(','), T(' '), T('b')}},
      {"{31 01 VAR5:2 var99:8}",
       request,
       {B(0x31), B(0x01), {ByteKind::kVariable, 5, 2}, {ByteKind::kVariable, 99, 8}}},
      {"{62 * [0x30..0x39] ]1..2[ VAR3:1 ..}",
       response,
       {B(0x62),
        {ByteKind::kAny, 0, 0},
        {ByteKind::kRange, 0x30, 0x39},
        {ByteKind::kOutside, 1, 2},
        {ByteKind::kVariable, 3, 1},
        {ByteKind::kRest, 0, 0}}},
      {"{59 02 ..VAR7}", response, {B(0x59), B(0x02), {ByteKind::kRest, 7, 1}}},
      {"{..}", response, {{ByteKind::kRest, 0, 0}}},
  };
  for (const ReadCase& c : cases) {
    auto model = NewProgramModel();
    EXPECT_EQ(Read(*model, c.text, c.use), c.expected) << c.text;
  }
}

struct RefusalCase {
  std::string text;
  ByteStringUse use;
  std::string detail;
  std::string where;
};

TEST(ByteStrings, RefuseWhatIsNoByteString) {
  const ByteStringUse request = ByteStringUse::kRequest;
  const ByteStringUse response = ByteStringUse::kResponse;
  // The last field is the piece at fault as written, not the whole string: {62 .. 33} quotes 33,
  // the element that may not follow the dots. It is empty when the text ends before its closing
  // brace.
  const RefusalCase cases[] = {
      {"{}", response, "a byte string holds at least one byte", "}"},
      {"{\"\"}", request, "a byte string holds at least one byte", "}"},
      {"{2}", request, "hexadecimal digits come in pairs, one pair a byte", "2"},
      {"{22 F1 9}", request, "hexadecimal digits come in pairs, one pair a byte", "9"},
      {"{0x123}", request, "0x takes one byte", "0x123"},
      {"{22", request, "byte string not closed with }", ""},
      {"{22 \"ab}", request, "text not closed with \"", "\"ab}"},
      {"{\"\xC3\xA9\"}", request,
       "text holds printable ASCII only; write other bytes in hexadecimal", "\"\xC3\xA9\""},
      {"{22} 5", request, "nothing may follow a byte string's }", "5"},
      {"{22, 33}", request, "unexpected character in byte string", ","},
      {"{*}", request, "a request holds bytes, text and VARn:k only", "*"},
      {"{22 ..}", request, "a request holds bytes, text and VARn:k only", ".."},
      {"{22 [1..2]}", request, "a request holds bytes, text and VARn:k only", "[1..2]"},
      {"{62 .. 33}", response, "\"..\" must be the last element", "33"},
      {"{62 [1..256]}", response,
       "a byte's range has bounds 0 to 255, the first not above the second", "[1..256]"},
      {"{62 [9..2]}", response,
       "a byte's range has bounds 0 to 255, the first not above the second", "[9..2]"},
      {"{62 [1..2}", response, "range not closed", "[1..2}"},
      {"{VAR100:1}", request, "VARn:k takes a variable VAR0 to VAR99 and 1 to 8 bytes", "VAR100:1"},
      {"{VAR1:0}", request, "VARn:k takes a variable VAR0 to VAR99 and 1 to 8 bytes", "VAR1:0"},
      {"{VAR1:10}", request, "VARn:k takes a variable VAR0 to VAR99 and 1 to 8 bytes", "VAR1:10"},
      {"{VAR1}", request, "VARn:k takes a variable VAR0 to VAR99 and 1 to 8 bytes", "VAR1"},
      {"{62 ..VARX}", response, "..VARn takes VAR0 to VAR99", "..VARX"},
  };
  for (const RefusalCase& c : cases) {
    auto model = NewProgramModel();
    std::string text = c.text;
    Word word = 0;
    const ByteStringRead read = ReadByteString(*model, text.data(), c.use, &word);
    EXPECT_FALSE(read.accepted) << c.text;
    EXPECT_EQ(std::string(read.detail), c.detail) << c.text;
    EXPECT_EQ(std::string(read.where), c.where) << c.text;
    // A string refused halfway, such as {22 F1 9} after two good bytes, must not leave an entry
    // behind.
    EXPECT_EQ(model->byteStrings.strings.count, 0) << c.text;
  }
}

// 4095 bytes is the longest message; a request past it is refused, a response with ".." may be
// told to hold 4095 and more.
TEST(ByteStrings, HoldAtMost4095Bytes) {
  auto model = NewProgramModel();
  const std::string full = "{" + std::string(2 * 4095, 'A') + "}";
  EXPECT_EQ(Read(*model, full, ByteStringUse::kRequest).size(), 4095u);
  // A variable counts with its k bytes: VAR1:1 brings the total to 4096, one too many.
  std::string over = "{" + std::string(2 * 4095, 'A') + " VAR1:1}";
  Word word = 0;
  const ByteStringRead read = ReadByteString(*model, over.data(), ByteStringUse::kRequest, &word);
  EXPECT_FALSE(read.accepted);
  EXPECT_EQ(std::string(read.detail), "a byte string holds at most 4095 bytes");
}

// position is an index into the response: its length on a match, the first surplus byte for
// kLonger, the differing byte for kByte. For kShorter it is where the element that ran out of
// bytes begins, so {62 VAR4:4} with three bytes left gives 1, not 4.
struct MatchCase {
  std::string pattern;
  Bytes response;
  Mismatch::Kind kind;
  uint32_t position;
  std::vector<std::pair<int, int64_t>> captured;  // variable, value, when it matches
};

TEST(ByteStrings, MatchWholeResponsesAndCaptureOnlyWhenTheyDo) {
  using K = Mismatch::Kind;
  // ..VAR3 captures how many bytes are left, not their values: 11 bytes less the 3 matched give 8.
  // Four captured bytes stay positive, as with 0x80123456, while eight fill the int64_t and can
  // give -2. A range includes its bounds, so ]0x30..0x39[ refuses 0x30.
  const MatchCase cases[] = {
      {"{62 F1 90}", {0x62, 0xF1, 0x90}, K::kNone, 3, {}},
      {"{62 F1 90}", {0x62, 0xF1, 0x90, 0x00}, K::kLonger, 3, {}},
      {"{62 F1 90}", {0x62, 0xF1}, K::kShorter, 2, {}},
      {"{62 F1 91}", {0x62, 0xF1, 0x90}, K::kByte, 2, {}},
      {"{59 02 FF ..VAR3}", {0x59, 0x02, 0xFF}, K::kNone, 3, {{3, 0}}},
      {"{59 02 * ..VAR3}", {0x59, 0x02, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, K::kNone, 11, {{3, 8}}},
      {"{62 VAR4:4}", {0x62, 0x80, 0x12, 0x34, 0x56}, K::kNone, 5, {{4, 0x80123456}}},
      {"{62 VAR4:8}",
       {0x62, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
       K::kNone,
       9,
       {{4, -2}}},
      {"{62 VAR4:4}", {0x62, 0x12, 0x34, 0x56}, K::kShorter, 1, {}},
      {"{62 VAR4:2 01}", {0x62, 0x12, 0x34, 0x02}, K::kByte, 3, {}},
      {"{62 [0x30..0x39] ]0x30..0x39[}", {0x62, 0x39, 0x2F}, K::kNone, 3, {}},
      {"{62 [0x30..0x39]}", {0x62, 0x3A}, K::kByte, 1, {}},
      {"{62 ]0x30..0x39[}", {0x62, 0x30}, K::kByte, 1, {}},
      {"{\"AB\" ..}", {'A', 'B'}, K::kNone, 2, {}},
      {"{\"AB\" ..}", {'A', 'C', 'D'}, K::kByte, 1, {}},
  };
  for (const MatchCase& c : cases) {
    auto model = NewProgramModel();
    const Elements elements = Read(*model, c.pattern, ByteStringUse::kResponse);
    Variables variables{};
    // No case captures 99, so a write to the wrong variable, or one made before a later byte fails
    // as in {62 VAR4:2 01}, shows when the whole arrays are compared. Zero would hide a missing
    // write in the case that captures 0.
    variables.fill(99);
    const Mismatch m =
        MatchResponse(elements.data(), static_cast<int32_t>(elements.size()), c.response.data(),
                      static_cast<uint32_t>(c.response.size()), variables);
    EXPECT_EQ(m.kind, c.kind) << c.pattern;
    EXPECT_EQ(m.position, c.position) << c.pattern;
    Variables expected{};
    expected.fill(99);
    for (const auto& [variable, value] : c.captured)
      expected[static_cast<size_t>(variable)] = value;
    EXPECT_EQ(variables, expected) << c.pattern;
  }
}

TEST(ByteStrings, BuildRequestsWithVariablesMostSignificantFirst) {
  auto model = NewProgramModel();
  const Elements elements = Read(*model, "{27 02 VAR1:4 \"k\" VAR2:1}", ByteStringUse::kRequest);
  Variables variables{};
  variables[1] = 0x1122334455;  // only the four least significant bytes go
  variables[2] = -1;
  uint8_t out[16] = {};
  // The 16 is the room in out; the request itself takes 2 + 4 + 1 + 1 = 8 bytes, the last being -1
  // cut to 0xFF.
  const uint32_t length =
      BuildRequest(elements.data(), static_cast<int32_t>(elements.size()), variables, out, 16);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{0x27, 0x02, 0x22, 0x33, 0x44, 0x55, 'k', 0xFF}));
}

// A statement refused after its byte string was read gives the string back.
TEST(ByteStrings, ARejectedStatementTakesNone) {
  auto model = NewProgramModel();
  testing::ParseAll(
      *model, {"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;", "WAITDIAG CAN1, {62 F1 90}, 500;"});
  ASSERT_EQ(model->byteStrings.strings.count, 1);
  // Both byte strings are well formed, so the refusal comes from the rest of the statement: the
  // first lacks the time that the accepted WAITDIAG ends with, the second has a 1 after its
  // string.
  EXPECT_FALSE(testing::Parse(*model, "WAITDIAG CAN1, {62 F1 90 \"VIN\"};").accepted);
  EXPECT_FALSE(testing::Parse(*model, "SNDDIAG CAN1, {22 F1 90}, 1;").accepted);
  EXPECT_EQ(model->byteStrings.strings.count, 1);
  // used counts elements, here one each for 62, F1 and 90. The count of strings alone would not
  // show elements left over from the refused ones.
  EXPECT_EQ(model->byteStrings.used, 3);
}

}  // namespace
}  // namespace kaprel

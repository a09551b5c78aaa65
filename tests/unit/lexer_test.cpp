/*
 * Checks how script texts for numbers, variables and ranges become 64-bit words. Numbers and
 * variables run as tables of cases through parameterised tests; ranges also write into a table of
 * definitions, so their tests look at the entries as well as the word. As MakeWord builds it, a
 * word has its kind and flags in the high 32 bits and a number or index in the low 32. A refused
 * text must leave the caller's word as it was.
 */
#include <gtest/gtest.h>

#include "script/lexer.h"

namespace kaprel {
namespace {

struct NumberCase {
  const char* text;
  bool accepted;
  Word word;
};

class NumberReader : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberReader, ReadsTheWord) {
  const NumberCase& c = GetParam();
  // A value that no case expects, so a refused text that still writes its output shows up as
  // something other than 12345.
  Word word = 12345;
  EXPECT_EQ(ReadNumber(c.text, &word), c.accepted) << c.text;
  EXPECT_EQ(word, c.accepted ? c.word : 12345) << c.text;
}

// Blanks inside a number are skipped, so "1 000" is 1000, and reading ends at a ";". An empty or
// blank text is accepted as 0, yet a bare "0x" is refused. The sign goes after the prefix: "0x-5"
// is -5, while "-0x5" is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberReader,
    ::testing::Values(
        NumberCase{"0x5", true, 5}, NumberCase{"0x", false, 0}, NumberCase{"5x", false, 0},
        NumberCase{"1 000", true, 1000}, NumberCase{"-10", true, -10}, NumberCase{"--5", true, -5},
        NumberCase{"0x100000000", true, 4294967296}, NumberCase{"*", true, kWildcard},
        NumberCase{"*junk", true, kWildcard}, NumberCase{"0x*", true, kWildcard},
        NumberCase{";", true, 0}, NumberCase{"", true, 0}, NumberCase{"  ", true, 0},
        NumberCase{"12;xyz", true, 12}, NumberCase{"0XfF", true, 255}, NumberCase{"12a", false, 0},
        // Decimal numbers are exact 64-bit values, not clamped at 32 bits.
        NumberCase{"3000000000", true, 3000000000}, NumberCase{"4294967296", true, 4294967296},
        NumberCase{"9223372036854775807", true, INT64_MAX},
        NumberCase{"-9223372036854775808", true, INT64_MIN},
        NumberCase{"9223372036854775808", false, 0},
        NumberCase{"0x7FFFFFFFFFFFFFFF", true, INT64_MAX},
        NumberCase{"0x8000000000000000", false, 0},
        NumberCase{"0x200000010", true, MakeWord(KIND_REF, 16)},
        // A "-" counts only before the first digit; after one, the text is no number.
        NumberCase{"10-", false, 0}, NumberCase{"11500-12500", false, 0},
        NumberCase{"5 -", false, 0}, NumberCase{"0x5-", false, 0}, NumberCase{"- 5", true, -5},
        NumberCase{" -5 ", true, -5}, NumberCase{"-", true, 0}, NumberCase{"0x-5", true, -5},
        NumberCase{"-0x5", false, 0},
        // A tab is a blank like any other.
        NumberCase{"1\t2", true, 12}, NumberCase{"\t7\t", true, 7}, NumberCase{"-\t5", true, -5},
        // 39 collected characters fit; a 40th is refused.
        NumberCase{"000000000000000000000000000000000000042", true, 42},
        NumberCase{"0000000000000000000000000000000000000042", false, 0}));

struct VariableCase {
  const char* text;
  bool accepted;
  Word word;
};

class VariableReader : public ::testing::TestWithParam<VariableCase> {};

TEST_P(VariableReader, ReadsTheWord) {
  const VariableCase& c = GetParam();
  Word word = 777;
  EXPECT_EQ(ReadVariable(c.text, &word), c.accepted) << c.text;
  EXPECT_EQ(word, c.accepted ? c.word : 777) << c.text;
}

// A variable's number is stored with 16 added: VAR99 gives 16 + 99 = 115, and VAR100 is refused.
// Without "%" the high half is 10, with it 2. A missing number counts as 0, so "VAR" means VAR0.
INSTANTIATE_TEST_SUITE_P(
    Texts, VariableReader,
    ::testing::Values(VariableCase{"VAR99", true, MakeWord(10, 115)},
                      VariableCase{"VAR100", false, 0}, VariableCase{"VAR-1", false, 0},
                      VariableCase{"%var7", true, MakeWord(2, 23)},
                      VariableCase{"VAR 7", true, MakeWord(10, 23)},
                      VariableCase{"VAR", true, MakeWord(10, 16)},
                      VariableCase{"Var0x10", true, MakeWord(10, 32)},
                      VariableCase{"VAR1;", true, MakeWord(10, 17)}, VariableCase{"VAR*", false, 0},
                      VariableCase{"VA1", false, 0}, VariableCase{"X", false, 0}));

TEST(RangeReader, StoresBoundsAndDisplayText) {
  Table<RangeDefinition, kMaxDefinitions> ranges{};
  Word word = 0;
  ASSERT_EQ(ReadRange(ranges, "[1..10]", &word), RangeRead::kAccepted);
  EXPECT_EQ(word, MakeWord(12, 0));
  // Bounds are stored one outside the written ones, so a member lies strictly between them:
  // [1..10] becomes 0 and 11.
  EXPECT_EQ(ranges[0].lower, 0);
  EXPECT_EQ(ranges[0].upper, 11);
  EXPECT_STREQ(ranges[0].text, "[1..10] ([0x1..0xa])");

  ASSERT_EQ(ReadRange(ranges, "%]1..10[", &word), RangeRead::kAccepted);
  EXPECT_EQ(word, MakeWord(4, 1));
  // An open range stores its bounds the other way round, so lower is above upper. The "%" in front
  // turns the word's high half from 12 into 4.
  EXPECT_EQ(ranges[1].lower, 10);
  EXPECT_EQ(ranges[1].upper, 1);
  EXPECT_STREQ(ranges[1].text, "]1..10[ (]0x1..0xa[)");

  // Reversed bounds are neither swapped nor refused: 5 - 1 = 4 and 1 + 1 = 2.
  ASSERT_EQ(ReadRange(ranges, "[5..1]", &word), RangeRead::kAccepted);
  EXPECT_EQ(ranges[2].lower, 4);
  EXPECT_EQ(ranges[2].upper, 2);

  // Text after the closing bracket is ignored. The hexadecimal half shows 32 bits, so -3 appears
  // as 0xfffffffd.
  ASSERT_EQ(ReadRange(ranges, "[ -3 ..\t0x10] trailing", &word), RangeRead::kAccepted);
  EXPECT_STREQ(ranges[3].text, "[-3..16] ([0xfffffffd..0x10])");
  EXPECT_EQ(ranges.count, 4);
}

TEST(RangeReader, RefusesWithoutTouchingTheTable) {
  Table<RangeDefinition, kMaxDefinitions> ranges{};
  Word word = 99;
  for (const char* text : {"[a..x]", "[1..5", "1..5]", "[1.5]", "..[1 5]", "[1 5]..", "5"}) {
    EXPECT_EQ(ReadRange(ranges, text, &word), RangeRead::kRefused) << text;
  }
  EXPECT_EQ(ranges.count, 0);
  EXPECT_EQ(word, 99);
}

TEST(RangeReader, EqualRangesTakeTwoEntriesAndAFullTableRefuses) {
  Table<RangeDefinition, kMaxDefinitions> ranges{};
  Word word = 0;
  for (int i = 0; i < kMaxDefinitions; ++i) {
    ASSERT_EQ(ReadRange(ranges, "[1..5]", &word), RangeRead::kAccepted);
  }
  EXPECT_EQ(ranges.count, kMaxDefinitions);
  // A full table has a result of its own, so a caller can tell a lack of room from a malformed
  // text.
  EXPECT_EQ(ReadRange(ranges, "[1..5]", &word), RangeRead::kTableFull);
  EXPECT_EQ(ranges.count, kMaxDefinitions);
}

}  // namespace
}  // namespace kaprel

/*
 * Parses block statements into a fresh ProgramModel and checks the entries they leave in code,
 * along with the errors reported when they do not fit together. Forward jump targets are indices
 * of entries not yet read, so the tests parse a whole block first and then look back at its
 * opening entry. The statements given to one model share its block stacks, which makes their order
 * part of each test. Header syntax is checked with the block left open.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/catalogue.h"
#include "test_support.h"

namespace kaprel {
namespace {

using testing::Parse;
using testing::ParseAll;

constexpr Word V(int n) {
  return VariableWord(n, true);
}

// Fixes the first argument to 1, the row these errors carry, so a test that moves currentRow has
// to set it back to 1 before it compares.
std::string Report(int code, const char* mnemonic, const std::string& detail,
                   const std::string& text) {
  return testing::ErrorReport(1, mnemonic, code, detail, text);
}

TEST(Blocks, IfWithoutElseJumpsPastFi) {
  auto m = NewProgramModel();
  ParseAll(*m, {"IF VAR1 == 5;", "SET VAR2, 1;", "FI;", "SET VAR3, 1;"});
  EXPECT_EQ(m->instructionCount, 3);  // FI takes no entry
  const Instruction& in = m->code[0];
  EXPECT_EQ(in[W_LAST], 5);
  EXPECT_EQ(in[W_COND_LEFT], V(1));
  EXPECT_EQ(in[W_COND_RIGHT], 5);
  EXPECT_EQ(in[W_COND_OP], COND_EQ);
  EXPECT_EQ(in[W_IF_FALSE_TARGET], 2);
}

// ELSE takes entry 2 for itself, because the true branch has to jump over the other one from
// there. A false IF goes to 3, one past the ELSE; landing on it would skip both branches.
TEST(Blocks, ElseSplitsTheBranches) {
  auto m = NewProgramModel();
  ParseAll(*m, {"IF VAR1 == 5;", "SET VAR2, 1;", "ELSE;", "SET VAR2, 2;", "FI;"});
  EXPECT_EQ(m->code[0][W_IF_FALSE_TARGET], 3);  // first instruction of the ELSE branch
  EXPECT_EQ(m->code[2][W_LAST], 5);
  EXPECT_EQ(m->code[2][W_ELSE_TARGET], 4);  // after the FI
}

TEST(Blocks, CountedForStoresItsHeaderAndExit) {
  auto m = NewProgramModel();
  ParseAll(*m, {"FOR VAR1 IN 0 TO 10;", "SET VAR2, 1;", "ROF;", "FOR VAR1 in 10 to VAR2;",
                "SET VAR2, 1;", "ROF;"});
  const Instruction& up = m->code[0];
  // The leading 7 is the index of the last of the eight words compared. The exit 3 is the entry
  // after the ROF at 2, which in turn holds 0, the index of its FOR.
  EXPECT_EQ(std::vector<Word>(up.begin(), up.begin() + 8),
            (std::vector<Word>{7, OP_FOR, V(1), 0, FOR_COUNT_UP, 10, 3, 1}));
  EXPECT_EQ(m->code[2][W_LAST], 2);
  EXPECT_EQ(m->code[2][W_ROF_FOR], 0);
  EXPECT_EQ(m->code[3][W_FOR_DIRECTION], FOR_COUNT_UP);  // a variable word is above 10
  EXPECT_EQ(m->code[3][W_FOR_END], V(2));
}

TEST(Blocks, ConditionForKeepsTheMarker) {
  auto m = NewProgramModel();
  ParseAll(*m, {"FOR VAR1 < 10;", "INC VAR1, 1;", "ROF;"});
  // The marker takes the word in which a counted loop keeps its end value, so that word tells the
  // two forms of FOR apart.
  EXPECT_EQ(m->code[0][W_FOR_END], kForConditionMarker);
  EXPECT_EQ(m->code[0][W_COND_OP], COND_LT);
  EXPECT_EQ(m->code[0][W_FOR_EXIT], 3);
}

TEST(Blocks, TabsSeparateHeadersLikeBlanks) {
  const std::pair<std::string, std::string> spellings[] = {
      {"FOR VAR1 IN 0 TO 10;", "FOR\tVAR1\tIN\t0\tTO\t10;"},
      {"FOR VAR1 < VAR2;", "FOR\tVAR1\t<\tVAR2;"},
      {"IF VAR1 <> [1..5];", "IF\tVAR1\t<>\t[1..5];"},
  };
  // Each spelling gets a fresh model, so both headers land in entry 0 and both ranges get the same
  // word; the tabs are then the one difference.
  for (const auto& [blanks, tabs] : spellings) {
    auto a = NewProgramModel();
    auto b = NewProgramModel();
    ParseAll(*a, {blanks});
    ParseAll(*b, {tabs});
    EXPECT_EQ(a->code[0], b->code[0]) << tabs;
  }
}

TEST(Blocks, EveryBreakAndContOfALoopIsBound) {
  auto m = NewProgramModel();
  ParseAll(*m, {
                   "FOR VAR1 IN 1 TO 3;",  // 0
                   "BREAK;",               // 1: outer loop, before the inner one
                   "FOR VAR2 IN 1 TO 3;",  // 2
                   "CONT;",                // 3
                   "BREAK;",               // 4
                   "BREAK;",               // 5
                   "ROF;",                 // 6
                   "CONT;",                // 7
                   "ROF;",                 // 8
               });
  // This BREAK is parsed before the inner FOR and still waits for its exit when the inner ROF at 6
  // is read. That ROF must bind just the two at 4 and 5, to 7; this one gets 9 from the ROF at 8.
  EXPECT_EQ(m->code[1][W_BREAK_EXIT], 9);
  EXPECT_EQ(m->code[1][W_BREAK_FOR], 0);
  EXPECT_EQ(m->code[3][W_CONT_FOR], 2);
  for (int b : {4, 5}) {
    EXPECT_EQ(m->code[b][W_BREAK_EXIT], 7);
    EXPECT_EQ(m->code[b][W_BREAK_FOR], 2);
  }
  EXPECT_EQ(m->code[7][W_CONT_FOR], 0);
  EXPECT_EQ(m->code[1][W_LAST], 3);
  EXPECT_EQ(m->code[7][W_LAST], 2);
  EXPECT_EQ(m->code[2][W_FOR_EXIT], 7);
  EXPECT_EQ(m->code[0][W_FOR_EXIT], 9);
}

struct ConditionCase {
  std::string condition;
  Word left;
  Word right;
  int32_t op;
};

class Conditions : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(Conditions, AreAccepted) {
  const ConditionCase& c = GetParam();
  auto m = NewProgramModel();
  // The IF may stay open: unclosed blocks are reported by OpenBlocksAtEnd, not while a statement
  // is parsed.
  testing::ParseResult r = Parse(*m, "IF " + c.condition + ";");
  ASSERT_TRUE(r.accepted) << r.output;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(m->code[0][W_COND_LEFT], c.left) << c.condition;
  EXPECT_EQ(m->code[0][W_COND_RIGHT], c.right) << c.condition;
  EXPECT_EQ(m->code[0][W_COND_OP], c.op) << c.condition;
}

// Blanks round an operator are optional, and tabs count as blanks. What follows a final < decides
// its meaning: "VAR1<" gives COND_TRUTH, while "VAR1 < " with a blank behind it gives COND_LT,
// both with 0 on the right.
INSTANTIATE_TEST_SUITE_P(
    Operators, Conditions,
    ::testing::Values(
        ConditionCase{"VAR1 == VAR2", V(1), V(2), COND_EQ},
        ConditionCase{"VAR1==VAR2", V(1), V(2), COND_EQ},
        ConditionCase{"VAR1\t==\t5\t", V(1), 5, COND_EQ},
        ConditionCase{"VAR1 != 3", V(1), 3, COND_NE}, ConditionCase{"VAR1 >= 3", V(1), 3, COND_GE},
        ConditionCase{"VAR1 <= 3", V(1), 3, COND_LE}, ConditionCase{"VAR1 > 3", V(1), 3, COND_GT},
        ConditionCase{"VAR1 < 3", V(1), 3, COND_LT}, ConditionCase{"VAR1 & 4", V(1), 4, COND_BITS},
        ConditionCase{"VAR1 <> [1..5]", V(1), MakeWord(12, 0), COND_IN_RANGE},
        ConditionCase{"[1..5] >< 7", MakeWord(12, 0), 7, COND_OUTSIDE},
        ConditionCase{"VAR1<", V(1), 0, COND_TRUTH}, ConditionCase{"VAR1 < ", V(1), 0, COND_LT},
        ConditionCase{"%VAR0 == 1", VariableWord(0, false), 1, COND_EQ}));

using BlockErrorCase = testing::RejectionCase;

class BlockErrors : public ::testing::TestWithParam<BlockErrorCase> {};

TEST_P(BlockErrors, AreReported) {
  testing::ExpectRejected(GetParam(), 1);
}

// Each case gives the statements parsed beforehand, the refused one and its full report. An empty
// branch is refused with 15 and an empty loop body with 16. Where two errors are expected, the
// specific one comes first and 6 follows. The longest condition is the 8 characters of "VAR1 == "
// plus 92 digits, 100 in all and so one over the limit.
INSTANTIATE_TEST_SUITE_P(
    Statements, BlockErrors,
    ::testing::Values(
        BlockErrorCase{{"IF VAR1 == 5;"}, "FI;", Report(15, "FI", "", "")},
        BlockErrorCase{{"IF VAR1 == 5;"}, "ELSE;", Report(15, "ELSE", "", "")},
        BlockErrorCase{{"IF VAR1 == 5;", "SET VAR1, 1;", "ELSE;"}, "FI;", Report(15, "FI", "", "")},
        BlockErrorCase{{}, "FI;", Report(13, "FI", "", "")},
        BlockErrorCase{{}, "ELSE;", Report(13, "ELSE", "", "")},
        BlockErrorCase{{"FOR VAR1 IN 1 TO 2;", "SET VAR1, 1;"}, "FI;", Report(13, "FI", "", "")},
        BlockErrorCase{{"IF VAR1 == 5;", "SET VAR1, 1;"}, "ROF;", Report(24, "ROF", "", "")},
        BlockErrorCase{{"FOR VAR1 IN 1 TO 2;"}, "ROF;", Report(16, "ROF", "", "")},
        BlockErrorCase{{}, "BREAK;", Report(14, "BREAK", "", "Break outside loop scope")},
        BlockErrorCase{{}, "CONT;", Report(14, "CONT", "", "Cont outside loop scope")},
        BlockErrorCase{{}, "IF VAR1;", Report(6, "IF", "", "VAR1")},
        BlockErrorCase{{}, "IF TRUE;", Report(6, "IF", "", "TRUE")},
        BlockErrorCase{
            {}, "IF VAR1 = 5;", Report(18, "IF", "", "=") + Report(6, "IF", "", "VAR1 ")},
        BlockErrorCase{{}, "IF VAR1 == [1..5];", Report(6, "IF", "", "VAR1 ")},
        BlockErrorCase{{}, "IF [1..5] <> [2..3];", Report(6, "IF", "", "[1..5] ")},
        BlockErrorCase{{}, "IF * == 1;", Report(6, "IF", "", "* ")},
        BlockErrorCase{{}, "IF <==;", Report(19, "IF", "", "") + Report(6, "IF", "", "<==")},
        BlockErrorCase{{},
                       "IF x == 1;",
                       Report(18, "IF", "Expected number, variable or range", "x ") +
                           Report(6, "IF", "", "x ")},
        BlockErrorCase{{},
                       "FOR VAR1 IN 3 TO 3;",
                       Report(18, "FOR", "a must not be same as b", "FOR IN a TO b") +
                           Report(6, "FOR", "", "VAR1")},
        BlockErrorCase{{},
                       "FOR VAR1 FROM 0 TO 10;",
                       Report(18, "FOR", "Expected \"IN\"", "FROM") + Report(6, "FOR", "", "VAR1")},
        BlockErrorCase{{},
                       "FOR %VAR1 IN 0 TO 10;",
                       Report(18, "FOR", "Expected VARn", "%VAR1") + Report(6, "FOR", "", "%VAR1")},
        BlockErrorCase{
            {},
            "FOR VAR1 IN 0;",
            Report(18, "FOR", "Expected \"TO\"", "(null)") + Report(6, "FOR", "", "VAR1")},
        BlockErrorCase{{},
                       "IF VAR1 == " + std::string(92, '1') + ";",
                       Report(18, "IF", "condition too long (limit is 99 characters)",
                              "VAR1 == " + std::string(92, '1')) +
                           Report(6, "IF", "", "VAR1 == " + std::string(92, '1'))}));

// Both end-of-input errors, each naming the innermost block of its kind left open (an ELSE stands
// for its IF), or nothing when none of its kind is.
TEST(Blocks, OpenBlocksAreReportedAtTheEnd) {
  const struct {
    std::vector<std::string> statements;  // on rows 1, 2, ...
    std::string report;
  } cases[] = {
      {{"IF VAR1 == 1;", "SET VAR1, 1;"},
       Report(13, "SET", "IF on row 1 has no FI", "EOF") + Report(14, "SET", "", "EOF")},
      {{"FOR VAR1 IN 1 TO 3;", "FOR VAR2 IN 1 TO 3;", "IF VAR1 == 2;", "SET VAR3, 1;", "ELSE;",
        "SET VAR3, 2;"},
       Report(13, "SET", "ELSE on row 5 has no FI", "EOF") +
           Report(14, "SET", "FOR on row 2 has no ROF", "EOF")},
      {{"FOR VAR1 IN 1 TO 3;", "IF VAR1 == 2;", "SET VAR3, 1;", "FI;"},
       Report(13, "FI", "", "EOF") + Report(14, "FI", "FOR on row 1 has no ROF", "EOF")},
  };
  for (const auto& c : cases) {
    auto m = NewProgramModel();
    int32_t row = 0;
    for (const std::string& statement : c.statements) {
      // A block remembers the row it was opened on, so the row has to be set before its statement
      // is parsed.
      m->currentRow = ++row;
      ParseAll(*m, {statement});
    }
    m->currentRow = 1;
    ParseErrors errors;
    // One open block is enough for both errors: the first case has no FOR and still gets 14, with
    // an empty detail. The mnemonic is that of the last statement parsed.
    EXPECT_TRUE(OpenBlocksAtEnd(*m, errors));
    EXPECT_EQ(testing::Printed(errors), c.report);
  }

  auto closed = NewProgramModel();
  ParseErrors none;
  EXPECT_FALSE(OpenBlocksAtEnd(*closed, none));
  EXPECT_TRUE(none.empty());
}

TEST(Blocks, AFailedIfStillNeedsItsFi) {
  auto m = NewProgramModel();
  EXPECT_FALSE(Parse(*m, "IF VAR1;").accepted);
  // The refused IF is still pushed, so that the FI written for it meets its own block and not one
  // further out. That FI pops it although it is refused too, which leaves the depth right for what
  // follows.
  EXPECT_EQ(m->blocks.blocks.depth, 1);
  EXPECT_FALSE(Parse(*m, "FI;").accepted);  // the IF never took an entry: nothing to close
  EXPECT_EQ(m->blocks.blocks.depth, 0);
}

TEST(Blocks, StacksRefuseWhatExceedsThem) {
  auto m = NewProgramModel();
  for (int i = 0; i < kBlockListCapacity; ++i)
    ASSERT_TRUE(Parse(*m, "IF VAR1 == 1;").accepted);
  testing::ParseResult r = Parse(*m, "IF VAR1 == 1;");
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.output, Report(13, "IF", "too many open IF blocks (limit is 128)", ""));
  EXPECT_EQ(m->blocks.ifs.depth, kBlockListCapacity);

  auto f = NewProgramModel();
  ASSERT_TRUE(Parse(*f, "FOR VAR1 IN 1 TO 2;").accepted);
  // A BREAK stays on the list until the ROF of its loop supplies the exit, so a single loop can
  // fill it. The refused BREAK must not keep the loop from closing, and the ROF then empties the
  // list.
  for (int i = 0; i < kBlockListCapacity; ++i)
    ASSERT_TRUE(Parse(*f, "BREAK;").accepted);
  r = Parse(*f, "BREAK;");
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.output, Report(14, "BREAK", "too many BREAK statements (limit is 128)", ""));
  ASSERT_TRUE(Parse(*f, "ROF;").accepted);
  EXPECT_EQ(f->blocks.breaks.depth, 0);
}

}  // namespace
}  // namespace kaprel

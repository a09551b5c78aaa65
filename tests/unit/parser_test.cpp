/*
 * Feeds single statements to the parser and compares what they leave in the program model:
 * instruction words, definition tables, source lines and reports. Tables of cases cover the word
 * layout of accepted statements and the exact reports of refused ones; separate tests cover rules
 * that need several statements, a message file or a database. State builds up in the model, so
 * order matters: a net, IO or channel must be opened before a statement uses it, and indexes
 * follow the order of definition.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/can_messages.h"
#include "script/catalogue.h"
#include "script/dbc_load.h"
#include "test_support.h"

namespace kaprel {
namespace {

using testing::Parse;
using testing::ParseAll;
using Words = std::vector<Word>;

// Words 0 through the last word in use, then the report flag.
Words Layout(const ProgramModel& model, int index) {
  // The index counts stored instructions, not rows: a comment line or an empty statement stores
  // none and so takes no index.
  const Instruction& in = model.code[static_cast<size_t>(index)];
  // Word 0 holds the index of the last word in use, hence the + 1 for the end iterator: a 3 there
  // copies words 0 to 3. What lies beyond is not compared, so a statement that leaves word 0 at 0
  // needs its operands checked by their named words.
  Words words(in.begin(), in.begin() + in[W_LAST] + 1);
  words.push_back(in[W_REPORT]);
  return words;
}

// The word that a plain VARn leaves in an instruction. The parser stores this reference; the
// variable's content is read at run time.
constexpr Word V(int n) {
  return VariableWord(n, true);
}

// A statement, the statements that must stand before it, and the words it leaves. The setup takes
// the first table entries, so a READIO of the one open IO refers to index 0, and a byte string
// after another one is number 1.
struct LayoutCase {
  std::vector<std::string> setup;
  std::string statement;
  Words expected;  // words 0..word0, then word 13
};

class WordLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WordLayout, MatchesTheOpcodeGroup) {
  const LayoutCase& c = GetParam();
  auto model = NewProgramModel();
  ParseAll(*model, c.setup);
  // Taken before the statement is parsed, this is the place its instruction will take, as new
  // instructions are appended after those of the setup.
  const int index = model->instructionCount;
  testing::ParseResult r = Parse(*model, c.statement);
  ASSERT_TRUE(r.accepted) << r.output;
  // Being accepted is not enough: the parser can accept a statement and still print a warning, so
  // the output has to be empty as well.
  EXPECT_EQ(r.output, "");
  // RCVCAN with an identifier alone still stores a data word of 0, so its word 0 is 4 and not 3.
  // An omitted operand therefore cannot be assumed to leave no word.
  EXPECT_EQ(Layout(*model, index), c.expected) << c.statement;
}

// READIO IO1, 5 leaves {3, opcode, 0, 5, 1}: word 3 is the last in use, IO1 is entry 0, 5 is the
// value as written, and the closing 1 is the report flag, which a leading "!" turns into 0. Nets
// are stored by the number in their name, so CAN7 gives 7. SET, NOT, USEMEM and ENDMEM leave word
// 0 at 0 and so show just {0, 1} here, which says nothing about the operands they store elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Groups, WordLayout,
    ::testing::Values(
        LayoutCase{{"USEIO IO1, 4;"}, "READIO IO1, 5;", {3, OP_READIO, 0, 5, 1}},
        LayoutCase{{"USEIO IO1, 4;"}, "!WRITEIO IO1, 1;", {3, OP_WRITEIO, 0, 1, 0}},
        LayoutCase{{"USEIO IO1, 4;"}, "waitio io1, VAR2, 100;", {4, OP_WAITIO, 0, V(2), 100, 1}},
        LayoutCase{{"USEIO IO1, 4;"}, "XWAITIO IO1, 3, 0x20;", {4, OP_XWAITIO, 0, 3, 32, 1}},
        LayoutCase{{"USEIO IO1, 4;"}, "USEIO IO2, 4;", {3, OP_USEIO, 1, 4, 1}},
        LayoutCase{{"USEIO IO1, 4;"}, "ENDIO IO1;", {2, OP_ENDIO, 0, 1}},
        // A value that fits the IO's bytes; values from variables are taken at run time.
        LayoutCase{{"USEIO LAMP, 1;"}, "WRITEIO LAMP, 255;", {3, OP_WRITEIO, 0, 255, 1}},
        LayoutCase{{"USEIO W, 4;"}, "WRITEIO W, 0xFFFFFFFF;", {3, OP_WRITEIO, 0, 0xFFFFFFFF, 1}},
        LayoutCase{{"USEIO LAMP, 1;"}, "WRITEIO LAMP, VAR1;", {3, OP_WRITEIO, 0, V(1), 1}},
        LayoutCase{{"USEIO LAMP, 1;"}, "WAITIO LAMP, 1, VAR2;", {4, OP_WAITIO, 0, 1, V(2), 1}},
        // Tabs after a name are not part of it.
        LayoutCase{{"USEIO\tLAMP\t, 1;"}, "READIO\tLAMP\t, 1;", {3, OP_READIO, 0, 1, 1}},
        LayoutCase{{"USERTC\tCLOCK\t;"}, "ENDRTC CLOCK;", {2, OP_ENDRTC, 0, 1}},
        LayoutCase{{"USEMEM f|EE\t, 1, 16, 16;"}, "ENDMEM\tee\t;", {0, 1}},
        LayoutCase{{"USECAN CAN1;"}, "SNDCAN CAN1, 0x100, 1, 2;", {5, OP_SNDCAN, 1, 256, 1, 2, 1}},
        LayoutCase{{"USECAN CAN2;"}, "RCVCAN CAN2, 0x7FF;", {4, OP_RCVCAN, 2, 0x7FF, 0, 1}},
        LayoutCase{{"USECAN CAN1;"}, "WAITCAN CAN1, 0x10, 500;", {4, OP_WAITCAN, 1, 16, 500, 1}},
        LayoutCase{{"USECAN CAN1;"}, "RCVMSK CAN1, 0x10, *;", {4, OP_RCVMSK, 1, 16, kWildcard, 1}},
        LayoutCase{{"USECAN CAN1;"}, "RCVID CAN1;", {2, OP_RCVID, 1, 1}},
        LayoutCase{{}, "USECAN CAN7;", {2, OP_USECAN, 7, 1}},
        LayoutCase{{"USECAN CAN1;"},
                   "CYCCAN CAN1, 100, 0x7DF, 2, 0x3E, 0x80;",
                   {7, OP_CYCCAN, 1, 100, 0x7DF, 2, 0x3E, 0x80, 1}},
        LayoutCase{
            {"USECAN CAN1;"}, "CYCCAN CAN1, VAR1, 0x7DF;", {4, OP_CYCCAN, 1, V(1), 0x7DF, 1}},
        LayoutCase{{"USECAN CAN1;"},
                   "XWAITCAN CAN1, 0x7E8, *, 500;",
                   {5, OP_XWAITCAN, 1, 0x7E8, kWildcard, 500, 1}},
        LayoutCase{{"USECAN CAN3;"}, "FLUSHCAN CAN3;", {2, OP_FLUSHCAN, 3, 1}},
        LayoutCase{{"USECAN CAN1;"},
                   "USEDIAG CAN1, 0x18DA10F1, 0x18DAF110;",
                   {4, OP_USEDIAG, 1, 0x18DA10F1, 0x18DAF110, 1}},
        LayoutCase{{"USECAN CAN1;"},
                   "USEDIAG CAN1, 0x7E0, 0x7E8, 0xCC, 0;",
                   {6, OP_USEDIAG, 1, 0x7E0, 0x7E8, 0xCC, 0, 1}},
        LayoutCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                   "SNDDIAG CAN1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10;",
                   {12, OP_SNDDIAG, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1}},
        LayoutCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                   "WAITDIAG CAN1, 0x62, *, VAR2, 500;",
                   {6, OP_WAITDIAG, 1, 0x62, kWildcard, V(2), 500, 1}},
        LayoutCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                   "WAITDIAG CAN1, 0;",
                   {3, OP_WAITDIAG, 1, 0, 1}},
        // A byte string is one word naming its entry of the byte string table.
        LayoutCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                   "SNDDIAG CAN1, {2E F1 90 \"W0L,0\"};",
                   {3, OP_SNDDIAG, 1, ByteStringWord(0), 1}},
        LayoutCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;", "SNDDIAG CAN1, {22 F1 90};"},
                   "WAITDIAG CAN1, {62 F1 90 \"a, b\" ..}, 500;",
                   {4, OP_WAITDIAG, 1, ByteStringWord(1), 500, 1}},
        LayoutCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                   "SECACCESS CAN1, 0x01;",
                   {3, OP_SECACCESS, 1, 1, 1}},
        LayoutCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                   "SECACCESS CAN1, 0x11, {01 02};",
                   {4, OP_SECACCESS, 1, 0x11, ByteStringWord(0), 1}},
        LayoutCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                   "SECACCESS CAN1, VAR4;",
                   {3, OP_SECACCESS, 1, V(4), 1}},
        LayoutCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                   "DIAGKEEP CAN1, 2000;",
                   {3, OP_DIAGKEEP, 1, 2000, 1}},
        // Every 32-bit identifier goes to the library as written: it may give the bits above 29
        // a meaning.
        LayoutCase{
            {"USECAN CAN1;"}, "SNDCAN CAN1, 0xFFFFFFFF, 1;", {4, OP_SNDCAN, 1, 0xFFFFFFFF, 1, 1}},
        LayoutCase{{"USECAN CAN1;"}, "RCVID CAN1, VAR1, *;", {4, OP_RCVID, 1, V(1), kWildcard, 1}},
        LayoutCase{{"USECAN CAN1;"},
                   "USEDIAG CAN1, 0x7E0, 0x7E8, 0xCC, 0, 8, 0xF1;",
                   {8, OP_USEDIAG, 1, 0x7E0, 0x7E8, 0xCC, 0, 8, 0xF1, 1}},
        LayoutCase{{}, "ENDCAN CAN;", {2, OP_ENDCAN, 0, 1}},
        LayoutCase{{}, "SLEEP 250;", {2, OP_SLEEP, 250, 1}},
        LayoutCase{{}, "SLEEP *;", {2, OP_SLEEP, kWildcard, 1}},
        LayoutCase{{}, "LOG Value $VAR1 ms;", {3, OP_LOG, 0, V(1), 1}},
        LayoutCase{{}, "LOG $xVAR12;", {3, OP_LOG, 0, MakeWord(26, 28), 1}},
        LayoutCase{{}, "SET VAR1, 5;", {0, 1}}, LayoutCase{{}, "NOT VAR1, VAR1;", {0, 1}},
        LayoutCase{{}, "USEMEM flash.bin|FLASH, 1, 1024, 256;", {0, 1}},
        LayoutCase{{}, "USE485 RS485_NET3;", {2, OP_USE485, 3, 1}},
        LayoutCase{{"USE485 rs485_net3;"},
                   "SND485 RS485_NET3, 0x1234, 2;",
                   {4, OP_SND485, 3, 0x1234, 2, 1}},
        LayoutCase{
            {"USE485 RS485_NET3;"}, "WAIT485 RS485_NET3, 1, 2, 3;", {5, OP_WAIT485, 3, 1, 2, 3, 1}},
        LayoutCase{{}, "USEINT INT1;", {2, OP_USEINT, 0, 1}},
        LayoutCase{
            {"USERTC RTC1;"}, "GETRTC rtc1, 1, [1..2];", {4, OP_GETRTC, 0, 1, MakeWord(12, 0), 1}},
        LayoutCase{{"USERTC RTC1;"}, "FACTRTC RTC1, 7;", {3, OP_FACTRTC, 0, 7, 1}},
        // Tabs stand where blanks may.
        LayoutCase{{}, "USEIO\tLAMP,\t1;", {3, OP_USEIO, 0, 1, 1}},
        LayoutCase{{"USEIO LAMP, 1;"}, "\tREADIO\tLAMP,\t- 5\t;", {3, OP_READIO, 0, -5, 1}},
        // Data bytes within a byte, and what is not a data byte, read as before.
        LayoutCase{
            {"USECAN CAN1;"}, "SNDCAN CAN1, 0x100, 255, 0;", {5, OP_SNDCAN, 1, 256, 255, 0, 1}},
        LayoutCase{
            {"USECAN CAN1;"}, "WAITCAN CAN1, 0x1FF, 1, 300;", {5, OP_WAITCAN, 1, 0x1FF, 1, 300, 1}},
        LayoutCase{{"USECAN CAN1;"},
                   "SNDCAN CAN1, 0x100, VAR1, *;",
                   {5, OP_SNDCAN, 1, 256, V(1), kWildcard, 1}},
        LayoutCase{
            {"USECAN CAN1;"}, "RCVMSK CAN1, 0x100, 0x7FF;", {4, OP_RCVMSK, 1, 256, 0x7FF, 1}}));

TEST(Parser, StoresOperandWordsBeyondWordZero) {
  auto model = NewProgramModel();
  // Text after a second "|" is dropped: "flash.bin|FLASH|x" gives the file flash.bin and the
  // memory FLASH. Memory names are matched without regard to case, so READMEM finds it as "flash".
  ParseAll(*model, {"SET VAR1, -7;", "USEMEM flash.bin|FLASH|x, 1, 1024, 256;",
                    "READMEM flash, 0x10, VAR1, 2;", "ENDMEM FLASH;"});
  const Instruction& set = model->code[0];
  EXPECT_EQ(set[W_VAR_TARGET], V(1));
  EXPECT_EQ(set[W_VAR_OPERAND], -7);
  const Instruction& use = model->code[1];
  // The memory's index 0 and the three numbers as written, then the number of blocks worked out
  // from them: 1024 / 256 = 4.
  EXPECT_EQ(Words(use.begin() + 2, use.begin() + 7), (Words{0, 1, 1024, 256, 4}));
  EXPECT_STREQ(model->memories[0].fileName, "flash.bin");
  EXPECT_STREQ(model->memories[0].memoryName, "FLASH");
  const Instruction& read = model->code[2];
  // The operands in the order written, with the memory's name replaced by its index and VAR1 kept
  // as a reference.
  EXPECT_EQ(Words(read.begin() + 2, read.begin() + 6), (Words{0, 0x10, V(1), 2}));
  // The index stays in the instruction although the entry has left the table by the end of
  // parsing, so an index in the code can lie beyond the table's count.
  EXPECT_EQ(model->code[3][W_MEM_INDEX], 0);
  EXPECT_EQ(model->memories.count, 0);  // ENDMEM of the last entry frees its place
}

TEST(Parser, KeepsTheSourceOfEachStatement) {
  auto model = NewProgramModel();
  // The parser does not work out the row itself: it copies the caller's currentRow into the stored
  // line, checked at the end as 7.
  model->currentRow = 7;
  ParseAll(*model, {"  USECAN CAN1 ;", "SNDCAN CAN1, 0x10, VAR2;"});
  // lines runs parallel to code: index 1 is the second stored statement in both.
  const ParsedLine& line = model->lines[1];
  EXPECT_EQ(line.opcode, OP_SNDCAN);
  EXPECT_STREQ(line.firstParameter, "CAN1");
  // The count includes the first parameter, while raw leaves it out: CAN1, 0x10 and VAR2 make 3,
  // and raw[0] is 0x10.
  EXPECT_EQ(line.parameterCount, 3);
  EXPECT_EQ(line.raw[0], 0x10);
  EXPECT_EQ(line.raw[1], V(2));
  EXPECT_EQ(line.row, 7);
}

TEST(Parser, LogTextKeepsPlaceholdersQuotesAndCommas) {
  auto model = NewProgramModel();
  // A $VARn leaves a bare "$" in the stored text and puts the variable's word into the
  // instruction. A "$" with no variable behind it is dropped, along with an x that follows it:
  // "$5" becomes "5" and "$xFOO" becomes "FOO". In "$$VAR2" the first "$" goes and the second
  // stays as the placeholder. The quotes round a text are removed; inside them, commas and
  // semicolons are ordinary characters.
  ParseAll(*model, {"LOG \"a, b\";", "LOG Value $VAR1 ms;", "LOG cost $5 and $$VAR2;",
                    "LOG \"a;b\";", "LOG $xFOO;", "LOG $VAR1$VAR2;"});
  EXPECT_STREQ(model->logTexts[0].data(), "a, b");
  EXPECT_STREQ(model->logTexts[1].data(), "Value $ ms");
  EXPECT_STREQ(model->logTexts[2].data(), "cost 5 and $");
  EXPECT_EQ(model->code[2][W_LAST], 3);
  EXPECT_EQ(model->code[2][W_LOG_FIRST_VALUE], V(2));
  EXPECT_STREQ(model->logTexts[3].data(), "a;b");
  EXPECT_STREQ(model->logTexts[4].data(), "FOO");
  EXPECT_STREQ(model->logTexts[5].data(), "$$");
  // Word 2 is the text's index and the two variables take words 3 and 4, so 4 is the last word in
  // use.
  EXPECT_EQ(model->code[5][W_LAST], 4);
}

TEST(Parser, AcceptsLinesWithNothingToDo) {
  auto model = NewProgramModel();
  // Separators by themselves count as nothing. A comment must be the first thing on its line apart
  // from blanks: behind a parameter, "# check" is read as part of that parameter and the statement
  // is refused.
  for (const char* line : {"", " , ;;", "#comment", "  # indented comment", "\t;"}) {
    testing::ParseResult r = Parse(*model, line);
    EXPECT_TRUE(r.accepted) << line;
    EXPECT_EQ(r.output, "");
  }
  EXPECT_EQ(model->instructionCount, 0);
}

TEST(Parser, NamedCanMessagesExpandIntoTheStatement) {
  auto model = NewProgramModel();
  const char text[] = "_PING 0x7DF, 2, VAR5\n";
  // The qualifier picks the library's type; a test fixture further down in the unnamed namespace
  // has the same name.
  kaprel::ParseErrors errors;
  // The size leaves out the literal's closing null character, which is no part of the message
  // file's text.
  LoadCanMessageText(*model, text, sizeof text - 1, errors);
  ParseAll(*model, {"USECAN CAN1;", "WAITCAN CAN1, _ping, 500;"});
  // The name gives way to its three values, so the words are those of WAITCAN CAN1, 0x7DF, 2,
  // VAR5, 500. A variable in the message file stays a reference, and "_ping" finds "_PING" because
  // case is ignored.
  EXPECT_EQ(Layout(*model, 1), (Words{6, OP_WAITCAN, 1, 0x7DF, 2, V(5), 500, 1}));
}

TEST(Parser, NamedMessagesWithWideDataBytesAreRefused) {
  auto model = NewProgramModel();
  // Whether _WIDE can be used depends on the statement. RCVID takes its operands as identifiers,
  // where 0x1FF is fine. WAITCAN takes the same number as a data byte, and 511 is above 255. That
  // is why the range is checked where the name is used and not when the text is loaded.
  const char text[] = "_WIDE 0x100 1 0x1FF\n_ID 0x7FF 0x12\n";
  kaprel::ParseErrors errors;
  LoadCanMessageText(*model, text, sizeof text - 1, errors);
  EXPECT_TRUE(errors.empty());  // the file itself is read as before
  ParseAll(*model, {"USECAN CAN1;", "RCVID CAN1, _WIDE;", "SNDCAN CAN1, _ID;"});
  model->currentRow = 12;
  testing::ExpectRejected(
      *model, "WAITCAN CAN1, _wide, 500;",
      testing::ErrorReport(12, "WAITCAN", 3, "data byte must be 0 to 255", "_wide"));
}

// A message's words go where the first operand goes: its name must follow the net directly, and
// only WAITCAN's time-out may follow the name. Anything else would send or expect other bytes.
TEST(Parser, AMessageNameStandsDirectlyAfterTheNetAndEndsTheFrame) {
  const char text[] = "_PING 0x7DF 2\n";
  const std::string first = "a message name must come directly after the net";
  const std::string after = "only a time-out may follow a message name";
  // The two rules have a fixed order of precedence: in "_PING, _PING" the second name is reported
  // for its own wrong place, not for following a message name. The statements that take no message
  // name at all have a detail of their own, wherever the name stands.
  const struct {
    std::string statement;
    std::string detail;
  } cases[] = {
      {"SNDCAN CAN1, 0x100, _PING;", first},
      {"RCVCAN CAN1, 0x7DF, 2, _PING;", first},
      {"WAITCAN CAN1, 0x7DF, _PING, 500;", first},
      {"SNDCAN CAN1, _PING, 5;", after},
      {"RCVCAN CAN1, _PING, 0;", after},
      {"WAITCAN CAN1, _PING, 500, 7;", after},
      {"SNDCAN CAN1, _PING, _PING;", first},
      {"XWAITCAN CAN1, 0x7DF, _PING, 500;", first},
      {"XWAITCAN CAN1, _PING, 500, 7;", after},
      // A cyclic message's period stands where the message's words would go.
      {"CYCCAN CAN1, _PING;", "CYCCAN takes no message name"},
      {"CYCCAN CAN1, 100, _PING;", "CYCCAN takes no message name"},
      // A diagnostic message is no CAN frame.
      {"SNDDIAG CAN1, _PING;", "SNDDIAG takes no message name"},
      {"WAITDIAG CAN1, _PING, 500;", "WAITDIAG takes no message name"},
  };
  for (const auto& c : cases) {
    // A new model for each case, so that no open net and no instruction carries over from the case
    // before.
    auto model = NewProgramModel();
    kaprel::ParseErrors errors;
    LoadCanMessageText(*model, text, sizeof text - 1, errors);
    ParseAll(*model, {"USECAN CAN1;"});
    model->currentRow = 12;
    // The text up to the first blank is the mnemonic that the report names, so the table need not
    // repeat it.
    const std::string mnemonic = c.statement.substr(0, c.statement.find(' '));
    testing::ExpectRejected(*model, c.statement,
                            testing::ErrorReport(12, mnemonic, 3, c.detail, "_PING"));
  }
  auto model = NewProgramModel();
  kaprel::ParseErrors errors;
  LoadCanMessageText(*model, text, sizeof text - 1, errors);
  // The two accepted forms: the name alone, and in WAITCAN the name with a time-out behind it.
  // There the 2 of _PING stays a data byte and 500 becomes the last word.
  ParseAll(*model, {"USECAN CAN1;", "SNDCAN CAN1, _PING;", "WAITCAN CAN1, _ping, 500;"});
  EXPECT_EQ(Layout(*model, 1), (Words{4, OP_SNDCAN, 1, 0x7DF, 2, 1}));
  EXPECT_EQ(Layout(*model, 2), (Words{5, OP_WAITCAN, 1, 0x7DF, 2, 500, 1}));
}

// A model with the database `dbc` loaded, as -dbc loads it; null when the text is refused.
ProgramModelPtr ModelWithDatabase(const std::string& dbc) {
  auto model = NewProgramModel();
  // release() gives the database up as a raw pointer, so from here on the model holds it, also
  // when loading fails below and the model itself is given up.
  model->database = NewDatabase().release();
  kaprel::ParseErrors errors;
  // The empty result is a null model. Callers must check it with ASSERT_NE before using it, since
  // they dereference the pointer right afterwards.
  if (!LoadDbcText(*model->database, *model, dbc.data(), dbc.size(), "t.dbc", errors)) return {};
  return model;
}

// A database message stands for what its use needs: a send its identifier and the payload of its
// start values, a wait or a filter its identifier alone, CYCCAN also its cycle time first.
TEST(Parser, DatabaseMessagesStandForWhatTheirUseNeeds) {
  // Engine has three bytes with T in the third, at bit 16, and T starts at 7, so the payload is 0,
  // 0, 7. Quiet's identifier 2566844926 is 0x98FEF1FE; the top bit is how DBC marks an extended
  // identifier, which leaves 0x18FEF1FE. The default cycle time of 0, which Quiet gets, counts as
  // having none.
  const std::string dbc =
      "BO_ 201 Engine: 3 X\n SG_ T : 16|8@1+ (1,0) [0|0] \"\" X\n"
      "BO_ 2566844926 Quiet: 1 X\n"
      "BA_DEF_DEF_ \"GenMsgCycleTime\" 0;\nBA_ \"GenMsgCycleTime\" BO_ 201 50;\n"
      "BA_ \"GenSigStartValue\" SG_ 201 T 7;\n";
  auto model = ModelWithDatabase(dbc);
  ASSERT_NE(model, nullptr);
  // USECAN takes instruction 0, so the layouts checked below start at 1 and follow the order
  // written here.
  ParseAll(*model, {"USECAN CAN1;", "SNDCAN CAN1, _Engine;", "WAITCAN CAN1, _engine, 500;",
                    "XWAITCAN CAN1, _Quiet, 20;", "RCVID CAN1, _Quiet;", "CYCCAN CAN1, _Engine;",
                    "CYCCAN CAN1, _Engine, 20;", "CYCCAN CAN1, _Quiet, 0;"});
  // A send's identifier is marked as a database message's: the run sends the current payload.
  const Word engine = MakeWord(KIND_DBC_MESSAGE, 201);
  // The net in word 2, the marked identifier in word 3 and the three payload bytes in words 4 to
  // 6.
  EXPECT_EQ(Layout(*model, 1), (Words{6, OP_SNDCAN, 1, engine, 0, 0, 7, 1}));
  // A wait gets the plain identifier and no payload: start values placed here would be taken for
  // data bytes to expect.
  EXPECT_EQ(Layout(*model, 2), (Words{4, OP_WAITCAN, 1, 201, 500, 1}));
  EXPECT_EQ(Layout(*model, 3), (Words{4, OP_XWAITCAN, 1, 0x18FEF1FE, 20, 1}));
  EXPECT_EQ(Layout(*model, 4), (Words{3, OP_RCVID, 1, 0x18FEF1FE, 1}));
  // With no period written, the database's 50 goes in front of the identifier. The next statement
  // writes 20, which takes precedence over it.
  EXPECT_EQ(Layout(*model, 5), (Words{7, OP_CYCCAN, 1, 50, engine, 0, 0, 7, 1}));
  EXPECT_EQ(Layout(*model, 6), (Words{7, OP_CYCCAN, 1, 20, engine, 0, 0, 7, 1}));
  // A 0 written in the statement is accepted as a period, although a 0 from the database counts as
  // no cycle time and is refused below.
  EXPECT_EQ(Layout(*model, 7),
            (Words{5, OP_CYCCAN, 1, 0, MakeWord(KIND_DBC_MESSAGE, 0x18FEF1FE), 0, 1}));
  model->currentRow = 12;
  testing::ExpectRejected(
      *model, "CYCCAN CAN1, _Quiet;",
      testing::ErrorReport(12, "CYCCAN", 3,
                           "the database gives this message no cycle time: write a period after "
                           "its name",
                           "_Quiet"));
  // CYCCAN lets one number follow the name, its period; the 1 after it would be a data byte on top
  // of the database's payload.
  testing::ExpectRejected(
      *model, "CYCCAN CAN1, _Engine, 20, 1;",
      testing::ErrorReport(12, "CYCCAN", 3, "only a period may follow a message name", "_Engine"));
  testing::ExpectRejected(
      *model, "SNDCAN CAN1, _Engine, 1;",
      testing::ErrorReport(12, "SNDCAN", 3, "only a time-out may follow a message name",
                           "_Engine"));
  // An unknown name gives code 7 without a detail, the same report as in a model that has no
  // database.
  testing::ExpectRejected(*model, "SNDCAN CAN1, _Nothing;",
                          testing::ErrorReport(12, "SNDCAN", 7, "", "_Nothing"));
}

// One refused statement with the parts of its report that vary; the row and the mnemonic are the
// same for a whole list.
struct SignalRefusal {
  std::string statement;
  int code;
  std::string detail;
  std::string text;
};

// Each statement refused on row 12 with its report.
void ExpectSignalStatementsRefused(ProgramModel& model, const char* mnemonic,
                                   const std::vector<SignalRefusal>& refused) {
  // ErrorReport below is built for row 12, so the model has to stand on that row before the first
  // statement.
  model.currentRow = 12;
  for (const SignalRefusal& c : refused) {
    // Names the statement in a failure message, since one loop checks the whole list from the same
    // source line.
    SCOPED_TRACE(c.statement);
    testing::ExpectRejected(model, c.statement,
                            testing::ErrorReport(12, mnemonic, c.code, c.detail, c.text));
  }
}

// SETSIG stores the message, the signal and the bits of a value written as a number or a value
// name, refused when the signal cannot hold it; VARn is taken at run time.
TEST(Parser, SetSignalStoresTheBitsOfAValueTheSignalCanHold) {
  // A number is stored as the signal's raw bits, (value - offset) / factor. VAL_ gives names to
  // raw values, so "Cold, very" stands for raw -2, which is -41 once scaled. SIG_VALTYPE_ with a 1
  // makes Ratio a 32-bit float instead of an integer.
  const std::string dbc =
      "BO_ 201 Engine: 8 X\n"
      " SG_ Speed : 0|16@1+ (0.25,0) [0|0] \"rpm\" X\n"
      " SG_ Temp : 16|8@1- (0.5,-40) [0|0] \"degC\" X\n"
      " SG_ Ratio : 32|32@1+ (1,0) [0|0] \"\" X\n"
      " SG_ Wide : 0|64@1+ (1,0) [0|0] \"\" X\n"
      "VAL_ 201 Temp -2 \"Cold, very\" 1 \"Warm\" ;\n"
      "SIG_VALTYPE_ 201 Ratio : 1;\n";
  auto model = ModelWithDatabase(dbc);
  ASSERT_NE(model, nullptr);
  // Message and signal names are matched without regard to case, as "_engine.temp" shows, and the
  // comma inside a quoted value name does not part parameters.
  ParseAll(*model, {"USECAN CAN1;", "SETSIG CAN1, _Engine.Speed, 3000.25;",
                    "SETSIG CAN1, _engine.temp, \"Cold, very\";", "SETSIG CAN1, _Engine.Temp, -41;",
                    "SETSIG CAN1, _Engine.Speed, VAR3;", "SETSIG CAN1, _Engine.Ratio, 3.5;",
                    "SETSIG CAN1, _Engine.Wide, 18446744073709551615;"});
  // After the net come message 0, signal 0 and the raw bits in two words, low half first: 3000.25
  // / 0.25 = 12001.
  EXPECT_EQ(Layout(*model, 1), (Words{6, OP_SETSIG, 1, 0, 0, 12001, 0, 1}));
  // Raw -2 in eight bits is 0xFE. The next statement gives the same value as a number: (-41 + 40)
  // / 0.5 = -2.
  EXPECT_EQ(Layout(*model, 2), (Words{6, OP_SETSIG, 1, 0, 1, 0xFE, 0, 1}));
  EXPECT_EQ(Layout(*model, 3), (Words{6, OP_SETSIG, 1, 0, 1, 0xFE, 0, 1}));
  // A variable's reference takes the place of the low half. Its value is not known yet, so whether
  // the signal can hold it cannot be checked here.
  EXPECT_EQ(Layout(*model, 4), (Words{6, OP_SETSIG, 1, 0, 0, VariableWord(3, true), 0, 1}));
  // For a float signal the word is the IEEE 754 single pattern of the number: 3.5 is 0x40600000.
  EXPECT_EQ(Layout(*model, 5), (Words{6, OP_SETSIG, 1, 0, 2, 0x40600000, 0, 1}));
  // 2^64 - 1 is more than a signed 64-bit Word can hold, so it reaches the code as two halves of
  // 32 bits.
  EXPECT_EQ(Layout(*model, 6), (Words{6, OP_SETSIG, 1, 0, 3, 0xFFFFFFFF, 0xFFFFFFFF, 1}));

  // Expected where a number falls between two raw values: 3000.1 / 0.25 = 12000.4, which is
  // refused rather than rounded.
  const std::string step = "the signal cannot hold it: not on its step";
  // The width and sign of the raw value decide this, not the [0|0] in the definition. 16384 / 0.25
  // = 65536 is one above 16 unsigned bits, (24 + 40) / 0.5 = 128 is one above 8 signed bits, and
  // (-104.5 + 40) / 0.5 = -129 is one below them.
  const std::string outside = "the signal cannot hold it: outside its raw range";
  // Value names are compared with their case, unlike message and signal names, so "warm" does not
  // find "Warm". Hexadecimal is refused here although CAN data bytes may use it. A range and the
  // wildcard are refused as well, since SETSIG needs one definite value.
  ExpectSignalStatementsRefused(
      *model, "SETSIG",
      {
          {"SETSIG CAN1, _Engine.Speed, 3000.1;", 3, step, "3000.1"},
          {"SETSIG CAN1, _Engine.Speed, 16384;", 3, outside, "16384"},
          {"SETSIG CAN1, _Engine.Speed, -0.25;", 3, outside, "-0.25"},
          {"SETSIG CAN1, _Engine.Temp, 24;", 3, outside, "24"},
          {"SETSIG CAN1, _Engine.Temp, -104.5;", 3, outside, "-104.5"},
          {"SETSIG CAN1, _Engine.Wide, 18446744073709551616;", 3, outside, "18446744073709551616"},
          {"SETSIG CAN1, _Engine.Temp, \"warm\";", 3, "the signal has no value of this name",
           "\"warm\""},
          {"SETSIG CAN1, _Engine.Speed, 0x10;", 3,
           "expected a number with optional decimals, a value name in double quotes or VARn",
           "0x10"},
          {"SETSIG CAN1, _Engine.Speed, [1..2];", 3,
           "expected a number with optional decimals, a value name in double quotes or VARn",
           "[1..2]"},
          {"SETSIG CAN1, _Engine.Speed, *;", 3,
           "expected a number with optional decimals, a value name in double quotes or VARn", "*"},
          {"SETSIG CAN1, _Engine.Gear, 1;", 7, "the message has no signal of this name",
           "_Engine.Gear"},
          {"SETSIG CAN1, _Gearbox.Gear, 1;", 7, "no message of a database (-dbc) has this name",
           "_Gearbox.Gear"},
          {"SETSIG CAN1, _Engine, 1;", 3, "expected a database message's signal: _Message.Signal",
           "_Engine"},
          {"SETSIG CAN1, 201, 1;", 3, "expected a database message's signal: _Message.Signal",
           "201"},
          {"SETSIG CAN2, _Engine.Speed, 1;", 5, "", "CAN2"},
          {"SETSIG CAN1, _Engine.Speed;", 1, "SETSIG takes 3 parameters", "SETSIG"},
          {"SETSIG CAN1, _Engine.Speed, 1, 2;", 1, "SETSIG takes 3 parameters", "SETSIG"},
      });
}

// XWAITSIG stores the message, the signal, a row of what it waits for and the time-out; what the
// signal could never hold is refused, and a refused statement leaves no row behind.
TEST(Parser, SignalWaitStoresWhatTheSignalMustHold) {
  // Speed is unsigned with a step of 0.25, Temp is signed with an offset of -40, and Ratio is a
  // float. The three differ in how an expected value becomes bits.
  const std::string dbc =
      "BO_ 201 Engine: 8 X\n"
      " SG_ Speed : 0|16@1+ (0.25,0) [0|0] \"rpm\" X\n"
      " SG_ Temp : 16|8@1- (0.5,-40) [0|0] \"degC\" X\n"
      " SG_ Ratio : 32|32@1+ (1,0) [0|0] \"\" X\n"
      "VAL_ 201 Temp -2 \"Cold, very\" 1 \"Warm\" ;\n"
      "SIG_VALTYPE_ 201 Ratio : 1;\n";
  auto model = ModelWithDatabase(dbc);
  ASSERT_NE(model, nullptr);
  // The eight waits cover the forms an expectation can take: a number, a value name, a range
  // inside or outside its bounds, the wildcard and a variable. Blanks inside a range are allowed,
  // and time-outs of 0 and 4294967295 are the two ends of what is accepted.
  ParseAll(
      *model,
      {"USECAN CAN1;", "XWAITSIG CAN1, _Engine.Speed, 3000.25, 100;",
       "XWAITSIG CAN1, _engine.temp, \"Cold, very\", 0;",
       "XWAITSIG CAN1, _Engine.Speed, [ 2900 .. 3100.1 ], 4294967295;",
       "XWAITSIG CAN1, _Engine.Temp, ]-40..-0.5[, 10;", "XWAITSIG CAN1, _Engine.Ratio, 0.1, 10;",
       "XWAITSIG CAN1, _Engine.Ratio, [0.1..0.2], 10;", "XWAITSIG CAN1, _Engine.Speed, *, 10;",
       "!XWAITSIG CAN1, _Engine.Speed, VAR7, 0x10;"});
  // Starts at 1 to pass over USECAN, so wait i has row i - 1. No row is shared, even between waits
  // on the same signal.
  for (int i = 1; i <= 8; ++i) {
    SCOPED_TRACE(i);
    const Instruction& in = model->code[static_cast<size_t>(i)];
    EXPECT_EQ(in[W_OPCODE], OP_XWAITSIG);
    EXPECT_EQ(in[W_LAST], W_SIGNAL_TIMEOUT);
    EXPECT_EQ(in[W_SIGNAL_EXPECTATION], i - 1);
  }
  // Net, message, signal, row and time-out: the value waited for is not in the instruction itself
  // but in row 0 of signalExpectations.
  EXPECT_EQ(Layout(*model, 1), (Words{6, OP_XWAITSIG, 1, 0, 0, 0, 100, 1}));
  EXPECT_EQ(Layout(*model, 3), (Words{6, OP_XWAITSIG, 1, 0, 0, 2, 4294967295, 1}));
  // The time-out may be hexadecimal here, 0x10 = 16, which WAITDIAG refuses. The leading "!" gives
  // the closing 0.
  EXPECT_EQ(Layout(*model, 8), (Words{6, OP_XWAITSIG, 1, 0, 0, 7, 16, 0}));
  const auto& rows = model->signalExpectations;
  ASSERT_EQ(rows.count, 8);
  EXPECT_EQ(rows[0].want, SignalWant::kBits);
  // On an integer signal a number is turned into raw bits while parsing, as for SETSIG: 3000.25 /
  // 0.25 = 12001.
  EXPECT_EQ(rows[0].lowBits, 12001u);
  EXPECT_STREQ(rows[0].text, "3000.25");
  EXPECT_EQ(rows[1].want, SignalWant::kBits);
  EXPECT_EQ(rows[1].lowBits, 0xFEu);
  EXPECT_STREQ(rows[1].text, "\"Cold, very\"");
  // Bounds need not lie on the signal's step: 3100.1 / 0.25 is no whole number, yet the range is
  // accepted. They are kept as exact decimals, so nothing is rounded before a comparison.
  EXPECT_EQ(rows[2].want, SignalWant::kInside);
  EXPECT_EQ(ExactText(rows[2].low).View(), "2900");
  EXPECT_EQ(ExactText(rows[2].high).View(), "3100.1");
  // The text is kept as the script has it, blanks included, not rebuilt from the bounds.
  EXPECT_STREQ(rows[2].text, "[ 2900 .. 3100.1 ]");
  // Turned-round brackets are recorded in want. The bounds keep their written order, low -40 and
  // high -0.5, and are not swapped to mark the range as open.
  EXPECT_EQ(rows[3].want, SignalWant::kOutside);
  EXPECT_EQ(ExactText(rows[3].low).View(), "-40");
  EXPECT_EQ(ExactText(rows[3].high).View(), "-0.5");
  // A float signal's value and bounds are the IEEE values nearest them.
  EXPECT_EQ(rows[4].want, SignalWant::kValue);
  // 0.1 has no exact binary form, but a float signal has no step to miss, so the number is
  // accepted and becomes 0x3DCCCCCD. The range below takes the same pattern for 0.1 and 0x3E4CCCCD
  // for 0.2.
  EXPECT_EQ(rows[4].lowBits, 0x3DCCCCCDu);
  EXPECT_EQ(rows[5].want, SignalWant::kInside);
  EXPECT_EQ(rows[5].lowBits, 0x3DCCCCCDu);
  EXPECT_EQ(rows[5].highBits, 0x3E4CCCCDu);
  EXPECT_EQ(rows[6].want, SignalWant::kAny);
  EXPECT_EQ(rows[7].want, SignalWant::kCapture);
  // The row keeps the bare number 7 here, not the reference word that V(7) would give.
  EXPECT_EQ(rows[7].variable, 7);

  // Shared by the texts that have none of the accepted forms: unpaired brackets, a missing bound,
  // three dots, "%" before a variable, and hexadecimal.
  const std::string forms =
      "expected a number with optional decimals, a range of them, a value name in double "
      "quotes, * or VARn";
  // The time-out has to be known when the statement is parsed. VAR1 and "*" are refused, although
  // WAITIO takes a variable in that place and SLEEP takes the wildcard.
  const std::string timeout =
      "the time-out, the last parameter, must be a number of ms from 0 to 4294967295";
  // Holds for both kinds of brackets: ]1..0.5[ is refused just like [3100..2900].
  const std::string reversed = "the range's first bound must not be above its second";
  ExpectSignalStatementsRefused(
      *model, "XWAITSIG",
      {
          {"XWAITSIG CAN1, _Engine.Speed, 3000.1, 10;", 3,
           "the signal cannot hold it: not on its step", "3000.1"},
          {"XWAITSIG CAN1, _Engine.Temp, 24, 10;", 3,
           "the signal cannot hold it: outside its raw range", "24"},
          {"XWAITSIG CAN1, _Engine.Temp, \"warm\", 10;", 3, "the signal has no value of this name",
           "\"warm\""},
          {"XWAITSIG CAN1, _Engine.Speed, [3100..2900], 10;", 3, reversed, "[3100..2900]"},
          {"XWAITSIG CAN1, _Engine.Speed, ]1..0.5[, 10;", 3, reversed, "]1..0.5["},
          {"XWAITSIG CAN1, _Engine.Speed, [1..], 10;", 3, forms, "[1..]"},
          {"XWAITSIG CAN1, _Engine.Speed, [1..2[, 10;", 3, forms, "[1..2["},
          {"XWAITSIG CAN1, _Engine.Speed, ]0...2[, 10;", 3, forms, "]0...2["},
          // A comma parts parameters, inside brackets too; an empty parameter is none.
          {"XWAITSIG CAN1, _Engine.Speed, [1,5..2], 10;", 1, "XWAITSIG takes 4 parameters",
           "XWAITSIG"},
          {"XWAITSIG CAN1, _Engine.Speed, %VAR1, 10;", 3, forms, "%VAR1"},
          {"XWAITSIG CAN1, _Engine.Speed, 0x10, 10;", 3, forms, "0x10"},
          {"XWAITSIG CAN1, _Engine.Speed, , 10;", 1, "XWAITSIG takes 4 parameters", "XWAITSIG"},
          {"XWAITSIG CAN1, _Engine.Speed, 1, -1;", 3, timeout, "-1"},
          {"XWAITSIG CAN1, _Engine.Speed, 1, 4294967296;", 3, timeout, "4294967296"},
          {"XWAITSIG CAN1, _Engine.Speed, 1, VAR1;", 3, timeout, "VAR1"},
          {"XWAITSIG CAN1, _Engine.Speed, 1, *;", 3, timeout, "*"},
          {"XWAITSIG CAN1, _Engine.Gear, 1, 10;", 7, "the message has no signal of this name",
           "_Engine.Gear"},
          {"XWAITSIG CAN1, _Engine, 1, 10;", 3,
           "expected a database message's signal: _Message.Signal", "_Engine"},
          {"XWAITSIG CAN2, _Engine.Speed, 1, 10;", 5, "", "CAN2"},
          {"XWAITSIG CAN1, _Engine.Speed, 1;", 1, "XWAITSIG takes 4 parameters", "XWAITSIG"},
      });
  // Still the eight accepted waits. A row left behind by a refused statement would use up room
  // without an instruction that refers to it.
  EXPECT_EQ(rows.count, 8);
}

// XWAITSIG's rows are as many as its instructions can be: a full instruction table refuses the
// next XWAITSIG before its row could be stored past the table's end.
TEST(Parser, SignalWaitRowsFillNoSoonerThanTheInstructions) {
  auto model = ModelWithDatabase("BO_ 201 Engine: 8 X\n SG_ Speed : 0|16@1+ (1,0) [0|0] \"\" X\n");
  ASSERT_NE(model, nullptr);
  testing::ParseAll(*model, {"USECAN CAN1;"});
  // USECAN holds instruction 0, so the loop starts at 1 and adds 2047 waits to fill the 2048
  // places.
  for (int i = 1; i < kMaxInstructions; ++i) {
    ASSERT_TRUE(testing::Parse(*model, "XWAITSIG CAN1, _Engine.Speed, 1, 10;").accepted) << i;
  }
  // One row fewer than there are instructions, so the row table still has room and the refusal
  // that follows must come from the instruction table.
  ASSERT_EQ(model->signalExpectations.count, kMaxInstructions - 1);
  model->currentRow = 12;
  testing::ExpectRejected(
      *model, "XWAITSIG CAN1, _Engine.Speed, 1, 10;",
      testing::ErrorReport(12, "XWAITSIG", 5, "too many instructions (limit is 2048)", "XWAITSIG"));
  EXPECT_EQ(model->signalExpectations.count, kMaxInstructions - 1);
  // Checked when compiling: should the row table ever be made smaller than the instruction table,
  // a script could run out of rows first, and this line stops the build.
  static_assert(kMaxSignalExpectations >= kMaxInstructions);
}

// Every refusal: the statement, what stood before it, and the exact report.
using ErrorCase = testing::RejectionCase;

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, AreReportedAndRejectTheStatement) {
  // 12 is the row that Report writes into the expected text, so the two numbers have to change
  // together.
  testing::ExpectRejected(GetParam(), 12);
}

// The last argument is the text the report quotes, and its form depends on the check. Some quote
// the last parameter with its semicolon, as in "x1;", others without it, as in "VAR1" for SLEEP,
// and a few give a fixed text such as "Last parameter".
std::string Report(const char* mnemonic, int code, const std::string& detail,
                   const std::string& text) {
  return testing::ErrorReport(12, mnemonic, code, detail, text);
}

// An unknown mnemonic is reported under the name of the statement before it: FOO after SLEEP gives
// SLEEP, and NA when nothing came before. A blank before the comma belongs to an IO's name, so
// "IO1 " finds no IO1. A second statement on the same line adds to the parameters of the first,
// which makes READIO's count wrong. ENDCAN also ends the net's diagnostic channel: after a new
// USECAN, DIAGKEEP is refused until another USEDIAG.
INSTANTIATE_TEST_SUITE_P(
    Statements, ParseErrors,
    ::testing::Values(
        ErrorCase{{"USEIO IO1, 4;"}, "READIO IO1, x1;", Report("READIO", 3, "", "x1;")},
        ErrorCase{{}, "FOO 1;", Report("NA", 10, "", "FOO")},
        ErrorCase{{"SLEEP 1;"}, "FOO 1;", Report("SLEEP", 10, "", "FOO")},
        ErrorCase{{}, "! WRITEIO IO1, 1;", Report("NA", 10, "", "")},
        ErrorCase{{}, "NA;", Report("NA", 10, "", "NA")},
        ErrorCase{{"USEIO IO1, 4;"}, "READIO IO1 , 1;", Report("READIO", 4, "", "IO1 ")},
        ErrorCase{{"USEIO IO1, 4;"},
                  "READIO IO1, 1, 2;",
                  Report("READIO", 1, "READIO takes 2 parameters", "READIO")},
        ErrorCase{{"USEIO IO1, 4;"},
                  "READIO IO1, 1; READIO IO2, 1;",
                  Report("READIO", 1, "READIO takes 2 parameters", "READIO")},
        ErrorCase{
            {"USEIO IO1, 4;"}, "READIO IO1, 1 # check;", Report("READIO", 3, "", "1 # check;")},
        ErrorCase{{}, "NOT VAR1;", Report("NOT", 1, "NOT takes 2 parameters", "NOT")},
        ErrorCase{{},
                  "RESETINT INT1, 1, 2;",
                  Report("RESETINT", 1, "RESETINT takes 1 parameter", "RESETINT")},
        ErrorCase{{}, "USEIO IO1, *;", Report("USEIO", 12, "", "IO1")},
        ErrorCase{{}, "USEIO IO1, 0;", Report("USEIO", 3, "size must be 1 to 4", "0;")},
        ErrorCase{{}, "USEIO IO1, 5;", Report("USEIO", 3, "size must be 1 to 4", "5;")},
        ErrorCase{{"USEIO LAMP, 1;"},
                  "WRITEIO LAMP, 300;",
                  Report("WRITEIO", 3, "value must be 0 to 255 for a 1-byte IO", "300;")},
        ErrorCase{{"USEIO LAMP, 1;"},
                  "WRITEIO LAMP, -1;",
                  Report("WRITEIO", 3, "value must be 0 to 255 for a 1-byte IO", "-1;")},
        ErrorCase{{"USEIO W, 2;"},
                  "WRITEIO W, 0x10000;",
                  Report("WRITEIO", 3, "value must be 0 to 65535 for a 2-byte IO", "0x10000;")},
        ErrorCase{{"USEIO LAMP, 1;"},
                  "WAITIO LAMP, 1, -5;",
                  Report("WAITIO", 3, "time-out must not be negative", "-5;")},
        ErrorCase{{"USEIO LAMP, 1;"},
                  "XWAITIO LAMP, 1, -5;",
                  Report("XWAITIO", 3, "time-out must not be negative", "-5;")},
        ErrorCase{{"USEIO LAMP, 1;"}, "READIO LAMP\tX, 1;", Report("READIO", 4, "", "LAMP\tX")},
        ErrorCase{{}, "USEIO IO1, VAR1;", Report("USEIO", 3, "size must be a number, 1 to 4", "")},
        ErrorCase{{"USEIO io1, 1;"}, "USEIO IO1, 2;", Report("USEIO", 6, "IO already open", "IO1")},
        ErrorCase{{"USEIO IO1, 1;", "ENDIO IO1;"}, "ENDIO IO1;", Report("ENDIO", 4, "", "IO1")},
        ErrorCase{{}, "SNDCAN CAN1, 0x100, 1, 2;", Report("SNDCAN", 5, "", "CAN1")},
        ErrorCase{
            {"USECAN CAN1;", "ENDCAN CAN1;"}, "RCVCAN CAN1, 1;", Report("RCVCAN", 5, "", "CAN1")},
        ErrorCase{{},
                  "USECAN NET1;",
                  Report("USECAN", 6, "Net name must start with CAN connected with a number (CAN1)",
                         "NET1")},
        ErrorCase{{}, "USECAN CANx;", Report("USECAN", 3, "", "CANx")},
        ErrorCase{{"USECAN CAN1;"},
                  "WAITCAN CAN1, 0x10, VAR3;",
                  Report("WAITCAN", 3, "the time-out, the last parameter, must be a number",
                         "Last parameter")},
        ErrorCase{{"USECAN CAN1;"}, "SNDCAN CAN1, _NOPE;", Report("SNDCAN", 7, "", "_NOPE")},
        ErrorCase{{"USECAN CAN1;"},
                  "CYCCAN CAN1, -10, 0x100;",
                  Report("CYCCAN", 3, "period must be 0 to 4294967295", "-10")},
        ErrorCase{{"USECAN CAN1;"},
                  "CYCCAN CAN1, 4294967296, 0x100;",
                  Report("CYCCAN", 3, "period must be 0 to 4294967295", "4294967296")},
        ErrorCase{{"USECAN CAN1;"},
                  "CYCCAN CAN1, 10, 0x100, 256;",
                  Report("CYCCAN", 3, "data byte must be 0 to 255", "256;")},
        ErrorCase{{"USECAN CAN1;"},
                  "CYCCAN CAN1, 10;",
                  Report("CYCCAN", 1, "CYCCAN takes 3 to 11 parameters", "CYCCAN")},
        ErrorCase{{"USECAN CAN1;"},
                  "XWAITCAN CAN1, 0x10, VAR3;",
                  Report("XWAITCAN", 3, "the time-out, the last parameter, must be a number",
                         "Last parameter")},
        ErrorCase{{}, "FLUSHCAN CAN1;", Report("FLUSHCAN", 5, "", "CAN1")},
        ErrorCase{{}, "USEDIAG CAN1, 0x7E0, 0x7E8;", Report("USEDIAG", 5, "", "CAN1")},
        ErrorCase{{"USECAN CAN1;"},
                  "USEDIAG CAN1, 0x20000000, 0x7E8;",
                  Report("USEDIAG", 3, "identifier must be 0 to 0x1FFFFFFF", "0x20000000")},
        ErrorCase{{"USECAN CAN1;"},
                  "USEDIAG CAN1, 0x7E0, -1;",
                  Report("USEDIAG", 3, "identifier must be 0 to 0x1FFFFFFF", "-1;")},
        ErrorCase{{"USECAN CAN1;"},
                  "USEDIAG CAN1, 0x7E0, 0x7E8, 256;",
                  Report("USEDIAG", 3, "padding byte must be 0 to 255", "256;")},
        ErrorCase{{"USECAN CAN1;"},
                  "USEDIAG CAN1, 0x7E0, 0x7E8, 0, -5;",
                  Report("USEDIAG", 3, "P2* must be 0 to 4294967295", "-5;")},
        ErrorCase{{"USECAN CAN1;"},
                  "USEDIAG CAN1, 0x7E0, 0x7E0;",
                  Report("USEDIAG", 3, "response id must differ from request id", "0x7E0;")},
        ErrorCase{{"USECAN CAN1;"},
                  "USEDIAG CAN1, 0x7E0;",
                  Report("USEDIAG", 1, "USEDIAG takes 3 to 7 parameters", "USEDIAG")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SNDDIAG CAN1, 0x22, 0x100;",
                  Report("SNDDIAG", 3, "data byte must be 0 to 255", "0x100;")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SNDDIAG CAN1;",
                  Report("SNDDIAG", 1, "SNDDIAG takes 2 to 11 parameters", "SNDDIAG")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SNDDIAG CAN1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11;",
                  Report("SNDDIAG", 1, "SNDDIAG takes 2 to 11 parameters", "SNDDIAG")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "WAITDIAG CAN1, 0x62, 256, 500;",
                  Report("WAITDIAG", 3, "data byte must be 0 to 255", "256")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "WAITDIAG CAN1, 0x62, VAR1;",
                  Report("WAITDIAG", 3, "the time-out, the last parameter, must be a number",
                         "Last parameter")},
        // A forgotten time-out must not turn the last expected byte into one.
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "WAITDIAG CAN1, 0x62, 0x31;",
                  Report("WAITDIAG", 3,
                         "time-out written in hexadecimal: is the time-out missing? Write it in "
                         "decimal",
                         "0x31")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "WAITDIAG CAN1, {62 F1 90};",
                  Report("WAITDIAG", 1,
                         "a byte string takes one time-out after it: is the time-out missing?",
                         "WAITDIAG")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "WAITDIAG CAN1, {62 F1 90}, 500, 1;",
                  Report("WAITDIAG", 1,
                         "a byte string takes one time-out after it: is the time-out missing?",
                         "WAITDIAG")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SNDDIAG CAN1, {22 F1 90}, 1;",
                  Report("SNDDIAG", 1, "nothing may follow a request's byte string", "SNDDIAG")},
        ErrorCase{
            {"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
            "WAITDIAG CAN1, 0x62, {F1 90}, 500;",
            Report("WAITDIAG", 3, "a byte string must come directly after the net", "{F1 90}")},
        ErrorCase{{"USECAN CAN1;"},
                  "SNDCAN CAN1, {22 F1};",
                  Report("SNDCAN", 3, "SNDCAN takes no byte string", "{22 F1}")},
        ErrorCase{{}, "SET VAR1, {22};", Report("SET", 3, "SET takes no byte string", "{22}")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SNDDIAG CAN1, {22 \"a, b\" 3};",
                  Report("SNDDIAG", 3, "hexadecimal digits come in pairs, one pair a byte", "3")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SNDDIAG CAN1, {22 *};",
                  Report("SNDDIAG", 3, "a request holds bytes, text and VARn:k only", "*")},
        // An identifier wider than 32 bits would be cut to another one.
        ErrorCase{{"USECAN CAN1;"},
                  "SNDCAN CAN1, 0x100000123, 1;",
                  Report("SNDCAN", 3, "identifier must be 0 to 0xFFFFFFFF", "0x100000123")},
        ErrorCase{{"USECAN CAN1;"},
                  "WAITCAN CAN1, -1, 500;",
                  Report("WAITCAN", 3, "identifier must be 0 to 0xFFFFFFFF", "-1")},
        ErrorCase{{"USECAN CAN1;"},
                  "XWAITCAN CAN1, 0x400000000, 500;",
                  Report("XWAITCAN", 3, "identifier must be 0 to 0xFFFFFFFF", "0x400000000")},
        ErrorCase{{"USECAN CAN1;"},
                  "RCVCAN CAN1, 0x200000010;",
                  Report("RCVCAN", 3, "identifier must be 0 to 0xFFFFFFFF", "0x200000010;")},
        ErrorCase{{"USECAN CAN1;"},
                  "CYCCAN CAN1, 100, 0x100000000, 1;",
                  Report("CYCCAN", 3, "identifier must be 0 to 0xFFFFFFFF", "0x100000000")},
        ErrorCase{{"USECAN CAN1;"},
                  "RCVID CAN1, 0x100, 0x1FFFFFFFF;",
                  Report("RCVID", 3, "identifier must be 0 to 0xFFFFFFFF", "0x1FFFFFFFF;")},
        ErrorCase{{"USECAN CAN1;"},
                  "RCVMSK CAN1, 0x100000000;",
                  Report("RCVMSK", 3, "identifier must be 0 to 0xFFFFFFFF", "0x100000000;")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SECACCESS CAN1, 0x02;",
                  Report("SECACCESS", 3, "access level must be odd, 0x01 to 0x7D", "0x02;")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SECACCESS CAN1, 0x7F;",
                  Report("SECACCESS", 3, "access level must be odd, 0x01 to 0x7D", "0x7F;")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SECACCESS CAN1, *;",
                  Report("SECACCESS", 3, "access level must be odd, 0x01 to 0x7D", "*;")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SECACCESS CAN1, 0x01, 5;",
                  Report("SECACCESS", 3, "the variant is a byte string in braces", "5;")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SECACCESS CAN1, {01};",
                  Report("SECACCESS", 3, "a byte string must come after the access level", "{01}")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "SECACCESS CAN1, 0x01, {*};",
                  Report("SECACCESS", 3, "a request holds bytes, text and VARn:k only", "*")},
        ErrorCase{{}, "SECACCESS CAN1, 0x01;", Report("SECACCESS", 5, "", "CAN1")},
        // A diagnostic instruction without a channel above could only fail when it runs.
        ErrorCase{
            {"USECAN CAN1;"},
            "SNDDIAG CAN1, 0x22, 0xF1, 0x90;",
            Report("SNDDIAG", 6, "no USEDIAG on this net above: open its channel first", "CAN1")},
        ErrorCase{
            {"USECAN CAN1;", "USECAN CAN2;", "USEDIAG CAN2, 0x7E0, 0x7E8;"},
            "WAITDIAG CAN1, 500;",
            Report("WAITDIAG", 6, "no USEDIAG on this net above: open its channel first", "CAN1")},
        ErrorCase{
            {"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;", "ENDCAN CAN1;", "USECAN CAN1;"},
            "DIAGKEEP CAN1, 100;",
            Report("DIAGKEEP", 6, "no USEDIAG on this net above: open its channel first", "CAN1")},
        ErrorCase{
            {"USECAN CAN1;"},
            "SECACCESS CAN1, 0x01;",
            Report("SECACCESS", 6, "no USEDIAG on this net above: open its channel first", "CAN1")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "DIAGKEEP CAN1, -1;",
                  Report("DIAGKEEP", 3, "period must be 0 to 4294967295", "-1;")},
        ErrorCase{{"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                  "DIAGKEEP CAN1;",
                  Report("DIAGKEEP", 1, "DIAGKEEP takes 2 parameters", "DIAGKEEP")},
        ErrorCase{{"USECAN CAN1;"},
                  "USEDIAG CAN1, 0x7E0, 0x7E8, 0, 0, 256;",
                  Report("USEDIAG", 3, "block size must be 0 to 255", "256;")},
        ErrorCase{{"USECAN CAN1;"},
                  "USEDIAG CAN1, 0x7E0, 0x7E8, 0, 0, 0, 0xFA;",
                  Report("USEDIAG", 3,
                         "STmin must be 0 to 0x7F (ms) or 0xF1 to 0xF9 (100 to 900 us)", "0xFA;")},
        ErrorCase{{"USECAN CAN1;"},
                  "USEDIAG CAN1, 0x7E0, 0x7E8, 0, 0, 0, 0x80;",
                  Report("USEDIAG", 3,
                         "STmin must be 0 to 0x7F (ms) or 0xF1 to 0xF9 (100 to 900 us)", "0x80;")},
        ErrorCase{{}, "SLEEP VAR1;", Report("SLEEP", 3, "", "VAR1")},
        ErrorCase{{}, "LOG a, b;", Report("LOG", 3, "", "b;")},
        ErrorCase{{}, "SET %VAR1, 5;", Report("SET", 17, "Can not use % in assignment", "%VAR1")},
        ErrorCase{{}, "SET 5, 1;", Report("SET", 17, "", "5")},
        ErrorCase{{},
                  "USEMEM flash.bin, 1, 1024, 256;",
                  Report("USEMEM", 20, "expected \"|\"", "flash.bin")},
        ErrorCase{{},
                  "USEMEM f|M, VAR1, 1024, 256;",
                  Report("USEMEM", 3, "type, size and block size must be numbers", "")},
        ErrorCase{{}, "READMEM NOPE, 0, 1, 1;", Report("READMEM", 6, "memory not defined", "NOPE")},
        ErrorCase{{"USE485 RS485_NET1;"},
                  "USE485 RS485_NET1;",
                  Report("USE485", 6, "RS485 net already open", "RS485_NET1")},
        ErrorCase{{}, "SND485 RS485_NET2, 1, 1;", Report("SND485", 27, "", "RS485_NET2")},
        ErrorCase{{},
                  "USE485 NET1;",
                  Report("USE485", 6,
                         "Net name must start with RS485_NET connected with a number (RS485_NET1)",
                         "NET1")},
        ErrorCase{
            {"USERTC RTC1;"}, "USERTC rtc1;", Report("USERTC", 6, "RTC already open", "rtc1")},
        ErrorCase{{"USEINT I1;"}, "USEINT I1;", Report("USEINT", 6, "", "I1")},
        ErrorCase{{}, "SETINT I1;", Report("SETINT", 4, "", "I1")},
        ErrorCase{{}, "GETRTC R1, 1, 2;", Report("GETRTC", 4, "", "R1")},
        ErrorCase{{}, "READIO , 5;", Report("READIO", 1, "READIO takes 2 parameters", "READIO")},
        // A "-" after a digit: a range of values is no number.
        ErrorCase{{"USEIO SUPPLY, 2;"},
                  "READIO SUPPLY, 11500-12500;",
                  Report("READIO", 3, "", "11500-12500;")},
        ErrorCase{{}, "SET VAR1, 10-;", Report("SET", 3, "", "10-;")},
        // Data bytes that are numbers must fit in a byte.
        ErrorCase{{"USECAN CAN1;"},
                  "SNDCAN CAN1, 0x100, 0x1FF;",
                  Report("SNDCAN", 3, "data byte must be 0 to 255", "0x1FF;")},
        ErrorCase{{"USECAN CAN1;"},
                  "SNDCAN CAN1, 0x100, 1, -1, 2;",
                  Report("SNDCAN", 3, "data byte must be 0 to 255", "-1")},
        ErrorCase{{"USECAN CAN1;"},
                  "WAITCAN CAN1, 0x10, 256, 500;",
                  Report("WAITCAN", 3, "data byte must be 0 to 255", "256")},
        ErrorCase{{"USECAN CAN1;"},
                  "RCVCAN CAN1, 0x10, 1, 300;",
                  Report("RCVCAN", 3, "data byte must be 0 to 255", "300;")},
        // Limits that a statement must respect.
        ErrorCase{{}, "USECAN CAN8;", Report("USECAN", 3, "net number must be 0 to 7", "CAN8")},
        ErrorCase{{}, "USECAN CAN-1;", Report("USECAN", 3, "net number must be 0 to 7", "CAN-1")},
        ErrorCase{{}, "USECAN CAN*;", Report("USECAN", 3, "net number must be 0 to 7", "CAN*")},
        ErrorCase{{},
                  "USE485 RS485_NET12;",
                  Report("USE485", 3, "net number must be 0 to 11", "RS485_NET12")},
        ErrorCase{
            {}, "USEMEM f|M, 1, 1024, 0;", Report("USEMEM", 3, "block size must not be 0", "f|M")},
        ErrorCase{{},
                  "USEMEM f|M, 1, 4096, 2;",
                  Report("USEMEM", 3, "too many blocks (limit is 1024)", "f|M")},
        ErrorCase{{"USEMEM f|M, 1, 4096, 256;"},
                  "WRITEMEM M, 0, 1, 1025;",
                  Report("WRITEMEM", 3, "length must be 0 to 1024", "M")},
        ErrorCase{
            {},
            "USEIO " + std::string(32, 'N') + ", 1;",
            Report("USEIO", 6, "name too long (limit is 31 characters)", std::string(32, 'N'))},
        ErrorCase{{},
                  "SLEEP " + std::string(256, '1') + ";",
                  Report("SLEEP", 6, "first parameter too long (limit is 255 characters)",
                         std::string(256, '1') + ";")},
        ErrorCase{{"USECAN CAN1;"},
                  "SNDCAN CAN1, _" + std::string(31, 'M') + ";",
                  Report("SNDCAN", 6, "name too long (limit is 31 characters)",
                         "_" + std::string(31, 'M'))},
        ErrorCase{{},
                  "LOG $VAR1 $VAR2 $VAR3 $VAR4 $VAR5 $VAR6 $VAR7 $VAR8 $VAR9 $VAR10 $VAR11;",
                  Report("LOG", 6, "too many variables in LOG text (limit is 10)",
                         "$VAR1 $VAR2 $VAR3 $VAR4 $VAR5 $VAR6 $VAR7 $VAR8 $VAR9 $VAR10 $VAR11")}));

// A USEDIAG the parser refused opens no channel for the statements after it.
TEST(Parser, ARefusedUseDiagOpensNoChannel) {
  auto model = NewProgramModel();
  testing::ParseAll(*model, {"USECAN CAN1;"});
  // The request and response identifiers are equal, which is the reason for the refusal. The net
  // stays open, so the next statement can fail for want of a channel alone.
  EXPECT_FALSE(Parse(*model, "USEDIAG CAN1, 0x7E0, 0x7E0;").accepted);
  const testing::ParseResult r = Parse(*model, "SNDDIAG CAN1, 0x22;");
  EXPECT_FALSE(r.accepted);
  // Looks for part of the report, because the reason matters here and not the row or the exact
  // wording around it.
  EXPECT_NE(r.output.find("no USEDIAG on this net above"), std::string::npos) << r.output;
}

TEST(Parser, WarnsAboutMemoryLengthsAboveFour) {
  auto model = NewProgramModel();
  ParseAll(*model, {"USEMEM flash.bin|FLASH, 1, 1024, 256;"});
  model->currentRow = 3;
  testing::ParseResult r = Parse(*model, "READMEM FLASH, 0, VAR1, 8;");
  EXPECT_TRUE(r.accepted);
  // The output has the form of an error report, yet the statement was accepted: a length of 8 is
  // worth a warning and no refusal. The instruction count below confirms that READMEM was stored.
  EXPECT_EQ(r.output,
            "On row 3, Error(1): (READMEM). ERROR 1: Wrong number of parameters SIZE > 4 - "
            "[parse error on 8]\n");
  EXPECT_EQ(model->instructionCount, 2);
}

TEST(Parser, DefinitionsFollowTheScriptText) {
  auto model = NewProgramModel();
  // ENDIO closes IO1 but keeps its entry, so opening the name again adds entry 1 with size 2.
  // Instructions refer to entries by index, and reusing entry 0 would change what the earlier ones
  // refer to. ENDMEM differs: it gives the last memory's place back.
  ParseAll(*model, {"USEIO IO1, 1;", "ENDIO IO1;", "USEIO IO1, 2;", "READIO IO1, 1;"});
  EXPECT_EQ(model->ios.count, 2);
  EXPECT_EQ(model->code[3][W_TARGET], 1);  // the new entry, not the closed one
}

TEST(Parser, FiStillClosesItsBlockWhenTheTableIsFull) {
  auto model = NewProgramModel();
  ParseAll(*model, {"IF VAR1 == 1;"});
  // Starts at 1 because the IF already took instruction 0; after the loop all 2048 places are in
  // use.
  for (int i = 1; i < kMaxInstructions; ++i)
    ASSERT_TRUE(Parse(*model, "SLEEP 1;").accepted);
  // FI stores no instruction of its own, so a full table is no obstacle. It completes the IF by
  // writing the jump target into that earlier instruction.
  testing::ParseResult r = Parse(*model, "FI;");
  EXPECT_TRUE(r.accepted) << r.output;
  // The target is the index after the last stored instruction, here 2048, so a false condition
  // leads past the end of the code. Whoever follows it must allow for an index that is not in the
  // table.
  EXPECT_EQ(model->code[0][W_IF_FALSE_TARGET], kMaxInstructions);
}

}  // namespace
}  // namespace kaprel

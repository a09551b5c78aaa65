// Every fixed capacity: filled to its limit, then one past it. The statement past the limit is
// refused with a clear report and nothing beyond the limit is stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/can_messages.h"
#include "script/catalogue.h"
#include "test_support.h"

namespace kaprel {
namespace {

using testing::Parse;

// Row 12 is fixed here, so a test that compares with this text must set currentRow to 12 before
// the statement that is refused.
std::string Report(const char* mnemonic, int code, const std::string& detail,
                   const std::string& text) {
  return testing::ErrorReport(12, mnemonic, code, detail, text);
}

// One table or list of the model and how to fill it. The setup runs first and must not add to what
// stored counts; fill then runs fillCount times, after which stored must equal limit, and next
// must be refused with exactly this report.
struct Capacity {
  std::string name;
  std::vector<std::string> setup;
  std::vector<std::string> fill;  // cycled; "%d" takes the statement's number
  // Equals limit where one statement takes one place; the byte pool needs just 17 statements for
  // its 65536 bytes.
  int fillCount;
  std::string next;
  std::string report;
  // Reads the fill level straight from the model. It is a plain function pointer, so the lambdas
  // in the table below must capture nothing.
  int32_t (*stored)(const ProgramModel&);
  int32_t limit;
};

// Replaces the first "%d" alone; a pattern without one comes back unchanged. The numbers matter
// where a name may not be open twice, as with USEIO, USEINT and USERTC.
std::string Numbered(const std::string& pattern, int n) {
  std::string text = pattern;
  size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(n));
  return text;
}

// Sixteen requests of 4095 bytes and one of 16: the byte strings' pool, filled.
std::vector<std::string> FillingTheBytePool() {
  // Two digits make one byte: 16 * 4095 + 16 = 65520 + 16 = 65536, exactly the limit. Seventeen
  // strings stay far below the 1024 that the string table holds, so it is the pool that runs out.
  std::vector<std::string> fill(16, "SNDDIAG CAN1, {" + std::string(2 * 4095, '5') + "};");
  fill.push_back("SNDDIAG CAN1, {" + std::string(2 * 16, '5') + "};");
  return fill;
}

class Capacities : public ::testing::TestWithParam<Capacity> {};

TEST_P(Capacities, RefuseWhatExceedsThem) {
  const Capacity& c = GetParam();
  auto model = NewProgramModel();
  testing::ParseAll(*model, c.setup);
  // The counter numbers the statement and picks its pattern: with two patterns, an even i takes
  // the first and an odd i the second.
  for (int i = 0; i < c.fillCount; ++i) {
    const std::string statement = Numbered(c.fill[static_cast<size_t>(i) % c.fill.size()], i);
    testing::ParseResult r = Parse(*model, statement);
    ASSERT_TRUE(r.accepted) << statement << "\n" << r.output;
  }
  // Without this check, a fill statement that is accepted but takes no place would go unnoticed
  // here and only confuse the refusal below.
  ASSERT_EQ(c.stored(*model), c.limit);
  model->currentRow = 12;
  testing::ExpectRejected(*model, c.next, c.report);
  EXPECT_EQ(c.stored(*model), c.limit);
}

// OpenBlocks alternates IF and FOR, so its 256 open blocks are 128 of each kind. Both lists are
// then full too, and the report about open blocks shows that the shared stack is checked first.
// The byte string cases open a net and a diagnostic channel because SNDDIAG needs both. BREAK and
// CONT stay pending while their FOR is open, which lets them pile up. A range refused inside a
// condition yields two reports, one for the range and one for the IF.
INSTANTIATE_TEST_SUITE_P(
    Tables, Capacities,
    ::testing::Values(
        Capacity{"Instructions",
                 {},
                 {"SLEEP 1;"},
                 kMaxInstructions,
                 "SET VAR1, 1;",
                 Report("SET", 17, "too many instructions (limit is 2048)", "SET"),
                 [](const ProgramModel& m) { return m.instructionCount; },
                 kMaxInstructions},
        Capacity{"IoDefinitions",
                 {},
                 {"USEIO IO%d, 1;"},
                 kMaxDefinitions,
                 "USEIO IOX, 1;",
                 Report("USEIO", 4, "too many IO definitions (limit is 256)", "IOX"),
                 [](const ProgramModel& m) { return m.ios.count; },
                 kMaxDefinitions},
        Capacity{"Interrupts",
                 {},
                 {"USEINT I%d;"},
                 kMaxDefinitions,
                 "USEINT IX;",
                 Report("USEINT", 4, "too many interrupts (limit is 256)", "IX"),
                 [](const ProgramModel& m) { return m.interrupts.count; },
                 kMaxDefinitions},
        Capacity{"Clocks",
                 {},
                 {"USERTC R%d;"},
                 kMaxDefinitions,
                 "USERTC RX;",
                 Report("USERTC", 4, "too many RTC definitions (limit is 256)", "RX"),
                 [](const ProgramModel& m) { return m.clocks.count; },
                 kMaxDefinitions},
        Capacity{"Memories",
                 {},
                 {"USEMEM f|M%d, 1, 1, 1;"},
                 kMaxDefinitions,
                 "USEMEM f|MX, 1, 1, 1;",
                 Report("USEMEM", 6, "too many memories (limit is 256)", "f|MX"),
                 [](const ProgramModel& m) { return m.memories.count; },
                 kMaxDefinitions},
        Capacity{"LogTexts",
                 {},
                 {"LOG %d;"},
                 kMaxDefinitions,
                 "LOG x;",
                 Report("LOG", 6, "too many LOG texts (limit is 256)", "x"),
                 [](const ProgramModel& m) { return m.logTexts.count; },
                 kMaxDefinitions},
        Capacity{"Ranges",
                 {},
                 {"SET VAR1, [1..%d];"},
                 kMaxDefinitions,
                 "SET VAR1, [1..2];",
                 Report("SET", 3, "too many ranges (limit is 256)", "[1..2];"),
                 [](const ProgramModel& m) { return m.ranges.count; },
                 kMaxDefinitions},
        Capacity{"ByteStrings",
                 {"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                 {"SNDDIAG CAN1, {22};"},
                 kMaxByteStrings,
                 "SNDDIAG CAN1, {22};",
                 Report("SNDDIAG", 3, "too many byte strings (limit is 1024)", "{22}"),
                 [](const ProgramModel& m) { return m.byteStrings.strings.count; },
                 kMaxByteStrings},
        Capacity{"ByteStringBytes",
                 {"USECAN CAN1;", "USEDIAG CAN1, 0x7E0, 0x7E8;"},
                 FillingTheBytePool(),
                 17,
                 "SNDDIAG CAN1, {22};",
                 Report("SNDDIAG", 3, "too many bytes in byte strings (limit is 65536)", "2"),
                 [](const ProgramModel& m) { return m.byteStrings.used; },
                 kByteStringElements},
        Capacity{"RangesInConditions",
                 {},
                 {"SET VAR1, [1..%d];"},
                 kMaxDefinitions,
                 "IF VAR1 <> [1..2];",
                 Report("IF", 18, "too many ranges (limit is 256)", "[1..2]") +
                     Report("IF", 6, "", "VAR1 "),
                 [](const ProgramModel& m) { return m.ranges.count; },
                 kMaxDefinitions},
        Capacity{"OpenIfs",
                 {},
                 {"IF VAR1 == 1;"},
                 kBlockListCapacity,
                 "IF VAR1 == 2;",
                 Report("IF", 13, "too many open IF blocks (limit is 128)", ""),
                 [](const ProgramModel& m) { return m.blocks.ifs.depth; },
                 kBlockListCapacity},
        Capacity{"OpenFors",
                 {},
                 {"FOR VAR1 IN 1 TO 2;"},
                 kBlockListCapacity,
                 "FOR VAR2 < 3;",
                 Report("FOR", 14, "too many open FOR blocks (limit is 128)", ""),
                 [](const ProgramModel& m) { return m.blocks.fors.depth; },
                 kBlockListCapacity},
        Capacity{"OpenBlocks",
                 {},
                 {"IF VAR1 == 1;", "FOR VAR1 IN 1 TO 2;"},
                 kBlockStackCapacity,
                 "IF VAR1 == 1;",
                 Report("IF", 13, "too many open blocks (limit is 256)", ""),
                 [](const ProgramModel& m) { return m.blocks.blocks.depth; },
                 kBlockStackCapacity},
        Capacity{"PendingBreaks",
                 {"FOR VAR1 IN 1 TO 2;"},
                 {"BREAK;"},
                 kBlockListCapacity,
                 "BREAK;",
                 Report("BREAK", 14, "too many BREAK statements (limit is 128)", ""),
                 [](const ProgramModel& m) { return m.blocks.breaks.depth; },
                 kBlockListCapacity},
        Capacity{"PendingConts",
                 {"FOR VAR1 IN 1 TO 2;"},
                 {"CONT;"},
                 kBlockListCapacity,
                 "CONT;",
                 Report("CONT", 14, "too many CONT statements (limit is 128)", ""),
                 [](const ProgramModel& m) { return m.blocks.conts.depth; },
                 kBlockListCapacity}),
    [](const ::testing::TestParamInfo<Capacity>& info) { return info.param.name; });

// TEST builds on the plain gtest base class, not on the Capacities fixture above; the prefix
// "Tables/" of the instantiation keeps the two suites' names apart.
TEST(Capacities, TextsAtTheirLimitAreKeptWhole) {
  auto model = NewProgramModel();
  const std::string name31(31, 'N');
  const std::string text255 = std::string(254, 'x') + "y";
  // USEMEM's file and memory name share one first parameter, so they are measured together: 100 +
  // 1 for the "|" + 154 = 255.
  testing::ParseAll(
      *model, {"USEIO " + name31 + ", 1;", "LOG " + text255 + ";",
               "USEMEM " + std::string(100, 'f') + "|" + std::string(154, 'm') + ", 1, 1, 1;"});
  EXPECT_EQ(std::string(model->ios[0].name), name31);
  EXPECT_EQ(std::string(model->logTexts[0].data()), text255);
  EXPECT_EQ(std::string(model->memories[0].memoryName), std::string(154, 'm'));
  // One character more is refused, not cut: 32 for a name and 256 for a first parameter. The
  // counts below stay at 1.
  EXPECT_FALSE(Parse(*model, "USEIO " + name31 + "M, 1;").accepted);
  EXPECT_FALSE(Parse(*model, "LOG " + text255 + "z;").accepted);
  EXPECT_EQ(model->ios.count, 1);
  EXPECT_EQ(model->logTexts.count, 1);
}

TEST(Capacities, TwelveOperandsAtMost) {
  auto model = NewProgramModel();
  // A message's numbers take the place of its name, so one name can bring many operands. The clock
  // and _TEN make 11 parameters, the most GETRTC takes; _TWELVE would make 13.
  const std::string twelve = "_TWELVE 1 2 3 4 5 6 7 8 9 10 11 12\n_TEN 1 2 3 4 5 6 7 8 9 10\n";
  ParseErrors errors;
  LoadCanMessageText(*model, twelve.data(), twelve.size(), errors);
  testing::ParseAll(*model, {"USERTC R;", "GETRTC R, _TEN;", "USECAN CAN1;"});
  EXPECT_EQ(model->lines[1].parameterCount, 11);
  // raw leaves out the first parameter, so index 9 is the tenth operand.
  EXPECT_EQ(model->lines[1].raw[9], 10);
  model->currentRow = 12;
  testing::ParseResult r = Parse(*model, "GETRTC R, _TWELVE;");
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.output, Report("GETRTC", 1, "GETRTC takes 3 to 11 parameters", "GETRTC"));
  // The number of parameters is checked before the rule on what may follow a message name, so the
  // report is about the count although the 5 breaks that rule too.
  r = Parse(*model, "SNDCAN CAN1, _TWELVE, 5;");
  EXPECT_EQ(r.output, Report("SNDCAN", 1, "SNDCAN takes 2 to 10 parameters", "SNDCAN"));
  EXPECT_EQ(model->instructionCount, 3);
}

}  // namespace
}  // namespace kaprel

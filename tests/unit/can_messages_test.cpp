/*
 * Feeds CAN message texts to the loader from memory and checks both the definitions left in the
 * model and the exact error reports. Each test builds its own model, so nothing carries over
 * between tests, while two loads into one model share its table. The loading helper returns the
 * printed errors and the reporting helper builds the expected ones, so one string comparison
 * covers the code, the detail and the offending text, and an empty string means that no error was
 * added.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/can_messages.h"
#include "script/catalogue.h"
#include "test_support.h"

namespace kaprel {
namespace {

std::string Load(ProgramModel& model, const std::string& text) {
  ParseErrors errors;
  LoadCanMessageText(model, text.data(), text.size(), errors);
  return testing::Printed(errors);
}

std::string Report(int code, const std::string& detail, const std::string& text) {
  // The row and mnemonic are the same for each bad line of a message file: a fault on its second
  // line is still reported under row 1 and NA.
  return testing::ErrorReport(1, "NA", code, detail, text);
}

TEST(CanMessageFile, ReadsDefinitionsCommentsAndSeparators) {
  auto m = NewProgramModel();
  std::string out = Load(*m,
                         "# motor messages\r\n"
                         "_START 0x100, 1, 2, 3\n"
                         "\n"
                         "   # indented comment\n"
                         "_PING;0x7DF;%VAR5,,; *\r"
                         "_A\t0x10\n"
                         "_EMPTY\n");
  EXPECT_EQ(out, "");
  ASSERT_EQ(m->canMessages.count, 4);
  const CanMessageDef& start = m->canMessages[0];
  EXPECT_STREQ(start.name, "_START");
  ASSERT_EQ(start.valueCount, 4);
  EXPECT_EQ(start.values[0], 0x100);
  EXPECT_EQ(start.values[3], 3);
  const CanMessageDef& ping = m->canMessages[1];
  // The run `,,; ` counts as one separator, so the line has three values and no empty ones.
  ASSERT_EQ(ping.valueCount, 3);
  EXPECT_EQ(ping.values[1], VariableWord(5, false));
  EXPECT_EQ(ping.values[2], kWildcard);
  EXPECT_STREQ(m->canMessages[2].name, "_A\t0x10");  // a tab is no separator
  EXPECT_EQ(m->canMessages[2].valueCount, 0);
  EXPECT_EQ(m->canMessages[3].valueCount, 0);
}

TEST(CanMessageFile, ReportsBadLinesAndValues) {
  auto m = NewProgramModel();
  std::string out = Load(*m,
                         "_OK 1\n"
                         "START 1\n"
                         "_NEXT 2\n"
                         "_BAD 1, VAR100, 3\n"
                         "_NEVER 4\n");
  // The two faults differ in reach. A name without the leading underscore costs its own line, so
  // _NEXT still loads; a bad value ends the reading, so _NEVER adds neither a definition nor a
  // report.
  EXPECT_EQ(out, Report(7, "IN -msg FILE", "START") + Report(3, "IN -msg FILE", "VAR100"));
  ASSERT_EQ(m->canMessages.count, 2);  // the bad definition and the rest of the file are gone
  EXPECT_STREQ(m->canMessages[1].name, "_NEXT");
}

TEST(CanMessageFile, ALineOfSeparatorsEndsTheFile) {
  auto m = NewProgramModel();
  Load(*m, "_A 1\n ;\n_B 2\n");
  EXPECT_EQ(m->canMessages.count, 1);
}

TEST(CanMessageFile, RefusesWhatTheRecordCannotHold) {
  auto m = NewProgramModel();
  // The underscore and 31 letters make 32 characters, one more than fits.
  const std::string longName = "_" + std::string(31, 'N');
  std::string out = Load(*m, longName + " 1\n_THIRTEEN 1 2 3 4 5 6 7 8 9 10 11 12 13\n" +
                                 "_TWELVE 1 2 3 4 5 6 7 8 9 10 11 12\n");
  EXPECT_EQ(out, Report(7, "name longer than 31 characters", longName) +
                     Report(3, "more than 12 values", "_THIRTEEN"));
  ASSERT_EQ(m->canMessages.count, 1);
  EXPECT_EQ(m->canMessages[0].valueCount, 12);
}

TEST(CanMessageFile, AFullTableEndsEveryLaterFile) {
  auto m = NewProgramModel();
  std::string many;
  for (int i = 0; i < kMaxCanMessages; ++i)
    many += "_M" + std::to_string(i) + " " + std::to_string(i) + "\n";
  EXPECT_EQ(Load(*m, many), "");
  EXPECT_EQ(m->canMessages.count, kMaxCanMessages);
  // The comment line passes even with a full table. _X is reported and ends the load, so _Y brings
  // no second report.
  EXPECT_EQ(Load(*m, "# fine\n_X 1\n_Y 2\n"),
            Report(7, "too many CAN messages (limit is 2048)", "_X"));
  EXPECT_EQ(m->canMessages.count, kMaxCanMessages);
}

TEST(CanMessageFile, OnlyTheFirst32768BytesCount) {
  auto m = NewProgramModel();
  std::string text = "_A 1\n" + std::string(kCanMessageFileBytes - 5, '#') + "_B 2\n";
  Load(*m, text);
  EXPECT_EQ(m->canMessages.count, 1);
}

TEST(CanMessageLookup, IgnoresCaseAndTakesTheFirstDefinition) {
  auto m = NewProgramModel();
  Load(*m, "_START 0x100 1\n_start 0x200\n");
  ParsedLine line{};
  line.parameterCount = 1;
  ParseErrors errors;
  // The result is the 1 already in parameterCount plus the two values of the first definition. The
  // values go into raw from index 0.
  EXPECT_EQ(FindCanMessage(*m, line, "_Start", errors), 3);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(line.raw[0], 0x100);
  EXPECT_EQ(line.raw[1], 1);

  ParsedLine other{};
  EXPECT_EQ(FindCanMessage(*m, other, "_STOP", errors), -1);
  EXPECT_EQ(testing::Printed(errors), Report(7, "", "_STOP"));
}

}  // namespace
}  // namespace kaprel

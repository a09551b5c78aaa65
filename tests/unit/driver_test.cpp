/*
 * Drives the program from command line to exit status and checks what it prints, writes and leaves
 * on disk. A fixture moves each test into a fresh temporary folder, so scripts, message files and
 * logs can be named relatively. One group of tests passes recording doubles as the phases and then
 * inspects a shared record of statements and executed indices; the other passes the real phases,
 * where parse errors, verdicts or the exit status matter. Expected texts are compared mostly
 * character for character, so a change of wording or row counting in the driver shows up here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "platform/platform.h"
#include "script/catalogue.h"
#include "test_support.h"

namespace kaprel {
namespace {

// Test doubles of the phases the driver runs: they record what reached them.
struct Recorded {
  // A statement is appended before the prefixes are tried, so refused statements are in this list
  // too.
  std::vector<std::pair<int, std::string>> statements;  // row, text
  // This is input rather than record: a test fills it after SetUp and before the run to choose
  // which statements the parser double refuses.
  std::vector<std::string> rejectPrefixes;
  std::vector<uint32_t> executed;
  int initialised = 0;
  IoWait ioWait;
};
// The doubles are plain functions without an object to hold state, so they share this global. Runs
// within one test add to it; only SetUp empties it.
Recorded recorded;

// Stands in for the parser. It notes the row the driver has set and the text, then returns false
// for a statement to be counted as an error, or appends one entry to the model's table and returns
// true. A refused statement leaves instructionCount untouched.
bool RecordStatement(ProgramModel& model, char* statement, ParseErrors&) {
  recorded.statements.emplace_back(model.currentRow, statement);
  for (const std::string& prefix : recorded.rejectPrefixes) {
    // rfind with start position 0 can only match at the front, so this is a starts-with test:
    // "BAD" refuses "BAD 1;" but not "GOOD;".
    if (std::string(statement).rfind(prefix, 0) == 0) return false;
  }
  // Every accepted statement takes an entry, as a SLEEP 1 would.
  Instruction& in = model.code[static_cast<size_t>(model.instructionCount)];
  // Word 0 holds the index of the entry's last word, and the dump prints up to it. With 2 here,
  // the three words appear as "2 8 1", the text the dump tests expect.
  in[W_LAST] = 2;
  in[W_OPCODE] = OP_SLEEP;
  in[W_SLEEP_TIME] = 1;
  // The dump takes the number in "#(3):" from this row, so it has to be stored along with the
  // entry.
  model.lines[static_cast<size_t>(model.instructionCount)].row = model.currentRow;
  // The count goes up last because the lines above use it as the index of the entry being filled.
  ++model.instructionCount;
  return true;
}

// Copies the wait settings out of the context, since the context is out of a test's reach once the
// driver has returned.
void RecordInit(RunContext& ctx) {
  ++recorded.initialised;
  recorded.ioWait = ctx.ioWait;
}

// Answers the index to go on with. The double has no jumps, so this is the next entry.
uint32_t RecordExecute(RunContext&, uint32_t index) {
  recorded.executed.push_back(index);
  return index + 1;
}

// Walks the table in the manner of a run. The loop header has no increment because the step itself
// answers the next index; adding one would skip every second entry.
void RecordRun(RunContext& ctx) {
  for (uint32_t i = 0; i < static_cast<uint32_t>(ctx.model.instructionCount);) {
    i = RecordExecute(ctx, i);
  }
}

// The initialiser is positional: statement parser, initialisation, single step, whole run.
const DriverPhases kDoubles = {RecordStatement, RecordInit, RecordExecute, RecordRun};

class DriverTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is kept for TearDown to
  // restore. The record is replaced as a whole, which also drops the reject prefixes of an earlier
  // test.
  void SetUp() override {
    recorded = Recorded{};
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Runs before the fixture's members are destroyed, so the process has left the temporary folder
  // by the time dir_ goes away.
  void TearDown() override { std::filesystem::current_path(previous_); }

  // Answers the console text and expects status 0 on the way. A command line that should end with
  // another status must go through RunForStatus, or this expectation fails.
  std::string Run(std::vector<std::string> args, const DriverPhases& phases = kDoubles) {
    // The driver is given the program's name as its first argument, as main would be. It goes in
    // before the views are made, because they point into these strings and an insertion could move
    // them.
    args.insert(args.begin(), "kaprel");
    std::vector<std::string_view> views(args.begin(), args.end());
    return testing::CaptureConsole([&] { EXPECT_EQ(RunDriver(views, phases), 0); });
  }

  // Runs with the real phases; answers the exit status and what the console showed.
  std::pair<int, std::string> RunForStatus(std::vector<std::string> args) {
    args.insert(args.begin(), "kaprel");
    std::vector<std::string_view> views(args.begin(), args.end());
    // A value that no test expects, so a status that was not assigned cannot pass for a real one.
    int status = -1;
    std::string out = testing::CaptureConsole([&] { status = RunDriver(views, kRealPhases); });
    return {status, out};
  }

  std::string Usage() {
    return testing::CaptureConsole([] { PrintUsage(); });
  }

  // Lists files in the test's folder whose names begin with "Log_", the form of the default log
  // name. Tests use an empty answer to show that a command line ended before a default log was
  // created; a log named with -log is not found this way.
  std::vector<std::string> LogFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("Log_", 0) == 0) names.push_back(name);
    }
    return names;
  }

  testing::TempDir dir_;
  std::filesystem::path previous_;
};

// The usage text is made from the option rows: a heading, then one line per documented option
// in row order, its synopsis padded with blanks to 30 characters, a tab and a blank, its text.
TEST_F(DriverTest, UsageListsEachDocumentedOptionInItsForm) {
  // The expected usage comes from the program itself, and the later tests build on it in the same
  // way. Only this test pins down its form.
  const std::string usage = Usage();
  const std::string heading =
      "Usage: Kaprel -i <script file1 script file2 ...> [-can <can file>] ...\n\n\n";
  ASSERT_EQ(usage.substr(0, heading.size()), heading);
  const std::vector<std::string> documented = {
      "-i",       "-can", "-dbc",    "-log",        "-nolog",        "-verbose",  "-parse",
      "-iowait",  "-dbg", "-html",   "-help",       "-junit",        "-exitcode", "-trace",
      "-version", "-set", "-params", "-gnu-errors", "-junit-finish", "-variant",  "-junit-base"};
  std::vector<std::string> lines;
  std::istringstream rest(usage.substr(heading.size()));
  for (std::string line; std::getline(rest, line);)
    lines.push_back(line);
  // This has to stop the test on a mismatch, because the loop below indexes both lists with the
  // same i.
  ASSERT_EQ(lines.size(), documented.size()) << usage;
  // Group 1 is the synopsis without its padding, since it must end in something other than a
  // blank. After the padding come exactly one tab, one blank and a text without further tabs.
  const std::regex form(R"(([^\t]*[^ \t]) *\t [^\t]+)");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, form)) << lines[i];
    // The blank after the name keeps "-junit" from being satisfied by the line of "-junit-finish".
    EXPECT_EQ(lines[i].rfind(documented[i] + " ", 0) == 0 || m[1] == documented[i], true)
        << lines[i];
    EXPECT_GE(lines[i].find('\t'), 30u) << lines[i];
    // A synopsis of 30 characters or more cannot be padded to the column. That of -can is exactly
    // 30 long and has a blank after it, so its tab stands at 31 and only the lower bound above
    // applies.
    if (m[1].length() < 30) {
      EXPECT_EQ(lines[i].find('\t'), 30u) << lines[i];
    }
  }
  EXPECT_NE(usage.find("-can <msg file> <msg file> ... \t File with defnied CAN messages.\n"),
            std::string::npos);
  EXPECT_NE(usage.find("\n-junit <file>                 \t Write a JUnit XML report of the "
                       "verdicts to the file.\n"),
            std::string::npos);
  EXPECT_NE(usage.find("\n-set VARn=<value>             \t Store the value in the variable "
                       "before the run.\n"),
            std::string::npos);
}

// Each refused line must print its reason, if it has one, followed by the whole usage text. None
// of them gives -exitcode, so the status stays 0, which Run checks.
TEST_F(DriverTest, RefusesCommandLinesWithTheUsageText) {
  const std::string usage = Usage();
  // The script exists and is valid, so a refusal in the cases that name it comes from the other
  // arguments.
  dir_.File("a.scr", "SLEEP 1;\n");
  struct Case {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{}, usage},
      {{"-foo"}, "Unknown option -foo\n\n" + usage},
      {{"a.scr"}, "Unknown option a.scr\n\n" + usage},
      {{"-i"}, usage},
      {{"-i", "-log", "x.txt"}, usage},
      {{"-can", "-i", "a.scr"}, usage},
      {{"-i", "a.scr", "-log"}, usage},
      {{"-i", "a.scr", "-iowait"}, usage},
      {{"-iowait", "-i", "a.scr"}, usage},
      {{"-i", "a.scr", "-iowait", "0"}, usage},
      {{"-i", "a.scr", "-iowait", "abc"}, usage},
      {{"-log", "x.txt"}, usage},
      {{"-i", "missing.scr"},
       "CreateFile failed. Could not find file missing.scr\nCreateFile failed with error:2\n" +
           usage},
      {{"-i", "a.scr", "-set"}, usage},
      {{"-i", "a.scr", "-set", "-nolog"}, usage},
      {{"-i", "a.scr", "-set", "VAR1"}, "-set VAR1: expected VARn=<value>.\n" + usage},
      {{"-set", "VAR100=1", "-i", "a.scr"},
       "-set VAR100=1: the variable must be one of VAR0 to VAR99.\n" + usage},
      {{"-i", "a.scr", "-set", "%VAR1=1"},
       "-set %VAR1=1: the variable must be one of VAR0 to VAR99.\n" + usage},
      {{"-i", "a.scr", "-set", "VAR=1"},
       "-set VAR=1: the variable must be one of VAR0 to VAR99.\n" + usage},
      {{"-i", "a.scr", "-set", "1FOO=1"},
       "-set 1FOO=1: the variable must be one of VAR0 to VAR99.\n" + usage},
  };
  // A value SET would refuse, and those that would stand for something else on a command line.
  for (const std::string value :
       {"x", "", "-", "0x", "*", "1-2", "-0x10", "5;6", "9223372036854775808"}) {
    // The list spans empty text, signs and prefixes without digits, wildcard and range notation, a
    // value holding a semicolon, and 9223372036854775808, which is 2^63 and so one more than a
    // signed 64-bit number can hold.
    EXPECT_EQ(Run({"-i", "a.scr", "-set", "VAR1=" + value}),
              "-set VAR1=" + value + ": the value is no number.\n" + usage)
        << value;
  }
  // Values SET reads, but which on a command line are slips: a doubled sign (`-$X` with X
  // negative), and the codes of the wildcard and of a range, from which SET would draw.
  const std::string drawn =
      ": the value is the code of the wildcard or of a range, which SET would draw from.\n";
  // In hexadecimal 8589934592 is 0x200000000 and 17179869184 is 0x400000000. The two forms marked
  // as written without "%" have the bit 0x800000000 set as well: 0xC000003E7 is that bit,
  // 0x400000000 and 0x3E7, which is 999.
  const std::pair<std::string, std::string> slips[] = {
      {"--5", ": the value has more than one \"-\".\n"},
      {"- -5", ": the value has more than one \"-\".\n"},
      {"0x--10", ": the value has more than one \"-\".\n"},
      {"8589934592", drawn},   // the wildcard
      {"0xA00000000", drawn},  // the wildcard, written without "%"
      {"17179869184", drawn},  // range 0
      {"0xC000003E7", drawn},  // range 999, written without "%"
  };
  for (const auto& [value, reason] : slips) {
    EXPECT_EQ(Run({"-i", "a.scr", "-set", "VAR1=" + value}), "-set VAR1=" + value + reason + usage)
        << value;
  }
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.output) << ::testing::PrintToString(c.args);
  }
  // The record is not emptied between runs, so this one check covers all the command lines above:
  // not one of them got as far as parsing a statement.
  EXPECT_TRUE(recorded.statements.empty());
  EXPECT_TRUE(LogFiles().empty());
}

TEST_F(DriverTest, HelpListsEveryInstruction) {
  const std::string usage = Usage();
  // Without an instruction name the usage text comes twice, and then the short help of each
  // catalogue row in the catalogue's order.
  std::string expected = "Kaprel help.\n\n" + usage + "\n\n" + usage +
                         "All instructions that may be used are the following:\n";
  for (const InstructionSpec& spec : kCatalogue)
    expected += std::string(spec.shortHelp) + "\n";
  EXPECT_EQ(Run({"-help"}), expected);
  // Arguments after the help option do not start a run: the script named here does not even exist,
  // and no complaint about it is expected.
  EXPECT_EQ(Run({"-?", "-i", "a.scr"}), expected);
  EXPECT_EQ(Run({"--help"}), expected);
}

// Instruction names match in either case. Names are tried in order: FOO is reported as missing and
// READIO still printed, but once READIO has been found the WRITEIO after it adds nothing. A
// following option such as -i ends the list of names.
TEST_F(DriverTest, HelpOnNamedInstructions) {
  const std::string head = "Kaprel help.\n\n" + Usage() + "\n\n";
  const std::string readio =
      "READIO\nREADIO <IONAME>,<value>.\nREADIO <IONAME>,<value>. [Read an IO and compare if the "
      "read value is the same as <value>].\n\n\n\n";
  EXPECT_EQ(Run({"-help", "readio"}), head + readio);
  EXPECT_EQ(Run({"-help", "FOO", "READIO"}), head + "Could not find help section FOO.\n" + readio);
  EXPECT_EQ(Run({"-HELP", "READIO", "WRITEIO"}), head + readio);
  EXPECT_EQ(Run({"-help", "NA", "-i", "x"}), head + "Could not find help section NA.\n");
  EXPECT_EQ(Run({"--HELP", "readio"}), head + readio);
}

// The version is the project's, as the build states it; the option ends the program like help.
TEST_F(DriverTest, VersionPrintsTheProjectsVersionAndEnds) {
  dir_.File("a.scr", "SLEEP 1;\n");
  // The macro has to be a string literal supplied by the build, because it is joined to its
  // neighbours at compile time.
  const std::string version = "kaprel " KAPREL_PROJECT_VERSION "\n";
  // The option works at any place in the line and in either case, and a stray word after it is not
  // refused as an unknown option.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-version"},
                                             {"--version"},
                                             {"-VERSION"},
                                             {"--version", "-i", "a.scr"},
                                             {"-i", "a.scr", "-version", "-verbose"},
                                             {"-version", "stray"}}) {
    EXPECT_EQ(Run(args), version) << ::testing::PrintToString(args);
  }
  EXPECT_TRUE(recorded.statements.empty());
  EXPECT_TRUE(LogFiles().empty());
}

// The row is not reset for a new file, nor does it step on: the first line of a file shares the
// row of the last line before it. Two lines each therefore give 1, 2, then 2, 3, then 3, 4. The
// second file also shows that CR LF is removed whole.
TEST_F(DriverTest, CountsRowsOverAllScriptFiles) {
  dir_.File("one.scr", "A;\nB;\n");
  dir_.File("two.scr", "C;\r\nD;\r\n");
  dir_.File("three.scr", "E;\nF;\n");
  std::string out = Run({"-i", "one.scr", "two.scr", "three.scr", "-nolog"});
  std::vector<std::pair<int, std::string>> expected = {{1, "A;"}, {2, "B;"}, {2, "C;"},
                                                       {3, "D;"}, {3, "E;"}, {4, "F;"}};
  EXPECT_EQ(recorded.statements, expected);
  EXPECT_EQ(out, "\nThere were 0 errors.\n");
}

// A line is cut after its first semicolon outside quotes, so the one in "a;b" does not count. Only
// a # in the first column makes the driver drop the line; an indented one reaches the parser.
// Dropped and empty lines still count, which is why the second recorded statement is on row 5.
TEST_F(DriverTest, CutsLinesAndSkipsComments) {
  dir_.File("a.scr",
            "READIO IO1, 1; trailing words\n"
            "# note\n"
            "\n\n"
            "  # indented\n"
            "LOG \"a;b\";\n"
            "no semicolon\n");
  Run({"-i", "a.scr", "-nolog"});
  std::vector<std::pair<int, std::string>> expected = {
      {1, "READIO IO1, 1;"}, {5, "  # indented"}, {6, "LOG \"a;b\";"}, {7, "no semicolon"}};
  EXPECT_EQ(recorded.statements, expected);
}

TEST_F(DriverTest, SkipsAByteOrderMarkAtTheStartOfAFile) {
  dir_.File("bom.scr", "\xEF\xBB\xBFUSEIO LAMP, 1;\nLOG \xEF\xBB\xBF;\n");
  dir_.File("bom.can", "\xEF\xBB\xBF_PING 0x7DF 1\n");
  dir_.File("a.scr", "USECAN CAN1;\nSNDCAN CAN1, _PING;\n");
  EXPECT_EQ(Run({"-i", "bom.scr", "-nolog"}), "\nThere were 0 errors.\n");
  std::vector<std::pair<int, std::string>> expected = {{1, "USEIO LAMP, 1;"},
                                                       {2, "LOG \xEF\xBB\xBF;"}};
  EXPECT_EQ(recorded.statements, expected);  // only the very first bytes are a mark
  // 2015 is 0x7DF. It can only appear if the message name was read as _PING, without the three
  // mark bytes stuck to its front.
  EXPECT_EQ(Run({"-can", "bom.can", "-i", "a.scr", "-parse", "-nolog"}, kRealPhases),
            "#(1):2 6 1 \n#(2):4 4 1 2015 1 \n\nThere were 0 errors.\n");
}

TEST_F(DriverTest, AFolderIsAFileThatCannotBeRead) {
  std::filesystem::create_directory(dir_.path() / "folder");
  dir_.File("a.scr", "A;\n");
  int error = 0;
  EXPECT_FALSE(platform::OpenForReading("folder", &error).valid());
#ifndef _WIN32
  EXPECT_EQ(error, 21);  // EISDIR; Windows refuses to open a folder as a file at all
#endif
  // The error number differs between systems, so the expected text is built from the one obtained
  // above.
  const std::string refused = "CreateFile failed with error:" + std::to_string(error) + "\n";
  // With the folder as the only script nothing is left to run, so the usage text follows the
  // error.
  EXPECT_EQ(Run({"-i", "folder"}), refused + Usage());
  // The folder is refused twice, once as a message file and once as a script, and the readable
  // script still runs. Its statement is on row 1, so the refused file used up no row.
  EXPECT_EQ(Run({"-i", "folder", "a.scr", "-can", "folder", "-nolog"}),
            refused + refused + "\nThere were 0 errors.\n");
  std::vector<std::pair<int, std::string>> expected = {{1, "A;"}};
  EXPECT_EQ(recorded.statements, expected);
}

TEST_F(DriverTest, ReadsLongFilesWithoutSplittingLines) {
  // A line that crosses the first 131072 bytes still reaches the parser whole.
  std::string filler = std::string(kScriptReadBuffer - 10, ' ') + "\n";
  // The first line takes 131063 bytes with its newline, which leaves 9 before the boundary: it
  // falls right after "LOG cross". The blank-filled line is not empty, so it is expected as a
  // statement of its own.
  dir_.File("long.scr", filler + "LOG crossing the boundary;\nLAST;\n");
  Run({"-i", "long.scr", "-nolog"});
  std::vector<std::pair<int, std::string>> expected = {
      {1, std::string(kScriptReadBuffer - 10, ' ')},
      {2, "LOG crossing the boundary;"},
      {3, "LAST;"}};
  EXPECT_EQ(recorded.statements, expected);
}

TEST_F(DriverTest, RunsTheTableBetweenHeaderAndFooter) {
  dir_.File("a.scr", "A;\nB;\n");
  std::string out = Run({"-i", "a.scr", "-log", "run.txt", "-iowait", "250"});
  EXPECT_EQ(out, "\nThere were 0 errors.\n");
  EXPECT_EQ(recorded.initialised, 1);
  EXPECT_EQ(recorded.executed, (std::vector<uint32_t>{0, 1}));
  // RecordInit copied these while the driver ran, so they show that -iowait had been applied
  // before initialisation.
  EXPECT_TRUE(recorded.ioWait.enabled);
  EXPECT_EQ(recorded.ioWait.ms, 250u);
  std::string log = dir_.Read("run.txt");
  // The doubles write nothing to the log, so header and footer stand directly together. The date
  // and time are matched by shape only.
  EXPECT_TRUE(std::regex_match(
      log, std::regex("Kaprel Log \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d\n-{32}\n\n\nEnd Of Log\n")))
      << log;
}

TEST_F(DriverTest, ParseOnlyDumpsEveryInstruction) {
  dir_.File("a.scr", "A;\n\nB;\n");
  std::string out = Run({"-i", "a.scr", "-parse", "-log", "p.txt"});
  EXPECT_EQ(out, "#(1):2 8 1 \n#(3):2 8 1 \n\nThere were 0 errors.\n");
  EXPECT_TRUE(recorded.executed.empty());
  // Parsing alone still closes the log with its footer, although nothing was executed.
  EXPECT_NE(dir_.Read("p.txt").find("End Of Log"), std::string::npos);
}

TEST_F(DriverTest, DebugDumpPrecedesEachExecution) {
  dir_.File("a.scr", "A;\n");
  // The dump has the same form as with -parse, but here the instruction is executed as well, as
  // the next check shows.
  EXPECT_EQ(Run({"-i", "a.scr", "-dbg", "-nolog"}), "#(1):2 8 1 \n\nThere were 0 errors.\n");
  EXPECT_EQ(recorded.executed, (std::vector<uint32_t>{0}));
}

// The -dbg dump shows a counted FOR's loop-start flag in word 7 as the run moves it, though the
// run keeps the flag outside the table.
TEST_F(DriverTest, DebugDumpShowsTheLoopStartFlagAsTheRunMovesIt) {
  dir_.File("loop.scr", "FOR VAR1 IN 1 TO 2;\nINC VAR2, 1;\nROF;\n");
  const auto [status, out] = RunForStatus({"-i", "loop.scr", "-dbg", "-nolog", "-log", "log.txt"});
  EXPECT_EQ(status, 0);
  // FOR is reached three times: for 1, for 2, and once more to find the range used up. The body is
  // dumped twice. INC and its like show a bare 0 because word 0, the index of the last word, is 0
  // for them.
  EXPECT_EQ(out,
            "#(1):7 16 17 1 9 2 3 1 \n#(2):0 \n#(3):2 18 0 \n"
            "#(1):7 16 17 1 9 2 3 0 \n#(2):0 \n#(3):2 18 0 \n"
            "#(1):7 16 17 1 9 2 3 0 \n"
            "\nThere were 0 errors.\n");
}

TEST_F(DriverTest, RejectedStatementsPreventTheRun) {
  // Must come after SetUp, which empties the record, and before the run.
  recorded.rejectPrefixes = {"BAD"};
  dir_.File("a.scr", "BAD 1;\nGOOD;\nBAD 2;\n");
  std::string out = Run({"-i", "a.scr", "-log", "e.txt"});
  // The second BAD statement is counted too, so parsing goes on after an error and the run is
  // given up only at the end.
  EXPECT_EQ(out, "\nThere were 2 errors.\n");
  EXPECT_EQ(recorded.initialised, 0);
  EXPECT_TRUE(recorded.executed.empty());
  EXPECT_EQ(dir_.Read("e.txt"), "");  // created, but no header and no footer
}

TEST_F(DriverTest, AnOpenBlockEndsWithoutRunningOrSummary) {
  dir_.File("a.scr", "IF VAR1 == 1;\nSET VAR1, 2;\n");
  // The real parser is needed here, because the double does not keep track of blocks.
  std::string out = Run({"-i", "a.scr", "-nolog"}, kRealPhases);
  // Both block errors are printed although only an IF is open, and the line "There were ...
  // errors." is absent.
  EXPECT_EQ(out,
            "On row 2, Error(13): (SET). ERROR 13: Not matching IF/FI IF on row 1 has no FI - "
            "[parse error on EOF]\n"
            "On row 2, Error(14): (SET). ERROR 14: Not matching FOR/ROF  - [parse error on EOF]\n");
}

// A block left open is reported on the last line of the last file, where an editor can show it:
// the line that holds its last character, whatever ends the lines.
TEST_F(DriverTest, AnOpenBlockIsPlacedOnTheLastLineOfTheLastFile) {
  dir_.File("open.scr", "IF VAR1 == 1;\n");
  const struct {
    std::string last;
    int line;
  } cases[] = {
      {"SET VAR1, 2;\n", 1},   {"SET VAR1, 2;", 1},     {"SET VAR1, 2;\r\n\r\n", 2},
      {"SET VAR1, 2;\r\r", 2}, {"\n\nSET VAR1, 2;", 3}, {"", 1},
  };
  for (const auto& c : cases) {
    // The same name is written anew for each case, so the expected position differs only in its
    // line number.
    dir_.File("last.scr", c.last);
    ::testing::internal::CaptureStderr();
    // With -gnu-errors the messages go to stderr, which is captured around the run; the console
    // text is not looked at.
    Run({"-i", "open.scr", "last.scr", "-nolog", "-gnu-errors"}, kRealPhases);
    const std::string at = "last.scr:" + std::to_string(c.line) + ": error: Error(";
    const std::string opcode = c.last.empty() ? "IF" : "SET";  // the last statement read
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              at + "13): (" + opcode +
                  "). ERROR 13: Not matching IF/FI IF on row 1 has no FI - [parse error on EOF]\n" +
                  at + "14): (" + opcode +
                  "). ERROR 14: Not matching FOR/ROF  - [parse error on EOF]\n")
        << ::testing::PrintToString(c.last);
  }
}

TEST_F(DriverTest, MessageFilesLoadBeforeAnyScriptWhateverTheOrder) {
  dir_.File("m.txt", "_PING 0x7DF 1\n");
  dir_.File("a.scr", "USECAN CAN1;\nSNDCAN CAN1, _PING;\n");
  // Both orders must give the same dump. In the first the script stands before the message file on
  // the command line, so _PING could not be resolved to 2015 if files were read strictly from left
  // to right.
  for (auto args : {std::vector<std::string>{"-i", "a.scr", "-can", "m.txt", "-parse", "-nolog"},
                    std::vector<std::string>{"-can", "m.txt", "-i", "a.scr", "-parse", "-nolog"}}) {
    EXPECT_EQ(Run(args, kRealPhases), "#(1):2 6 1 \n#(2):4 4 1 2015 1 \n\nThere were 0 errors.\n");
  }
}

TEST_F(DriverTest, NamesTheDefaultLogAfterTheScriptsAndTheTime) {
  std::filesystem::create_directory(dir_.path() / "tests");
  dir_.File("tests/alpha.scr", "A;\n");
  dir_.File("beta.txt", "B;\n");
  Run({"-i", "tests/alpha.scr", "beta.txt", "-html"});
  std::vector<std::string> logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u);
  // Folder and extension of each script are dropped and the names joined with "_". Six numbers
  // without leading zeros follow, and -html decides the extension.
  EXPECT_TRUE(std::regex_match(
      logs[0], std::regex("Log_alpha_beta_([1-9]\\d*|0)(_([1-9]\\d*|0)){5}\\.html")))
      << logs[0];
}

TEST_F(DriverTest, LimitsOfTheCommandLineAreReported) {
  const std::string usage = Usage();
  std::vector<std::string> args = {"-i"};
  // The bound is included on purpose: the loop makes one script more than the limit, 33 for a
  // limit of 32.
  for (int i = 0; i <= kMaxScriptFiles; ++i) {
    args.push_back(dir_.File("s" + std::to_string(i) + ".scr", "A;\n"));
  }
  EXPECT_EQ(Run(args), "Too many script files (limit is 32).\n" + usage);

  // 256 characters is the shortest name over the limit of 255.
  EXPECT_EQ(Run({"-i", "s0.scr", "-log", std::string(256, 'L')}),
            "Log file name too long (limit is 255 characters).\n" + usage);

  // The file name itself has 254 characters. The default log name is built from its 250 letters:
  // with "Log_" in front it is already 254 long, and the time numbers take it past 255.
  std::string longName = std::string(250, 'n') + ".scr";
  dir_.File(longName, "A;\n");
  EXPECT_EQ(Run({"-i", longName}), "Log file name too long (limit is 255 characters).\n" + usage);
  std::vector<std::string> many = {"-i"};
  // Five names of 250 letters make 1250 characters, over the 1023 allowed for the joined script
  // names. That limit is reported instead of the one on the log file name.
  for (int i = 0; i < 5; ++i)
    many.push_back(longName);
  EXPECT_EQ(
      Run(many),
      "Script file names too long for the log file name (limit is 1023 characters).\n" + usage);
  EXPECT_TRUE(recorded.statements.empty());
  EXPECT_TRUE(LogFiles().empty());
}

TEST_F(DriverTest, TheExitStatusTellsWhatHappenedWhenAskedTo) {
  dir_.File("ok.scr", "SLEEP 1;\n");
  dir_.File("bad.scr", "FOO;\n");
  dir_.File("open.scr", "IF VAR1 == 1;\nSLEEP 1;\n");
  dir_.File("empty.scr", "");
  dir_.File("comments.scr", "# nothing here\n# test: no verdicts\n");
  // The SLEEP stands in a branch that is not taken and an assignment yields no verdict, so this
  // script runs without judging anything.
  dir_.File("untaken.scr", "IF VAR1 == 1;\nSLEEP 1;\nFI;\nVAR2 = 3;\n");
  struct Case {
    std::vector<std::string> args;
    // With -exitcode, 2 stands for a refused command line, input that cannot be read, parse errors
    // and a run without a verdict. Help, version and a clean -parse give 0, even for an empty
    // script.
    int status;
  } cases[] = {
      {{"-foo", "-exitcode"}, 2},  // refused before the scan reached -exitcode
      {{"-exitcode"}, 2},
      {{"-i", "-exitcode"}, 2},
      {{"-help", "-exitcode"}, 0},
      {{"-version", "-exitcode"}, 0},
      {{"-i", "missing.scr", "-exitcode"}, 2},
      {{"-i", "bad.scr", "-exitcode", "-nolog"}, 2},
      {{"-i", "open.scr", "-exitcode", "-nolog"}, 2},
      {{"-i", "ok.scr", "-exitcode", "-parse", "-nolog"}, 0},
      // Nothing judged: nothing tested.
      {{"-i", "empty.scr", "-exitcode", "-nolog"}, 2},
      {{"-i", "comments.scr", "-exitcode", "-nolog"}, 2},
      {{"-i", "untaken.scr", "-exitcode", "-nolog"}, 2},
      {{"-i", "empty.scr", "-exitcode", "-parse", "-nolog"}, 0},
      {{"-i", "empty.scr", "-nolog"}, 0},
      {{"-i", "ok.scr", "-EXITCODE", "-nolog"}, 0},
      {{"-i", "ok.scr", "-set", "VAR1=x", "-exitcode", "-nolog"}, 2},
      {{"-i", "ok.scr", "-set", "VAR1=0x-10", "-exitcode", "-nolog"}, 0},
      // Without -exitcode, 0 on every path.
      {{"-foo"}, 0},
      {{"-i", "bad.scr", "-nolog"}, 0},
      {{"-i", "missing.scr"}, 0},
  };
  for (const Case& c : cases) {
    // Only the status is compared; the texts belonging to these endings are checked in other
    // tests.
    EXPECT_EQ(RunForStatus(c.args).first, c.status) << ::testing::PrintToString(c.args);
  }
}

TEST_F(DriverTest, WithExitCodesAMissingFileStopsBeforeAnythingRuns) {
  dir_.File("ok.scr", "SLEEP 1;\n");
  const auto [status, out] = RunForStatus({"-i", "ok.scr", "missing.scr", "-exitcode"});
  EXPECT_EQ(status, 2);
  // The usage text is not expected here, unlike in the case where the missing file is the only
  // script and -exitcode is not given.
  EXPECT_EQ(out,
            "CreateFile failed. Could not find file missing.scr\nCreateFile failed with error:2\n");
  EXPECT_TRUE(LogFiles().empty());
  // Without the option the script that could be read runs, as it always did.
  EXPECT_EQ(RunForStatus({"-i", "ok.scr", "missing.scr", "-nolog"}).second,
            "CreateFile failed. Could not find file missing.scr\nCreateFile failed with error:2\n"
            "\nThere were 0 errors.\n");
}

TEST_F(DriverTest, ATraceThatCannotBeCreatedStopsBeforeAnythingRuns) {
  dir_.File("ok.scr", "SLEEP 1;\n");
  ::testing::internal::CaptureStderr();
  const auto [status, out] =
      RunForStatus({"-i", "ok.scr", "-trace", "no/such/bus.log", "-exitcode"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not create the trace no/such/bus.log: " +
                platform::ErrorText(testing::CreateErrorInAMissingFolder()) + "\n");
  EXPECT_EQ(status, 2);
  // The reason goes to stderr alone, and the absent default log shows that the run stops before a
  // log is created.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(LogFiles().empty());
  // These are the doubles, which do nothing with a trace, yet the file exists afterwards: the
  // driver creates it by itself, whatever the phases do.
  EXPECT_EQ(Run({"-i", "ok.scr", "-nolog", "-trace", "bus.log"}), "\nThere were 0 errors.\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "bus.log"));
}

TEST_F(DriverTest, CountsTheVerdictsBeforeTheSummaryWhenAskedForAStatus) {
  dir_.File("ok.scr", "SLEEP 1;\n!SLEEP 1;\n");
  // A SLEEP and its negated form each count as one SUCCESS. The line of verdicts belongs to
  // -exitcode; runs without it print only the number of errors.
  EXPECT_EQ(RunForStatus({"-i", "ok.scr", "-exitcode", "-nolog"}).second,
            "\nVerdicts: 2 SUCCESS, 0 FAIL, 0 timeout.\nThere were 0 errors.\n");
}

TEST_F(DriverTest, AnUncreatableLogIsReportedAndTheRunGoesOn) {
  dir_.File("a.scr", "A;\n");
  std::string out = Run({"-i", "a.scr", "-log", "no/such/folder/log.txt"});
  // The error numbers are those of the system the test runs on, so they come from helpers instead
  // of being written out.
  EXPECT_EQ(out, "CreateFile failed with error:" +
                     std::to_string(testing::CreateErrorInAMissingFolder()) +
                     "\nCan not create default log file.\n"
                     "FATAL ERROR:: FAILED TO WRITE LOG!!!\nWriteFileA failed with error:" +
                     std::to_string(testing::WriteErrorOfAFileNeverCreated()) +
                     "\nFATAL ERROR:: FAILED TO WRITE LOG!!!\n\nThere were 0 errors.\n");
  // The script was executed in spite of the failed log, which is the behaviour without -exitcode
  // or -junit.
  EXPECT_EQ(recorded.executed, (std::vector<uint32_t>{0}));
}

// A run for CI must not pass with its log lost: with -exitcode or -junit, a log file that cannot
// be created is named with the system's reason and nothing runs.
TEST_F(DriverTest, WithTheCiOptionsAnUncreatableLogStopsBeforeAnythingRuns) {
  dir_.File("a.scr", "A;\n");
  const std::string error = std::to_string(testing::CreateErrorInAMissingFolder());
  const std::string reason = platform::ErrorText(testing::CreateErrorInAMissingFolder());
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-exitcode"}, std::vector<std::string>{"-junit", "r.xml"}}) {
    std::vector<std::string> args = {"-i", "a.scr", "-log", "no/such/folder/log.txt"};
    args.insert(args.end(), options.begin(), options.end());
    ::testing::internal::CaptureStderr();
    const auto [status, out] = RunForStatus(args);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Could not create the log no/such/folder/log.txt: " + reason + "\n");
    // -junit stops the run just as -exitcode does, but it does not change the status, which stays
    // 0.
    EXPECT_EQ(status, options[0] == "-exitcode" ? 2 : 0);
    // No summary: nothing was parsed or run.
    EXPECT_EQ(out,
              "CreateFile failed with error:" + error + "\nCan not create default log file.\n");
  }
  // The report was written by the second pass of the loop. It exists although nothing ran, and it
  // carries the same reason as stderr.
  std::ifstream report((dir_.path() / "r.xml").string());
  // The parentheses around the first argument are needed: without them the line would declare a
  // function instead of a string.
  const std::string xml((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
  EXPECT_NE(xml.find("<error type=\"input\" message=\"Could not create the log "
                     "no/such/folder/log.txt: " +
                     reason + "\"/>"),
            std::string::npos)
      << xml;
}

// The scripts of a run name at most 1024 test cases; the comment past them is refused as a full
// table is, and nothing runs.
TEST_F(DriverTest, NamedTestCasesFillTheirTableAndNoMore) {
  std::string full;
  for (int i = 1; i <= 1024; ++i)
    full += "# test: case " + std::to_string(i) + "\n";
  dir_.File("full.scr", full + "SLEEP 1;\n");
  dir_.File("past.scr", "# test: one too many\nSLEEP 1;\n");
  // Exactly 1024 names are accepted. They add no verdicts of their own, so the single SUCCESS
  // comes from the SLEEP.
  EXPECT_EQ(RunForStatus({"-i", "full.scr", "-nolog", "-exitcode"}),
            std::make_pair(0, std::string("\nVerdicts: 1 SUCCESS, 0 FAIL, 0 timeout.\nThere were 0 "
                                          "errors.\n")));
  // The names fill rows 1 to 1024 and the SLEEP is on 1025. The next file starts on the row
  // reached, so its first comment is reported on row 1025 too. The opcode in the message is that
  // of the last statement read, not of the comment.
  EXPECT_EQ(
      RunForStatus({"-i", "full.scr", "past.scr", "-nolog", "-exitcode"}),
      std::make_pair(2, std::string("On row 1025, Error(6): (SLEEP). ERROR 6: First parameter "
                                    "wrong too many test cases (limit is 1024) - [parse "
                                    "error on one too many]\n\nVerdicts: 0 SUCCESS, 0 FAIL, "
                                    "0 timeout.\nThere were 1 errors.\n")));
}

}  // namespace
}  // namespace kaprel

namespace kaprel {
namespace {

// An INCLUDE's path is taken from the folder of the file it stands in; the included lines count
// rows on, as a further file on the command line would, and keep their own file and line.
TEST_F(DriverTest, IncludedFilesAreFoundFromTheirIncludersFolder) {
  std::filesystem::create_directories(dir_.path() / "suite" / "steps" / "deeper");
  dir_.File("suite/main.scr", "SET VAR1, 1;\nINCLUDE steps/open.scr;\nSET VAR1, 4;\n");
  dir_.File("suite/steps/open.scr", "SET VAR1, 2;\nINCLUDE deeper/../deeper/leaf.scr;\n");
  dir_.File("suite/steps/deeper/leaf.scr", "\nSET VAR1, 3;\nFOO;\n");
  const auto [status, out] = RunForStatus({"-i", "suite/main.scr", "-nolog", "-exitcode"});
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out,
            "On row 5, Error(10): (SET). ERROR 10: Unknown instruction  - [parse error on FOO]\n"
            "\nVerdicts: 0 SUCCESS, 0 FAIL, 0 timeout.\nThere were 1 errors.\n");
  dir_.File("suite/steps/deeper/leaf.scr", "\nSET VAR1, 3;\n");
  const std::string dump = RunForStatus({"-i", "suite/main.scr", "-nolog", "-dbg"}).second;
  // An included instruction is dumped with its file and line, the path kept as it was written,
  // including the "..".
  EXPECT_NE(dump.find("#(4):0  (suite/steps/deeper/../deeper/leaf.scr:2)\n"), std::string::npos)
      << dump;
  // Back in the main script the count goes on from row 4 to 5, and an instruction of that script
  // shows no file.
  EXPECT_NE(dump.find("#(5):0 \n"), std::string::npos) << dump;
}

// Eight INCLUDEs deep below a script of the command line are read; a ninth is refused, naming
// the chain, as is a file that includes itself and a file that is not there.
TEST_F(DriverTest, IncludesNestEightDeepAndNeverInACircle) {
  // d0 includes d1 and so on up to d7, which includes d8: eight INCLUDEs, the deepest chain
  // allowed.
  for (int i = 0; i < kMaxIncludeDepth; ++i) {
    dir_.File("d" + std::to_string(i) + ".scr", "INCLUDE d" + std::to_string(i + 1) + ".scr;\n");
  }
  dir_.File("d8.scr", "SLEEP 1;\n");
  EXPECT_EQ(RunForStatus({"-i", "d0.scr", "-nolog", "-exitcode"}).first, 0);
  dir_.File("d8.scr", "INCLUDE d9.scr;\n");
  dir_.File("d9.scr", "SLEEP 1;\n");
  // Every INCLUDE in the chain is the first line of its file, so the row is still 1 at the ninth.
  EXPECT_EQ(RunForStatus({"-i", "d0.scr", "-nolog", "-exitcode"}).second,
            "On row 1, Error(6): (INCLUDE). ERROR 6: First parameter wrong includes nested deeper "
            "than 8: d0.scr > d1.scr > d2.scr > d3.scr > d4.scr > d5.scr > d6.scr > d7.scr > "
            "d8.scr > d9.scr - [parse error on d9.scr]\n\nVerdicts: 0 SUCCESS, 0 FAIL, 0 "
            "timeout.\nThere were 1 errors.\n");
  // The circle is found although "./d2.scr" is spelt differently from "d2.scr". This would also be
  // a ninth level, and the circle is what gets reported.
  dir_.File("d8.scr", "INCLUDE ./d2.scr;\n");
  EXPECT_NE(
      RunForStatus({"-i", "d0.scr", "-nolog"})
          .second.find(
              "the file includes itself: d0.scr > d1.scr > d2.scr > d3.scr > d4.scr > d5.scr > "
              "d6.scr > d7.scr > d8.scr > ./d2.scr - [parse error on ./d2.scr]"),
      std::string::npos);
  // Quotes let a path contain blanks and a comma. The reason in the message is the system's own
  // text for a missing file.
  dir_.File("d1.scr", "INCLUDE \"no such, file.scr\";\n");
  EXPECT_NE(RunForStatus({"-i", "d0.scr", "-nolog"})
                .second.find("cannot read no such, file.scr: " +
                             platform::ErrorText(platform::kErrorFileNotFound) +
                             " - [parse error on no such, file.scr]"),
            std::string::npos);
}

// Every inclusion is a file read, a file included twice twice: the table holds 256, and the
// INCLUDE that would be the 257th is refused.
TEST_F(DriverTest, FilesReadFillTheirTableAndNoMore) {
  dir_.File("step.scr", "SLEEP 1;\n");
  std::string full;
  // Counting starts at 1 because full.scr takes an entry itself: 255 INCLUDEs and the script make
  // 256.
  for (int i = 1; i < kMaxSourceFiles; ++i)
    full += "INCLUDE step.scr;\n";
  dir_.File("full.scr", full);
  EXPECT_EQ(RunForStatus({"-i", "full.scr", "-nolog", "-exitcode"}).first, 0);
  dir_.File("past.scr", full + "INCLUDE step.scr;\n");
  // Each step file has a single line, which shares the row of its INCLUDE, so the 256th INCLUDE is
  // on row 256.
  EXPECT_EQ(RunForStatus({"-i", "past.scr", "-nolog", "-exitcode"}),
            std::make_pair(2, std::string("On row 256, Error(6): (INCLUDE). ERROR 6: First "
                                          "parameter wrong too many files read (limit is 256) - "
                                          "[parse error on step.scr]\n\nVerdicts: 0 SUCCESS, 0 "
                                          "FAIL, 0 timeout.\nThere were 1 errors.\n")));
}

// -params lists what the scripts and their includes declare and runs nothing; a -set of a name
// no script declares, and a parameter without a default that no -set gives, stop before the run.
TEST_F(DriverTest, DeclaredParametersAreListedGivenByNameAndRequired) {
  dir_.File("steps.scr", "# param: VAR10 request_id = 0x7E0\n# param: VAR11 level\nSLEEP 1;\n");
  // Odd spacing, capitals and a missing blank around "=" are deliberate: the declaration must be
  // read all the same.
  dir_.File("main.scr", "# PARAM:  VAR2   retries=-3 \nINCLUDE steps.scr;\n");
  // -params takes the scripts itself, without -i. Each line holds name, variable, default as
  // written or "required", and the place of declaration, separated by tabs, in the order the
  // scripts are read.
  EXPECT_EQ(RunForStatus({"-params", "main.scr", "-exitcode"}),
            std::make_pair(0, std::string("retries\tVAR2\t-3\tmain.scr:1\n"
                                          "request_id\tVAR10\t0x7E0\tsteps.scr:1\n"
                                          "level\tVAR11\trequired\tsteps.scr:2\n")));
  EXPECT_TRUE(LogFiles().empty());
  EXPECT_EQ(
      RunForStatus({"-i", "main.scr", "-exitcode"}),
      std::make_pair(2, std::string("The parameter level (VAR11, declared in steps.scr line "
                                    "2) has no default: give it with -set level=<value>.\n")));
  // The required parameter is given here, so the only thing left to refuse is the misspelt name.
  EXPECT_EQ(
      RunForStatus({"-i", "main.scr", "-nolog", "-exitcode", "-set", "level=1", "-set", "levels=2"})
          .second,
      "-set levels=2: no script declares the parameter levels.\n");
  // Giving the variable itself counts as giving the parameter declared for it.
  EXPECT_EQ(RunForStatus({"-i", "main.scr", "-nolog", "-exitcode", "-set", "VAR11=1"}).first, 0);
}

// What a "# param:" comment may not say; each is a parse error of its line.
TEST_F(DriverTest, ParameterDeclarationsThatCannotStandAreRefused) {
  // The last three pairs clash with an earlier declaration: the same name for another variable,
  // the same variable under another name, and the same pair with a different default.
  const std::pair<std::string, std::string> cases[] = {
      {"# param: VAR1", "expected # param: VARn <name> [= <default>]"},
      {"# param: level = 1", "expected # param: VARn <name> [= <default>]"},
      {"# param: VAR100 level", "expected # param: VARn <name> [= <default>]"},
      {"# param: VAR1 1level", "a parameter's name is a letter"},
      {"# param: VAR1 VAR2", "a parameter's name is a letter"},
      {"# param: VAR1 lev-el", "a parameter's name is a letter"},
      {"# param: VAR1 level = *", "the value is no number."},
      {"# param: VAR1 level = [1..2]", "the value is no number."},
      {"# param: VAR1 level = --1", "the value has more than one \"-\"."},
      {"# param: VAR1 level = 1\n# param: VAR2 level", "declared already for another variable"},
      {"# param: VAR1 level = 1\n# param: VAR1 stage", "declared already under another name"},
      {"# param: VAR1 level = 1\n# param: VAR1 level = 2", "declared already with another default"},
  };
  for (const auto& [declaration, detail] : cases) {
    dir_.File("p.scr", declaration + "\nSLEEP 1;\n");
    const auto [status, out] = RunForStatus({"-i", "p.scr", "-nolog", "-exitcode"});
    EXPECT_EQ(status, 2) << declaration;
    // Only part of the message is looked for, so the row and the wording around it are left open
    // here.
    EXPECT_NE(out.find(detail), std::string::npos) << declaration << "\n" << out;
  }
  // Repeating a declaration is allowed when it agrees with the first. Defaults are compared by
  // value, so 1 and 0x1 are the same.
  dir_.File("p.scr", "# param: VAR1 level = 1\n# param: VAR1 level = 0x1\nSLEEP 1;\n");
  EXPECT_EQ(RunForStatus({"-i", "p.scr", "-nolog", "-exitcode"}).first, 0);
}

}  // namespace
}  // namespace kaprel

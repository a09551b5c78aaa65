// The report's journal: what a killed run leaves is enough for -junit-finish to write its report,
// with one interrupted case for the instruction that was running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "report/junit.h"
#include "temp_dir.h"

namespace kaprel {
namespace {

constexpr std::string_view kKilled = "Interrupted: the run ended before it finished its report";

class Journal : public ::testing::Test {
 protected:
  // Runs `run` against a fresh report at r.xml, then leaves its journal as a killed run does.
  void Kill(const std::function<void(JUnitReport&)>& run) {
    std::string reason;
    ASSERT_TRUE(JUnitBegin(report_, path("r.xml"), &reason)) << reason;
    run(report_);
    platform::CloseFile(report_.journal);
  }

  // The report -junit-finish writes, with the time stamp and the host name taken out.
  std::string Finished() {
    std::string reason;
    EXPECT_TRUE(JUnitFinishJournal(path("r.xml.partial"), &reason)) << reason;
    EXPECT_FALSE(std::filesystem::exists(path("r.xml.partial")));
    return std::regex_replace(dir_.Read("r.xml"),
                              std::regex(R"( timestamp="[^"]+" hostname="[^"]+")"), "");
  }

  std::string path(const char* name) const { return (dir_.path() / name).string(); }

  testing::TempDir dir_;
  JUnitReport report_;
};

JUnitCase Passed(std::string_view name, int32_t line) {
  return JUnitCase{name, "a.scr", line, 4, JUnitOutcome::kPassed, "", "", ""};
}

// All a report holds comes back from the journal: properties, cases of each outcome, a named
// case with lines and its last tally, output; the lines of a named case that never began stay out.
TEST_F(Journal, AKilledRunsReportEndsWithTheInstructionThatWasRunning) {
  Kill([](JUnitReport& r) {
    JUnitAddProperty(r, "VAR1", "-5");
    const int a = JUnitAddSuite(r, "a.scr");
    JUnitNoteRunning(r, a, "USECAN line 1 CAN1", "a.scr", 1);
    JUnitAddCase(r, a, Passed("USECAN line 1 CAN1", 1));
    JUnitAddCase(r, a, {"RCV485 line 2", "a.scr", 2, 0, JUnitOutcome::kSkipped, "", "x", ""});
    JUnitBeginNamedCase(r, a, 7, {"lamp", "a.scr", 3});
    JUnitAddCaseLine(r, a, 7, "READIO line 4: FAIL: Read 1");
    JUnitNoteTally(r, a, 7, {1, 1, 1, "FAIL"});
    JUnitAddCaseLine(r, a, 8, "READIO line 9: FAIL: never added");
    JUnitAddCaseLine(r, a, 7, "READIO line 5: timeout: After 9 ms");
    JUnitNoteTally(r, a, 7, {3, 2, 2, "FAIL"});
    JUnitAddOutput(r, a, "10:00:00:[#1] SUCCESS: Instruction USECAN. Opened (CAN1)");
    JUnitNoteRunning(r, a, "WAITCAN line 6 CAN1", "a.scr", 6);
  });
  EXPECT_EQ(
      Finished(),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"1\" time=\"0.006\">\n"
      "  <testsuite name=\"a.scr\" tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"1\" "
      "time=\"0.006\">\n"
      "    <properties>\n"
      "      <property name=\"VAR1\" value=\"-5\"/>\n"
      "    </properties>\n"
      "    <testcase name=\"USECAN line 1 CAN1\" classname=\"a\" file=\"a.scr\" line=\"1\" "
      "time=\"0.004\"/>\n"
      "    <testcase name=\"RCV485 line 2\" classname=\"a\" file=\"a.scr\" line=\"2\" "
      "time=\"0.000\"><skipped message=\"x\"/></testcase>\n"
      "    <testcase name=\"lamp\" classname=\"a\" file=\"a.scr\" line=\"3\" time=\"0.002\">"
      "<failure type=\"FAIL\" message=\"2 of 3 verdicts failed\">READIO line 4: FAIL: Read 1\n"
      "READIO line 5: timeout: After 9 ms</failure></testcase>\n"
      "    <testcase name=\"WAITCAN line 6 CAN1\" classname=\"a\" file=\"a.scr\" line=\"6\" "
      "time=\"0.000\"><error type=\"interrupted\" message=\"" +
          std::string(kKilled) +
          "\"/></testcase>\n"
          "    <system-out>10:00:00:[#1] SUCCESS: Instruction USECAN. Opened (CAN1)\n"
          "</system-out>\n"
          "  </testsuite>\n"
          "</testsuites>\n");
}

// Which case the interruption is: the instruction that started last, in its own suite; after it
// when it was judged already; the run as a whole when none had started.
TEST_F(Journal, TheInterruptedCaseIsTheLastInstructionThatStarted) {
  const struct {
    const char* what;
    std::function<void(JUnitReport&)> run;
    std::string suite;  // the suite the case is in: its head, up to its cases
    std::string head;   // of the interrupted case
  } cases[] = {
      {"judged since it started",
       [](JUnitReport& r) {
         const int a = JUnitAddSuite(r, "a.scr");
         JUnitNoteRunning(r, a, "READIO line 2 LAMP", "a.scr", 2);
         JUnitAddCase(
             r, a,
             {"READIO line 2 LAMP", "a.scr", 2, 0, JUnitOutcome::kFailure, "FAIL", "Read 0", ""});
       },
       R"(<testsuite name="a.scr" tests="2" failures="1" errors="1")",
       R"(<testcase name="after READIO line 2 LAMP" classname="a" file="a.scr" line="2")"},
      {"judged in a case with lines",
       [](JUnitReport& r) {
         const int a = JUnitAddSuite(r, "a.scr");
         JUnitNoteRunning(r, a, "SLEEP line 2 5", "a.scr", 2);
         JUnitNoteJudged(r, a, "SLEEP line 2 5");
       },
       R"(<testsuite name="a.scr" tests="1" failures="0" errors="1")",
       R"(<testcase name="after SLEEP line 2 5" classname="a" file="a.scr" line="2")"},
      {"in the second file",
       [](JUnitReport& r) {
         const int a = JUnitAddSuite(r, "a.scr");
         const int b = JUnitAddSuite(r, "dir/b.v2.scr");
         JUnitAddCase(r, a, Passed("SLEEP line 1 5", 1));
         JUnitNoteRunning(r, b, "SLEEP line 4 60000 #2", "dir/b.v2.scr", 4);
       },
       R"(<testsuite name="dir/b.v2.scr" tests="1" failures="0" errors="1")",
       R"(<testcase name="SLEEP line 4 60000 #2" classname="b.v2" file="dir/b.v2.scr" line="4")"},
      {"before any instruction",
       [](JUnitReport& r) {
         JUnitAddSuite(r, "a.scr");
         JUnitAddSuite(r, "b.scr");
       },
       R"(<testsuite name="a.scr" tests="1" failures="0" errors="1")",
       R"(<testcase name="interrupted" classname="a" file="a.scr" line="0")"},
      {"with texts to escape",
       [](JUnitReport& r) {
         const int a = JUnitAddSuite(r, "a&b.scr");
         JUnitNoteRunning(r, a, "USEIO line 1 <\t>", "a&b.scr", 1);
       },
       R"(<testsuite name="a&amp;b.scr" tests="1" failures="0" errors="1")",
       R"(<testcase name="USEIO line 1 &lt;&#9;&gt;" classname="a&amp;b" file="a&amp;b.scr" line="1")"},
      {"in an included file",
       [](JUnitReport& r) {
         const int a = JUnitAddSuite(r, "incmain.scr");
         JUnitNoteRunning(r, a, "WAITCAN line 5 CAN1", "inc/steps.scr", 5);
       },
       R"(<testsuite name="incmain.scr" tests="1" failures="0" errors="1")",
       R"(<testcase name="WAITCAN line 5 CAN1" classname="incmain" file="inc/steps.scr" line="5")"},
      {"in a journal of an earlier Kaprel, whose running line has no file",
       [](JUnitReport& r) {
         const int a = JUnitAddSuite(r, "a.scr");
         JUnitNoteRunning(r, a, "WAITCAN line 5 CAN1", "inc/steps.scr", 5);
         std::string earlier = "R\t0\t5\t0\tWAITCAN line 5 CAN1\t-1";
         earlier.resize(1023, ' ');
         int error = 0;
         ASSERT_TRUE(platform::WriteFileAt(r.journal, r.runningLine, earlier.data(), earlier.size(),
                                           &error));
       },
       R"(<testsuite name="a.scr" tests="1" failures="0" errors="1")",
       R"(<testcase name="WAITCAN line 5 CAN1" classname="a" file="a.scr" line="5")"},
  };
  for (const auto& c : cases) {
    Kill(c.run);
    const std::string report = Finished();
    const size_t suite = report.find(c.suite);
    ASSERT_NE(suite, std::string::npos) << c.what << "\n" << report;
    const size_t end = report.find("</testsuite>", suite);
    const size_t interrupted = report.find(c.head + R"( time="0.000"><error type="interrupted")");
    EXPECT_GT(interrupted, suite) << c.what << "\n" << report;
    EXPECT_LT(interrupted, end) << c.what << "\n" << report;
    EXPECT_EQ(report.find("type=\"interrupted\"", interrupted + c.head.size()),
              report.rfind("type=\"interrupted\""))
        << "one interrupted case: " << c.what;
    report_ = JUnitReport{};
  }
}

// A run that ends inside a named case reports it under its name, with the error that ended the
// run, which says in which instruction; a named case that began and judged nothing, and one that
// never began, are left out.
TEST_F(Journal, TheErrorThatEndsTheRunInsideANamedCaseIsThatCasesError) {
  const struct {
    const char* what;
    std::function<void(JUnitReport&)> run;
    std::string element;  // of the named case, whole
  } cases[] = {
      {"killed in its wait, a verdict failed before",
       [](JUnitReport& r) {
         const int a = JUnitAddSuite(r, "a.scr");
         JUnitBeginNamedCase(r, a, 0, {"long wait", "a.scr", 2});
         JUnitNoteRunning(r, a, "READIO line 3 LAMP", "a.scr", 3, 0);
         JUnitAddCaseLine(r, a, 0, "READIO line 3 LAMP: FAIL: Read 0");
         JUnitNoteRunning(r, a, "WAITCAN line 4 CAN1", "a.scr", 4, 0);
       },
       R"(<testcase name="long wait" classname="a" file="a.scr" line="2" time="0.000">)"
       R"(<error type="interrupted" message="WAITCAN line 4 CAN1: )" +
           std::string(kKilled) + R"(">READIO line 3 LAMP: FAIL: Read 0</error></testcase>)"},
      {"killed after its verdict, in the first of two",
       [](JUnitReport& r) {
         const int a = JUnitAddSuite(r, "a.scr");
         JUnitBeginNamedCase(r, a, 0, {"first", "a.scr", 1});
         JUnitBeginNamedCase(r, a, 1, {"never judged", "a.scr", 5});
         JUnitNoteRunning(r, a, "SLEEP line 2 5", "a.scr", 2, 0);
         JUnitNoteTally(r, a, 0, {1, 0, 5, "FAIL"});
         JUnitNoteJudged(r, a, "SLEEP line 2 5");
       },
       R"(<testcase name="first" classname="a" file="a.scr" line="1" time="0.005">)"
       R"(<error type="interrupted" message="after SLEEP line 2 5: )" +
           std::string(kKilled) + R"("/></testcase>)"},
      {"stopped by a setup fault, then killed elsewhere",
       [](JUnitReport& r) {
         const int a = JUnitAddSuite(r, "a.scr");
         JUnitBeginNamedCase(r, a, 3, {"bench", "a.scr", 1});
         JUnitNamedCaseError(r, a, 3, "setup", "USECAN line 2 CAN1: TevCan.dll: not found");
         JUnitNamedCaseError(r, a, 3, "setup", "a second one");
         JUnitNoteRunning(r, a, "SLEEP line 9 5", "a.scr", 9);
       },
       R"(<testcase name="bench" classname="a" file="a.scr" line="1" time="0.000">)"
       R"(<error type="setup" message="USECAN line 2 CAN1: TevCan.dll: not found"/></testcase>)"},
  };
  for (const auto& c : cases) {
    Kill(c.run);
    const std::string report = Finished();
    EXPECT_NE(report.find("    " + c.element + "\n"), std::string::npos) << c.what << "\n"
                                                                         << report;
    EXPECT_EQ(report.find("never judged"), std::string::npos) << c.what;
    report_ = JUnitReport{};
  }
}

// The kill may come while a record is written: a line without its line break is left out.
TEST_F(Journal, ARecordTheKillCutShortIsLeftOut) {
  Kill([](JUnitReport& r) {
    const int a = JUnitAddSuite(r, "a.scr");
    JUnitNoteRunning(r, a, "SLEEP line 1 5", "a.scr", 1);
    JUnitAddCase(r, a, Passed("SLEEP line 1 5", 1));
  });
  {
    std::ofstream journal(path("r.xml.partial"), std::ios::app | std::ios::binary);
    journal << "T\t0\tf\t7\t<testcase name=\"SLEEP line 2 5\" classname=\"a\" file=\"a.scr";
  }
  const std::string report = Finished();
  EXPECT_NE(report.find("<testsuites tests=\"2\" failures=\"0\" errors=\"1\""), std::string::npos)
      << report;
  EXPECT_EQ(report.find("line 2"), std::string::npos) << report;
}

// A write to the journal that fails ends it: what comes after is not written past the record it
// lost, so the journal, and the report -junit-finish makes of it, is the run up to there.
TEST_F(Journal, AWriteThatFailsEndsTheJournal) {
  std::string reason;
  ASSERT_TRUE(JUnitBegin(report_, path("r.xml"), &reason)) << reason;
  const int a = JUnitAddSuite(report_, "a.scr");
  JUnitNoteRunning(report_, a, "SLEEP line 1 5", "a.scr", 1);
  JUnitAddCase(report_, a, Passed("SLEEP line 1 5", 1));
  // The journal's file, for one record, where no write succeeds.
  int error = 0;
  const platform::File writable = report_.journal;
  report_.journal = platform::OpenForReading(path("r.xml.partial").c_str(), &error);
  JUnitAddCase(report_, a, Passed("SLEEP line 2 5", 2));
  platform::CloseFile(report_.journal);
  report_.journal = writable;
  JUnitNoteRunning(report_, a, "SLEEP line 3 5", "a.scr", 3);
  JUnitAddCase(report_, a, Passed("SLEEP line 3 5", 3));
  JUnitAddOutput(report_, a, "a line after it");

  EXPECT_FALSE(JUnitFinish(report_, &reason));
  EXPECT_TRUE(reason.ends_with("; its journal " + path("r.xml.partial") +
                               " holds the run up to then, in whole records, for -junit-finish"))
      << reason;
  const std::string report = Finished();
  EXPECT_NE(report.find(R"(<testsuites tests="2" failures="0" errors="1")"), std::string::npos)
      << report;
  EXPECT_NE(report.find(R"(<testcase name="after SLEEP line 1 5")"), std::string::npos) << report;
  EXPECT_EQ(report.find("line 3"), std::string::npos) << report;
  EXPECT_EQ(report.find("after it"), std::string::npos) << report;
}

// A record that does not read whole (cut short with a hole after it, as an earlier Kaprel left
// after a failed write, or holding what escaping never writes) ends what is read: the report is
// the one of the journal up to it, whatever follows.
TEST_F(Journal, ARecordThatDoesNotReadWholeEndsTheJournal) {
  const std::string after = "T\t0\tp\t1\t9\tSLEEP line 9 5\t\nlast output\n";
  const struct {
    const char* what;
    std::string torn;
  } cases[] = {
      {"a failure cut short, then a hole, then a record",
       "T\t0\tf\t7\t3\tREADIO l" + std::string(40, '\0') + "T\t0\tp\t1\t4\tSLEEP line 4 5\t\n"},
      {"a hole where an output line was", std::string(12, '\0') + "\n"},
      {"half a character", "T\t0\tp\t1\t3\tREADIO line 3 \xC3\t\n"},
      {"half a reference", "10:00:00: a &am\n"},
      {"a raw markup character", "L\t0\t0\tREADIO <line 3\n"},
      {"too few fields", "T\t0\tf\t7\n"},
      {"too many fields", "N\t0\t1\t3\tcase\ta.scr\tmore\n"},
      {"a letter that is a hole", std::string(1, '\0') + "\t0\n"},
  };
  const auto run = [](JUnitReport& r) {
    const int a = JUnitAddSuite(r, "a.scr");
    JUnitBeginNamedCase(r, a, 0, {"lamp", "a.scr", 1});
    JUnitNoteRunning(r, a, "READIO line 2 LAMP", "a.scr", 2, 0);
    JUnitAddCaseLine(r, a, 0, "READIO line 2 LAMP: FAIL: Read 0");
    JUnitNoteTally(r, a, 0, {1, 1, 3, "FAIL"});
    JUnitAddOutput(r, a, "10:00:00: READIO <2>");
    JUnitNoteJudged(r, a, "READIO line 2 LAMP");
  };
  Kill(run);
  const std::string whole = dir_.Read("r.xml.partial");
  const std::string expected = Finished();
  for (const auto& c : cases) {
    dir_.File("r.xml.partial", whole + c.torn + after);
    EXPECT_EQ(Finished(), expected) << c.what;
  }
  // The running instruction's line is written over in place: a torn one is not known, and the
  // records after it are read.
  std::string torn = whole;
  torn.replace(torn.find("READIO line 2 LAMP\t0"), 9, std::string(9, '\0'));
  dir_.File("r.xml.partial", torn);
  const std::string report = Finished();
  EXPECT_NE(report.find(R"(<testcase name="interrupted" classname="a" file="a.scr" line="0")"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("<testcase name=\"lamp\""), std::string::npos) << report;
}

// What cannot be finished says why and leaves the journal for another try.
TEST_F(Journal, AJournalThatCannotBeFinishedStays) {
  std::string reason;
  dir_.File("notes.txt.partial", "SLEEP 1;\n");
  EXPECT_FALSE(JUnitFinishJournal(path("notes.txt.partial"), &reason));
  EXPECT_EQ(reason, "not the journal of a Kaprel report");
  EXPECT_TRUE(std::filesystem::exists(path("notes.txt.partial")));

  EXPECT_FALSE(JUnitFinishJournal(path("notes.txt"), &reason));
  EXPECT_EQ(reason, "a report's journal is named <report>.partial");

  Kill([](JUnitReport& r) { JUnitAddSuite(r, "a.scr"); });
  std::filesystem::create_directory(path("r.xml"));  // where the report cannot go
  EXPECT_FALSE(JUnitFinishJournal(path("r.xml.partial"), &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(std::filesystem::exists(path("r.xml.partial")));
  EXPECT_FALSE(std::filesystem::exists(path("r.xml.tmp")));
}

}  // namespace
}  // namespace kaprel

/*
 * Writes logs through the real functions into a temporary directory and compares the file and the
 * console text. The fixture opens the log, WriteEveryKind puts the line kinds between header and
 * footer, and Written reads the file back after the footer has closed it. Time stamps are masked
 * before the comparison, so a separate test checks that they are UTC. Console text is expected
 * when verbose is set and must be empty otherwise.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "log/log.h"
#include "test_platform.h"
#include "test_support.h"

namespace kaprel {
namespace {

// Time stamps differ from run to run; they are compared as their shape.
std::string Normalise(std::string text) {
  // Masks digits in exactly this arrangement: a stamp of another shape stays as it is and breaks
  // the comparison.
  text = std::regex_replace(text, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d"),
                            "YYYY/MM/DD hh:mm");
  return std::regex_replace(text, std::regex("\\d\\d:\\d\\d:\\d\\d:"), "hh:mm:ss:");
}

class LogWriter : public ::testing::Test {
 protected:
  LogFile Open(bool html, bool verbose) {
    int error = 0;
    LogFile log;
    log.file = platform::CreateForWriting((dir_.path() / "log").string().c_str(), &error);
    log.html = html;
    log.verbose = verbose;
    return log;
  }
  std::string Written() { return Normalise(dir_.Read("log")); }

  // Writes one line of every kind; returns the console output.
  std::string WriteEveryKind(LogFile& log) {
    const LineOrigin origin{12, "WAITCAN"};
    return Normalise(testing::CaptureConsole([&] {
      EXPECT_TRUE(LogHeader(log));
      EXPECT_TRUE(LogFail(log, origin, "bad <value> & more"));
      EXPECT_TRUE(LogSuccess(log, origin, "Sent"));
      EXPECT_TRUE(LogNotify(log, origin, "No message after 500 ms. (CAN1)"));
      EXPECT_TRUE(LogComment(log, "COMMENT", "a<b"));
      EXPECT_TRUE(LogFooter(log));
    }));
  }

  testing::TempDir dir_;
};

// Shared by the file and the console tests, so it stops before the footer, which differs between
// them: the console adds a line of dashes. FAIL and the comment get a full stop added to their
// text, SUCCESS does not.
const char* const kTextLines =
    "Kaprel Log YYYY/MM/DD hh:mm\n--------------------------------\n\n"
    "hh:mm:ss:[#12] FAIL: Instruction WAITCAN. bad <value> & more.\n"
    "hh:mm:ss:[#12] SUCCESS: Instruction WAITCAN. Sent\n"
    "hh:mm:ss:[#12] fail notify (timeout): instruction WAITCAN. No message after 500 ms. (CAN1)\n"
    "hh:mm:ss:##[COMMENT] a<b.##\n";

TEST_F(LogWriter, WritesTextLines) {
  LogFile log = Open(false, false);
  EXPECT_EQ(WriteEveryKind(log), "");
  EXPECT_EQ(Written(), std::string(kTextLines) + "\nEnd Of Log\n");
  EXPECT_FALSE(log.file.valid());  // the footer closed it
}

TEST_F(LogWriter, WritesHtmlLinesWithOutsideTextEscaped) {
  LogFile log = Open(true, true);
  std::string console = WriteEveryKind(log);
  // Escaping is for the HTML file alone: the console echo compared further down keeps "bad <value>
  // & more" as it was given.
  EXPECT_EQ(Written(),
            "<HTML>\n <I>Kaprel Log YYYY/MM/DD hh:mm</I><BR>\n<HR>\n<BR>\n"
            "<FONT COLOR=RED>hh:mm:ss:[#12] <B>FAIL:</B> Instruction WAITCAN. bad &lt;value&gt; "
            "&amp; more.</FONT><BR>\n"
            "<FONT COLOR=DARKGREEN><B>hh:mm:ss:[#12] SUCCESS:</B> Instruction WAITCAN. "
            "Sent</FONT><BR>\n"
            "<FONT COLOR=PURPLE>hh:mm:ss:[#12] <B>notify (timeout):</B> instruction WAITCAN. No "
            "message after 500 ms. (CAN1)</FONT><BR>\n"
            "<FONT COLOR=BLACK><I><B>hh:mm:ss:[COMMENT]</B> a&lt;b.</I></FONT><BR>\n"
            "<BR><I>End Of Log</I><HR></HTML>\n");
  // The console echo is the text form, and the footer's own echo.
  EXPECT_EQ(console, std::string(kTextLines) + "\n--------------------------------\nEnd Of Log\n");
}

TEST_F(LogWriter, ReportsEveryFailedWriteAndGoesOn) {
  LogFile log;  // never created
  log.verbose = true;
  const LineOrigin origin{3, "READIO"};
  std::string out = Normalise(testing::CaptureConsole([&] {
    EXPECT_FALSE(LogHeader(log));
    EXPECT_FALSE(LogSuccess(log, origin, "Read 1(0x1)"));
    EXPECT_FALSE(LogFooter(log));
  }));
  // An echo comes before the report of its own failed write. The line with the system's error
  // number follows the first failure; the later ones give just the FATAL line.
  EXPECT_EQ(out,
            "Kaprel Log YYYY/MM/DD hh:mm\n--------------------------------\n\n"
            "FATAL ERROR:: FAILED TO WRITE LOG!!!\nWriteFileA failed with error:" +
                std::to_string(testing::WriteErrorOfAFileNeverCreated()) +
                "\nhh:mm:ss:[#3] SUCCESS: Instruction READIO. Read 1(0x1)\n"
                "FATAL ERROR:: FAILED TO WRITE LOG!!!\n"
                "\n--------------------------------\nEnd Of Log\n"
                "FATAL ERROR:: FAILED TO WRITE LOG!!!\n");
}

TEST_F(LogWriter, StampsAreUtcWhateverTheLocalZone) {
  const char* previous = std::getenv("TZ");
  // Copied at once, since changing the environment may invalidate the pointer that getenv
  // returned.
  std::string saved = previous ? previous : "";
  // In POSIX notation UTC-9 lies nine hours ahead of UTC, so a stamp in local time would show
  // another hour.
  testing::SetEnvironment("TZ", "UTC-9");
  tzset();
  platform::UtcTime now = platform::NowUtc();
  std::time_t t = std::time(nullptr);
  const std::tm utc = *std::gmtime(&t);
  // An empty copy cannot tell an unset TZ from an empty one, so previous decides; it is tested for
  // null and not read through.
  testing::SetEnvironment("TZ", previous ? saved.c_str() : nullptr);
  tzset();
  EXPECT_EQ(now.hour, utc.tm_hour);
  EXPECT_EQ(now.day, utc.tm_mday);
}

}  // namespace
}  // namespace kaprel

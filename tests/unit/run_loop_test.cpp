// The run loop takes short paths for control flow and arithmetic; stepping through the table
// with ExecuteInstruction, as the -dbg dump does, must end in the same state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "engine/dispatcher.h"
#include "engine_session.h"
#include "test_support.h"

namespace kaprel {
namespace {

using Session = testing::EngineSession;

void Load(Session& run, const std::vector<std::string>& script) {
  testing::ParseAll(*run.model, script);
  InitRunState(run.ctx);
}

class RunLoop : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RunLoop, EndsWhereSteppingEnds) {
  Session fast;
  Session stepped;
  Load(fast, GetParam());
  Load(stepped, GetParam());
  RunProgram(fast.ctx);
  for (uint32_t i = 0; i < static_cast<uint32_t>(stepped.model->instructionCount);) {
    i = ExecuteInstruction(stepped.ctx, i);
  }
  EXPECT_EQ(fast.state->variables, stepped.state->variables);
  EXPECT_NE(fast.state->variables, RunState{}.variables);  // the script did something
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, RunLoop,
    ::testing::Values(
        std::vector<std::string>{"FOR VAR1 IN 1 TO 50;", "INC VAR2, 7;", "AND VAR2, 0xFF;",
                                 "IF VAR2 > 100;", "INC VAR3, 1;", "ELSE;", "DEC VAR3, 1;", "FI;",
                                 "ROF;"},
        std::vector<std::string>{"SET VAR1, 9223372036854775807;", "INC VAR1, 1;", "SET VAR2, -7;",
                                 "DIV VAR2, 2;", "SET VAR3, -1;", "LSR VAR3, 70;", "SET VAR4, 1;",
                                 "LSL VAR4, 63;", "MUL VAR4, 3;", "NOT VAR5, VAR4;",
                                 "OR VAR6, 0x100;", "DIV VAR6, 0;"},
        std::vector<std::string>{"SET VAR1, 8589934608;", "SET VAR0, 5;", "SET VAR2, %VAR1;",
                                 "SET VAR3, VAR1;", "INC VAR1, 0;", "SET VAR4, [7..7];",
                                 "IF %VAR1 == 5;", "SET VAR5, 1;", "FI;"},
        std::vector<std::string>{"SET VAR1, 3;", "FOR VAR2 IN VAR1 TO 0;", "INC VAR3, VAR2;",
                                 "IF VAR2 == 1;", "BREAK;", "FI;", "ROF;", "FOR VAR4 < 4;",
                                 "INC VAR4, 1;", "IF VAR4 & 1;", "CONT;", "FI;", "INC VAR5, 1;",
                                 "ROF;", "IF VAR4 <> [1..5];", "SET VAR6, 1;", "FI;"}));

// The -dbg dump shows a counted FOR's loop-start flag in word 7 as the run moves it, though the
// run keeps the flag outside the table.
TEST(DebugDump, ShowsTheLoopStartFlagAsTheRunMovesIt) {
  testing::TempDir dir;
  const std::string script = dir.File("loop.scr", "FOR VAR1 IN 1 TO 2;\nINC VAR2, 1;\nROF;\n");
  const std::string log = (dir.path() / "log.txt").string();
  std::vector<std::string_view> args = {"kaprel", "-i", script, "-dbg", "-nolog", "-log", log};
  const std::string out = testing::CaptureConsole([&] { RunDriver(args); });
  EXPECT_EQ(out,
            "#(1):7 16 17 1 9 2 3 1 \n#(2):0 \n#(3):2 18 0 \n"
            "#(1):7 16 17 1 9 2 3 0 \n#(2):0 \n#(3):2 18 0 \n"
            "#(1):7 16 17 1 9 2 3 0 \n"
            "\nThere were 0 errors.\n");
}

}  // namespace
}  // namespace kaprel

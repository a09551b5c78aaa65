// Waits measured on the platform's virtual clock (this test program is built with instant
// time): SLEEP's ceiling, whatever its operand.
#include <gtest/gtest.h>

#include <vector>

#include "bindings/bindings.h"
#include "engine/dispatcher.h"
#include "engine_session.h"
#include "platform/platform.h"

namespace kaprel {
namespace {

struct SleepCase {
  const char* statement;
  uint32_t minMs;
  uint32_t maxMs;
};

class SleepTime : public ::testing::TestWithParam<SleepCase> {};

TEST_P(SleepTime, StaysWithinTheCeiling) {
  testing::EngineSession session;
  ASSERT_TRUE(session.Parse(GetParam().statement));
  const platform::Clock& clock = session.state->clock;
  const uint32_t before = platform::MonotonicMs(clock);
  ExecuteInstruction(session.ctx, 0);
  const uint32_t slept = platform::MonotonicMs(clock) - before;
  EXPECT_GE(slept, GetParam().minMs) << GetParam().statement;
  EXPECT_LE(slept, GetParam().maxMs) << GetParam().statement;
  EXPECT_EQ(session.Var(0), 1);  // SLEEP passes
}

INSTANTIATE_TEST_SUITE_P(Operands, SleepTime,
                         ::testing::Values(SleepCase{"!SLEEP 250;", 250, 250},
                                           SleepCase{"!SLEEP 60000;", 60000, 60000},
                                           SleepCase{"!SLEEP 70000;", 60000, 60000},
                                           SleepCase{"!SLEEP -1;", 60000, 60000},
                                           SleepCase{"!SLEEP *;", 0, 60000}));

}  // namespace
}  // namespace kaprel

namespace kaprel {
namespace {

// Runs the statements on the simulated IO library; answers the virtual time each one took.
std::vector<uint32_t> TimesOf(const std::vector<const char*>& statements) {
  testing::EngineSession session;
  session.backends.fileNames[LIB_IO] = SIM_DIR "/libTevIoPortDLL.so";
  for (const char* s : statements)
    EXPECT_TRUE(session.Parse(s)) << s;
  std::vector<uint32_t> times;
  for (uint32_t i = 0; i < static_cast<uint32_t>(session.model->instructionCount); ++i) {
    const platform::Clock& clock = session.state->clock;
    const uint32_t before = platform::MonotonicMs(clock);
    ExecuteInstruction(session.ctx, i);
    times.push_back(platform::MonotonicMs(clock) - before);
  }
  return times;
}

TEST(IoWaits, PollEveryFiftyMillisecondsOfTheBudget) {
  EXPECT_EQ(TimesOf({"!USEIO IO1, 1;", "!WAITIO IO1, 1, 120;", "!WAITIO IO1, 1, 0;",
                     "!XWAITIO IO1, 1, 200;"}),
            (std::vector<uint32_t>{0, 150, 50, 200}));
}

TEST(IoWaits, AWriteSoonAfterAnotherPauses) {
  EXPECT_EQ(TimesOf({"!USEIO IO1, 1;", "!WRITEIO IO1, 1;", "!WRITEIO IO1, 2;", "!SLEEP 19;",
                     "!WRITEIO IO1, 3;", "!SLEEP 20;", "!WRITEIO IO1, 4;"}),
            (std::vector<uint32_t>{0, 0, 50, 19, 50, 20, 0}));
}

}  // namespace
}  // namespace kaprel

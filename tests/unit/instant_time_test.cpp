// Waits measured on the platform's virtual clock (this test program is built with instant
// time): SLEEP's ceiling, whatever its operand.
#include <gtest/gtest.h>

#include <vector>

#include "bindings/bindings.h"
#include "engine/dispatcher.h"
#include "engine_session.h"
#include "kaprel/backend.h"
#include "platform/platform.h"
#include "test_platform.h"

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

// The simulated CAN library's entry point `name`, found as the bindings find it.
template <typename Fn>
Fn SimCan(const char* decorated) {
  platform::LoadFailure failure;
  void* library = platform::LoadLibrary(SIM_DIR "/libTevCan.so", false, &failure);
  EXPECT_NE(library, nullptr) << failure.reason;
  return reinterpret_cast<Fn>(platform::FindSymbol(library, decorated, &failure));
}

// Every frame the net has received by now, dropped and counted.
int Drain(decltype(&TevCanReceive) receive, int32_t net) {
  int count = 0;
  CanFrame frame{};
  uint32_t length = 0;
  int32_t extra = 0;
  while (receive(net, &frame, &length, nullptr, 0, &extra, 0) != 0)
    ++count;
  return count;
}

// On the bench's own clock, which moves only when it waits, a cyclic message goes out at once
// and then exactly once per period, with the data of its latest setting, until it is stopped.
TEST(SimCyclicCan, SendsOncePerPeriodOnTheBenchClock) {
  testing::SetEnvironment("KAPREL_SIM_INSTANT", "1");
  auto open = SimCan<decltype(&TevCanOpen)>("_TevCanOpen@4");
  auto cyclic = SimCan<decltype(&TevCanSendCyclic)>("_TevCanSendCyclic@16");
  auto receive = SimCan<decltype(&TevCanReceive)>("_TevCanReceive@28");
  ASSERT_EQ(open(1), 1);
  ASSERT_EQ(open(2), 2);
  // Net 2 stays silent: waiting on it moves the bench's clock by the time-out.
  const auto wait = [&](uint32_t ms) {
    CanFrame frame{};
    uint32_t length = 0;
    int32_t extra = 0;
    EXPECT_EQ(receive(2, &frame, &length, nullptr, 0, &extra, ms), 0);
  };
  CanFrame frame{0x100, {7}};
  ASSERT_EQ(cyclic(1, &frame, 1, 100), 1);
  wait(1000);
  EXPECT_EQ(Drain(receive, 1), 11);  // at 0, 100, ..., 1000 ms

  frame.data[0] = 8;
  ASSERT_EQ(cyclic(1, &frame, 1, 250), 1);  // replaced: at once, then every 250 ms
  wait(1000);
  CanFrame in{};
  uint32_t length = 0;
  int32_t extra = 0;
  int received = 0;
  while (receive(1, &in, &length, nullptr, 0, &extra, 0) != 0) {
    EXPECT_EQ(in.data[0], 8);
    ++received;
  }
  EXPECT_EQ(received, 5);

  frame.id = 0x200;
  ASSERT_EQ(cyclic(1, &frame, 1, 500), 1);  // a second message beside the first
  wait(500);
  EXPECT_EQ(Drain(receive, 1), 2 + 2);  // 0x200 at 0 and 500, 0x100 at 250 and 500

  ASSERT_EQ(cyclic(1, &frame, 0, 0), 1);  // stops 0x200
  frame.id = 0x100;
  ASSERT_EQ(cyclic(1, &frame, 0, 0), 1);
  wait(1000);
  EXPECT_EQ(Drain(receive, 1), 0);
}

// The same identifier with the same period again (SETSIG's update of a running message) changes
// the frame from its next time on and keeps the timing: no frame at once, none lost.
TEST(SimCyclicCan, TheSamePeriodAgainUpdatesWithoutARestart) {
  testing::SetEnvironment("KAPREL_SIM_INSTANT", "1");
  auto open = SimCan<decltype(&TevCanOpen)>("_TevCanOpen@4");
  auto cyclic = SimCan<decltype(&TevCanSendCyclic)>("_TevCanSendCyclic@16");
  auto receive = SimCan<decltype(&TevCanReceive)>("_TevCanReceive@28");
  auto close = SimCan<decltype(&TevCanClose)>("_TevCanClose@4");
  const int32_t net = open(3), silent = open(4);
  ASSERT_GT(net, 0);
  ASSERT_GT(silent, 0);
  const auto wait = [&](uint32_t ms) {
    CanFrame frame{};
    uint32_t length = 0;
    int32_t extra = 0;
    EXPECT_EQ(receive(silent, &frame, &length, nullptr, 0, &extra, ms), 0);
  };
  // The data byte of each frame received by now.
  const auto received = [&] {
    std::vector<int> bytes;
    CanFrame in{};
    uint32_t length = 0;
    int32_t extra = 0;
    while (receive(net, &in, &length, nullptr, 0, &extra, 0) != 0)
      bytes.push_back(in.data[0]);
    return bytes;
  };
  CanFrame frame{0x100, {1}};
  ASSERT_EQ(cyclic(net, &frame, 1, 100), 1);
  wait(150);
  EXPECT_EQ(received(), (std::vector<int>{1, 1}));  // at 0 and 100
  frame.data[0] = 2;
  ASSERT_EQ(cyclic(net, &frame, 1, 100), 1);
  EXPECT_EQ(received(), (std::vector<int>{}));  // not at once
  wait(100);
  EXPECT_EQ(received(), (std::vector<int>{2}));  // at 200, in its old timing
  frame.data[0] = 3;
  ASSERT_EQ(cyclic(net, &frame, 1, 40), 1);  // another period restarts it
  EXPECT_EQ(received(), (std::vector<int>{3}));
  ASSERT_EQ(cyclic(net, &frame, 0, 0), 1);
  close(net);
  close(silent);
}

}  // namespace
}  // namespace kaprel

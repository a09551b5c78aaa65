// A second interruption while the first one is being finished: the user asking again, which ends
// the program at once, unless it is the same request come twice within moments (a signal to a
// process group that a parent passes on as well).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/interruption_watch.h"

namespace kaprel::platform {
namespace {

std::vector<bool> seen;  // `again` of each call the handler had

void Record(void*, const Interruption& why) {
  seen.push_back(why.again);
}

// The watch's state as a thread that took an interruption reads it: under its lock.
template <typename Field, typename Value>
void SetUnderLock(Field InterruptionWatch::*field, Value value) {
  InterruptionWatch& watch = TheInterruptionWatch();
  std::lock_guard held(watch.mutex);
  watch.*field = value;
}

TEST(InterruptionWatch, ARequestThatComesLaterIsAgainAndOneAtOnceIsTheSame) {
  SetInterruptionHandler(Record, nullptr);
  EXPECT_TRUE(DeliverInterruption(Interruption{15, "SIGTERM"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(kSameInterruptionMs + 100));
  EXPECT_TRUE(DeliverInterruption(Interruption{2, "SIGINT"}));
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));

  // Within moments of the first, the request waits for the first one's handler to end the
  // process: the handler is not called again.
  SetUnderLock(&InterruptionWatch::firstAt, SteadyMs());
  std::thread([] { DeliverInterruption(Interruption{15, "SIGTERM"}); }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(seen.size(), 2u);

  // A handler under way cannot be taken back: it may still use its context.
  EXPECT_FALSE(SetInterruptionHandler(nullptr, nullptr));
  SetUnderLock(&InterruptionWatch::delivered, false);
  EXPECT_TRUE(SetInterruptionHandler(nullptr, nullptr));
  EXPECT_FALSE(DeliverInterruption(Interruption{15, "SIGTERM"}));
}

}  // namespace
}  // namespace kaprel::platform

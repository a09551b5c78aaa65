// What both platforms keep for WatchInterruptions: the one handler of the process's
// interruptions (signals and console events belong to the process), which the thread that takes
// an interruption calls.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace kaprel::platform {

struct InterruptionWatch {
  std::mutex mutex;  // guards the handler and its context
  InterruptionHandler handler = nullptr;
  void* context = nullptr;
  std::atomic<bool> delivered{false};  // a handler has been called: it ends the process
  std::atomic<int64_t> firstAt{0};     // when, in steady-clock milliseconds
};

// A signal sent to a process group reaches a program both from the system and from a parent that
// passes it on (coreutils' timeout does): one that follows the first this soon is the same
// request, not the user asking again.
inline constexpr int64_t kSameInterruptionMs = 500;

inline int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline InterruptionWatch& TheInterruptionWatch() {
  static InterruptionWatch watch;
  return watch;
}

inline void SetInterruptionHandler(InterruptionHandler handler, void* context) {
  InterruptionWatch& watch = TheInterruptionWatch();
  std::lock_guard held(watch.mutex);
  watch.handler = handler;
  watch.context = context;
}

// Calls the handler, which ends the process, on the calling thread; `again` when an earlier call
// is still under way. Answers false when nobody watches.
inline bool DeliverInterruption(Interruption why) {
  InterruptionWatch& watch = TheInterruptionWatch();
  InterruptionHandler handler = nullptr;
  void* context = nullptr;
  {
    std::lock_guard held(watch.mutex);
    handler = watch.handler;
    context = watch.context;
  }
  if (handler == nullptr) return false;
  const int64_t now = SteadyMs();
  why.again = watch.delivered.exchange(true);
  if (!why.again) {
    watch.firstAt = now;
  } else if (now - watch.firstAt < kSameInterruptionMs) {
    // The first one's handler ends the process; returning would hand this one to the system.
    while (true)
      std::this_thread::sleep_for(std::chrono::hours(1));
  }
  handler(context, why);
  return true;
}

inline bool InterruptionsWatched() {
  InterruptionWatch& watch = TheInterruptionWatch();
  std::lock_guard held(watch.mutex);
  return watch.handler != nullptr;
}

}  // namespace kaprel::platform

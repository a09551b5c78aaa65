// What both platforms keep for WatchInterruptions: the one handler of the process's
// interruptions (signals and console events belong to the process), which the thread that takes
// an interruption calls.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace kaprel::platform {

struct InterruptionWatch {
  std::mutex mutex;  // guards all of it
  InterruptionHandler handler = nullptr;
  void* context = nullptr;
  bool delivered = false;  // a handler has been called: it ends the process
  int64_t firstAt = 0;     // when, in steady-clock milliseconds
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

// Sets the handler. Clearing it answers false, and clears nothing, once a handler is under way:
// that one ends the process and may still use its context, which the caller must keep.
inline bool SetInterruptionHandler(InterruptionHandler handler, void* context) {
  InterruptionWatch& watch = TheInterruptionWatch();
  std::lock_guard held(watch.mutex);
  if (handler == nullptr && watch.delivered) return false;
  watch.handler = handler;
  watch.context = context;
  return true;
}

// Calls the handler, which ends the process, on the calling thread; `again` when an earlier call
// is still under way. Answers false when nobody watches.
inline bool DeliverInterruption(Interruption why) {
  InterruptionWatch& watch = TheInterruptionWatch();
  const int64_t now = SteadyMs();
  InterruptionHandler handler = nullptr;
  void* context = nullptr;
  int64_t firstAt = 0;
  {
    // One decision under the lock: a request that comes while the first is being taken must
    // see when that one came, and a handler being cleared must see that one is under way.
    std::lock_guard held(watch.mutex);
    handler = watch.handler;
    context = watch.context;
    if (handler == nullptr) return false;
    why.again = watch.delivered;
    if (!watch.delivered) {
      watch.delivered = true;
      watch.firstAt = now;
    }
    firstAt = watch.firstAt;
  }
  if (why.again && now - firstAt < kSameInterruptionMs) {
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

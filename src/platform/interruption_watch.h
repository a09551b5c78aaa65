// What both platforms keep for WatchInterruptions: the one handler of the process's
// interruptions (signals and console events belong to the process), which the thread that takes
// an interruption calls.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/platform.h"

namespace kaprel::platform {

struct InterruptionWatch {
  std::mutex mutex;  // guards the handler and its context
  InterruptionHandler handler = nullptr;
  void* context = nullptr;
  std::atomic<bool> delivered{false};  // a handler has been called: it ends the process
};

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
  why.again = watch.delivered.exchange(true);
  handler(context, why);
  return true;
}

inline bool InterruptionsWatched() {
  InterruptionWatch& watch = TheInterruptionWatch();
  std::lock_guard held(watch.mutex);
  return watch.handler != nullptr;
}

}  // namespace kaprel::platform

// What both platforms keep for WatchInterruptions: the one handler of the process's
// interruptions (signals and console events belong to the process), which the thread that takes
// an interruption calls.
#pragma once

#include <mutex>

#include "platform/platform.h"

namespace kaprel::platform {

struct InterruptionWatch {
  std::mutex mutex;  // held while the handler runs, which ends the process
  InterruptionHandler handler = nullptr;
  void* context = nullptr;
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

// Calls the handler, which ends the process; answers false when nobody watches.
inline bool DeliverInterruption(const Interruption& why) {
  InterruptionWatch& watch = TheInterruptionWatch();
  std::lock_guard held(watch.mutex);
  if (watch.handler == nullptr) return false;
  watch.handler(watch.context, why);
  return true;
}

}  // namespace kaprel::platform

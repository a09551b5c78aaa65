// The lock of the files a run writes: the log, the CI report's journal and the bus trace. A run
// that may be interrupted gives its writers one to share. The thread that finishes an interrupted
// run takes it and keeps it until the process ends, so that a line the run's own thread was
// writing is whole before the footer or the report follows it, and no line comes after them.
// Recursive, since the finishing thread writes through the same writers while it holds it.
#pragma once

#include <mutex>

namespace kaprel {

using OutputLock = std::recursive_mutex;

// Holds `lock` for the rest of the scope; nothing when there is none.
[[nodiscard]] inline std::unique_lock<OutputLock> HoldOutput(OutputLock* lock) {
  return lock != nullptr ? std::unique_lock<OutputLock>(*lock) : std::unique_lock<OutputLock>();
}

}  // namespace kaprel

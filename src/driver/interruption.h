// A run that is interrupted (SIGINT, SIGTERM; on Windows Ctrl-C, Ctrl-Break, the console closing)
// keeps what it judged: its cyclic messages are stopped, its report is finished with the verdicts
// so far and one error for the instruction that was running, its log gets its footer, its trace
// is closed, and Kaprel ends with 128 plus the signal's number, as the shells report a process a
// signal ended.
#pragma once

#include "base/output_lock.h"
#include "driver/ci_outputs.h"
#include "log/log.h"
#include "platform/platform.h"
#include "run/run_state.h"
#include "trace/can_trace.h"

namespace kaprel {

// What an interruption would have to finish now. The run's own thread sets each part once there
// is something to finish and clears it once it has finished the part itself, always holding
// `lock`, which the writers of the log, the report and the trace share: the thread that finishes
// an interruption reads the parts under the same lock.
struct OpenOutputs {
  OutputLock lock;
  CiReport* report = nullptr;       // -junit: the report, until it is written
  LogFile* log = nullptr;           // a log whose header is written and whose footer is not
  CanTrace* trace = nullptr;        // -trace: the trace, until it is closed
  const CommandLine* cl = nullptr;  // what the trace's messages name it by
  RunContext* run = nullptr;        // while the run phase runs
};

// Sets or clears one part under the lock.
template <typename Part>
void Publish(OpenOutputs& open, Part* OpenOutputs::*part, Part* value) {
  const auto held = HoldOutput(&open.lock);
  open.*part = value;
}

// While one lives, an interruption finishes `open` and ends the process.
struct InterruptionWatch {
  explicit InterruptionWatch(OpenOutputs& open);
  ~InterruptionWatch();
  InterruptionWatch(const InterruptionWatch&) = delete;
  InterruptionWatch& operator=(const InterruptionWatch&) = delete;
};

// Finishes what `open` holds as an interruption requires and answers the exit status, 128 plus
// the signal's number. Takes the lock and keeps it: nothing the run's own thread writes later
// reaches a file, and a line it was writing is whole before the footer or the report follows.
int FinishInterruptedRun(OpenOutputs& open, const platform::Interruption& why);

}  // namespace kaprel

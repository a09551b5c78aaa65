#include "driver/interruption.h"

#include <chrono>
#include <string>
#include <thread>

#include "devices/devices.h"

namespace kaprel {

namespace {

// Work is handed to the platform's watching thread rather than done in a signal handler: it
// writes files, takes the writers' lock and reads the report's journal, none of which a signal
// handler may do, and it must run while the main thread waits inside a library call.
// A second interruption while the first one finishes (a long report, a library call that hangs
// in a cyclic stop) ends Kaprel at once: what was not finished stays as it is, a report in its
// journal for -junit-finish.
void FinishAndEnd(void* context, const platform::Interruption& why) {
  if (why.again) {
    platform::ErrorLine(std::string("Interrupted again by ") + why.name +
                        ": ending at once; a report not yet written stays in its journal "
                        "(kaprel -junit-finish <report>.partial).");
    platform::ExitNow(128 + why.signal);
  }
  platform::ExitNow(FinishInterruptedRun(*static_cast<OpenOutputs*>(context), why));
}

}  // namespace

InterruptionWatch::InterruptionWatch(OpenOutputs& open) {
  platform::WatchInterruptions(FinishAndEnd, &open);
}

InterruptionWatch::~InterruptionWatch() {
  // An interruption taken while the run was ending may still wait for the outputs' lock: its
  // handler uses them and ends the process, so they must outlive this scope until it has.
  if (!platform::WatchInterruptions(nullptr, nullptr)) {
    while (true)
      std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

int FinishInterruptedRun(OpenOutputs& open, const platform::Interruption& why) {
  open.lock.lock();  // never released: the process ends with this thread
  platform::IgnoreBrokenPipes();
  const std::string interruption = std::string("Interrupted by ") + why.name;
  platform::ErrorLine(interruption + ".");
  // The run's own thread may be inside a library call, even a CAN one, or starting a cyclic
  // message: what it left sending is stopped as far as its state says, since a library may go on
  // sending after Kaprel has ended.
  if (open.run != nullptr) StopAllCyclicMessages(*open.run);
  // The report first: a CI server that kills after a grace period still gets it.
  if (open.report != nullptr) FinishReport(*open.report, interruption);
  if (open.log != nullptr) LogFooter(*open.log);
  if (open.trace != nullptr) FinishTrace(*open.cl, *open.trace);
  platform::ConsoleFlush();
  return 128 + why.signal;
}

}  // namespace kaprel

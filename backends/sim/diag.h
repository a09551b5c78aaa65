// The simulated bench's diagnostic servers: the scenario's `diag` rules, answering requests the
// script sends as segmented messages (classic CAN, normal addressing) on a request identifier.
#pragma once

#include <cstdint>
#include <vector>

#include "kaprel/backend.h"

namespace sim {

// A frame the bench puts on a net, due at `dueMs` on its clock, sent in exchange `exchange`.
struct TimedFrame {
  uint64_t dueMs;
  CanFrame frame;
  uint32_t length;
  uint64_t exchange;
};

// What the servers do on hearing a frame: the frames they send in return, each with the time it
// falls due, and the exchanges the frame ended, whose frames not yet due by then are never sent.
struct Hearing {
  std::vector<TimedFrame> frames;
  std::vector<uint64_t> ended;
};

// The servers hear a frame sent on `net` at `atMs`. Frames no server expects are ignored.
void DiagHear(int net, uint64_t atMs, const CanFrame& frame, uint32_t length, Hearing* hearing);

// Forgets the exchanges under way on `net` (when it closes).
void DiagReset(int net);

}  // namespace sim

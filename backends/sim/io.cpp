// The simulated IO library: a value written to an IO becomes its next sample; scenario samples
// arrive at their times after the IO is connected; a probe returns the latest sample.
#include <string>
#include <vector>

#include "kaprel/backend.h"
#include "sim.h"

namespace {

struct Scheduled {
  uint64_t dueMs;
  uint32_t value;
};

struct Point {
  std::string name;
  int32_t size = 4;
  int32_t counter = 0;
  uint32_t value = 0;
  std::vector<Scheduled> pending;  // in arrival order
};

constexpr size_t kMaxPoints = 1024;
std::vector<Point> points;

// The point of that name; past the bench's size, the last point stands in for any new name.
Point& PointNamed(const char* name) {
  for (Point& p : points) {
    if (sim::SameName(p.name.c_str(), name)) return p;
  }
  if (points.size() >= kMaxPoints) return points.back();
  Point p;
  p.name = name;
  points.push_back(p);
  return points.back();
}

void SetSample(Point& p, uint32_t value) {
  p.value = value;
  ++p.counter;
}

void DeliverDue(Point& p) {
  const uint64_t now = sim::NowMs();
  size_t done = 0;
  while (done < p.pending.size() && p.pending[done].dueMs <= now)
    SetSample(p, p.pending[done++].value);
  p.pending.erase(p.pending.begin(), p.pending.begin() + static_cast<long>(done));
}

uint32_t Masked(uint32_t value, int32_t size) {
  return size >= 1 && size < 4 ? value & ((1u << (8 * size)) - 1) : value;
}

}  // namespace

extern "C" {

int32_t IoConnectDLL(IoDefinition* io, int32_t size) {
  const std::string call =
      std::string("IoConnectDLL ") + io->name + " size=" + std::to_string(size);
  SIM_INJECT("IoConnectDLL", call);
  Point& p = PointNamed(io->name);
  p.size = size;
  const uint64_t now = sim::NowMs();
  p.pending.clear();
  for (const sim::Words& w : sim::ScenarioLines("io")) {
    // io <name> <delay-ms> <value>
    if (w.size() < 4 || !sim::SameName(w[1].c_str(), io->name)) continue;
    p.pending.push_back(Scheduled{now + static_cast<uint64_t>(sim::Number(w[2])),
                                  static_cast<uint32_t>(sim::Number(w[3]))});
  }
  return sim::Finish(call, static_cast<int32_t>(&p - points.data()) + 1, 0);
}

int32_t IoProbeActivateDLL(IoDefinition* io, int32_t mode) {
  const std::string call =
      std::string("IoProbeActivateDLL ") + io->name + " " + std::to_string(mode);
  SIM_INJECT("IoProbeActivateDLL", call);
  return sim::Finish(call, 1, 0);
}

int32_t IoReadProbeDLL(IoDefinition* io, IoProbe* probe, int32_t) {
  const std::string call = std::string("IoReadProbeDLL ") + io->name;
  SIM_INJECT("IoReadProbeDLL", call);
  Point& p = PointNamed(io->name);
  DeliverDue(p);
  *probe = IoProbe{};
  probe->sampleCounter = p.counter;
  for (int i = 0; i < 4; ++i)
    probe->data[i] = static_cast<uint8_t>(p.value >> (8 * i));
  return sim::Finish(call, 1, 0,
                     " counter=" + std::to_string(p.counter) + " value=" + sim::Hex(p.value));
}

// Not traced: Kaprel calls it at every poll of a wait, and the trace records what the bench did.
int32_t IoSleepDLL(uint32_t ms) {
  if (!sim::OwnClock()) return 0;
  sim::SleepMs(ms);
  return 1;
}

int32_t IoWriteDLL(int32_t handle, uint8_t* data, int32_t size) {
  const std::string call = "IoWriteDLL " + std::to_string(handle) + " data=" + sim::Bytes(data, 4) +
                           " size=" + std::to_string(size);
  SIM_INJECT("IoWriteDLL", call);
  if (handle < 1 || static_cast<size_t>(handle) > points.size()) return sim::Finish(call, 0, 6);
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(data[i]) << (8 * i);
  Point& p = points[static_cast<size_t>(handle - 1)];
  DeliverDue(p);  // samples due before the write came before it: the write is the latest
  SetSample(p, Masked(value, size));
  return sim::Finish(call, 1, 0);
}

int32_t IoSetupReasonDLL(char* text, int32_t capacity) {
  return sim::CopySetupReason(text, capacity);
}

}  // extern "C"

// The simulated CAN library: nets 1 to 7, each with a receive queue. A frame sent on a net is
// received on it (loopback, unless the scenario turns it off or replays a trace); scenario frames
// arrive after a delay from the open, in reply to a frame the script sends (also from the
// diagnostic servers of diag.h), or when a replayed trace received them. Cyclic messages go out on
// the bench's clock, as sent frames do.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "candump_log.h"
#include "database.h"
#include "diag.h"
#include "kaprel/backend.h"
#include "sim.h"

namespace {

constexpr int kNets = 8;
constexpr size_t kQueueCapacity = 4096;
// How far ahead a receive that does not wait looks into a replayed trace. The trace stamps a
// frame when the receive that took it returned; one that did not wait took a frame that was on
// the bus already, and the replayed script may reach that receive a little sooner than the
// bench did.
constexpr uint64_t kReplayLookAheadMs = 50;

struct Pending {
  uint64_t dueMs;
  CanFrame frame;
  uint32_t length;
  uint64_t exchange = 0;  // the diagnostic exchange that sends it, or 0
};

// A message the bench sends every period, the next time at `nextMs`.
struct Cyclic {
  CanFrame frame;
  uint32_t length;
  uint64_t periodMs;
  uint64_t nextMs;
};

struct Net {
  bool open = false;
  std::deque<Pending> queue;
  std::vector<Cyclic> cyclic;
};

// A frame that arrives `delayMs` after its net is opened.
struct After {
  int net;
  uint64_t delayMs;
  CanFrame frame;
  uint32_t length;
};

struct Reply {
  int net;
  uint32_t request;
  uint8_t leading[8];  // the request's first data bytes must be these
  uint32_t leadingCount;
  uint64_t delayMs;
  CanFrame frame;
  uint32_t length;
};

// Kaprel calls the library from its run's thread, and from its finishing thread, when a run is
// interrupted, to stop the cyclic messages while the run's thread may be inside a receive. Every
// entry point holds this lock; a receive lets it go only while it sleeps on the system's clock.
std::mutex benchLock;

bool initialised = false;
Net nets[kNets];
// The frames of `replay` rules still to come, per net, by arrival time: they join the net's
// queue as they fall due, so that a long trace never fills it.
std::deque<Pending> replayed[kNets];
bool replayStarted = false;

// A database message's name, as a script writes it.
bool IsMessageName(const std::string& word) {
  return word.size() > 1 && word[0] == '_';
}

// "<id> <byte>..." or "_Message Signal=value ...", words `first` to `last` (exclusive); false,
// saying why, when a database message cannot be made so.
bool ReadFrame(const sim::Words& w, size_t first, size_t last, CanFrame* frame, uint32_t* length,
               std::string* why) {
  if (first < last && IsMessageName(w[first])) {
    return sim::DatabaseFrame(w, first, last, frame, length, why);
  }
  *frame = CanFrame{};
  *length = 0;
  if (first < last) frame->id = static_cast<uint32_t>(sim::Number(w[first]));
  for (size_t i = first + 1; i < last && *length < 8; ++i) {
    frame->data[(*length)++] = static_cast<uint8_t>(sim::Number(w[i]));
  }
  return true;
}

// The request identifier of a `reply` rule: a number, or a database message's name.
bool ReadRequestId(const std::string& word, uint32_t* id, std::string* why) {
  if (IsMessageName(word)) return sim::DatabaseMessageId(word, id, why);
  *id = static_cast<uint32_t>(sim::Number(word));
  return true;
}

// A replayed trace already holds every frame its nets received, as a real bench, where a net
// does not hear its own frames.
bool Loopback() {
  for (const sim::Words& w : sim::ScenarioLines("can")) {
    if (w.size() >= 3 && w[1] == "loopback" && w[2] == "off") return false;
  }
  return sim::ScenarioLines("replay").empty();
}

// can <net> reply <request-id> <delay-ms> <frame> [when <leading bytes...>]
bool ReadReply(const sim::Words& w, Reply* r, std::string* why) {
  r->net = static_cast<int>(sim::Number(w[1]));
  r->delayMs = static_cast<uint64_t>(sim::Number(w[4]));
  size_t when = 5;
  while (when < w.size() && w[when] != "when")
    ++when;
  for (size_t i = when + 1; i < w.size() && r->leadingCount < 8; ++i)
    r->leading[r->leadingCount++] = static_cast<uint8_t>(sim::Number(w[i]));
  return ReadRequestId(w[3], &r->request, why) && ReadFrame(w, 5, when, &r->frame, &r->length, why);
}

// can <net> after <delay-ms> <frame>
bool ReadAfter(const sim::Words& w, After* a, std::string* why) {
  a->net = static_cast<int>(sim::Number(w[1]));
  a->delayMs = static_cast<uint64_t>(sim::Number(w[3]));
  return ReadFrame(w, 4, w.size(), &a->frame, &a->length, why);
}

// The scenario's `can` frames, read once: a database message is made from its signals then, and
// a rule that cannot be read is left out, saying why.
struct CanRules {
  std::vector<After> after;
  std::vector<Reply> replies;
};

const CanRules& Rules() {
  static const CanRules rules = [] {
    CanRules read;
    sim::LoadScenarioDatabases();
    for (const sim::Words& w : sim::ScenarioLines("can")) {
      std::string why;
      if (w.size() >= 5 && w[2] == "after") {
        After a{};
        if (ReadAfter(w, &a, &why)) read.after.push_back(a);
      } else if (w.size() >= 6 && w[2] == "reply") {
        Reply r{};
        if (ReadReply(w, &r, &why)) read.replies.push_back(r);
      }
      if (!why.empty()) sim::NotUnderstood("can", w, why);
    }
    return read;
  }();
  return rules;
}

bool Answers(const Reply& r, int net, const CanFrame& request, uint32_t length) {
  if (r.net != net || r.request != request.id || length < r.leadingCount) return false;
  for (uint32_t i = 0; i < r.leadingCount; ++i) {
    if (request.data[i] != r.leading[i]) return false;
  }
  return true;
}

// Inserts a frame behind those due no later than it.
void InsertByTime(std::deque<Pending>& queue, const Pending& pending) {
  auto at = queue.end();
  while (at != queue.begin() && (at - 1)->dueMs > pending.dueMs)
    --at;
  queue.insert(at, pending);
}

void Enqueue(int net, uint64_t dueMs, const CanFrame& frame, uint32_t length,
             uint64_t exchange = 0) {
  auto& queue = nets[net].queue;
  if (queue.size() >= kQueueCapacity) return;
  InsertByTime(queue, Pending{dueMs, frame, length, exchange});
}

// The frames of an ended diagnostic exchange that were not on the bus by `atMs` never go.
void Withdraw(int net, uint64_t exchange, uint64_t atMs) {
  auto& queue = nets[net].queue;
  queue.erase(
      std::remove_if(queue.begin(), queue.end(),
                     [&](const Pending& p) { return p.exchange == exchange && p.dueMs > atMs; }),
      queue.end());
}

// The net of a trace's interface: as a "<interface>=<net>" word of the rule maps it, else
// can<n-1> is net n, as Kaprel names nets by default.
int NetOfInterface(const std::string& interface, const sim::Words& rule) {
  for (size_t i = 2; i < rule.size(); ++i) {
    const size_t equals = rule[i].find('=');
    if (equals != std::string::npos && rule[i].substr(0, equals) == interface) {
      return static_cast<int>(sim::Number(rule[i].substr(equals + 1)));
    }
  }
  const std::string digits = interface.compare(0, 3, "can") == 0 ? interface.substr(3) : "";
  if (digits.empty() || digits.size() > 2 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::stoi(digits) + 1;
}

// replay <file> [<interface>=<net>...]: the file's received frames arrive at their times after
// its first frame, counted from `startMs`; its sent frames are left out.
void LoadReplay(const sim::Words& rule, uint64_t startMs) {
  FILE* file = std::fopen(rule[1].c_str(), "r");
  if (file == nullptr) {
    std::fprintf(stderr, "replay: %s: %s\n", rule[1].c_str(), std::strerror(errno));
    return;
  }
  bool first = true;
  uint64_t firstUs = 0;
  char text[512];
  while (std::fgets(text, sizeof text, file) != nullptr) {
    sim::LoggedFrame logged;
    if (!sim::ReadLoggedFrame(text, &logged)) continue;
    if (first) firstUs = logged.timeUs;
    first = false;
    const int net = NetOfInterface(logged.interface, rule);
    if (!logged.received || net < 1 || net >= kNets) continue;
    const uint64_t offsetMs = logged.timeUs > firstUs ? (logged.timeUs - firstUs) / 1000 : 0;
    InsertByTime(replayed[net], Pending{startMs + offsetMs, logged.frame, logged.length});
  }
  std::fclose(file);
}

// Replays start when the bench opens its first net, the moment nearest a trace's first line.
void StartReplays(uint64_t now) {
  if (replayStarted) return;
  replayStarted = true;
  for (const sim::Words& rule : sim::ScenarioLines("replay")) {
    if (rule.size() >= 2) LoadReplay(rule, now);
  }
}

// Moves the replayed frames due by `now + lookAheadMs` into the net's queue, due at once.
void FeedReplayed(int net, uint64_t now, uint64_t lookAheadMs) {
  auto& pending = replayed[net];
  while (!pending.empty() && pending.front().dueMs <= now + lookAheadMs) {
    Enqueue(net, std::min(pending.front().dueMs, now), pending.front().frame,
            pending.front().length);
    pending.pop_front();
  }
}

std::string FrameText(const CanFrame& frame, uint32_t length) {
  return "id=" + sim::Hex(frame.id) + " len=" + std::to_string(length) +
         " data=" + sim::Bytes(frame.data, length < 8 ? length : 8);
}

// A frame the bench sends at `atMs`: its own receive queue hears it, and replies follow.
void PutOnBus(int net, uint64_t atMs, const CanFrame& frame, uint32_t length) {
  if (Loopback()) Enqueue(net, atMs, frame, length);
  for (const Reply& r : Rules().replies) {
    if (Answers(r, net, frame, length)) Enqueue(net, atMs + r.delayMs, r.frame, r.length);
  }
  sim::Hearing hearing;
  sim::DiagHear(net, atMs, frame, length, &hearing);
  for (uint64_t exchange : hearing.ended)
    Withdraw(net, exchange, atMs);
  for (const sim::TimedFrame& a : hearing.frames)
    Enqueue(net, a.dueMs, a.frame, a.length, a.exchange);
}

// Sends each cyclic message of the net as often as it fell due by `now`, each at its own time and
// all of them in the order of those times, as the diagnostic servers must hear them.
void SendCyclicDue(int net, uint64_t now) {
  auto& cyclic = nets[net].cyclic;
  while (true) {
    const auto c =
        std::min_element(cyclic.begin(), cyclic.end(),
                         [](const Cyclic& a, const Cyclic& b) { return a.nextMs < b.nextMs; });
    if (c == cyclic.end() || c->nextMs > now) return;
    sim::Trace("cyclic " + std::to_string(net) + " at " + std::to_string(c->nextMs) + " " +
               FrameText(c->frame, c->length));
    PutOnBus(net, c->nextMs, c->frame, c->length);
    c->nextMs += c->periodMs;
  }
}

// When the next cyclic message of the net falls due; UINT64_MAX when none runs.
uint64_t NextCyclicMs(int net) {
  uint64_t next = UINT64_MAX;
  for (const Cyclic& c : nets[net].cyclic)
    next = std::min(next, c.nextMs);
  return next;
}

bool ValidHandle(int32_t handle) {
  return handle >= 1 && handle < kNets && nets[handle].open;
}

bool Passes(const CanIdFilter* filter, uint32_t id) {
  if (filter == nullptr || filter->count == 0) return true;
  const int32_t count = filter->count > 0 ? filter->count : -filter->count;
  bool listed = false;
  for (int32_t i = 0; i < count && i < 9; ++i)
    listed = listed || filter->ids[i] == id;
  return filter->count > 0 ? listed : !listed;
}

std::string FilterText(const CanIdFilter* filter) {
  if (filter == nullptr || filter->count == 0) return "none";
  std::string text = filter->count > 0 ? "allow:" : "block:";
  const int32_t count = filter->count > 0 ? filter->count : -filter->count;
  for (int32_t i = 0; i < count && i < 9; ++i)
    text += (i ? "," : "") + sim::Hex(filter->ids[i]);
  return text;
}

// A receive's sleep on the system's clock leaves the stop of a cyclic message free to run; the
// instant clock moves under the lock, since every entry point reads it.
void SleepHolding(std::unique_lock<std::mutex>& held, uint64_t ms) {
  if (sim::OwnClock()) return sim::SleepMs(ms);
  held.unlock();
  sim::SleepMs(ms);
  held.lock();
}

}  // namespace

extern "C" {

int32_t TevCanInit(void) {
  const std::lock_guard<std::mutex> held(benchLock);
  const std::string call = "TevCanInit";
  SIM_INJECT("TevCanInit", call);
  if (initialised) return sim::Finish(call, 0, KAPREL_CAN_ALREADY_INITIATED);
  initialised = true;
  return sim::Finish(call, 1, 0);
}

int32_t TevCanOpen(int32_t net) {
  const std::lock_guard<std::mutex> held(benchLock);
  const std::string call = "TevCanOpen " + std::to_string(net);
  SIM_INJECT("TevCanOpen", call);
  if (net == 0) return sim::Finish(call, 0, KAPREL_CAN_NULL_NET);
  if (net < 0 || net >= kNets) return sim::Finish(call, 0, KAPREL_CAN_NO_SUCH_NET);
  if (!nets[net].open) {
    nets[net].open = true;
    const uint64_t now = sim::NowMs();
    StartReplays(now);
    for (const After& a : Rules().after) {
      if (a.net == net) Enqueue(net, now + a.delayMs, a.frame, a.length);
    }
  }
  return sim::Finish(call, net, 0);
}

int32_t TevCanClose(int32_t handle) {
  const std::lock_guard<std::mutex> held(benchLock);
  const std::string call = "TevCanClose " + std::to_string(handle);
  SIM_INJECT("TevCanClose", call);
  if (!ValidHandle(handle)) return sim::Finish(call, 0, KAPREL_CAN_BAD_HANDLE);
  nets[handle].open = false;
  nets[handle].cyclic.clear();
  sim::DiagReset(handle);
  return sim::Finish(call, 1, 0);
}

int32_t TevCanSend(int32_t handle, CanFrame* frame, int32_t length, int32_t) {
  const std::lock_guard<std::mutex> held(benchLock);
  const uint32_t shown = length < 0 ? 0 : length > 8 ? 8 : static_cast<uint32_t>(length);
  const std::string call = "TevCanSend " + std::to_string(handle) + " " + FrameText(*frame, shown);
  SIM_INJECT("TevCanSend", call);
  if (!ValidHandle(handle)) return sim::Finish(call, 0, KAPREL_CAN_BAD_HANDLE);
  if (length < 0 || length > 8) return sim::Finish(call, 0, KAPREL_CAN_SEND_FAILED);
  // No CAN frame carries more than 29 bits of identifier.
  if (frame->id > KAPREL_CAN_MAX_ID) return sim::Finish(call, 0, KAPREL_CAN_BAD_FRAME_TYPE);
  const uint64_t now = sim::NowMs();
  // The cyclic messages due by now were on the bus before this frame, and the diagnostic
  // servers must hear them in that order: a request ends the exchange of an earlier one.
  SendCyclicDue(handle, now);
  PutOnBus(handle, now, *frame, static_cast<uint32_t>(length));
  return sim::Finish(call, 1, 0);
}

// A bench whose CAN library lacks this optional entry point is built for the tests with
// KAPREL_SIM_WITHOUT_CYCLIC.
#ifndef KAPREL_SIM_WITHOUT_CYCLIC
int32_t TevCanSendCyclic(int32_t handle, CanFrame* frame, int32_t length, uint32_t periodMs) {
  const std::lock_guard<std::mutex> held(benchLock);
  const uint32_t shown = length < 0 ? 0 : length > 8 ? 8 : static_cast<uint32_t>(length);
  const std::string call = "TevCanSendCyclic " + std::to_string(handle) + " " +
                           FrameText(*frame, shown) + " period=" + std::to_string(periodMs);
  SIM_INJECT("TevCanSendCyclic", call);
  if (!ValidHandle(handle)) return sim::Finish(call, 0, KAPREL_CAN_BAD_HANDLE);
  if (length < 0 || length > 8) return sim::Finish(call, 0, KAPREL_CAN_SEND_FAILED);
  if (frame->id > KAPREL_CAN_MAX_ID && periodMs != 0) {
    return sim::Finish(call, 0, KAPREL_CAN_BAD_FRAME_TYPE);
  }
  const uint64_t now = sim::NowMs();
  SendCyclicDue(handle, now);
  auto& cyclic = nets[handle].cyclic;
  auto same = std::find_if(cyclic.begin(), cyclic.end(),
                           [&](const Cyclic& c) { return c.frame.id == frame->id; });
  // The same period again updates the frame from its next time on, as the kernel's broadcast
  // manager does, without a restart.
  if (same != cyclic.end() && periodMs != 0 && same->periodMs == periodMs) {
    same->frame = *frame;
    same->length = static_cast<uint32_t>(length);
    return sim::Finish(call, 1, 0);
  }
  if (same != cyclic.end()) cyclic.erase(same);
  // Stopping a message that does not run is no failure: it does not run afterwards either.
  if (periodMs != 0) {
    cyclic.push_back(Cyclic{*frame, static_cast<uint32_t>(length), periodMs, now});
    SendCyclicDue(handle, now);  // the first time at once
  }
  return sim::Finish(call, 1, 0);
}
#endif

// Not traced: Kaprel asks it around every receive of a wait it times, and the trace records what
// the bench did.
int32_t TevCanClockMs(uint32_t* nowMs) {
  const std::lock_guard<std::mutex> held(benchLock);
  if (!sim::OwnClock()) return 0;
  *nowMs = static_cast<uint32_t>(sim::NowMs());
  return 1;
}

// Net n is can<n-1>, as a replayed trace's interfaces are read. Not traced, as the clock is not.
int32_t TevCanInterfaceName(int32_t handle, char* name, int32_t capacity) {
  const std::lock_guard<std::mutex> held(benchLock);
  if (!ValidHandle(handle)) return 0;
  const int written = std::snprintf(name, static_cast<size_t>(capacity), "can%d", handle - 1);
  return written > 0 && written < capacity ? 1 : 0;
}

int32_t TevCanReceive(int32_t handle, CanFrame* frame, uint32_t* length, CanIdFilter* filter,
                      int32_t, int32_t* extra, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> held(benchLock);
  const std::string call = "TevCanReceive " + std::to_string(handle) +
                           " timeout=" + std::to_string(timeoutMs) +
                           " filter=" + FilterText(filter);
  SIM_INJECT("TevCanReceive", call);
  if (!ValidHandle(handle)) return sim::Finish(call, 0, KAPREL_CAN_BAD_HANDLE);
  auto& queue = nets[handle].queue;
  const uint64_t deadline = sim::NowMs() + timeoutMs;
  while (true) {
    const uint64_t now = sim::NowMs();
    FeedReplayed(handle, now, timeoutMs == 0 ? kReplayLookAheadMs : 0);
    SendCyclicDue(handle, now);
    while (!queue.empty() && queue.front().dueMs <= now) {
      Pending next = queue.front();
      queue.pop_front();
      if (!Passes(filter, next.frame.id)) continue;  // a refused frame is gone
      *frame = next.frame;
      *length = next.length;
      if (extra != nullptr) *extra = 0;
      return sim::Finish(call, 1, 0, " " + FrameText(next.frame, next.length));
    }
    if (now >= deadline) return sim::Finish(call, 0, KAPREL_RECEIVE_TIMEOUT);
    uint64_t wake = queue.empty() ? deadline : std::min(deadline, queue.front().dueMs);
    if (!replayed[handle].empty()) wake = std::min(wake, replayed[handle].front().dueMs);
    wake = std::min(wake, NextCyclicMs(handle));
    SleepHolding(held, wake > now ? wake - now : 0);
  }
}

int32_t TevCanSetupReason(char* text, int32_t capacity) {
  return sim::CopySetupReason(text, capacity);
}

}  // extern "C"

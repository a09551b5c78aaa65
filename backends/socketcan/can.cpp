// The CAN back-end on Linux SocketCAN: each net is a CAN_RAW socket bound to an interface, and,
// once it sends a message cyclically, a CAN_BCM socket whose timers live in the kernel: they do
// not depend on this process being scheduled.
// Net n is the interface "can<n-1>" (CAN1 is can0, the first adapter) unless KAPREL_SOCKETCAN_NETS
// maps it, as in "1=vcan0,2=can1", or else a "can CANn <interface>" line of the bench file. The
// bit rate is the interface's own setting. Each net's socket asks for a receive queue that holds
// the longest diagnostic response sent back to back (receive_queue.h).
#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/bcm.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bench_file.h"
#include "can_interface.h"
#include "kaprel/backend.h"
#include "receive_queue.h"

namespace {

constexpr uint32_t kMaxStandardId = 0x7FF;
constexpr int kMaxSockets = 64;
constexpr int kBatch = 32;       // frames taken from the kernel in one call
constexpr int kMostCyclic = 64;  // identifiers whose periods a socket remembers

struct Socket {
  int fd = -1;
  CanIdFilter filter{};  // the filter the kernel was last given for this socket
  bool filterSet = false;
  unsigned interface = 0;  // its index
  int cyclic = -1;         // the broadcast manager's socket, opened by the first cyclic send
  // Frames taken from the kernel's queue and not yet handed to Kaprel, from `next` on.
  can_frame taken[kBatch]{};
  int takenCount = 0;
  int next = 0;
  bool drained = false;  // the last take found fewer than a batch: the queue was empty then
  // The identifiers it sends cyclically, with their periods: the same period again updates the
  // frame without restarting its timer.
  uint32_t cyclicIds[kMostCyclic]{};
  uint32_t cyclicPeriods[kMostCyclic]{};
  int cyclicCount = 0;
};

// Kaprel calls the library from its run's thread, and from its finishing thread, when a run is
// interrupted, to stop the cyclic messages while the run's thread may be inside a receive. Every
// entry point holds this lock; a receive lets it go while it waits for the kernel.
std::mutex callLock;

bool initialised = false;
Socket sockets[kMaxSockets];

int32_t Fail(int code) {
  errno = code;
  return 0;
}

// Says on standard error why net n cannot use its interface, then fails with `code`.
int32_t FailOpen(int32_t net, const std::string& interface, int code) {
  bench::ReportFailure(("CAN" + std::to_string(net)).c_str(), interface.c_str(), nullptr, errno);
  return Fail(code);
}

// The interface of net n.
std::string InterfaceOf(int32_t net) {
  const char* nets = std::getenv("KAPREL_SOCKETCAN_NETS");
  return bench::CanInterfaceName(net, nets != nullptr ? nets : "", [](const std::string& name) {
    const bench::CanNet* mapped = bench::Find(bench::Get()->cans, name.c_str());
    return mapped != nullptr ? mapped->interface : nullptr;
  });
}

Socket* SocketOf(int32_t handle) {
  if (handle < 1 || handle > kMaxSockets || sockets[handle - 1].fd < 0) return nullptr;
  return &sockets[handle - 1];
}

bool IsExtended(uint32_t id) {
  return id > kMaxStandardId;
}

canid_t WireId(uint32_t id) {
  return IsExtended(id) ? (id & CAN_EFF_MASK) | CAN_EFF_FLAG : id;
}

// The kernel's frame of a frame Kaprel sends; `length` is 0 to 8.
can_frame WireFrame(const CanFrame& frame, int32_t length) {
  can_frame out{};
  out.can_id = WireId(frame.id);
  out.can_dlc = static_cast<__u8>(length);
  std::memcpy(out.data, frame.data, static_cast<size_t>(length));
  return out;
}

// An exact match of one identifier, standard or extended as the identifier's size says.
can_filter ExactFilter(uint32_t id) {
  return can_filter{WireId(id),
                    (IsExtended(id) ? CAN_EFF_MASK : CAN_SFF_MASK) | CAN_EFF_FLAG | CAN_RTR_FLAG};
}

int32_t FilterCount(const CanIdFilter* filter) {
  if (filter == nullptr) return 0;
  int32_t count = filter->count < 0 ? -filter->count : filter->count;
  return count > 9 ? 9 : count;
}

bool SameFilter(const CanIdFilter& a, const CanIdFilter* b) {
  CanIdFilter none{};
  const CanIdFilter& other = b != nullptr ? *b : none;
  if (a.count != other.count) return false;
  return std::memcmp(a.ids, other.ids, sizeof(uint32_t) * static_cast<size_t>(FilterCount(&a))) ==
         0;
}

// Gives the kernel the filter: an allow list as exact matches, a block list as inverted matches
// that must all hold, no filter as receive-all.
bool ApplyFilter(Socket& s, const CanIdFilter* filter) {
  if (s.filterSet && SameFilter(s.filter, filter)) return true;
  can_filter rules[9];
  const int32_t count = FilterCount(filter);
  int join = 0;
  for (int32_t i = 0; i < count; ++i) {
    rules[i] = ExactFilter(filter->ids[i]);
    if (filter->count < 0) rules[i].can_id |= CAN_INV_FILTER;
  }
  if (count == 0) {
    rules[0] = can_filter{0, 0};
  } else if (filter->count < 0) {
    join = 1;
  }
  if (setsockopt(s.fd, SOL_CAN_RAW, CAN_RAW_JOIN_FILTERS, &join, sizeof join) != 0) return false;
  if (setsockopt(s.fd, SOL_CAN_RAW, CAN_RAW_FILTER, rules,
                 sizeof(can_filter) * static_cast<size_t>(count == 0 ? 1 : count)) != 0) {
    return false;
  }
  s.filter = filter != nullptr ? *filter : CanIdFilter{};
  s.filterSet = true;
  return true;
}

// The same decision in this process: frames queued before the filter changed meet it too.
bool Passes(const CanIdFilter& filter, uint32_t id) {
  const int32_t count = FilterCount(&filter);
  if (count == 0) return true;
  bool listed = false;
  for (int32_t i = 0; i < count; ++i)
    listed = listed || filter.ids[i] == id;
  return filter.count > 0 ? listed : !listed;
}

// The broadcast manager's socket for the net's interface.
bool OpenCyclic(Socket& s) {
  const int fd = socket(PF_CAN, SOCK_DGRAM | SOCK_CLOEXEC, CAN_BCM);
  if (fd < 0) return false;
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(s.interface);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  s.cyclic = fd;
  return true;
}

int QueueBytes(int fd) {
  int bytes = 0;
  socklen_t size = sizeof bytes;
  return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &size) == 0 ? bytes : 0;
}

// Said once per process: every net of a bench has the same limit, and one line tells what to do.
void SayQueueTooSmall(int32_t net, const std::string& interface, int bytes) {
  static bool said = false;
  if (said) return;
  said = true;
  char reason[200];
  std::snprintf(reason, sizeof reason,
                "receive queue of %d bytes, but a 4095-byte diagnostic response sent back to back "
                "needs %d: raise net.core.rmem_max to %d, or run Kaprel with CAP_NET_ADMIN",
                bytes, socketcan::kReceiveQueueNeeded, (socketcan::kReceiveQueueNeeded + 1) / 2);
  bench::Report(("CAN" + std::to_string(net)).c_str(), interface.c_str(), reason);
}

// Past net.core.rmem_max where the process may (CAP_NET_ADMIN), else up to it. The kernel doubles
// what it is asked for, for its own bookkeeping, and reports the doubled size; a queue that is big
// enough already (a larger net.core.rmem_default) is left as it is.
void EnlargeReceiveQueue(int fd, int32_t net, const std::string& interface) {
  if (QueueBytes(fd) >= socketcan::kReceiveQueueNeeded) return;
  const int asked = (socketcan::kReceiveQueueNeeded + 1) / 2;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  const int bytes = QueueBytes(fd);
  if (bytes < socketcan::kReceiveQueueNeeded) SayQueueTooSmall(net, interface, bytes);
}

// Takes up to a batch of what the kernel queued for the socket, without waiting: a response sent
// back to back then costs one system call per batch rather than a wait and a read per frame, and
// Kaprel drains the queue about as fast as the kernel's own receiver. False when the kernel fails
// the call for another reason than an empty queue.
bool TakeQueued(Socket& s) {
  mmsghdr messages[kBatch] = {};
  iovec data[kBatch];
  for (int i = 0; i < kBatch; ++i) {
    data[i] = iovec{&s.taken[i], sizeof(can_frame)};
    messages[i].msg_hdr.msg_iov = &data[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const int got = recvmmsg(s.fd, messages, kBatch, MSG_DONTWAIT, nullptr);
  s.next = 0;
  s.takenCount = got > 0 ? got : 0;
  s.drained = s.takenCount < kBatch;
  for (int i = 0; i < s.takenCount; ++i) {
    if (messages[i].msg_len != sizeof(can_frame)) return false;
  }
  return got >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

extern "C" {

int32_t TevCanInit(void) {
  const std::lock_guard<std::mutex> held(callLock);
  if (bench::Get() == nullptr) return Fail(KAPREL_SETUP_FAULT);
  if (initialised) return Fail(KAPREL_CAN_ALREADY_INITIATED);
  initialised = true;
  return 1;
}

int32_t TevCanOpen(int32_t net) {
  const std::lock_guard<std::mutex> held(callLock);
  if (net == 0) return Fail(KAPREL_CAN_NULL_NET);
  if (net < 0) return Fail(KAPREL_CAN_NO_SUCH_NET);
  if (bench::Get() == nullptr) return Fail(KAPREL_SETUP_FAULT);
  const std::string name = InterfaceOf(net);
  const unsigned index = if_nametoindex(name.c_str());
  if (index == 0) return FailOpen(net, name, KAPREL_CAN_NO_SUCH_NET);
  int slot = 0;
  while (slot < kMaxSockets && sockets[slot].fd >= 0)
    ++slot;
  if (slot == kMaxSockets) return Fail(KAPREL_CAN_NO_MORE_HANDLES);  // no more free handles
  int fd = socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0) return FailOpen(net, name, KAPREL_CAN_GENERAL_FAULT);
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(index);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return FailOpen(net, name, KAPREL_CAN_NO_SUCH_NET);
  }
  EnlargeReceiveQueue(fd, net, name);
  sockets[slot] = Socket{fd, {}, false, index, -1};
  return slot + 1;
}

int32_t TevCanClose(int32_t handle) {
  const std::lock_guard<std::mutex> held(callLock);
  Socket* s = SocketOf(handle);
  if (s == nullptr) return Fail(KAPREL_CAN_BAD_HANDLE);
  close(s->fd);
  if (s->cyclic >= 0) close(s->cyclic);  // the kernel ends its cyclic messages with it
  *s = Socket{};
  return 1;
}

int32_t TevCanSend(int32_t handle, CanFrame* frame, int32_t length, int32_t) {
  const std::lock_guard<std::mutex> held(callLock);
  Socket* s = SocketOf(handle);
  if (s == nullptr) return Fail(KAPREL_CAN_BAD_HANDLE);
  if (length < 0 || length > 8) return Fail(KAPREL_CAN_SEND_FAILED);
  // The kernel would take the low 29 bits: another frame than the one asked for.
  if (frame->id > KAPREL_CAN_MAX_ID) return Fail(KAPREL_CAN_BAD_FRAME_TYPE);
  const can_frame out = WireFrame(*frame, length);
  if (write(s->fd, &out, sizeof out) != static_cast<ssize_t>(sizeof out))
    return Fail(KAPREL_CAN_SEND_FAILED);
  return 1;
}

int CyclicSlot(const Socket& s, uint32_t id) {
  for (int i = 0; i < s.cyclicCount; ++i) {
    if (s.cyclicIds[i] == id) return i;
  }
  return -1;
}

// Remembers (period 0: forgets) the period of a cyclic identifier; past the table's room an
// identifier is not remembered, and sending it again restarts it.
void RememberCyclic(Socket& s, uint32_t id, uint32_t periodMs) {
  const int slot = CyclicSlot(s, id);
  if (slot >= 0 && periodMs == 0) {
    --s.cyclicCount;
    s.cyclicIds[slot] = s.cyclicIds[s.cyclicCount];
    s.cyclicPeriods[slot] = s.cyclicPeriods[s.cyclicCount];
  } else if (slot >= 0) {
    s.cyclicPeriods[slot] = periodMs;
  } else if (periodMs != 0 && s.cyclicCount < kMostCyclic) {
    s.cyclicIds[s.cyclicCount] = id;
    s.cyclicPeriods[s.cyclicCount++] = periodMs;
  }
}

int32_t TevCanSendCyclic(int32_t handle, CanFrame* frame, int32_t length, uint32_t periodMs) {
  const std::lock_guard<std::mutex> held(callLock);
  Socket* s = SocketOf(handle);
  if (s == nullptr) return Fail(KAPREL_CAN_BAD_HANDLE);
  if (length < 0 || length > 8) return Fail(KAPREL_CAN_SEND_FAILED);
  if (frame->id > KAPREL_CAN_MAX_ID && periodMs != 0) return Fail(KAPREL_CAN_BAD_FRAME_TYPE);
  if (s->cyclic < 0 && !OpenCyclic(*s)) return Fail(KAPREL_CAN_SEND_FAILED);
  // The head and its one frame, which the head's flexible array member holds.
  alignas(bcm_msg_head) unsigned char message[sizeof(bcm_msg_head) + sizeof(can_frame)] = {};
  bcm_msg_head& head = *reinterpret_cast<bcm_msg_head*>(message);
  head.can_id = WireId(frame->id);
  if (periodMs == 0) {
    head.opcode = TX_DELETE;
    // Stopping a message that does not run is no failure: it does not run afterwards either.
    if (write(s->cyclic, &head, sizeof head) < 0 && errno != EINVAL)
      return Fail(KAPREL_CAN_SEND_FAILED);
    RememberCyclic(*s, frame->id, 0);
    return 1;
  }
  head.opcode = TX_SETUP;
  const int running = CyclicSlot(*s, frame->id);
  const bool update = running >= 0 && s->cyclicPeriods[running] == periodMs;
  // An update replaces the frame from its next time on; otherwise at once, then every period.
  head.flags = update ? 0 : SETTIMER | STARTTIMER | TX_ANNOUNCE;
  head.ival2.tv_sec = periodMs / 1000;
  head.ival2.tv_usec = static_cast<long>(periodMs % 1000) * 1000;
  head.nframes = 1;
  head.frames[0] = WireFrame(*frame, length);
  if (write(s->cyclic, &message, sizeof message) != static_cast<ssize_t>(sizeof message))
    return Fail(KAPREL_CAN_SEND_FAILED);
  RememberCyclic(*s, frame->id, periodMs);
  return 1;
}

int32_t TevCanInterfaceName(int32_t handle, char* name, int32_t capacity) {
  const std::lock_guard<std::mutex> held(callLock);
  const Socket* s = SocketOf(handle);
  if (s == nullptr) return Fail(KAPREL_CAN_BAD_HANDLE);
  char found[IF_NAMESIZE] = {};
  if (if_indextoname(s->interface, found) == nullptr) return 0;  // it is gone: errno says why
  if (capacity < 1 || std::strlen(found) >= static_cast<size_t>(capacity)) return Fail(ERANGE);
  std::memcpy(name, found, std::strlen(found) + 1);
  return 1;
}

int32_t TevCanReceive(int32_t handle, CanFrame* frame, uint32_t* length, CanIdFilter* filter,
                      int32_t, int32_t* extra, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> held(callLock);
  Socket* s = SocketOf(handle);
  if (s == nullptr) return Fail(KAPREL_CAN_BAD_HANDLE);
  if (!ApplyFilter(*s, filter)) return Fail(KAPREL_CAN_RECEIVE_FAILED);
  const int64_t deadline = NowMs() + timeoutMs;
  while (true) {
    while (s->next < s->takenCount) {
      const can_frame& in = s->taken[s->next++];
      const bool extended = (in.can_id & CAN_EFF_FLAG) != 0;
      const uint32_t id = in.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
      if (!Passes(s->filter, id)) continue;  // taken or queued before the filter changed
      *frame = CanFrame{};
      frame->id = id;
      *length = in.can_dlc > 8 ? 8 : in.can_dlc;
      std::memcpy(frame->data, in.data, *length);
      if (extra != nullptr) *extra = 0;
      return 1;
    }
    // After a full batch more may be queued; after a short one, the wait tells when a frame is.
    if (!s->drained) {
      if (!TakeQueued(*s)) return Fail(KAPREL_CAN_RECEIVE_FAILED);
      if (s->takenCount > 0) continue;
    }
    const int64_t left = deadline - NowMs();
    pollfd waiting{s->fd, POLLIN, 0};
    held.unlock();
    const int ready = poll(&waiting, 1, left > 0 ? static_cast<int>(left) : 0);
    held.lock();
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fail(KAPREL_CAN_RECEIVE_FAILED);
    if (ready == 0) return Fail(KAPREL_RECEIVE_TIMEOUT);
    if (!TakeQueued(*s)) return Fail(KAPREL_CAN_RECEIVE_FAILED);
  }
}

// Takes no lock: the reason is the calling thread's own.
int32_t TevCanSetupReason(char* text, int32_t capacity) {
  return bench::CopySetupReason(text, capacity);
}

}  // extern "C"

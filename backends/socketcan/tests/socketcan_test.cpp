// The SocketCAN back-end on a virtual CAN interface: runs inside the test guest, as root, where
// net 1 is vcan0 and net 2 names an interface that does not exist.
#include <gtest/gtest.h>
#include <linux/can.h>
#include <linux/capability.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "kaprel/backend.h"
#include "receive_queue.h"

namespace {

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct Received {
  int32_t result;
  int error;
  CanFrame frame;
  uint32_t length;
};

Received Receive(int32_t handle, CanIdFilter* filter, uint32_t timeoutMs) {
  Received r{};
  int32_t extra = 0;
  r.result = TevCanReceive(handle, &r.frame, &r.length, filter, 0, &extra, timeoutMs);
  r.error = errno;
  return r;
}

void Send(int32_t handle, uint32_t id, uint8_t byte) {
  CanFrame frame{id, {byte}};
  ASSERT_EQ(TevCanSend(handle, &frame, 1, 0), 1);
}

// Two sockets on vcan0: what one sends, the other receives.
class SocketCan : public ::testing::Test {
 protected:
  void SetUp() override {
    TevCanInit();
    sender = TevCanOpen(1);
    receiver = TevCanOpen(1);
    ASSERT_GE(sender, 1);
    ASSERT_GE(receiver, 1);
  }
  void TearDown() override {
    TevCanClose(sender);
    TevCanClose(receiver);
  }
  int32_t sender = 0;
  int32_t receiver = 0;
};

TEST(SocketCanLibrary, InitialisesOnceAndAnswersStatusCodes) {
  TevCanInit();
  EXPECT_EQ(TevCanInit(), 0);
  EXPECT_EQ(errno, 0x1F0D);
  EXPECT_EQ(TevCanOpen(0), 0);
  EXPECT_EQ(errno, 0x1F14);
  EXPECT_EQ(TevCanOpen(2), 0);  // vcan9 does not exist
  EXPECT_EQ(errno, 0x1F0C);
  CanFrame frame{};
  EXPECT_EQ(TevCanSend(77, &frame, 0, 0), 0);
  EXPECT_EQ(errno, 0x1F0E);
  EXPECT_EQ(Receive(77, nullptr, 0).error, 0x1F0E);
  EXPECT_EQ(TevCanClose(77), 0);
  EXPECT_EQ(errno, 0x1F0E);
}

TEST_F(SocketCan, SendsAndReceivesStandardAndExtendedFrames) {
  CanFrame frame{0x123, {1, 2, 3}};
  ASSERT_EQ(TevCanSend(sender, &frame, 3, 0), 1);
  Received r = Receive(receiver, nullptr, 500);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.frame.id, 0x123u);
  EXPECT_EQ(r.length, 3u);
  EXPECT_EQ(r.frame.data[2], 3);

  Send(sender, 0x12345, 9);
  r = Receive(receiver, nullptr, 500);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.frame.id, 0x12345u);  // without the extended-frame flag
  CanFrame tooLong{};
  EXPECT_EQ(TevCanSend(sender, &tooLong, 9, 0), 0);
  EXPECT_EQ(errno, 0x1F07);
}

TEST_F(SocketCan, TimesOutWithinItsDeadline) {
  const int64_t before = NowMs();
  Received r = Receive(receiver, nullptr, 100);
  const int64_t waited = NowMs() - before;
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.error, 1460);
  EXPECT_GE(waited, 95);
  EXPECT_LT(waited, 1000);
}

TEST_F(SocketCan, AllowAndBlockLists) {
  CanIdFilter allow{1, {0x200}};
  Receive(receiver, &allow, 0);  // the filter is in place before the frames come
  Send(sender, 0x100, 1);
  Send(sender, 0x200, 2);
  Received r = Receive(receiver, &allow, 500);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.frame.id, 0x200u);
  EXPECT_EQ(Receive(receiver, &allow, 50).error, 1460);

  CanIdFilter block{-2, {0x100, 0x12345}};
  Receive(receiver, &block, 0);
  Send(sender, 0x100, 1);
  Send(sender, 0x12345, 2);
  Send(sender, 0x300, 3);
  r = Receive(receiver, &block, 500);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.frame.id, 0x300u);
}

TEST_F(SocketCan, AFilterChangeDropsQueuedFramesItRefuses) {
  Receive(receiver, nullptr, 0);
  Send(sender, 0x100, 1);  // queued while everything passes
  CanIdFilter allow{1, {0x200}};
  Received r = Receive(receiver, &allow, 100);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.error, 1460);

  // Also those the library took from the kernel together with a frame it handed over.
  Receive(receiver, nullptr, 0);
  Send(sender, 0x100, 1);
  Send(sender, 0x100, 2);
  Send(sender, 0x200, 3);
  Send(sender, 0x100, 4);
  EXPECT_EQ(Receive(receiver, nullptr, 500).frame.data[0], 1);
  r = Receive(receiver, &allow, 100);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.frame.data[0], 3);
  EXPECT_EQ(Receive(receiver, &allow, 100).error, 1460);
}

// A raw socket on vcan0 that queues the frames it receives at the kernel's cost, and reads what
// they cost.
struct QueueMeter {
  int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
  QueueMeter() {
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(if_nametoindex("vcan0"));
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~QueueMeter() { close(fd); }
  uint32_t QueuedBytes() const {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size), 0);
    return info[SK_MEMINFO_RMEM_ALLOC];
  }
};

TEST_F(SocketCan, AQueuedFrameCostsNoMoreThanTheLibraryCounts) {
  QueueMeter meter;
  constexpr uint32_t kFrames = 20;
  for (uint32_t i = 0; i < kFrames; ++i)
    Send(sender, 0x7E8, static_cast<uint8_t>(i));
  const uint32_t perFrame = meter.QueuedBytes() / kFrames;
  std::printf("the kernel charges %u bytes of receive queue per frame\n", perFrame);
  EXPECT_GT(perFrame, sizeof(can_frame));
  EXPECT_LE(perFrame, static_cast<uint32_t>(socketcan::kQueuedFrameBytes));
}

// A 4095-byte response's frames, sent back to back while nobody reads: every one is kept.
TEST_F(SocketCan, ANetHoldsTheLongestResponseSentBackToBack) {
  for (int i = 0; i < socketcan::kLongestResponseFrames; ++i)
    Send(sender, 0x7E8, static_cast<uint8_t>(i));
  int received = 0;
  while (Receive(receiver, nullptr, 0).result == 1)
    ++received;
  EXPECT_EQ(received, socketcan::kLongestResponseFrames);
}

// The process loses CAP_NET_ADMIN, as a run by an ordinary user lacks it.
bool DropNetAdmin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

// What the library says on standard error while a process without CAP_NET_ADMIN opens net 1
// twice, with net.core.rmem_max at `rmemMax`.
std::string StandardErrorWithoutNetAdmin(const std::string& rmemMax) {
  const char* const limit = "/proc/sys/net/core/rmem_max";
  std::string before;
  std::ifstream(limit) >> before;
  std::ofstream(limit) << rmemMax;
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDERR_FILENO);
    const bool ok = DropNetAdmin() && TevCanOpen(1) >= 1 && TevCanOpen(1) >= 1;
    _exit(ok ? 0 : 1);
  }
  close(out[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not open net 1";
  std::ofstream(limit) << before;
  return said;
}

TEST(SocketCanLibrary, SaysOnceWhenTheQueueItMayHaveIsTooSmall) {
  TevCanInit();
  // The guest's own limit, 212992, which the kernel doubles; and the least that is enough.
  const struct {
    const char* rmemMax;
    const char* said;
  } cases[] = {
      {"212992",
       "CAN1: vcan0: receive queue of 425984 bytes, but a 4095-byte diagnostic response sent back "
       "to back needs 450048: raise net.core.rmem_max to 225024, or run Kaprel with "
       "CAP_NET_ADMIN\n"},
      {"225024", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rmemMax);
    EXPECT_EQ(StandardErrorWithoutNetAdmin(c.rmemMax), c.said);
  }
}

}  // namespace

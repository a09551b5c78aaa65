// The SocketCAN back-end on a virtual CAN interface: runs inside the test guest, where net 1 is
// vcan0 and net 2 names an interface that does not exist.
#include <gtest/gtest.h>
#include <time.h>

#include <cerrno>

#include "kaprel/backend.h"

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
}

}  // namespace

// Kaprel's sender of long diagnostic requests through the SocketCAN library on vcan0, in the test
// guest, with the kernel's own ISO-TP as the receiver: the kernel's flow control sets the block
// size and STmin, its padding checks judge every frame, and it must reassemble the whole message.
// A raw socket records the frames with the kernel's receive time stamps (those candump shows);
// STmin is a least time, and the emulated guest may be slow, so the gaps are bounded below only.
#include <gtest/gtest.h>
#include <linux/can.h>
#include <linux/can/isotp.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/can_net.h"
#include "devices/diag_transfer.h"
#include "engine/dispatcher.h"
#include "engine_session.h"

namespace kaprel {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kRequestId = 0x7E0;
constexpr uint32_t kResponseId = 0x7E8;

struct Frame {
  uint32_t id;
  Bytes bytes;
  double atUs;
};

// A socket bound to vcan0; closed with the test.
struct Socket {
  int fd;
  explicit Socket(int type, int protocol) : fd(socket(PF_CAN, type, protocol)) {}
  ~Socket() {
    if (fd >= 0) close(fd);
  }
  bool Bind(sockaddr_can address) {
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(if_nametoindex("vcan0"));
    return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
};

// Every frame the raw socket holds, with the time the kernel received it.
std::vector<Frame> Recorded(const Socket& raw) {
  std::vector<Frame> frames;
  while (true) {
    can_frame in{};
    iovec data{&in, sizeof in};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(raw.fd, &message, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof in)) break;
    timeval stamp{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP)
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    }
    frames.push_back(
        {in.can_id & CAN_SFF_MASK, Bytes(in.data, in.data + in.can_dlc),
         static_cast<double>(stamp.tv_sec) * 1e6 + static_cast<double>(stamp.tv_usec)});
  }
  return frames;
}

// The library keeps its state per process, as Kaprel loads it once: one session with CAN1 open
// serves every case, each with a USEDIAG of its own.
testing::EngineSession& Session() {
  static testing::EngineSession* session = [] {
    auto* s = new testing::EngineSession;
    EXPECT_TRUE(s->Parse("!USECAN CAN1;"));
    ExecuteInstruction(s->ctx, 0);
    return s;
  }();
  return *session;
}

const DiagChannel& UseDiag(const std::string& statement) {
  testing::EngineSession& session = Session();
  EXPECT_TRUE(session.Parse(statement)) << statement;
  ExecuteInstruction(session.ctx, static_cast<uint32_t>(session.model->instructionCount - 1));
  return session.state->diag[1];
}

Bytes Counting(size_t n) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i)
    data[i] = static_cast<uint8_t>(i * 7 + 1);
  return data;
}

struct SenderCase {
  const char* name;
  uint8_t blockSize;  // of the kernel's flow control
  uint8_t stmin;      // as on the wire
  double leastGapUs;  // between two consecutive frames of one block, with room for the clock
  uint32_t length;
  int padding;  // -1: none, and the kernel checks that no frame is padded
};

class KernelReceiver : public ::testing::TestWithParam<SenderCase> {};

TEST_P(KernelReceiver, TakesTheWholeRequestInTheBlocksAndGapsItAskedFor) {
  const SenderCase& c = GetParam();
  Socket isotp(SOCK_DGRAM, CAN_ISOTP);
  can_isotp_options options{};
  options.flags = CAN_ISOTP_CHK_PAD_LEN;
  if (c.padding >= 0) {
    options.flags |= CAN_ISOTP_TX_PADDING | CAN_ISOTP_RX_PADDING | CAN_ISOTP_CHK_PAD_DATA;
    options.txpad_content = options.rxpad_content = static_cast<uint8_t>(c.padding);
  }
  can_isotp_fc_options flowControl{c.blockSize, c.stmin, 0};
  ASSERT_EQ(setsockopt(isotp.fd, SOL_CAN_ISOTP, CAN_ISOTP_OPTS, &options, sizeof options), 0);
  ASSERT_EQ(
      setsockopt(isotp.fd, SOL_CAN_ISOTP, CAN_ISOTP_RECV_FC, &flowControl, sizeof flowControl), 0);
  sockaddr_can address{};
  address.can_addr.tp.rx_id = kRequestId;
  address.can_addr.tp.tx_id = kResponseId;
  ASSERT_TRUE(isotp.Bind(address)) << std::strerror(errno);
  // Read only after the transfer: room for all of its frames (the guest runs this as root), each
  // with the time it came.
  Socket raw(SOCK_RAW, CAN_RAW);
  const int queueBytes = 8 << 20;
  const int on = 1;
  ASSERT_EQ(setsockopt(raw.fd, SOL_SOCKET, SO_RCVBUFFORCE, &queueBytes, sizeof queueBytes), 0);
  ASSERT_EQ(setsockopt(raw.fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on), 0);
  ASSERT_TRUE(raw.Bind(sockaddr_can{}));

  const DiagChannel& channel =
      UseDiag(c.padding >= 0 ? "!USEDIAG CAN1, 0x7E0, 0x7E8, " + std::to_string(c.padding) + ";"
                             : std::string("!USEDIAG CAN1, 0x7E0, 0x7E8;"));
  ASSERT_GT(HandleOf(Session().ctx, 1), 0) << "CAN1 on vcan0";
  ASSERT_TRUE(channel.open);
  const Bytes data = Counting(c.length);
  const DiagReport report = SendDiagMessage(Session().ctx, 1, channel, data.data(), c.length);
  EXPECT_EQ(report.outcome, DiagOutcome::kDone)
      << "outcome " << static_cast<int>(report.outcome) << ", values " << report.values[0] << " "
      << report.values[1];

  Bytes received(5000);
  pollfd ready{isotp.fd, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 2000), 1) << "the kernel did not reassemble the request";
  const ssize_t got = read(isotp.fd, received.data(), received.size());
  ASSERT_GT(got, 0) << std::strerror(errno);
  received.resize(static_cast<size_t>(got));
  EXPECT_EQ(received, data);

  // Kaprel's consecutive frames between two of the kernel's flow controls: never more than the
  // block size, and never closer than STmin within a block.
  const std::vector<Frame> frames = Recorded(raw);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].bytes[0] >> 4, 1) << "a first frame";
  size_t consecutive = 0;
  size_t inBlock = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (c.padding >= 0) {
      EXPECT_EQ(f.bytes.size(), 8u) << "frame " << i;
    }
    if (f.id == kResponseId) {
      EXPECT_EQ(f.bytes[0], 0x30) << "the kernel's flow control, frame " << i;
      inBlock = 0;
      continue;
    }
    ASSERT_EQ(f.bytes[0] >> 4, 2) << "frame " << i;
    ++consecutive;
    ++inBlock;
    if (c.blockSize != 0) {
      EXPECT_LE(inBlock, c.blockSize) << "frame " << i;
    }
    if (inBlock > 1) {
      EXPECT_GE(f.atUs - frames[i - 1].atUs, c.leastGapUs) << "frame " << i;
    }
  }
  EXPECT_EQ(consecutive, (c.length - 6 + 7 - 1) / 7);
}

// 100 bytes are a first frame and 14 consecutive frames; STmin 0xF3 asks for 300 us, which Kaprel
// keeps as a whole millisecond; 4095 bytes are the longest message.
INSTANTIATE_TEST_SUITE_P(FlowControl, KernelReceiver,
                         ::testing::Values(SenderCase{"bs2_stmin5ms", 2, 5, 4000, 100, -1},
                                           SenderCase{"bs2_stmin5ms_padded", 2, 5, 4000, 100, 0xAA},
                                           SenderCase{"bs0_stmin10ms", 0, 10, 9000, 60, -1},
                                           SenderCase{"bs3_stmin300us", 3, 0xF3, 250, 100, 0x55},
                                           SenderCase{"bs1_no_stmin", 1, 0, 0, 40, -1},
                                           SenderCase{"bs0_no_stmin_4095", 0, 0, 0, 4095, 0xCC}),
                         [](const ::testing::TestParamInfo<SenderCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace kaprel

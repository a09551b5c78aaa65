// The RS485 library on a pseudo-terminal pair: the library drives one end as its serial port,
// the test reads what arrives at the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "bench_test_support.h"
#include "kaprel/backend.h"

namespace kaprel::testing {
namespace {

int peer = -1;     // the far end of the pair
std::string port;  // the end the library opens

class Rs485Bench : public ::testing::Environment {
 public:
  void SetUp() override {
    int near = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&peer, &near, name, nullptr, nullptr), 0);
    close(near);  // the library opens it by name
    port = name;
    UseBench("rs485 RS485_NET1 " + port + " speed=115200\n" + "rs485 RS485_NET2 " + port +
             " rs485=on delay-after=1\n" + "rs485 RS485_NET3 " +
             (BenchDir().path() / "ttyNONE").string() + "\n");
  }
  void TearDown() override { close(peer); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Rs485Bench);

// What arrives at the far end within a moment.
std::string Arrived() {
  std::string bytes;
  pollfd ready{peer, POLLIN, 0};
  while (poll(&ready, 1, 200) == 1) {
    char chunk[64];
    const ssize_t n = read(peer, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

TEST(LinuxRs485, SendsEveryByteUnchanged) {
  const int32_t handle = TevRS485DLLOpen("rs485_net1");
  ASSERT_GE(handle, 1);
  // Bytes a terminal would translate or act on: line ends, flow control, end of file, NUL.
  const std::string payloads[] = {
      std::string("\x0A\x0D", 2),     std::string("\x11\x13", 2),
      std::string("\x00\xFF\x7F", 3), std::string("\x04\x1A\x03\x1C", 4),
      std::string("\x34", 1),
  };
  for (const std::string& bytes : payloads) {
    std::string copy = bytes;
    ASSERT_EQ(TevRS485DLLSend(handle, reinterpret_cast<uint8_t*>(copy.data()),
                              static_cast<int32_t>(copy.size())),
              1);
    EXPECT_EQ(Arrived(), bytes);
  }
  EXPECT_EQ(TevRS485DLLClose(handle), 1);
  uint8_t byte = 1;
  EXPECT_EQ(TevRS485DLLSend(handle, &byte, 1), 0);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(TevRS485DLLClose(handle), 0);
}

TEST(LinuxRs485, NetsThatCannotOpenSayWhy) {
  struct Case {
    const char* net;
    int error;
    std::string line;
  };
  const Case cases[] = {
      {"RS485_NET2", ENOTTY,
       "RS485_NET2: " + port + ": cannot switch to RS485 mode: Inappropriate ioctl for device\n"},
      {"RS485_NET3", ENOENT,
       "RS485_NET3: " + (BenchDir().path() / "ttyNONE").string() + ": No such file or directory\n"},
      {"RS485_NET4", KAPREL_SETUP_FAULT,
       "RS485_NET4: " + (BenchDir().path() / "bench.conf").string() + ": no line defines it\n"},
  };
  for (const Case& c : cases) {
    int32_t handle = 1;
    EXPECT_EQ(CaptureStderr([&] { handle = TevRS485DLLOpen(c.net); }), c.line);
    EXPECT_EQ(handle, 0) << c.net;
    EXPECT_EQ(errno, c.error) << c.net;
  }
}

// The reason a setup fault gives Kaprel is the line said on standard error, cut to the capacity;
// it is the calling thread's own, and none before a setup fault.
TEST(LinuxRs485, ASetupFaultsReasonIsTheLineItSaid) {
  char text[256] = {};
  EXPECT_EQ(TevRS485DLLSetupReason(text, sizeof text), 0);
  std::string said = CaptureStderr([] { EXPECT_EQ(TevRS485DLLOpen("RS485_NET9"), 0); });
  ASSERT_EQ(errno, KAPREL_SETUP_FAULT);
  ASSERT_EQ(said.back(), '\n');
  said.pop_back();
  EXPECT_EQ(TevRS485DLLSetupReason(text, sizeof text), static_cast<int32_t>(said.size()));
  EXPECT_EQ(text, said);
  char shorter[8];
  std::memset(shorter, 'x', sizeof shorter);
  EXPECT_EQ(TevRS485DLLSetupReason(shorter, sizeof shorter), 7);
  EXPECT_EQ(std::string(shorter), said.substr(0, 7));
  int32_t elsewhere = -1;
  std::thread([&] { elsewhere = TevRS485DLLSetupReason(text, sizeof text); }).join();
  EXPECT_EQ(elsewhere, 0);
}

}  // namespace
}  // namespace kaprel::testing

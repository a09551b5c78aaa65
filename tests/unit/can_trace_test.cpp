// The bus trace: its lines, and the interface each net is written as.
#include "trace/can_trace.h"

#include <gtest/gtest.h>

#include <string>

#include "test_platform.h"
#include "test_support.h"

namespace kaprel {
namespace {

struct LineCase {
  uint64_t us;
  const char* interface;
  CanFrame frame;
  uint32_t length;
  CanDirection direction;
  const char* line;
};

TEST(CanTraceLine, IsACandumpLogLine) {
  const CanDirection sent = CanDirection::kSent;
  const CanDirection received = CanDirection::kReceived;
  const LineCase cases[] = {
      // Standard identifiers in three digits, upper-case hexadecimal, microseconds in six.
      {1700000000000001u, "can0", {0x7FF, {}}, 0, sent, "(1700000000.000001) can0 7FF# T\n"},
      {1700000000123456u,
       "vcan0",
       {0x1, {0xAB, 0x0C}},
       2,
       received,
       "(1700000000.123456) vcan0 001#AB0C R\n"},
      // Above 0x7FF the frame is extended: eight digits.
      {0, "can1", {0x800, {}}, 0, sent, "(0.000000) can1 00000800# T\n"},
      {42000000u,
       "can7",
       {0x1ABCDEF, {1, 2, 3, 4, 5, 6, 7, 0xFF}},
       8,
       received,
       "(42.000000) can7 01ABCDEF#01020304050607FF R\n"},
      // A frame carries 29 identifier bits: those above are not on the bus.
      {1u, "can0", {0xFFFFFFFF, {0x5A}}, 1, sent, "(0.000001) can0 1FFFFFFF#5A T\n"},
      // A library that reports more than 8 bytes still handed over a frame of 8.
      {1u,
       "can0",
       {0x100, {1, 2, 3, 4, 5, 6, 7, 8}},
       12,
       received,
       "(0.000001) can0 100#0102030405060708 R\n"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(FormatCanTraceLine(c.us, c.interface, c.frame, c.length, c.direction).view(), c.line);
  }
}

struct NameCase {
  int32_t net;
  const char* netsVariable;
  const char* benchFile;
  const char* name;
};

TEST(CanTraceInterface, IsTheOneTheSocketCanBackEndOpens) {
  const NameCase cases[] = {
      {1, "", "", "can0"},
      {3, "", "", "can2"},
      {1, "1=vcan0,2=can5", "", "vcan0"},
      {2, "1=vcan0,2=can5", "", "can5"},
      {1, "2=can1,01=vcan2", "", "vcan2"},          // the number as the back-end reads it
      {1, "1=vcan0", "can CAN1 vcan7\n", "vcan0"},  // the variable wins
      {2, "1=vcan0", "can CAN2 vcan7\n", "vcan7"},  // it does not name net 2: the file does
      // Comments, tabs, CR LF and the net name in any case, as the bench file reader takes them.
      {1, "", "# can CAN1 vcan3\n\tcan\tcan1\tvcan4 # the rig\r\n", "vcan4"},
      {1, "", "can CAN11 vcan3\ncan CAN1 vcan4", "vcan4"},
      {1, "", "CAN CAN1 vcan3\n", "can0"},  // keywords are lower case
      {1, "", "io DOOR PLC coil 0\nmodbus PLC tcp 192.0.2.10\n", "can0"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(CanInterfaceName(c.net, c.netsVariable, c.benchFile), c.name)
        << c.net << " [" << c.netsVariable << "] [" << c.benchFile << "]";
  }
}

TEST(CanTraceInterface, OpeningTheTraceNamesEveryNetFromTheEnvironment) {
  testing::TempDir dir;
  testing::SetEnvironment("KAPREL_BENCH",
                          dir.File("bench.conf", "can CAN1 vcan4\ncan CAN2 vcan5\n").c_str());
  testing::SetEnvironment("KAPREL_SOCKETCAN_NETS", "2=vcan9");
  CanTrace trace;
  std::string reason;
  ASSERT_TRUE(OpenCanTrace(trace, (dir.path() / "bus.log").string().c_str(), &reason)) << reason;
  CloseCanTrace(trace);
  testing::SetEnvironment("KAPREL_BENCH", nullptr);
  testing::SetEnvironment("KAPREL_SOCKETCAN_NETS", nullptr);
  EXPECT_STREQ(trace.interfaces[1].data(), "vcan4");
  EXPECT_STREQ(trace.interfaces[2].data(), "vcan9");
  EXPECT_STREQ(trace.interfaces[3].data(), "can2");
}

TEST(CanTraceFile, ThatCannotBeCreatedSaysWhy) {
  CanTrace trace;
  std::string reason;
  EXPECT_FALSE(OpenCanTrace(trace, "no/such/folder/bus.log", &reason));
  EXPECT_EQ(reason, platform::ErrorText(testing::CreateErrorInAMissingFolder()));
}

}  // namespace
}  // namespace kaprel

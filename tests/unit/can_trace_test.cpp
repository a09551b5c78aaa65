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

TEST(CanTraceFile, ThatCannotBeCreatedSaysWhy) {
  CanTrace trace;
  std::string reason;
  EXPECT_FALSE(OpenCanTrace(trace, "no/such/folder/bus.log", &reason));
  EXPECT_EQ(reason, platform::ErrorText(testing::CreateErrorInAMissingFolder()));
}

}  // namespace
}  // namespace kaprel

// The simulated bench's reader of candump logs, which its `replay` rule feeds on.
#include "candump_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The members after `read` describe the expected frame and count only when `read` is true, so a
// refused line needs just its text and false.
struct ReadCase {
  std::string line;
  bool read;
  // A short fraction is scaled up to microseconds, so .5 gives 500000, and digits after the sixth
  // are dropped, so 12.1234567 gives 12123456.
  uint64_t timeUs = 0;
  std::string interface = "";
  uint32_t id = 0;
  std::vector<uint8_t> data = {};
  bool received = true;
};

TEST(CandumpLog, ReadsClassicDataFramesAndNothingElse) {
  const ReadCase cases[] = {
      {"(1700000000.000100) can0 123#0102AB T\n",
       true,
       1700000000000100u,
       "can0",
       0x123,
       {1, 2, 0xAB},
       false},
      {"(1700000000.5) vcan0 7ff#ab R", true, 1700000000500000u, "vcan0", 0x7FF, {0xAB}, true},
      // Without a marker, as candump before the marker writes: received.
      {"(0.000001) can1 01ABCDEF#", true, 1u, "can1", 0x1ABCDEF, {}, true},
      {"(12.1234567) can0 1FFFFFFF#0001020304050607",
       true,
       12123456u,
       "can0",
       0x1FFFFFFF,
       {0, 1, 2, 3, 4, 5, 6, 7},
       true},
      {"(1.000000) can0 0800#11 R", true, 1000000u, "can0", 0x800, {0x11}, true},
      {"", false},
      {"# a comment", false},
      {"(1.000000) can0 123##1AABB R", false},               // CAN FD
      {"(1.000000) can0 123#R R", false},                    // a remote frame
      {"(1.000000) can0 20000080#0000000000000000", false},  // an error frame
      {"(1.000000) can0 123#0102030405060708AA", false},     // nine bytes
      {"(1.000000) can0 123#012", false},
      {"(1.000000) can0 123#01 X", false},
      {"(1.000000) can0 123456789#01", false},
      {"1.000000 can0 123#01", false},
      {"(1.000000) can0", false},
  };
  for (const ReadCase& c : cases) {
    sim::LoggedFrame frame;
    ASSERT_EQ(sim::ReadLoggedFrame(c.line, &frame), c.read) << c.line;
    // What the reader leaves in the frame of a refused line is not checked, so callers can rely on
    // the frame only after a true result.
    if (!c.read) continue;
    EXPECT_EQ(frame.timeUs, c.timeUs) << c.line;
    EXPECT_EQ(frame.interface, c.interface) << c.line;
    EXPECT_EQ(frame.frame.id, c.id) << c.line;
    // Compares just the bytes the line carried. For `01ABCDEF#` the length is 0, both ends of the
    // range are equal and the vector is empty.
    EXPECT_EQ(std::vector<uint8_t>(frame.frame.data, frame.frame.data + frame.length), c.data)
        << c.line;
    EXPECT_EQ(frame.received, c.received) << c.line;
  }
}

}  // namespace

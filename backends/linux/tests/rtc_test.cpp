// The clock library: a clock connects when its device gives the time. Runs on any machine
// (clocks that are missing or unknown) and in the test guest, which has /dev/rtc0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "bench_test_support.h"
#include "kaprel/backend.h"

namespace kaprel::testing {
namespace {

class ClockBench : public ::testing::Environment {
 public:
  void SetUp() override {
    UseBench("rtc BOARD /dev/rtc0\nrtc MISSING /dev/rtc-none\nrtc NOTACLOCK /dev/null\n");
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ClockBench);

int32_t Connect(const char* name) {
  IoDefinition clock{};
  snprintf(clock.name, sizeof clock.name, "%s", name);
  return RtcConnectDLL(&clock);
}

TEST(LinuxRtc, ConnectsAClockThatGivesTheTime) {
  if (access("/dev/rtc0", R_OK) != 0) GTEST_SKIP() << "no /dev/rtc0 here";
  EXPECT_EQ(CaptureStderr([] { EXPECT_GE(Connect("board"), 1); }), "");
  EXPECT_GE(Connect("BOARD"), 1);  // closed again after each connect
}

TEST(LinuxRtc, ClocksThatCannotConnectSayWhy) {
  struct Case {
    const char* name;
    int error;
    std::string line;
  };
  const Case cases[] = {
      {"MISSING", ENOENT, "MISSING: /dev/rtc-none: No such file or directory\n"},
      {"NOTACLOCK", ENOTTY,
       "NOTACLOCK: /dev/null: cannot read the time: Inappropriate ioctl for device\n"},
      {"OTHER", KAPREL_SETUP_FAULT,
       "OTHER: " + (BenchDir().path() / "bench.conf").string() + ": no line defines it\n"},
  };
  for (const Case& c : cases) {
    int32_t handle = 0;
    EXPECT_EQ(CaptureStderr([&] { handle = Connect(c.name); }), c.line);
    EXPECT_LT(handle, 0) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
}

}  // namespace
}  // namespace kaprel::testing

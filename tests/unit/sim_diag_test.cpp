// The simulated bench's diagnostic servers, driven through its CAN library's entry points the way
// a script's segmented requests and flow control drive them, on the bench's virtual clock. The
// bench reads its scenario and clock setting once per process: each test keeps to nets and
// identifiers of its own, so that the tests may also run in one process.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kaprel/backend.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "test_platform.h"

namespace kaprel {
namespace {

const char* const kScenario =
    "diag 1 0x7E0 0x7E8 request 0x22 0xF1 0x90 response 0x62 0xF1 0x90 0x01 delay 20\n"
    "diag 1 0x7E0 0x7E8 request 0x22 response 0x7F 0x22 0x31\n"
    "diag 1 0x7E1 0x7E9 request 0x22 0xF1 0x91 response 0x62 0xF1 0x91 length 20\n"
    "diag 1 0x7E1 0x7E9 request 0x22 0xF1 0x92 response 0x62 0xF1 0x92 length 130\n"
    "# its delay lacks the time: the rule is left out\n"
    "diag 1 0x7E4 0x7EC request 0x22 response 0x62 delay\n"
    "diag 2 0x7E2 0x7EA request 0x2E 0xF1 0x90 response 0x6E 0xF1 0x90 fc 2 5 fcwait 2 50 "
    "padding 0xAA\n"
    "diag 3 0x7E3 0x7EB request 0x31 0x01 response 0x71 0x01 pending 2 1000 delay 10\n"
    "diag 4 0x7E0 0x7E8 request 0x22 0x00 0x01 response 0x62 length 30 drop 2\n"
    "diag 4 0x7E0 0x7E8 request 0x22 0x00 0x02 response 0x62 length 30 badsn 3\n"
    "diag 4 0x7E1 0x7E9 request 0x2E response 0x6E nofc\n"
    "diag 4 0x7E2 0x7EA request 0x2E response 0x6E overflow\n"
    "diag 5 0x7E0 0x7E8 request 0x31 0x01 response 0x71 0x01 pending 2 100 delay 10\n"
    "diag 5 0x7E0 0x7E8 request 0x22 0xF1 0x90 response 0x62 0xF1 0x90 length 20 delay 50\n"
    "diag 5 0x7E0 0x7E8 request 0x3E 0x00 response 0x7E 0x00\n"
    "diag 5 0x7E0 0x7E8 request 0x2E response 0x6E fcwait 1 30\n"
    "diag 5 0x7E1 0x7E9 request 0x3E 0x00 response 0x7E 0x00\n"
    "diag 6 0x7E0 0x7E8 request 0x3E 0x00 response 0x7E 0x00\n"
    "diag 6 0x7E0 0x7E8 request 0x22 0xF1 0x90 response 0x62 0xF1 0x90 0x01 delay 20\n"
    "diag 6 0x7E0 0x7E8 request 0x22 0xF1 0x91 response 0x62 0xF1 0x91 0x01 delay 300\n";

testing::TempDir* dir = nullptr;

class SimEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = new testing::TempDir();
    testing::SetEnvironment("KAPREL_SIM_SCENARIO", dir->File("scenario.txt", kScenario).c_str());
    testing::SetEnvironment("KAPREL_SIM_INSTANT", "1");
  }
  void TearDown() override { delete dir; }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SimEnvironment);

template <typename Fn>
Fn Entry(const char* decorated) {
  const std::string path = std::string(SIM_DIR "/" SIM_LIBRARY_PREFIX "TevCan" SIM_LIBRARY_SUFFIX);
  platform::LoadFailure failure;
  void* library = platform::LoadLibrary(path.c_str(), false, &failure);
  EXPECT_NE(library, nullptr) << path << ": " << failure.reason;
  return reinterpret_cast<Fn>(platform::FindSymbol(library, decorated, &failure));
}

using Bytes = std::vector<uint8_t>;

// A frame the bench sent, and how many milliseconds of its clock passed before it arrived.
struct Heard {
  Bytes bytes;
  uint32_t afterMs;
};

struct Bench {
  decltype(&TevCanOpen) open = Entry<decltype(&TevCanOpen)>("_TevCanOpen@4");
  decltype(&TevCanSend) send = Entry<decltype(&TevCanSend)>("_TevCanSend@16");
  decltype(&TevCanReceive) receive = Entry<decltype(&TevCanReceive)>("_TevCanReceive@28");
  decltype(&TevCanSendCyclic) sendCyclic =
      Entry<decltype(&TevCanSendCyclic)>("_TevCanSendCyclic@16");
  int32_t net;

  explicit Bench(int32_t n) : net(n) { EXPECT_EQ(open(net), net); }

  void Send(uint32_t id, const Bytes& bytes) {
    CanFrame frame{id, {}};
    std::copy(bytes.begin(), bytes.end(), frame.data);
    EXPECT_EQ(send(net, &frame, static_cast<int32_t>(bytes.size()), 0), 1);
  }

  void SendEvery(uint32_t periodMs, uint32_t id, const Bytes& bytes) {
    CanFrame frame{id, {}};
    std::copy(bytes.begin(), bytes.end(), frame.data);
    EXPECT_EQ(sendCyclic(net, &frame, static_cast<int32_t>(bytes.size()), periodMs), 1);
  }

  // The next frame of `id` within `limitMs`, looking once per millisecond of the bench's clock
  // so that the time it arrived is exact.
  std::optional<Heard> Next(uint32_t id, uint32_t limitMs) {
    CanIdFilter only{1, {id}};
    CanFrame frame{};
    uint32_t length = 0;
    int32_t extra = 0;
    for (uint32_t ms = 0; ms <= limitMs; ++ms) {
      if (receive(net, &frame, &length, &only, 0, &extra, ms == 0 ? 0 : 1) != 0) {
        return Heard{Bytes(frame.data, frame.data + length), ms};
      }
    }
    return std::nullopt;
  }
};

// The `k`-th consecutive frame (from 1) of a message, as short as its content.
Bytes Consecutive(const Bytes& message, size_t k) {
  const size_t from = 6 + (k - 1) * 7;
  const size_t to = std::min(message.size(), from + 7);
  Bytes frame(1 + to - from);
  frame[0] = static_cast<uint8_t>(0x20 | (k & 0x0F));
  std::copy(message.begin() + static_cast<std::ptrdiff_t>(from),
            message.begin() + static_cast<std::ptrdiff_t>(to), frame.begin() + 1);
  return frame;
}

Bytes CountingUp(Bytes leading, size_t length) {
  for (size_t i = leading.size(); i < length; ++i)
    leading.push_back(static_cast<uint8_t>(i));
  return leading;
}

TEST(SimDiag, SingleFramesAnswerTheFirstRuleTheirBytesBegin) {
  Bench bench(1);
  struct Case {
    uint32_t id;
    Bytes request;
    std::optional<Bytes> answer;
    uint32_t afterMs;
  };
  const Case cases[] = {
      {0x7E0, {0x03, 0x22, 0xF1, 0x90}, Bytes{0x04, 0x62, 0xF1, 0x90, 0x01}, 20},
      {0x7E0,
       {0x03, 0x22, 0xF1, 0x90, 0x55, 0x55, 0x55, 0x55},
       Bytes{0x04, 0x62, 0xF1, 0x90, 0x01},
       20},                                                                 // the script pads
      {0x7E0, {0x03, 0x22, 0x12, 0x34}, Bytes{0x03, 0x7F, 0x22, 0x31}, 0},  // the second rule
      {0x7E0, {0x02, 0x10, 0x03}, std::nullopt, 0},                         // no rule
      {0x7E5, {0x03, 0x22, 0xF1, 0x90}, std::nullopt, 0},                   // no server
      {0x7E4, {0x02, 0x22, 0x01}, std::nullopt, 0},                         // an unread rule
      // Frames a server ignores: a single frame without data or longer than its frame, a type
      // not known, a first frame announcing less than a segmented message holds, a consecutive
      // frame and a flow control when no message is under way.
      {0x7E0, {0x00, 0x22}, std::nullopt, 0},
      {0x7E0, {0x05, 0x22, 0xF1, 0x90}, std::nullopt, 0},
      {0x7E0, {0x43, 0x22, 0xF1, 0x90}, std::nullopt, 0},
      {0x7E0, {0x10, 0x05, 0x22, 0xF1, 0x90, 0x00, 0x00, 0x00}, std::nullopt, 0},
      {0x7E0, {0x21, 0x22, 0xF1, 0x90}, std::nullopt, 0},
      {0x7E0, {0x30, 0x00, 0x00}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.request));
    bench.Send(c.id, c.request);
    const std::optional<Heard> heard = bench.Next(c.id + 8, 200);
    ASSERT_EQ(heard.has_value(), c.answer.has_value());
    if (!heard) continue;
    EXPECT_EQ(heard->bytes, *c.answer);
    EXPECT_EQ(heard->afterMs, c.afterMs);
    EXPECT_FALSE(bench.Next(c.id + 8, 200));  // one answer
  }
}

TEST(SimDiag, SegmentsAnAnswerAsTheScriptsFlowControlAllows) {
  Bench bench(1);
  const Bytes answer = CountingUp({0x62, 0xF1, 0x91}, 20);
  bench.Send(0x7E1, {0x03, 0x22, 0xF1, 0x91});
  std::optional<Heard> first = bench.Next(0x7E9, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, (Bytes{0x10, 0x14, 0x62, 0xF1, 0x91, 0x03, 0x04, 0x05}));
  EXPECT_FALSE(bench.Next(0x7E9, 500));  // nothing before the script's flow control
  bench.Send(0x7E1, {0x31, 0x00, 0x00});
  EXPECT_FALSE(bench.Next(0x7E9, 500));  // nor after a wait
  bench.Send(0x7E1, {0x30, 0x00, 0x05});
  for (size_t k = 1; k <= 2; ++k) {
    std::optional<Heard> cf = bench.Next(0x7E9, 100);
    ASSERT_TRUE(cf) << k;
    EXPECT_EQ(cf->bytes, Consecutive(answer, k));
    EXPECT_EQ(cf->afterMs, k == 1 ? 0u : 5u);  // the first at once, then STmin apart
  }
  EXPECT_FALSE(bench.Next(0x7E9, 100));

  // In blocks of four, each after a flow control, with sequence numbers past 15; 0xF3 (300 us)
  // is a millisecond on the bench's clock.
  const Bytes longer = CountingUp({0x62, 0xF1, 0x92}, 130);
  bench.Send(0x7E1, {0x03, 0x22, 0xF1, 0x92});
  first = bench.Next(0x7E9, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, (Bytes{0x10, 0x82, 0x62, 0xF1, 0x92, 0x03, 0x04, 0x05}));
  const size_t frames = (130 - 6 + 6) / 7;
  for (size_t k = 1; k <= frames; ++k) {
    if (k % 4 == 1) {
      EXPECT_FALSE(bench.Next(0x7E9, 100)) << "a block ends before CF " << k;
      bench.Send(0x7E1, {0x30, 0x04, 0xF3});
    }
    std::optional<Heard> cf = bench.Next(0x7E9, 100);
    ASSERT_TRUE(cf) << k;
    EXPECT_EQ(cf->bytes, Consecutive(longer, k));
    EXPECT_EQ(cf->afterMs, k % 4 == 1 ? 0u : 1u);
  }
  EXPECT_FALSE(bench.Next(0x7E9, 100));
  bench.Send(0x7E1, {0x30, 0x00, 0x00});
  EXPECT_FALSE(bench.Next(0x7E9, 100));

  // An overflow from the script ends the answer.
  bench.Send(0x7E1, {0x03, 0x22, 0xF1, 0x91});
  ASSERT_TRUE(bench.Next(0x7E9, 0));
  bench.Send(0x7E1, {0x32, 0x00, 0x00});
  bench.Send(0x7E1, {0x30, 0x00, 0x00});
  EXPECT_FALSE(bench.Next(0x7E9, 100));
}

TEST(SimDiag, CollectsASegmentedRequestUnderItsOwnFlowControl) {
  Bench bench(2);
  const Bytes request = CountingUp({0x2E, 0xF1, 0x90}, 130);  // 18 consecutive frames
  const Bytes wait{0x31, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  const Bytes clear{0x30, 0x02, 0x05, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  const Bytes firstFrame{0x10, 0x82, 0x2E, 0xF1, 0x90, 0x03, 0x04, 0x05};
  const auto expect = [&](const Bytes& bytes, uint32_t afterMs) {
    std::optional<Heard> heard = bench.Next(0x7EA, 1000);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->bytes, bytes);
    EXPECT_EQ(heard->afterMs, afterMs);
  };

  bench.Send(0x7E2, firstFrame);
  expect(wait, 0);
  bench.Send(0x7E2, Consecutive(request, 1));  // early: the bench has not cleared it yet
  expect(wait, 50);
  expect(clear, 50);
  for (size_t k = 1; k <= 18; ++k) {
    bench.Send(0x7E2, Consecutive(request, k));
    if (k % 2 == 0 && k < 18) expect(clear, 0);  // after each block of two
  }
  expect({0x03, 0x6E, 0xF1, 0x90, 0xAA, 0xAA, 0xAA, 0xAA}, 0);

  // A sequence number out of turn loses the request.
  bench.Send(0x7E2, firstFrame);
  expect(wait, 0);
  expect(wait, 50);
  expect(clear, 50);
  bench.Send(0x7E2, Consecutive(request, 1));
  bench.Send(0x7E2, Consecutive(request, 3));
  bench.Send(0x7E2, Consecutive(request, 4));
  EXPECT_FALSE(bench.Next(0x7EA, 1000));
}

TEST(SimDiag, PendingRepliesComeFirstAtTheirInterval) {
  Bench bench(3);
  bench.Send(0x7E3, {0x03, 0x31, 0x01, 0xFF});
  const std::pair<Bytes, uint32_t> expected[] = {
      {{0x03, 0x7F, 0x31, 0x78}, 10}, {{0x03, 0x7F, 0x31, 0x78}, 1000}, {{0x02, 0x71, 0x01}, 1000}};
  for (const auto& [bytes, afterMs] : expected) {
    std::optional<Heard> heard = bench.Next(0x7EB, 2000);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->bytes, bytes);
    EXPECT_EQ(heard->afterMs, afterMs);
  }
  EXPECT_FALSE(bench.Next(0x7EB, 2000));
}

// The sequence numbers of an answer's consecutive frames, all of them under one flow control.
std::vector<int> SequenceNumbers(Bench& bench, const Bytes& request) {
  bench.Send(0x7E0, request);
  std::optional<Heard> first = bench.Next(0x7E8, 0);
  EXPECT_TRUE(first && first->bytes[0] == 0x10);
  bench.Send(0x7E0, {0x30, 0x00, 0x00});
  std::vector<int> numbers;
  while (std::optional<Heard> cf = bench.Next(0x7E8, 100))
    numbers.push_back(cf->bytes[0] & 0x0F);
  return numbers;
}

TEST(SimDiag, InjectsFaults) {
  Bench bench(4);
  EXPECT_EQ(SequenceNumbers(bench, {0x03, 0x22, 0x00, 0x01}), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(SequenceNumbers(bench, {0x03, 0x22, 0x00, 0x02}), (std::vector<int>{1, 2, 4, 4}));

  const Bytes firstFrame{0x10, 0x08, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x00};
  bench.Send(0x7E1, firstFrame);
  EXPECT_FALSE(bench.Next(0x7E9, 2000));  // no flow control

  bench.Send(0x7E2, firstFrame);
  std::optional<Heard> overflow = bench.Next(0x7EA, 0);
  ASSERT_TRUE(overflow);
  EXPECT_EQ(overflow->bytes, (Bytes{0x32, 0x00, 0x00}));
  bench.Send(0x7E2, {0x21, 0x00, 0x00});
  EXPECT_FALSE(bench.Next(0x7EA, 2000));
}

// One step of an exchange with the server on 0x7E0/0x7E8: the script sends a frame (to 0x7E0
// unless `id` says), or hears the next frame on 0x7E8 `ms` after the last step, or hears nothing
// on it for `ms`.
struct Step {
  enum Kind { kSend, kHear, kSilence } kind;
  Bytes bytes;
  uint32_t ms = 0;
  uint32_t id = 0x7E0;
};
Step Send(Bytes bytes, uint32_t id = 0x7E0) {
  return {Step::kSend, std::move(bytes), 0, id};
}
Step Hear(Bytes bytes, uint32_t afterMs) {
  return {Step::kHear, std::move(bytes), afterMs};
}
Step Silence(uint32_t ms) {
  return {Step::kSilence, {}, ms};
}

void Play(Bench& bench, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    if (step.kind == Step::kSend) {
      bench.Send(step.id, step.bytes);
      continue;
    }
    const std::optional<Heard> heard = bench.Next(0x7E8, step.kind == Step::kHear ? 2000 : step.ms);
    if (step.kind == Step::kSilence) {
      EXPECT_FALSE(heard) << ::testing::PrintToString(heard->bytes);
      continue;
    }
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->bytes, step.bytes);
    EXPECT_EQ(heard->afterMs, step.ms);
  }
}

TEST(SimDiag, ANewRequestEndsTheExchangeUnderWay) {
  Bench bench(5);
  const Bytes testerPresent{0x02, 0x3E, 0x00};
  const Bytes itsAnswer{0x02, 0x7E, 0x00};
  const Bytes pending{0x03, 0x7F, 0x31, 0x78};
  const Bytes readVin{0x03, 0x22, 0xF1, 0x90};
  const Bytes vinFirstFrame{0x10, 0x14, 0x62, 0xF1, 0x90, 0x03, 0x04, 0x05};
  const Bytes vin = CountingUp({0x62, 0xF1, 0x90}, 20);
  const Bytes write{0x10, 0x08, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x00};
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"the pending replies and the answer still due",
       {Send({0x02, 0x31, 0x01}), Hear(pending, 10), Send(testerPresent), Hear(itsAnswer, 0),
        Silence(1000)}},
      {"an answer a delay holds back",
       {Send(readVin), Silence(20), Send(testerPresent), Hear(itsAnswer, 0), Silence(1000)}},
      {"the rest of a segmented answer",
       {Send(readVin), Hear(vinFirstFrame, 50), Send({0x30, 0x00, 0x0A}),
        Hear(Consecutive(vin, 1), 0), Send(testerPresent), Hear(itsAnswer, 0), Silence(1000)}},
      {"the bench's flow control for a segmented request",
       {Send(write), Hear({0x31, 0x00, 0x00}, 0), Send(readVin), Hear(vinFirstFrame, 50),
        Silence(1000)}},
      {"by a segmented request",
       {Send({0x02, 0x31, 0x01}), Hear(pending, 10), Send(write), Hear({0x31, 0x00, 0x00}, 0),
        Hear({0x30, 0x00, 0x00}, 30), Silence(1000)}},
      // Frames that are no new request, and requests to another server, end nothing.
      {"not by frames a server ignores, its flow control or another server's request",
       {Send({0x02, 0x31, 0x01}), Hear(pending, 10), Send({0x00, 0x22}), Send({0x21, 0x00}),
        Send({0x30, 0x00, 0x00}), Send(testerPresent, 0x7E1), Hear(pending, 100),
        Hear({0x02, 0x71, 0x01}, 100), Silence(1000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Play(bench, c.steps);
  }
}

// A cyclic tester present reaches the server each time it falls due on the bench's clock, and as
// a request it ends an exchange whose answer is not out by then, also when the clock moved on
// while the script waited on another net.
TEST(SimDiag, HearsCyclicFramesAsEachFallsDue) {
  Bench bench(6);
  Bench other(7);
  const Bytes itsAnswer{0x02, 0x7E, 0x00};
  const Bytes readVin{0x03, 0x22, 0xF1, 0x90};
  const Bytes vin{0x04, 0x62, 0xF1, 0x90, 0x01};
  bench.SendEvery(200, 0x7E0, {0x02, 0x3E, 0x00});
  Play(bench, {Hear(itsAnswer, 0), Hear(itsAnswer, 200), Send(readVin), Hear(vin, 20),
               Hear(itsAnswer, 180), Send({0x03, 0x22, 0xF1, 0x91}), Hear(itsAnswer, 200),
               Hear(itsAnswer, 200)});
  // 350 ms on another net: the tester present due meanwhile was on the bus before the request.
  EXPECT_FALSE(other.Next(0x7E8, 350));
  Play(bench, {Send(readVin), Hear(itsAnswer, 0), Hear(vin, 20), Hear(itsAnswer, 30)});
}

}  // namespace
}  // namespace kaprel

// The simulated bench, called the way the bindings call it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kaprel/backend.h"
#include "platform/platform.h"
#include "test_platform.h"
#include "test_support.h"

namespace kaprel {
namespace {

// The scenario every test here runs with; the bench reads it once, on its first call.
const char* const kScenario =
    "# samples of IO SAMPLED: one at once, one 100 ms after the connect\n"
    "io SAMPLED 0 7\n"
    "io SAMPLED 100 0x109\n"
    "io ORDERED 0 5\n"
    "can 2 reply 0x7DF 20 0x7E8 0x41 0x0C\n"
    "can 4 reply 0x7DF 0 0x7E8 0x41 0x0C when 0x02 0x01 0x0C\n"
    "can 4 reply 0x7DF 0 0x7E8 0x41 0x0D when 0x02 0x01 0x0D\n"
    "can 3 after 30 0x123 1\n"
    "mem PRESET 2 0xAA 0xBB\n"
    "fail TevRS485DLLSend 0 0x1F07 once\n";

// The database of the scenario's dbc rule, and the frames its messages make from signal values,
// each arriving on net 5 at its open, in this order.
const char* const kDatabase =
    "BO_ 100 Temperature: 2 Engine\n"
    " SG_ Temp : 7|12@0- (0.1,0) [-204.8|204.7] \"degC\" Dashboard\n"
    "BO_ 101 Total: 8 Engine\n"
    " SG_ Total : 0|64@1- (1,0) [0|0] \"\" Dashboard\n"
    "BO_ 102 Count: 8 Engine\n"
    " SG_ Count : 0|64@1+ (1,0) [0|0] \"\" Dashboard\n"
    "BO_ 2149235934 Paged: 3 Engine\n"
    " SG_ Page M : 0|4@1+ (1,0) [0|15] \"\" Dashboard\n"
    " SG_ Value m3 : 8|8@1+ (1,0) [0|255] \"\" Dashboard\n"
    " SG_ Other m1 : 8|8@1+ (1,0) [0|255] \"\" Dashboard\n"
    " SG_ Tail : 16|8@1+ (1,0) [0|255] \"\" Dashboard\n"
    "BA_ \"GenSigStartValue\" SG_ 2149235934 Tail 9;\n"
    "SIG_VALTYPE_ 101 Total : 2;\n";

struct DatabaseFrame {
  const char* rule;
  uint32_t id;
  uint32_t length;
  uint8_t data[8];
};
const DatabaseFrame kDatabaseFrames[] = {
    // Motorola, signed, across two bytes: -235 in 12 bits is 0xF15, its highest bit bit 7.
    {"_Temperature Temp=-23.5", 100, 2, {0xF1, 0x50}},
    // A double: -1.5 is 0xBFF8000000000000, least significant byte first.
    {"_Total Total=-1.5", 101, 8, {0, 0, 0, 0, 0, 0, 0xF8, 0xBF}},
    // 64 bits exactly, no binary floating point in between.
    {"_Count Count=18446744073709551615", 102, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    // An extended identifier; the multiplexor given after its signal; Tail's start value.
    {"_Paged Value=7 Page=3", 0x1ABCDE, 3, {3, 7, 9}},
    // A multiplexed signal given sets its multiplexor to the value that selects it.
    {"_Paged Other=5", 0x1ABCDE, 3, {1, 5, 9}},
};

std::string ScenarioWithDatabase(const testing::TempDir& folder) {
  std::string scenario = kScenario;
  scenario += "dbc " + folder.File("bench.dbc", kDatabase) + "\n";
  for (const DatabaseFrame& f : kDatabaseFrames)
    scenario += "can 5 after 0 " + std::string(f.rule) + "\n";
  return scenario;
}

testing::TempDir* dir = nullptr;

class SimEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = new testing::TempDir();
    testing::SetEnvironment("KAPREL_SIM_SCENARIO",
                            dir->File("scenario.txt", ScenarioWithDatabase(*dir)).c_str());
    testing::SetEnvironment("KAPREL_SIM_TRACE", (dir->path() / "trace.txt").string().c_str());
  }
  void TearDown() override { delete dir; }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SimEnvironment);

// Every argument of an entry point is 32 bits wide on the 32-bit systems that decorate names.
template <typename Result, typename... Arguments>
consteval int ArgumentBytes(Result(KAPREL_BACKEND_CALL*)(Arguments...)) {
  return 4 * static_cast<int>(sizeof...(Arguments));
}

// An entry point of one of the bench's libraries ("TevCan"), found by its decorated name as the
// bindings find it.
template <typename Fn>
Fn Entry(const char* library, const char* name, int argumentBytes) {
  const std::string path =
      std::string(SIM_DIR "/" SIM_LIBRARY_PREFIX) + library + SIM_LIBRARY_SUFFIX;
  platform::LoadFailure failure;
  void* handle = platform::LoadLibrary(path.c_str(), false, &failure);
  EXPECT_NE(handle, nullptr) << path << ": " << failure.reason;
  const std::string decorated = "_" + std::string(name) + "@" + std::to_string(argumentBytes);
  return reinterpret_cast<Fn>(platform::FindSymbol(handle, decorated.c_str(), &failure));
}

#define SIM(library, name) Entry<decltype(&::name)>(library, #name, ArgumentBytes(&::name))

IoDefinition Io(const char* name) {
  IoDefinition io{};
  snprintf(io.name, sizeof io.name, "%s", name);
  return io;
}

uint32_t Value(const IoProbe& p) {
  return p.data[0] | p.data[1] << 8 | p.data[2] << 16 | static_cast<uint32_t>(p.data[3]) << 24;
}

TEST(SimIo, AWriteBecomesTheNextSample) {
  auto connect = SIM("TevIoPortDLL", IoConnectDLL);
  auto write = SIM("TevIoPortDLL", IoWriteDLL);
  auto probe = SIM("TevIoPortDLL", IoReadProbeDLL);
  IoDefinition io = Io("LOOP");
  IoProbe p{};
  ASSERT_EQ(probe(&io, &p, 10), 1);
  EXPECT_EQ(p.sampleCounter, 0);
  EXPECT_EQ(Value(p), 0u);
  int32_t handle = connect(&io, 2);
  EXPECT_GE(handle, 1);
  uint8_t data[4] = {0x34, 0x12, 0x99, 0x99};
  EXPECT_EQ(write(handle, data, 2), 1);
  ASSERT_EQ(probe(&io, &p, 10), 1);
  EXPECT_EQ(p.sampleCounter, 1);
  EXPECT_EQ(Value(p), 0x1234u);  // only the IO's two bytes
  EXPECT_EQ(write(999, data, 1), 0);
}

TEST(SimIo, ScenarioSamplesArriveOnTime) {
  auto connect = SIM("TevIoPortDLL", IoConnectDLL);
  auto probe = SIM("TevIoPortDLL", IoReadProbeDLL);
  IoDefinition io = Io("sampled");
  connect(&io, 4);
  IoProbe p{};
  probe(&io, &p, 10);
  EXPECT_EQ(p.sampleCounter, 1);
  EXPECT_EQ(Value(p), 7u);
  platform::Clock clock;
  platform::SleepMs(clock, 130);
  probe(&io, &p, 10);
  EXPECT_EQ(p.sampleCounter, 2);
  EXPECT_EQ(Value(p), 0x109u);
}

TEST(SimIo, AWriteOverridesSamplesThatFellDueBeforeIt) {
  auto connect = SIM("TevIoPortDLL", IoConnectDLL);
  auto write = SIM("TevIoPortDLL", IoWriteDLL);
  auto probe = SIM("TevIoPortDLL", IoReadProbeDLL);
  IoDefinition io = Io("ORDERED");
  const int32_t handle = connect(&io, 1);  // its sample 5 is due at once, but nobody looked yet
  uint8_t data[4] = {9};
  ASSERT_EQ(write(handle, data, 1), 1);
  IoProbe p{};
  ASSERT_EQ(probe(&io, &p, 10), 1);
  EXPECT_EQ(Value(p), 9u);
  EXPECT_EQ(p.sampleCounter, 2);  // the sample, then the write
}

// Initialised in a child: the library stays initiated for the process, and a later test of it
// (a Windows shard runs them all in one) would find its sends refused by the bindings.
TEST(SimCan, OpensNetsOneToSevenAndAnswersStatusCodes) {
  const testing::ChildResult r = testing::RunInChild([] {
    auto init = SIM("TevCan", TevCanInit);
    auto open = SIM("TevCan", TevCanOpen);
    auto close = SIM("TevCan", TevCanClose);
    auto send = SIM("TevCan", TevCanSend);
    std::string said;
    const auto answer = [&](int32_t result) {
      said += std::to_string(result) + "/" + std::to_string(platform::LastError()) + " ";
    };
    answer(init());
    answer(init());
    answer(open(0));
    answer(open(8));
    CanFrame frame{};
    answer(send(6, &frame, 0, 0));
    answer(open(6));
    answer(close(6));
    answer(close(6));
    std::printf("%s", said.c_str());
    std::fflush(stdout);
    std::_Exit(0);
  });
  // 0x1F0D already initiated, 0x1F14 net 0, 0x1F0C no such net, 0x1F0E a handle not open.
  EXPECT_EQ(r.out, "1/0 0/7949 0/7956 0/7948 0/7950 6/0 1/0 0/7950 ");
}

TEST(SimCan, LoopbackFiltersAndTimeouts) {
  auto open = SIM("TevCan", TevCanOpen);
  auto send = SIM("TevCan", TevCanSend);
  auto receive = SIM("TevCan", TevCanReceive);
  ASSERT_EQ(open(1), 1);
  CanFrame out{0x100, {1, 2, 3}};
  ASSERT_EQ(send(1, &out, 3, 0), 1);
  out.id = 0x200;
  ASSERT_EQ(send(1, &out, 1, 0), 1);

  CanFrame in{};
  uint32_t length = 0;
  int32_t extra = 0;
  CanIdFilter block{-1, {0x100}};
  ASSERT_EQ(receive(1, &in, &length, &block, 0, &extra, 0), 1);
  EXPECT_EQ(in.id, 0x200u);  // 0x100 was refused, and is gone
  EXPECT_EQ(length, 1u);

  out.id = 0x300;
  send(1, &out, 0, 0);
  CanIdFilter allow{1, {0x400}};
  const platform::Clock clock;
  const uint32_t before = platform::MonotonicMs(clock);
  EXPECT_EQ(receive(1, &in, &length, &allow, 0, &extra, 60), 0);
  EXPECT_EQ(platform::LastError(), 1460);
  const uint32_t waited = platform::MonotonicMs(clock) - before;
  EXPECT_GE(waited, 59u);
  EXPECT_LT(waited, 1000u);
}

TEST(SimCan, RepliesAndDelayedFrames) {
  auto open = SIM("TevCan", TevCanOpen);
  auto send = SIM("TevCan", TevCanSend);
  auto receive = SIM("TevCan", TevCanReceive);
  ASSERT_EQ(open(2), 2);
  ASSERT_EQ(open(3), 3);
  CanFrame request{0x7DF, {2, 1, 0x0C}};
  ASSERT_EQ(send(2, &request, 3, 0), 1);
  CanFrame in{};
  uint32_t length = 0;
  int32_t extra = 0;
  CanIdFilter allow{1, {0x7E8}};
  ASSERT_EQ(receive(2, &in, &length, &allow, 0, &extra, 500), 1);
  EXPECT_EQ(in.id, 0x7E8u);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(in.data[1], 0x0C);

  ASSERT_EQ(receive(3, &in, &length, nullptr, 0, &extra, 500), 1);
  EXPECT_EQ(in.id, 0x123u);
}

TEST(SimCan, RepliesMatchTheRequestsLeadingDataBytes) {
  auto open = SIM("TevCan", TevCanOpen);
  auto send = SIM("TevCan", TevCanSend);
  auto receive = SIM("TevCan", TevCanReceive);
  ASSERT_EQ(open(4), 4);
  CanIdFilter replies{1, {0x7E8}};
  struct Case {
    uint8_t data[3];
    int32_t length;
    int32_t answered;
    uint8_t answer;
  };
  const Case cases[] = {
      {{0x02, 0x01, 0x0D}, 3, 1, 0x0D},  // the second rule only
      {{0x02, 0x01, 0x0C}, 3, 1, 0x0C},  // the first rule only
      {{0x02, 0x01, 0x0C}, 2, 0, 0},     // shorter than the bytes to match
      {{0x03, 0x01, 0x0C}, 3, 0, 0},     // a different leading byte
  };
  for (const Case& c : cases) {
    CanFrame request{0x7DF, {c.data[0], c.data[1], c.data[2]}};
    ASSERT_EQ(send(4, &request, c.length, 0), 1);
    CanFrame in{};
    uint32_t length = 0;
    int32_t extra = 0;
    EXPECT_EQ(receive(4, &in, &length, &replies, 0, &extra, 0), c.answered) << int(c.data[2]);
    if (c.answered) {
      EXPECT_EQ(in.data[1], c.answer);
    }
    EXPECT_EQ(receive(4, &in, &length, &replies, 0, &extra, 0), 0);  // one reply, no more
  }
}

TEST(SimCan, DatabaseMessagesFromSignalValues) {
  auto open = SIM("TevCan", TevCanOpen);
  auto receive = SIM("TevCan", TevCanReceive);
  ASSERT_EQ(open(5), 5);
  for (const DatabaseFrame& f : kDatabaseFrames) {
    CanFrame in{};
    uint32_t length = 0;
    int32_t extra = 0;
    ASSERT_EQ(receive(5, &in, &length, nullptr, 0, &extra, 0), 1) << f.rule;
    EXPECT_EQ(in.id, f.id) << f.rule;
    ASSERT_EQ(length, f.length) << f.rule;
    EXPECT_EQ(std::vector<uint8_t>(in.data, in.data + length),
              std::vector<uint8_t>(f.data, f.data + length))
        << f.rule;
  }
}

TEST(SimMemory, IsBackedByItsFile) {
  auto open = SIM("TevMemory", TevMemoryDLLOpen);
  auto read = SIM("TevMemory", TevMemoryDLLRead);
  auto write = SIM("TevMemory", TevMemoryDLLWrite);
  auto close = SIM("TevMemory", TevMemoryDLLClose);
  const std::string file = (dir->path() / "mem.bin").string();
  int32_t blocks[2] = {8, 8};
  int32_t handle = open(file.c_str(), 1, "PRESET", 16, 2, blocks);
  ASSERT_GE(handle, 0);
  uint8_t data[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(write(handle, 8, data, 2), 1);
  uint8_t back[4] = {};
  EXPECT_EQ(read(handle, 8, back, 2), 1);
  EXPECT_EQ(back[0], 0x78);
  EXPECT_EQ(back[1], 0x56);
  EXPECT_EQ(read(handle, 15, back, 2), 0);  // beyond the size
  EXPECT_EQ(write(handle, 16, data, 1), 0);
  EXPECT_EQ(close(handle), 1);
  std::string content = dir->Read("mem.bin");
  ASSERT_EQ(content.size(), 16u);
  EXPECT_EQ(static_cast<uint8_t>(content[2]), 0xAA);  // scenario contents
  EXPECT_EQ(static_cast<uint8_t>(content[3]), 0xBB);
  EXPECT_EQ(static_cast<uint8_t>(content[8]), 0x78);
}

TEST(SimRs485, InjectedFailuresAndTheTrace) {
  auto open = SIM("TevRS485", TevRS485DLLOpen);
  auto send = SIM("TevRS485", TevRS485DLLSend);
  EXPECT_EQ(open("RS485_NET12"), 0);
  int32_t handle = open("rs485_net3");
  EXPECT_EQ(handle, 4);
  uint8_t data[2] = {0x34, 0x12};
  EXPECT_EQ(send(handle, data, 2), 0);
  EXPECT_EQ(platform::LastError(), 0x1F07);
  EXPECT_EQ(send(handle, data, 2), 1);
  std::string trace = dir->Read("trace.txt");
  EXPECT_NE(trace.find("TevRS485DLLOpen rs485_net3 -> 4\n"
                       "TevRS485DLLSend 4 len=2 data=34 12 -> 0 err=7943 (injected)\n"
                       "TevRS485DLLSend 4 len=2 data=34 12 -> 1\n"),
            std::string::npos)
      << trace;
}

}  // namespace
}  // namespace kaprel

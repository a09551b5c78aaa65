// A CAN library without the optional cyclic-send entry point still loads, and only CYCCAN is
// refused: with a FAIL line of its own, no message box, nothing for CI to count as a setup fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dispatcher.h"
#include "engine_session.h"
#include "fake_state.h"
#include "script/dbc_load.h"
#include "temp_dir.h"
#include "test_support.h"

namespace kaprel {
namespace {

// What CI would be told: every verdict, and every library missing while the run went on.
struct Told {
  std::vector<std::pair<VerdictKind, std::string>> verdicts;
  int faults = 0;
};

void Collect(void* told, const JudgedVerdict& verdict) {
  static_cast<Told*>(told)->verdicts.emplace_back(verdict.kind, std::string(verdict.text));
}

void CountFault(void* told, const VerdictPlace&, std::string_view) {
  ++static_cast<Told*>(told)->faults;
}

// A script run in this process on `library` as the CAN library, its log in a folder of its own.
struct CanRun {
  testing::TempDir dir;
  testing::EngineSession run;
  Told told;

  void Run(const char* library, const std::vector<std::string>& script) {
    run.backends.fileNames[LIB_CAN] = library;
    int error = 0;
    run.log.file = platform::CreateForWriting((dir.path() / "log.txt").string().c_str(), &error);
    run.ctx.verdicts = VerdictSink{Collect, CountFault, &told};
    testing::ParseAll(*run.model, script);
    InitRunState(run.ctx);
    RunProgram(run.ctx);
    platform::CloseFile(run.log.file);
  }
};

TEST(CyclicCan, ALibraryWithoutTheEntryPointRefusesOnlyCyccan) {
  CanRun can;
  testing::EngineSession& run = can.run;
  const Told& told = can.told;
  ::testing::internal::CaptureStderr();
  can.Run(SIM_CAN_WITHOUT_CYCLIC_PATH,
          {"USECAN CAN1;", "CYCCAN CAN1, 10, 0x100, 1;", "SNDCAN CAN1, 0x100, 2;",
           "WAITCAN CAN1, 0x100, 2, 100;", "CYCCAN CAN1, 0, 0x100;", "ENDCAN CAN1;"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(run.backends.fault.pending);
  EXPECT_FALSE(run.backends.survived.pending);
  const std::vector<std::pair<VerdictKind, std::string>> expected = {
      {VerdictKind::kSuccess, "Opened (CAN1)"},
      {VerdictKind::kFail, "The CAN library cannot send cyclically (CAN1)"},
      {VerdictKind::kSuccess, "Sent CAN msg id:256(0x100) (CAN1)"},
      {VerdictKind::kSuccess, "Received CAN id:256(0x100), length:1, data[0x2] (CAN1)"},
      {VerdictKind::kFail, "The CAN library cannot send cyclically (CAN1)"},
      {VerdictKind::kSuccess, "Closed (CAN1)"},
  };
  EXPECT_EQ(told.verdicts, expected);
  EXPECT_EQ(told.faults, 0);
}

// A net sends at most 32 cyclic messages: the 33rd is refused before it reaches the library,
// and a stopped one makes room again.
TEST(CyclicCan, ANetSendsAtMostThirtyTwo) {
  // The limit is Kaprel's own: the fake library answers every call, whatever ran before it in
  // this process (the simulated bench initialises once per process).
  FakeState* fake = testing::FakeStateOf(FAKE_BACKEND_PATH);
  ASSERT_NE(fake, nullptr);
  *fake = FakeState{};
  CanRun can;
  const Told& told = can.told;
  can.Run(FAKE_BACKEND_PATH,
          {"USECAN CAN1;", "FOR VAR1 IN 1 TO 33;", "  CYCCAN CAN1, 60000, VAR1;", "ROF;",
           "CYCCAN CAN1, 0, 5;", "CYCCAN CAN1, 60000, 34;", "ENDCAN CAN1;"});
  ASSERT_EQ(told.verdicts.size(), 1u + 33u + 3u);
  for (size_t i = 1; i <= 32; ++i)
    EXPECT_EQ(told.verdicts[i].first, VerdictKind::kSuccess) << i;
  EXPECT_EQ(told.verdicts[33],
            std::make_pair(VerdictKind::kFail,
                           std::string("Too many cyclic messages (limit is 32) (CAN1)")));
  EXPECT_EQ(told.verdicts[34].second, "Stopped CAN msg id:5(0x5) (CAN1)");
  EXPECT_EQ(told.verdicts[35].second, "Sent CAN msg id:34(0x22) every 60000 ms (CAN1)");
}

// The current payloads are made before the run for every message of the databases on every
// net: the last of the most messages a database holds (one more is the reader's refusal, see
// DbcReader) is set on the last net without touching the same message on another. The fake
// library hands back every frame sent, whatever ran before it in this process: a bench that an
// earlier test initialised only opens nets (the Windows suites run the tests in one process).
TEST(CurrentPayloads, HoldEveryDatabaseMessageOnEveryNet) {
  FakeState* fake = testing::FakeStateOf(FAKE_BACKEND_PATH);
  ASSERT_NE(fake, nullptr);
  *fake = FakeState{};
  fake->peer = [](void* context, const CanFrame& frame, int32_t length) {
    static_cast<FakeState*>(context)->Queue(frame, static_cast<uint32_t>(length));
  };
  fake->peerContext = fake;
  std::string dbc;
  for (int i = 0; i < kMaxDbcMessages; ++i) {
    dbc += "BO_ " + std::to_string(0x80000800u + static_cast<uint32_t>(i)) + " M" +
           std::to_string(i) + ": 1 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n";
  }
  CanRun can;
  can.run.model->database = NewDatabase().release();
  ParseErrors errors;
  ASSERT_TRUE(LoadDbcText(*can.run.model->database, *can.run.model, dbc.data(), dbc.size(),
                          "many.dbc", errors));
  const std::string last = "_M" + std::to_string(kMaxDbcMessages - 1);
  can.Run(FAKE_BACKEND_PATH,
          {"!USECAN CAN1;", "!USECAN CAN7;", "!SETSIG CAN7, " + last + ".S, 255;",
           "!SETSIG CAN1, _M0.S, 7;", "!SNDCAN CAN7, " + last + ";", "WAITCAN CAN7, *, 100;",
           "!SNDCAN CAN1, " + last + ";", "WAITCAN CAN1, *, 100;", "!SNDCAN CAN1, _M0;",
           "WAITCAN CAN1, *, 100;"});
  EXPECT_EQ(can.run.state->signalPayloads.size(), size_t{kMaxDbcMessages} * kCanNets);
  std::vector<std::string> received;
  for (const auto& [kind, text] : can.told.verdicts) {
    EXPECT_EQ(kind, VerdictKind::kSuccess) << text;
    if (text.starts_with("Received")) received.push_back(text);
  }
  EXPECT_EQ(received,
            (std::vector<std::string>{"Received CAN id:10239(0x27ff), length:1, data[0xff] (CAN7)",
                                      "Received CAN id:10239(0x27ff), length:1, data[0x0] (CAN1)",
                                      "Received CAN id:2048(0x800), length:1, data[0x7] (CAN1)"}));
  *fake = FakeState{};
}

}  // namespace
}  // namespace kaprel

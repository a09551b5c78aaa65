// A CAN library without the optional cyclic-send entry point still loads, and only CYCCAN is
// refused: with a FAIL line of its own, no message box, nothing for CI to count as a setup fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dispatcher.h"
#include "engine_session.h"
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

TEST(CyclicCan, ALibraryWithoutTheEntryPointRefusesOnlyCyccan) {
  testing::TempDir dir;
  testing::EngineSession run;
  run.backends.fileNames[LIB_CAN] = SIM_CAN_WITHOUT_CYCLIC_PATH;
  int error = 0;
  run.log.file = platform::CreateForWriting((dir.path() / "log.txt").string().c_str(), &error);
  Told told;
  run.ctx.verdicts = VerdictSink{Collect, CountFault, &told};
  testing::ParseAll(*run.model,
                    {"USECAN CAN1;", "CYCCAN CAN1, 10, 0x100, 1;", "SNDCAN CAN1, 0x100, 2;",
                     "WAITCAN CAN1, 0x100, 2, 100;", "CYCCAN CAN1, 0, 0x100;", "ENDCAN CAN1;"});
  InitRunState(run.ctx);
  ::testing::internal::CaptureStderr();
  RunProgram(run.ctx);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  platform::CloseFile(run.log.file);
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

}  // namespace
}  // namespace kaprel

// A judged instruction resolves its expectation once: the log line shows the value it judged
// with, even when resolving draws (a range written with "%", a variable holding a range).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/dispatcher.h"
#include "engine_session.h"
#include "fake_state.h"
#include "temp_dir.h"
#include "test_support.h"

namespace kaprel {
namespace {

// Each run draws 0, 1, 2, ... from where the case starts, so that two draws of one expectation
// would differ.
uint32_t nextDraw = 0;
uint32_t CountingDraws() {
  return nextDraw++;
}

struct Seen {
  VerdictKind kind;
  std::string text;
};

void Collect(void* seen, const JudgedVerdict& verdict) {
  static_cast<std::vector<Seen>*>(seen)->push_back(Seen{verdict.kind, std::string(verdict.text)});
}

struct Case {
  const char* name;
  std::vector<std::string> script;  // the last statement is the one judged
  std::regex read;                  // the value read, from the verdict's text
};

TEST(Judgement, TheLineShowsTheExpectationTheVerdictWasReachedWith) {
  FakeState* fake = testing::FakeStateOf(FAKE_BACKEND_PATH);
  ASSERT_NE(fake, nullptr);
  const Case cases[] = {
      {"READIO", {"USEIO TEMP, 1;", "READIO TEMP, %[-2..2];"}, std::regex(R"(Read (\d+)\()")},
      {"READMEM",
       {"USEMEM f|EE, 1, 16, 16;", "READMEM EE, 0, %[-2..2], 1;"},
       std::regex(R"(Read (\d+)\()")},
      {"RCVCAN data",
       {"USECAN CAN1;", "RCVCAN CAN1, 0x100, %[-2..2];"},
       std::regex(R"(data\[0\]:(\d+)\(|data\[0x(0))")},
      {"WAITCAN identifier",
       {"USECAN CAN1;", "WAITCAN CAN1, %[0xFF..0x102], 100;"},
       std::regex(R"(id:(\d+)\()")},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    for (uint32_t first = 0; first < 3; ++first) {
      *fake = FakeState{};
      fake->receive = FakeAnswer{1, 0};
      fake->received.id = 0x100;
      fake->receivedLength = 1;
      testing::EngineSession run;
      run.backends.fileNames.fill(FAKE_BACKEND_PATH);
      int error = 0;
      run.log.file = platform::CreateForWriting((dir.path() / "log.txt").string().c_str(), &error);
      std::vector<Seen> seen;
      run.ctx.verdicts = VerdictSink{Collect, nullptr, &seen};
      testing::ParseAll(*run.model, c.script);
      InitRunState(run.ctx);
      run.state->random = CountingDraws;
      nextDraw = first;
      RunProgram(run.ctx);
      platform::CloseFile(run.log.file);
      ASSERT_FALSE(seen.empty()) << c.name;
      const Seen& last = seen.back();
      if (last.kind == VerdictKind::kSuccess && last.text.empty()) continue;  // passed silently
      std::smatch read;
      std::smatch expected;
      ASSERT_TRUE(std::regex_search(last.text, read, c.read)) << c.name << ": " << last.text;
      const std::string value = read[1].matched ? read[1].str() : read[2].str();
      const bool shown = std::regex_search(last.text, expected, std::regex(R"(Expected (\d+)\()"));
      // A passing line shows no expectation only where none is written (RCVCAN's success).
      const bool same = shown ? expected[1].str() == value : last.kind == VerdictKind::kSuccess;
      EXPECT_EQ(last.kind == VerdictKind::kSuccess, same)
          << c.name << ", draws from " << first << ": " << last.text;
    }
  }
}

}  // namespace
}  // namespace kaprel

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "driver/driver.h"
#include "fake_backend.h"
#include "fake_state.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "test_platform.h"
#include "trace/can_trace.h"

namespace kaprel {
namespace {

using testing::ChildResult;
using testing::RunInChild;

constexpr const char* kMissing = "/nonexistent/libTevMissing.so";

FakeState* StateOf(const char* path) {
  return testing::FakeStateOf(path);
}

// The system's error code of a library that is not there, which the bindings pass on.
int LoadErrorOfAMissingLibrary() {
  platform::LoadFailure failure;
  EXPECT_EQ(platform::LoadLibrary(kMissing, false, &failure), nullptr);
  return platform::LastError();
}

// The line naming what was missing and the loader's reason, which comes before the message box:
// the library (kMissing), or an entry point (by its decorated name) of the partial fake library.
std::string CauseLine(const char* entryPoint) {
  platform::LoadFailure failure;
  if (entryPoint == nullptr) {
    EXPECT_EQ(platform::LoadLibrary(kMissing, false, &failure), nullptr);
    return "Could not load " + failure.library + ": " + failure.reason + "\n";
  }
  void* library = platform::LoadLibrary(FAKE_PARTIAL_PATH, false, &failure);
  EXPECT_EQ(platform::FindSymbol(library, entryPoint, &failure), nullptr);
  return "Could not find " + failure.entryPoint + " in " + failure.library + ": " + failure.reason +
         "\n";
}

// Backends whose every library is `path`.
Backends AllFrom(const char* path) {
  Backends b;
  b.fileNames.fill(path);
  return b;
}

class Bindings : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = StateOf(FAKE_BACKEND_PATH);
    ASSERT_NE(fake, nullptr);
    *fake = FakeState{};
  }
  FakeState* fake = nullptr;
};

TEST_F(Bindings, LoadOnlyWhatIsUsedAndCacheIt) {
  Backends b = AllFrom(kMissing);
  b.fileNames[LIB_IO] = FAKE_BACKEND_PATH;
  IoDefinition io{};
  EXPECT_EQ(IoConnect(b, &io, 3), 3);
  EXPECT_EQ(IoConnect(b, &io, 4), 4);
  EXPECT_EQ(fake->calls[EP_IoConnectDLL], 2);
  EXPECT_NE(b.modules[LIB_IO], nullptr);
  EXPECT_NE(b.entries[EP_IoConnectDLL], nullptr);
  for (int lib : {LIB_CAN, LIB_MEMORY, LIB_RTC, LIB_RS485})
    EXPECT_EQ(b.modules[lib], nullptr);
  EXPECT_EQ(b.entries[EP_IoWriteDLL], nullptr);
}

TEST_F(Bindings, CanCallsBeforeInitialisationTouchNothing) {
  Backends b = AllFrom(FAKE_BACKEND_PATH);
  b.lastError = 4321;
  CanFrame frame{};
  uint32_t length = 0;
  int32_t extra = 0;
  EXPECT_EQ(CanClose(b, 1), 0);
  EXPECT_EQ(CanSend(b, 1, &frame, 0), 0);
  EXPECT_EQ(CanReceive(b, 1, &frame, &length, nullptr, &extra, 0), 0);
  EXPECT_EQ(b.lastError, 4321);
  EXPECT_EQ(b.modules[LIB_CAN], nullptr);
}

TEST_F(Bindings, OpenInitialisesOnceAndKeepsTheLastError) {
  Backends b = AllFrom(FAKE_BACKEND_PATH);
  EXPECT_EQ(CanOpen(b, 1), 1);
  EXPECT_EQ(CanOpen(b, 2), 1);
  EXPECT_EQ(fake->calls[EP_TevCanInit], 1);
  EXPECT_EQ(fake->calls[EP_TevCanOpen], 2);
  EXPECT_TRUE(b.canInitialised);

  fake->send = {0, 0x1F07};
  CanFrame frame{};
  EXPECT_EQ(CanSend(b, 1, &frame, 0), 0);
  EXPECT_EQ(b.lastError, 0x1F07);
}

TEST_F(Bindings, AnAlreadyInitiatedLibraryStillOpens) {
  Backends b = AllFrom(FAKE_BACKEND_PATH);
  fake->init = {0, 0x1F0D};
  EXPECT_EQ(CanOpen(b, 1), 1);
  EXPECT_FALSE(b.canInitialised);
  EXPECT_EQ(CanOpen(b, 1), 1);
  EXPECT_EQ(fake->calls[EP_TevCanInit], 2);  // asked again, since the flag stayed false
}

TEST_F(Bindings, AFailedInitialisationRefusesTheOpen) {
  Backends b = AllFrom(FAKE_BACKEND_PATH);
  fake->init = {0, 0x1F06};
  EXPECT_EQ(CanOpen(b, 1), 0);
  EXPECT_EQ(fake->calls[EP_TevCanOpen], 0);
  EXPECT_EQ(b.lastError, 0x1F06);
}

// The trace's lines without their time stamps, which must run forward.
std::vector<std::string> TracedFrames(const std::string& text) {
  static const std::regex kLine(R"(\((\d+)\.(\d{6})\) (.*))");
  std::vector<std::string> frames;
  uint64_t previous = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    const uint64_t us = std::stoull(m[1]) * 1000000u + std::stoull(m[2]);
    EXPECT_GE(us, previous) << line;
    previous = us;
    frames.push_back(m[3]);
  }
  return frames;
}

TEST_F(Bindings, TraceFramesThatWereSentOrHandedOverUnderTheInterfaceTheLibraryNames) {
  testing::TempDir dir;
  CanTrace trace;
  std::string reason;
  ASSERT_TRUE(OpenCanTrace(trace, (dir.path() / "bus.log").string().c_str(), &reason)) << reason;
  Backends b = AllFrom(FAKE_BACKEND_PATH);
  b.canTrace = &trace;
  fake->open = {5, 0};
  ASSERT_EQ(CanOpen(b, 3), 5);
  CanFrame frame{0x123, {1, 2}};
  uint32_t length = 0;
  int32_t extra = 0;
  EXPECT_EQ(CanSend(b, 5, &frame, 2), 1);
  fake->send = {0, 0x1F07};
  EXPECT_EQ(CanSend(b, 5, &frame, 2), 0);  // refused: not on the bus
  EXPECT_EQ(b.lastError, 0x1F07);
  EXPECT_EQ(CanReceive(b, 5, &frame, &length, nullptr, &extra, 0), 0);  // nothing arrived
  fake->receive = {1, 0};
  fake->received = CanFrame{0x18DAF110, {0x10, 0x20}};
  fake->receivedLength = 1;
  EXPECT_EQ(CanReceive(b, 5, &frame, &length, nullptr, &extra, 0), 1);
  // A library may give a closed net's handle to the next net it opens; one that names its nets'
  // interfaces is taken at its word.
  fake->interfaceName = "vcan7";
  ASSERT_EQ(CanOpen(b, 1), 5);
  EXPECT_EQ(CanReceive(b, 5, &frame, &length, nullptr, &extra, 0), 1);
  CloseCanTrace(trace);
  EXPECT_EQ(
      TracedFrames(dir.Read("bus.log")),
      (std::vector<std::string>{"can2 123#0102 T", "can2 18DAF110#10 R", "vcan7 18DAF110#10 R"}));
}

struct FatalCase {
  BackendLibrary library;
  const char* entryPoint;  // the missing one; null: the library itself is missing
  std::function<void(Backends&)> call;
  std::string console;
  std::string box;
};

TEST_F(Bindings, MissingLibrariesAndEntryPointsEndTheProcess) {
  IoDefinition io{};
  uint8_t data[4] = {};
  const FatalCase cases[] = {
      {LIB_IO, nullptr, [&](Backends& b) { IoConnect(b, &io, 1); }, "LoadLibrary() failed!",
       "Trace: LoadLibrary() failed!\n"},
      {LIB_IO, "_IoWriteDLL@12", [&](Backends& b) { IoWrite(b, 1, data, 1); },
       "GetProcAddress() failed!", "Trace: GetProcAddress() failed!\n"},
      {LIB_MEMORY, nullptr, [&](Backends& b) { MemoryClose(b, 1); },
       "LoadLibrary() failed! Error: " + std::to_string(LoadErrorOfAMissingLibrary()) + "\n",
       "Trace: LoadLibrary() failed!\n"},
      {LIB_MEMORY, "_TevMemoryDLLRead@16", [&](Backends& b) { MemoryRead(b, 1, 0, data, 1); },
       "GetProcAddress(sMemoryRead_P) failed!", "Trace: GetProcAddress(sMemoryRead_P) failed!\n"},
      {LIB_MEMORY, "_TevMemoryDLLWrite@16", [&](Backends& b) { MemoryWrite(b, 1, 0, data, 1); },
       "GetProcAddress(sMemoryWrite_P) failed!", "Trace: GetProcAddress(sMemoryWrite_P) failed!\n"},
      {LIB_RTC, nullptr, [&](Backends& b) { RtcConnect(b, &io); }, "LoadLibrary() failed!",
       "Trace: LoadLibrary() failed!\n"},
      {LIB_RTC, "_RtcConnectDLL@4", [&](Backends& b) { RtcConnect(b, &io); }, "",
       "Trace: GetProcAddress(RtcConnect_P) failed!\n"},
      {LIB_RS485, nullptr, [&](Backends& b) { Rs485Open(b, "RS485_NET1"); },
       "LoadLibrary() failed!", "Trace: LoadLibrary() failed!\n"},
      {LIB_RS485, "_TevRS485DLLSend@12", [&](Backends& b) { Rs485Send(b, 1, data, 1); },
       "GetProcAddress(sSend_P) failed!", "Trace: GetProcAddress(sSend_P) failed!\n"},
  };
  for (const FatalCase& c : cases) {
    Backends b = AllFrom(kMissing);
    b.fileNames[c.library] = c.entryPoint == nullptr ? kMissing : FAKE_PARTIAL_PATH;
    // The binding records the fault; the driver prints its texts and ends the run.
    ChildResult r = RunInChild([&] {
      c.call(b);
      if (!b.fault.pending) return;
      PrintSetupFault(b.fault);
      platform::ConsoleFlush();
      std::_Exit(0);
    });
    EXPECT_EQ(r.exitCode, 0) << c.box;
    EXPECT_EQ(r.out, c.console);
    EXPECT_EQ(r.err, CauseLine(c.entryPoint) + c.box);
  }
}

TEST_F(Bindings, AfterASetupFaultNothingReachesALibrary) {
  Backends b = AllFrom(FAKE_BACKEND_PATH);
  b.fileNames[LIB_RS485] = kMissing;
  IoDefinition io{};
  EXPECT_EQ(IoConnect(b, &io, 2), 2);
  EXPECT_EQ(Rs485Open(b, "RS485_NET1"), 0);
  ASSERT_TRUE(b.fault.pending);
  EXPECT_EQ(IoConnect(b, &io, 2), 0);
  EXPECT_EQ(CanOpen(b, 1), 0);
  EXPECT_EQ(fake->calls[EP_IoConnectDLL], 1);
  EXPECT_EQ(fake->calls[EP_TevCanInit], 0);
}

// A failing call that leaves the setup-fault code is a setup fault naming the library, with the
// CI options only; a success that leaves it behind, or any other code, is no fault.
TEST_F(Bindings, ALibraryThatSaysItsBenchIsNotSetUpStopsTheRunWithTheCiOptions) {
  struct Case {
    FakeAnswer send;
    bool stopsRun;
    bool fault;
  } cases[] = {
      {{0, KAPREL_SETUP_FAULT}, true, true},
      {{0, KAPREL_SETUP_FAULT}, false, false},
      {{1, KAPREL_SETUP_FAULT}, true, false},
      {{0, KAPREL_CAN_SEND_FAILED}, true, false},
  };
  platform::LoadFailure failure;
  const std::string library =
      platform::LibraryFile(platform::LoadLibrary(FAKE_BACKEND_PATH, false, &failure));
  for (const Case& c : cases) {
    *fake = FakeState{};
    Backends b = AllFrom(FAKE_BACKEND_PATH);
    b.setupFaultsStopRun = c.stopsRun;
    ASSERT_EQ(CanOpen(b, 1), 1);
    fake->send = c.send;
    CanFrame frame{};
    EXPECT_EQ(CanSend(b, 1, &frame, 0), c.send.result);
    EXPECT_EQ(b.lastError, c.send.lastError);
    EXPECT_EQ(b.fault.pending, c.fault) << c.send.result << " " << c.stopsRun;
    if (!c.fault) continue;
    EXPECT_EQ(b.fault.cause, library + ": the bench is not set up (TevCanSend failed with 1610)");
    EXPECT_EQ(b.fault.caption, nullptr);  // the library said why: no box
    EXPECT_EQ(CanSend(b, 1, &frame, 0), 0);
    EXPECT_EQ(fake->calls[EP_TevCanSend], 1);  // nothing more reaches a library
  }
}

// CI gets the library's own reason for a setup fault after the cause, as one line of at most the
// buffer Kaprel gives, however the library writes it; standard error's line (the cause) and the
// last error stay as they were, and a library that gives none or lacks the entry point changes
// nothing.
TEST_F(Bindings, ALibrarysReasonForASetupFaultFollowsTheCauseAsOneBoundedLine) {
  platform::LoadFailure failure;
  const std::string library =
      platform::LibraryFile(platform::LoadLibrary(FAKE_BACKEND_PATH, false, &failure));
  const std::string cause = library + ": the bench is not set up (TevCanSend failed with 1610)";
  const std::string careless(kSetupReasonSize * 2, 'x');
  const std::string bounded(kSetupReasonSize - 1, 'x');
  std::string folded;  // "line\nbreak " over the buffer but its last byte, one line, trimmed
  while (folded.size() < bounded.size())
    folded += "line break ";
  folded.resize(bounded.size());
  folded.resize(folded.find_last_not_of(' ') + 1);
  struct Case {
    const char* reason;
    bool careless;
    std::string text;
  } cases[] = {
      {nullptr, false, cause},
      {"", false, cause},
      {"bench.conf:2: unknown option \"speed\"", false,
       cause + ": bench.conf:2: unknown option \"speed\""},
      {"  CAN1: not set\r\n\tsecond\x7fline\n", false, cause + ": CAN1: not set   second line"},
      {careless.c_str(), false, cause + ": " + bounded},
      {careless.c_str(), true, cause + ": " + bounded},
      {"line\nbreak ", true, cause + ": " + folded},
  };
  for (const Case& c : cases) {
    *fake = FakeState{};
    Backends b = AllFrom(FAKE_BACKEND_PATH);
    b.setupFaultsStopRun = true;
    ASSERT_EQ(CanOpen(b, 1), 1);
    fake->send = {0, KAPREL_SETUP_FAULT};
    fake->setupReason = c.reason;
    fake->careless = c.careless;
    CanFrame frame{};
    EXPECT_EQ(CanSend(b, 1, &frame, 0), 0);
    ASSERT_TRUE(b.fault.pending);
    EXPECT_EQ(SetupFaultText(b.fault), c.text) << (c.reason ? c.reason : "(none)");
    EXPECT_EQ(b.fault.cause, cause);
    EXPECT_EQ(b.lastError, KAPREL_SETUP_FAULT);
    EXPECT_EQ(fake->calls[EP_TevCanSetupReason], 1);
    EXPECT_EQ(fake->reasonCapacity, kSetupReasonSize);
  }
  // Asked only after a setup fault.
  *fake = FakeState{};
  fake->setupReason = "never asked";
  Backends b = AllFrom(FAKE_BACKEND_PATH);
  b.setupFaultsStopRun = true;
  ASSERT_EQ(CanOpen(b, 1), 1);
  fake->send = {0, KAPREL_CAN_SEND_FAILED};
  CanFrame frame{};
  EXPECT_EQ(CanSend(b, 1, &frame, 0), 0);
  EXPECT_FALSE(b.fault.pending);
  EXPECT_EQ(fake->calls[EP_TevCanSetupReason], 0);

  // A library without the entry point: the cause alone, the last error kept.
  FakeState* partial = StateOf(FAKE_PARTIAL_PATH);
  ASSERT_NE(partial, nullptr);
  *partial = FakeState{};
  partial->open = {0, KAPREL_SETUP_FAULT};
  Backends without = AllFrom(FAKE_PARTIAL_PATH);
  without.setupFaultsStopRun = true;
  EXPECT_EQ(CanOpen(without, 1), 0);
  ASSERT_TRUE(without.fault.pending);
  const std::string partialLibrary =
      platform::LibraryFile(platform::LoadLibrary(FAKE_PARTIAL_PATH, false, &failure));
  EXPECT_EQ(SetupFaultText(without.fault),
            partialLibrary + ": the bench is not set up (TevCanOpen failed with 1610)");
  EXPECT_EQ(without.lastError, KAPREL_SETUP_FAULT);
}

TEST_F(Bindings, AMissingCanLibraryFailsTheCallAndTriesAgainNextTime) {
  ChildResult r = RunInChild([] {
    Backends b = AllFrom(kMissing);
    b.lastError = 77;
    int32_t first = CanOpen(b, 1);
    int error = b.lastError;
    int32_t second = CanOpen(b, 1);
    printf("%d %d %d %d", first, error, second, b.modules[LIB_CAN] == nullptr);
    fflush(stdout);
    std::_Exit(0);
  });
  // the load's own error code is kept for the handler
  const int loadError = LoadErrorOfAMissingLibrary();
  EXPECT_NE(loadError, 0);
  EXPECT_EQ(r.out, "0 " + std::to_string(loadError) + " 0 1");
  const std::string missing = CauseLine(nullptr) + "RuzaVez.lib: LoadLibrary() failed!\n";
  EXPECT_EQ(r.err, missing + missing);
}

TEST_F(Bindings, AMissingCanEntryPointShowsItsOwnText) {
  ChildResult r = RunInChild([] {
    Backends b = AllFrom(FAKE_PARTIAL_PATH);
    printf("%d", CanOpen(b, 1));
    CanFrame frame{};
    printf(" %d", CanSend(b, 1, &frame, 0));
    CanFrame in{};
    uint32_t length = 0;
    int32_t extra = 0;
    printf(" %d", CanReceive(b, 1, &in, &length, nullptr, &extra, 0));
    printf(" %d", CanClose(b, 1));
    fflush(stdout);
    std::_Exit(0);
  });
  EXPECT_EQ(r.out, "1 0 0 0");
  EXPECT_EQ(r.err, CauseLine("_TevCanSend@16") + "RuzaVez.lib: GetProcAddress(sSend_P) failed!\n" +
                       CauseLine("_TevCanReceive@28") +
                       "RuzaVez.lib: GetProcAddress(sReceive_P) failed!\n" +
                       CauseLine("_TevCanClose@4") +
                       "RuzaVez.lib: GetProcAddress(sClose_P) failed!\n");
}

}  // namespace
}  // namespace kaprel

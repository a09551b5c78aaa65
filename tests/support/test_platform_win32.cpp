// The tests' system calls on Windows. There is no fork: the child is this test program run again
// on the running test alone, and it carries out only the call whose turn KAPREL_TEST_CHILD names.
// What it printed before that call (GoogleTest's lines) is cut off at a marker line.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "test_platform.h"

namespace kaprel::testing {

void SetEnvironment(const char* name, const char* value) {
  _putenv_s(name, value != nullptr ? value : "");  // an empty value removes it
}

namespace {

constexpr char kTurnVariable[] = "KAPREL_TEST_CHILD";
constexpr char kMarker[] = "\n--- the child's call starts here ---\n";

std::string RunningTest() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// This call's turn among the RunInChild calls of the running test, from 1.
int Turn() {
  static std::string test;
  static int turn = 0;
  if (RunningTest() != test) {
    test = RunningTest();
    turn = 0;
  }
  return ++turn;
}

std::string ReadAll(HANDLE pipe) {
  std::string text;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  return text;
}

// The console's text mode wrote "\r\n" for every "\n"; the tests expect the program's own bytes.
std::string CallersPart(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1);
  const size_t marker = text.find(kMarker);
  return marker == std::string::npos ? text : text.substr(marker + std::strlen(kMarker));
}

[[noreturn]] void BeTheChild(const std::function<void()>& call) {
  std::fputs(kMarker, stdout);
  std::fflush(stdout);
  std::fputs(kMarker, stderr);
  call();
  std::fflush(stdout);
  std::_Exit(99);  // the call returned: the process was not ended
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  Pipe() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    CreatePipe(&read, &write, &inherited, 0);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  }
  ~Pipe() {
    CloseHandle(read);
    if (write != nullptr) CloseHandle(write);
  }
  void CloseWriteEnd() {
    CloseHandle(write);
    write = nullptr;
  }
};

// The child's environment: its turn, and no shard of a sharded run, which might not hold the one
// test it runs. The parent's own is put back after the start.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(int turn) {
    for (Saved& s : saved_) {
      s.present = GetEnvironmentVariableA(s.name, s.value, sizeof s.value) > 0;
      SetEnvironmentVariableA(s.name, nullptr);
    }
    SetEnvironmentVariableA(kTurnVariable, std::to_string(turn).c_str());
  }
  void Restore() {
    SetEnvironmentVariableA(kTurnVariable, nullptr);
    for (const Saved& s : saved_)
      SetEnvironmentVariableA(s.name, s.present ? s.value : nullptr);
  }

 private:
  struct Saved {
    const char* name;
    bool present;
    char value[32];
  };
  Saved saved_[2] = {{"GTEST_TOTAL_SHARDS", false, {}}, {"GTEST_SHARD_INDEX", false, {}}};
};

}  // namespace

ChildResult RunInChild(const std::function<void()>& call) {
  const int turn = Turn();
  if (const char* wanted = std::getenv(kTurnVariable)) {
    if (std::atoi(wanted) == turn) BeTheChild(call);
    return ChildResult{-1, "", ""};  // an earlier call of the test, which the parent runs
  }
  std::fflush(stdout);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::string filter = RunningTest();
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --gtest_filter=" +
                             std::wstring(filter.begin(), filter.end());
  Pipe out;
  Pipe err;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION child{};
  ChildEnvironment environment(turn);
  const bool started = CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &child);
  environment.Restore();
  out.CloseWriteEnd();
  err.CloseWriteEnd();
  if (!started) return ChildResult{-1, "", "CreateProcess failed"};
  std::string errText;
  std::thread errReader([&] { errText = ReadAll(err.read); });  // neither pipe may fill up
  const std::string outText = ReadAll(out.read);
  errReader.join();
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return ChildResult{static_cast<int>(code), CallersPart(outText), CallersPart(errText)};
}

}  // namespace kaprel::testing

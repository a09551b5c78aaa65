// What the tests ask of the operating system beyond the program's own platform layer, one
// implementation file per system.
#pragma once

#include <functional>
#include <string>

namespace kaprel::testing {

// Sets an environment variable of this process; a null value removes it.
void SetEnvironment(const char* name, const char* value);

// What a call did in a process of its own: exit code (99 when the call returned), standard output
// and standard error.
struct ChildResult {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs `call` in a child process, so that it may end the process or write to the console without
// touching the test's own.
ChildResult RunInChild(const std::function<void()>& call);

}  // namespace kaprel::testing

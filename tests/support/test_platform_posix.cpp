// The tests' system calls on POSIX: the child is a fork.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "test_platform.h"

namespace kaprel::testing {

void SetEnvironment(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  // Ends at end of file, which comes only once every copy of the pipe's write end is closed.
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

ChildResult RunInChild(const std::function<void()>& call) {
  // Text still buffered here would be copied by the fork and show up in the child's output too.
  std::fflush(stdout);
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return ChildResult{-1, "", "no pipe"};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    call();
    std::fflush(stdout);
    // Skips the exit handlers and static destructors inherited from the test program.
    _exit(99);  // the call returned: the process was not ended
  }
  // While the parent held these open, ReadAll would never see the end.
  close(out[1]);
  close(err[1]);
  ChildResult result{-1, ReadAll(out[0]), ReadAll(err[0])};
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal keeps the -1.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace kaprel::testing

// What the Linux bench's library tests share: a bench file written before any library reads
// it, and what a call printed on standard error.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <functional>
#include <string>

#include "temp_dir.h"

namespace kaprel::testing {

// The folder of this test program's bench: its file is named by KAPREL_BENCH before the first
// test, since each library reads the file once, at its first call.
inline TempDir& BenchDir() {
  static TempDir dir;
  return dir;
}

inline void UseBench(const std::string& text) {
  setenv("KAPREL_BENCH", BenchDir().File("bench.conf", text).c_str(), 1);
}

// What `action` wrote on standard error; errno stays as the action left it.
inline std::string CaptureStderr(const std::function<void()>& action) {
  ::testing::internal::CaptureStderr();
  action();
  const int error = errno;
  std::string said = ::testing::internal::GetCapturedStderr();
  errno = error;
  return said;
}

}  // namespace kaprel::testing

// The fake back-end's state as a test reaches it: the variable the loaded library exports.
#pragma once

#include "fake_backend.h"
#include "platform/platform.h"

namespace kaprel::testing {

inline FakeState* FakeStateOf(const char* path) {
  platform::LoadFailure failure;
  void* library = platform::LoadLibrary(path, false, &failure);
  return static_cast<FakeState*>(platform::FindSymbol(library, "fake", &failure));
}

}  // namespace kaprel::testing

// The fake back-end library of the binding tests: what its entry points answer, and how often
// each was called, counted by the bindings' own entry-point numbers.
#pragma once

#include <cstdint>

#include "bindings/bindings.h"

struct FakeAnswer {
  int32_t result;
  int lastError;
};

struct FakeState {
  FakeAnswer init{1, 0};
  FakeAnswer open{1, 0};
  FakeAnswer send{1, 0};
  FakeAnswer receive{0, 1460};
  CanFrame received{};  // what a receive that succeeds hands over
  uint32_t receivedLength = 0;
  int calls[kaprel::kEntryPointCount] = {};
};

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

  // A peer on the bus for the tests of exchanges: it hears every frame sent, and the frames it
  // queues are what the next receives hand over, before `received`.
  void (*peer)(void* context, const CanFrame& frame, int32_t length) = nullptr;
  void* peerContext = nullptr;
  static constexpr int kQueueSize = 128;
  CanFrame queued[kQueueSize] = {};
  uint32_t queuedLengths[kQueueSize] = {};
  int queuedCount = 0;
  int queuedNext = 0;
  CanIdFilter lastFilter{};             // what the last receive was given; count 0 for none
  const char* interfaceName = nullptr;  // what TevCanInterfaceName answers; null: it names none
  // What the ...SetupReason entry points give: null for none; else the text, cut to the capacity
  // with its terminating 0, as the contract asks, or with `careless`, as a library that ignores
  // it: the text over every byte it was given, no 0, and a length far beyond.
  const char* setupReason = nullptr;
  bool careless = false;
  int32_t reasonCapacity = 0;  // the capacity the last of them was given

  bool Queue(const CanFrame& frame, uint32_t length) {
    if (queuedCount == kQueueSize) return false;
    queued[queuedCount] = frame;
    queuedLengths[queuedCount++] = length;
    return true;
  }
};

// One reproducible sequence of random draws, for tests and fuzz targets that run a table twice
// and compare: a run that draws once more or less than the other, or in another order, ends with
// other values. Free of GoogleTest, so that the fuzz targets can include it.
#pragma once

#include <cstdint>

#include "run/run_state.h"

namespace kaprel::testing {

// A RandomSource is a plain function pointer, so the sequence's position cannot live in the run
// state: it lives here, one for the whole program.
inline uint32_t randomSeed = 0;

inline uint32_t SeededRandom() {
  randomSeed = randomSeed * 1664525u + 1013904223u;
  return randomSeed;
}

// Gives `state` the sequence, started afresh from `seed`.
inline void UseSeededRandom(RunState& state, uint32_t seed) {
  randomSeed = seed;
  state.random = SeededRandom;
}

}  // namespace kaprel::testing

// The sample key algorithm of the simulated bench: what its key library computes and what its
// diagnostic servers expect. A lab's own key library has the same entry point with its maker's
// algorithm inside; this one is simple on purpose and guards nothing.
#pragma once

#include <cstdint>

namespace sim {

// key[i] = seed[i] XOR variant[i mod variantLength] XOR (0x5A + level + i), as long as the seed;
// without variant bytes, the variant is one byte 0.
inline void SampleKey(const uint8_t* seed, int32_t seedLength, int32_t level,
                      const uint8_t* variant, int32_t variantLength, uint8_t* key) {
  for (int32_t i = 0; i < seedLength; ++i) {
    const uint8_t v = variantLength > 0 ? variant[i % variantLength] : 0;
    key[i] = static_cast<uint8_t>(seed[i] ^ v ^ (0x5A + level + i));
  }
}

}  // namespace sim

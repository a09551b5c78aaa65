/* The sample key algorithm of the simulated bench: what its key library computes and what its
 * diagnostic servers expect. A lab's own key library has the same entry point with its maker's
 * algorithm inside; this one is simple on purpose and guards nothing.
 *
 * Plain C, so that the guest's diagnostic server (backends/socketcan/tests/uds_responder.c)
 * checks keys with this very function: a key that Kaprel gets from the built library and sends
 * over the kernel's ISO-TP is judged by the algorithm, not by a second copy of it. */
#ifndef KAPREL_SIM_SAMPLE_KEY_H
#define KAPREL_SIM_SAMPLE_KEY_H

#include <stdint.h>

/* key[i] = seed[i] XOR variant[i mod variantLength] XOR (0x5A + level + i), as long as the seed;
 * without variant bytes, the variant is one byte 0. */
static inline void SimSampleKey(const uint8_t* seed, int32_t seedLength, int32_t level,
                                const uint8_t* variant, int32_t variantLength, uint8_t* key) {
  for (int32_t i = 0; i < seedLength; ++i) {
    const uint8_t v = variantLength > 0 ? variant[i % variantLength] : 0;
    key[i] = (uint8_t)(seed[i] ^ v ^ (0x5A + level + i));
  }
}

#endif /* KAPREL_SIM_SAMPLE_KEY_H */

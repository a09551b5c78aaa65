// The simulated bench's key library, and the template for a lab's own: one entry point that
// turns a controller's seed into the key of an access level. A lab wraps its maker's seed-and-key
// routine here; the inputs are the ones such routines take.
#include <string>

#include "kaprel/backend.h"
#include "sample_key.h"
#include "sim.h"

extern "C" {

int32_t TevKeyGenerate(const uint8_t* seed, int32_t seedLength, int32_t level,
                       const uint8_t* variant, int32_t variantLength, uint8_t* key,
                       int32_t keyCapacity, int32_t* keyLength) {
  const std::string call = "TevKeyGenerate seed=" + sim::Bytes(seed, seed ? seedLength : 0) +
                           " level=" + sim::Hex(static_cast<uint32_t>(level)) +
                           " variant=" + sim::Bytes(variant, variant ? variantLength : 0);
  SIM_INJECT("TevKeyGenerate", call);
  if (seed == nullptr || key == nullptr || keyLength == nullptr || seedLength < 1 ||
      variantLength < 0 || (variantLength > 0 && variant == nullptr) || keyCapacity < seedLength) {
    return sim::Finish(call, 0, KAPREL_CAN_GENERAL_FAULT);
  }
  SimSampleKey(seed, seedLength, level, variant, variantLength, key);
  *keyLength = seedLength;
  return sim::Finish(call, 1, 0);
}

int32_t TevKeySetupReason(char* text, int32_t capacity) {
  return sim::CopySetupReason(text, capacity);
}

}  // extern "C"

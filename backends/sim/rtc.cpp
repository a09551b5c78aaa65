// The simulated real-time clock library: every clock connects.
#include <string>

#include "kaprel/backend.h"
#include "sim.h"

namespace {
int32_t connected = 0;
}

extern "C" {

int32_t RtcConnectDLL(IoDefinition* clock) {
  const std::string call = std::string("RtcConnectDLL ") + clock->name;
  SIM_INJECT("RtcConnectDLL", call);
  return sim::Finish(call, ++connected, 0);
}

int32_t RtcSetupReasonDLL(char* text, int32_t capacity) {
  return sim::CopySetupReason(text, capacity);
}

}  // extern "C"

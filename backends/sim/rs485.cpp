// The simulated RS485 library: nets RS485_NET0 to RS485_NET11 open, send and close.
#include <cerrno>
#include <string>

#include "kaprel/backend.h"
#include "sim.h"

namespace {

constexpr int kNets = 12;
// Net n is at index n and has handle n + 1, so 0 stays free to mean failure.
bool open[kNets];

// The range is tested before the array is indexed, so handles 0 and 13 are refused without a read
// outside it.
bool ValidHandle(int32_t handle) {
  return handle >= 1 && handle <= kNets && open[handle - 1];
}

}  // namespace

extern "C" {

int32_t TevRS485DLLOpen(const char* netName) {
  const std::string call = std::string("TevRS485DLLOpen ") + netName;
  SIM_INJECT("TevRS485DLLOpen", call);
  for (int n = 0; n < kNets; ++n) {
    // The whole name must match, in either case: "rs485_net3" gives handle 4, while "RS485_NET12"
    // matches none.
    if (sim::SameName(netName, ("RS485_NET" + std::to_string(n)).c_str())) {
      // Opening an open net succeeds again with the same handle. Opens are not counted, so one
      // close ends them all.
      open[n] = true;
      return sim::Finish(call, n + 1, 0);
    }
  }
  return sim::Finish(call, 0, KAPREL_CAN_NO_SUCH_NET);
}

int32_t TevRS485DLLClose(int32_t handle) {
  const std::string call = "TevRS485DLLClose " + std::to_string(handle);
  SIM_INJECT("TevRS485DLLClose", call);
  if (!ValidHandle(handle)) return sim::Finish(call, 0, KAPREL_CAN_BAD_HANDLE);
  open[handle - 1] = false;
  return sim::Finish(call, 1, 0);
}

int32_t TevRS485DLLSend(int32_t handle, uint8_t* data, int32_t length) {
  const std::string call = "TevRS485DLLSend " + std::to_string(handle) +
                           " len=" + std::to_string(length) +
                           " data=" + sim::Bytes(data, length < 0 ? 0 : length);
  SIM_INJECT("TevRS485DLLSend", call);
  if (!ValidHandle(handle)) return sim::Finish(call, 0, KAPREL_CAN_BAD_HANDLE);
  // No bytes go anywhere: the trace line is the send's only record.
  return sim::Finish(call, 1, 0);
}

int32_t TevRS485DLLSetupReason(char* text, int32_t capacity) {
  return sim::CopySetupReason(text, capacity);
}

}  // extern "C"

// A CAN library that keeps its one lock through a receive's whole wait, as a library written
// without the finishing thread in mind would: when a run is interrupted inside a WAITCAN, the
// stop of its cyclic messages waits for that receive's time-out, so Kaprel outlives SIGTERM for
// as long. The test of kaprel_add_test's time-out runs on it to see the wrapper kill Kaprel and
// finish the report from its journal. Nothing reaches a bus: sends succeed, receives time out.
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "kaprel/backend.h"

namespace {

std::mutex callLock;

int32_t Succeed() {
  const std::lock_guard<std::mutex> held(callLock);
  return 1;
}

}  // namespace

extern "C" {

int32_t TevCanInit(void) {
  return Succeed();
}

int32_t TevCanOpen(int32_t net) {
  const std::lock_guard<std::mutex> held(callLock);
  return net;
}

int32_t TevCanClose(int32_t) {
  return Succeed();
}

int32_t TevCanSend(int32_t, CanFrame*, int32_t, int32_t) {
  return Succeed();
}

int32_t TevCanReceive(int32_t, CanFrame*, uint32_t*, CanIdFilter*, int32_t, int32_t*,
                      uint32_t timeoutMs) {
  const std::lock_guard<std::mutex> held(callLock);
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  errno = KAPREL_RECEIVE_TIMEOUT;
  return 0;
}

int32_t TevCanSendCyclic(int32_t, CanFrame*, int32_t, uint32_t) {
  return Succeed();
}

}  // extern "C"

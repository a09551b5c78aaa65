// The same round trip through the simulated bench's CAN library, called directly.
#include <dlfcn.h>

#include <cstdio>

#include "kaprel/backend.h"

int main(int, char** argv) {
  void* can = dlopen(argv[1], RTLD_NOW);
  if (can == nullptr) return 1;
  // decltype takes each signature from backend.h, so these casts follow the contract when an entry
  // point's parameters change.
  auto init = reinterpret_cast<decltype(&TevCanInit)>(dlsym(can, "TevCanInit"));
  auto open = reinterpret_cast<decltype(&TevCanOpen)>(dlsym(can, "TevCanOpen"));
  auto send = reinterpret_cast<decltype(&TevCanSend)>(dlsym(can, "TevCanSend"));
  auto receive = reinterpret_cast<decltype(&TevCanReceive)>(dlsym(can, "TevCanReceive"));
  init();
  int32_t handle = open(1);
  CanFrame frame{0x100, {1, 2}};
  CanFrame got{};
  uint32_t length = 0;
  int32_t extra = 0;
  unsigned value = 0;
  for (int i = 0; i < 100000; ++i) {
    if (!send(handle, &frame, 2, 0)) return 1;
    // Waits up to 100 ms for the frame just sent; a time-out answers 0 and ends the run with
    // status 1.
    if (!receive(handle, &got, &length, nullptr, 0, &extra, 100)) return 1;
    if (got.id != 0x100 || length != 2 || got.data[0] != 1) return 1;
    // Byte 1 was sent as 2, so a full run prints final 2.
    value = got.data[1];
  }
  std::printf("final %u\n", value);
}

// The RS485 library on serial ports: RS485_NETn is the serial device the bench file names for
// it, in raw mode with its line settings. A send returns once every byte has left the port.
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "bench_file.h"
#include "kaprel/backend.h"
#include "serial.h"

namespace {

// A handle is the net's row in the bench file, plus one.
int fds[bench::kMaxOthers] = {};  // the descriptor plus one: 0 while the net is closed

const bench::SerialNet* NetOf(const bench::Bench& bench, int32_t handle) {
  if (handle < 1 || static_cast<size_t>(handle) > bench.nets.count || fds[handle - 1] == 0) {
    return nullptr;
  }
  return &bench.nets.items[handle - 1];
}

int32_t Fail(const bench::SerialNet& net, const char* step) {
  bench::ReportFailure(net.name, net.device, step, errno);
  return 0;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

extern "C" {

int32_t TevRS485DLLOpen(const char* netName) {
  const bench::Bench* bench = bench::Get();
  if (bench == nullptr) return 0;
  const bench::SerialNet* net = bench::Find(bench->nets, netName);
  if (net == nullptr) {
    bench::ReportUnknown(netName);
    return 0;
  }
  const int32_t handle = static_cast<int32_t>(net - bench->nets.items) + 1;
  if (fds[handle - 1] != 0) return handle;
  const char* step = nullptr;
  const int fd = linux_bench::OpenSerial(net->device, net->serial, &step);
  if (fd < 0) return Fail(*net, step);
  fds[handle - 1] = fd + 1;
  return handle;
}

int32_t TevRS485DLLClose(int32_t handle) {
  const bench::Bench* bench = bench::Get();
  if (bench == nullptr) return 0;
  if (NetOf(*bench, handle) == nullptr) {
    errno = EBADF;
    return 0;
  }
  close(fds[handle - 1] - 1);
  fds[handle - 1] = 0;
  return 1;
}

int32_t TevRS485DLLSend(int32_t handle, uint8_t* data, int32_t length) {
  const bench::Bench* bench = bench::Get();
  if (bench == nullptr) return 0;
  const bench::SerialNet* net = NetOf(*bench, handle);
  if (net == nullptr || length < 0) {
    errno = net == nullptr ? EBADF : EINVAL;
    return 0;
  }
  const int fd = fds[handle - 1] - 1;
  if (!WriteAll(fd, data, static_cast<size_t>(length))) return Fail(*net, "cannot send");
  if (tcdrain(fd) != 0) return Fail(*net, "cannot drain");
  return 1;
}

int32_t TevRS485DLLSetupReason(char* text, int32_t capacity) {
  return bench::CopySetupReason(text, capacity);
}

}  // extern "C"

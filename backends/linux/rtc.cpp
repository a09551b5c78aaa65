// The real-time clock library on /dev/rtcN: a clock connects when its device opens and yields
// the time. The device is closed again at once, so that the system's own tools keep it.
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "bench_file.h"
#include "kaprel/backend.h"

extern "C" {

int32_t RtcConnectDLL(IoDefinition* clock) {
  const bench::Bench* bench = bench::Get();
  if (bench == nullptr) return -1;
  const bench::Clock* mapped = bench::Find(bench->clocks, clock->name);
  if (mapped == nullptr) {
    bench::ReportUnknown(clock->name);
    return -1;
  }
  const int fd = open(mapped->device, O_RDONLY | O_CLOEXEC);
  rtc_time now{};
  const bool read = fd >= 0 && ioctl(fd, RTC_RD_TIME, &now) == 0;
  const int error = errno;
  if (fd >= 0) close(fd);
  if (!read) {
    bench::ReportFailure(clock->name, mapped->device, fd >= 0 ? "cannot read the time" : nullptr,
                         error);
    return -1;
  }
  return static_cast<int32_t>(mapped - bench->clocks.items) + 1;
}

int32_t RtcSetupReasonDLL(char* text, int32_t capacity) {
  return bench::CopySetupReason(text, capacity);
}

}  // extern "C"

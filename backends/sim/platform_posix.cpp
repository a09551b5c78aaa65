// The bench's system calls on POSIX: the last error is errno.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform.h"

namespace sim::platform {

uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole milliseconds, the rest dropped: 5 s and 250999999 ns give 5250.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void SleepMs(uint64_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // When a signal interrupts the sleep, nanosleep leaves the remaining time in `left`, so the next
  // round waits only for that. Any other error ends the wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

File OpenForAppending(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void Append(File file, const char* data, size_t size) {
  // A failed write loses the trace line but does not change the traced call's result.
  ssize_t ignored = ::write(static_cast<int>(file), data, size);
  (void)ignored;
}

File OpenForReadingAndWriting(const char* path, int* error) {
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) *error = errno;
  return fd;
}

bool GrowTo(File file, int64_t size, int* error) {
  const int fd = static_cast<int>(file);
  // The length is tested first because ftruncate would cut a longer file. Moving the file offset
  // does no harm: ReadAt and WriteAt pass their own. Added bytes read as zero.
  if (::lseek(fd, 0, SEEK_END) >= size || ::ftruncate(fd, size) == 0) return true;
  *error = errno;
  return false;
}

int64_t ReadAt(File file, void* buffer, size_t size, int64_t offset) {
  return ::pread(static_cast<int>(file), buffer, size, offset);
}

int64_t WriteAt(File file, const void* data, size_t size, int64_t offset) {
  return ::pwrite(static_cast<int>(file), data, size, offset);
}

void Close(File file) {
  ::close(static_cast<int>(file));
}

void SetLastError(int code) {
  errno = code;
}

}  // namespace sim::platform

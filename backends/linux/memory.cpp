// The memory library on files: a memory is an image file, a sysfs EEPROM file or an MTD
// character device, named by the bench file for the memory's name or else by the script.
// Every access stays inside both the declared size and the file; a close flushes the memory
// to its device. The memory type and the block table do not matter to a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench_file.h"
#include "kaprel/backend.h"

namespace {

constexpr size_t kMaxMemories = 128;

struct Memory {
  int fd = -1;
  int64_t size = 0;      // as the script declared it
  int64_t fileSize = 0;  // what the file or device holds
  int64_t offset = 0;    // where the memory begins in the file
  int writeError = 0;    // why the file could not be opened for writing; 0 when it could
  char name[bench::kNameSize] = {};
  char path[bench::kPathSize] = {};
};

Memory memories[kMaxMemories];

Memory* MemoryOf(int32_t handle) {
  if (handle < 1 || static_cast<size_t>(handle) > kMaxMemories) return nullptr;
  Memory* m = &memories[handle - 1];
  return m->fd >= 0 ? m : nullptr;
}

Memory* FreeSlot() {
  for (Memory& m : memories) {
    if (m.fd < 0) return &m;
  }
  return nullptr;
}

bool IsReadOnlyError(int error) {
  return error == EACCES || error == EROFS || error == EPERM;
}

// A file that cannot be written is still read: its writes fail with the reason.
int OpenFile(const char* path, int* writeError) {
  *writeError = 0;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0 && IsReadOnlyError(errno)) {
    *writeError = errno;
    fd = open(path, O_RDONLY | O_CLOEXEC);
  }
  return fd;
}

// Checks an access against the declared size and the file; a refusal gets a line that says why,
// and errno.
int32_t CheckAccess(const Memory& m, uint32_t address, int32_t length) {
  const int64_t end = static_cast<int64_t>(address) + length;
  if (length >= 0 && end <= m.size && m.offset + end <= m.fileSize) return 1;
  char reason[160];
  std::snprintf(reason, sizeof reason,
                "0x%x+%d is outside the memory (%lld bytes declared, %lld in the file)", address,
                length, static_cast<long long>(m.size),
                static_cast<long long>(m.fileSize - m.offset));
  bench::Report(m.name, m.path, reason);
  errno = EINVAL;
  return 0;
}

int32_t Transfer(const Memory& m, uint32_t address, uint8_t* buffer, int32_t length, bool write) {
  int64_t done = 0;
  while (done < length) {
    const off_t at = static_cast<off_t>(m.offset + address + done);
    const size_t left = static_cast<size_t>(length - done);
    const ssize_t moved =
        write ? pwrite(m.fd, buffer + done, left, at) : pread(m.fd, buffer + done, left, at);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) {
      bench::ReportFailure(m.name, m.path, write ? "cannot write" : "cannot read",
                           moved < 0 ? errno : EIO);
      return 0;
    }
    done += moved;
  }
  return 1;
}

}  // namespace

extern "C" {

int32_t TevMemoryDLLOpen(const char* fileName, int32_t, const char* memoryName, int32_t size,
                         int32_t, int32_t*) {
  const bench::Bench* bench = bench::Get();
  if (bench == nullptr) return -1;
  const bench::FileMemory* mapped = bench::Find(bench->memories, memoryName);
  const char* path = mapped != nullptr ? mapped->path : fileName;
  Memory* m = FreeSlot();
  if (m == nullptr || size <= 0) {
    bench::ReportFailure(memoryName, path, size <= 0 ? "bad size" : nullptr,
                         size <= 0 ? EINVAL : EMFILE);
    return -1;
  }
  int writeError = 0;
  const int fd = OpenFile(path, &writeError);
  const off_t fileSize = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
  if (fileSize < 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    bench::ReportFailure(memoryName, path, nullptr, error);
    return -1;
  }
  *m = Memory{fd, size, fileSize, mapped != nullptr ? mapped->offset : 0, writeError, {}, {}};
  std::snprintf(m->name, sizeof m->name, "%s", memoryName);
  std::snprintf(m->path, sizeof m->path, "%s", path);
  return static_cast<int32_t>(m - memories) + 1;
}

int32_t TevMemoryDLLClose(int32_t handle) {
  Memory* m = MemoryOf(handle);
  if (m == nullptr) {
    errno = EBADF;
    return 0;
  }
  // Devices without a cache of their own (sysfs files, MTD) answer EINVAL: nothing to flush.
  const bool flushed = m->writeError != 0 || fsync(m->fd) == 0 || errno == EINVAL;
  const int error = errno;
  close(m->fd);
  m->fd = -1;
  if (!flushed) {
    bench::ReportFailure(m->name, m->path, "cannot flush", error);
    return 0;
  }
  return 1;
}

int32_t TevMemoryDLLRead(int32_t handle, uint32_t address, uint8_t* buffer, int32_t length) {
  const Memory* m = MemoryOf(handle);
  if (m == nullptr) {
    errno = EBADF;
    return 0;
  }
  return CheckAccess(*m, address, length) && Transfer(*m, address, buffer, length, false);
}

int32_t TevMemoryDLLWrite(int32_t handle, uint32_t address, uint8_t* buffer, int32_t length) {
  const Memory* m = MemoryOf(handle);
  if (m == nullptr) {
    errno = EBADF;
    return 0;
  }
  if (m->writeError != 0) {
    bench::ReportFailure(m->name, m->path, "cannot write", m->writeError);
    return 0;
  }
  return CheckAccess(*m, address, length) && Transfer(*m, address, buffer, length, true);
}

int32_t TevMemoryDLLSetupReason(char* text, int32_t capacity) {
  return bench::CopySetupReason(text, capacity);
}

}  // extern "C"

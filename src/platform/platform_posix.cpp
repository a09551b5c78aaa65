// POSIX implementation of the operating-system layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/plain_symbol_name.h"
#include "platform/platform.h"

namespace kaprel::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);  // already bytes as the shell gave them
}

File OpenForReading(const char* name, int* error) {
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) *error = errno;
  return File{fd};
}

File CreateForWriting(const char* name, int* error) {
  int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) *error = errno;
  return File{fd};
}

long ReadFile(File file, void* buffer, size_t size, int* error) {
  size_t total = 0;
  char* out = static_cast<char*>(buffer);
  while (total < size) {
    ssize_t got = ::read(static_cast<int>(file.fd), out + total, size - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return total > 0 ? static_cast<long>(total) : -1;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<long>(total);
}

bool WriteFile(File file, const void* data, size_t size, int* error) {
  ssize_t wrote;
  do {
    wrote = ::write(static_cast<int>(file.fd), data, size);
  } while (wrote < 0 && errno == EINTR);
  if (wrote < 0) {
    *error = errno;
    return false;
  }
  if (static_cast<size_t>(wrote) != size) {
    *error = ENOSPC;
    return false;
  }
  return true;
}

void CloseFile(File& file) {
  if (file.valid()) ::close(static_cast<int>(file.fd));
  file.fd = -1;
}

UtcTime NowUtc() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  return UtcTime{parts.tm_year + 1900,
                 parts.tm_mon + 1,
                 parts.tm_mday,
                 parts.tm_hour,
                 parts.tm_min,
                 parts.tm_sec,
                 static_cast<int>(now.tv_nsec / 1000000)};
}

#ifdef KAPREL_INSTANT_TIME
// Builds that explore many scripts quickly (fuzzing) let time pass only when the program sleeps:
// every wait completes at once and still sees its full duration go by.
namespace {
uint64_t virtualNowMs = 1000000;
}

uint32_t MonotonicMs() {
  return static_cast<uint32_t>(virtualNowMs);
}
void SleepMs(uint32_t ms) {
  virtualNowMs += ms;
}
#else
uint32_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
#endif

uint32_t Random32() {
  uint32_t value = 0;
  char* out = reinterpret_cast<char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom(out + got, sizeof value - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return value;
}

namespace {

// "TevCan.dll" -> "libTevCan.so"; a name with a path is taken as it is.
std::string PlatformLibraryName(const char* fileName) {
  std::string name(fileName);
  if (name.find('/') != std::string::npos) return name;
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0)
    name.resize(name.size() - 4);
  return "lib" + name + ".so";
}

}  // namespace

void* LoadLibrary(const char* fileName, bool /*wideName*/) {
  errno = 0;
  void* library = dlopen(PlatformLibraryName(fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && errno == 0) errno = ENOENT;
  return library;
}

void* FindSymbol(void* library, const char* decoratedName) {
  // POSIX has no stdcall decoration.
  void* symbol = dlsym(library, PlainSymbolName(decoratedName).c_str());
  if (symbol == nullptr) errno = ENOENT;
  return symbol;
}

int LastError() {
  return errno;
}
void SetLastError(int code) {
  errno = code;
}

void ConsoleWrite(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}
void ConsoleFlush() {
  std::fflush(stdout);
}

void ShowMessageBox(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

void ExitProcess(int code) {
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace kaprel::platform

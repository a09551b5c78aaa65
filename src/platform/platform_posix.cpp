// POSIX implementation of the operating-system layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <utility>

#include "platform/interruption_watch.h"
#include "platform/plain_symbol_name.h"
#include "platform/platform.h"

namespace kaprel::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);  // already bytes as the shell gave them
}

namespace {

// Why an open file cannot serve as text: a folder opens here but holds none, and a file whose
// first byte cannot be read would read as empty. 0 when it can.
int UnreadableReason(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  char byte = 0;
  if (S_ISREG(info.st_mode) && ::pread(fd, &byte, 1, 0) < 0) return errno;
  return 0;
}

}  // namespace

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

size_t LargePagesFor(size_t size) {
  return (size + kLargePage - 1) / kLargePage * kLargePage;
}

}  // namespace

// Mapped at a large-page boundary and advised, so that the kernel can back the block with
// transparent huge pages; where it does not, the block is plain zero-filled pages.
void* AllocateZeroedBlock(size_t size) {
  const size_t length = LargePagesFor(size);
  void* mapped = ::mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (const size_t tail = start + kLargePage - aligned; tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  }
  auto* block = reinterpret_cast<void*>(aligned);
  ::madvise(block, length, MADV_HUGEPAGE);  // a hint: refused, the block still serves
  return block;
}

void ReleaseZeroedBlock(void* block, size_t size) {
  if (block != nullptr) ::munmap(block, LargePagesFor(size));
}

File OpenForReading(const char* name, int* error) {
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return File{};
  }
  if (int reason = UnreadableReason(fd); reason != 0) {
    ::close(fd);
    *error = reason;
    return File{};
  }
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

namespace {

// Whether one write call wrote all `size` bytes; a short write is a full disk.
bool WroteAll(ssize_t wrote, size_t size, int* error) {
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

}  // namespace

bool WriteFile(File file, const void* data, size_t size, int* error) {
  ssize_t wrote;
  do {
    wrote = ::write(static_cast<int>(file.fd), data, size);
  } while (wrote < 0 && errno == EINTR);
  return WroteAll(wrote, size, error);
}

bool WriteFileAt(File file, uint64_t offset, const void* data, size_t size, int* error) {
  ssize_t wrote;
  do {
    wrote = ::pwrite(static_cast<int>(file.fd), data, size, static_cast<off_t>(offset));
  } while (wrote < 0 && errno == EINTR);
  return WroteAll(wrote, size, error);
}

void CloseFile(File& file) {
  if (file.valid()) ::close(static_cast<int>(file.fd));
  file.fd = -1;
}

bool RenameFile(const char* from, const char* to, int* error) {
  if (::rename(from, to) == 0) return true;
  *error = errno;
  return false;
}

void RemoveFile(const char* name) {
  ::unlink(name);
}

std::string ErrorText(int code) {
  return std::strerror(code);
}

bool IsAbsolutePath(std::string_view path) {
  return path.starts_with('/');
}

size_t FolderLength(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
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

uint64_t UnixTimeUs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

#ifdef KAPREL_INSTANT_TIME
uint32_t MonotonicMs(const Clock& clock) {
  return static_cast<uint32_t>(clock.virtualMs);
}
void SleepMs(Clock& clock, uint32_t ms) {
  clock.virtualMs += ms;
}
#else
uint32_t MonotonicMs(const Clock&) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SleepMs(Clock&, uint32_t ms) {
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

// The loader's message about the call that just failed.
std::string LoaderMessage() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown reason";
}

// A loader message without the file name it starts with, which the caller names itself.
std::string WithoutFile(std::string message, std::string_view file) {
  if (std::string_view(message).starts_with(file) &&
      std::string_view(message).substr(file.size()).starts_with(": ")) {
    message.erase(0, file.size() + 2);
  }
  return message;
}

}  // namespace

std::string LibraryFile(void* library) {
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return "?";
  return map->l_name;
}

void* LoadLibrary(const char* fileName, bool /*wideName*/, LoadFailure* failure) {
  const std::string name = PlatformLibraryName(fileName);
  errno = 0;
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const int error = errno != 0 ? errno : ENOENT;
    *failure = LoadFailure{name, "", WithoutFile(LoaderMessage(), name)};
    errno = error;
  }
  return library;
}

void* FindSymbol(void* library, const char* decoratedName, LoadFailure* failure) {
  const std::string name = PlainSymbolName(decoratedName);  // POSIX has no stdcall decoration
  dlerror();  // a null symbol is told from a missing one by the loader's message
  void* symbol = dlsym(library, name.c_str());
  if (symbol == nullptr) {
    std::string message = LoaderMessage();  // first: the look-up below would clear it
    const std::string file = LibraryFile(library);
    *failure = LoadFailure{file, name, WithoutFile(std::move(message), file)};
    errno = ENOENT;
  }
  return symbol;
}

int LastError() {
  return errno;
}
void SetLastError(int code) {
  errno = code;
}

namespace {

// Whether someone reads standard output as it comes: a terminal, a pipe (every CI console) or a
// socket. A file or /dev/null is read when the run has ended, and keeps its text buffered.
bool ConsoleIsWatched() {
  struct stat info {};
  if (fstat(STDOUT_FILENO, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || isatty(STDOUT_FILENO) != 0;
}

}  // namespace

// Where someone watches, each piece goes out at once, in one write; a pipe would otherwise hold
// the lines back until the run ends or a buffer fills.
void ConsoleWrite(std::string_view text) {
  static const bool watched = ConsoleIsWatched();
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (watched) std::fflush(stdout);
}
void ConsoleFlush() {
  std::fflush(stdout);
}

void ShowMessageBox(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

void ErrorLine(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

namespace {

sigset_t InterruptionSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// The signals are blocked in every thread and taken here by sigwait, so the handler is ordinary
// code on a thread of its own: it may lock, write files and wait for the main thread to finish a
// line, none of which a signal handler may do, and it runs while the main thread is blocked in
// a library call (a WAITCAN of a minute) as well as between instructions.
void TakeSignals() {
  const sigset_t signals = InterruptionSignals();
  while (true) {
    int number = 0;
    if (sigwait(&signals, &number) != 0) continue;
    const Interruption why{number, number == SIGINT ? "SIGINT" : "SIGTERM"};
    if (InterruptionsWatched()) {
      // On a thread of its own, so that this one takes the next signal while the handler runs.
      std::thread([why] { DeliverInterruption(why); }).detach();
      continue;
    }
    // Nobody watches: the signal does what it would have done.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    std::signal(number, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(number);
  }
}

}  // namespace

bool WatchInterruptions(InterruptionHandler handler, void* context) {
  static const bool started = [] {
    const sigset_t signals = InterruptionSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(TakeSignals).detach();
    return true;
  }();
  (void)started;
  return SetInterruptionHandler(handler, context);
}

void IgnoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

void ExitNow(int status) {
  _exit(status);
}

}  // namespace kaprel::platform

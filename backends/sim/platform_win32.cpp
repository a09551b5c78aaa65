// The bench's system calls on Windows: the last error is the thread's SetLastError value, as a
// vendor's DLL leaves it.
#include <windows.h>

#include "platform.h"

namespace sim::platform {

namespace {

HANDLE HandleOf(File file) {
  return reinterpret_cast<HANDLE>(file);
}

File FileOf(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<File>(handle);
}

OVERLAPPED At(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

}  // namespace

// The performance counter, not GetTickCount64: the tick count moves in steps of the system's
// tick (15.6 ms; 16 under Wine), so the bench would time a 300 ms SLEEP of the program, whose
// clock has milliseconds, as 291 ms and keep a security lockout of 300 ms running past it.
uint64_t MonotonicMs() {
  static const uint64_t perSecond = [] {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(frequency.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const uint64_t counts = static_cast<uint64_t>(now.QuadPart);
  return counts / perSecond * 1000u + counts % perSecond * 1000u / perSecond;
}

void SleepMs(uint64_t ms) {
  for (; ms > 0xFFFFFFF0u; ms -= 0xFFFFFFF0u)
    ::Sleep(0xFFFFFFF0u);
  ::Sleep(static_cast<DWORD>(ms));
}

File OpenForAppending(const char* path) {
  return FileOf(CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void Append(File file, const char* data, size_t size) {
  DWORD wrote = 0;
  ::WriteFile(HandleOf(file), data, static_cast<DWORD>(size), &wrote, nullptr);
}

File OpenForReadingAndWriting(const char* path, int* error) {
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) *error = static_cast<int>(GetLastError());
  return FileOf(h);
}

bool GrowTo(File file, int64_t size, int* error) {
  LARGE_INTEGER existing{};
  LARGE_INTEGER end{};
  end.QuadPart = size;
  if (GetFileSizeEx(HandleOf(file), &existing) &&
      (existing.QuadPart >= size || (SetFilePointerEx(HandleOf(file), end, nullptr, FILE_BEGIN) &&
                                     SetEndOfFile(HandleOf(file))))) {
    return true;
  }
  *error = static_cast<int>(GetLastError());
  return false;
}

int64_t ReadAt(File file, void* buffer, size_t size, int64_t offset) {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (!::ReadFile(HandleOf(file), buffer, static_cast<DWORD>(size), &got, &at)) return -1;
  return got;
}

int64_t WriteAt(File file, const void* data, size_t size, int64_t offset) {
  OVERLAPPED at = At(offset);
  DWORD wrote = 0;
  if (!::WriteFile(HandleOf(file), data, static_cast<DWORD>(size), &wrote, &at)) return -1;
  return wrote;
}

void Close(File file) {
  CloseHandle(HandleOf(file));
}

void SetLastError(int code) {
  ::SetLastError(static_cast<DWORD>(code));
}

}  // namespace sim::platform

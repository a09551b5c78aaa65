// Win32 implementation of the operating-system layer (32- and 64-bit console program).
#define _CRT_RAND_S
#include <windows.h>  // first: the headers below depend on it

#include <mmsystem.h>
#include <shellapi.h>
#undef LoadLibrary  // the platform function below has this name

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/interruption_watch.h"
#include "platform/plain_symbol_name.h"
#include "platform/platform.h"

namespace kaprel::platform {

namespace {

std::wstring Wide(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring text(n > 0 ? static_cast<size_t>(n) : 1u, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), n);
  text.resize(text.size() - 1);
  return text;
}

std::string Utf8(const wchar_t* wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(n > 0 ? static_cast<size_t>(n) : 1u, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.resize(text.size() - 1);
  return text;
}

HANDLE HandleOf(File file) {
  return reinterpret_cast<HANDLE>(file.fd);
}

File FileOf(HANDLE handle) {
  return File{handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle)};
}

}  // namespace

std::vector<std::string> CommandLineArguments(int, char**) {
  // The wide command line, so that file names in any script reach the program whole.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i)
    args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

File OpenForReading(const char* name, int* error) {
  HANDLE h = CreateFileW(Wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) *error = static_cast<int>(GetLastError());
  return FileOf(h);
}

File CreateForWriting(const char* name, int* error) {
  HANDLE h = CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) *error = static_cast<int>(GetLastError());
  return FileOf(h);
}

long ReadFile(File file, void* buffer, size_t size, int* error) {
  size_t total = 0;
  char* out = static_cast<char*>(buffer);
  while (total < size) {
    DWORD got = 0;
    if (!::ReadFile(HandleOf(file), out + total, static_cast<DWORD>(size - total), &got, nullptr)) {
      *error = static_cast<int>(GetLastError());
      return total > 0 ? static_cast<long>(total) : -1;
    }
    if (got == 0) break;
    total += got;
  }
  return static_cast<long>(total);
}

bool WriteFile(File file, const void* data, size_t size, int* error) {
  DWORD wrote = 0;
  if (!::WriteFile(HandleOf(file), data, static_cast<DWORD>(size), &wrote, nullptr)) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  if (wrote != size) {
    *error = ERROR_DISK_FULL;
    return false;
  }
  return true;
}

bool WriteFileAt(File file, uint64_t offset, const void* data, size_t size, int* error) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD wrote = 0;
  if (!::WriteFile(HandleOf(file), data, static_cast<DWORD>(size), &wrote, &at)) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  if (wrote != size) {
    *error = ERROR_DISK_FULL;
    return false;
  }
  return true;
}

void CloseFile(File& file) {
  if (file.valid()) CloseHandle(HandleOf(file));
  file.fd = -1;
}

UtcTime NowUtc() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return UtcTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                 now.wMinute, now.wSecond, now.wMilliseconds};
}

uint64_t UnixTimeUs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr uint64_t kTicksFrom1601To1970 = 116444736000000000ull;  // 100 ns ticks
  return (ticks - kTicksFrom1601To1970) / 10u;
}

std::string EnvironmentValue(const char* name) {
  const std::wstring wideName = Wide(name);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return "";
  std::wstring value(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(got < size ? got : 0);
  return Utf8(value.c_str());
}

uint32_t MonotonicMs(const Clock&) {
  return timeGetTime();
}

void SleepMs(Clock&, uint32_t ms) {
  ::Sleep(ms);
}

uint32_t Random32() {
  unsigned int value = 0;
  rand_s(&value);
  return value;
}

// Committed pages are zero-filled when first touched; large pages would need a privilege that
// test benches do not grant.
void* AllocateZeroedBlock(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void ReleaseZeroedBlock(void* block, size_t) {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

void* LoadLibrary(const char* fileName, bool wideName, LoadFailure* failure) {
  HMODULE module = wideName ? LoadLibraryW(Wide(fileName).c_str()) : LoadLibraryA(fileName);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    *failure = LoadFailure{fileName, "", ErrorText(static_cast<int>(error))};
    ::SetLastError(error);
  }
  return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* library, const char* decoratedName, LoadFailure* failure) {
  // Win64 has one calling convention, and DLLs built for it export the plain names.
  const std::string name = sizeof(void*) == 8 ? PlainSymbolName(decoratedName) : decoratedName;
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name.c_str());
  if (symbol == nullptr) {
    const DWORD error = GetLastError();
    char file[MAX_PATH] = {};
    GetModuleFileNameA(static_cast<HMODULE>(library), file, sizeof file);
    *failure = LoadFailure{file, name, ErrorText(static_cast<int>(error))};
    ::SetLastError(error);
  }
  return reinterpret_cast<void*>(symbol);
}

std::string LibraryFile(void* library) {
  wchar_t file[MAX_PATH] = {};
  if (GetModuleFileNameW(static_cast<HMODULE>(library), file, MAX_PATH) == 0) return "?";
  return Utf8(file);
}

int LastError() {
  return static_cast<int>(GetLastError());
}
void SetLastError(int code) {
  ::SetLastError(static_cast<DWORD>(code));
}

namespace {

// Whether someone reads standard output as it comes: a console window or a pipe (every CI
// agent's console). A file or NUL is read when the run has ended, and keeps its text buffered.
bool ConsoleIsWatched() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return GetFileType(out) == FILE_TYPE_PIPE || GetConsoleMode(out, &mode);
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

namespace {

// A message box waits until someone clicks OK, which nobody does for a batch job, a service or a
// build agent: no console window, the services' session 0, or standard error going to a file or
// a pipe.
bool SomeoneCanClickOk() {
  DWORD session = 0;
  DWORD mode = 0;
  const bool serviceSession = ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
  return GetConsoleWindow() != nullptr && !serviceSession &&
         GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
}

}  // namespace

void ShowMessageBox(const char* caption, const char* text) {
  if (SomeoneCanClickOk()) {
    MessageBoxA(nullptr, text, caption, MB_OK);
    return;
  }
  ErrorLine(std::string(caption) + ": " + text);
}

void ErrorLine(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

bool RenameFile(const char* from, const char* to, int* error) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *error = static_cast<int>(GetLastError());
  return false;
}

void RemoveFile(const char* name) {
  DeleteFileW(Wide(name).c_str());
}

// "\\server\share", "C:\dir" and "C:/dir" name a file from a root; so does "\dir", from the
// current drive's root.
bool IsAbsolutePath(std::string_view path) {
  if (path.starts_with('\\') || path.starts_with('/')) return true;
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

size_t FolderLength(std::string_view path) {
  const size_t separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

std::string ErrorText(int code) {
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
    text[--n] = '\0';
  if (n == 0) return "system error " + std::to_string(code);
  return text;
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "localhost";
  return name;
}

namespace {

// Each console event as the signal a POSIX system would send for it.
struct ConsoleEvent {
  DWORD type;
  Interruption why;
};

constexpr ConsoleEvent kConsoleEvents[] = {
    {CTRL_C_EVENT, {2, "Ctrl-C"}},
    {CTRL_BREAK_EVENT, {15, "Ctrl-Break"}},
    {CTRL_CLOSE_EVENT, {15, "the console closing"}},
    {CTRL_LOGOFF_EVENT, {15, "the session ending"}},
    {CTRL_SHUTDOWN_EVENT, {15, "the system shutting down"}},
};

// The system calls this on a thread of its own, so the handler may lock, write files and wait
// for the main thread to finish a line, and runs while the main thread is blocked in a library
// call. After the console closes the system ends the process within seconds: the handler does
// the little that must be done first.
BOOL WINAPI TakeConsoleEvent(DWORD type) {
  for (const ConsoleEvent& event : kConsoleEvents) {
    if (event.type == type) DeliverInterruption(event.why);
  }
  return FALSE;  // nobody watches: the system's own handling
}

}  // namespace

bool WatchInterruptions(InterruptionHandler handler, void* context) {
  static const bool installed = SetConsoleCtrlHandler(TakeConsoleEvent, TRUE) != 0;
  (void)installed;
  return SetInterruptionHandler(handler, context);
}

void IgnoreBrokenPipes() {}

void ExitNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));  // not reached: the process has ended
}

}  // namespace kaprel::platform

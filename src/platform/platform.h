// The operating-system layer. Every system call the program makes goes through here, so that a
// port to another system replaces one implementation file and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kaprel::platform {

// The program's command line as UTF-8 texts, the program itself first.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// An open file; `fd` is meaningful only to the implementation.
struct File {
  intptr_t fd = -1;
  bool valid() const { return fd >= 0; }
};

// System error code of a missing file, as the console messages expect it.
inline constexpr int kErrorFileNotFound = 2;

// Opens an existing file for reading. On failure returns an invalid File and sets *error.
File OpenForReading(const char* name, int* error);
// Creates (or truncates) a file for reading and writing. On failure sets *error.
File CreateForWriting(const char* name, int* error);
// Reads up to `size` bytes; returns the count, or -1 with *error set.
long ReadFile(File file, void* buffer, size_t size, int* error);
// Writes all bytes in one call; returns false with *error set when fewer were written.
bool WriteFile(File file, const void* data, size_t size, int* error);
void CloseFile(File& file);

struct UtcTime {
  int year, month, day, hour, minute, second, millisecond;
};
UtcTime NowUtc();

// Milliseconds from an arbitrary start, wrapping at 2^32 like a tick counter.
uint32_t MonotonicMs();
void SleepMs(uint32_t ms);
// A fresh unsigned 32-bit number from the system's secure random source.
uint32_t Random32();

// Dynamic libraries. `LoadLibrary` takes a back-end's Windows file name ("TevCan.dll") and maps
// it to the platform's form ("libTevCan.so"), found by the loader's normal search; a name with a
// path separator is loaded as given. `wideName` selects the wide-character loader where the
// platform has one. `FindSymbol` takes the decorated Windows name ("_TevCanInit@0") and looks up
// the platform's form of it. Both return null on failure with the last error set.
void* LoadLibrary(const char* fileName, bool wideName);
void* FindSymbol(void* library, const char* decoratedName);

// The calling thread's last-error code, through which back-ends report why a call failed.
int LastError();
void SetLastError(int code);

// Console output (standard output) and the message box of a fatal or notable event. Where nobody
// could confirm a box, its caption and text go to standard error as one line instead.
void ConsoleWrite(std::string_view text);
void ConsoleFlush();
void ShowMessageBox(const char* caption, const char* text);

// Ends the process at once with the given code, after flushing the console.
[[noreturn]] void ExitProcess(int code);

}  // namespace kaprel::platform

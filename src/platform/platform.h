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

// Opens an existing file for reading. On failure returns an invalid File and sets *error; a
// folder, or a file that opens but cannot be read, fails the same way, with the system's code.
File OpenForReading(const char* name, int* error);
// Creates (or truncates) a file for reading and writing. On failure sets *error.
File CreateForWriting(const char* name, int* error);
// Reads up to `size` bytes; returns the count, or -1 with *error set.
long ReadFile(File file, void* buffer, size_t size, int* error);
// Writes all bytes in one call; returns false with *error set when fewer were written.
bool WriteFile(File file, const void* data, size_t size, int* error);
// Writes all `size` bytes at `offset`, in one write, whatever was written before; where the next
// WriteFile writes is then unspecified (a file written this way is written only this way).
bool WriteFileAt(File file, uint64_t offset, const void* data, size_t size, int* error);
void CloseFile(File& file);
// Puts `from` in the place of `to` in one step, so that no reader sees a half-written file.
bool RenameFile(const char* from, const char* to, int* error);
void RemoveFile(const char* name);
// The text of a system error code.
std::string ErrorText(int code);

// Whether a path names its file from the root (or, on Windows, a drive or a share) rather than
// from the working folder.
bool IsAbsolutePath(std::string_view path);
// The length of a path's folder, its last separator included; 0 for a bare file name.
size_t FolderLength(std::string_view path);

// Zeroed memory for a large table of fixed capacity, whose pages cost nothing until they are
// written. Where the system offers large pages it uses them, so that filling the table takes a
// few page faults instead of one per 4 KB. Null when there is no memory.
void* AllocateZeroedBlock(size_t size);
void ReleaseZeroedBlock(void* block, size_t size);

// The machine's name, for reports.
std::string HostName();

struct UtcTime {
  int year, month, day, hour, minute, second, millisecond;
};
UtcTime NowUtc();
// Microseconds since 1970-01-01 00:00 UTC: the time stamps of records that other tools read.
uint64_t UnixTimeUs();

// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char* name);

// What the program's waits measure time with. Builds with virtual time (fuzzing, and tests of
// long waits) let `virtualMs` move only while the program sleeps, so every wait completes at
// once and still sees its full duration go by; other builds read the system's clock.
struct Clock {
  uint64_t virtualMs = 1000000;
};

// Milliseconds from an arbitrary start, wrapping at 2^32 like a tick counter.
uint32_t MonotonicMs(const Clock& clock);
void SleepMs(Clock& clock, uint32_t ms);
// A fresh unsigned 32-bit number from the system's secure random source.
uint32_t Random32();

// Why a library or entry point could not be had: the library (the file that was loaded, for a
// missing entry point), the entry point if that was missing, and the loader's own words.
struct LoadFailure {
  std::string library;
  std::string entryPoint;
  std::string reason;
};

// Dynamic libraries. `LoadLibrary` takes a back-end's Windows file name ("TevCan.dll") and maps
// it to the platform's form ("libTevCan.so"), found by the loader's normal search; a name with a
// path separator is loaded as given. `wideName` selects the wide-character loader where the
// platform has one. `FindSymbol` takes the decorated Windows name ("_TevCanInit@0") and looks up
// the platform's form of it. Both return null on failure with the last error set and `failure`
// filled in.
void* LoadLibrary(const char* fileName, bool wideName, LoadFailure* failure);
void* FindSymbol(void* library, const char* decoratedName, LoadFailure* failure);
// The file a loaded library came from, as the loader found it; "?" when it cannot say.
std::string LibraryFile(void* library);

// The calling thread's last-error code, through which back-ends report why a call failed.
int LastError();
void SetLastError(int code);

// Console output (standard output) and the message box of a fatal or notable event. Where nobody
// could confirm a box, its caption and text go to standard error as one line instead.
void ConsoleWrite(std::string_view text);
void ConsoleFlush();
void ShowMessageBox(const char* caption, const char* text);
// One line on standard error: a diagnostic beside the console output, never part of it.
void ErrorLine(std::string_view text);

// A request to stop the program: the number of the signal it stands for (the exit status is 128
// plus it, the shells' convention) and its name.
struct Interruption {
  int signal;
  const char* name;
  bool again = false;  // one came before it and its handler still runs
};
using InterruptionHandler = void (*)(void* context, const Interruption& why);

// From now on `handler(context, ...)` is called when the user or the system asks the program to
// stop: SIGINT or SIGTERM; on Windows Ctrl-C (as SIGINT), Ctrl-Break, and the console closing
// or the session ending (as SIGTERM). It runs on a thread of its own, so that it is called even
// while the main thread waits inside a library call, and it ends the process itself (ExitNow).
// A second request while the first one's handler runs calls it again, on another thread, with
// `again` set: the user who asks twice wants the program to end now. One within half a second of
// the first is the same request come twice (a signal to a process group that a parent passes on
// too) and is dropped.
// A null handler stops watching: a request then ends the process as it would without any. Once a
// handler is under way it cannot be stopped: the call answers false, and the caller keeps the
// handler's context until the handler ends the process. On POSIX the first call blocks the
// signals in the calling thread, and the threads it starts later inherit that: it is called
// before any other thread starts.
bool WatchInterruptions(InterruptionHandler handler, void* context);

// From now on a write to a pipe whose reader has gone fails rather than ends the process (POSIX's
// SIGPIPE; Windows has none): a CI server's cancel ends the reader of Kaprel's output, a tee, in
// the same moment as it interrupts Kaprel, whose report must still be finished.
void IgnoreBrokenPipes();

// Ends the process at once with `status`: no exit handlers run and no buffered standard stream
// is flushed.
[[noreturn]] void ExitNow(int status);

}  // namespace kaprel::platform

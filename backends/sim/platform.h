// What the simulated bench asks of the operating system, one implementation file per system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::platform {

uint64_t MonotonicMs();
void SleepMs(uint64_t ms);

// An open file of the bench; kNoFile when opening failed.
using File = intptr_t;
inline constexpr File kNoFile = -1;

// The trace: created when missing; every Append lands at the end in one write, so that lines
// from concurrent writers never mix.
File OpenForAppending(const char* path);
void Append(File file, const char* data, size_t size);

// A memory's file, created when missing; on failure *error holds the system's code.
File OpenForReadingAndWriting(const char* path, int* error);
// Lengthens the file to `size` bytes when it is shorter.
bool GrowTo(File file, int64_t size, int* error);
// Byte counts transferred, or -1.
int64_t ReadAt(File file, void* buffer, size_t size, int64_t offset);
int64_t WriteAt(File file, const void* data, size_t size, int64_t offset);
void Close(File file);

// Leaves `code` where the caller of an entry point reads the last error.
void SetLastError(int code);

}  // namespace sim::platform

// The bindings to the five back-end libraries: each entry point is loaded and looked up on first
// use, cached, and called with the handler's arguments. The last error of every call is read
// right after it and kept here for the handler.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kaprel/backend.h"

namespace kaprel {

enum BackendLibrary : int {
#define KAPREL_LIBRARY_ENUM(family, file) LIB_##family,
  KAPREL_BACKEND_LIBRARIES(KAPREL_LIBRARY_ENUM)
#undef KAPREL_LIBRARY_ENUM
      kBackendLibraryCount
};

// One per entry point of the back-end interface, named after it.
enum EntryPoint : int {
#define KAPREL_ENTRY_POINT_ENUM(family, name, ...) EP_##name,
  KAPREL_BACKEND_ENTRY_POINTS(KAPREL_ENTRY_POINT_ENUM)
#undef KAPREL_ENTRY_POINT_ENUM
      kEntryPointCount
};

// The system's code for bad arguments, which the bindings set themselves.
inline constexpr int kErrorBadArguments = 160;
// What an optional entry point a library lacks leaves as the last error: Windows' code for a
// request not supported, which the bindings set themselves (no library is asked).
inline constexpr int kErrorNotSupported = 50;

// A library or entry point that the run cannot go on without (every library but CAN's), or, with
// the CI options, a call a library failed with KAPREL_SETUP_FAULT. The binding records it and
// refuses every later call; the driver prints its texts and ends.
struct SetupFault {
  bool pending = false;
  const char* consoleText = nullptr;  // null: none; "%d" takes the system error code
  const char* caption = nullptr;      // and text of the message box; null: no box
  const char* boxText = nullptr;
  int systemError = 0;
  std::string cause;  // the library or entry point, and the loader's reason
  // A library's own words for why its bench is not set up, where it gave them (the line it wrote
  // on standard error itself, so Kaprel's own line there is the cause alone); else empty.
  std::string reason;
};

// The most of a library's setup reason that Kaprel reads, its terminating 0 included.
inline constexpr int32_t kSetupReasonSize = 512;

// What CI is told of a setup fault (the report's error, the log's line): the cause, then the
// library's reason where it gave one.
std::string SetupFaultText(const SetupFault& fault);

// A library or entry point that was missing while the run went on (the CAN library's): the call
// failed, and the instruction that made it tells CI (-exitcode, -junit) once it returns.
struct SurvivedFault {
  bool pending = false;
  std::string cause;  // the library or entry point, and the loader's reason
};

struct CanTrace;

struct Backends {
  // The libraries' file names; a test may point them at libraries of its own.
  std::array<const char*, kBackendLibraryCount> fileNames = {
#define KAPREL_LIBRARY_FILE_NAME(family, file) #file ".dll",
      KAPREL_BACKEND_LIBRARIES(KAPREL_LIBRARY_FILE_NAME)
#undef KAPREL_LIBRARY_FILE_NAME
  };
  std::array<void*, kBackendLibraryCount> modules{};
  std::array<void*, kEntryPointCount> entries{};
  // Optional entry points the loaded library lacks: looked up once, not at every call.
  std::array<bool, kEntryPointCount> absent{};
  bool canInitialised = false;
  int lastError = 0;  // the last-error code as the latest binding left it
  SetupFault fault;
  SurvivedFault survived;
  // Why the CAN library could not be loaded, once it could not: a CAN call refused since, for
  // want of an initialised library, tells CI that cause again, at its own instruction.
  std::string canMissing;
  // -exitcode, -junit: a call that fails with KAPREL_SETUP_FAULT is a setup fault; without them
  // it fails as any other, as it always did.
  bool setupFaultsStopRun = false;
  CanTrace* canTrace = nullptr;  // -trace: frames sent and received are recorded there
};

// CAN. Close, send and receive answer 0 without any call before the library was initialised
// (a survived fault when the library is missing).
// With a trace, every frame a send passed to the library and every frame a receive handed over
// is recorded there as the call returns.
int32_t CanInit(Backends& b);
int32_t CanOpen(Backends& b, int32_t net);
int32_t CanClose(Backends& b, int32_t handle);
int32_t CanSend(Backends& b, int32_t handle, CanFrame* frame, int32_t length);
// Starts, replaces (same identifier) or, with a period of 0, stops sending the frame every period.
// An optional entry point: a library without it refuses with kErrorNotSupported.
int32_t CanSendCyclic(Backends& b, int32_t handle, CanFrame* frame, int32_t length,
                      uint32_t periodMs);
// Stops a cyclic send, even once a setup fault has stopped the run.
int32_t CanStopCyclic(Backends& b, int32_t handle, uint32_t id);
int32_t CanReceive(Backends& b, int32_t handle, CanFrame* frame, uint32_t* length,
                   CanIdFilter* filter, int32_t* extra, uint32_t timeoutMs);
// The CAN library's own clock where it keeps one (an optional entry point): nonzero with *nowMs
// set; 0 when it keeps none or lacks the entry point. The last error stays as the previous call
// left it, since a wait reads the clock between a receive and the handler's look at its error.
int32_t CanClock(Backends& b, uint32_t* nowMs);

// IO (and interrupts). A definition's address is its identity towards the library, which reads
// the name in it and writes nothing, though the C interface takes it as mutable.
int32_t IoConnect(Backends& b, const IoDefinition* io, int32_t size);
int32_t IoProbeActivate(Backends& b, const IoDefinition* io, int32_t mode);
int32_t IoReadProbe(Backends& b, const IoDefinition* io, IoProbe* probe, int32_t mode);
int32_t IoWrite(Backends& b, int32_t handle, uint8_t* data, int32_t size);
// Lets `ms` pass on the IO library's own clock where it keeps one (an optional entry point, asked
// only once the library is loaded): nonzero then; 0 when the caller must sleep itself.
int32_t IoSleep(Backends& b, uint32_t ms);

// Memories.
int32_t MemoryOpen(Backends& b, const char* fileName, int32_t type, const char* memoryName,
                   int32_t size, int32_t blockCount, int32_t* blockSizes);
int32_t MemoryClose(Backends& b, int32_t handle);
int32_t MemoryRead(Backends& b, int32_t handle, uint32_t address, uint8_t* buffer, int32_t length);
int32_t MemoryWrite(Backends& b, int32_t handle, uint32_t address, uint8_t* buffer, int32_t length);

// Clocks.
int32_t RtcConnect(Backends& b, const IoDefinition* clock);

// RS485.
int32_t Rs485Open(Backends& b, const char* netName);
int32_t Rs485Close(Backends& b, int32_t handle);
int32_t Rs485Send(Backends& b, int32_t handle, uint8_t* data, int32_t length);

// The key a controller wants for `seed` at security access `level` (a missing key library or
// entry point is a setup fault: the run stops).
int32_t KeyGenerate(Backends& b, const uint8_t* seed, int32_t seedLength, int32_t level,
                    const uint8_t* variant, int32_t variantLength, uint8_t* key,
                    int32_t keyCapacity, int32_t* keyLength);

}  // namespace kaprel

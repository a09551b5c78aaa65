#include "bindings/bindings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "platform/plain_symbol_name.h"
#include "platform/platform.h"
#include "trace/can_trace.h"

namespace kaprel {

namespace {

// What happens when a library or entry point is missing. The CAN library is survivable: a
// message box, and the call fails. Without any of the others the run cannot go on.
enum class OnMissing { kFailCall, kStopRun };

struct LibrarySpec {
  bool wideName;
  OnMissing onMissing;
  const char* caption;
  const char* loadConsoleText;  // "%d" takes the system error code of the load
  const char* loadBoxText;
};

constexpr std::array<LibrarySpec, kBackendLibraryCount> kLibraries = {{
    {true, OnMissing::kFailCall, "RuzaVez.lib", nullptr, "LoadLibrary() failed!"},
    {false, OnMissing::kStopRun, "Trace", "LoadLibrary() failed!", "LoadLibrary() failed!"},
    {false, OnMissing::kStopRun, "Trace", "LoadLibrary() failed! Error: %d\n",
     "LoadLibrary() failed!"},
    {false, OnMissing::kStopRun, "Trace", "LoadLibrary() failed!", "LoadLibrary() failed!"},
    {false, OnMissing::kStopRun, "Trace", "LoadLibrary() failed!", "LoadLibrary() failed!"},
    {false, OnMissing::kStopRun, "Trace", "LoadLibrary() failed!", "LoadLibrary() failed!"},
}};

// Where each entry point is and what it is called in the form a 32-bit Windows DLL exports it;
// the platform maps that name to its own form.
struct EntryPointName {
  BackendLibrary library;
  const char* decorated;
  bool optional;  // a library may lack it: the call is refused, nothing else
};

#define KAPREL_ENTRY_POINT_REQUIRED false
#define KAPREL_ENTRY_POINT_OPTIONAL true
constexpr std::array<EntryPointName, kEntryPointCount> kEntryPointNames = {{
#define KAPREL_ENTRY_POINT_NAME(family, name, bytes, parameters, need) \
  {LIB_##family, "_" #name "@" #bytes, KAPREL_ENTRY_POINT_##need},
    KAPREL_BACKEND_ENTRY_POINTS(KAPREL_ENTRY_POINT_NAME)
#undef KAPREL_ENTRY_POINT_NAME
}};
#undef KAPREL_ENTRY_POINT_REQUIRED
#undef KAPREL_ENTRY_POINT_OPTIONAL

// What the console and the message box say when an entry point is missing.
struct MissingTexts {
  EntryPoint entryPoint;
  const char* console;
  const char* box;
};

constexpr std::array<MissingTexts, kEntryPointCount> kMissingTexts = {{
    {EP_TevCanInit, nullptr, "Get Proc Address(sInit_P) failed!"},
    {EP_TevCanOpen, nullptr, "Get Proc Address(sOpen_P) failed!"},
    {EP_TevCanClose, nullptr, "GetProcAddress(sClose_P) failed!"},
    {EP_TevCanSend, nullptr, "GetProcAddress(sSend_P) failed!"},
    {EP_TevCanReceive, nullptr, "GetProcAddress(sReceive_P) failed!"},
    {EP_TevCanSendCyclic, nullptr, nullptr},  // optional: its absence is no fault
    {EP_TevCanClockMs, nullptr, nullptr},
    {EP_TevCanInterfaceName, nullptr, nullptr},
    {EP_IoConnectDLL, "GetProcAddress() failed!", "GetProcAddress() failed!"},
    {EP_IoProbeActivateDLL, "GetProcAddress() failed!", "GetProcAddress() failed!"},
    {EP_IoReadProbeDLL, "GetProcAddress() failed!", "GetProcAddress() failed!"},
    {EP_IoWriteDLL, "GetProcAddress() failed!", "GetProcAddress() failed!"},
    {EP_IoSleepDLL, nullptr, nullptr},
    {EP_TevMemoryDLLOpen, "GetProcAddress(sMemoryOpen_P) failed!",
     "GetProcAddress(sMemoryOpen_P) failed!"},
    {EP_TevMemoryDLLClose, "GetProcAddress(sMemoryClose_P) failed!",
     "GetProcAddress(sMemoryClose_P) failed!"},
    {EP_TevMemoryDLLRead, "GetProcAddress(sMemoryRead_P) failed!",
     "GetProcAddress(sMemoryRead_P) failed!"},
    {EP_TevMemoryDLLWrite, "GetProcAddress(sMemoryWrite_P) failed!",
     "GetProcAddress(sMemoryWrite_P) failed!"},
    {EP_RtcConnectDLL, nullptr, "GetProcAddress(RtcConnect_P) failed!"},
    {EP_TevRS485DLLOpen, "GetProcAddress(sOpen_P) failed!", "GetProcAddress(sOpen_P) failed!"},
    {EP_TevRS485DLLClose, "GetProcAddress(sClose_P) failed!", "GetProcAddress(sClose_P) failed!"},
    {EP_TevRS485DLLSend, "GetProcAddress(sSend_P) failed!", "GetProcAddress(sSend_P) failed!"},
    {EP_TevKeyGenerate, "GetProcAddress(TevKeyGenerate) failed!",
     "GetProcAddress(TevKeyGenerate) failed!"},
    {EP_TevCanSetupReason, nullptr, nullptr},
    {EP_IoSetupReasonDLL, nullptr, nullptr},
    {EP_TevMemoryDLLSetupReason, nullptr, nullptr},
    {EP_RtcSetupReasonDLL, nullptr, nullptr},
    {EP_TevRS485DLLSetupReason, nullptr, nullptr},
    {EP_TevKeySetupReason, nullptr, nullptr},
}};

constexpr bool InEntryPointOrder() {
  for (size_t i = 0; i < kMissingTexts.size(); ++i) {
    if (kMissingTexts[i].entryPoint != static_cast<EntryPoint>(i)) return false;
  }
  return true;
}
static_assert(InEntryPointOrder(), "one row of texts per entry point, in entry-point order");

// A missing library or entry point. The CAN library's is reported at once and the call fails;
// any other is recorded for the driver, which ends the run. `cause` names what was missing and
// the loader's reason, which the program's own texts never did.
void HandleMissing(Backends& b, const LibrarySpec& library, const char* consoleText,
                   const char* boxText, int systemError, std::string cause) {
  if (library.onMissing == OnMissing::kFailCall) {
    platform::ErrorLine(cause);
    platform::ShowMessageBox(library.caption, boxText);
    b.lastError = systemError;
    b.canMissing = cause;
    b.survived = SurvivedFault{true, std::move(cause)};
    return;
  }
  b.fault =
      SetupFault{true, consoleText, library.caption, boxText, systemError, std::move(cause), {}};
}

// The entry point's address, loading its library first if needed; null after a survivable
// failure (nothing is cached, so the next call tries again).
void* EntryAddress(Backends& b, EntryPoint ep) {
  void*& cached = b.entries[static_cast<size_t>(ep)];
  if (cached != nullptr) return cached;
  if (b.absent[static_cast<size_t>(ep)]) {
    b.lastError = kErrorNotSupported;
    return nullptr;
  }
  const EntryPointName& entry = kEntryPointNames[static_cast<size_t>(ep)];
  const MissingTexts& missing = kMissingTexts[static_cast<size_t>(ep)];
  const LibrarySpec& library = kLibraries[static_cast<size_t>(entry.library)];
  void*& module = b.modules[static_cast<size_t>(entry.library)];
  const char* fileName = b.fileNames[static_cast<size_t>(entry.library)];
  platform::LoadFailure failure;
  if (module == nullptr) {
    module = platform::LoadLibrary(fileName, library.wideName, &failure);
    if (module == nullptr) {
      const int error = platform::LastError();
      HandleMissing(b, library, library.loadConsoleText, library.loadBoxText, error,
                    "Could not load " + failure.library + ": " + failure.reason);
      return nullptr;
    }
  }
  void* address = platform::FindSymbol(module, entry.decorated, &failure);
  if (address == nullptr && entry.optional) {
    b.absent[static_cast<size_t>(ep)] = true;
    b.lastError = kErrorNotSupported;
    return nullptr;
  }
  if (address == nullptr) {
    const int error = platform::LastError();
    HandleMissing(
        b, library, missing.console, missing.box, error,
        "Could not find " + failure.entryPoint + " in " + failure.library + ": " + failure.reason);
    return nullptr;
  }
  cached = address;
  return address;
}

// Where each library says why its bench is not set up, by library.
constexpr std::array<EntryPoint, kBackendLibraryCount> kSetupReasons = {
    EP_TevCanSetupReason, EP_IoSetupReasonDLL,       EP_TevMemoryDLLSetupReason,
    EP_RtcSetupReasonDLL, EP_TevRS485DLLSetupReason, EP_TevKeySetupReason,
};

constexpr bool EachLibraryAsksItsOwn() {
  for (size_t i = 0; i < kSetupReasons.size(); ++i) {
    const BackendLibrary asks = kEntryPointNames[static_cast<size_t>(kSetupReasons[i])].library;
    if (static_cast<size_t>(asks) != i) return false;
  }
  return true;
}
static_assert(EachLibraryAsksItsOwn(), "one setup reason entry point per library, in order");

// The text as one line: a line break or other control character would end the log's line early.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(' ') + 1 - first);
}

// The library's own words for why its bench is not set up; empty when it lacks the entry point
// or gives none. Whatever the library answers, no more than the buffer is read.
std::string SetupReasonOf(Backends& b, BackendLibrary library) {
  const int lastError = b.lastError;
  void* address = EntryAddress(b, kSetupReasons[static_cast<size_t>(library)]);
  b.lastError = lastError;
  if (address == nullptr) return {};
  std::array<char, kSetupReasonSize> text{};
  const int32_t length = reinterpret_cast<decltype(&TevCanSetupReason)>(address)(
      text.data(), static_cast<int32_t>(text.size()));
  if (length <= 0) return {};
  text.back() = '\0';
  return OneLine(text.data());
}

// A library that says its bench is not set up has written why on standard error already; the
// cause names the library, so that CI can tell which one did, and CI gets its reason too.
void NoteBenchNotSetUp(Backends& b, EntryPoint ep) {
  const EntryPointName& entry = kEntryPointNames[static_cast<size_t>(ep)];
  const std::string library = platform::LibraryFile(b.modules[static_cast<size_t>(entry.library)]);
  b.fault = SetupFault{true,
                       nullptr,
                       nullptr,
                       nullptr,
                       KAPREL_SETUP_FAULT,
                       library + ": the bench is not set up (" +
                           platform::PlainSymbolName(entry.decorated) + " failed with " +
                           std::to_string(KAPREL_SETUP_FAULT) + ")",
                       SetupReasonOf(b, entry.library)};
}

// Calls an entry point and keeps the last error it left.
template <typename Fn, typename... Args>
int32_t Call(Backends& b, EntryPoint ep, Args... args) {
  if (b.fault.pending) return 0;  // the run is ending: nothing more reaches a library
  void* address = EntryAddress(b, ep);
  if (address == nullptr) return 0;
  int32_t result = reinterpret_cast<Fn>(address)(args...);
  b.lastError = platform::LastError();
  // Every entry point answers a failure with 0 or a negative handle.
  if (result <= 0 && b.lastError == KAPREL_SETUP_FAULT && b.setupFaultsStopRun) {
    NoteBenchNotSetUp(b, ep);
  }
  return result;
}

// A CAN call refused before the library was initialised.
int32_t RefusedUninitialised(Backends& b) {
  if (!b.canMissing.empty()) b.survived = SurvivedFault{true, b.canMissing};
  return 0;
}

// What the trace calls a net: the library's name for its interface where it gives one, else
// "can<n-1>", the name of net n on a Linux machine's first adapters. The open's last error stays.
std::string InterfaceOf(Backends& b, int32_t net, int32_t handle) {
  const int lastError = b.lastError;
  std::array<char, kInterfaceNameSize> name{};
  const bool named =
      Call<decltype(&TevCanInterfaceName)>(b, EP_TevCanInterfaceName, handle, name.data(),
                                           static_cast<int32_t>(name.size())) != 0;
  b.lastError = lastError;
  name.back() = '\0';
  return named && name[0] != '\0' ? name.data() : "can" + std::to_string(net - 1);
}

}  // namespace

std::string SetupFaultText(const SetupFault& fault) {
  return fault.reason.empty() ? fault.cause : fault.cause + ": " + fault.reason;
}

int32_t CanInit(Backends& b) {
  if (Call<decltype(&TevCanInit)>(b, EP_TevCanInit) == 0) return 0;
  b.canInitialised = true;
  return 1;
}

int32_t CanOpen(Backends& b, int32_t net) {
  // A library that reports it was already initiated can still open nets; the flag stays false
  // so that the next open asks again.
  if (!b.canInitialised && CanInit(b) == 0 && b.lastError != KAPREL_CAN_ALREADY_INITIATED) return 0;
  const int32_t handle = Call<decltype(&TevCanOpen)>(b, EP_TevCanOpen, net);
  if (b.canTrace != nullptr && handle >= 1) {
    NoteCanOpen(*b.canTrace, net, handle, InterfaceOf(b, net, handle));
  }
  return handle;
}

int32_t CanClose(Backends& b, int32_t handle) {
  if (!b.canInitialised) return RefusedUninitialised(b);
  return Call<decltype(&TevCanClose)>(b, EP_TevCanClose, handle);
}

int32_t CanSend(Backends& b, int32_t handle, CanFrame* frame, int32_t length) {
  if (!b.canInitialised) return RefusedUninitialised(b);
  const int32_t sent = Call<decltype(&TevCanSend)>(b, EP_TevCanSend, handle, frame, length, 0);
  if (sent != 0 && b.canTrace != nullptr) {
    RecordCanFrame(*b.canTrace, handle, *frame, length > 0 ? static_cast<uint32_t>(length) : 0,
                   CanDirection::kSent);
  }
  return sent;
}

int32_t CanSendCyclic(Backends& b, int32_t handle, CanFrame* frame, int32_t length,
                      uint32_t periodMs) {
  if (!b.canInitialised) return RefusedUninitialised(b);
  const int32_t set =
      Call<decltype(&TevCanSendCyclic)>(b, EP_TevCanSendCyclic, handle, frame, length, periodMs);
  if (set != 0 && periodMs != 0 && b.canTrace != nullptr) {
    RecordCanFrame(*b.canTrace, handle, *frame, length > 0 ? static_cast<uint32_t>(length) : 0,
                   CanDirection::kSent);
  }
  return set;
}

int32_t CanStopCyclic(Backends& b, int32_t handle, uint32_t id) {
  // Reached also after a setup fault has stopped the run: nothing else may go on sending.
  void* address = b.entries[static_cast<size_t>(EP_TevCanSendCyclic)];
  if (!b.canInitialised || address == nullptr) return 0;
  CanFrame frame{};
  frame.id = id;
  const int32_t stopped =
      reinterpret_cast<decltype(&TevCanSendCyclic)>(address)(handle, &frame, 0, 0);
  b.lastError = platform::LastError();
  return stopped;
}

int32_t CanReceive(Backends& b, int32_t handle, CanFrame* frame, uint32_t* length,
                   CanIdFilter* filter, int32_t* extra, uint32_t timeoutMs) {
  if (!b.canInitialised) return RefusedUninitialised(b);
  const int32_t received = Call<decltype(&TevCanReceive)>(b, EP_TevCanReceive, handle, frame,
                                                          length, filter, 0, extra, timeoutMs);
  if (received != 0 && b.canTrace != nullptr) {
    RecordCanFrame(*b.canTrace, handle, *frame, *length, CanDirection::kReceived);
  }
  return received;
}

int32_t CanClock(Backends& b, uint32_t* nowMs) {
  if (!b.canInitialised) return 0;
  const int lastError = b.lastError;
  const int32_t kept = Call<decltype(&TevCanClockMs)>(b, EP_TevCanClockMs, nowMs);
  b.lastError = lastError;
  return kept;
}

namespace {

// The C interface takes the definition record as mutable; the libraries only read it.
IoDefinition* BackendRecord(const IoDefinition* definition) {
  return const_cast<IoDefinition*>(definition);
}

}  // namespace

int32_t IoConnect(Backends& b, const IoDefinition* io, int32_t size) {
  return Call<decltype(&IoConnectDLL)>(b, EP_IoConnectDLL, BackendRecord(io), size);
}

int32_t IoProbeActivate(Backends& b, const IoDefinition* io, int32_t mode) {
  return Call<decltype(&IoProbeActivateDLL)>(b, EP_IoProbeActivateDLL, BackendRecord(io), mode);
}

int32_t IoReadProbe(Backends& b, const IoDefinition* io, IoProbe* probe, int32_t mode) {
  return Call<decltype(&IoReadProbeDLL)>(b, EP_IoReadProbeDLL, BackendRecord(io), probe, mode);
}

int32_t IoWrite(Backends& b, int32_t handle, uint8_t* data, int32_t size) {
  return Call<decltype(&IoWriteDLL)>(b, EP_IoWriteDLL, handle, data, size);
}

int32_t IoSleep(Backends& b, uint32_t ms) {
  if (b.modules[static_cast<size_t>(LIB_IO)] == nullptr) return 0;
  const int lastError = b.lastError;
  const int32_t slept = Call<decltype(&IoSleepDLL)>(b, EP_IoSleepDLL, ms);
  b.lastError = lastError;
  return slept;
}

int32_t MemoryOpen(Backends& b, const char* fileName, int32_t type, const char* memoryName,
                   int32_t size, int32_t blockCount, int32_t* blockSizes) {
  return Call<decltype(&TevMemoryDLLOpen)>(b, EP_TevMemoryDLLOpen, fileName, type, memoryName, size,
                                           blockCount, blockSizes);
}

int32_t MemoryClose(Backends& b, int32_t handle) {
  return Call<decltype(&TevMemoryDLLClose)>(b, EP_TevMemoryDLLClose, handle);
}

int32_t MemoryRead(Backends& b, int32_t handle, uint32_t address, uint8_t* buffer, int32_t length) {
  return Call<decltype(&TevMemoryDLLRead)>(b, EP_TevMemoryDLLRead, handle, address, buffer, length);
}

int32_t MemoryWrite(Backends& b, int32_t handle, uint32_t address, uint8_t* buffer,
                    int32_t length) {
  return Call<decltype(&TevMemoryDLLWrite)>(b, EP_TevMemoryDLLWrite, handle, address, buffer,
                                            length);
}

int32_t RtcConnect(Backends& b, const IoDefinition* clock) {
  return Call<decltype(&RtcConnectDLL)>(b, EP_RtcConnectDLL, BackendRecord(clock));
}

int32_t Rs485Open(Backends& b, const char* netName) {
  return Call<decltype(&TevRS485DLLOpen)>(b, EP_TevRS485DLLOpen, netName);
}

int32_t Rs485Close(Backends& b, int32_t handle) {
  return Call<decltype(&TevRS485DLLClose)>(b, EP_TevRS485DLLClose, handle);
}

int32_t Rs485Send(Backends& b, int32_t handle, uint8_t* data, int32_t length) {
  return Call<decltype(&TevRS485DLLSend)>(b, EP_TevRS485DLLSend, handle, data, length);
}

int32_t KeyGenerate(Backends& b, const uint8_t* seed, int32_t seedLength, int32_t level,
                    const uint8_t* variant, int32_t variantLength, uint8_t* key,
                    int32_t keyCapacity, int32_t* keyLength) {
  return Call<decltype(&TevKeyGenerate)>(b, EP_TevKeyGenerate, seed, seedLength, level, variant,
                                         variantLength, key, keyCapacity, keyLength);
}

}  // namespace kaprel

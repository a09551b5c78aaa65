/*
 * The contract between Kaprel and the back-end libraries of a test bench.
 *
 * A back-end family (CAN, IO, memory, RTC, RS485, key) is a shared library that exports the entry
 * points below under their plain C names. Kaprel loads each library by file name the first time
 * a script needs it. A failing call returns 0 (or a negative handle) and leaves the reason in the
 * calling thread's last-error code: errno on POSIX systems, SetLastError on Windows.
 *
 * Kaprel calls the entry points from its run's thread, one call at a time, with one exception:
 * when a run is interrupted (SIGINT, SIGTERM), its finishing thread stops the cyclic messages
 * (TevCanSendCyclic with a period of 0) while the run's thread may be inside any CAN call, such as
 * a TevCanReceive that waits. That stop is the only call that may overlap another; a CAN library
 * that sends cyclically must let it run then (and not wait for the receive's time-out).
 *
 * All multi-byte fields are little-endian; every record has a fixed size that both sides check.
 */
#ifndef KAPREL_BACKEND_H
#define KAPREL_BACKEND_H

#include <stdint.h>

#if defined(_WIN32)
#define KAPREL_BACKEND_CALL __stdcall
#else
#define KAPREL_BACKEND_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One CAN message: identifier, then data bytes 0 to 7. */
typedef struct CanFrame {
  uint32_t id;
  uint8_t data[8];
} CanFrame;

/* Receive filter: count > 0 allows the first count ids, count < 0 blocks the first -count. */
typedef struct CanIdFilter {
  int32_t count;
  uint32_t ids[9];
} CanIdFilter;

/* One sample of an IO point: counter advanced per new sample, then the data bytes. */
typedef struct IoProbe {
  int32_t sampleCounter;
  uint8_t unused[4];
  uint8_t data[4];
} IoProbe;

/* An IO point, interrupt or clock as the script declared it; the name comes first. */
typedef struct IoDefinition {
  char name[32];
  int32_t open;
} IoDefinition;

#ifdef __cplusplus
static_assert(sizeof(CanFrame) == 12, "CanFrame is 12 bytes");
static_assert(sizeof(CanIdFilter) == 40, "CanIdFilter is 40 bytes");
static_assert(sizeof(IoProbe) == 12, "IoProbe is 12 bytes");
static_assert(sizeof(IoDefinition) == 36, "IoDefinition is 36 bytes");
#else
_Static_assert(sizeof(CanFrame) == 12, "CanFrame is 12 bytes");
_Static_assert(sizeof(CanIdFilter) == 40, "CanIdFilter is 40 bytes");
_Static_assert(sizeof(IoProbe) == 12, "IoProbe is 12 bytes");
_Static_assert(sizeof(IoDefinition) == 36, "IoDefinition is 36 bytes");
#endif

/* The largest identifier a CAN frame carries (29 bits, extended); above 0x7FF a frame is
 * extended. */
#define KAPREL_CAN_MAX_ID 0x1FFFFFFFu

/* Last-error codes both sides rely on: CAN statuses (0x1F00 + row of the status table), the
 * system's time-out code, which a CAN receive leaves when nothing arrived in time, and the setup
 * fault.
 *
 * KAPREL_SETUP_FAULT (Windows' "the configuration data is invalid") says "this bench is not set
 * up", not "the device failed": a library leaves it with a failing answer (0 or a negative
 * handle) when what it was asked for cannot be reached because of the bench itself, such as a
 * bench file that is missing, unreadable or wrong, or a name the bench file does not map, and
 * writes its own reason on standard error first (and gives it through its family's
 * ...SetupReason entry point, where it has one). With -exitcode or -junit, Kaprel then treats
 * the call as it treats a missing library: the run stops after that instruction, the exit status
 * is 3 and the report has a setup error naming the library and its reason. A device that does
 * not answer is an ordinary failure, with any other code. Without those options the call simply
 * fails. */
enum {
  KAPREL_CAN_GENERAL_FAULT = 0x1F01,
  KAPREL_CAN_SEND_FAILED = 0x1F07,
  KAPREL_CAN_RECEIVE_FAILED = 0x1F08,
  KAPREL_CAN_NO_MORE_HANDLES = 0x1F0B,
  KAPREL_CAN_NO_SUCH_NET = 0x1F0C,
  KAPREL_CAN_ALREADY_INITIATED = 0x1F0D,
  KAPREL_CAN_BAD_HANDLE = 0x1F0E,
  KAPREL_CAN_NULL_NET = 0x1F14,
  /* A frame the bus cannot carry: an identifier above 0x1FFFFFFF, which no CAN frame holds. */
  KAPREL_CAN_BAD_FRAME_TYPE = 0x1F1B,
  KAPREL_RECEIVE_TIMEOUT = 1460,
  KAPREL_SETUP_FAULT = 1610
};

/* The six libraries: X(family, file name without "lib", ".so" or ".dll"). The key library is
 * loaded only by a script that asks for security access. */
#define KAPREL_BACKEND_LIBRARIES(X) \
  X(CAN, TevCan)                    \
  X(IO, TevIoPortDLL)               \
  X(MEMORY, TevMemory)              \
  X(RTC, TevRtcDLL)                 \
  X(RS485, TevRS485)                \
  X(KEY, TevKey)

/* The entry points, each once: X(family, name, bytes of its arguments on 32-bit Windows, where a
 * DLL exports it as "_<name>@<bytes>", parameters, REQUIRED or OPTIONAL). The declarations below,
 * Kaprel's bindings and the build's export lists are all made from this list. A library may lack
 * an OPTIONAL entry point: it still loads, and only what needs that entry point is refused. */
/* Kept as written: the formatter takes the pointers in these rows for products. */
/* clang-format off */
#define KAPREL_BACKEND_ENTRY_POINTS(X)                                                             \
  /* CAN library (libTevCan.so / TevCan.dll). */                                                   \
  X(CAN, TevCanInit, 0, (void), REQUIRED)                                                          \
  X(CAN, TevCanOpen, 4, (int32_t net), REQUIRED)                                                   \
  X(CAN, TevCanClose, 4, (int32_t handle), REQUIRED)                                               \
  X(CAN, TevCanSend, 16, (int32_t handle, CanFrame* frame, int32_t length, int32_t reserved),      \
    REQUIRED)                                                                                      \
  X(CAN, TevCanReceive, 28,                                                                        \
    (int32_t handle, CanFrame* frame, uint32_t* length, CanIdFilter* filter, int32_t reserved,     \
     int32_t* extra, uint32_t timeoutMs),                                                          \
    REQUIRED)                                                                                      \
  /* Sends the frame every periodMs milliseconds, the first time at once, until a period of 0      \
   * stops it or the net is closed; the same identifier again replaces the data and the period. */ \
  X(CAN, TevCanSendCyclic, 16,                                                                     \
    (int32_t handle, CanFrame* frame, int32_t length, uint32_t periodMs), OPTIONAL)                \
  /* The library's own clock, for a bench that keeps one (a simulated bench whose time moves only   \
   * when it waits): nonzero with *nowMs set to its milliseconds from any start, wrapping at 2^32; \
   * 0 when the bench runs on the system's time. Kaprel then times the waits it times itself        \
   * (XWAITCAN's, the diagnostic transfer's) on it, so that the bench's verdicts repeat. */         \
  X(CAN, TevCanClockMs, 4, (uint32_t* nowMs), OPTIONAL)                                            \
  /* The interface a handle's net is on, as a bus trace names it ("can0", "vcan1"): written to    \
   * name, capacity bytes at most with its terminating 0; nonzero when it named one. Kaprel's      \
   * trace (-trace) writes it; without it, net n is "can<n-1>". */                                  \
  X(CAN, TevCanInterfaceName, 12, (int32_t handle, char* name, int32_t capacity), OPTIONAL)        \
  /* IO library (libTevIoPortDLL.so / TevIoPortDLL.dll); also connects interrupts. */              \
  X(IO, IoConnectDLL, 8, (IoDefinition* io, int32_t size), REQUIRED)                               \
  X(IO, IoProbeActivateDLL, 8, (IoDefinition* io, int32_t mode), REQUIRED)                         \
  X(IO, IoReadProbeDLL, 12, (IoDefinition* io, IoProbe* probe, int32_t mode), REQUIRED)            \
  X(IO, IoWriteDLL, 12, (int32_t handle, uint8_t* data, int32_t size), REQUIRED)                   \
  /* For a bench that keeps a clock of its own (a simulated bench whose time moves only when it    \
   * waits): lets ms milliseconds pass on it and answers nonzero; 0 when the bench runs on the      \
   * system's time. Kaprel's IO waits (the polls of WAITIO and XWAITIO, -iowait, the pause between \
   * writes) pass through it, so that the bench's samples come in its time. */                      \
  X(IO, IoSleepDLL, 4, (uint32_t ms), OPTIONAL)                                                    \
  /* Memory library (libTevMemory.so / TevMemory.dll). */                                          \
  X(MEMORY, TevMemoryDLLOpen, 24,                                                                  \
    (const char* fileName, int32_t memoryType, const char* memoryName, int32_t size,               \
     int32_t blockCount, int32_t* blockSizes),                                                     \
    REQUIRED)                                                                                      \
  X(MEMORY, TevMemoryDLLClose, 4, (int32_t handle), REQUIRED)                                      \
  X(MEMORY, TevMemoryDLLRead, 16,                                                                  \
    (int32_t handle, uint32_t address, uint8_t* buffer, int32_t length), REQUIRED)                 \
  X(MEMORY, TevMemoryDLLWrite, 16,                                                                 \
    (int32_t handle, uint32_t address, uint8_t* buffer, int32_t length), REQUIRED)                 \
  /* Real-time clock library (libTevRtcDLL.so / TevRtcDLL.dll). */                                 \
  X(RTC, RtcConnectDLL, 4, (IoDefinition* clock), REQUIRED)                                        \
  /* RS485 library (libTevRS485.so / TevRS485.dll). */                                             \
  X(RS485, TevRS485DLLOpen, 4, (const char* netName), REQUIRED)                                    \
  X(RS485, TevRS485DLLClose, 4, (int32_t handle), REQUIRED)                                        \
  X(RS485, TevRS485DLLSend, 12, (int32_t handle, uint8_t* data, int32_t length), REQUIRED)       \
  /* Key library (libTevKey.so / TevKey.dll): the key a controller wants for the seed it sent to   \
   * a security access request. seed: the seed's bytes as the controller sent them, seedLength of  \
   * them; level: the access level asked for (the odd byte of the seed request); variant: bytes     \
   * the script gives to choose among the algorithms of one maker (a controller's variant),         \
   * variantLength of them, possibly none; key: where to write it, keyCapacity bytes at most;       \
   * keyLength: the key's length. Nonzero when it made a key; 0, with a last error, when not.       \
   * Called from the run's thread only. */                                                           \
  X(KEY, TevKeyGenerate, 32,                                                                       \
    (const uint8_t* seed, int32_t seedLength, int32_t level, const uint8_t* variant,               \
     int32_t variantLength, uint8_t* key, int32_t keyCapacity, int32_t* keyLength),                \
    REQUIRED)                                                                                      \
  /* Each family: why its bench is not set up. The reason for the calling thread's last call that  \
   * failed with KAPREL_SETUP_FAULT, as one line without its line break (what the library wrote on \
   * standard error for it), written to text: capacity bytes at most with its terminating 0, cut   \
   * short when longer. Answers its length without the 0; 0 when it has none to give. Kaprel asks  \
   * only right after a call failed so, from the same thread, and puts the reason into the         \
   * report's setup error and the log. */                                                          \
  X(CAN, TevCanSetupReason, 8, (char* text, int32_t capacity), OPTIONAL)                           \
  X(IO, IoSetupReasonDLL, 8, (char* text, int32_t capacity), OPTIONAL)                             \
  X(MEMORY, TevMemoryDLLSetupReason, 8, (char* text, int32_t capacity), OPTIONAL)                  \
  X(RTC, RtcSetupReasonDLL, 8, (char* text, int32_t capacity), OPTIONAL)                           \
  X(RS485, TevRS485DLLSetupReason, 8, (char* text, int32_t capacity), OPTIONAL)                    \
  X(KEY, TevKeySetupReason, 8, (char* text, int32_t capacity), OPTIONAL)
/* clang-format on */

#define KAPREL_DECLARE_ENTRY_POINT(family, name, bytes, parameters, need) \
  int32_t KAPREL_BACKEND_CALL name parameters;
KAPREL_BACKEND_ENTRY_POINTS(KAPREL_DECLARE_ENTRY_POINT)
#undef KAPREL_DECLARE_ENTRY_POINT

#ifdef __cplusplus
}
#endif

#endif /* KAPREL_BACKEND_H */

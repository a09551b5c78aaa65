// The bench file: which device of a real bench each name in a script stands for. One text file,
// named by KAPREL_BENCH, read by each back-end library at its first call. Fixed tables: reading
// it never grows the heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

constexpr size_t kNameSize = 32;  // the size of an IoDefinition's name field
constexpr size_t kPathSize = 256;
constexpr size_t kMaxIos = 256;  // as many as a script can declare
constexpr size_t kMaxOthers = 64;

enum class Table : uint8_t { kCoil, kDiscreteInput, kInputRegister, kHoldingRegister };
enum class Order : uint8_t { kHighFirst, kLowFirst };
enum class Parity : uint8_t { kNone, kEven, kOdd };

struct SerialLine {
  int32_t speed = 9600;
  int32_t dataBits = 8;
  Parity parity = Parity::kNone;
  int32_t stopBits = 1;
  bool rs485 = false;  // the kernel's RS485 mode: the driver switches the transceiver
  bool rtsOnSend = true;
  int32_t delayBeforeMs = 0;
  int32_t delayAfterMs = 0;
};

struct ModbusDevice {
  char name[kNameSize] = {};
  int line = 0;
  bool tcp = true;
  char where[kPathSize] = {};  // host:port or the serial device, as diagnostics name it
  char host[kPathSize] = {};
  char port[8] = {};
  SerialLine serial;
  int32_t timeoutMs = 300;
};

struct IoPoint {
  char name[kNameSize] = {};
  int line = 0;
  bool interrupt = false;
  char deviceName[kNameSize] = {};
  size_t device = 0;  // index into the bench's Modbus devices
  int32_t unit = 1;
  Table table = Table::kCoil;
  int32_t address = 0;
  int32_t count = 0;  // coils or registers; 0: as many as the IO's size needs
  Order words = Order::kHighFirst;
  Order bytes = Order::kHighFirst;
};

struct SerialNet {
  char name[kNameSize] = {};
  int line = 0;
  char device[kPathSize] = {};
  SerialLine serial;
};

struct FileMemory {
  char name[kNameSize] = {};
  int line = 0;
  char path[kPathSize] = {};
  int64_t offset = 0;
};

struct Clock {
  char name[kNameSize] = {};
  int line = 0;
  char device[kPathSize] = {};
};

struct CanNet {
  char name[kNameSize] = {};
  int line = 0;
  char interface[kNameSize] = {};
};

template <typename T, size_t N>
struct Entries {
  T items[N];
  size_t count = 0;
  static constexpr size_t kCapacity = N;
};

struct Bench {
  Entries<ModbusDevice, kMaxOthers> devices;
  Entries<IoPoint, kMaxIos> ios;  // IO points and interrupts: the IO library finds both by name
  Entries<SerialNet, kMaxOthers> nets;
  Entries<FileMemory, kMaxOthers> memories;
  Entries<Clock, kMaxOthers> clocks;
  Entries<CanNet, kMaxOthers> cans;
};

// Reads the file at `path` into `bench`. On the first mistake, leaves "<path>:<line>: <what is
// wrong>" in `error` and answers false.
bool Read(const char* path, Bench* bench, char* error, size_t errorSize);

// This library's bench, read at the first call from the file KAPREL_BENCH names (empty without
// it). Null when the file cannot be read or is wrong: its line went to standard error once, and
// errno is KAPREL_SETUP_FAULT, since the bench is not set up, with that line as the reason.
const Bench* Get();

// What the family's ...SetupReason entry point answers: the reason for the calling thread's last
// call that found the bench not set up, the line written on standard error for it (or that would
// have been, see KeepUnknown), into text as kaprel/backend.h says; 0 when there was none.
int32_t CopySetupReason(char* text, int32_t capacity);

// The file KAPREL_BENCH names, or null.
const char* FileName();

bool SameName(const char* a, const char* b);

// The entry named `name` (ignoring case), or null.
template <typename T, size_t N>
const T* Find(const Entries<T, N>& entries, const char* name) {
  for (size_t i = 0; i < entries.count; ++i) {
    if (SameName(entries.items[i].name, name)) return &entries.items[i];
  }
  return nullptr;
}

// One line on standard error, "<name>: <device>: <reason>", in one write: the bench's own
// account of a device it cannot open or reach, beside what Kaprel writes.
void Report(const char* name, const char* device, const char* reason);

// Reports the system's reason `error` for `name` on `device`, after the step that failed when
// there is one ("cannot read the time: ..."), and leaves `error` in errno.
void ReportFailure(const char* name, const char* device, const char* step, int error);

// Reports that `name` has no line in the bench file (or that there is none) and leaves
// KAPREL_SETUP_FAULT in errno: a script's name that the bench does not map is a bench not set up
// for the script, not a device that failed.
void ReportUnknown(const char* name);

// The same for a call that says nothing on standard error (a name already reported): the reason
// is kept, errno set.
void KeepUnknown(const char* name);

}  // namespace bench

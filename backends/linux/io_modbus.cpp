// The IO library on Modbus: each IO point and interrupt is a coil, discrete input, input
// register or holding register of a Modbus device (TCP, or RTU on a serial line), as the bench
// file says. A probe reads the point; its sample counter advances when the value differs from
// the one read before, so WAITIO waits for a change and XWAITIO for a change to a value.
#include <modbus.h>
#include <time.h>

#include <cerrno>

#include "bench_file.h"
#include "kaprel/backend.h"
#include "serial.h"

namespace {

// After a device left a request unanswered, calls fail at once for this long before the next
// attempt, so that a dead device costs a wait at most one response time per interval.
constexpr int64_t kQuietMs = 1000;

// One per Modbus device of the bench, shared by all its points.
struct Connection {
  modbus_t* context = nullptr;
  bool connected = false;
  int64_t quietUntilMs = 0;
  int quietError = 0;
  int reportedError = 0;  // an outage gives one line, not one per poll
};

// One per IO point or interrupt of the bench.
struct Point {
  int32_t size = 0;
  bool connected = false;
  bool seen = false;  // a value was read since the connect
  uint32_t value = 0;
  int32_t counter = 0;
};

Connection connections[bench::kMaxOthers];
Point points[bench::kMaxIos];

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool IsBits(bench::Table table) {
  return table == bench::Table::kCoil || table == bench::Table::kDiscreteInput;
}

bool IsWritable(bench::Table table) {
  return table == bench::Table::kCoil || table == bench::Table::kHoldingRegister;
}

// Coils or registers behind the point: as the bench says, else one coil, or as many registers
// as the IO's bytes fill.
int Count(const bench::IoPoint& io, int32_t size) {
  if (io.count > 0) return io.count;
  return IsBits(io.table) || size <= 2 ? 1 : 2;
}

uint32_t SizeMask(int32_t size) {
  return size >= 1 && size <= 3 ? (1u << (8 * size)) - 1 : 0xFFFFFFFFu;
}

uint16_t Swapped(uint16_t word, bench::Order bytes) {
  return bytes == bench::Order::kHighFirst ? word : static_cast<uint16_t>(word << 8 | word >> 8);
}

uint32_t FromRegisters(const uint16_t* registers, int count, const bench::IoPoint& io) {
  const uint32_t first = Swapped(registers[0], io.bytes);
  if (count == 1) return first;
  const uint32_t second = Swapped(registers[1], io.bytes);
  return io.words == bench::Order::kHighFirst ? first << 16 | second : second << 16 | first;
}

void ToRegisters(uint32_t value, int count, const bench::IoPoint& io, uint16_t* registers) {
  const uint16_t high = static_cast<uint16_t>(value >> 16);
  const uint16_t low = static_cast<uint16_t>(value);
  if (count == 1) {
    registers[0] = Swapped(low, io.bytes);
    return;
  }
  const bool highFirst = io.words == bench::Order::kHighFirst;
  registers[0] = Swapped(highFirst ? high : low, io.bytes);
  registers[1] = Swapped(highFirst ? low : high, io.bytes);
}

// The device answered with an exception: the connection itself is fine.
bool IsException(int error) {
  return error > MODBUS_ENOBASE && error <= EMBXGTAR;
}

void Report(Connection& c, const char* name, const bench::ModbusDevice& device, int error) {
  bench::Report(name, device.where, modbus_strerror(error));
  c.reportedError = error;
  errno = error;
}

// Records a failed call: a connection that did not answer right is closed, to be opened again
// at the next call. The error is reported when it is news, or always when `report` says so.
void Failed(Connection& c, const char* name, const bench::ModbusDevice& device, bool report) {
  const int error = errno;
  if (!IsException(error)) {
    modbus_close(c.context);
    c.connected = false;
    if (error == ETIMEDOUT) {
      c.quietUntilMs = NowMs() + kQuietMs;
      c.quietError = error;
    }
  }
  if (report || error != c.reportedError) Report(c, name, device, error);
  errno = error;
}

modbus_t* NewContext(const bench::ModbusDevice& device) {
  if (device.tcp) return modbus_new_tcp_pi(device.host, device.port);
  const char parities[] = {'N', 'E', 'O'};
  return modbus_new_rtu(device.where, device.serial.speed,
                        parities[static_cast<int>(device.serial.parity)], device.serial.dataBits,
                        device.serial.stopBits);
}

// The device's connection, opened when it is not; null with errno when it cannot be reached.
modbus_t* Reach(const bench::Bench& bench, size_t index, const char* name, bool report) {
  Connection& c = connections[index];
  const bench::ModbusDevice& device = bench.devices.items[index];
  if (c.connected) return c.context;
  if (NowMs() < c.quietUntilMs) {
    if (report) Report(c, name, device, c.quietError);
    errno = c.quietError;
    return nullptr;
  }
  if (c.context == nullptr) {
    c.context = NewContext(device);
    if (c.context == nullptr) {
      bench::ReportFailure(name, device.where, nullptr, errno);
      return nullptr;
    }
    const uint32_t ms = static_cast<uint32_t>(device.timeoutMs);
    modbus_set_response_timeout(c.context, ms / 1000, ms % 1000 * 1000);
    modbus_set_byte_timeout(c.context, ms / 1000, ms % 1000 * 1000);
  }
  if (modbus_connect(c.context) != 0) {
    Failed(c, name, device, report);
    return nullptr;
  }
  if (!device.tcp && device.serial.rs485 &&
      !linux_bench::SetRs485Mode(modbus_get_socket(c.context), device.serial)) {
    const int error = errno;
    modbus_close(c.context);
    bench::ReportFailure(name, device.where, "cannot switch to RS485 mode", error);
    return nullptr;
  }
  c.connected = true;
  return c.context;
}

int ReadTable(modbus_t* context, const bench::IoPoint& io, int count, uint32_t* value) {
  uint8_t bits[32] = {};
  uint16_t registers[2] = {};
  int read = -1;
  switch (io.table) {
    case bench::Table::kCoil:
      read = modbus_read_bits(context, io.address, count, bits);
      break;
    case bench::Table::kDiscreteInput:
      read = modbus_read_input_bits(context, io.address, count, bits);
      break;
    case bench::Table::kInputRegister:
      read = modbus_read_input_registers(context, io.address, count, registers);
      break;
    case bench::Table::kHoldingRegister:
      read = modbus_read_registers(context, io.address, count, registers);
      break;
  }
  if (read != count) return -1;
  *value = 0;
  if (!IsBits(io.table)) {
    *value = FromRegisters(registers, count, io);
  } else {
    for (int i = 0; i < count; ++i)
      *value |= static_cast<uint32_t>(bits[i] != 0) << i;
  }
  return 0;
}

// Answers how many coils or registers were written, or -1.
int WriteTable(modbus_t* context, const bench::IoPoint& io, int count, uint32_t value) {
  if (io.table == bench::Table::kCoil) {
    if (count == 1) return modbus_write_bit(context, io.address, static_cast<int>(value & 1));
    uint8_t bits[32] = {};
    for (int i = 0; i < count; ++i)
      bits[i] = static_cast<uint8_t>(value >> i & 1);
    return modbus_write_bits(context, io.address, count, bits);
  }
  uint16_t registers[2] = {};
  ToRegisters(value, count, io, registers);
  if (count == 1) return modbus_write_register(context, io.address, registers[0]);
  return modbus_write_registers(context, io.address, count, registers);
}

// Reads the point and counts a new sample when the value changed; false with errno on failure.
bool Sample(const bench::Bench& bench, size_t index, bool report) {
  const bench::IoPoint& io = bench.ios.items[index];
  Point& p = points[index];
  modbus_t* context = Reach(bench, io.device, io.name, report);
  if (context == nullptr) return false;
  modbus_set_slave(context, io.unit);
  uint32_t value = 0;
  if (ReadTable(context, io, Count(io, p.size), &value) != 0) {
    Failed(connections[io.device], io.name, bench.devices.items[io.device], report);
    return false;
  }
  connections[io.device].reportedError = 0;
  value &= SizeMask(p.size);
  if (p.seen && value != p.value) ++p.counter;
  p.seen = true;
  p.value = value;
  return true;
}

// The index of the point named as `io` is, or -1 with errno.
int IndexOf(const bench::Bench* bench, const IoDefinition* io, bool report) {
  if (bench == nullptr) return -1;
  const bench::IoPoint* point = bench::Find(bench->ios, io->name);
  if (point == nullptr) {
    if (report) {
      bench::ReportUnknown(io->name);
    } else {
      bench::KeepUnknown(io->name);
    }
    return -1;
  }
  return static_cast<int>(point - bench->ios.items);
}

}  // namespace

extern "C" {

// Connects an IO point (or an interrupt, with size 0): its first read is the value that later
// samples are compared with.
int32_t IoConnectDLL(IoDefinition* io, int32_t size) {
  const bench::Bench* bench = bench::Get();
  const int index = IndexOf(bench, io, true);
  if (index < 0) return -1;
  Point& p = points[index];
  p = Point{};
  p.size = size;
  if (!Sample(*bench, static_cast<size_t>(index), true)) return -1;
  p.connected = true;
  return index + 1;
}

int32_t IoProbeActivateDLL(IoDefinition* io, int32_t) {
  return IndexOf(bench::Get(), io, false) >= 0 ? 1 : 0;
}

int32_t IoReadProbeDLL(IoDefinition* io, IoProbe* probe, int32_t) {
  const bench::Bench* bench = bench::Get();
  const int index = IndexOf(bench, io, false);
  if (index < 0 || !Sample(*bench, static_cast<size_t>(index), false)) return 0;
  const Point& p = points[index];
  *probe = IoProbe{};
  probe->sampleCounter = p.counter;
  for (int i = 0; i < 4; ++i)
    probe->data[i] = static_cast<uint8_t>(p.value >> (8 * i));
  return 1;
}

int32_t IoWriteDLL(int32_t handle, uint8_t* data, int32_t size) {
  const bench::Bench* bench = bench::Get();
  if (bench == nullptr) return 0;
  if (handle < 1 || static_cast<size_t>(handle) > bench->ios.count ||
      !points[handle - 1].connected) {
    errno = EBADF;
    return 0;
  }
  const bench::IoPoint& io = bench->ios.items[handle - 1];
  const bench::ModbusDevice& device = bench->devices.items[io.device];
  if (!IsWritable(io.table)) {
    bench::ReportFailure(io.name, device.where, "an input cannot be written", EPERM);
    return 0;
  }
  uint32_t value = 0;
  for (int i = 0; i < 4 && i < size; ++i)
    value |= static_cast<uint32_t>(data[i]) << (8 * i);
  modbus_t* context = Reach(*bench, io.device, io.name, true);
  if (context == nullptr) return 0;
  modbus_set_slave(context, io.unit);
  const int count = Count(io, size);
  if (WriteTable(context, io, count, value) != count) {
    Failed(connections[io.device], io.name, device, true);
    return 0;
  }
  return 1;
}

int32_t IoSetupReasonDLL(char* text, int32_t capacity) {
  return bench::CopySetupReason(text, capacity);
}

}  // extern "C"

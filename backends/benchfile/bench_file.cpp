/*
 * Turns the text file named by KAPREL_BENCH into one process-wide Bench and keeps the reason when
 * that fails. Get has Read run once; Read splits each line into words, ParseLine finds its keyword
 * in kKinds, and that parser claims a table entry with NewEntry and hands the key=value words to
 * ParseOptions. ResolveDevices runs after the last line, so an io line may stand above the modbus
 * line it names. Parsers write the first mistake into the Line's error buffer and answer false,
 * which ends the reading. The remaining functions write device lines to standard error and set
 * errno for the back-ends.
 */
#include "bench_file.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kaprel/backend.h"

namespace bench {

namespace {

// Counts the characters before the newline; the buffer in Read is two larger, for the newline and
// the terminating 0.
constexpr size_t kMaxLine = 512;
// The fullest valid line, modbus rtu with its eight serial options and timeout, has 13 words.
constexpr size_t kMaxWords = 24;

// One line of the file, split into words, and where its mistake is written.
struct Line {
  const char* path;
  int number;
  // These point into Read's text buffer, so they hold until the next line is read; what must last
  // is copied into the entry.
  char* words[kMaxWords];
  // kMaxWords + 1 marks a line with too many words; the extra word is not stored.
  size_t count;
  char* error;
  size_t errorSize;

  // Answers false in all cases, so that a parser can write "return line.Fail(...)". The format
  // attribute counts from 2 because the hidden this is argument 1.
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    int used = std::snprintf(error, errorSize, "%s:%d: ", path, number);
    // When the prefix alone fills the buffer, its cut-off text stays as the message; going on
    // would make the size subtraction below wrap around.
    if (used < 0 || static_cast<size_t>(used) >= errorSize) return false;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error + used, errorSize - static_cast<size_t>(used), format, args);
    va_end(args);
    return false;
  }
};

// Base 0 lets the file write hexadecimal and octal: "0x10" is 16 and "010" is 8. A sign is refused
// up front, so results are never negative. `value` is written only on success.
bool ParseInteger(const char* text, int64_t* value) {
  if (*text == '\0' || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an older error would otherwise look
  // like one of this number.
  errno = 0;
  const long long parsed = std::strtoll(text, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *value = parsed;
  return true;
}

// Refuses a text that is too long instead of cutting it, since a shortened name or path could mean
// something else. A 32-byte name field takes at most 31 characters.
bool CopyText(Line& line, const char* what, const char* text, char* target, size_t size) {
  const size_t length = std::strlen(text);
  if (length >= size)
    return line.Fail("bad %s \"%s\" (at most %zu characters)", what, text, size - 1);
  std::memcpy(target, text, length + 1);
  return true;
}

// "<prefix><n>", as scripts name nets: RS485_NET1, CAN2.
bool IsNetName(const char* name, const char* prefix) {
  const size_t length = std::strlen(prefix);
  // The prefix ignores case, as the lookup of names does, and at least one digit must follow:
  // "can1" passes, "CAN" does not.
  if (strncasecmp(name, prefix, length) != 0 || name[length] == '\0') return false;
  for (const char* c = name + length; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// An option of a line, key=value: a number in a range, or one of some words (its index).
struct Option {
  // One row describes one key. ApplyOption checks the value and then calls `set`, so a setter
  // receives values that already passed the row's checks.
  const char* key;
  const char* const* words;  // null for a number
  // The two bounds are inclusive, and are not looked at when `words` is set.
  int64_t min;
  int64_t max;
  bool (*valid)(int64_t);  // a further check of a number, or null
  // Casts `entry` to the type its table is written for; nothing checks that the OptionSet carries
  // that type.
  void (*set)(void* entry, int64_t value);
};

// Options of one table that apply to one entry.
struct OptionSet {
  // Pairs a table with the object its setters change. A modbus rtu line uses two: the serial keys
  // change device->serial, timeout changes the device itself.
  const Option* options;
  size_t count;
  void* entry;
};

// The index of a word is cast straight to the enum, so the order must stay that of Parity. The
// closing null ends the searches in WordIndex and JoinWords.
const char* const kParities[] = {"none", "even", "odd", nullptr};
const char* const kOnOff[] = {"off", "on", nullptr};
// Index 1 sets rtsOnSend to true, so "on-send" has to stay second.
const char* const kRts[] = {"after-send", "on-send", nullptr};
// Same order as the enum Order; used for the words= and the bytes= option.
const char* const kOrders[] = {"high-first", "low-first", nullptr};
// Same order as the enum Table, to which ParseIoPoint casts the index.
const char* const kTables[] = {"coil", "discrete-input", "input-register", "holding-register",
                               nullptr};
// ParseModbus takes index 0 as TCP.
const char* const kTransports[] = {"tcp", "rtu", nullptr};

// Narrows the range in the option row to exact rates: 12345 lies between 50 and 4000000 but is
// refused here.
bool StandardSpeed(int64_t speed) {
  static const int64_t speeds[] = {
      50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
      2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
      576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
  for (int64_t s : speeds) {
    if (s == speed) return true;
  }
  return false;
}

// The entry must be the SerialLine itself, not the ModbusDevice or SerialNet that contains it.
SerialLine& SerialOf(void* entry) {
  return *static_cast<SerialLine*>(entry);
}

// Shared by rs485 lines and modbus rtu lines. The bounds fit in 32 bits, so the casts in the
// setters lose nothing.
const Option kSerialOptions[] = {
    {"speed", nullptr, 50, 4000000, StandardSpeed,
     [](void* e, int64_t v) { SerialOf(e).speed = static_cast<int32_t>(v); }},
    {"bits", nullptr, 5, 8, nullptr,
     [](void* e, int64_t v) { SerialOf(e).dataBits = static_cast<int32_t>(v); }},
    {"parity", kParities, 0, 0, nullptr,
     [](void* e, int64_t v) { SerialOf(e).parity = static_cast<Parity>(v); }},
    {"stop", nullptr, 1, 2, nullptr,
     [](void* e, int64_t v) { SerialOf(e).stopBits = static_cast<int32_t>(v); }},
    {"rs485", kOnOff, 0, 0, nullptr, [](void* e, int64_t v) { SerialOf(e).rs485 = v != 0; }},
    {"rts", kRts, 0, 0, nullptr, [](void* e, int64_t v) { SerialOf(e).rtsOnSend = v != 0; }},
    {"delay-before", nullptr, 0, 1000, nullptr,
     [](void* e, int64_t v) { SerialOf(e).delayBeforeMs = static_cast<int32_t>(v); }},
    {"delay-after", nullptr, 0, 1000, nullptr,
     [](void* e, int64_t v) { SerialOf(e).delayAfterMs = static_cast<int32_t>(v); }},
};

// Kept apart from the serial options because timeout also applies to TCP devices, where speed= is
// an unknown option.
const Option kDeviceOptions[] = {
    {"timeout", nullptr, 1, 60000, nullptr,
     [](void* e, int64_t v) {
       static_cast<ModbusDevice*>(e)->timeoutMs = static_cast<int32_t>(v);
     }},
};

IoPoint& IoOf(void* entry) {
  return *static_cast<IoPoint*>(entry);
}

// count= allows 32 here, one coil or input for each bit of a value; ParseIoPoint lowers the limit
// to 2 for registers. Since count=0 is refused, 0 in an entry means that the line gave no count.
const Option kIoOptions[] = {
    {"unit", nullptr, 0, 255, nullptr,
     [](void* e, int64_t v) { IoOf(e).unit = static_cast<int32_t>(v); }},
    {"count", nullptr, 1, 32, nullptr,
     [](void* e, int64_t v) { IoOf(e).count = static_cast<int32_t>(v); }},
    {"words", kOrders, 0, 0, nullptr,
     [](void* e, int64_t v) { IoOf(e).words = static_cast<Order>(v); }},
    {"bytes", kOrders, 0, 0, nullptr,
     [](void* e, int64_t v) { IoOf(e).bytes = static_cast<Order>(v); }},
};

const Option kMemoryOptions[] = {
    {"offset", nullptr, 0, INT64_C(0x7FFFFFFFFFFF), nullptr,
     [](void* e, int64_t v) { static_cast<FileMemory*>(e)->offset = v; }},
};

template <size_t N>
constexpr OptionSet Options(const Option (&options)[N], void* entry) {
  return OptionSet{options, N, entry};
}

// The index of `text` among `words`, or -1.
int64_t WordIndex(const char* const* words, const char* text) {
  // Compares case exactly, unlike the lookup of names: "parity=Even" is refused.
  for (int64_t i = 0; words[i] != nullptr; ++i) {
    if (std::strcmp(words[i], text) == 0) return i;
  }
  return -1;
}

// "a, b or c", for error texts.
void JoinWords(const char* const* words, char* out, size_t size) {
  out[0] = '\0';
  for (size_t i = 0; words[i] != nullptr; ++i) {
    // Looking one word ahead is possible because the list ends in null. kParities gives "none,
    // even or odd".
    const char* separator = i == 0 ? "" : words[i + 1] == nullptr ? " or " : ", ";
    // strncat adds a 0 beyond the length it is given, hence the 1 held back; a list that does not
    // fit is cut.
    std::strncat(out, separator, size - std::strlen(out) - 1);
    std::strncat(out, words[i], size - std::strlen(out) - 1);
  }
}

bool ParseChoice(Line& line, const char* what, const char* const* words, const char* text,
                 int64_t* value) {
  *value = WordIndex(words, text);
  if (*value >= 0) return true;
  // The longest list, that of kTables, joins to 56 characters.
  char allowed[128];
  JoinWords(words, allowed, sizeof allowed);
  return line.Fail("bad %s \"%s\" (%s)", what, text, allowed);
}

bool ParseNumber(Line& line, const char* what, const char* text, int64_t min, int64_t max,
                 int64_t* value) {
  // `value` is read only after ParseInteger has filled it; it can hold an out-of-range number when
  // this fails.
  if (ParseInteger(text, value) && *value >= min && *value <= max) return true;
  return line.Fail("bad %s \"%s\" (%lld to %lld)", what, text, static_cast<long long>(min),
                   static_cast<long long>(max));
}

// The entry is changed as the last step, after the word, range and extra checks have passed.
bool ApplyOption(Line& line, const Option& option, void* entry, const char* value) {
  int64_t number = 0;
  if (option.words != nullptr) {
    if (!ParseChoice(line, option.key, option.words, value, &number)) return false;
  } else if (!ParseNumber(line, option.key, value, option.min, option.max, &number)) {
    return false;
  } else if (option.valid != nullptr && !option.valid(number)) {
    return line.Fail("bad %s \"%s\"", option.key, value);
  }
  option.set(entry, number);
  return true;
}

// The words from `first` on are key=value options of the given sets, each at most once.
bool ParseOptions(Line& line, size_t first, const OptionSet* sets, size_t setCount) {
  for (size_t w = first; w < line.count; ++w) {
    char* word = line.words[w];
    char* equals = std::strchr(word, '=');
    // Refuses "speed" and "=9600". An empty value as in "speed=" gets past this and fails when its
    // value is parsed.
    if (equals == nullptr || equals == word)
      return line.Fail("bad option \"%s\" (key=value)", word);
    *equals = '\0';
    // Earlier words were already cut at their "=", so each is now a bare key and a plain compare
    // finds the repeat, even with another value.
    for (size_t earlier = first; earlier < w; ++earlier) {
      if (std::strcmp(line.words[earlier], word) == 0) {
        return line.Fail("option \"%s\" is given twice", word);
      }
    }
    const Option* found = nullptr;
    void* entry = nullptr;
    // The first match ends both loops, so a key present in two sets would go to the earlier one.
    for (size_t s = 0; s < setCount && found == nullptr; ++s) {
      for (size_t i = 0; i < sets[s].count && found == nullptr; ++i) {
        if (std::strcmp(sets[s].options[i].key, word) == 0) {
          found = &sets[s].options[i];
          entry = sets[s].entry;
        }
      }
    }
    if (found == nullptr) return line.Fail("unknown option \"%s\"", word);
    // The value still stands behind the 0 that replaced the "=".
    if (!ApplyOption(line, *found, entry, equals + 1)) return false;
  }
  return true;
}

// A new entry named by the line's second word, unless the name is taken in `entries` (and, for
// IO points, interrupts share one name space).
template <typename T, size_t N>
T* NewEntry(Line& line, Entries<T, N>& entries, const char* kind) {
  const char* name = line.words[1];
  // Find ignores case, so "Pump" and "pump" are the same name.
  if (const T* earlier = Find(entries, name)) {
    line.Fail("\"%s\" is defined twice (first on line %d)", name, earlier->line);
    return nullptr;
  }
  if (entries.count == N) {
    line.Fail("too many %s lines (at most %zu)", kind, N);
    return nullptr;
  }
  T& entry = entries.items[entries.count];
  // Read resets only the counts, so the slot may hold an entry of an earlier read; this puts the
  // defaults back.
  entry = T{};
  entry.line = line.number;
  if (!CopyText(line, "name", name, entry.name, sizeof entry.name)) return nullptr;
  // Counted once the name fits, but before the caller fills in the rest. If a later field is
  // wrong, the half-filled entry stays in the table and Read answers false.
  ++entries.count;
  return &entry;
}

// modbus <name> tcp <host>[:<port>] [timeout=<ms>]
// modbus <name> rtu <serial device> [serial options] [timeout=<ms>]
bool ParseModbus(Line& line, Bench& bench) {
  ModbusDevice* device = NewEntry(line, bench.devices, "modbus");
  if (device == nullptr) return false;
  int64_t transport = 0;
  // Indexing words up to 3 needs no check here: ParseLine has compared the word count with the
  // form in kKinds.
  if (!ParseChoice(line, "transport", kTransports, line.words[2], &transport)) return false;
  device->tcp = transport == 0;
  if (!CopyText(line, "device", line.words[3], device->where, sizeof device->where)) return false;
  if (device->tcp) {
    // `where` keeps the text as written for diagnostics, while `host` is cut below. Both fields
    // have kPathSize bytes.
    std::memcpy(device->host, device->where, sizeof device->host);
    // The registered Modbus TCP port, kept when the line gives none.
    std::strcpy(device->port, "502");
    char* colon = std::strrchr(device->host, ':');
    // Only a colon after the closing bracket starts a port: "[::1]:1502" has one, "[::1]" does
    // not. An IPv6 address needs the brackets, since its last colon would otherwise count as the
    // separator.
    if (colon != nullptr && std::strchr(device->host, ']') < colon) {
      int64_t port = 0;
      if (!ParseNumber(line, "port", colon + 1, 1, 65535, &port)) return false;
      // Printed again from the number, so that "0x1F6" is stored as the decimal "502".
      std::snprintf(device->port, sizeof device->port, "%lld", static_cast<long long>(port));
      *colon = '\0';
    }
    if (device->host[0] == '[') {  // [::1]:502
      const size_t length = std::strlen(device->host);
      if (length < 3 || device->host[length - 1] != ']') {
        return line.Fail("bad host \"%s\"", device->host);
      }
      // Drops the brackets: "[::1]" has length 5, so 3 characters move down and the 0 goes to
      // index 3.
      std::memmove(device->host, device->host + 1, length - 2);
      device->host[length - 2] = '\0';
    }
    // Catches ":502", which leaves no host; the message shows `where` because `host` is empty by
    // now.
    if (device->host[0] == '\0') return line.Fail("bad host \"%s\"", device->where);
    const OptionSet sets[] = {Options(kDeviceOptions, device)};
    return ParseOptions(line, 4, sets, 1);
  }
  // Set before ParseOptions, so that speed= and parity= on the line override them. An rs485 net
  // keeps the defaults of SerialLine instead, 9600 baud and no parity.
  device->serial.speed = 19200;  // the Modbus serial line's default: 19200 baud, even parity
  device->serial.parity = Parity::kEven;
  const OptionSet sets[] = {Options(kSerialOptions, &device->serial),
                            Options(kDeviceOptions, device)};
  return ParseOptions(line, 4, sets, 2);
}

// io <name> <device> <table> <address> [unit=] [count=] [words=] [bytes=]; interrupts alike.
bool ParseIoPoint(Line& line, Bench& bench, bool interrupt) {
  // IO points and interrupts fill the same table, so its 256 places are shared between them.
  IoPoint* io = NewEntry(line, bench.ios, interrupt ? "interrupt" : "io");
  if (io == nullptr) return false;
  io->interrupt = interrupt;
  // Kept as text for now; ResolveDevices turns it into an index once all modbus lines are known.
  if (!CopyText(line, "device", line.words[2], io->deviceName, sizeof io->deviceName)) return false;
  int64_t value = 0;
  if (!ParseChoice(line, "table", kTables, line.words[3], &value)) return false;
  io->table = static_cast<Table>(value);
  if (!ParseNumber(line, "address", line.words[4], 0, 65535, &value)) return false;
  io->address = static_cast<int32_t>(value);
  const OptionSet sets[] = {Options(kIoOptions, io)};
  // The count is known only after the options, so the register limit is checked below and not in
  // the option row.
  if (!ParseOptions(line, 5, sets, 1)) return false;
  const bool registers = io->table == Table::kInputRegister || io->table == Table::kHoldingRegister;
  // Two 16-bit registers fill the 32-bit value of a point, and the IO library's register buffers
  // hold two.
  if (registers && io->count > 2) {
    return line.Fail("bad count \"%d\" (1 or 2 registers)", static_cast<int>(io->count));
  }
  return true;
}

bool ParseIo(Line& line, Bench& bench) {
  return ParseIoPoint(line, bench, false);
}

bool ParseInterrupt(Line& line, Bench& bench) {
  return ParseIoPoint(line, bench, true);
}

// rs485 RS485_NET<n> <serial device> [serial options]
bool ParseRs485(Line& line, Bench& bench) {
  // Checked before NewEntry, so a wrong net name takes no place in the table.
  if (!IsNetName(line.words[1], "RS485_NET")) {
    return line.Fail("bad net name \"%s\" (RS485_NET<n>)", line.words[1]);
  }
  SerialNet* net = NewEntry(line, bench.nets, "rs485");
  if (net == nullptr) return false;
  if (!CopyText(line, "device", line.words[2], net->device, sizeof net->device)) return false;
  const OptionSet sets[] = {Options(kSerialOptions, &net->serial)};
  return ParseOptions(line, 3, sets, 1);
}

// memory <name> <file> [offset=<bytes>]
bool ParseMemory(Line& line, Bench& bench) {
  FileMemory* memory = NewEntry(line, bench.memories, "memory");
  if (memory == nullptr) return false;
  if (!CopyText(line, "file", line.words[2], memory->path, sizeof memory->path)) return false;
  const OptionSet sets[] = {Options(kMemoryOptions, memory)};
  return ParseOptions(line, 3, sets, 1);
}

// rtc <name> <device>
bool ParseRtc(Line& line, Bench& bench) {
  Clock* clock = NewEntry(line, bench.clocks, "rtc");
  if (clock == nullptr) return false;
  if (!CopyText(line, "device", line.words[2], clock->device, sizeof clock->device)) return false;
  // With no option sets, a further word on the line is an error, except a comment.
  return ParseOptions(line, 3, nullptr, 0);
}

// can CAN<n> <interface>
bool ParseCan(Line& line, Bench& bench) {
  if (!IsNetName(line.words[1], "CAN")) {
    return line.Fail("bad net name \"%s\" (CAN<n>)", line.words[1]);
  }
  CanNet* net = NewEntry(line, bench.cans, "can");
  if (net == nullptr) return false;
  // The limit is 16, not the size of the field, so an interface name has at most 15 characters.
  if (!CopyText(line, "interface", line.words[2], net->interface, 16)) return false;
  return ParseOptions(line, 3, nullptr, 0);
}

struct Kind {
  const char* keyword;
  // Its word count is what ParseLine demands, and the parsers index words relying on it. A new
  // fixed field must be added here and in the parser's indexes, including where its options begin.
  const char* form;  // its fixed fields, which name what is missing
  bool (*parse)(Line&, Bench&);
};

const Kind kKinds[] = {
    {"modbus", "modbus <name> tcp|rtu <device>", ParseModbus},
    {"io", "io <name> <device> <table> <address>", ParseIo},
    {"interrupt", "interrupt <name> <device> <table> <address>", ParseInterrupt},
    {"rs485", "rs485 <net> <device>", ParseRs485},
    {"memory", "memory <name> <file>", ParseMemory},
    {"rtc", "rtc <name> <device>", ParseRtc},
    {"can", "can <net> <interface>", ParseCan},
};

// The n-th word of a kind's form (0 is the keyword), copied into `out`.
void FormWord(const char* form, size_t n, char* out, size_t size) {
  // `n` must be below FormLength(form), since the search for the next blank is not checked. In
  // "rtc <name> <device>", 2 gives "<device>".
  const char* at = form;
  for (size_t i = 0; i < n; ++i) {
    at = std::strchr(at, ' ') + 1;
  }
  const char* end = std::strchr(at, ' ');
  const size_t length = end == nullptr ? std::strlen(at) : static_cast<size_t>(end - at);
  std::snprintf(out, size, "%.*s", static_cast<int>(length), at);
}

size_t FormLength(const char* form) {
  // Counts blanks plus one, so a form needs single blanks and no blank inside a placeholder.
  size_t words = 1;
  for (const char* c = form; *c != '\0'; ++c) {
    if (*c == ' ') ++words;
  }
  return words;
}

bool ParseLine(Line& line, Bench& bench) {
  for (const Kind& kind : kKinds) {
    if (std::strcmp(kind.keyword, line.words[0]) != 0) continue;
    const size_t needed = FormLength(kind.form);
    if (line.count < needed) {
      char missing[32];
      // The keyword is word 0, so the count is also the index of the first missing word: "io pump
      // plc" has 3 words and lacks "<table>".
      FormWord(kind.form, line.count, missing, sizeof missing);
      return line.Fail("missing %s (%s)", missing, kind.form);
    }
    return kind.parse(line, bench);
  }
  return line.Fail("unknown keyword \"%s\"", line.words[0]);
}

// Splits the line into words; a word that begins with "#" starts a comment.
void SplitWords(char* text, Line& line) {
  line.count = 0;
  char* save = nullptr;
  for (char* word = strtok_r(text, " \t\r\n", &save); word != nullptr;
       word = strtok_r(nullptr, " \t\r\n", &save)) {
    // Tested before the limit, so a comment may follow the 24th word. A "#" inside a word, as in
    // "plc#2", is kept.
    if (word[0] == '#') break;
    if (line.count == kMaxWords) {
      line.count = kMaxWords + 1;  // too many: reported by the caller
      break;
    }
    line.words[line.count++] = word;
  }
}

// Every IO point names a Modbus device of the file.
bool ResolveDevices(Bench& bench, const char* path, char* error, size_t errorSize) {
  for (size_t i = 0; i < bench.ios.count; ++i) {
    IoPoint& io = bench.ios.items[i];
    const ModbusDevice* device = Find(bench.devices, io.deviceName);
    if (device == nullptr) {
      // A Line without words, made so that Fail names the line of the IO point rather than the end
      // of the file.
      Line line{path, io.line, {}, 0, error, errorSize};
      return line.Fail("no modbus line defines \"%s\"", io.deviceName);
    }
    // The IO library uses this index for its own connection table too, so points of one device
    // share a connection.
    io.device = static_cast<size_t>(device - bench.devices.items);
  }
  return true;
}

// Filled once by Get, which hands out const pointers to it; static storage keeps the large tables
// off the stack.
Bench loaded;

// A mistake of the file: its name, the line's number, and what is wrong with a word of it.
constexpr size_t kErrorSize = kPathSize + 256;
// "<name>: <device>: <reason>" and its 0: what a library says of one device.
constexpr size_t kDeviceLineSize = kNameSize + kPathSize + 159;

// Why the calling thread's last call found the bench not set up, as Kaprel may ask right after
// (the finishing thread of an interrupted run may call while the run's thread is in a call).
thread_local char setupReason[kErrorSize];

// Keeps the reason and leaves the setup-fault code in errno.
void KeepSetupReason(const char* reason) {
  std::snprintf(setupReason, sizeof setupReason, "%s", reason);
  // Set last, because snprintf may change errno.
  errno = KAPREL_SETUP_FAULT;
}

// One line on standard error, in one write.
void WriteLine(const char* text) {
  // Text and newline go out in one call, so another thread's output does not come between them.
  // writev only reads the buffers, which is why the const_cast does no harm.
  iovec parts[] = {{const_cast<char*>(text), std::strlen(text)}, {const_cast<char*>("\n"), 1}};
  ssize_t ignored = ::writev(STDERR_FILENO, parts, 2);
  (void)ignored;
}

// Taking the array by reference keeps its size in the type, so sizeof gives the whole buffer and
// not a pointer's size.
void DeviceLine(const char* name, const char* device, const char* reason,
                char (&text)[kDeviceLineSize]) {
  std::snprintf(text, sizeof text, "%s: %s: %s", name, device, reason);
}

void NoteUnknown(const char* name, bool write) {
  char text[kDeviceLineSize];
  if (FileName() == nullptr) {
    DeviceLine(name, "KAPREL_BENCH", "not set, so no bench file defines it", text);
  } else {
    DeviceLine(name, FileName(), "no line defines it", text);
  }
  if (write) WriteLine(text);
  // Kept whether or not the line was written, and after the write, which could change errno.
  KeepSetupReason(text);
}

}  // namespace

bool SameName(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

bool Read(const char* path, Bench* bench, char* error, size_t errorSize) {
  // Emptying the counts is enough to forget an earlier read, since lookups stop at them.
  bench->devices.count = bench->ios.count = bench->nets.count = 0;
  bench->memories.count = bench->clocks.count = bench->cans.count = 0;
  // The "e" closes the file on exec, so a child process does not inherit it.
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    std::snprintf(error, errorSize, "%s: %s", path, std::strerror(errno));
    return false;
  }
  char text[kMaxLine + 2];
  Line line{path, 0, {}, 0, error, errorSize};
  bool ok = true;
  while (ok && std::fgets(text, sizeof text, file) != nullptr) {
    ++line.number;
    const size_t length = std::strlen(text);
    // fgets stores up to 513 characters here. 512 and a newline are accepted; 513 without a
    // newline mean that the line goes on.
    if (length > kMaxLine && text[length - 1] != '\n') {
      ok = line.Fail("line too long (at most %zu characters)", kMaxLine);
      break;
    }
    SplitWords(text, line);
    // A blank line or a comment has no words and passes through, still counted in line.number.
    if (line.count > kMaxWords) {
      ok = line.Fail("too many words (at most %zu)", kMaxWords);
    } else if (line.count > 0) {
      ok = ParseLine(line, *bench);
    }
  }
  std::fclose(file);
  // After a mistake the bench keeps the entries read so far, so it is usable only when this
  // answers true.
  return ok && ResolveDevices(*bench, path, error, errorSize);
}

const char* FileName() {
  // An empty variable counts as not set. The text belongs to the environment and is not to be
  // freed.
  const char* path = std::getenv("KAPREL_BENCH");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

const Bench* Get() {
  // The file's mistake, said once on standard error and kept for every call it fails.
  static char error[kErrorSize];
  // The language runs this initializer once, and other threads wait for it. Its result is final:
  // changing the variable or the file later has no effect.
  static const bool ok = [] {
    const char* path = std::getenv("KAPREL_BENCH");
    // Without a file the bench is empty but valid; a name looked up in it is then reported as
    // unknown.
    if (path == nullptr || *path == '\0') return true;
    if (Read(path, &loaded, error, sizeof error)) return true;
    WriteLine(error);
    return false;
  }();
  if (!ok) {
    // Repeated at each failed call, since the reason and errno belong to the calling thread, which
    // may not be the one that read the file.
    KeepSetupReason(error);
    return nullptr;
  }
  return &loaded;
}

int32_t CopySetupReason(char* text, int32_t capacity) {
  if (text == nullptr || capacity <= 0 || setupReason[0] == '\0') return 0;
  std::snprintf(text, static_cast<size_t>(capacity), "%s", setupReason);
  // Measured on the copy, so it is the length after cutting: a capacity of 8 gives at most 7.
  return static_cast<int32_t>(std::strlen(text));
}

void Report(const char* name, const char* device, const char* reason) {
  char text[kDeviceLineSize];
  DeviceLine(name, device, reason, text);
  WriteLine(text);
}

void ReportFailure(const char* name, const char* device, const char* step, int error) {
  char reason[160];
  std::snprintf(reason, sizeof reason, "%s%s%s", step != nullptr ? step : "",
                step != nullptr ? ": " : "", std::strerror(error));
  Report(name, device, reason);
  // Restored after Report, whose formatting and writing may change errno.
  errno = error;
}

void ReportUnknown(const char* name) {
  NoteUnknown(name, true);
}

void KeepUnknown(const char* name) {
  NoteUnknown(name, false);
}

}  // namespace bench

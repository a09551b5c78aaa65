// CAN databases (DBC files): their messages, signals, value names, cycle times and start values,
// read into tables of fixed capacity, and a signal's bits in a frame's payload. Kaprel and the
// simulated bench both read databases: this and physical.h are all of Kaprel the bench links
// (the library kaprel_dbc), so they include nothing of it but base/text.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "script/physical.h"

namespace kaprel {

inline constexpr int kMaxDbcMessages = 8192;
inline constexpr int kMaxDbcSignals = 65536;
inline constexpr int kMaxDbcValueNames = 65536;
inline constexpr int kDbcTextBytes = 4 << 20;  // names, units and value names together
inline constexpr int kMaxDbcNameLength = 128;  // a message's, signal's or unit's text
inline constexpr size_t kMaxDbcFileBytes = size_t{64} << 20;
inline constexpr int kDbcIdSlots = 2 * kMaxDbcMessages;  // the identifier index, a power of two

enum class ByteOrder : uint8_t { kMotorola, kIntel };
enum class SignalType : uint8_t { kInteger, kFloat, kDouble };
enum class MuxRole : uint8_t { kPlain, kMultiplexor, kMultiplexed };

// A text of the pool: [offset, offset + length).
struct DbcText {
  int32_t offset;
  int32_t length;
};

struct DbcSignal {
  DbcText name;
  DbcText unit;
  uint8_t startBit;  // as written: the lowest bit (Intel) or the highest (Motorola)
  uint8_t length;    // 1..64
  ByteOrder order;
  bool isSigned;
  SignalType type;
  MuxRole mux;
  uint64_t muxValue;  // the multiplexor's value that selects a multiplexed signal
  Decimal factor;
  Decimal offset;
  Decimal minimum;
  Decimal maximum;
  uint64_t startBits;  // the start value's raw bits, from the start-value attribute (else 0)
  int32_t firstValueName;
  int32_t valueNameCount;
};

struct DbcMessage {
  DbcText name;
  uint32_t id;
  bool extended;
  uint8_t length;
  int32_t cycleMs;  // the cycle-time attribute, else its default, else 0
  int32_t firstSignal;
  int32_t signalCount;
  int32_t multiplexor;  // index of its multiplexor signal among its own, or -1
};

struct DbcValueName {
  int64_t raw;
  DbcText text;
};

// Every database of the run. Zeroed storage is an empty database; its pages cost nothing until
// files fill them.
struct Database {
  std::array<DbcMessage, kMaxDbcMessages> messages;
  int32_t messageCount;
  std::array<DbcSignal, kMaxDbcSignals> signals;
  int32_t signalCount;
  std::array<DbcValueName, kMaxDbcValueNames> valueNames;
  int32_t valueNameCount;
  std::array<char, kDbcTextBytes> text;
  int32_t textUsed;
  // Message index + 1 by identifier (the extended flag in bit 31), open addressing; 0 is free.
  std::array<int32_t, kDbcIdSlots> byId;
  // Message index + 1 by name, case ignored, likewise.
  std::array<int32_t, kDbcIdSlots> byName;
};

std::string_view TextOf(const Database& database, DbcText text);

// Why a file was refused: where, what was expected there, and what was found instead.
struct DbcError {
  std::string file;
  int32_t line;
  std::string expected;
  std::string found;
};

// Whether a message name (as written in the database) is taken by something else the reader
// does not know of; such a message is refused.
using DbcNameTaken = std::function<bool(std::string_view name)>;

// Reads one database file's text into `database`. A file with an error fills `error`, naming
// `fileName`, the line and what was expected, and leaves nothing of that file in the tables.
bool LoadDbc(Database& database, const char* text, size_t length, std::string_view fileName,
             const DbcNameTaken& nameTaken, DbcError* error);

// Looks a message up by its name (without the leading "_", case ignored); -1 when unknown.
int32_t FindDbcMessage(const Database& database, std::string_view name);
// Looks a message up by its identifier and format; -1 when unknown.
int32_t FindDbcMessageById(const Database& database, uint32_t id, bool extended);
// A signal of a message by name (case ignored): its index in the signal table, or -1.
int32_t FindDbcSignal(const Database& database, const DbcMessage& message, std::string_view name);

// The raw value a value name (VAL_) of the signal stands for, as written (case counts); false
// when the signal has no such name.
bool FindDbcValueName(const Database& database, const DbcSignal& signal, std::string_view name,
                      int64_t* raw);

// The signal's raw bits in a payload of 8 bytes, and the payload with other bits in their place.
uint64_t ExtractBits(const uint8_t* payload, const DbcSignal& signal);
void InsertBits(uint8_t* payload, const DbcSignal& signal, uint64_t bits);

// The payload a message starts with: every signal at its start value, of the multiplexed ones
// those that the multiplexor's start value selects.
void StartPayload(const Database& database, const DbcMessage& message, uint8_t* payload);

// The raw value that the bits of an integer signal stand for (sign-extended when signed).
Wide RawOfBits(uint64_t bits, const DbcSignal& signal);
// The bits that hold a raw value that fits the signal.
uint64_t BitsOfRaw(const Wide& raw, const DbcSignal& signal);

// The physical value of a signal's bits as text: exact for integer signals; for float and
// double signals the shortest text that reads back as the same IEEE value.
NumberText PhysicalText(const DbcSignal& signal, uint64_t bits);

// How many bytes of a payload, from the first, the signal's bits reach into.
int SignalBytes(const DbcSignal& signal);

// The IEEE value of a float or double signal's bits.
double IeeeValueOf(const DbcSignal& signal, uint64_t bits);

// The physical value of an integer signal's bits; false when it leaves 128 bits.
bool ExactValueOf(const DbcSignal& signal, uint64_t bits, Exact* value);

// The physical value of a signal's bits as a whole signed 64-bit number; false when it is no
// whole number, or does not fit.
bool WholeValueOf(const DbcSignal& signal, uint64_t bits, int64_t* whole);

// The value name (VAL_) of the raw value of an integer signal's bits; empty when it has none.
std::string_view ValueNameOf(const Database& database, const DbcSignal& signal, uint64_t bits);

enum class ValueCheck { kFits, kOutsideRaw, kNotOnStep, kNoSuchName };

// Why a value does not fit, as a report or a FAIL line says it.
const char* ValueCheckText(ValueCheck check);

// The bits of an integer signal whose physical value is `value`, or why there are none.
ValueCheck BitsOfPhysical(const DbcSignal& signal, const Exact& value, uint64_t* bits);

// The bits of a value name's raw value (VAL_): of a float or double signal, the IEEE value of
// that whole number, as its start value is.
ValueCheck BitsOfRawValue(const DbcSignal& signal, int64_t raw, uint64_t* bits);

// The bits of the value the signal names `name` (VAL_, as written, case counts); kNoSuchName
// when it names none.
ValueCheck BitsOfValueName(const Database& database, const DbcSignal& signal, std::string_view name,
                           uint64_t* bits);

}  // namespace kaprel

// The program model: every table the parser fills and the run reads, at fixed capacity.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "kaprel/backend.h"
#include "script/instruction.h"
#include "script/physical.h"

namespace kaprel {

inline constexpr int kMaxInstructions = 2048;
inline constexpr int kMaxDefinitions = 256;  // IO, interrupt, RTC, memory, range and LOG tables
inline constexpr int kMaxCanMessages = 2048;
inline constexpr int kMaxRawOperands = 12;
inline constexpr int kMaxTextLength = 255;  // first parameter, memory names, LOG texts
inline constexpr int kMaxNameLength = 31;   // IO, interrupt, RTC and CAN message names
inline constexpr int kCanNets = 8;
inline constexpr int kRs485Nets = 12;
inline constexpr int kBlockStackCapacity = 256;
inline constexpr int kBlockListCapacity = 128;
inline constexpr int kMaxByteStrings = 1024;
inline constexpr int kByteStringElements = 65536;  // in all byte strings together
// Script files read in one run: those of the command line, then every inclusion of a file (a file
// included twice counts twice).
inline constexpr int kMaxSourceFiles = 256;

// What the source said, per instruction.
struct ParsedLine {
  int32_t opcode;
  char firstParameter[kMaxTextLength + 1];
  Word raw[kMaxRawOperands];  // the 2nd to 13th parameters
  int32_t parameterCount;
  int32_t row;
  int32_t file;  // which file read (see kMaxSourceFiles, in the order read), and the line in it
  int32_t line;
};

struct MemoryDefinition {
  char fileName[kMaxTextLength + 1];
  char memoryName[kMaxTextLength + 1];
};

// Both bounds exclusive; lower > upper marks an open range.
struct RangeDefinition {
  int64_t lower;
  int64_t upper;
  char text[256];
};

struct CanMessageDef {
  char name[kMaxNameLength + 1];
  Word values[kMaxRawOperands];
  int32_t valueCount;
};

using LogText = std::array<char, kMaxTextLength + 1>;

// One element of a byte string ("{62 F1 90 \"VIN\" ..}"): a byte a request sends, or what a
// response must hold at its place.
enum class ByteKind : uint8_t {
  kByte,      // a: the byte
  kText,      // a: the byte, written inside quotes (a failure shows it as text)
  kAny,       // "*": any one byte
  kRange,     // "[a..b]": a byte from a to b
  kOutside,   // "]a..b[": a byte below a or above b
  kVariable,  // "VARn:k": b bytes of variable a, most significant first
  kRest,      // "..": any further bytes; b 1: their count goes to variable a
};
struct ByteElement {
  ByteKind kind;
  uint8_t a;
  uint8_t b;
  friend bool operator==(const ByteElement&, const ByteElement&) = default;
};
// Elements [first, first + count) of the pool.
struct ByteString {
  int32_t first;
  int32_t count;
};

// An append-only table with a count of used entries.
template <typename T, int N>
struct Table {
  std::array<T, N> items;
  int32_t count;

  static constexpr int capacity = N;
  bool full() const { return count >= N; }
  T& operator[](int i) { return items[static_cast<size_t>(i)]; }
  const T& operator[](int i) const { return items[static_cast<size_t>(i)]; }
};

// A stack of int32 values; `depth` 0 is empty.
template <int N>
struct IndexStack {
  std::array<int32_t, N> items;
  int32_t depth;

  static constexpr int capacity = N;
  bool empty() const { return depth == 0; }
  bool full() const { return depth >= N; }
  int32_t top() const { return items[static_cast<size_t>(depth - 1)]; }
  void push(int32_t v) { items[static_cast<size_t>(depth++)] = v; }
  int32_t pop() { return items[static_cast<size_t>(--depth)]; }
};

enum BlockKind : int32_t { BLOCK_IF = 1, BLOCK_FOR = 2 };

// Open IF and FOR blocks and the BREAK and CONT statements waiting for their ROF.
struct BlockBookkeeping {
  IndexStack<kBlockStackCapacity> blocks;  // BlockKind of each open block
  IndexStack<kBlockListCapacity> ifs;      // open IF, or its ELSE once read
  IndexStack<kBlockListCapacity> fors;
  IndexStack<kBlockListCapacity> breaks;
  IndexStack<kBlockListCapacity> conts;
};

// The byte strings of all statements: a table of them and the one pool of their elements.
struct ByteStrings {
  Table<ByteString, kMaxByteStrings> strings;
  int32_t used;  // elements of the pool taken
  std::array<ByteElement, kByteStringElements> elements;
};

// What XWAITSIG waits for in a signal: a physical value, a range of them, a value name, any value
// (`*`) or any value stored in a variable (VARn). One row per XWAITSIG, appended once its statement
// is accepted, so the table fills no sooner than the instruction table.
enum class SignalWant : uint8_t { kValue, kInside, kOutside, kBits, kAny, kCapture };
struct SignalExpectation {
  SignalWant want;
  int32_t variable;  // kCapture: the variable's slot
  // kValue, kInside, kOutside of an integer signal: the bounds (a value: both the same), exact.
  Exact low;
  Exact high;
  // kBits: the signal's bits (a value name, a value of an integer signal). kValue, kInside and
  // kOutside of a float or double signal: the bits of the IEEE values nearest the bounds.
  uint64_t lowBits;
  uint64_t highBits;
  char text[kMaxTextLength + 1];  // as written, for the log
};
inline constexpr int kMaxSignalExpectations = kMaxInstructions;

struct Database;

// Every member is a plain value or array of them, so zeroed storage is an empty model.
struct ProgramModel {
  std::array<ParsedLine, kMaxInstructions> lines;
  std::array<Instruction, kMaxInstructions> code;
  int32_t instructionCount;

  Table<IoDefinition, kMaxDefinitions> ios;
  std::array<int32_t, kMaxDefinitions> ioSizes;  // the bytes each IO was declared with
  Table<IoDefinition, kMaxDefinitions> interrupts;
  Table<IoDefinition, kMaxDefinitions> clocks;
  Table<MemoryDefinition, kMaxDefinitions> memories;
  Table<RangeDefinition, kMaxDefinitions> ranges;
  Table<LogText, kMaxDefinitions> logTexts;
  Table<CanMessageDef, kMaxCanMessages> canMessages;

  std::array<int32_t, kCanNets> canOpen;
  std::array<int32_t, kCanNets> diagOpen;  // a USEDIAG above, not closed by ENDCAN since
  std::array<int32_t, kRs485Nets> rs485Open;

  BlockBookkeeping blocks;

  int32_t currentOpcode;  // of the statement being parsed; kept when a mnemonic is unknown
  int32_t currentRow;     // maintained by the driver
  int32_t currentFile;    // where the statement being parsed stands, maintained by the driver
  int32_t currentLine;
  // The file an accepted INCLUDE names, for the driver to read in its place; empty otherwise.
  char includePath[kMaxTextLength + 1];

  Table<SignalExpectation, kMaxSignalExpectations> signalExpectations;

  // The CAN databases (-dbc), made by the first; released with the model.
  Database* database;

  // Last: pages of the pool that no byte string reaches are never touched.
  ByteStrings byteStrings;
};

struct ProgramModelDeleter {
  void operator()(ProgramModel* model) const;
};
using ProgramModelPtr = std::unique_ptr<ProgramModel, ProgramModelDeleter>;

// A model with every table empty and the row counter at 1.
ProgramModelPtr NewProgramModel();

// Empties a model in place, as NewProgramModel makes it.
void ClearProgramModel(ProgramModel& model);

}  // namespace kaprel

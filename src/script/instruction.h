// The instruction format: operand words, their kinds and flags, the opcodes, and the position of
// every word that an opcode uses. Handlers name words only through these constants.
#pragma once

#include <array>
#include <cstdint>

namespace kaprel {

// An operand word: high 32 bits are the kind, low 32 bits the value. A plain number is stored as
// itself, so a number whose bits happen to fall in a reference band reads as that reference.
using Word = int64_t;

inline constexpr uint32_t KIND_REF = 2;    // wildcard (value 0) or variable (value n + 16)
inline constexpr uint32_t KIND_RANGE = 4;  // index into the range table
inline constexpr uint32_t FLAG_PLAIN = 8;  // written without "%": one resolution step less
inline constexpr uint32_t FLAG_HEX = 16;   // LOG placeholder shown in hexadecimal

inline constexpr int kVariableCount = 100;
inline constexpr uint32_t kVariableBase = 16;  // VARn has value n + 16

constexpr Word MakeWord(uint32_t kind, uint32_t value) {
  return static_cast<Word>((static_cast<uint64_t>(kind) << 32) | value);
}
constexpr uint32_t KindOf(Word w) {
  return static_cast<uint32_t>(static_cast<uint64_t>(w) >> 32);
}
constexpr uint32_t ValueOf(Word w) {
  return static_cast<uint32_t>(static_cast<uint64_t>(w));
}
constexpr Word ClearKindFlag(Word w, uint32_t flag) {
  return static_cast<Word>(static_cast<uint64_t>(w) & ~(static_cast<uint64_t>(flag) << 32));
}
constexpr bool HasKindFlag(Word w, uint32_t flag) {
  return (KindOf(w) & flag) != 0;
}

inline constexpr Word kWildcard = MakeWord(KIND_REF, 0);
constexpr Word VariableWord(int n, bool plain) {
  return MakeWord(plain ? KIND_REF | FLAG_PLAIN : KIND_REF,
                  kVariableBase + static_cast<uint32_t>(n));
}
constexpr Word RangeWord(int index, bool plain) {
  return MakeWord(plain ? KIND_RANGE | FLAG_PLAIN : KIND_RANGE, static_cast<uint32_t>(index));
}

// How the parser classifies a stored word for its own checks (FLAG_PLAIN ignored).
constexpr int32_t ParserKind(Word w) {
  return static_cast<int32_t>(KindOf(w) & ~FLAG_PLAIN);
}
constexpr bool IsLiteral(Word w) {
  return ParserKind(w) <= 0;
}
constexpr bool IsVariable(Word w) {
  return ParserKind(w) == static_cast<int32_t>(KIND_REF) && ValueOf(w) >= kVariableBase &&
         ValueOf(w) < kVariableBase + kVariableCount;
}
constexpr bool IsRange(Word w) {
  return ParserKind(w) >= static_cast<int32_t>(KIND_RANGE);
}

// Opcodes: the row numbers of the instruction catalogue.
enum Opcode : int32_t {
  OP_NA = 0,
  OP_READIO = 1,
  OP_WRITEIO = 2,
  OP_WAITIO = 3,
  OP_SNDCAN = 4,
  OP_RCVCAN = 5,
  OP_USECAN = 6,
  OP_USEIO = 7,
  OP_SLEEP = 8,
  OP_WAITCAN = 9,
  OP_RCVMSK = 10,
  OP_RCVID = 11,
  OP_ENDCAN = 12,
  OP_ENDIO = 13,
  OP_LOG = 14,
  OP_IF = 15,
  OP_FOR = 16,
  OP_FI = 17,
  OP_ROF = 18,
  OP_ELSE = 19,
  OP_INC = 20,
  OP_DEC = 21,
  OP_SET = 22,
  OP_READMEM = 23,
  OP_WRITEMEM = 24,
  OP_USEMEM = 25,
  OP_ENDMEM = 26,
  OP_LSL = 27,
  OP_LSR = 28,
  OP_XWAITIO = 29,
  OP_BREAK = 30,
  OP_CONT = 31,
  OP_MUL = 32,
  OP_DIV = 33,
  OP_SND485 = 34,
  OP_RCV485 = 35,
  OP_WAIT485 = 36,
  OP_XWAIT485 = 37,
  OP_USE485 = 38,
  OP_END485 = 39,
  OP_USEINT = 40,
  OP_ENDINT = 41,
  OP_SETINT = 42,
  OP_RESETINT = 43,
  OP_GETRTC = 44,
  OP_SETRTC = 45,
  OP_USERTC = 46,
  OP_ENDRTC = 47,
  OP_FACTRTC = 48,
  OP_AND = 49,
  OP_OR = 50,
  OP_NOT = 51,
};
inline constexpr int32_t kOpcodeCount = 52;

// An instruction: 14 words.
inline constexpr int kInstructionWords = 14;
using Instruction = std::array<Word, kInstructionWords>;

// Word positions common to all opcodes.
inline constexpr int W_LAST = 0;  // index of the last word in use
inline constexpr int W_OPCODE = 1;
inline constexpr int W_FIRST_OPERAND = 2;
inline constexpr int W_REPORT = 13;  // ReportFlag: 0 when the statement began with "!"

// Device instructions: the definition index or net number, then the operands in script order.
inline constexpr int W_TARGET = 2;   // IO/memory/interrupt/RTC index, or CAN/RS485 net number
inline constexpr int W_VALUE = 3;    // value, expectation, size (USEIO) or first CAN word
inline constexpr int W_TIMEOUT = 4;  // WAITIO, XWAITIO
inline constexpr int W_CAN_ID = 3;
inline constexpr int W_CAN_DATA = 4;
inline constexpr int W_485_LENGTH = 4;

// Memory instructions.
inline constexpr int W_MEM_INDEX = 2;
inline constexpr int W_MEM_ADDRESS = 3;  // READMEM, WRITEMEM
inline constexpr int W_MEM_VALUE = 4;
inline constexpr int W_MEM_LENGTH = 5;
inline constexpr int W_MEM_TYPE = 3;  // USEMEM
inline constexpr int W_MEM_SIZE = 4;
inline constexpr int W_MEM_BLOCK_SIZE = 5;
inline constexpr int W_MEM_BLOCKS = 6;

// Variable instructions (INC ... NOT).
inline constexpr int W_VAR_TARGET = 2;
inline constexpr int W_VAR_OPERAND = 3;

// SLEEP and LOG.
inline constexpr int W_SLEEP_TIME = 2;
inline constexpr int W_LOG_TEXT = 2;
inline constexpr int W_LOG_FIRST_VALUE = 3;

// IF, conditional FOR: condition; IF and ELSE: where to go.
inline constexpr int W_COND_LEFT = 2;
inline constexpr int W_COND_RIGHT = 3;
inline constexpr int W_COND_OP = 4;
inline constexpr int W_IF_FALSE_TARGET = 5;
inline constexpr int W_ELSE_TARGET = 5;

// FOR (both forms), ROF, BREAK, CONT.
inline constexpr int W_FOR_VAR = 2;
inline constexpr int W_FOR_START = 3;
inline constexpr int W_FOR_DIRECTION = 4;
inline constexpr int W_FOR_END = 5;  // the end value, or kForConditionMarker
inline constexpr int W_FOR_EXIT = 6;
inline constexpr int W_FOR_RESTART = 7;  // loop-start flag: 1 when the next test starts afresh
inline constexpr int W_ROF_FOR = 2;
inline constexpr int W_BREAK_EXIT = 2;
inline constexpr int W_BREAK_FOR = 3;
inline constexpr int W_CONT_FOR = 2;

inline constexpr Word kForConditionMarker = MakeWord(32, 0);

// Condition operators (word W_COND_OP) and counting directions (word W_FOR_DIRECTION).
enum ConditionOp : int32_t {
  COND_TRUTH = 0,
  COND_EQ = 1,
  COND_NE = 2,
  COND_GE = 3,
  COND_LE = 4,
  COND_GT = 5,
  COND_LT = 6,
  COND_IN_RANGE = 7,  // "<>"
  COND_OUTSIDE = 8,   // "><"
  FOR_COUNT_UP = 9,
  FOR_COUNT_DOWN = 10,
  COND_BITS = 11,  // "&"
};

}  // namespace kaprel

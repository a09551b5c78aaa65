// The instruction format: operand words, their kinds and flags, the opcodes, and the position of
// every word that an opcode uses. Handlers name words only through these constants.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace kaprel {

// An operand word: high 32 bits are the kind, low 32 bits the value. A plain number is stored as
// itself, so a number whose bits happen to fall in a reference band reads as that reference.
using Word = int64_t;

inline constexpr uint32_t KIND_REF = 2;    // wildcard (value 0) or variable (value n + 16)
inline constexpr uint32_t KIND_RANGE = 4;  // index into the range table
inline constexpr uint32_t FLAG_PLAIN = 8;  // written without "%": one resolution step less
inline constexpr uint32_t FLAG_HEX = 16;   // LOG placeholder shown in hexadecimal
// An index into the byte string table. Only the diagnostic instructions hold one, as their first
// operand, where no other word can have this kind: their data bytes written as numbers fit a byte.
inline constexpr uint32_t KIND_BYTES = 64;
// The identifier word of a send (SNDCAN, CYCCAN) of a database message: the run sends the net's
// current payload of the message with that identifier, which SETSIG changes. The parser refuses
// every written identifier past 32 bits, so no number is stored with this kind.
inline constexpr uint32_t KIND_DBC_MESSAGE = 128;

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
constexpr Word ByteStringWord(int index) {
  return MakeWord(KIND_BYTES, static_cast<uint32_t>(index));
}
constexpr bool IsByteStringWord(Word w) {
  return KindOf(w) == KIND_BYTES;
}
constexpr Word VariableWord(int n, bool plain) {
  return MakeWord(plain ? KIND_REF | FLAG_PLAIN : KIND_REF,
                  kVariableBase + static_cast<uint32_t>(n));
}
constexpr Word RangeWord(int index, bool plain) {
  return MakeWord(plain ? KIND_RANGE | FLAG_PLAIN : KIND_RANGE, static_cast<uint32_t>(index));
}

// Two rules tell stored words apart, and they are different rules: the parser's kind rule says
// what a word was written as, the run time's band rule what resolution does with it. A number
// such as 0x800000005 is a literal to the first and a range index to the judge.

constexpr int32_t SignedKind(Word w) {
  return static_cast<int32_t>(KindOf(w));
}
// The kind with FLAG_PLAIN cleared: what both rules look at first.
constexpr uint32_t BaseKind(Word w) {
  return KindOf(w) & ~FLAG_PLAIN;
}
// Whether the value half of a word is a variable's number, whatever its kind says.
constexpr bool ValueNamesVariable(Word w) {
  return ValueOf(w) - kVariableBase < static_cast<uint32_t>(kVariableCount);
}

// ---- The parser's kind rule: what a stored word was written as (FLAG_PLAIN ignored). ----

enum class Written { kLiteral, kVariable, kRange, kOther };

constexpr Written WrittenAs(Word w) {
  const int32_t kind = static_cast<int32_t>(BaseKind(w));
  if (kind <= 0) return Written::kLiteral;
  if (kind >= static_cast<int32_t>(KIND_RANGE)) return Written::kRange;
  return kind == static_cast<int32_t>(KIND_REF) && ValueNamesVariable(w) ? Written::kVariable
                                                                         : Written::kOther;
}
constexpr bool IsLiteral(Word w) {
  return WrittenAs(w) == Written::kLiteral;
}
constexpr bool IsVariable(Word w) {
  return WrittenAs(w) == Written::kVariable;
}
constexpr bool IsRange(Word w) {
  return WrittenAs(w) == Written::kRange;
}

// ---- The run time's band rule: what one resolution step does with a word. ----
// The references are exact 64-bit bands, flags included; a number that falls into one is that
// reference. The range band is wider than the range table: an index past the table names no
// entry. Any other word whose base kind is KIND_REF or KIND_RANGE only loses FLAG_PLAIN.

inline constexpr uint32_t kRangeReferences = 1000;  // (KIND_RANGE, 0) to (KIND_RANGE, 999)

enum class Band { kNumber, kFlagged, kWildcard, kVariableRef, kRangeRef };

constexpr Band BandOf(Word w) {
  if (w == kWildcard) return Band::kWildcard;
  if (KindOf(w) == KIND_REF && ValueNamesVariable(w)) {
    return Band::kVariableRef;
  }
  if (KindOf(w) == KIND_RANGE && ValueOf(w) < kRangeReferences) return Band::kRangeRef;
  const uint32_t base = BaseKind(w);
  return base == KIND_REF || base == KIND_RANGE ? Band::kFlagged : Band::kNumber;
}
// Resolution leaves the word as it is: a number, whatever its flags. The run loop asks this
// before anything else, so it is written out rather than through BandOf.
constexpr bool ResolvesToItself(Word w) {
  const uint32_t base = BaseKind(w);
  return base != KIND_REF && base != KIND_RANGE;
}
constexpr bool IsVariableRef(Word w) {
  return BandOf(w) == Band::kVariableRef;
}
// VARn: the form whose value is the variable's content as stored.
constexpr bool IsPlainVariableWord(Word w) {
  return KindOf(w) == (KIND_REF | FLAG_PLAIN) && ValueNamesVariable(w);
}
// The variable slot a variable reference names, FLAG_PLAIN ignored; -1 for any other word.
constexpr int VariableSlot(Word w) {
  const Word ref = ClearKindFlag(w, FLAG_PLAIN);
  return IsVariableRef(ref) ? static_cast<int>(ValueOf(ref) - kVariableBase) : -1;
}
// Once resolved, the judge and the expectation text read the kind as a signed number: 0 or
// below is a number whose low 32 bits they compare, KIND_RANGE or above names a range entry.
constexpr bool IsComparedNumber(Word resolved) {
  return SignedKind(resolved) <= 0;
}
constexpr bool NamesRangeEntry(Word resolved) {
  return SignedKind(resolved) >= static_cast<int32_t>(KIND_RANGE);
}

// ---- Opcodes ----
// The one list of opcodes, in catalogue order (the number is the catalogue row), with each
// opcode's facts on its row. Every table indexed by opcode is expanded from it or checked against
// it at compile time, so a table that misses an opcode does not compile. The columns:
//   parse     the statement parser's translator: Translate<parse> (script/parser.cpp)
//   last      word 0 once the statement is accepted: FIXED(n); COUNT(k), the statement's
//             parameter count plus k; BY_PARSER, set by the translator (LOG: two more than its
//             values)
//   run       what executes it: JUDGED(handler), a device handler whose verdict becomes
//             LastResult; CONNECTS(handler), a device handler that leaves LastResult alone;
//             NOTHING, no run-time effect; ARITHMETIC; STEP(step), an own step of the
//             dispatcher, compiled as stepped; SHAPED(step), an own step and a shape of its own
//             in the compiled form (Compile<step>); UNKNOWN, never stored
//   operands  what the words after the first parameter are, where the parser checks them:
//             ANY; CAN_FRAME, an identifier and data bytes; CAN_FRAME_TIMEOUT, the same and a
//             time-out; IO_SIZE, a size of 1 to 4 bytes; IO_VALUE, a value that fits the IO;
//             IO_WAIT, an expectation and a time-out that is not negative; CAN_CYCLIC, a period
//             that is not negative, an identifier and data bytes; DIAG_CHANNEL, two identifiers,
//             a padding byte, a time that is not negative, a block size and an STmin;
//             DIAG_REQUEST, data bytes or a byte string; DIAG_RESPONSE, expected bytes or a byte
//             string, and a time-out; DIAG_SECURITY, an odd access level and a variant's byte
//             string; DIAG_KEEP, a period that is not negative; CAN_FILTER, identifiers;
//             SIGNAL_SET, a database message's signal and a value it can hold; SIGNAL_WAIT,
//             a database message's signal, what it must hold and a time-out
// Above each row: the words it uses as the parser lays them out ([n] is word n). Word 1 is the
// opcode and word 13 the ReportFlag everywhere; "count" is the statement's parameter count.
// Arguments after the columns are handed to X as they are.
#define KAPREL_OPCODES(X, ...)                                                                 \
  /* never stored: an unknown instruction */                                                   \
  X(NA, 0, Nothing, FIXED(0), UNKNOWN, ANY, __VA_ARGS__)                                       \
  /* [0] 3; [2] IO index; [3] expectation */                                                   \
  X(READIO, 1, Io, COUNT(1), JUDGED(ExecuteReadIo), ANY, __VA_ARGS__)                          \
  /* [0] 3; [2] IO index; [3] value to write */                                                \
  X(WRITEIO, 2, Io, COUNT(1), JUDGED(ExecuteWriteIo), IO_VALUE, __VA_ARGS__)                   \
  /* [0] 4; [2] IO index; [3] expectation; [4] timeout ms */                                   \
  X(WAITIO, 3, Io, COUNT(1), JUDGED(ExecuteWaitIo), IO_WAIT, __VA_ARGS__)                      \
  /* [0] count+1; [2] net; [3] identifier; [4..] data bytes */                                 \
  X(SNDCAN, 4, Can, COUNT(1), JUDGED(ExecuteSendCan), CAN_FRAME, __VA_ARGS__)                  \
  /* [0] count+2; [2] net; [3] identifier; [4..] expected data; then 0 */                      \
  X(RCVCAN, 5, Can, COUNT(2), JUDGED(ExecuteReceiveCan), CAN_FRAME, __VA_ARGS__)               \
  /* [0] 2; [2] net */                                                                         \
  X(USECAN, 6, Can, COUNT(1), JUDGED(ExecuteUseCan), ANY, __VA_ARGS__)                         \
  /* [0] 3; [2] index of the new IO; [3] size in bytes */                                      \
  X(USEIO, 7, Io, COUNT(1), JUDGED(ExecuteUseIo), IO_SIZE, __VA_ARGS__)                        \
  /* [0] 2; [2] time in ms */                                                                  \
  X(SLEEP, 8, Sleep, FIXED(2), STEP(Sleep), ANY, __VA_ARGS__)                                  \
  /* [0] count+1; [2] net; [3] identifier; [4..] data; last: timeout ms */                     \
  X(WAITCAN, 9, Can, COUNT(1), JUDGED(ExecuteReceiveCan), CAN_FRAME_TIMEOUT, __VA_ARGS__)      \
  /* [0] count+1; [2] net; [3..] identifiers to block */                                       \
  X(RCVMSK, 10, Can, COUNT(1), JUDGED(ExecuteCanFilter), CAN_FILTER, __VA_ARGS__)              \
  /* [0] count+1; [2] net; [3..] the only identifiers let through */                           \
  X(RCVID, 11, Can, COUNT(1), JUDGED(ExecuteCanFilter), CAN_FILTER, __VA_ARGS__)               \
  /* [0] 2; [2] net */                                                                         \
  X(ENDCAN, 12, Can, COUNT(1), JUDGED(ExecuteEndCan), ANY, __VA_ARGS__)                        \
  /* [0] 2; [2] IO index */                                                                    \
  X(ENDIO, 13, Io, COUNT(1), JUDGED(ExecuteEndIo), ANY, __VA_ARGS__)                           \
  /* [0] 2+k; [2] LOG text index; [3..2+k] one word per "$", FLAG_HEX: hex */                  \
  X(LOG, 14, Log, BY_PARSER, SHAPED(Log), ANY, __VA_ARGS__)                                    \
  /* [0] 5; [2] left; [3] right; [4] ConditionOp; [5] index when false */                      \
  X(IF, 15, If, FIXED(5), SHAPED(If), ANY, __VA_ARGS__)                                        \
  /* [0] 7; counted: [2] VARn; [3] start; [4] direction; [5] end; [6] exit; [7] loop-start     \
     flag as parsed, 1 (the run keeps its own). Condition form: [2..4] as IF;                  \
     [5] kForConditionMarker; [6] exit; [7] 1 */                                               \
  X(FOR, 16, For, FIXED(7), SHAPED(For), ANY, __VA_ARGS__)                                     \
  /* never stored: FI takes no entry */                                                        \
  X(FI, 17, Fi, FIXED(0), UNKNOWN, ANY, __VA_ARGS__)                                           \
  /* [0] 2; [2] index of its FOR */                                                            \
  X(ROF, 18, Rof, FIXED(2), SHAPED(Rof), ANY, __VA_ARGS__)                                     \
  /* [0] 5; [5] index after the FI */                                                          \
  X(ELSE, 19, Else, FIXED(5), SHAPED(Else), ANY, __VA_ARGS__)                                  \
  /* [0] 0; [2] target VARn; [3] value */                                                      \
  X(INC, 20, Arithmetic, FIXED(0), ARITHMETIC, ANY, __VA_ARGS__)                               \
  /* as INC */                                                                                 \
  X(DEC, 21, Arithmetic, FIXED(0), ARITHMETIC, ANY, __VA_ARGS__)                               \
  X(SET, 22, Arithmetic, FIXED(0), ARITHMETIC, ANY, __VA_ARGS__)                               \
  /* [0] 0; [2] memory index; [3] address; [4] expectation; [5] length */                      \
  X(READMEM, 23, MemoryAccess, FIXED(0), JUDGED(ExecuteReadMem), ANY, __VA_ARGS__)             \
  /* [0] 0; [2] memory index; [3] address; [4] value; [5] length */                            \
  X(WRITEMEM, 24, MemoryAccess, FIXED(0), JUDGED(ExecuteWriteMem), ANY, __VA_ARGS__)           \
  /* [0] 0; [2] new memory index; [3] type; [4] size; [5] block size; [6] size / block size */ \
  X(USEMEM, 25, UseMem, FIXED(0), JUDGED(ExecuteUseMem), ANY, __VA_ARGS__)                     \
  /* [0] 0; [2] memory index */                                                                \
  X(ENDMEM, 26, MemoryAccess, FIXED(0), JUDGED(ExecuteEndMem), ANY, __VA_ARGS__)               \
  /* as INC */                                                                                 \
  X(LSL, 27, Arithmetic, FIXED(0), ARITHMETIC, ANY, __VA_ARGS__)                               \
  X(LSR, 28, Arithmetic, FIXED(0), ARITHMETIC, ANY, __VA_ARGS__)                               \
  /* as WAITIO */                                                                              \
  X(XWAITIO, 29, Io, COUNT(1), JUDGED(ExecuteXWaitIo), IO_WAIT, __VA_ARGS__)                   \
  /* [0] 3; [2] index after its loop's ROF; [3] index of its FOR */                            \
  X(BREAK, 30, Break, FIXED(3), SHAPED(Break), ANY, __VA_ARGS__)                               \
  /* [0] 2; [2] index of its FOR */                                                            \
  X(CONT, 31, Cont, FIXED(2), SHAPED(Cont), ANY, __VA_ARGS__)                                  \
  /* as INC */                                                                                 \
  X(MUL, 32, Arithmetic, FIXED(0), ARITHMETIC, ANY, __VA_ARGS__)                               \
  X(DIV, 33, Arithmetic, FIXED(0), ARITHMETIC, ANY, __VA_ARGS__)                               \
  /* [0] 4; [2] net; [3] value; [4] length */                                                  \
  X(SND485, 34, Rs485, COUNT(1), JUDGED(ExecuteSend485), ANY, __VA_ARGS__)                     \
  /* [0] 4; [2] net; [3] value; [4] length */                                                  \
  X(RCV485, 35, Rs485, COUNT(1), NOTHING, ANY, __VA_ARGS__)                                    \
  /* [0] 5; [2] net; [3] value; [4] length; [5] timeout */                                     \
  X(WAIT485, 36, Rs485, COUNT(1), NOTHING, ANY, __VA_ARGS__)                                   \
  X(XWAIT485, 37, Rs485, COUNT(1), NOTHING, ANY, __VA_ARGS__)                                  \
  /* [0] 2; [2] net */                                                                         \
  X(USE485, 38, Rs485, COUNT(1), JUDGED(ExecuteUse485), ANY, __VA_ARGS__)                      \
  X(END485, 39, Rs485, COUNT(1), JUDGED(ExecuteEnd485), ANY, __VA_ARGS__)                      \
  /* [0] 2; [2] index of the new interrupt; [3] size, always 0 */                              \
  X(USEINT, 40, Interrupt, COUNT(1), CONNECTS(ExecuteUseInt), ANY, __VA_ARGS__)                \
  /* [0] 2; [2] interrupt index */                                                             \
  X(ENDINT, 41, Interrupt, COUNT(1), NOTHING, ANY, __VA_ARGS__)                                \
  X(SETINT, 42, Interrupt, COUNT(1), NOTHING, ANY, __VA_ARGS__)                                \
  X(RESETINT, 43, Interrupt, COUNT(1), NOTHING, ANY, __VA_ARGS__)                              \
  /* [0] count+1; [2] clock index; [3..] parameters */                                         \
  X(GETRTC, 44, Clock, COUNT(1), NOTHING, ANY, __VA_ARGS__)                                    \
  X(SETRTC, 45, Clock, COUNT(1), NOTHING, ANY, __VA_ARGS__)                                    \
  /* [0] 2; [2] index of the new clock */                                                      \
  X(USERTC, 46, Clock, COUNT(1), CONNECTS(ExecuteUseRtc), ANY, __VA_ARGS__)                    \
  /* [0] 2; [2] clock index */                                                                 \
  X(ENDRTC, 47, Clock, COUNT(1), NOTHING, ANY, __VA_ARGS__)                                    \
  /* [0] 3; [2] clock index; [3] value */                                                      \
  X(FACTRTC, 48, Clock, COUNT(1), NOTHING, ANY, __VA_ARGS__)                                   \
  /* as INC */                                                                                 \
  X(AND, 49, Arithmetic, FIXED(0), ARITHMETIC, ANY, __VA_ARGS__)                               \
  X(OR, 50, Arithmetic, FIXED(0), ARITHMETIC, ANY, __VA_ARGS__)                                \
  /* as INC; the target's old content plays no part */                                         \
  X(NOT, 51, Arithmetic, FIXED(0), ARITHMETIC, ANY, __VA_ARGS__)                               \
  /* [0] count+1; [2] net; [3] period ms, 0 stops; [4] identifier; [5..] data bytes */         \
  X(CYCCAN, 52, Can, COUNT(1), JUDGED(ExecuteCyclicCan), CAN_CYCLIC, __VA_ARGS__)              \
  /* as WAITCAN: frames of other identifiers are passed over */                                \
  X(XWAITCAN, 53, Can, COUNT(1), JUDGED(ExecuteXWaitCan), CAN_FRAME_TIMEOUT, __VA_ARGS__)      \
  /* [0] 2; [2] net */                                                                         \
  X(FLUSHCAN, 54, Can, COUNT(1), JUDGED(ExecuteFlushCan), ANY, __VA_ARGS__)                    \
  /* [0] count+1; [2] net; [3] request id; [4] response id; [5] padding byte; [6] P2* ms;      \
     [7] block size and [8] STmin of the flow control Kaprel sends */                          \
  X(USEDIAG, 55, Can, COUNT(1), JUDGED(ExecuteUseDiag), DIAG_CHANNEL, __VA_ARGS__)             \
  /* [0] count+1; [2] net; [3..] request bytes, or [3] a byte string */                        \
  X(SNDDIAG, 56, Can, COUNT(1), JUDGED(ExecuteSendDiag), DIAG_REQUEST, __VA_ARGS__)            \
  /* [0] count+1; [2] net; [3..] expected leading bytes, or [3] a byte string that the whole   \
     response must match; last: timeout ms (P2) */                                             \
  X(WAITDIAG, 57, Can, COUNT(1), JUDGED(ExecuteWaitDiag), DIAG_RESPONSE, __VA_ARGS__)          \
  /* as INC */                                                                                 \
  X(XOR, 58, Arithmetic, FIXED(0), ARITHMETIC, ANY, __VA_ARGS__)                               \
  /* [0] count+1; [2] net; [3] access level (odd); [4] the variant's byte string, if any */    \
  X(SECACCESS, 59, Can, COUNT(1), JUDGED(ExecuteSecurityAccess), DIAG_SECURITY, __VA_ARGS__)   \
  /* [0] 3; [2] net; [3] period ms, 0 stops */                                                 \
  X(DIAGKEEP, 60, Can, COUNT(1), JUDGED(ExecuteDiagKeep), DIAG_KEEP, __VA_ARGS__)              \
  /* never stored: the driver reads the file it names in its place */                          \
  X(INCLUDE, 61, Include, FIXED(0), UNKNOWN, ANY, __VA_ARGS__)                                 \
  /* [0] 6; [2] net; [3] database message; [4] its signal; [5] VARn, or the low 32 bits of the \
     signal's bits; [6] their high 32 bits */                                                  \
  X(SETSIG, 62, Signal, BY_PARSER, JUDGED(ExecuteSetSignal), SIGNAL_SET, __VA_ARGS__)          \
  /* [0] 6; [2] net; [3] database message; [4] its signal; [5] the row of the model's          \
     signalExpectations; [6] timeout ms */                                                     \
  X(XWAITSIG, 63, SignalWait, BY_PARSER, JUDGED(ExecuteXWaitSignal), SIGNAL_WAIT, __VA_ARGS__)

// The opcodes whose run column is ARITHMETIC; M(x, op) is expanded for each.
#define KAPREL_ARITHMETIC_OPCODES(M, x) KAPREL_OPCODES(KAPREL_OPCODE_IF_ARITHMETIC, M, x)
#define KAPREL_OPCODE_IF_ARITHMETIC(name, number, parse, last, run, operands, M, x) \
  KAPREL_IF_ARITHMETIC_##run(M(x, name))
#define KAPREL_IF_ARITHMETIC_ARITHMETIC(...) __VA_ARGS__
#define KAPREL_IF_ARITHMETIC_UNKNOWN(...)
#define KAPREL_IF_ARITHMETIC_NOTHING(...)
#define KAPREL_IF_ARITHMETIC_JUDGED(handler) KAPREL_DISCARD
#define KAPREL_IF_ARITHMETIC_CONNECTS(handler) KAPREL_DISCARD
#define KAPREL_IF_ARITHMETIC_STEP(step) KAPREL_DISCARD
#define KAPREL_IF_ARITHMETIC_SHAPED(step) KAPREL_DISCARD
#define KAPREL_DISCARD(...)

enum Opcode : int32_t {
#define KAPREL_OPCODE_ENUM(name, number, ...) OP_##name = number,
  KAPREL_OPCODES(KAPREL_OPCODE_ENUM)
#undef KAPREL_OPCODE_ENUM
};

#define KAPREL_OPCODE_ONE(name, ...) +1
inline constexpr int32_t kOpcodeCount = 0 KAPREL_OPCODES(KAPREL_OPCODE_ONE);
#undef KAPREL_OPCODE_ONE

// The mnemonic of each opcode, in opcode order.
inline constexpr std::array<std::string_view, kOpcodeCount> kOpcodeNames = {
#define KAPREL_OPCODE_NAME(name, ...) #name,
    KAPREL_OPCODES(KAPREL_OPCODE_NAME)
#undef KAPREL_OPCODE_NAME
};

namespace opcode_detail {
constexpr bool NumberedInOrder() {
  constexpr int32_t numbers[] = {
#define KAPREL_OPCODE_NUMBER(name, number, ...) number,
      KAPREL_OPCODES(KAPREL_OPCODE_NUMBER)
#undef KAPREL_OPCODE_NUMBER
  };
  for (int32_t i = 0; i < kOpcodeCount; ++i) {
    if (numbers[i] != i) return false;
  }
  return true;
}
}  // namespace opcode_detail
static_assert(opcode_detail::NumberedInOrder(), "the opcodes are listed in number order");

// A table indexed by opcode. A row names its opcode and refers to its handler: a table that is
// short, or a row without a handler, does not compile, and IsOpcodeTable proves at compile time
// that the rows are in opcode order.
template <typename Handler>
struct OpcodeRow {
  Opcode opcode;
  std::remove_pointer_t<Handler>& handler;
};
template <typename Handler>
using OpcodeTable = std::array<OpcodeRow<Handler>, kOpcodeCount>;

template <typename Handler>
constexpr bool IsOpcodeTable(const OpcodeTable<Handler>& table) {
  for (int32_t i = 0; i < kOpcodeCount; ++i) {
    if (table[static_cast<size_t>(i)].opcode != i) return false;
  }
  return true;
}

// How word 0 is set once a statement is accepted (the row's `last` column).
enum class LastWordRule : uint8_t { kFixed, kCountPlus, kByTranslator };
struct LastWordSetting {
  LastWordRule rule;
  int8_t n;
};

// What the words after the first parameter are, where the parser checks them (`operands`).
enum class OperandLayout : uint8_t {
  kAny,
  kCanFrame,
  kCanFrameTimeout,
  kIoSize,
  kIoValue,
  kIoWait,
  kCanCyclic,
  kDiagChannel,
  kDiagRequest,
  kDiagResponse,
  kDiagSecurity,
  kDiagKeep,
  kCanFilter,
  kSignalSet,
  kSignalWait
};

// What a byte string in braces stands for where a layout takes one: a request's bytes, or what a
// whole response must hold.
enum class ByteStringUse : uint8_t { kNone, kRequest, kResponse };

// What the parser reads from a layout wherever several layouts share a rule.
struct OperandLayoutFacts {
  OperandLayout layout;
  bool takesMessageName;  // "_NAME" may stand for the identifier and the data bytes
  int8_t firstDataByte;   // the operand (after the first parameter) of the first data byte, which
                          // must fit a byte when written as a number; -1: none
  bool endsInCanTimeout;  // a CAN wait's time-out, a number, is the last operand
  ByteStringUse byteString;  // what "{...}" stands for, if the layout takes one
  int8_t byteStringAt;       // the operand (after the first parameter) it stands in
  // The operands that are CAN identifiers, which a number must fit 32 bits to be: from
  // `firstIdentifier`, `identifiers` of them (-1: every one after it); none when it is -1.
  int8_t firstIdentifier;
  int8_t identifiers;
  bool needsDiagChannel;  // a USEDIAG on the net must come before it in the text
};
inline constexpr OperandLayoutFacts kOperandLayoutFacts[] = {
    {OperandLayout::kAny, true, -1, false, ByteStringUse::kNone, -1, -1, 0, false},
    {OperandLayout::kCanFrame, true, 1, false, ByteStringUse::kNone, -1, 0, 1, false},
    {OperandLayout::kCanFrameTimeout, true, 1, true, ByteStringUse::kNone, -1, 0, 1, false},
    {OperandLayout::kIoSize, true, -1, false, ByteStringUse::kNone, -1, -1, 0, false},
    {OperandLayout::kIoValue, true, -1, false, ByteStringUse::kNone, -1, -1, 0, false},
    {OperandLayout::kIoWait, true, -1, false, ByteStringUse::kNone, -1, -1, 0, false},
    // The period first.
    {OperandLayout::kCanCyclic, false, 2, false, ByteStringUse::kNone, -1, 1, 1, false},
    // Its identifiers have their own limit, 29 bits.
    {OperandLayout::kDiagChannel, false, -1, false, ByteStringUse::kNone, -1, -1, 0, false},
    // The channel has the identifier: the data bytes come first.
    {OperandLayout::kDiagRequest, false, 0, false, ByteStringUse::kRequest, 0, -1, 0, true},
    {OperandLayout::kDiagResponse, false, 0, true, ByteStringUse::kResponse, 0, -1, 0, true},
    {OperandLayout::kDiagSecurity, false, -1, false, ByteStringUse::kRequest, 1, -1, 0, true},
    {OperandLayout::kDiagKeep, false, -1, false, ByteStringUse::kNone, -1, -1, 0, true},
    // A message name stands for its words, all of them taken as identifiers.
    {OperandLayout::kCanFilter, true, -1, false, ByteStringUse::kNone, -1, 0, -1, false},
    // "_Message.Signal" is read by the signal statements' own translator.
    {OperandLayout::kSignalSet, false, -1, false, ByteStringUse::kNone, -1, -1, 0, false},
    {OperandLayout::kSignalWait, false, -1, true, ByteStringUse::kNone, -1, -1, 0, false},
};
constexpr bool LayoutFactsInOrder() {
  for (size_t i = 0; i < std::size(kOperandLayoutFacts); ++i) {
    if (static_cast<size_t>(kOperandLayoutFacts[i].layout) != i) return false;
  }
  return std::size(kOperandLayoutFacts) == static_cast<size_t>(OperandLayout::kSignalWait) + 1;
}
static_assert(LayoutFactsInOrder(), "one row for each layout, in the enumeration's order");

// The facts of the rows that are data rather than code.
struct OpcodeFacts {
  Opcode opcode;
  LastWordSetting last;
  OperandLayout operands;
};

#define KAPREL_LAST_FIXED(n) \
  LastWordSetting {          \
    LastWordRule::kFixed, n  \
  }
#define KAPREL_LAST_COUNT(k)    \
  LastWordSetting {             \
    LastWordRule::kCountPlus, k \
  }
#define KAPREL_LAST_BY_PARSER      \
  LastWordSetting {                \
    LastWordRule::kByTranslator, 0 \
  }
#define KAPREL_OPERANDS_ANY OperandLayout::kAny
#define KAPREL_OPERANDS_CAN_FRAME OperandLayout::kCanFrame
#define KAPREL_OPERANDS_CAN_FRAME_TIMEOUT OperandLayout::kCanFrameTimeout
#define KAPREL_OPERANDS_IO_SIZE OperandLayout::kIoSize
#define KAPREL_OPERANDS_IO_VALUE OperandLayout::kIoValue
#define KAPREL_OPERANDS_IO_WAIT OperandLayout::kIoWait
#define KAPREL_OPERANDS_CAN_CYCLIC OperandLayout::kCanCyclic
#define KAPREL_OPERANDS_DIAG_CHANNEL OperandLayout::kDiagChannel
#define KAPREL_OPERANDS_DIAG_REQUEST OperandLayout::kDiagRequest
#define KAPREL_OPERANDS_DIAG_RESPONSE OperandLayout::kDiagResponse
#define KAPREL_OPERANDS_DIAG_SECURITY OperandLayout::kDiagSecurity
#define KAPREL_OPERANDS_DIAG_KEEP OperandLayout::kDiagKeep
#define KAPREL_OPERANDS_CAN_FILTER OperandLayout::kCanFilter
#define KAPREL_OPERANDS_SIGNAL_SET OperandLayout::kSignalSet
#define KAPREL_OPERANDS_SIGNAL_WAIT OperandLayout::kSignalWait
inline constexpr std::array<OpcodeFacts, kOpcodeCount> kOpcodeFacts = {{
#define KAPREL_OPCODE_FACTS(name, number, parse, last, run, operands, ...) \
  {OP_##name, KAPREL_LAST_##last, KAPREL_OPERANDS_##operands},
    KAPREL_OPCODES(KAPREL_OPCODE_FACTS)
#undef KAPREL_OPCODE_FACTS
}};
#undef KAPREL_LAST_FIXED
#undef KAPREL_LAST_COUNT
#undef KAPREL_LAST_BY_PARSER
#undef KAPREL_OPERANDS_ANY
#undef KAPREL_OPERANDS_CAN_FRAME
#undef KAPREL_OPERANDS_CAN_FRAME_TIMEOUT
#undef KAPREL_OPERANDS_IO_SIZE
#undef KAPREL_OPERANDS_IO_VALUE
#undef KAPREL_OPERANDS_IO_WAIT
#undef KAPREL_OPERANDS_CAN_CYCLIC
#undef KAPREL_OPERANDS_DIAG_CHANNEL
#undef KAPREL_OPERANDS_DIAG_REQUEST
#undef KAPREL_OPERANDS_DIAG_RESPONSE
#undef KAPREL_OPERANDS_DIAG_SECURITY
#undef KAPREL_OPERANDS_DIAG_KEEP
#undef KAPREL_OPERANDS_CAN_FILTER
#undef KAPREL_OPERANDS_SIGNAL_SET
#undef KAPREL_OPERANDS_SIGNAL_WAIT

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
inline constexpr int W_CYCLIC_PERIOD = 3;  // CYCCAN
inline constexpr int W_CYCLIC_ID = 4;
inline constexpr int W_CYCLIC_DATA = 5;
inline constexpr int W_DIAG_REQUEST_ID = 3;  // USEDIAG
inline constexpr int W_DIAG_RESPONSE_ID = 4;
inline constexpr int W_DIAG_PADDING = 5;
inline constexpr int W_DIAG_P2_STAR = 6;
inline constexpr int W_DIAG_BLOCK_SIZE = 7;
inline constexpr int W_DIAG_STMIN = 8;
inline constexpr int W_DIAG_DATA = 3;       // SNDDIAG's request, WAITDIAG's expected bytes
inline constexpr int W_SECURITY_LEVEL = 3;  // SECACCESS
inline constexpr int W_SECURITY_VARIANT = 4;
inline constexpr int W_KEEP_PERIOD = 3;  // DIAGKEEP
inline constexpr int W_485_LENGTH = 4;
inline constexpr int W_SIGNAL_MESSAGE = 3;  // SETSIG: the database message's index
inline constexpr int W_SIGNAL = 4;          // the signal's index in the database
inline constexpr int W_SIGNAL_VALUE = 5;
inline constexpr int W_SIGNAL_VALUE_HIGH = 6;
inline constexpr int W_SIGNAL_EXPECTATION = 5;  // XWAITSIG: the row of its expectation
inline constexpr int W_SIGNAL_TIMEOUT = 6;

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
inline constexpr int kMaxLogValues = kInstructionWords - 1 - W_LOG_FIRST_VALUE;  // words 3..12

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
inline constexpr int W_FOR_RESTART = 7;  // the loop-start flag as parsed; the run keeps its own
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

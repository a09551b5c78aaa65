/*
 * Holds the fixed description of the script language and builds the text of parse errors. The
 * instruction table is indexed by opcode and checked against the opcode list while compiling, so
 * the lookups here can go from an opcode to its row without searching. A mnemonic takes the other
 * way: LookupMnemonic uses a small index by first letter, built from the same opcode list, and
 * gives the opcode with which ParameterCountFits and MnemonicOf then work. Errors are recorded by
 * AddParseError with the model's current row and opcode, and become text only when ParseErrorText
 * or FormatParseError is called.
 */
#include "script/catalogue.h"

#include <cstdio>

#include "base/text.h"

namespace kaprel {

namespace {
// The error code a statement reports when a table it needs is full.
constexpr int32_t IO = ERR_IO_NOT_DEFINED;
// Shared by the rows that work on a CAN net, including the diagnostic and database signal
// instructions.
constexpr int32_t CAN = ERR_CAN_NOT_DEFINED;
// Used by the SLEEP row alone, whose single parameter is a time.
constexpr int32_t NUM = ERR_EXPECTED_NUMBER;
// For rows that belong to no net, IO, variable or block: LOG, INCLUDE, the memory instructions and
// the NA row.
constexpr int32_t FIRST = ERR_FIRST_PARAMETER;
// IF, ELSE and FI share one code, since they are parts of the same construct.
constexpr int32_t IFFI = ERR_IF_FI;
// BREAK and CONT carry the loop's code as well, because they belong to FOR and ROF.
constexpr int32_t FORROF = ERR_FOR_ROF;
// For the instructions that change a variable, from INC and SET to XOR. This is code 17, whose
// text reads the same as that of code 3, so only the number tells the two apart in a report.
constexpr int32_t VAR = ERR_ASSIGNMENT_TARGET;
// For the six RS485 rows; code 27 is the last one in the text table.
constexpr int32_t RS = ERR_RS485_NOT_DEFINED;
}  // namespace

// Each row gives the mnemonic, the long and short help, the least and the most parameters (both
// included) and the code for a full table. The limits count the net or name too: SNDCAN takes up
// to 10, which is the net, the identifier and 8 data bytes, and WAITCAN 11 because of its timeout.
// USEDIAG takes 3 to 7, as four of its parameters may be left out. The definition is constexpr so
// that the check below can read it while compiling; the header's extern declaration still gives it
// external linkage.
constexpr std::array<InstructionSpec, kOpcodeCount> kCatalogue = {{
    {"NA", "NA, Invalid instruction", "NA, Invalid instruction", 0, 0, FIRST},
    {"READIO",
     "READIO <IONAME>,<value>. [Read an IO and compare if the read value is the same as <value>].",
     "READIO <IONAME>,<value>.", 2, 2, IO},
    {"WRITEIO", "WRITEIO <IONAME>,<value>. [Write <value> to an IO.", "WRITEIO <IONAME>,<value>.",
     2, 2, IO},
    {"WAITIO",
     "WAITIO <IONAME>,<value>,<timeout>. [Wait for an IO to change and compare if the read value "
     "is the same as <value>. Fails if the value have not changed within <timeout "
     "milliseconds>].",
     "WAITIO <IONAME>,<value>,<timeout>.", 3, 3, IO},
    {"SNDCAN",
     "SNDCAN <CANn>,[<id,data...>|<_MESSAGENAME>]. [Sends a can message on CANn. The message is "
     "specified with <id> and max 8 <data> bytes OR with a message name specified in a file "
     "given with the -can option. Note that a <_MESSAGENAME> identfying a CAN message ALWAYS "
     "starts with an underscore '_'\n].",
     "SNDCAN <CANn>,[<id,data...>|<_MESSAGENAME>].", 2, 10, CAN},
    {"RCVCAN",
     "RCVCAN <CANn>,[<id,data...>|<_MESSAGENAME>]. [Tries to receive a CAN message and compares "
     "the received message to the defined message. Note that a <_MESSAGENAME> identfying a CAN "
     "message ALWAYS starts with an underscore '_'\n].",
     "RCVCAN <CANn>,[<id,data...>|<_MESSAGENAME>]. ", 2, 10, CAN},
    {"USECAN",
     "USECAN <CANn>. [Defines a CAN net. Must be called before any other CAN instruction for each "
     "CAN net.]",
     "USECAN <CANn>.", 1, 1, CAN},
    {"USEIO",
     "USEIO <IONAME>,<size>. [Defines an IO. Must be called before any other IO instruction for "
     "each IO.]",
     "USEIO <IONAME>,<size>.", 2, 2, IO},
    {"SLEEP", "SLEEP <time>. [Sleeps <time> milliseconds]", "SLEEP <time>.", 1, 1, NUM},
    {"WAITCAN",
     "WAITCAN <CANn>,[<id,data...>|<_MESSAGENAME>],<timeout>. [Wait for a CAN message to be "
     "received and compare the received message to the defined message. Fails if no message has "
     "been received within <timeout milliseconds>].",
     "WAITCAN <CANn>,[<id,data...>|<_MESSAGENAME>],<timeout>.", 3, 11, CAN},
    {"RCVMSK", "RCVMSK <CANn>,<id...>. [Blocks all <id...> from beeing received. ].",
     "RCVMSK <CANn>,<id...>.", 1, 10, CAN},
    {"RCVID", "RCVID <CANn>,<id...>. [Only allows all <id...> to be received].",
     "RCVID <CANn>,<id...>.", 1, 10, CAN},
    {"ENDCAN",
     "ENDCAN <CANn>. [Undefines the CAN net. No other instructions to that CAN net may be "
     "executed].",
     "ENDCAN <CANn>. ", 1, 1, CAN},
    {"ENDIO",
     "ENDIO <IONAME>. [Undefines an IO. No other instructions to that IO may be executed].",
     "ENDIO <IONAME>.", 1, 1, IO},
    {"LOG", "LOG 'string'. [Logs a comment to the log file].", "LOG 'string'.", 1, 1, FIRST},
    {"IF", "IF <TRUE|FALSE>. [If previos instruction was true or false].", "IF 'string'.", 1, 1,
     IFFI},
    {"FOR", "FOR 'string'. [Loop].", "FOR 'string'.", 1, 1, FORROF},
    {"FI", "FI 'string'. [End condition].", "FI 'string'.", 0, 0, IFFI},
    {"ROF", "ROF 'string'. [End loop].", "ROF 'string'.", 0, 0, FORROF},
    {"ELSE", "ELSE [branch].", "ELSE", 0, 0, IFFI},
    {"INC", "INC VARn, <value>.", "INC <VARn>,<value>.", 2, 2, VAR},
    {"DEC", "DEC VARn, <value>.", "DEC <VARn>,<value>.", 2, 2, VAR},
    {"SET", "SET VARn, <value>.", "SET <VARn>,<value>.", 2, 2, VAR},
    {"READMEM", "READMEM 'mem name',ADDR, <value|VARn>,<length>.",
     "READMEM 'mem name', ADDR, <value|VARn>,<value>.", 4, 4, FIRST},
    {"WRITEMEM", "WRITEMEM 'mem name',ADDR, <value|VARn>,<length>.",
     "WRITEMEM 'mem name', ADDR, <value|VARn>,<value>.", 4, 4, FIRST},
    {"USEMEM", "USEMEM 'file name|mem name',<memtype>,<size>,<block size>.",
     "USEMEM 'file name|mem name',<memtype>,<size>,<block size>.", 4, 4, FIRST},
    {"ENDMEM", "ENDMEM 'mem name'.", "ENDMEM 'file name.mem name'.", 1, 1, FIRST},
    {"LSL", "LSL VARn, <value>.", "LSL VARn, <value>", 2, 2, VAR},
    {"LSR", "LSR VARn, <value>", "LSR VARn, <value>", 2, 2, VAR},
    {"XWAITIO",
     "XWAITIO <IONAME>,<value>,<timeout>. [Wait for an IO to change to a specific value. Fails if "
     "the value have not changed within <timeout milliseconds>].",
     "XWAITIO <IONAME>,<value>,<timeout>.", 3, 3, IO},
    {"BREAK", "BREAK", "BREAK", 0, 0, FORROF},
    {"CONT", "CONT", "CONT", 0, 0, FORROF},
    {"MUL", "MUL VARn, <value>.", "MUL <VARn>,<value>.", 2, 2, VAR},
    {"DIV", "DIV VARn, <value>.", "DIV <VARn>,<value>.", 2, 2, VAR},
    {"SND485", "SND485 <485NAME>,<value>,<length>", "SND485 <485NAME>,<value>,<length>", 3, 3, RS},
    {"RCV485", "RCV485 <485NAME>,<value>,<length>", "RCV485 <485NAME>,<value>,<length>", 3, 3, RS},
    {"WAIT485", "WAIT485 <485NAME>,<value>,<length>,<timeout>",
     "WAIT485 <485NAME>,<value>,<length>,<timeout>", 4, 4, RS},
    {"XWAIT485", "XWAIT485 <485NAME>,<value>,<length>,<timeout>",
     "XWAIT485 <485NAME>,<value>,<length>,<timeout>", 4, 4, RS},
    {"USE485", "USE485 <485NAME>", "USE485 <485NAME>", 1, 1, RS},
    {"END485", "END485 <485NAME>", "END485 <485NAME>", 1, 1, RS},
    {"USEINT", "USEINT <INTNAME>", "USEINT <INTNAME>", 1, 1, IO},
    {"ENDINT", "ENDINT <INTNAME>", "ENDINT <INTNAME>", 1, 1, IO},
    {"SETINT", "SETINT <INTNAME>", "SETINT <INTNAME>", 1, 1, IO},
    {"RESETINT", "RESETINT <INTNAME>", "RESETINT <INTNAME>", 1, 1, IO},
    {"GETRTC", "GETRTC <RTCNAME>,<FORMAT STRING>,<VALUE>,...",
     "GETRTC <RTCNAME>,<FORMAT STRING>,<VALUE>,...", 3, 11, IO},
    {"SETRTC", "SETRTC <RTCNAME>,<FORMAT STRING>,<VALUE>,...",
     "SETRTC <RTCNAME>,<FORMAT STRING>,<VALUE>,...", 3, 11, IO},
    {"USERTC", "USERTC <RTCNAME>", "USERTC <RTCNAME>", 1, 1, IO},
    {"ENDRTC", "ENDRTC <RTCNAME>", "ENDRTC <RTCNAME>", 1, 1, IO},
    {"FACTRTC", "FACTRTC <RTCNAME>,<VALUE>", "FACTRTC <RTCNAME>,<VALUE>", 2, 2, IO},
    {"AND", "AND VARn, <value>.", "AND VARn, <value>.", 2, 2, VAR},
    {"OR", "OR VARn, <value>.", "OR VARn, <value>.", 2, 2, VAR},
    {"NOT", "NOT VARn, <value>.", "NOT VARn, <value>.", 2, 2, VAR},
    {"CYCCAN",
     "CYCCAN <CANn>,<period>,<id>,<data...>. [Sends a CAN message on CANn every <period> "
     "milliseconds, the first time at once, until the script ends, ENDCAN closes the net or a "
     "CYCCAN with the same <id> and a <period> of 0 stops it. The same <id> again replaces the "
     "data and the period. Needs a CAN library that sends cyclically].",
     "CYCCAN <CANn>,<period>,<id>,<data...>.", 3, 11, CAN},
    {"XWAITCAN",
     "XWAITCAN <CANn>,[<id,data...>|<_MESSAGENAME>],<timeout>. [Waits for a CAN message with the "
     "identifier, passing over messages with other identifiers, and compares its data as WAITCAN "
     "does. Fails if no such message has been received within <timeout milliseconds> of the "
     "start].",
     "XWAITCAN <CANn>,[<id,data...>|<_MESSAGENAME>],<timeout>.", 3, 11, CAN},
    {"FLUSHCAN",
     "FLUSHCAN <CANn>. [Drops every CAN message already received on CANn and not yet read, so "
     "that the next RCVCAN, WAITCAN or XWAITCAN judges only what comes after it].",
     "FLUSHCAN <CANn>.", 1, 1, CAN},
    {"USEDIAG",
     "USEDIAG <CANn>,<request id>,<response id>[,<padding byte>[,<P2* ms>[,<block "
     "size>[,<STmin>]]]]. "
     "[Opens the diagnostic channel of CANn: SNDDIAG sends requests to <request id>, WAITDIAG "
     "receives responses from <response id> alone, identifiers above 0x7FF as extended frames. "
     "With a <padding byte>, every frame Kaprel sends on the channel is 8 bytes long, padded with "
     "it. <P2* ms> (default 5000) is how long WAITDIAG waits after each response pending reply. "
     "<block size> and <STmin> (default 0 and 0) are what Kaprel's flow control asks of a "
     "controller that sends a long response. USEDIAG again replaces the channel; ENDCAN closes "
     "it].",
     "USEDIAG <CANn>,<request id>,<response id>[,<padding byte>[,<P2* ms>[,<block "
     "size>[,<STmin>]]]].",
     3, 7, CAN},
    {"SNDDIAG",
     "SNDDIAG <CANn>,<byte>,... | SNDDIAG <CANn>,{<bytes>}. [Sends a diagnostic request on the "
     "channel of CANn: 1 to 10 bytes as numbers, or 1 to 4095 in braces (hexadecimal pairs, "
     "\"text\", VARn:k for k bytes of VARn). Up to 7 bytes go in one frame, more in a first frame "
     "and consecutive frames as the controller's flow control allows. Fails if the controller "
     "sends no flow control within 1000 ms, refuses the length or keeps asking to wait].",
     "SNDDIAG <CANn>,<byte>,... | SNDDIAG <CANn>,{<bytes>}", 2, 11, CAN},
    {"WAITDIAG",
     "WAITDIAG <CANn>,[<expected byte>,...],<timeout> | WAITDIAG <CANn>,{<bytes>},<timeout>. "
     "[Waits for the response to the last SNDDIAG on the channel of CANn, up to 4095 bytes, "
     "passing "
     "over messages that answer no such request. Expected bytes as numbers are judged against the "
     "leading bytes (a wildcard, range or VARn as anywhere); braces judge the whole response "
     "(hexadecimal pairs, \"text\", * for any byte, [a..b], VARn:k capturing k bytes, and .. last "
     "for any further bytes). A response pending reply starts the wait again with P2* (at most 100 "
     "times). Fails on a response that differs and names a negative one; no response within "
     "<timeout milliseconds> is a timeout].",
     "WAITDIAG <CANn>,[<expected byte>,...],<timeout> | WAITDIAG <CANn>,{<bytes>},<timeout>.", 2,
     11, CAN},
    {"XOR", "XOR VARn, <value>.", "XOR VARn, <value>.", 2, 2, VAR},
    {"SECACCESS",
     "SECACCESS <CANn>,<level>[,{<variant bytes>}]. [Unlocks security access <level> (odd, 0x01 to "
     "0x7D) on the diagnostic channel of CANn: requests the seed (27 <level>), has the key "
     "library compute the key from it (with the variant bytes, if given) and sends it (27 "
     "<level+1> <key>). A seed of zeros means the level is unlocked already. Each answer is "
     "awaited for 1000 ms, and P2* after a response pending reply. Fails on a negative response, "
     "which it names; without a key library the run stops].",
     "SECACCESS <CANn>,<level>[,{<variant bytes>}].", 2, 3, CAN},
    {"DIAGKEEP",
     "DIAGKEEP <CANn>,<period>. [Keeps the diagnostic session of the channel of CANn open: sends "
     "a tester present without answer (3E 80) every <period> milliseconds to the request "
     "identifier, padded as the channel is; 0 stops it, as do ENDCAN, USEDIAG and the script's "
     "end].",
     "DIAGKEEP <CANn>,<period>.", 2, 2, CAN},
    {"INCLUDE",
     "INCLUDE <file>. [Reads another script file in this statement's place, before anything runs: "
     "a relative path is taken from the folder of the file that includes it; a path with a comma "
     "is written in double quotes. Included files may include others, 8 deep; a file that "
     "includes itself through any chain is refused].",
     "INCLUDE <file>.", 1, 1, FIRST},
    {"SETSIG",
     "SETSIG <CANn>,<_MESSAGE.SIGNAL>,<value>. [Sets a signal of a message of a CAN database "
     "(-dbc) in CANn's current payload of the message, which SNDCAN sends and a running CYCCAN of "
     "the message sends from its next frame on. <value> is the physical value: a number with "
     "optional decimals, a value name in double quotes, or VARn (a whole number). A number the "
     "signal cannot hold (outside its raw range, not on its step) is refused; from VARn, it "
     "fails].",
     "SETSIG <CANn>,<_MESSAGE.SIGNAL>,<value>.", 3, 3, CAN},
    {"XWAITSIG",
     "XWAITSIG <CANn>,<_MESSAGE.SIGNAL>,<expectation>,<timeout>. [Waits at most <timeout> ms for "
     "a frame of a message of a CAN database (-dbc) on CANn that carries the signal at the "
     "expected physical value; other frames, frames whose multiplexor does not select the "
     "signal and frames with other values are passed over. <expectation>: a number with "
     "optional decimals, a range of them ([a..b] or ]a..b[), a value name in double quotes, * "
     "(any value) or VARn (any value, stored when it is a whole number). A number the signal "
     "cannot hold is refused. On time-out, the last value seen is logged].",
     "XWAITSIG <CANn>,<_MESSAGE.SIGNAL>,<expectation>,<timeout>.", 4, 4, CAN},
}};

namespace {
// Row n of the catalogue describes opcode n: the rows follow the opcode list.
constexpr bool CatalogueFollowsOpcodes() {
  // Starts at 0, so the NA row is checked too; MnemonicOf relies on it for opcodes outside the
  // table.
  for (int32_t op = 0; op < kOpcodeCount; ++op) {
    const InstructionSpec& spec = kCatalogue[static_cast<size_t>(op)];
    // A table with fewer rows than opcodes still compiles, since the array fills up with null
    // pointers. This test turns such a gap into a failed check, and it must come before the
    // mnemonic is read as a string.
    if (spec.mnemonic == nullptr || spec.longHelp == nullptr || spec.shortHelp == nullptr) {
      return false;
    }
    // The comparison is exact, case included, so a row in the wrong place or spelled differently
    // from the opcode list is noticed. The help texts and the parameter limits are not compared
    // with anything.
    if (std::string_view(spec.mnemonic) != kOpcodeNames[static_cast<size_t>(op)]) return false;
  }
  return true;
}
// A new instruction needs its name in the opcode list and its row here at the same position;
// otherwise the build stops at this line.
static_assert(CatalogueFollowsOpcodes(), "one catalogue row per opcode, in opcode order");
}  // namespace

// The position in the list is the error code, and each text repeats that number, so a text added
// or moved must keep both in step; no compile-time check does this for them. Some texts, such as
// 2, 8 and 25, have no constant in ParseErrorCode, but they must stay because they hold the places
// of the codes after them.
const std::array<const char*, kParseErrorCount> kParseErrorTexts = {
    "ERROR 0: SUCCESS",
    "ERROR 1: Wrong number of parameters",
    "ERROR 2: Keword bad or missing",
    "ERROR 3: Wrong parameter, expected number",
    "ERROR 4: IO not defined, use instruction USEIO.",
    "ERROR 5: Can net not defined, use instruction USECAN.",
    "ERROR 6: First parameter wrong",
    "ERROR 7: Unknown message definition",
    "ERROR 8: Missing ';'",
    "ERROR 9: Unknown instruction parameter",
    "ERROR 10: Unknown instruction",
    "ERROR 11: Missing separating ','",
    "ERROR 12: Not allowed '*'",
    "ERROR 13: Not matching IF/FI",
    "ERROR 14: Not matching FOR/ROF",
    "ERROR 15: Empty IF/FI statment",
    "ERROR 16: Empty FOR/ROF statement",
    "ERROR 17: Wrong parameter, expected number",
    "ERROR 18: Bad expression",
    "ERROR 19: Empty statement",
    "ERROR 20: Illegal character",
    "ERROR 21: Expect number or variable",
    "ERROR 22: Expect range [a..b] or ]a..b[",
    "ERROR 23: Missplaced FI",
    "ERROR 24: Missplaced ROF",
    "ERROR 25: RTC not defined, use instruction USERTC.",
    "ERROR 26: INTERRUPT not defined, use instruction USEINT.",
    "ERROR 27: RS485 not defined, use instruction USERS485.",
};

namespace {

// The opcodes by the first letter of their mnemonic, so that a lookup compares a few names
// rather than every row; built from the opcode list.
constexpr int kMostWithOneLetter = 9;
using LetterIndex = std::array<std::array<int8_t, kMostWithOneLetter>, 26>;

// Gives each letter a list of its opcodes in ascending order, followed by OP_NA in the places left
// over. `used` counts how many places of each letter are taken, so READIO goes to place 0 of R and
// RCVCAN, the next opcode with an R, to place 1.
constexpr LetterIndex IndexByFirstLetter() {
  LetterIndex index{};
  std::array<int, 26> used{};
  for (auto& opcodes : index)
    opcodes.fill(OP_NA);
  // Begins after the NA row, so OP_NA is never entered as an instruction and can serve as the end
  // mark of a list.
  for (int32_t op = 1; op < kOpcodeCount; ++op) {
    // Needs every opcode name to begin with a letter from A to Z in upper case.
    const size_t letter = static_cast<size_t>(kOpcodeNames[static_cast<size_t>(op)][0] - 'A');
    // S fills all nine places with SNDCAN, SLEEP, SET, SND485, SETINT, SETRTC, SNDDIAG, SECACCESS
    // and SETSIG. A tenth would index past the row, which is an error in a constant expression, so
    // kMostWithOneLetter has to grow with it. The int8_t holds opcodes up to 127.
    index[letter][static_cast<size_t>(used[letter]++)] = static_cast<int8_t>(op);
  }
  return index;
}
// Being constexpr, the index is worked out while compiling: nothing runs at start-up, and an index
// out of range stops the build.
constexpr LetterIndex kByFirstLetter = IndexByFirstLetter();

}  // namespace

// Picks the list of the first letter and compares the names in it. For "sndcan" the letter S gives
// list 18, whose first entry, SNDCAN, already matches. Words that are no instruction end in OP_NA,
// and so does "NA" itself, because the index leaves it out.
int32_t LookupMnemonic(std::string_view mnemonic) {
  // An empty word has no first character to look at.
  if (mnemonic.empty()) return OP_NA;
  const char first = AsciiUpper(mnemonic[0]);
  // A digit, an underscore or any other character outside A to Z would index outside the 26 lists.
  if (first < 'A' || first > 'Z') return OP_NA;
  for (int8_t op : kByFirstLetter[static_cast<size_t>(first - 'A')]) {
    // The first unused place ends the list. The S list is full and has no such mark; there the
    // loop ends with the array.
    if (op == OP_NA) break;
    if (EqualsIgnoringCase(mnemonic, kOpcodeNames[static_cast<size_t>(op)])) return op;
  }
  return OP_NA;
}

// The opcode indexes the table without a range check, so it must be a valid one, such as
// LookupMnemonic returns. Both limits are included: SECACCESS accepts 2 or 3 parameters, and OP_NA
// accepts only 0.
bool ParameterCountFits(int32_t opcode, int32_t count) {
  const InstructionSpec& spec = kCatalogue[static_cast<size_t>(opcode)];
  return count >= spec.minParameters && count <= spec.maxParameters;
}

// Takes 64 bits so that a wider stored value is compared as it is and not cut down to a valid
// opcode first. Anything out of range gets the name of row 0, so a report can always show a
// mnemonic.
const char* MnemonicOf(int64_t opcode) {
  if (opcode < 0 || opcode >= kOpcodeCount) return kCatalogue[0].mnemonic;
  return kCatalogue[static_cast<size_t>(opcode)].mnemonic;
}

void AddParseError(ParseErrors& errors, const ProgramModel& model, int code,
                   std::string_view detail, const char* text) {
  // The detail and the text are copied into strings, because the caller's may lie in a buffer that
  // is soon gone, such as the one a message file is cut up in.
  errors.push_back(ParseError{code, model.currentRow, model.currentOpcode, std::string(detail),
                              text != nullptr ? text : "(null)", std::string(), 0});
}

// Puts the code, the mnemonic and the fixed text into a small buffer, then appends the parts of
// unknown length. An unknown name _X in a SNDCAN gives "Error(7): (SNDCAN). ERROR 7: Unknown
// message definition", two blanks because the detail is empty, and "- [parse error on _X]". The
// file and line are not part of the text.
std::string ParseErrorText(const ParseError& error) {
  const int code = error.code;
  // A code outside the table gets an empty text, while its number is still shown.
  const char* message = code >= 0 && code < kParseErrorCount ? kParseErrorTexts[code] : "";
  char head[256];
  int n = std::snprintf(head, sizeof head, "Error(%d): (%s). %s ", code, MnemonicOf(error.opcode),
                        message);
  // snprintf answers the length the whole text would need, which can be more than the buffer took,
  // so the count is bounded before characters are copied.
  std::string text(head, Clamp(n, sizeof head));
  // Appended to the string instead of printed into the buffer, so a long detail or token is not
  // cut.
  text.append(error.detail).append(" - [parse error on ").append(error.text).append("]");
  return text;
}

// The row is the run-wide counter stored in the error, not the line inside a file.
std::string FormatParseError(const ParseError& error) {
  return "On row " + std::to_string(error.row) + ", " + ParseErrorText(error) + "\n";
}

}  // namespace kaprel

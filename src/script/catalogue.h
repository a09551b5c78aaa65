// The instruction catalogue, the parse-error texts and the one parse-error report.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/program_model.h"

namespace kaprel {

struct InstructionSpec {
  const char* mnemonic;
  const char* longHelp;
  const char* shortHelp;
  int32_t minParameters;
  int32_t maxParameters;
  int32_t tableFullError;  // the error code a statement of this group reports for a full table
};

extern const std::array<InstructionSpec, kOpcodeCount> kCatalogue;

inline constexpr int kParseErrorCount = 28;
extern const std::array<const char*, kParseErrorCount> kParseErrorTexts;

// Parse-error codes that the parser raises.
enum ParseErrorCode : int {
  ERR_PARAMETER_COUNT = 1,
  ERR_EXPECTED_NUMBER = 3,
  ERR_IO_NOT_DEFINED = 4,
  ERR_CAN_NOT_DEFINED = 5,
  ERR_FIRST_PARAMETER = 6,
  ERR_UNKNOWN_MESSAGE = 7,
  ERR_UNKNOWN_INSTRUCTION = 10,
  ERR_WILDCARD_NOT_ALLOWED = 12,
  ERR_IF_FI = 13,
  ERR_FOR_ROF = 14,
  ERR_EMPTY_IF = 15,
  ERR_EMPTY_FOR = 16,
  ERR_ASSIGNMENT_TARGET = 17,
  ERR_BAD_EXPRESSION = 18,
  ERR_EMPTY_STATEMENT = 19,
  ERR_ILLEGAL_CHARACTER = 20,
  ERR_MISPLACED_ROF = 24,
  ERR_RS485_NOT_DEFINED = 27,
};

// The opcode of a mnemonic (any row but the first, NA, case ignored), or OP_NA.
int32_t LookupMnemonic(std::string_view mnemonic);

bool ParameterCountFits(int32_t opcode, int32_t count);

// The mnemonic of an opcode; "NA" for anything outside the catalogue.
const char* MnemonicOf(int64_t opcode);

// One parse error as it was found. The parser hands these back instead of printing them, so
// that the driver decides where they go (the console, the CI report).
struct ParseError {
  int code;
  int32_t row;     // the run-wide row counter when it was found
  int32_t opcode;  // the current opcode then: its mnemonic shows in the report
  std::string detail;
  std::string text;  // what the error was found on
  std::string file;  // the script or message file, and the line inside it, where known
  int32_t line;
};
using ParseErrors = std::vector<ParseError>;

// Records an error with the model's current row and opcode. A null `text` becomes "(null)", as
// the report has always shown a missing token.
void AddParseError(ParseErrors& errors, const ProgramModel& model, int code,
                   std::string_view detail, const char* text);

// The one report line: "On row %d, Error(%d): (%s). %s %s - [parse error on %s]\n".
std::string FormatParseError(const ParseError& error);
// The report without its row and line break: "Error(%d): (%s). %s %s - [parse error on %s]".
std::string ParseErrorText(const ParseError& error);

}  // namespace kaprel

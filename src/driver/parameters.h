// Values stored into variables before the first instruction: -set on the command line, and the
// parameters scripts declare with "# param: VARn <name> [= <default>]" comments, given by -set
// under their name or left at their default. A parameter without a default that no -set gives
// stops the run before anything runs, so a forgotten value never reads as 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "run/run_state.h"
#include "script/program_model.h"

namespace kaprel {

inline constexpr size_t kMaxParameterName = 31;

// What is stored before the first instruction, by variable.
struct PresetVariables {
  std::array<bool, kVariableCount> given{};
  std::array<bool, kVariableCount> byDefault{};  // a declared default, not a -set
  std::array<int64_t, kVariableCount> values{};
  int count = 0;  // how many variables are given
};

// One -set argument, read as SET reads its value; `variable` is -1 while it names a parameter.
struct SetArgument {
  std::string_view argument;
  std::string_view name;
  int variable;
  Word value;
};

struct DeclaredParameter {
  std::string name;
  int variable;
  bool hasDefault;
  Word value;             // the default as SET's reader read it
  std::string valueText;  // the default as written
  std::string_view file;  // where it is first declared
  int32_t line;
};

// At most one name per variable, so the table never outgrows the variables.
struct DeclaredParameters {
  std::array<DeclaredParameter, kVariableCount> list;
  int count = 0;
};

// Why a value written for -set or as a default is refused, or null when `value` holds it as
// SET's reader read it. Besides what the reader refuses, each of these is a slip rather than
// meant: no digit (an empty shell variable, which SET reads as 0), the wildcard or a ";", a
// doubled "-", a value SET would draw at random.
const char* ReadPresetValue(std::string_view text, Word* value);

// Reads a comment; answers false when it declares no parameter. A declaration is added, or
// refused with `*refusal` saying why: malformed, or one variable declared under two names, or one
// name for two variables or with two defaults. The same declaration read twice (a file included
// twice) is one.
bool DeclareParameter(DeclaredParameters& parameters, std::string_view comment,
                      std::string_view file, int32_t line, const char** refusal);

// Fills `presets`: first the default of every declared parameter no -set gives, in the order
// declared, then each -set in command-line order, each stored as SET would store it there. A
// -set that names no declared parameter, or a parameter without a default that no -set gives,
// is the answer's problem (one line, naming it, with where it is declared); empty when none.
std::string StorePresetValues(const ProgramModel& model, const DeclaredParameters& parameters,
                              std::span<const SetArgument> arguments, PresetVariables& presets);

// What tells this run's variant of its scripts apart in the CI report when no -variant names it:
// the variables -set gives, "VAR1=5,VAR3=-7" in variable order with the values stored, then the
// parameters -set gives by name, "speed=0x55" as written. Empty without -set.
std::string VariantOfSets(const ProgramModel& model, std::span<const SetArgument> arguments);

// The declared parameters, one a line: name, variable, default as written or "required", file
// and line, separated by tabs.
std::string ListParameters(const DeclaredParameters& parameters);

// The name a -set variable goes by in the log and the report: "VAR7".
TextBuffer<8> PresetName(int variable);

// The variable "VARn" names ("VAR" in any case, n from 0 to 99 in decimal digits), or -1.
int VariableNamed(std::string_view text);

// Whether a text can name a parameter: a letter or "_", then letters, digits or "_", at most 31,
// and not "VAR" followed by digits only (a variable's name, or a slip for one).
bool IsParameterName(std::string_view text);

}  // namespace kaprel

/*
 * Turns the parameter declarations found in script comments, together with the -set arguments,
 * into the values variables hold before the first instruction. DeclareParameter collects
 * declarations in a table and refuses conflicting ones as they come. StorePresetValues needs that
 * table complete, because it looks up -set names in it and checks that no parameter is left
 * without a value. Each value then goes through SET's own handler in one scratch run state,
 * PresetRun, kept for the whole list so that a later value can copy an earlier one. VariantOfSets
 * takes the same path to build a label from the arguments.
 */
#include "driver/parameters.h"

#include <algorithm>
#include <memory>

#include "engine/arithmetic.h"
#include "script/lexer.h"

namespace kaprel {

namespace {

// What `SET VARn, <value>;` would store if it stood before the first instruction, after the
// values stored before it: SET's own handler, on a state of the run's start values that holds
// them. So a number that SET takes as the code of a variable (kaprel-script(5), CAVEATS) copies
// that variable's value there and then, as SET does, rather than leave the code behind to follow
// the variable through the run.
class PresetRun {
 public:
  explicit PresetRun(const ProgramModel& model) : ctx_{model, *state_, log_, backends_, {}, {}} {
    InitRunState(ctx_);
  }

  // Runs one SET on the scratch state and returns what the variable then holds, which differs from
  // `value` when that is the code of another variable. The result stays in the state for the calls
  // that follow, so the order of calls matters.
  int64_t Set(size_t slot, Word value) {
    Instruction set{};
    set[W_OPCODE] = OP_SET;
    set[W_VAR_TARGET] = VariableWord(static_cast<int>(slot), true);
    set[W_VAR_OPERAND] = value;
    ExecuteArithmeticOf<OP_SET>(ctx_, set);
    return state_->variables[slot];
  }

 private:
  // Declared before ctx_, which is built from *state_, log_ and backends_: members are initialized
  // in declaration order, so moving ctx_ up would hand it objects that do not exist yet.
  std::unique_ptr<RunState> state_ = std::make_unique<RunState>();
  LogFile log_;
  Backends backends_;
  RunContext ctx_;
};

// Whether SET would draw a random number for the value: the code of the wildcard or of a range,
// with FLAG_PLAIN or without (a variable's content never draws: it was stored resolved).
bool SetWouldDraw(Word value) {
  const Band band = BandOf(ClearKindFlag(value, FLAG_PLAIN));
  return band == Band::kWildcard || band == Band::kRangeRef;
}

// Text of blanks only comes out empty: the first search finds nothing and min() cuts the whole
// text, then npos + 1 wraps to a length of 0.
std::string_view Trimmed(std::string_view text) {
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(kBlanks)));
  return text.substr(0, text.find_last_not_of(kBlanks) + 1);
}

// "VAR" in any case and decimal digits: a variable's name, or one past the last variable.
bool LooksLikeVariable(std::string_view text) {
  return text.size() >= 3 && StartsWithIgnoringCase(text, "VAR") &&
         text.find_first_not_of("0123456789", 3) == std::string_view::npos;
}

}  // namespace

// A bare "VAR" passes LooksLikeVariable, as it has no character after the prefix that is not a
// digit, so its length is tested here. The text is copied because ReadVariable takes a terminated
// string, which a view need not be.
int VariableNamed(std::string_view text) {
  if (!LooksLikeVariable(text) || text.size() == 3) return -1;
  Word variable = 0;
  if (!ReadVariable(std::string(text).c_str(), &variable)) return -1;
  return VariableSlot(variable);
}

namespace {

// Compares names exactly, with case, unlike the "VAR" of a variable. Only the first `count`
// entries hold declarations, and the pointer returned leads into the table itself.
const DeclaredParameter* FindByName(const DeclaredParameters& parameters, std::string_view name) {
  const auto end = parameters.list.begin() + parameters.count;
  const auto found = std::find_if(parameters.list.begin(), end,
                                  [&](const DeclaredParameter& p) { return p.name == name; });
  return found == end ? nullptr : &*found;
}

const DeclaredParameter* FindByVariable(const DeclaredParameters& parameters, int variable) {
  const auto end = parameters.list.begin() + parameters.count;
  const auto found = std::find_if(parameters.list.begin(), end, [&](const DeclaredParameter& p) {
    return p.variable == variable;
  });
  return found == end ? nullptr : &*found;
}

// Null means that both declarations say the same. Defaults are compared as numbers, not as text,
// so 85 and 0x55 agree; without a default both values are 0, and hasDefault tells that apart from
// a written 0.
const char* ConflictWith(const DeclaredParameter& known, const DeclaredParameter& added) {
  if (known.variable != added.variable) return "the name is declared already for another variable";
  if (known.name != added.name) return "the variable is declared already under another name";
  if (known.hasDefault != added.hasDefault || known.value != added.value) {
    return "the parameter is declared already with another default";
  }
  return nullptr;
}

std::string WhereDeclared(const DeclaredParameter& p) {
  return std::string(p.file) + " line " + std::to_string(p.line);
}

}  // namespace

// `*value` may have been written even when a refusal is returned, since ReadNumber runs before the
// stricter checks; use it only after a null answer.
const char* ReadPresetValue(std::string_view text, Word* value) {
  const std::string written(text);
  if (!ReadNumber(written.c_str(), value)) return "the value is no number.";
  if (text.find_first_of("0123456789") == std::string_view::npos ||
      text.find_first_of("*;") != std::string_view::npos) {
    return "the value is no number.";
  }
  if (std::count(text.begin(), text.end(), '-') > 1) return "the value has more than one \"-\".";
  if (SetWouldDraw(*value)) {
    return "the value is the code of the wildcard or of a range, which SET would draw from.";
  }
  return nullptr;
}

// The test for empty text comes first because text[0] is read after it. "VAR7" and "var100" are
// refused, as they would be mistaken for variables, while "VAR7x" is a valid name.
bool IsParameterName(std::string_view text) {
  const auto wordCharacter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  return !text.empty() && text.size() <= kMaxParameterName && !(text[0] >= '0' && text[0] <= '9') &&
         std::all_of(text.begin(), text.end(), wordCharacter) && !LooksLikeVariable(text);
}

// True means only that the comment is a declaration, even a refused one, so callers have to look
// at `*refusal` as well. For "# param: VAR3 speed = 0x55" the head is "VAR3 speed", which gives
// variable 3 and the name "speed", and the default text is "0x55".
bool DeclareParameter(DeclaredParameters& parameters, std::string_view comment,
                      std::string_view file, int32_t line, const char** refusal) {
  *refusal = nullptr;
  // Drops the comment's leading character; substr(1) throws on an empty view, so the comment must
  // have at least that one.
  std::string_view text = Trimmed(comment.substr(1));
  if (!StartsWithIgnoringCase(text, "param:")) return false;
  text = Trimmed(text.substr(6));
  const size_t equals = text.find('=');
  const std::string_view head = Trimmed(text.substr(0, equals));
  const size_t blank = head.find_first_of(kBlanks);
  // Value-initialized so that a parameter without a default has the value 0, which ConflictWith
  // relies on when it compares two such declarations.
  DeclaredParameter p{};
  p.variable = VariableNamed(head.substr(0, blank));
  const std::string_view name =
      blank == std::string_view::npos ? std::string_view() : Trimmed(head.substr(blank));
  if (p.variable < 0 || name.empty()) {
    *refusal = "expected # param: VARn <name> [= <default>]";
    return true;
  }
  // The name is all that follows the first blank, so a head with a further word, such as "VAR3 top
  // speed", is refused here for the blank inside it.
  if (!IsParameterName(name)) {
    *refusal =
        "a parameter's name is a letter or _ then letters, digits or _ (limit is 31 characters), "
        "and no variable's name";
    return true;
  }
  p.name = name;
  // Only a view is kept, so the file name's characters must outlive the table; the parameter's
  // name is copied.
  p.file = file;
  p.line = line;
  if (equals != std::string_view::npos) {
    p.hasDefault = true;
    p.valueText = Trimmed(text.substr(equals + 1));
    if (const char* wrong = ReadPresetValue(p.valueText, &p.value)) {
      *refusal = wrong;
      return true;
    }
  }
  // The name is looked up first, so a known name given to another variable is reported as such.
  // Only a new name is then checked for a variable already taken.
  const DeclaredParameter* known = FindByName(parameters, p.name);
  if (known == nullptr) known = FindByVariable(parameters, p.variable);
  if (known != nullptr) {
    *refusal = ConflictWith(*known, p);
    return true;
  }
  // In bounds because the lookups above let each variable in only once and the list has room for
  // every variable.
  parameters.list[static_cast<size_t>(parameters.count++)] = std::move(p);
  return true;
}

std::string StorePresetValues(const ProgramModel& model, const DeclaredParameters& parameters,
                              std::span<const SetArgument> arguments, PresetVariables& presets) {
  // The extra 1 leaves 0 free to mean that no -set gives the variable.
  std::array<int, kVariableCount> setBy{};  // 1 + the index of the -set that gives a variable
  std::vector<int> variables(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    const SetArgument& a = arguments[i];
    variables[i] = a.variable;
    if (a.variable < 0) {
      const DeclaredParameter* p = FindByName(parameters, a.name);
      if (p == nullptr) {
        return "-set " + std::string(a.argument) + ": no script declares the parameter " +
               std::string(a.name) + ".";
      }
      variables[i] = p->variable;
    }
    setBy[static_cast<size_t>(variables[i])] = static_cast<int>(i) + 1;
  }
  // Both kinds of problem are found before the first store, so `presets` is untouched when a
  // message is returned.
  for (int k = 0; k < parameters.count; ++k) {
    const DeclaredParameter& p = parameters.list[static_cast<size_t>(k)];
    if (!p.hasDefault && setBy[static_cast<size_t>(p.variable)] == 0) {
      return "The parameter " + p.name + " (" + std::string(PresetName(p.variable).view()) +
             ", declared in " + WhereDeclared(p) + ") has no default: give it with -set " + p.name +
             "=<value>.";
    }
  }
  if (parameters.count == 0 && arguments.empty()) return {};
  PresetRun run(model);
  // A variable given twice counts once and keeps the later value: VAR1=5 then VAR1=6 leaves a
  // count of 1 and the value 6.
  const auto store = [&](int variable, Word value, bool byDefault) {
    const size_t n = static_cast<size_t>(variable);
    if (!presets.given[n]) ++presets.count;
    presets.given[n] = true;
    presets.byDefault[n] = byDefault;
    presets.values[n] = run.Set(n, value);
  };
  // Defaults go in before the -set values, so a -set that copies a variable sees its default,
  // whereas a default that copies a variable given by -set sees only its start value.
  for (int k = 0; k < parameters.count; ++k) {
    const DeclaredParameter& p = parameters.list[static_cast<size_t>(k)];
    if (setBy[static_cast<size_t>(p.variable)] == 0) store(p.variable, p.value, true);
  }
  for (size_t i = 0; i < arguments.size(); ++i)
    store(variables[i], arguments[i].value, false);
  return {};
}

std::string VariantOfSets(const ProgramModel& model, std::span<const SetArgument> arguments) {
  std::vector<SetArgument> byVariable;
  std::vector<const SetArgument*> byName;
  for (const SetArgument& a : arguments) {
    if (a.variable >= 0) {
      byVariable.push_back(a);
      continue;
    }
    // A repeated name keeps only its last argument, which moves to the end: speed=1, gain=2,
    // speed=3 yields "gain=2,speed=3".
    std::erase_if(byName, [&](const SetArgument* given) { return given->name == a.name; });
    byName.push_back(&a);
  }
  PresetVariables stored;
  // The answer can be ignored: each argument passed has its variable and the table is empty, so
  // neither kind of problem can arise.
  StorePresetValues(model, DeclaredParameters{}, byVariable, stored);
  std::string variant;
  const auto add = [&variant](std::string_view name, std::string_view value) {
    if (!variant.empty()) variant.push_back(',');
    variant.append(name).append("=").append(value);
  };
  for (size_t n = 0; n < stored.given.size(); ++n) {
    if (!stored.given[n]) continue;
    // Room for the longest 64-bit value, 20 characters with its sign, and a terminator.
    TextBuffer<24> value;
    value.Appendf("%lld", static_cast<long long>(stored.values[n]));
    add(PresetName(static_cast<int>(n)).view(), value.view());
  }
  for (const SetArgument* a : byName)
    add(a->name, a->argument.substr(a->argument.find('=') + 1));
  return variant;
}

// The line shown for a parameter is that of its first declaration, since an identical repeat is
// not added to the table.
std::string ListParameters(const DeclaredParameters& parameters) {
  std::string list;
  for (int k = 0; k < parameters.count; ++k) {
    const DeclaredParameter& p = parameters.list[static_cast<size_t>(k)];
    list.append(p.name).append("\t").append(PresetName(p.variable).view()).append("\t");
    list.append(p.hasDefault ? p.valueText : std::string("required")).append("\t");
    list.append(p.file).append(":").append(std::to_string(p.line)).append("\n");
  }
  return list;
}

// Returned by value, so a view taken from the result is good only while that buffer lives; the
// callers here use it within the same expression.
TextBuffer<8> PresetName(int variable) {
  TextBuffer<8> name;
  name.Appendf("VAR%d", variable);
  return name;
}

}  // namespace kaprel

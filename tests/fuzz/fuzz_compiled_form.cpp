// The compiled run form against stepping the table. The input bytes choose a script (always one
// the parser accepts, blocks closed, devices declared before use), which is parsed once and run
// twice from the same start: in the compiled form, and one instruction at a time through
// ExecuteInstruction as -dbg runs it. Both runs must leave the same variables (VAR0 is
// LastResult) and loop state, write the same log lines and make the same back-end calls; any
// difference aborts. Each form talks to its own copy of the simulated bench, so the two copies
// see the same calls in the same order for as long as the forms agree. Time is virtual, random
// draws come from one seeded sequence, and a run stops after 5000 instructions.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/dispatcher.h"
#include "fuzz_models.h"
#include "script/parser.h"
#include "seeded_random.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMaxExecutedInstructions = 5000;
constexpr size_t kMaxStatements = 80;

// ---- The script ----

class ScriptWriter {
 public:
  explicit ScriptWriter(FuzzedDataProvider& in) : in_(in) {}

  std::vector<std::string> Write() {
    while (lines_.size() < kMaxStatements && in_.remaining_bytes() > 0)
      Statement();
    while (!open_.empty())
      Close();
    return lines_;
  }

 private:
  struct Block {
    bool isFor;
    bool hasElse;
    int statements;  // since the IF, ELSE or FOR: an empty branch or body is refused
  };

  int Pick(int last) { return in_.ConsumeIntegralInRange<int>(0, last); }

  std::string Variable() { return "VAR" + std::to_string(Pick(9)); }

  // A number as the number reader takes it; `comparable` keeps to what a condition accepts:
  // a literal, or a number that reads as a variable reference.
  std::string Number(bool comparable = false) {
    static const char* const kComparable[] = {"0",          "-1",
                                              "4294967295", "-9223372036854775808",
                                              "0x7FFFFFFF", "0x200000011"};  // a reference to VAR1
    static const char* const kOthers[] = {"0x100000000",
                                          "0x200000000",   // the wildcard code
                                          "0x400000000",   // a range reference
                                          "0x800000005",   // FLAG_PLAIN's bit on a number
                                          "0xA00000013"};  // VAR3 written without "%"
    switch (Pick(3)) {
      case 0:
        return std::to_string(Pick(20));
      case 1:
        return "-" + std::to_string(Pick(20));
      case 2:
        if (comparable || in_.ConsumeBool()) {
          return kComparable[Pick(static_cast<int>(std::size(kComparable)) - 1)];
        }
        return kOthers[Pick(static_cast<int>(std::size(kOthers)) - 1)];
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%x", in_.ConsumeIntegral<uint16_t>());
        return hex;
      }
    }
  }

  std::string Range() {
    const int a = Pick(12) - 4;
    const int b = a + Pick(8) - 1;
    const std::string body = std::to_string(a) + ".." + std::to_string(b);
    std::string range = in_.ConsumeBool() ? "[" + body + "]" : "]" + body + "[";
    return in_.ConsumeBool() ? "%" + range : range;
  }

  // Any operand a value may be written as.
  std::string Value() {
    switch (Pick(5)) {
      case 0:
      case 1:
        return Number();
      case 2:
        return Variable();
      case 3:
        return "%" + Variable();
      case 4:
        return "*";
      default:
        return Range();
    }
  }

  // A number or a variable: what a comparison and a loop bound take.
  std::string Scalar() { return in_.ConsumeBool() ? Number(true) : Variable(); }

  std::string Quiet() { return Pick(3) == 0 ? "!" : ""; }

  void Add(const std::string& line) {
    lines_.push_back(line);
    if (!open_.empty()) ++open_.back().statements;
  }

  void Open(const std::string& line, bool isFor) {
    Add(line);
    open_.push_back(Block{isFor, false, 0});
  }

  void Close() {
    if (open_.back().statements == 0) Add("INC VAR9, 1;");
    const bool isFor = open_.back().isFor;
    open_.pop_back();
    Add(isFor ? "ROF;" : "FI;");
  }

  bool InLoop() const {
    for (const Block& b : open_) {
      if (b.isFor) return true;
    }
    return false;
  }

  void Condition(const char* keyword) {
    static const char* const kOperators[] = {"==", "!=", ">=", "<=", ">", "<", "&"};
    std::string text;
    switch (Pick(3)) {
      case 0:
        text = Variable() + "<";  // a lone operand
        break;
      case 1:
        text = in_.ConsumeBool() ? Scalar() + " <> " + Range() : Range() + " >< " + Scalar();
        break;
      default:
        text = Scalar() + " " + kOperators[Pick(6)] + " " + Scalar();
    }
    Open(std::string(keyword) + " " + text + ";", std::string(keyword) == "FOR");
  }

  void CountedLoop() {
    const std::string start = Scalar();
    std::string end = Scalar();
    if (end == start) end = "VAR" + std::to_string(Pick(9));
    if (end == start) end = start == "0" ? "1" : "0";
    Open("FOR " + Variable() + " IN " + start + " TO " + end + ";", true);
  }

  void Log() {
    std::string line = Quiet() + "LOG t";
    for (int k = Pick(3); k > 0; --k)
      line += (in_.ConsumeBool() ? " $x" : " $") + std::string(Pick(3) == 0 ? "%" : "") +
              Variable() + " u";
    Add(line + ";");
  }

  // A device name that is declared once, in text order, before it is used.
  std::string Declared(std::vector<std::string>& declared, const std::string& name,
                       const std::string& declaration) {
    for (const std::string& d : declared) {
      if (d == name) return name;
    }
    Add(declaration);
    declared.push_back(name);
    return name;
  }

  void Undeclare(std::vector<std::string>& declared, const std::string& name) {
    for (auto it = declared.begin(); it != declared.end(); ++it) {
      if (*it == name) {
        declared.erase(it);
        return;
      }
    }
  }

  void Io() {
    const std::string name = "IO" + std::to_string(Pick(2));
    Declared(ios_, name, "USEIO " + name + ", " + std::to_string(1 + Pick(3)) + ";");
    switch (Pick(4)) {
      case 0:
        return Add(Quiet() + "WRITEIO " + name + ", " + Value() + ";");
      case 1:
        return Add(Quiet() + "READIO " + name + ", " + Value() + ";");
      case 2:
        return Add(Quiet() + (in_.ConsumeBool() ? "WAITIO " : "XWAITIO ") + name + ", " + Value() +
                   ", " + std::to_string(Pick(120)) + ";");
      case 3:
        Add(Quiet() + "ENDIO " + name + ";");
        return Undeclare(ios_, name);
      default:
        Declared(clocks_, "CLOCK0", "USERTC CLOCK0;");
        return;
    }
  }

  std::string CanWords() {
    std::string words = Number();
    for (int k = Pick(3); k > 0; --k)
      words += ", " + (in_.ConsumeBool() ? std::to_string(Pick(255)) : Value());
    return words;
  }

  void Can() {
    const std::string net = "CAN" + std::to_string(1 + Pick(1));
    Declared(nets_, net, "USECAN " + net + ";");
    switch (Pick(4)) {
      case 0:
        return Add(Quiet() + "SNDCAN " + net + ", " + CanWords() + ";");
      case 1:
        return Add(Quiet() + "WAITCAN " + net + ", " + CanWords() + ", " +
                   std::to_string(Pick(50)) + ";");
      case 2:
        return Add(Quiet() + "RCVCAN " + net + ", " + CanWords() + ";");
      case 3:
        return Add(Quiet() + (in_.ConsumeBool() ? "RCVID " : "RCVMSK ") + net + ", " + Number() +
                   ";");
      default:
        Add(Quiet() + "ENDCAN " + net + ";");
        return Undeclare(nets_, net);
    }
  }

  void Memory() {
    const std::string name = "M" + std::to_string(Pick(1));
    Declared(memories_, name, "USEMEM " + name + ".bin|" + name + ", 1, 64, 16;");
    const std::string access = name + ", " + std::to_string(Pick(70)) + ", ";
    switch (Pick(2)) {
      case 0:
        return Add(Quiet() + "WRITEMEM " + access + Value() + ", " + std::to_string(Pick(4)) + ";");
      case 1:
        return Add(Quiet() + "READMEM " + access + Value() + ", " + std::to_string(Pick(4)) + ";");
      default:
        Add(Quiet() + "ENDMEM " + name + ";");
        return Undeclare(memories_, name);
    }
  }

  void Rs485() {
    const std::string net = "RS485_NET" + std::to_string(Pick(1));
    Declared(rs485_, net, "USE485 " + net + ";");
    if (in_.ConsumeBool()) {
      Add(Quiet() + "SND485 " + net + ", " + Value() + ", " + std::to_string(Pick(4)) + ";");
    } else {
      Add("END485 " + net + ";");
      Undeclare(rs485_, net);
    }
  }

  void Statement() {
    static const char* const kArithmetic[] = {"INC", "DEC", "SET", "MUL", "DIV", "AND",
                                              "OR",  "NOT", "LSL", "XOR", "LSR"};
    switch (Pick(15)) {
      case 0:
      case 1:
      case 2:
        return Add(std::string(kArithmetic[Pick(10)]) + " " + Variable() + ", " + Value() + ";");
      case 3:
        return Condition("IF");
      case 4:
        if (!open_.empty() && !open_.back().isFor && !open_.back().hasElse &&
            open_.back().statements > 0) {
          Add("ELSE;");
          open_.back().hasElse = true;
          open_.back().statements = 0;
        }
        return;
      case 5:
      case 6:
        if (!open_.empty()) Close();
        return;
      case 7:
        return CountedLoop();
      case 8:
        return Condition("FOR");
      case 9:
        if (InLoop()) Add(in_.ConsumeBool() ? "BREAK;" : "CONT;");
        return;
      case 10:
        return Log();
      case 11:
        return Io();
      case 12:
        return Can();
      case 13:
        return Memory();
      case 14:
        return Rs485();
      default:
        return Add(Quiet() + "SLEEP " + (in_.ConsumeBool() ? Number() : "*") + ";");
    }
  }

  FuzzedDataProvider& in_;
  std::vector<std::string> lines_;
  std::vector<Block> open_;
  std::vector<std::string> ios_, nets_, memories_, rs485_, clocks_;
};

// ---- Two benches, two runs ----

// One form's own copy of the bench's libraries, its trace, its memory folder and its log.
struct Bench {
  fs::path folder;
  std::vector<std::string> libraries;  // in the order of the bindings' library table
  std::string trace, log, memories;
};

Bench compiledBench, steppedBench;
std::string benchesFolder;

Bench MakeBench(const fs::path& top, const char* name) {
  Bench bench;
  bench.folder = top / name;
  fs::create_directories(bench.folder / "memories");
  for (const char* library : {"libTevCan.so", "libTevIoPortDLL.so", "libTevMemory.so",
                              "libTevRtcDLL.so", "libTevRS485.so"}) {
    fs::copy_file(fs::path(SIM_DIR) / library, bench.folder / library,
                  fs::copy_options::overwrite_existing);
    bench.libraries.push_back((bench.folder / library).string());
  }
  bench.trace = (bench.folder / "trace.txt").string();
  bench.log = (bench.folder / "log.txt").string();
  bench.memories = (bench.folder / "memories").string();
  return bench;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every log line starts with its time stamp, which two runs need not share.
std::string WithoutTimeStamps(const std::string& log) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    out += (line.size() > 8 ? line.substr(8) : line) + "\n";
  return out;
}

struct Observed {
  std::vector<int64_t> variables;
  std::vector<int> loops;
  bool fault;
  std::string log, calls;

  bool operator==(const Observed&) const = default;
};

enum class Form { kCompiled, kStepped };

// Runs the table in one form; answers whether the cap stopped it (stepping only).
Observed RunOn(const kaprel::ProgramModel& model, Bench& bench, Form form, uint64_t cap,
               bool* capped) {
  static auto state = std::make_unique<kaprel::RunState>();
  // The bench opens its trace at its first call, and reads the memory folder at every call.
  setenv("KAPREL_SIM_TRACE", bench.trace.c_str(), 1);
  setenv("KAPREL_SIM_MEMORY_DIR", bench.memories.c_str(), 1);
  if (truncate(bench.trace.c_str(), 0) != 0) std::fclose(std::fopen(bench.trace.c_str(), "w"));
  kaprel::LogFile log;
  int error = 0;
  log.file = kaprel::platform::CreateForWriting(bench.log.c_str(), &error);
  kaprel::Backends backends;
  for (size_t i = 0; i < bench.libraries.size(); ++i)
    backends.fileNames[i] = bench.libraries[i].c_str();
  kaprel::RunContext ctx{model, *state, log, backends, kaprel::IoWait{}};
  kaprel::InitRunState(ctx);
  kaprel::testing::UseSeededRandom(*state, 1);
  const uint32_t count = static_cast<uint32_t>(model.instructionCount);
  if (form == Form::kCompiled) {
    kaprel::RunProgram(ctx, cap);
  } else {
    // Short of the table's end and with no fault, only the cap can have stopped it.
    const uint32_t index = kaprel::StepTable(ctx, 0, cap);
    *capped = index < count && !backends.fault.pending;
  }
  kaprel::platform::CloseFile(log.file);
  Observed seen;
  seen.variables.assign(state->variables.begin(), state->variables.end());
  for (uint32_t i = 0; i < count; ++i)
    seen.loops.push_back(state->forCounting[i] * 100 + state->forDirection[i]);
  seen.fault = backends.fault.pending;
  seen.log = WithoutTimeStamps(ReadAll(bench.log));
  seen.calls = ReadAll(bench.trace);
  return seen;
}

void Report(const char* what, const Observed& o) {
  std::fprintf(stderr, "== %s\nvariables:", what);
  for (int64_t v : o.variables)
    std::fprintf(stderr, " %lld", static_cast<long long>(v));
  std::fprintf(stderr, "\nfault: %d\nlog:\n%s\ncalls:\n%s\n", o.fault, o.log.c_str(),
               o.calls.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Both runs write every log line and every traced call: memory-backed files where there are.
  std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  pattern += "/kaprel-fuzz-compiled-XXXXXX";
  char* folder = mkdtemp(pattern.data());
  if (folder == nullptr) return 1;
  benchesFolder = folder;
  std::atexit([] { fs::remove_all(benchesFolder); });
  setenv("KAPREL_SIM_INSTANT", "1", 1);
  unsetenv("KAPREL_SIM_SCENARIO");
  compiledBench = MakeBench(folder, "compiled");
  steppedBench = MakeBench(folder, "stepped");
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kaprel::fuzz::Models models;
  FuzzedDataProvider in(data, size);
  const std::vector<std::string> script = ScriptWriter(in).Write();
  kaprel::ProgramModel& model = models.Fresh();
  kaprel::ParseErrors errors;
  for (const std::string& statement : script) {
    std::vector<char> text(statement.begin(), statement.end());
    text.push_back('\0');
    if (!kaprel::ParseStatement(model, text.data(), errors)) return 0;
  }
  if (kaprel::OpenBlocksAtEnd(model, errors)) return 0;

  bool capped = false;
  const Observed stepped =
      RunOn(model, steppedBench, Form::kStepped, kMaxExecutedInstructions, &capped);
  const Observed compiled = RunOn(model, compiledBench, Form::kCompiled,
                                  capped ? kMaxExecutedInstructions : UINT64_MAX, nullptr);
  if (compiled == stepped) return 0;
  std::fprintf(stderr, "The compiled form and stepping differ on this script:\n");
  for (const std::string& statement : script)
    std::fprintf(stderr, "%s\n", statement.c_str());
  Report("stepped", stepped);
  Report("compiled", compiled);
  std::abort();
}

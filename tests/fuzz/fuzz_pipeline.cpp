// Arbitrary bytes as a script file and the files it includes, parsed and, when accepted, run on
// the simulated bench.
// Time is virtual in this build, so waits cost nothing, and each input may execute a bounded
// number of instructions so that endless loops end.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "engine/dispatcher.h"
#include "script/parser.h"

namespace {

constexpr uint32_t kMaxExecutedInstructions = 20000;
std::string scriptPath;

void RunCapped(kaprel::RunContext& ctx) {
  kaprel::RunProgram(ctx, kMaxExecutedInstructions);
}

// An IO wait polls its budget away 50 ms at a time, and a budget of 4,000,000,000 ms is a legal
// script, not a finding: with time virtual it would still cost 80 million polls; a CAN wait on a
// bench that sends a cyclic message every millisecond would take as many frames. Each wait's
// budget, whatever it was written as, is bounded here, so that one input spends at most
// kMaxWaitMs of virtual time per wait.
constexpr kaprel::Word kMaxWaitMs = 10000;

bool ParseWithBoundedWaits(kaprel::ProgramModel& model, char* statement,
                           kaprel::ParseErrors& errors) {
  const int32_t before = model.instructionCount;
  if (!kaprel::ParseStatement(model, statement, errors)) return false;
  if (model.instructionCount == before) return true;
  kaprel::Instruction& in = model.code[static_cast<size_t>(before)];
  // The waits are found by their operand layouts, so that a new waiting instruction is bounded
  // here as soon as its row names its layout.
  using kaprel::OperandLayout;
  const OperandLayout layout =
      kaprel::kOpcodeFacts[static_cast<size_t>(in[kaprel::W_OPCODE])].operands;
  if (layout == OperandLayout::kIoWait) {
    kaprel::Word& budget = in[kaprel::W_TIMEOUT];
    if (!kaprel::IsLiteral(budget) || budget > kMaxWaitMs) budget = kMaxWaitMs;
  } else if (kaprel::kOperandLayoutFacts[static_cast<size_t>(layout)].endsInCanTimeout) {
    // The bench's clock moves by itself while it waits here, frame by frame of a cyclic message.
    kaprel::Word& budget = in[static_cast<size_t>(in[kaprel::W_LAST])];
    if (budget > kMaxWaitMs) budget = kMaxWaitMs;
  } else if (layout == OperandLayout::kDiagChannel &&
             in[kaprel::W_LAST] >= kaprel::W_DIAG_P2_STAR) {
    // WAITDIAG waits P2* again after each response pending reply.
    kaprel::Word& budget = in[kaprel::W_DIAG_P2_STAR];
    if (!kaprel::IsLiteral(budget) || budget > kMaxWaitMs) budget = kMaxWaitMs;
  }
  return true;
}

const kaprel::DriverPhases kCappedPhases = {ParseWithBoundedWaits, kaprel::InitRunState,
                                            kaprel::ExecuteInstruction, RunCapped};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The loader reads its search path only when the process starts: start again with the bench.
  if (std::getenv("KAPREL_SIM_INSTANT") == nullptr) {
    setenv("LD_LIBRARY_PATH", SIM_DIR, 1);
    setenv("KAPREL_SIM_INSTANT", "1", 1);
    unsetenv("KAPREL_SIM_SCENARIO");
    unsetenv("KAPREL_SIM_TRACE");
    std::vector<char*> args(*argv, *argv + *argc);
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    return 1;
  }
  char folder[] = "/tmp/kaprel-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  setenv("KAPREL_SIM_MEMORY_DIR", folder, 1);
  scriptPath = std::string(folder) + "/input.scr";
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

// An input is up to three files, parted by two NUL bytes: the script, then the files a.scr and
// b.scr beside it, which it and they may INCLUDE (a file left out is one that is not there).
constexpr const char* kIncludedNames[] = {"a.scr", "b.scr"};

void WriteInputFile(const std::string& path, std::string_view content) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string folder = scriptPath.substr(0, scriptPath.rfind('/') + 1);
  const size_t end = rest.find(std::string_view("\0\0", 2));
  WriteInputFile(scriptPath, rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  for (const char* name : kIncludedNames) {
    const std::string path = folder + name;
    std::remove(path.c_str());
    if (rest.empty()) continue;
    const size_t part = rest.find(std::string_view("\0\0", 2));
    WriteInputFile(path, rest.substr(0, part));
    rest = part == std::string_view::npos ? std::string_view() : rest.substr(part + 2);
  }
  std::vector<std::string_view> args = {"kaprel",   "-dbc", EXAMPLE_DBC, "-i",
                                        scriptPath, "-log", "/dev/null"};
  kaprel::RunDriver(args, kCappedPhases);
  return 0;
}

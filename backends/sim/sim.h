// The simulated test bench: shared helpers of its five libraries (scenario, trace, clock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Words = std::vector<std::string>;

// The scenario lines (split into words) whose first word is `keyword`, in file order. The file
// is named by KAPREL_SIM_SCENARIO; without it the bench has no scenario.
std::vector<Words> ScenarioLines(const char* keyword);

// A rule the bench cannot read is left out, with one line on standard error that shows it
// ("can: rule not understood: <rule>"), and why when `why` says.
void NotUnderstood(const char* keyword, const Words& w, const std::string& why = "");

// A number as scenario files write it: decimal, or hexadecimal after "0x".
int64_t Number(const std::string& word);

// If a "fail" rule applies to this call of `entryPoint`, answers true with the result to return
// and the last error to leave.
bool Injected(const char* entryPoint, int32_t* result, int* lastError);

// What each library's ...SetupReason entry point answers: for the calling thread's last injected
// failure with the setup-fault code, the rule that injected it; 0 when there was none.
int32_t CopySetupReason(char* text, int32_t capacity);

// Appends one line to the trace named by KAPREL_SIM_TRACE (one write per line).
void Trace(const std::string& line);

std::string Hex(uint32_t value);
std::string Bytes(const uint8_t* data, int64_t count);

uint64_t NowMs();
void SleepMs(uint64_t ms);
// Whether the bench keeps a clock of its own (KAPREL_SIM_INSTANT), which NowMs then reads.
bool OwnClock();

// Where a memory's file lives: as named, or inside KAPREL_SIM_MEMORY_DIR when that is set.
std::string MemoryFilePath(const char* fileName);

bool SameName(const char* a, const char* b);

// Ends a call: traces it, then leaves `lastError` in errno for the caller to read.
int32_t Finish(const std::string& call, int32_t result, int lastError,
               const std::string& extra = "");

// The common prologue of an entry point: answers an injected failure if one applies.
#define SIM_INJECT(entry, call)                                                 \
  do {                                                                          \
    int32_t injectedResult = 0;                                                 \
    int injectedError = 0;                                                      \
    if (::sim::Injected(entry, &injectedResult, &injectedError)) {              \
      return ::sim::Finish(call, injectedResult, injectedError, " (injected)"); \
    }                                                                           \
  } while (0)

}  // namespace sim

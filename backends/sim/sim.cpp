/*
 * Reads the scenario, decides from its rules whether a library call gets an injected failure,
 * writes the trace and keeps the bench's clock. An entry point asks Injected first, which counts
 * the call against the matching rules, and ends in Finish, which traces the outcome and then sets
 * the last error. The scenario, the rules, the trace file and the clock mode are set up at first
 * use and kept for the life of the process, so changing their environment variables later has no
 * effect. The reason for an injected setup fault is held per thread until CopySetupReason fetches
 * it.
 */
#include "sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kaprel/backend.h"
#include "platform.h"

namespace sim {

namespace {

std::vector<Words>& Scenario() {
  static std::vector<Words> lines = [] {
    std::vector<Words> result;
    const char* path = std::getenv("KAPREL_SIM_SCENARIO");
    if (path == nullptr || *path == '\0') return result;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      Words w;
      std::string word;
      while (words >> word)
        w.push_back(word);
      // Dropping blank lines here means each stored line has a first word, which ScenarioLines
      // reads without a check.
      if (!w.empty() && w[0][0] != '#') result.push_back(w);
    }
    return result;
  }();
  return lines;
}

// fail <entry-point> <result> <last-error> [once | always | call <n>]
struct FailRule {
  enum class When { kOnce, kAlways, kNthCall };
  std::string entryPoint;
  int32_t result;
  int lastError;
  When when;
  // Which call fails, counted from 1, because Injected raises `calls` before it compares the two.
  int64_t nth;
  int64_t calls;
  bool used;
  std::string line;  // as written, words apart by one space
};

// Why the calling thread's last call found the bench not set up: a rule that said so.
thread_local char setupReason[256];

// Handed out by reference because Injected updates `calls` and `used` in place; a copy would let a
// once rule fire again.
std::vector<FailRule>& FailRules() {
  static std::vector<FailRule> rules = [] {
    std::vector<FailRule> result;
    for (const Words& w : ScenarioLines("fail")) {
      if (w.size() < 4) continue;
      FailRule rule{w[1],
                    static_cast<int32_t>(Number(w[2])),
                    static_cast<int>(Number(w[3])),
                    FailRule::When::kOnce,
                    0,
                    0,
                    false,
                    {}};
      for (const std::string& word : w)
        rule.line += (rule.line.empty() ? "" : " ") + word;
      // A rule without a recognised fifth word stays kOnce. "fail TevCanSend 0 5 call 3" makes the
      // third counted call answer 0 with last error 5.
      if (w.size() >= 5 && w[4] == "always") rule.when = FailRule::When::kAlways;
      if (w.size() >= 6 && w[4] == "call") {
        rule.when = FailRule::When::kNthCall;
        rule.nth = Number(w[5]);
      }
      result.push_back(rule);
    }
    return result;
  }();
  return rules;
}

}  // namespace

std::vector<Words> ScenarioLines(const char* keyword) {
  std::vector<Words> result;
  for (const Words& w : Scenario()) {
    if (w[0] == keyword) result.push_back(w);
  }
  return result;
}

void NotUnderstood(const char* keyword, const Words& w, const std::string& why) {
  std::string line;
  for (const std::string& word : w)
    line += (line.empty() ? "" : " ") + word;
  if (!why.empty()) line += ": " + why;
  std::fprintf(stderr, "%s: rule not understood: %s\n", keyword, line.c_str());
}

int64_t Number(const std::string& word) {
  // Base 0 lets the prefix choose: "0x1F" gives 31 and "-1" gives -1. A word that does not start
  // with a number gives 0.
  return static_cast<int64_t>(std::strtoll(word.c_str(), nullptr, 0));
}

// The first rule that fires ends the search, so later rules for the same entry point do not count
// that call. With a once rule ahead of a "call 2" rule, the first call fires the once rule, the
// second is number 1 for the other, and the third fires it.
bool Injected(const char* entryPoint, int32_t* result, int* lastError) {
  for (FailRule& rule : FailRules()) {
    if (rule.entryPoint != entryPoint) continue;
    ++rule.calls;
    if (rule.when == FailRule::When::kOnce && rule.used) continue;
    if (rule.when == FailRule::When::kNthCall && rule.calls != rule.nth) continue;
    rule.used = true;
    *result = rule.result;
    *lastError = rule.lastError;
    // Other injected errors leave an earlier setup reason in place.
    if (rule.lastError == KAPREL_SETUP_FAULT) {
      std::snprintf(setupReason, sizeof setupReason, "injected by the scenario's \"%s\"",
                    rule.line.c_str());
    }
    return true;
  }
  return false;
}

int32_t CopySetupReason(char* text, int32_t capacity) {
  if (text == nullptr || capacity <= 0 || setupReason[0] == '\0') return 0;
  // Cuts the text to fit and returns the length really copied: a capacity of 10 gives at most 9
  // characters and the end mark.
  std::snprintf(text, static_cast<size_t>(capacity), "%s", setupReason);
  return static_cast<int32_t>(std::strlen(text));
}

void Trace(const std::string& line) {
  // If the trace cannot be opened, this stays kNoFile and tracing is off for the rest of the
  // process.
  static const platform::File file = [] {
    const char* path = std::getenv("KAPREL_SIM_TRACE");
    if (path == nullptr || *path == '\0') return platform::kNoFile;
    return platform::OpenForAppending(path);
  }();
  if (file == platform::kNoFile) return;
  std::string text = line + "\n";
  platform::Append(file, text.data(), text.size());
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// The bytes 0x0A and 0xFF give "0a ff". With a count of 0 or less `data` is not read, so it may be
// null, and "-" keeps the trace field from being empty.
std::string Bytes(const uint8_t* data, int64_t count) {
  std::string text;
  for (int64_t i = 0; i < count; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    if (i > 0) text += ' ';
    text += byte;
  }
  return text.empty() ? "-" : text;
}

namespace {

// With KAPREL_SIM_INSTANT set, the bench keeps its own clock, which moves only when it waits:
// timeouts and delays pass at once, in the same order.
bool Instant() {
  static const bool instant = [] {
    const char* value = std::getenv("KAPREL_SIM_INSTANT");
    // Being set to something is what counts: "0" turns the instant clock on too.
    return value != nullptr && *value != '\0';
  }();
  return instant;
}

uint64_t virtualNowMs = 1000000;

}  // namespace

uint64_t NowMs() {
  return Instant() ? virtualNowMs : platform::MonotonicMs();
}

bool OwnClock() {
  return Instant();
}

void SleepMs(uint64_t ms) {
  if (Instant()) {
    // From 1000000, a wait of 300 makes NowMs answer 1000300 though no real time has passed.
    virtualNowMs += ms;
    return;
  }
  platform::SleepMs(ms);
}

std::string MemoryFilePath(const char* fileName) {
  const char* folder = std::getenv("KAPREL_SIM_MEMORY_DIR");
  if (folder == nullptr || *folder == '\0') return fileName;
  // Confined to the folder: only the name's last part counts.
  std::string name = fileName;
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // A name that ends in a slash leaves nothing, and "." or ".." would name a directory. Otherwise
  // "a/b.bin" becomes "b.bin" in the folder, so names with the same last part share one file.
  if (name.empty() || name == "." || name == "..") name = "memory";
  return std::string(folder) + "/" + name;
}

bool SameName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
    char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
  }
  // True only if both names ended together: "CAN1" and "CAN10" agree until the first ends, then
  // differ here.
  return *a == *b;
}

int32_t Finish(const std::string& call, int32_t result, int lastError, const std::string& extra) {
  std::string line = call + " -> " + std::to_string(result);
  if (lastError != 0) line += " err=" + std::to_string(lastError);
  Trace(line + extra);
  // Must come after Trace, whose system calls can change the last error. It is set on success as
  // well, so 0 clears an old code.
  platform::SetLastError(lastError);
  return result;
}

}  // namespace sim

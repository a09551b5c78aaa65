#include "database.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "script/dbc.h"

namespace sim {

namespace {

using kaprel::DbcMessage;
using kaprel::DbcSignal;

// One instance for the process: zeroed storage is an empty database, whose pages cost nothing
// until a file fills them.
kaprel::Database database;

// The file's text, or one byte more than a database may hold when it is longer; 0, else errno.
int ReadWhole(const std::string& path, std::string* text) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return errno;
  char block[1 << 16];
  size_t got = 0;
  while (text->size() <= kaprel::kMaxDbcFileBytes &&
         (got = std::fread(block, 1, sizeof block, file)) > 0)
    text->append(block, got);
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  return error;
}

// Relative to the working folder, as `replay` files and Kaprel's own -dbc are.
void LoadFile(const std::string& path) {
  std::string text;
  if (const int error = ReadWhole(path, &text); error != 0) {
    std::fprintf(stderr, "dbc: %s: %s\n", path.c_str(), std::strerror(error));
    return;
  }
  if (text.size() > kaprel::kMaxDbcFileBytes) {
    std::fprintf(stderr, "dbc: %s: larger than a database may be (64 MiB)\n", path.c_str());
    return;
  }
  kaprel::DbcError error{};
  if (!kaprel::LoadDbc(database, text.data(), text.size(), path, nullptr, &error)) {
    std::fprintf(stderr, "dbc: %s:%d: expected %s, found %s\n", error.file.c_str(),
                 static_cast<int>(error.line), error.expected.c_str(), error.found.c_str());
  }
}

int32_t FindMessage(const std::string& word, std::string* why) {
  LoadScenarioDatabases();
  const int32_t index = kaprel::FindDbcMessage(database, std::string_view(word).substr(1));
  if (index >= 0) return index;
  *why = ScenarioLines("dbc").empty() ? "no dbc rule gives a database of " + word
                                      : "no database has a message " + word;
  return -1;
}

// A signal given its value: "Signal=value", as written.
struct Given {
  std::string text;
  const DbcSignal* signal;
  uint64_t bits;
};

// A value name in double quotes may hold blanks: the words up to the one that ends the quote,
// joined by one blank. Advances `i` past them.
std::string AssignmentText(const Words& w, size_t* i, size_t last) {
  std::string text = w[(*i)++];
  const size_t quote = text.find("=\"");
  if (quote == std::string::npos) return text;
  while ((text.size() < quote + 3 || text.back() != '"') && *i < last)
    text += " " + w[(*i)++];
  return text;
}

// The bits of a physical value as a script writes it: a number with optional decimals, or a
// value name in double quotes; empty `why` when it fits.
uint64_t BitsOfValue(const DbcSignal& signal, std::string_view value, std::string* why) {
  uint64_t bits = 0;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    const auto check =
        kaprel::BitsOfValueName(database, signal, value.substr(1, value.size() - 2), &bits);
    if (check != kaprel::ValueCheck::kFits) *why = kaprel::ValueCheckText(check);
    return bits;
  }
  kaprel::Exact exact{};
  if (!kaprel::ReadExact(value, &exact)) {
    *why = "expected a number with optional decimals or a value name in double quotes";
  } else if (const auto check = kaprel::BitsOfPhysical(signal, exact, &bits);
             check != kaprel::ValueCheck::kFits) {
    *why = kaprel::ValueCheckText(check);
  }
  return bits;
}

bool ReadGiven(const DbcMessage& message, Given* given, std::string* why) {
  const std::string& text = given->text;
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    *why = text + ": expected Signal=value";
    return false;
  }
  const std::string_view name = std::string_view(text).substr(0, equals);
  const int32_t index = kaprel::FindDbcSignal(database, message, name);
  if (index < 0) {
    *why = "_" + std::string(kaprel::TextOf(database, message.name)) + " has no signal " +
           std::string(name);
    return false;
  }
  given->signal = &database.signals[static_cast<size_t>(index)];
  given->bits = BitsOfValue(*given->signal, std::string_view(text).substr(equals + 1), why);
  if (!why->empty()) *why = text + ": " + *why;
  return why->empty();
}

// The multiplexor's value the frame carries: as given last, else the one the first multiplexed
// signal given needs, else its start value.
uint64_t MultiplexorValue(const DbcSignal& multiplexor, const std::vector<Given>& given) {
  for (auto g = given.rbegin(); g != given.rend(); ++g) {
    if (g->signal == &multiplexor) return g->bits;
  }
  for (const Given& g : given) {
    if (g.signal->mux == kaprel::MuxRole::kMultiplexed) return g.signal->muxValue;
  }
  return multiplexor.startBits;
}

// Sets the multiplexor, and the signals it selects at their start values, as the start's own
// are; every multiplexed signal given must be one of them.
bool SelectMultiplexed(const DbcMessage& message, const std::vector<Given>& given, uint8_t* payload,
                       std::string* why) {
  if (message.multiplexor < 0) return true;
  const DbcSignal* signals = database.signals.data() + message.firstSignal;
  const DbcSignal& multiplexor = signals[message.multiplexor];
  const uint64_t selected = MultiplexorValue(multiplexor, given);
  for (const Given& g : given) {
    if (g.signal->mux != kaprel::MuxRole::kMultiplexed || g.signal->muxValue == selected) continue;
    *why = g.text + ": the multiplexor " + std::string(kaprel::TextOf(database, multiplexor.name)) +
           " selects it at " +
           std::string(kaprel::PhysicalText(multiplexor, g.signal->muxValue).View()) + ", not " +
           std::string(kaprel::PhysicalText(multiplexor, selected).View());
    return false;
  }
  kaprel::InsertBits(payload, multiplexor, selected);
  for (int32_t i = 0; i < message.signalCount; ++i) {
    const DbcSignal& s = signals[i];
    if (s.mux == kaprel::MuxRole::kMultiplexed && s.muxValue == selected) {
      kaprel::InsertBits(payload, s, s.startBits);
    }
  }
  return true;
}

}  // namespace

void LoadScenarioDatabases() {
  static const bool loaded = [] {
    for (const Words& w : ScenarioLines("dbc")) {
      if (w.size() == 2) {
        LoadFile(w[1]);
      } else {
        NotUnderstood("dbc", w);
      }
    }
    return true;
  }();
  (void)loaded;
}

bool DatabaseMessageId(const std::string& word, uint32_t* id, std::string* why) {
  const int32_t index = FindMessage(word, why);
  if (index < 0) return false;
  *id = database.messages[static_cast<size_t>(index)].id;
  return true;
}

bool DatabaseFrame(const Words& w, size_t first, size_t last, CanFrame* frame, uint32_t* length,
                   std::string* why) {
  const int32_t index = FindMessage(w[first], why);
  if (index < 0) return false;
  const DbcMessage& message = database.messages[static_cast<size_t>(index)];
  std::vector<Given> given;
  for (size_t i = first + 1; i < last;) {
    given.push_back(Given{AssignmentText(w, &i, last), nullptr, 0});
    if (!ReadGiven(message, &given.back(), why)) return false;
  }
  *frame = CanFrame{};
  frame->id = message.id;
  *length = message.length;
  kaprel::StartPayload(database, message, frame->data);
  if (!SelectMultiplexed(message, given, frame->data, why)) return false;
  for (const Given& g : given)
    kaprel::InsertBits(frame->data, *g.signal, g.bits);
  return true;
}

}  // namespace sim

// Arbitrary bytes as a DBC file: into an empty database, and into one that lives across inputs so
// that its tables fill up; then every signal of what was read is coded both ways.
#include <cstdint>

#include "fuzz_models.h"
#include "script/dbc_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kaprel::fuzz::Models models;
  static kaprel::DatabasePtr longLived = kaprel::NewDatabase();
  static kaprel::DatabasePtr fresh = kaprel::NewDatabase();
  const char* text = reinterpret_cast<const char*>(data);
  kaprel::ParseErrors errors;
  // Emptying the used part is enough: the reader writes each entry whole before counting it.
  fresh->messageCount = fresh->signalCount = fresh->valueNameCount = fresh->textUsed = 0;
  fresh->byId.fill(0);
  fresh->byName.fill(0);
  kaprel::LoadDbcText(*fresh, models.Fresh(), text, size, "fuzz.dbc", errors);
  kaprel::LoadDbcText(*longLived, *models.longLived, text, size, "fuzz.dbc", errors);
  uint8_t payload[8] = {0xA5, 0x5A, 0xFF, 0x00, 0x80, 0x01, 0x7F, 0xFE};
  for (int32_t i = 0; i < fresh->signalCount; ++i) {
    const kaprel::DbcSignal& s = fresh->signals[i];
    const uint64_t bits = kaprel::ExtractBits(payload, s);
    uint64_t back = 0;
    kaprel::Exact value{};
    // An integer signal's physical value is exact, so it codes back to the very bits.
    if (s.type == kaprel::SignalType::kInteger &&
        kaprel::ReadExact(kaprel::PhysicalText(s, bits).View(), &value) &&
        kaprel::BitsOfPhysical(s, value, &back) == kaprel::ValueCheck::kFits) {
      if (back != bits) __builtin_trap();
      kaprel::InsertBits(payload, s, back);
    }
  }
  for (const kaprel::ParseError& error : errors)
    kaprel::FormatParseError(error);
  return 0;
}

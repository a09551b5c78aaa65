/*
 * Reads an opened database file into memory, closes it and loads its text into the model's
 * database, which all files share. Errors are collected in the parse phase and printed at the end,
 * whether the file was too long or its text was refused.
 */
#include "driver/database_files.h"

#include <string>

#include "script/dbc_load.h"

namespace kaprel {

namespace {

constexpr size_t kReadStep = size_t{1} << 20;

// The file's text, up to one byte past the most a database may hold, so that a longer file
// shows as one.
std::string ReadWhole(platform::File file, int* error) {
  std::string text;
  // A file of exactly 64 MiB fills 64 steps, passes this test once more, reads nothing and is
  // accepted.
  while (text.size() <= kMaxDbcFileBytes) {
    const size_t held = text.size();
    text.resize(held + kReadStep);
    const long got = platform::ReadFile(file, text.data() + held, kReadStep, error);
    // Cuts off what a short read left unfilled, so the next read continues right behind the text.
    text.resize(held + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got <= 0) break;
  }
  return text;
}

}  // namespace

void ReadDatabaseFile(ParsePhase& phase, ProgramModel& model, platform::File file,
                      std::string_view fileName) {
  int error = 0;
  const std::string text = ReadWhole(file, &error);
  platform::CloseFile(file);
  // Marks where this file's errors begin, so that earlier ones are not printed again.
  const size_t from = phase.errors.size();
  if (text.size() > kMaxDbcFileBytes) {
    AddParseError(phase.errors, model, ERR_UNKNOWN_MESSAGE,
                  "IN -dbc FILE " + std::string(fileName) +
                      ": expected a database of at most 64 MiB (the limit)",
                  std::string(fileName).c_str());
  } else {
    // The model keeps the raw pointer from here on; later files add to the same database.
    if (model.database == nullptr) model.database = NewDatabase().release();
    LoadDbcText(*model.database, model, text.data(), text.size(), fileName, phase.errors);
  }
  PrintNewErrors(phase, from, fileName, 0);
}

}  // namespace kaprel

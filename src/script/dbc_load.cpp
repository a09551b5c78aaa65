/*
 * Allocates databases as raw zeroed blocks and fills them from text. LoadDbc does the parsing,
 * with a lambda that looks names up in the model. Its failure becomes an entry in the caller's
 * error list.
 */
#include "script/dbc_load.h"

#include <new>
#include <string>

#include "base/text.h"
#include "platform/platform.h"

namespace kaprel {

void DatabaseDeleter::operator()(Database* database) const {
  // No destructor runs, and the size must match the one NewDatabase asked for.
  if (database != nullptr) platform::ReleaseZeroedBlock(database, sizeof(Database));
}

DatabasePtr NewDatabase() {
  // No constructor runs, so all-zero bytes must already form a usable Database.
  auto* database = static_cast<Database*>(platform::AllocateZeroedBlock(sizeof(Database)));
  if (database == nullptr) throw std::bad_alloc();
  return DatabasePtr(database);
}

bool LoadDbcText(Database& database, const ProgramModel& model, const char* text, size_t length,
                 std::string_view fileName, ParseErrors& errors) {
  // A script names a database message with a leading "_", as it names a message file's.
  const auto messageFileHolds = [&model](std::string_view name) {
    // Speed is looked up as _Speed, whatever the letter case.
    const std::string scriptName = "_" + std::string(name);
    for (int32_t i = 0; i < model.canMessages.count; ++i) {
      if (EqualsIgnoringCase(model.canMessages[i].name, scriptName)) return true;
    }
    return false;
  };
  DbcError error{};
  if (LoadDbc(database, text, length, fileName, messageFileHolds, &error)) return true;
  AddParseError(errors, model, ERR_UNKNOWN_MESSAGE,
                "IN -dbc FILE " + error.file + ":" + std::to_string(error.line) + ": expected " +
                    error.expected,
                error.found.c_str());
  // back() must still be the entry just added.
  errors.back().file = error.file;
  errors.back().line = error.line;
  return false;
}

}  // namespace kaprel

// The run's CAN databases: made in zeroed pages, and read with the model's message names taken
// and an error reported as any parse error.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "script/catalogue.h"
#include "script/dbc.h"

namespace kaprel {

struct DatabaseDeleter {
  void operator()(Database* database) const;
};
using DatabasePtr = std::unique_ptr<Database, DatabaseDeleter>;

DatabasePtr NewDatabase();

// Reads one database file's text into `database`. A file with an error adds one report naming
// `fileName`, the line and what was expected, and leaves nothing of that file in the tables.
// A message whose name (with a leading "_") is also a message file's is refused the same way.
bool LoadDbcText(Database& database, const ProgramModel& model, const char* text, size_t length,
                 std::string_view fileName, ParseErrors& errors);

}  // namespace kaprel

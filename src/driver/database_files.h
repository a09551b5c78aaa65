// Reading the CAN databases a run is given (-dbc) into the model's database tables.
#pragma once

#include <string_view>

#include "driver/input_files.h"

namespace kaprel {

// Reads one opened database file whole, adds it to the model's databases (making them on the
// first file) and closes it. A report names the file and the line.
void ReadDatabaseFile(ParsePhase& phase, ProgramModel& model, platform::File file,
                      std::string_view fileName);

}  // namespace kaprel

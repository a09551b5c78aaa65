// The simulated bench's CAN databases: the scenario's `dbc` rules, read with Kaprel's own reader,
// and the frames of database messages that `can` rules give by their signals' physical values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kaprel/backend.h"
#include "sim.h"

namespace sim {

// Reads the files of the scenario's `dbc` rules, once; a file that cannot be read or is no
// database gives one line on standard error and adds nothing.
void LoadScenarioDatabases();

// The identifier of the database message `_Name`; false, saying why, when there is none.
bool DatabaseMessageId(const std::string& word, uint32_t* id, std::string* why);

// "_Message Signal=value ...", words `first` to `last` (exclusive): the message's frame, its
// signals at their start values (else 0) but for those the words give. False, saying why, when
// the words name no message or signal of the databases, or give a value its signal cannot hold.
bool DatabaseFrame(const Words& w, size_t first, size_t last, CanFrame* frame, uint32_t* length,
                   std::string* why);

}  // namespace sim

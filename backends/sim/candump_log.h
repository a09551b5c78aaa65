// Lines of a candump log, "(<seconds>.<fraction>) <interface> <id>#<data> [R|T]", which Kaprel's
// -trace writes and candump -L records, read for the bench's `replay` rule.
#pragma once

#include <cstdint>
#include <string>

#include "kaprel/backend.h"

namespace sim {

struct LoggedFrame {
  uint64_t timeUs = 0;
  std::string interface;
  CanFrame frame{};
  uint32_t length = 0;
  bool received = true;  // "R", or no marker: candump versions before the marker write none
};

// Answers false for a line that holds no classic data frame: a comment or blank line, a CAN FD,
// remote or error frame, or anything malformed.
bool ReadLoggedFrame(const std::string& line, LoggedFrame* out);

}  // namespace sim

// Descriptions of the CAN back-end's status codes (0x1F00 + row).
#pragma once

#include <cstdint>

namespace kaprel {

inline constexpr const char* kCanStatusFallback = "ERROR DESCRIPTION MISSING";

// The description of a last-error code; the fallback text for any code without a row.
const char* CanStatusText(uint32_t code);

}  // namespace kaprel

#include <gtest/gtest.h>

#include <cstring>

#include "bindings/can_status.h"

namespace kaprel {
namespace {

// The table's rule: codes 0x1F00 to 0x1F28 have a row, but 0x1F15; every other code, of this
// family or another, gets the fallback.
TEST(CanStatus, RowsAndTheFallback) {
  struct Row {
    uint32_t code;
    const char* text;
  } rows[] = {
      {0x1F00, "Operation succeeded."},
      {0x1F14, "Trying to open illegal null net \"CAN0\"."},
      {0x1F15, "ERROR DESCRIPTION MISSING"},
      {0x1F16, "Could not find an xml file."},
      {0x1F28, "Invalid fault entry handle."},
      {0x1F29, "ERROR DESCRIPTION MISSING"},
      {1460, "ERROR DESCRIPTION MISSING"},
      {126, "ERROR DESCRIPTION MISSING"},
      {0x3F05, "ERROR DESCRIPTION MISSING"},
      {0, "ERROR DESCRIPTION MISSING"},
      {0xFFFFFFFF, "ERROR DESCRIPTION MISSING"},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(CanStatusText(row.code), row.text) << std::hex << row.code;
  }
  for (uint32_t code = 0x1F00; code <= 0x1F28; ++code) {
    const bool hasRow = std::strcmp(CanStatusText(code), kCanStatusFallback) != 0;
    EXPECT_EQ(hasRow, code != 0x1F15) << std::hex << code;
    EXPECT_LE(std::strlen(CanStatusText(code)), 99u) << std::hex << code;
  }
}

}  // namespace
}  // namespace kaprel

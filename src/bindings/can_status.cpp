/*
 * Turns a CAN status number into fixed English text by a bounds-checked lookup in a constant
 * table, with no state and no allocation. The send and open handlers print the result through %s,
 * so a null must never come back.
 */
#include "bindings/can_status.h"

#include <array>

namespace kaprel {

namespace {

constexpr uint32_t kCanStatusBase = 0x1F00;

// Indexed by code - 0x1F00; null marks a code without a row.
constexpr std::array<const char*, 0x29> kCanStatusTexts = {
    "Operation succeeded.",
    "Operation failed, General fault no specific error applicable.",
    "The device is already opened.",
    "There are no more drivers.",
    "Can not find a callback function for receiving messages.",
    "Failed creating thread.",
    "Hardware is not responding.",
    "Failed to send message to hardware.",
    "Failed to receive message from hardware.",
    "Remote Frame error.",
    "Bus off, the driver can not sense a net.",
    "No more free handles.",
    "The net does not exist.",
    "The process was already initiated.",
    "The handle is bad, it may be an illegal handle or it is not opened.",
    "The process is not initialized",
    "The dynamic connection failed",
    "The hardware handle is bad, it may be an illegal handle or it is not opened.",
    "Bad receive type (0). Not sporadic (1) or periodic (2).",
    "Null handle provided. Open may have returned null.",
    "Trying to open illegal null net \"CAN0\".",
    nullptr,  // 0x1F15 has no row
    "Could not find an xml file.",
    "Could not load QelXML.dll.",
    "Could not create shared memory.",
    "Disallowed configuration in the XML file.",
    "Failed to load interface dll.",
    "Trying to send/receive bad frametype.",
    "No more HW handles.",
    "Last message was affeted by fault injection packet loss.",
    "Problem related to IXXAT adapter.",
    "Can Fault Injection component initialization error.",
    "Can Fault Injection component error.",
    "Invalid fault type or fault registration data.",
    "Maximum number of fault entries reached.",
    "Fault Injection timer overflow.",
    "Fault Injection timer not initialized or not started.",
    "Fault Injection timer error.",
    "Fault Injection shared global data error.",
    "Invalid fault entry index.",
    "Invalid fault entry handle.",
};

}  // namespace

// The returned pointer refers to a string literal, so it stays valid for the whole run and callers
// must not free it.
const char* CanStatusText(uint32_t code) {
  // Passes only codes with all five bits of 0x1F00 set. Such a code is at least 0x1F00, so the
  // subtraction below cannot wrap.
  if ((code & kCanStatusBase) != kCanStatusBase) return kCanStatusFallback;
  uint32_t row = code - kCanStatusBase;
  // The mask also lets larger codes through, such as 0x3F00 (row 0x2000) or a negative error cast
  // to unsigned, so the size test must come before the table is read.
  if (row >= kCanStatusTexts.size() || kCanStatusTexts[row] == nullptr) return kCanStatusFallback;
  // For example, 0x1F06 gives row 6, "Hardware is not responding."
  return kCanStatusTexts[row];
}

}  // namespace kaprel

#include <gtest/gtest.h>

#include <cstring>

#include "backends/can_status.h"

namespace kaprel {
namespace {

TEST(CanStatus, EveryRowAndTheFallback) {
  struct Row {
    uint32_t code;
    const char* text;
  } rows[] = {
      {0x1F00, "Operation succeeded."},
      {0x1F01, "Operation failed, General fault no specific error applicable."},
      {0x1F02, "The device is already opened."},
      {0x1F03, "There are no more drivers."},
      {0x1F04, "Can not find a callback function for receiving messages."},
      {0x1F05, "Failed creating thread."},
      {0x1F06, "Hardware is not responding."},
      {0x1F07, "Failed to send message to hardware."},
      {0x1F08, "Failed to receive message from hardware."},
      {0x1F09, "Remote Frame error."},
      {0x1F0A, "Bus off, the driver can not sense a net."},
      {0x1F0B, "No more free handles."},
      {0x1F0C, "The net does not exist."},
      {0x1F0D, "The process was already initiated."},
      {0x1F0E, "The handle is bad, it may be an illegal handle or it is not opened."},
      {0x1F0F, "The process is not initialized"},
      {0x1F10, "The dynamic connection failed"},
      {0x1F11, "The hardware handle is bad, it may be an illegal handle or it is not opened."},
      {0x1F12, "Bad receive type (0). Not sporadic (1) or periodic (2)."},
      {0x1F13, "Null handle provided. Open may have returned null."},
      {0x1F14, "Trying to open illegal null net \"CAN0\"."},
      {0x1F15, "ERROR DESCRIPTION MISSING"},
      {0x1F16, "Could not find an xml file."},
      {0x1F17, "Could not load QelXML.dll."},
      {0x1F18, "Could not create shared memory."},
      {0x1F19, "Disallowed configuration in the XML file."},
      {0x1F1A, "Failed to load interface dll."},
      {0x1F1B, "Trying to send/receive bad frametype."},
      {0x1F1C, "No more HW handles."},
      {0x1F1D, "Last message was affeted by fault injection packet loss."},
      {0x1F1E, "Problem related to IXXAT adapter."},
      {0x1F1F, "Can Fault Injection component initialization error."},
      {0x1F20, "Can Fault Injection component error."},
      {0x1F21, "Invalid fault type or fault registration data."},
      {0x1F22, "Maximum number of fault entries reached."},
      {0x1F23, "Fault Injection timer overflow."},
      {0x1F24, "Fault Injection timer not initialized or not started."},
      {0x1F25, "Fault Injection timer error."},
      {0x1F26, "Fault Injection shared global data error."},
      {0x1F27, "Invalid fault entry index."},
      {0x1F28, "Invalid fault entry handle."},
      {1460, "ERROR DESCRIPTION MISSING"},
      {126, "ERROR DESCRIPTION MISSING"},
      {0x1F29, "ERROR DESCRIPTION MISSING"},
      {0x3F05, "ERROR DESCRIPTION MISSING"},
      {0, "ERROR DESCRIPTION MISSING"},
      {0xFFFFFFFF, "ERROR DESCRIPTION MISSING"},
  };
  for (const Row& row : rows) {
    EXPECT_STREQ(CanStatusText(row.code), row.text) << std::hex << row.code;
    EXPECT_LE(std::strlen(CanStatusText(row.code)), 99u);
  }
}

}  // namespace
}  // namespace kaprel

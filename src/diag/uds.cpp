/*
 * Turns the code byte of a negative response into its standard name. The lookup tries the table of
 * single codes first, then the table of ranges, and answers one common name for a code found in
 * neither. The result views a string literal, so it stays valid for the whole run and no caller
 * has to free or copy it.
 */
#include "diag/uds.h"

namespace kaprel::uds {

namespace {

struct NamedCode {
  uint8_t code;
  std::string_view name;
};

// The lookup walks this table from the top, so the rows need no particular order; a code entered
// twice would answer with its first row.
constexpr NamedCode kNamedCodes[] = {
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported"},
    {0x13, "incorrectMessageLengthOrInvalidFormat"},
    {0x14, "responseTooLong"},
    {0x21, "busyRepeatRequest"},
    {0x22, "conditionsNotCorrect"},
    {0x24, "requestSequenceError"},
    {0x25, "noResponseFromSubnetComponent"},
    {0x26, "failurePreventsExecutionOfRequestedAction"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied"},
    {0x34, "authenticationRequired"},
    {0x35, "invalidKey"},
    {0x36, "exceededNumberOfAttempts"},
    {0x37, "requiredTimeDelayNotExpired"},
    {0x70, "uploadDownloadNotAccepted"},
    {0x71, "transferDataSuspended"},
    {0x72, "generalProgrammingFailure"},
    {0x73, "wrongBlockSequenceCounter"},
    {0x78, "requestCorrectlyReceived-ResponsePending"},
    {0x7E, "subFunctionNotSupportedInActiveSession"},
    {0x7F, "serviceNotSupportedInActiveSession"},
    {0x81, "rpmTooHigh"},
    {0x82, "rpmTooLow"},
    {0x83, "engineIsRunning"},
    {0x84, "engineIsNotRunning"},
    {0x85, "engineRunTimeTooLow"},
    {0x86, "temperatureTooHigh"},
    {0x87, "temperatureTooLow"},
    {0x88, "vehicleSpeedTooHigh"},
    {0x89, "vehicleSpeedTooLow"},
    {0x8A, "throttle/PedalTooHigh"},
    {0x8B, "throttle/PedalTooLow"},
    {0x8C, "transmissionRangeNotInNeutral"},
    {0x8D, "transmissionRangeNotInGear"},
    {0x8F, "brakeSwitch(es)NotClosed"},
    {0x90, "shifterLeverNotInPark"},
    {0x91, "torqueConverterClutchLocked"},
    {0x92, "voltageTooHigh"},
    {0x93, "voltageTooLow"},
};

// The bands of codes the standard names as a whole rather than one by one.
struct NamedBand {
  uint8_t first;
  uint8_t last;
  std::string_view name;
};

// Both ends belong to the band. No band covers a code of the table above (the last single code is
// 0x93, the next band starts at 0x94), so no name is hidden by the other table.
constexpr NamedBand kNamedBands[] = {
    {0x38, 0x4F, "reservedByExtendedDataLinkSecurityDocument"},
    {0x94, 0xEF, "reservedForSpecificConditionsNotCorrect"},
    {0xF0, 0xFE, "vehicleManufacturerSpecificConditionsNotCorrect"},
};

}  // namespace

std::string_view NegativeResponseName(uint8_t code) {
  for (const NamedCode& named : kNamedCodes) {
    if (named.code == code) return named.name;
  }
  for (const NamedBand& band : kNamedBands) {
    if (code >= band.first && code <= band.last) return band.name;
  }
  // Reached by codes in the gaps: 0x23 lies between the rows for 0x22 and 0x24, and no band holds
  // it. 0x00 and 0xFF end here too.
  return "ISOSAEReserved";
}

}  // namespace kaprel::uds

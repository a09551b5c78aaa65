// One diagnostic message each way on a net's channel, frame by frame through the CAN library:
// what SNDDIAG and WAITDIAG do before they judge, with the times and bounds of the transport.
#pragma once

#include <cstdint>

#include "diag/isotp.h"
#include "run/run_state.h"

namespace kaprel {

// How a transfer ended; each has its own verdict text (`DiagOutcomeFormat`).
enum class DiagOutcome : uint8_t {
  kDone,
  kSendRefused,         // the library refused a frame; its last error says why
  kReceiveFailed,       // the library's receive failed other than by its time-out
  kNoFlowControl,       // [0] ms waited
  kOverflow,            // [0] the request's length
  kTooManyWaits,        // [0] the most flow control WAITs taken
  kInvalidFlowStatus,   // [0] the status sent
  kNoResponse,          // [0] ms waited, [1] response pending replies before
  kNoConsecutiveFrame,  // [0] ms waited, [1] bytes received, [2] bytes announced
  kWrongSequence,       // [0] sequence number received, [1] the one expected
  kTooLong,             // [0] bytes announced
  kTooManyPending,      // [0] the most response pending replies taken
  kTooManyFirstFrames,  // [0] the most first frames taken
};

struct DiagReport {
  DiagOutcome outcome;
  uint32_t values[3];      // as listed beside each outcome
  uint32_t otherMessages;  // a reception's: complete messages that answered no request of it
  uint32_t otherFrames;    // and frames of other identifiers that a library let through
};

// The verdict text of an outcome (values in order, the net not included); nullptr for those
// whose text the handler writes itself (kDone, kSendRefused, kReceiveFailed, kNoResponse).
const char* DiagOutcomeFormat(DiagOutcome outcome);

// Sends `length` bytes (1 to isotp::kMaxMessage) as one message, as the receiver's flow control
// allows.
DiagReport SendDiagMessage(RunContext& ctx, uint32_t net, const DiagChannel& channel,
                           const uint8_t* data, uint32_t length);

// Receives the answer to the channel's last service within `p2Ms` into `r`, waiting through its
// response pending replies with P2* and passing over messages that answer another request; asks
// a long answer's blocks with the channel's block size and STmin.
DiagReport ReceiveDiagMessage(RunContext& ctx, uint32_t net, const DiagChannel& channel,
                              uint32_t p2Ms, isotp::Reassembly& r);

}  // namespace kaprel

// Arbitrary frames from the bus into the reassembly of a diagnostic response, and into the
// reading of flow control and negative responses. The input is a sequence of frames, each a
// byte whose low four bits give its length (up to 15: a library may claim more than eight),
// then that many bytes. Whatever comes, the reassembly stays within its buffer and its counts
// agree. The input, as a message of 1 to 4095 bytes, also goes the whole way round: segmented,
// padded or not, and reassembled, it must come back as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diag/isotp.h"
#include "diag/uds.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

void RoundTrip(const uint8_t* message, uint32_t length, int padding) {
  using namespace kaprel;
  static isotp::Reassembly back;
  isotp::StartReception(back);
  isotp::Segmentation out = isotp::Segment(message, length);
  isotp::Reassembled step = isotp::Reassembled::kIgnored;
  while (!isotp::AllSent(out)) {
    const isotp::Frame f = isotp::NextFrame(out, padding);
    Check(f.length <= isotp::kFrameBytes);
    Check(padding == isotp::kNoPadding ? f.length >= 2 : f.length == 8);
    step = isotp::Reassemble(back, f.data.data(), f.length);
    Check(step != isotp::Reassembled::kIgnored && step != isotp::Reassembled::kWrongSequence);
  }
  Check(step == isotp::Reassembled::kComplete && back.total == length);
  Check(std::memcmp(back.data.data(), message, length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kaprel;
  static isotp::Reassembly r;
  isotp::StartReception(r);
  size_t at = 0;
  while (at < size) {
    uint32_t claimed = data[at++] & 0x0F;
    uint8_t frame[16] = {};
    uint32_t length = 0;
    while (length < claimed && at < size)
      frame[length++] = data[at++];
    const uint32_t delivered = length < isotp::kFrameBytes ? length : isotp::kFrameBytes;
    const isotp::Reassembled step = isotp::Reassemble(r, frame, length);
    isotp::ReadFlowControl(frame, delivered);
    switch (step) {
      case isotp::Reassembled::kComplete:
        Check(r.received == r.total && r.total >= 1 && r.total <= isotp::kMaxMessage);
        Check(!r.inProgress);
        if (uds::IsNegativeResponse(r.data.data(), r.total)) {
          Check(!uds::NegativeResponseName(r.data[2]).empty());
        }
        break;
      case isotp::Reassembled::kFirstFrame:
      case isotp::Reassembled::kConsecutive:
        Check(r.inProgress && r.received < r.total && r.total <= isotp::kMaxMessage);
        break;
      case isotp::Reassembled::kTooLong:
        Check(r.total > isotp::kMaxMessage && !r.inProgress);
        break;
      case isotp::Reassembled::kWrongSequence:
        Check(!r.inProgress);
        break;
      case isotp::Reassembled::kIgnored:
        Check(r.received <= r.total || !r.inProgress);
        break;
    }
  }
  // What Kaprel sends back stays a frame, whatever it answers.
  isotp::Segmentation out =
      isotp::Segment(r.data.data(), r.total <= isotp::kMaxMessage ? r.total : 0);
  for (int frames = 0; !isotp::AllSent(out); ++frames) {
    const isotp::Frame f = isotp::NextFrame(out, size % 2 == 0 ? 0xCC : isotp::kNoPadding);
    Check(f.length <= isotp::kFrameBytes && out.sent <= out.length && frames <= 586);
  }
  if (size >= 1) {
    const uint32_t length =
        size < isotp::kMaxMessage ? static_cast<uint32_t>(size) : isotp::kMaxMessage;
    RoundTrip(data, length, data[0] % 3 == 0 ? isotp::kNoPadding : data[0]);
  }
  return 0;
}

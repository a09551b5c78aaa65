// What each frame of a message holds follows from its first byte: the high four bits are its
// type, the low four its length (single frame), the high bits of its length (first frame), its
// sequence number (consecutive frame) or its status (flow control).
#include "diag/isotp.h"

#include <algorithm>
#include <cstring>

namespace kaprel::isotp {

namespace {

enum FrameType : uint8_t { kSingle = 0, kFirst = 1, kConsecutive = 2, kFlowControl = 3 };

constexpr uint8_t TypeOf(uint8_t first) {
  return static_cast<uint8_t>(first >> 4);
}
constexpr uint8_t LowNibble(uint8_t first) {
  return static_cast<uint8_t>(first & 0x0F);
}

// A frame of `used` bytes, made eight long with the padding byte when there is one.
Frame Padded(Frame frame, int padding) {
  if (padding == kNoPadding) return frame;
  for (uint32_t i = frame.length; i < kFrameBytes; ++i)
    frame.data[i] = static_cast<uint8_t>(padding);
  frame.length = kFrameBytes;
  return frame;
}

void Take(Reassembly& r, const uint8_t* from, uint32_t count) {
  std::memcpy(r.data.data() + r.received, from, count);
  r.received += count;
}

Reassembled SingleFrame(Reassembly& r, const uint8_t* data, uint32_t length) {
  const uint32_t size = LowNibble(data[0]);
  // A length of 0 escapes to a longer single frame, which classic CAN does not carry.
  if (size == 0 || size > kSingleFrameData || size > length - 1) return Reassembled::kIgnored;
  // A new message ends any reception in progress: its sender gave the old one up.
  StartReception(r);
  r.total = size;
  Take(r, data + 1, size);
  return Reassembled::kComplete;
}

Reassembled FirstFrame(Reassembly& r, const uint8_t* data, uint32_t length) {
  if (length < kFrameBytes) return Reassembled::kIgnored;
  uint32_t size = static_cast<uint32_t>(LowNibble(data[0])) << 8 | data[1];
  if (size == 0) {
    // The escape to a 32-bit length, used only past 4095 bytes.
    size = static_cast<uint32_t>(data[2]) << 24 | static_cast<uint32_t>(data[3]) << 16 |
           static_cast<uint32_t>(data[4]) << 8 | data[5];
    if (size <= kMaxMessage) return Reassembled::kIgnored;
    StartReception(r);
    r.total = size;
    return Reassembled::kTooLong;
  }
  // Up to seven bytes go in a single frame: a first frame that announces so few is malformed.
  if (size <= kSingleFrameData) return Reassembled::kIgnored;
  StartReception(r);
  r.total = size;
  Take(r, data + 2, kFirstFrameData);
  r.sequence = 1;
  r.inProgress = true;
  return Reassembled::kFirstFrame;
}

Reassembled ConsecutiveFrame(Reassembly& r, const uint8_t* data, uint32_t length) {
  if (!r.inProgress) return Reassembled::kIgnored;
  const uint32_t wanted = std::min(kConsecutiveData, r.total - r.received);
  // Too short to hold what it must: taken as not sent, so the next one is out of order.
  if (length - 1 < wanted) return Reassembled::kIgnored;
  if (LowNibble(data[0]) != r.sequence) {
    r.inProgress = false;
    return Reassembled::kWrongSequence;
  }
  Take(r, data + 1, wanted);
  r.sequence = static_cast<uint8_t>((r.sequence + 1) & 0x0F);
  if (r.received < r.total) return Reassembled::kConsecutive;
  r.inProgress = false;
  return Reassembled::kComplete;
}

}  // namespace

Frame FlowControlFrame(FlowStatus status, uint8_t blockSize, uint8_t separation, int padding) {
  Frame frame{{static_cast<uint8_t>(kFlowControl << 4 | static_cast<uint8_t>(status)), blockSize,
               separation},
              3};
  return Padded(frame, padding);
}

Frame NextFrame(Segmentation& s, int padding) {
  Frame frame{{}, 0};
  uint32_t count = 0;
  if (s.sent == 0 && FitsSingleFrame(s.length)) {
    count = s.length;
    frame.data[0] = static_cast<uint8_t>(kSingle << 4 | count);
    frame.length = 1;
  } else if (s.sent == 0) {
    count = kFirstFrameData;
    frame.data[0] = static_cast<uint8_t>(kFirst << 4 | (s.length >> 8 & 0x0F));
    frame.data[1] = static_cast<uint8_t>(s.length & 0xFF);
    frame.length = 2;
  } else {
    count = std::min(kConsecutiveData, s.length - s.sent);
    frame.data[0] = static_cast<uint8_t>(kConsecutive << 4 | s.sequence);
    frame.length = 1;
    s.sequence = static_cast<uint8_t>((s.sequence + 1) & 0x0F);
  }
  std::memcpy(frame.data.data() + frame.length, s.data + s.sent, count);
  frame.length += count;
  s.sent += count;
  return Padded(frame, padding);
}

FlowControl ReadFlowControl(const uint8_t* data, uint32_t length) {
  FlowControl fc{FlowControl::Kind::kNotFlowControl, 0, 0, 0};
  // Shorter than status, block size and STmin: not a flow control a sender can act on.
  if (length < 3 || TypeOf(data[0]) != kFlowControl) return fc;
  constexpr FlowControl::Kind kByStatus[] = {FlowControl::Kind::kContinue, FlowControl::Kind::kWait,
                                             FlowControl::Kind::kOverflow};
  const uint8_t status = LowNibble(data[0]);
  fc.kind = status < 3 ? kByStatus[status] : FlowControl::Kind::kInvalid;
  fc.status = status;
  fc.blockSize = data[1];
  fc.separationUs = SeparationUs(data[2]);
  return fc;
}

uint32_t SeparationUs(uint8_t separation) {
  if (separation <= 0x7F) return separation * 1000u;
  if (separation >= 0xF1 && separation <= 0xF9) return (separation - 0xF0u) * 100u;
  return 127000;
}

void StartReception(Reassembly& r) {
  r.total = 0;
  r.received = 0;
  r.sequence = 0;
  r.inProgress = false;
}

Reassembled Reassemble(Reassembly& r, const uint8_t* data, uint32_t length) {
  if (length == 0) return Reassembled::kIgnored;
  length = std::min(length, kFrameBytes);
  switch (TypeOf(data[0])) {
    case kSingle:
      return SingleFrame(r, data, length);
    case kFirst:
      return FirstFrame(r, data, length);
    case kConsecutive:
      return ConsecutiveFrame(r, data, length);
    default:
      return Reassembled::kIgnored;
  }
}

}  // namespace kaprel::isotp

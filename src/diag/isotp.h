// The transport of diagnostic messages over classic CAN (normal addressing): the frames of one
// message and the flow control between them. Pure functions over explicit state: the caller
// sends and receives the frames and keeps the time, so every frame the bus delivers can be fed
// in here, whatever it holds.
#pragma once

#include <array>
#include <cstdint>

namespace kaprel::isotp {

// The longest message a 12-bit length names; a longer one is refused with an overflow.
inline constexpr uint32_t kMaxMessage = 4095;
inline constexpr uint32_t kFrameBytes = 8;
// Bytes of a message in a single frame, a first frame and a consecutive frame.
inline constexpr uint32_t kSingleFrameData = 7;
inline constexpr uint32_t kFirstFrameData = 6;
inline constexpr uint32_t kConsecutiveData = 7;

// Without padding a frame is as long as its content; with it, always eight bytes.
inline constexpr int kNoPadding = -1;

struct Frame {
  std::array<uint8_t, kFrameBytes> data;
  uint32_t length;
};

enum class FlowStatus : uint8_t { kContinue = 0, kWait = 1, kOverflow = 2 };

Frame FlowControlFrame(FlowStatus status, uint8_t blockSize, uint8_t separation, int padding);

// ---- Sending ----

// A message on its way out, frame by frame. `data` must outlive the segmentation.
struct Segmentation {
  const uint8_t* data;
  uint32_t length;
  uint32_t sent;     // message bytes in frames handed out so far
  uint8_t sequence;  // the sequence number of the next consecutive frame
};

constexpr Segmentation Segment(const uint8_t* data, uint32_t length) {
  return Segmentation{data, length, 0, 1};
}
constexpr bool FitsSingleFrame(uint32_t length) {
  return length <= kSingleFrameData;
}
constexpr bool AllSent(const Segmentation& s) {
  return s.sent >= s.length;
}
// The next frame: a single or first frame the first time, consecutive frames after it.
Frame NextFrame(Segmentation& s, int padding);

// A flow control frame as the sender reads it.
struct FlowControl {
  enum class Kind : uint8_t { kNotFlowControl, kContinue, kWait, kOverflow, kInvalid };
  Kind kind;
  uint8_t status;         // the flow status as sent, for a report of an invalid one
  uint8_t blockSize;      // consecutive frames before the next flow control; 0: all
  uint32_t separationUs;  // the least time between two consecutive frames
};
FlowControl ReadFlowControl(const uint8_t* data, uint32_t length);
// Whether STmin is one the transport defines: 0 to 0x7F (ms) or 0xF1 to 0xF9 (100 to 900 us).
constexpr bool IsSeparationTime(uint8_t separation) {
  return separation <= 0x7F || (separation >= 0xF1 && separation <= 0xF9);
}
// STmin as a time: 0 to 127 ms, 0xF1 to 0xF9 as 100 to 900 us, every reserved value as 127 ms.
uint32_t SeparationUs(uint8_t separation);

// ---- Receiving ----

struct Reassembly {
  std::array<uint8_t, kMaxMessage> data;
  uint32_t total;     // the length the single or first frame announced
  uint32_t received;  // bytes of it so far
  uint8_t sequence;   // the sequence number the next consecutive frame must carry
  bool inProgress;    // a first frame came, and not yet all its consecutive frames
};

enum class Reassembled : uint8_t {
  kIgnored,        // not a frame this reception takes (ISO-TP ignores it)
  kFirstFrame,     // a multi-frame message began: the receiver owes a flow control
  kConsecutive,    // one more consecutive frame, the message not yet complete
  kComplete,       // data[0 .. total) holds the message
  kTooLong,        // a first frame announced more than kMaxMessage: refuse with an overflow
  kWrongSequence,  // a consecutive frame out of order: the reception is abandoned
};

// Forgets any message begun: the next frame starts a reception afresh.
void StartReception(Reassembly& r);
// Takes one frame the bus delivered, as many bytes as it has; any content is safe.
Reassembled Reassemble(Reassembly& r, const uint8_t* data, uint32_t length);

}  // namespace kaprel::isotp

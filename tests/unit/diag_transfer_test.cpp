// The diagnostic transfer against a scripted peer on the fake CAN library, on the virtual clock
// of this test program: the frames of a long request under the receiver's flow control, with
// the separation it asks for, and how each way a transfer can end is told.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/diag_transfer.h"
#include "engine/dispatcher.h"
#include "engine_session.h"
#include "fake_state.h"
#include "platform/platform.h"

namespace kaprel {
namespace {

using Bytes = std::vector<uint8_t>;
// Must equal the response identifier in the USEDIAG strings below, since the channel listens for
// that one and Reply() sends under it.
constexpr uint32_t kResponseId = 0x7E8;

// Kept at the length the library was given, so a missing padding byte shows up as a shorter
// vector.
struct HeardFrame {
  Bytes bytes;
  // Reading of the virtual clock on arrival. Tests subtract neighbouring readings to get the
  // separation in whole milliseconds.
  uint32_t atMs;
};

// The controller's side: what it heard and when, and what it answers.
struct Peer {
  FakeState* fake = nullptr;
  const platform::Clock* clock = nullptr;
  std::vector<HeardFrame> heard;
  // Runs inside Hear(), after the frame was added to heard. The default does nothing, which makes
  // a silent controller; the peer is passed in so that an answer can call Reply().
  std::function<void(Peer&, const Bytes&)> answer = [](Peer&, const Bytes&) {};

  // Queues one frame from the controller under its own length: {0x30} goes out as one byte, not as
  // eight. The frame holds eight bytes, so a longer vector would lose its tail while the length
  // passed on still counted it; keep test frames to eight bytes or fewer.
  void Reply(const Bytes& bytes) {
    CanFrame frame{kResponseId, {}};
    for (size_t i = 0; i < bytes.size() && i < 8; ++i)
      frame.data[i] = bytes[i];
    fake->Queue(frame, static_cast<uint32_t>(bytes.size()));
  }
};

// Callback the fake library gets in Channel's constructor; context must be the Peer set beside it
// as peerContext. The frame is recorded before the answer runs, so the answer finds it as the last
// entry of heard.
void Hear(void* context, const CanFrame& frame, int32_t length) {
  Peer& peer = *static_cast<Peer*>(context);
  Bytes bytes(frame.data, frame.data + length);
  peer.heard.push_back({bytes, platform::MonotonicMs(*peer.clock)});
  peer.answer(peer, bytes);
}

// A net with a diagnostic channel on the fake library, the peer listening.
struct Channel {
  testing::EngineSession session;
  Peer peer;

  // In the default declaration 0xAA is the padding byte and 3000 the wait in milliseconds after a
  // pending reply, as the cases below show. A test passes its own string to add a block size and
  // an STmin.
  explicit Channel(const char* useDiag = "!USEDIAG CAN1, 0x7E0, 0x7E8, 0xAA, 3000;") {
    // The reset replaces the whole state, the callback pointers included, so it has to come before
    // they are set. For the same reason a test sets its scripted failures only after it has built
    // the Channel.
    peer.fake = testing::FakeStateOf(FAKE_BACKEND_PATH);
    *peer.fake = FakeState{};
    peer.fake->peer = Hear;
    peer.fake->peerContext = &peer;
    peer.clock = &session.state->clock;
    session.backends.fileNames[LIB_CAN] = FAKE_BACKEND_PATH;
    // Parsing only fills the model; the loop after it executes the instructions, which opens the
    // net and sets up the channel. EXPECT is used because gtest's ASSERT macros return from the
    // function and cannot stand in a constructor.
    for (const char* s : {"!USECAN CAN1;", useDiag})
      EXPECT_TRUE(session.Parse(s)) << s;
    for (uint32_t i = 0; i < static_cast<uint32_t>(session.model->instructionCount); ++i)
      ExecuteInstruction(session.ctx, i);
  }
  // The fake's state is not owned here and can outlive this object. Dropping the callback keeps a
  // later send from calling into a destroyed Peer.
  ~Channel() { peer.fake->peer = nullptr; }

  // Index 1 is the net CAN1 of the declarations; the other per-net arrays of the state are indexed
  // the same way.
  const DiagChannel& diag() { return session.state->diag[1]; }
  // As SNDDIAG does, the request's service is what the answer must answer.
  DiagReport Send(const Bytes& data) {
    // Reads the first byte unchecked, so data must not be empty.
    session.state->diag[1].service = data[0];
    return SendDiagMessage(session.ctx, 1, diag(), data.data(), static_cast<uint32_t>(data.size()));
  }
  // Does not set the service: a test that receives without a Send() first sets it by hand when the
  // answer has to match. On success the message is in the state's diagResponse; the report holds
  // only the outcome and its numbers.
  DiagReport Receive(uint32_t p2Ms = 500) {
    return ReceiveDiagMessage(session.ctx, 1, diag(), p2Ms, session.state->diagResponse);
  }
};

// Gives 1, 2, 3 and so on, so that a lost, doubled or swapped byte changes the comparison. The
// values stay distinct up to 255 bytes.
Bytes Counting(size_t n) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i)
    data[i] = static_cast<uint8_t>(i + 1);
  return data;
}

struct SeparationCase {
  uint8_t stmin;
  uint32_t gapMs;  // between two consecutive frames of one block
};

class LongRequest : public ::testing::TestWithParam<SeparationCase> {};

// 40 bytes: a first frame and five consecutive frames, two to a block. Block size and STmin
// are those of the first flow control; the later ones, which ask for others, only clear a block.
TEST_P(LongRequest, GoesInBlocksWithTheSeparationAskedFor) {
  Channel channel;
  const uint8_t stmin = GetParam().stmin;
  // Consecutive frames heard since the last flow control. Of the five, the second and the fourth
  // bring it to 2 and get a reply; the fifth leaves it at 1, so nothing is queued after the end of
  // the request.
  int sinceFlowControl = 0;
  channel.peer.answer = [&](Peer& peer, const Bytes& frame) {
    // The high nibble of the first byte is the frame type: 1 is a first frame, 2 a consecutive
    // frame, 3 a flow control.
    const bool first = (frame[0] >> 4) == 1;
    if (first) peer.Reply({0x30, 2, stmin});
    if (!first && ++sinceFlowControl == 2) {
      sinceFlowControl = 0;
      // Differs from the first flow control on purpose. A sender that took over this STmin would
      // leave 127 ms before frame 4 instead of, say, 5, and would also wait before frame 5, which
      // is expected at once.
      peer.Reply({0x30, 0, 0x7F});
    }
  };
  const Bytes data = Counting(40);
  EXPECT_EQ(channel.Send(data).outcome, DiagOutcome::kDone);

  const std::vector<HeardFrame>& heard = channel.peer.heard;
  // The first frame carries 6 of the 40 bytes. The other 34 need four full frames of seven and a
  // fifth with six. This is an ASSERT because the lines below index into the list.
  ASSERT_EQ(heard.size(), 6u);
  EXPECT_EQ(heard[0].bytes, (Bytes{0x10, 40, 1, 2, 3, 4, 5, 6}));
  Bytes received(heard[0].bytes.begin() + 2, heard[0].bytes.end());
  for (size_t i = 1; i < heard.size(); ++i) {
    ASSERT_EQ(heard[i].bytes.size(), 8u) << "padded with 0xAA";
    // Holds without a wrap because i stays below 16; the sequence number has only the low nibble.
    EXPECT_EQ(heard[i].bytes[0], 0x20 | i) << "sequence number of frame " << i;
    received.insert(received.end(), heard[i].bytes.begin() + 1, heard[i].bytes.end());
    // Consecutive frames 1, 3 and 5 open a block: they go as soon as the flow control came.
    const uint32_t gap = heard[i].atMs - heard[i - 1].atMs;
    // Frames 2 and 4 are the second of their block and wait for the separation. The odd ones
    // follow a flow control and are expected with no delay.
    EXPECT_EQ(gap, i % 2 == 0 ? GetParam().gapMs : 0u) << "before frame " << i;
  }
  // Six bytes and five times seven make 41, so the one padding byte is cut off before the
  // comparison.
  received.resize(40);
  EXPECT_EQ(received, data);
  EXPECT_EQ(heard.back().bytes[7], 0xAA) << "the last frame holds six bytes and the padding";
}

// STmin up to 0x7F is in milliseconds. 0xF1 to 0xF9 mean 100 to 900 microseconds, which are
// rounded up to 1 ms here. 0x80 and 0xFA are reserved values and are treated as the longest
// separation, 127 ms.
INSTANTIATE_TEST_SUITE_P(Stmin, LongRequest,
                         ::testing::Values(SeparationCase{0x00, 0}, SeparationCase{0x05, 5},
                                           SeparationCase{0x7F, 127}, SeparationCase{0xF1, 1},
                                           SeparationCase{0xF9, 1}, SeparationCase{0x80, 127},
                                           SeparationCase{0xFA, 127}));

struct FlowControlCase {
  const char* what;
  std::vector<Bytes> answers;  // the receiver's frames after the first frame
  DiagOutcome outcome;
  // Expected in the report's values[0]; its meaning depends on the outcome, and it is 0 for kDone.
  uint32_t value;
  // 1 when the transfer ends after the first frame, 2 when the consecutive frame went out as well.
  size_t framesSent;
};

class FlowControlAnswer : public ::testing::TestWithParam<FlowControlCase> {};

TEST_P(FlowControlAnswer, EndsTheRequestAsItSays) {
  Channel channel;
  const FlowControlCase& c = GetParam();
  channel.peer.answer = [&](Peer& peer, const Bytes& frame) {
    // Only the first frame is answered. Otherwise the consecutive frame would queue the whole list
    // a second time.
    if ((frame[0] >> 4) != 1) return;
    for (const Bytes& answer : c.answers)
      peer.Reply(answer);
  };
  // Ten bytes are the six of a first frame and four in a single consecutive frame, so one clear to
  // send is enough.
  const DiagReport report = channel.Send(Counting(10));
  EXPECT_EQ(report.outcome, c.outcome) << c.what;
  EXPECT_EQ(report.values[0], c.value) << c.what;
  EXPECT_EQ(channel.peer.heard.size(), c.framesSent) << c.what;
  // While it waits for the flow control, the transfer asks the library for the response identifier
  // alone.
  EXPECT_EQ(channel.peer.fake->lastFilter.count, 1);
  EXPECT_EQ(channel.peer.fake->lastFilter.ids[0], kResponseId);
}

const std::vector<Bytes> kElevenWaits(11, Bytes{0x31, 0, 0});

// A flow control needs its three bytes: the lone {0x30} is passed over just like the single frame
// before it. For the reserved status 0x35 the value is its low nibble, 5; for silence it is the
// 1000 ms waited on the virtual clock.
INSTANTIATE_TEST_SUITE_P(
    Receivers, FlowControlAnswer,
    ::testing::Values(
        FlowControlCase{"clear to send", {{0x30, 0, 0}}, DiagOutcome::kDone, 0, 2},
        FlowControlCase{"three waits, then clear",
                        {{0x31, 0, 0}, {0x31, 0, 0}, {0x31, 0, 0}, {0x30, 0, 0}},
                        DiagOutcome::kDone,
                        0,
                        2},
        FlowControlCase{"other frames passed over",
                        {{0x02, 0x50, 0x01}, {0x30}, {0x30, 0, 0}},
                        DiagOutcome::kDone,
                        0,
                        2},
        FlowControlCase{"eleven waits", kElevenWaits, DiagOutcome::kTooManyWaits, 10, 1},
        FlowControlCase{"overflow", {{0x32, 0, 0}}, DiagOutcome::kOverflow, 10, 1},
        FlowControlCase{"reserved status", {{0x35, 0, 0}}, DiagOutcome::kInvalidFlowStatus, 5, 1},
        FlowControlCase{"silence", {}, DiagOutcome::kNoFlowControl, 1000, 1}));

TEST(DiagRequest, RefusedFrameEndsIt) {
  Channel channel;
  // Three bytes fit a single frame, so the very first send of the request is the one refused.
  channel.peer.fake->send = FakeAnswer{0, 0x1F07};
  EXPECT_EQ(channel.Send(Counting(3)).outcome, DiagOutcome::kSendRefused);
}

struct ResponseCase {
  const char* what;
  std::vector<Bytes> frames;  // what the controller sends, in order
  DiagOutcome outcome;
  // Only as many values are compared as are listed; an empty list checks none. For a wrong
  // sequence {2, 1} is the number received and the one expected. For a missing consecutive frame
  // {1000, 13, 20} is the wait, the 6 + 7 bytes taken so far and the announced length.
  std::vector<uint32_t> values;
  Bytes message;            // for kDone
  // Compared as a whole, so one flow control too many fails the case too. Of seventeen first
  // frames sixteen are answered, and the seventeenth ends the reception without one.
  std::vector<Bytes> sent;  // what Kaprel sends meanwhile
  uint32_t others = 0;      // complete messages that answer another request, passed over
};

class Response : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(Response, IsReassembledOrRefused) {
  Channel channel;
  const ResponseCase& c = GetParam();
  // Request 0x22 is answered by 0x62, which is the service plus 0x40, or by 0x7F followed by 0x22.
  // Anything else counts as a message for another request.
  channel.session.state->diag[1].service = 0x22;
  // The whole script is queued before the reception starts, so virtual time matters only where the
  // queue runs dry and a wait expires.
  for (const Bytes& frame : c.frames)
    channel.peer.Reply(frame);
  const DiagReport report = channel.Receive();
  EXPECT_EQ(report.outcome, c.outcome) << c.what;
  EXPECT_EQ(report.otherMessages, c.others) << c.what;
  for (size_t i = 0; i < c.values.size(); ++i)
    EXPECT_EQ(report.values[i], c.values[i]) << c.what << ", value " << i;
  if (c.outcome == DiagOutcome::kDone) {
    const isotp::Reassembly& r = channel.session.state->diagResponse;
    // Only the first total bytes are the message; what lies behind them in the buffer is not part
    // of it.
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + r.total), c.message) << c.what;
  }
  std::vector<Bytes> sent;
  for (const HeardFrame& h : channel.peer.heard)
    sent.push_back(h.bytes);
  EXPECT_EQ(sent, c.sent) << c.what;
}

std::vector<Bytes> Repeated(const Bytes& frame, size_t times) {
  return std::vector<Bytes>(times, frame);
}

// A negative response (0x7F) to service 0x22 with code 0x78: the answer is still to come. Each one
// restarts the wait with the channel's longer time.
const Bytes kPending = {0x03, 0x7F, 0x22, 0x78};
// Clear to send with block size 0 and STmin 0, so one flow control covers the whole message. It is
// filled to eight bytes with the channel's 0xAA.
const Bytes kFlowControl = {0x30, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
// Twenty bytes, split below as 6 + 7 + 7, so the last frame is exactly full.
const Bytes kVin = {0x62, 0xF1, 0x90, 'W', 'V', 'W', 'Z', 'Z', 'Z', '1',
                    'K',  'Z',  '6',  'W', '0', '0', '0', '0', '0', '1'};
const Bytes kVinFirst = {0x10, 20, 0x62, 0xF1, 0x90, 'W', 'V', 'W'};
const Bytes kVinSecond = {0x21, 'Z', 'Z', 'Z', '1', 'K', 'Z', '6'};
const Bytes kVinThird = {0x22, 'W', '0', '0', '0', '0', '0', '1'};

// A first frame is ignored when its length did not need that form: 7 bytes fit a single frame, and
// the escaped 0x0FFF is 4095, which fits the twelve-bit length. The escaped 0x1388 is 5000, above
// the limit, and is answered with an overflow flow control. In the long answer to another request
// the nine bytes end with 4, 5 and 6; the 7 is filler. That message counts once in others, while
// the pending reply after it does not count.
INSTANTIATE_TEST_SUITE_P(
    Controllers, Response,
    ::testing::Values(
        ResponseCase{
            "single frame", {{0x02, 0x62, 0x01}}, DiagOutcome::kDone, {}, {0x62, 0x01}, {}},
        ResponseCase{"multi-frame, flow control padded",
                     {kVinFirst, kVinSecond, kVinThird},
                     DiagOutcome::kDone,
                     {},
                     kVin,
                     {kFlowControl}},
        ResponseCase{"two pending replies, then the answer",
                     {kPending, kPending, {0x02, 0x62, 0x01}},
                     DiagOutcome::kDone,
                     {},
                     {0x62, 0x01},
                     {}},
        ResponseCase{"a pending reply to another service, passed over",
                     {{0x03, 0x7F, 0x10, 0x78}},
                     DiagOutcome::kNoResponse,
                     {500, 0},
                     {},
                     {},
                     1},
        ResponseCase{"a tester present's answer and a late answer to another service passed over",
                     {{0x02, 0x7E, 0x00}, {0x03, 0x7F, 0x2E, 0x13}, {0x02, 0x62, 0x01}},
                     DiagOutcome::kDone,
                     {},
                     {0x62, 0x01},
                     {},
                     2},
        ResponseCase{"a long answer to another request passed over: it had its flow control",
                     {{0x10, 9, 0x59, 0x02, 0xFF, 1, 2, 3},
                      {0x21, 4, 5, 6, 7},
                      kPending,
                      {0x02, 0x62, 0x01}},
                     DiagOutcome::kDone,
                     {},
                     {0x62, 0x01},
                     {kFlowControl},
                     1},
        ResponseCase{"a positive response to another service, then silence",
                     {{0x02, 0x50, 0x01}},
                     DiagOutcome::kNoResponse,
                     {500, 0},
                     {},
                     {},
                     1},
        ResponseCase{"two pending replies, then silence",
                     {kPending, kPending},
                     DiagOutcome::kNoResponse,
                     {3000, 2},
                     {},
                     {}},
        ResponseCase{"silence", {}, DiagOutcome::kNoResponse, {500, 0}, {}, {}},
        ResponseCase{"frames that are no response passed over",
                     {{0x00}, {0x08, 1, 2, 3, 4, 5, 6, 7}, {0x21, 1}, {0x30, 0, 0}, {0x01, 0x62}},
                     DiagOutcome::kDone,
                     {},
                     {0x62},
                     {}},
        ResponseCase{"sequence number skipped",
                     {kVinFirst, kVinThird},
                     DiagOutcome::kWrongSequence,
                     {2, 1},
                     {},
                     {kFlowControl}},
        ResponseCase{"last consecutive frame missing",
                     {kVinFirst, kVinSecond},
                     DiagOutcome::kNoConsecutiveFrame,
                     {1000, 13, 20},
                     {},
                     {kFlowControl}},
        ResponseCase{"a first frame of seven bytes, and an escaped length below 4096, ignored",
                     {{0x10, 7, 1, 2, 3, 4, 5, 6}, {0x10, 0, 0, 0, 0x0F, 0xFF, 1, 2}, {0x01, 0x62}},
                     DiagOutcome::kDone,
                     {},
                     {0x62},
                     {}},
        ResponseCase{"a consecutive frame too short for its bytes, not taken",
                     {kVinFirst, {0x21, 'Z'}, kVinSecond, kVinThird},
                     DiagOutcome::kDone,
                     {},
                     kVin,
                     {kFlowControl}},
        ResponseCase{"a single frame ends the reception under way",
                     {kVinFirst, kVinSecond, {0x02, 0x62, 0x01}},
                     DiagOutcome::kDone,
                     {},
                     {0x62, 0x01},
                     {kFlowControl}},
        ResponseCase{"a longer message that begins as a pending reply is the answer",
                     {{0x04, 0x7F, 0x22, 0x78, 0x00}},
                     DiagOutcome::kDone,
                     {},
                     {0x7F, 0x22, 0x78, 0x00},
                     {}},
        ResponseCase{"begun seventeen times",
                     Repeated(kVinFirst, 17),
                     DiagOutcome::kTooManyFirstFrames,
                     {16},
                     {},
                     Repeated(kFlowControl, 16)},
        ResponseCase{"longer than 4095 bytes",
                     {{0x10, 0x00, 0x00, 0x00, 0x13, 0x88, 1, 2}},
                     DiagOutcome::kTooLong,
                     {5000, 4095},
                     {},
                     {{0x32, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}}));

TEST(DiagResponse, FramesOfOtherIdentifiersAreNoPartOfIt) {
  Channel channel;
  channel.session.state->diag[1].service = 0x11;
  // Would be a full answer to service 0x11 if the identifier were not checked. The total of 1
  // below shows that the shorter message from the right identifier was taken.
  channel.peer.fake->Queue(CanFrame{0x7E9, {0x02, 0x51, 0x01}}, 3);
  channel.peer.Reply({0x01, 0x51});
  const DiagReport report = channel.Receive();
  EXPECT_EQ(report.outcome, DiagOutcome::kDone);
  EXPECT_EQ(report.otherMessages, 0u);
  EXPECT_EQ(channel.session.state->diagResponse.total, 1u);
  EXPECT_EQ(channel.session.state->diagResponse.data[0], 0x51);
}

// A library that lets other identifiers through: a wait that ends without an answer counts them.
TEST(DiagResponse, ASilentWaitCountsTheFramesOfOtherIdentifiers) {
  Channel channel;
  channel.session.state->diag[1].service = 0x11;
  // 0x7E9 comes twice and is counted twice: the report counts frames, not distinct identifiers.
  for (uint32_t id : {0x7E9u, 0x100u, 0x7E9u})
    channel.peer.fake->Queue(CanFrame{id, {0x02, 0x51, 0x01}}, 3);
  const DiagReport report = channel.Receive();
  EXPECT_EQ(report.outcome, DiagOutcome::kNoResponse);
  EXPECT_EQ(report.otherFrames, 3u);
}

TEST(DiagResponse, ALibraryThatFailsEndsIt) {
  Channel channel;
  channel.peer.fake->receive = FakeAnswer{0, 0x1F0E};
  // The failure is reported as such at the first receive, apart from kNoResponse, which stands for
  // a wait that ran out.
  EXPECT_EQ(channel.Receive().outcome, DiagOutcome::kReceiveFailed);
}

// A request is preceded by a receive of the response identifier only when the net's last
// receive gave the library a filter that refuses it: the library may keep that filter, and
// drop the answer. What came before the request is then dropped; otherwise it is the answer.
TEST(DiagRequest, MakesTheLibraryListenWhenItsLastFilterRefusedResponses) {
  struct Case {
    // A count of 1 lets through only the listed identifier, -1 refuses the listed one, and 0
    // filters nothing. So the first and third cases refuse 0x7E8, and the other two accept it.
    CanIdFilter lastFilter;
    // Second byte of the message received: 0x99 is the one queued before the request, 0x01 the
    // peer's reply to it.
    uint8_t answer;
    int receives;
  };
  for (const Case& c :
       {Case{CanIdFilter{1, {0x100}}, 0x01, 2}, Case{CanIdFilter{-1, {0x100}}, 0x99, 0},
        Case{CanIdFilter{-1, {kResponseId}}, 0x01, 2}, Case{CanIdFilter{}, 0x99, 0}}) {
    Channel channel;
    // Stands in for an earlier receive on the net. It is set after the channel is built, and
    // before Send(), which looks at it.
    channel.session.state->receiveFilter[1] = c.lastFilter;
    channel.peer.Reply({0x02, 0x62, 0x99});  // came before the request
    channel.peer.answer = [](Peer& peer, const Bytes&) { peer.Reply({0x02, 0x62, 0x01}); };
    // Only the difference counts, so receives made before the request do not disturb the check.
    const int before = channel.peer.fake->calls[EP_TevCanReceive];
    EXPECT_EQ(channel.Send({0x22, 0xF1, 0x90}).outcome, DiagOutcome::kDone);
    EXPECT_EQ(channel.peer.fake->calls[EP_TevCanReceive] - before, c.receives);
    EXPECT_EQ(channel.Receive().outcome, DiagOutcome::kDone);
    // Both messages begin with 0x62 and so answer the service; only this byte tells which one was
    // taken.
    EXPECT_EQ(channel.session.state->diagResponse.data[1], c.answer)
        << "filter count " << c.lastFilter.count;
  }
}

// Filled to the limit, and one past it.
TEST(DiagResponse, WaitsThroughAHundredPendingRepliesAndNoMore) {
  for (const int replies : {100, 101}) {
    Channel channel;
    channel.session.state->diag[1].service = 0x31;
    for (int i = 0; i < replies; ++i)
      channel.peer.Reply({0x03, 0x7F, 0x31, 0x78});
    // Queued in both rounds. With 101 pending replies the reception ends at the last of them,
    // before it gets to this answer.
    channel.peer.Reply({0x02, 0x71, 0x01});
    const DiagReport report = channel.Receive();
    EXPECT_EQ(report.outcome, replies == 100 ? DiagOutcome::kDone : DiagOutcome::kTooManyPending);
    // The value is the limit of 100, not the number of replies seen, and stays 0 when the answer
    // arrives.
    EXPECT_EQ(report.values[0], replies == 100 ? 0u : 100u);
  }
}

// The channel's block size and STmin go into each flow control, and a block's end asks for the
// next one, never after the last frame: 30 bytes are a first frame and four consecutive frames.
TEST(DiagResponse, AsksForBlocksAsTheChannelSays) {
  // The two added parameters are the block size, 2, and the STmin, 0xF3.
  Channel channel("!USEDIAG CAN1, 0x7E0, 0x7E8, 0xAA, 3000, 2, 0xF3;");
  channel.session.state->diag[1].service = 0x22;
  Bytes message = Counting(30);
  // Makes the message a positive answer to service 0x22; with the counted 1 in front it would be
  // passed over.
  message[0] = 0x62;
  channel.peer.Reply({0x10, 30, 0x62, 2, 3, 4, 5, 6});
  // at is the index of the frame's first message byte: 6, 13, 20 and 27. The last frame therefore
  // holds only bytes 27 to 29 and is queued four bytes long, without padding, which the reception
  // has to accept.
  for (uint8_t sequence = 1, at = 6; at < 30; ++sequence, at += 7) {
    Bytes frame{static_cast<uint8_t>(0x20 | sequence)};
    for (uint8_t i = at; i < at + 7 && i < 30; ++i)
      frame.push_back(message[i]);
    channel.peer.Reply(frame);
  }
  EXPECT_EQ(channel.Receive().outcome, DiagOutcome::kDone);
  const Bytes flowControl = {0x30, 2, 0xF3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  std::vector<Bytes> sent;
  for (const HeardFrame& h : channel.peer.heard)
    sent.push_back(h.bytes);
  // One flow control follows the first frame and one the second consecutive frame. The fourth ends
  // a block too, but also completes the message, so no third is sent.
  EXPECT_EQ(sent, (std::vector<Bytes>{flowControl, flowControl}));
  const isotp::Reassembly& r = channel.session.state->diagResponse;
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + r.total), message);
}

}  // namespace
}  // namespace kaprel

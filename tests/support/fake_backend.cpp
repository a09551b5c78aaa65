// A back-end library for the binding tests: every entry point counts its calls and answers what
// the test asked for. Built twice: whole, and (FAKE_PARTIAL) with most entry points missing.
#include "fake_backend.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kaprel/backend.h"
#include "platform.h"  // the simulated bench's, for the last error

using namespace kaprel;

extern "C" {

// The name must stay plain "fake": FakeStateOf looks the symbol up by that string, which needs the
// C linkage of this block and default visibility even in a build that hides symbols. Tests hold a
// pointer to this very object and assign a new FakeState to it to start over.
__attribute__((visibility("default"))) FakeState fake;

// Sets the last error on a success too, so an answer of {1, 0} clears the code an earlier call
// left. With send set to {0, 0x1F07}, the caller gets 0 and finds 0x1F07 as the last error.
static int32_t Answer(EntryPoint entry, FakeAnswer answer) {
  ++fake.calls[entry];
  sim::platform::SetLastError(answer.lastError);
  return answer.result;
}

int32_t TevCanInit(void) {
  return Answer(EP_TevCanInit, fake.init);
}
int32_t TevCanOpen(int32_t) {
  return Answer(EP_TevCanOpen, fake.open);
}
// Hands the size back as the result, so a test can tell that its argument arrived: a size of 3
// answers 3.
int32_t IoConnectDLL(IoDefinition*, int32_t size) {
  return Answer(EP_IoConnectDLL, FakeAnswer{size, 0});
}
int32_t TevMemoryDLLOpen(const char*, int32_t, const char*, int32_t, int32_t, int32_t*) {
  return Answer(EP_TevMemoryDLLOpen, FakeAnswer{1, 0});
}
int32_t TevRS485DLLOpen(const char*) {
  return Answer(EP_TevRS485DLLOpen, FakeAnswer{1, 0});
}

#ifndef FAKE_PARTIAL
int32_t TevCanClose(int32_t) {
  return Answer(EP_TevCanClose, FakeAnswer{1, 0});
}
int32_t TevCanSend(int32_t, CanFrame* frame, int32_t length, int32_t) {
  // The peer hears only frames whose send will succeed, and it runs before the answer is made.
  // Frames it queues are thus ready for the next receive, and the last error is set after whatever
  // the peer did.
  if (fake.peer != nullptr && fake.send.result != 0) fake.peer(fake.peerContext, *frame, length);
  return Answer(EP_TevCanSend, fake.send);
}
int32_t TevCanReceive(int32_t, CanFrame* frame, uint32_t* length, CanIdFilter* filter, int32_t,
                      int32_t*, uint32_t) {
  // Copied by value, since the caller's filter need not outlive the call.
  fake.lastFilter = filter != nullptr ? *filter : CanIdFilter{};
  // Queued frames win over `receive`, so they arrive even while that is set to time out. The index
  // moves on only in the second assignment, which keeps frame and length from the same slot. Slots
  // are not reused: after 128 frames, Queue refuses until the state is reset.
  if (fake.queuedNext < fake.queuedCount) {
    *frame = fake.queued[fake.queuedNext];
    *length = fake.queuedLengths[fake.queuedNext++];
    return Answer(EP_TevCanReceive, FakeAnswer{1, 0});
  }
  // A failing receive leaves the caller's frame and length untouched.
  if (fake.receive.result != 0) {
    *frame = fake.received;
    *length = fake.receivedLength;
  }
  return Answer(EP_TevCanReceive, fake.receive);
}
int32_t TevCanSendCyclic(int32_t, CanFrame*, int32_t, uint32_t) {
  return Answer(EP_TevCanSendCyclic, fake.send);
}
int32_t TevCanClockMs(uint32_t*) {
  return Answer(EP_TevCanClockMs, FakeAnswer{0, 0});  // a bench on the system's time
}
int32_t TevCanInterfaceName(int32_t, char* name, int32_t capacity) {
  if (fake.interfaceName == nullptr) return Answer(EP_TevCanInterfaceName, FakeAnswer{0, 0});
  std::snprintf(name, static_cast<size_t>(capacity), "%s", fake.interfaceName);
  return Answer(EP_TevCanInterfaceName, FakeAnswer{1, 0});
}
int32_t IoProbeActivateDLL(IoDefinition*, int32_t) {
  return Answer(EP_IoProbeActivateDLL, FakeAnswer{1, 0});
}
int32_t IoReadProbeDLL(IoDefinition*, IoProbe*, int32_t) {
  return Answer(EP_IoReadProbeDLL, FakeAnswer{1, 0});
}
int32_t IoWriteDLL(int32_t, uint8_t*, int32_t) {
  return Answer(EP_IoWriteDLL, FakeAnswer{1, 0});
}
int32_t IoSleepDLL(uint32_t) {
  return Answer(EP_IoSleepDLL, FakeAnswer{0, 0});  // a bench on the system's time
}
int32_t TevMemoryDLLClose(int32_t) {
  return Answer(EP_TevMemoryDLLClose, FakeAnswer{1, 0});
}
int32_t TevMemoryDLLRead(int32_t, uint32_t, uint8_t*, int32_t) {
  return Answer(EP_TevMemoryDLLRead, FakeAnswer{1, 0});
}
int32_t TevMemoryDLLWrite(int32_t, uint32_t, uint8_t*, int32_t) {
  return Answer(EP_TevMemoryDLLWrite, FakeAnswer{1, 0});
}
int32_t RtcConnectDLL(IoDefinition*) {
  return Answer(EP_RtcConnectDLL, FakeAnswer{1, 0});
}
int32_t TevRS485DLLClose(int32_t) {
  return Answer(EP_TevRS485DLLClose, FakeAnswer{1, 0});
}
int32_t TevRS485DLLSend(int32_t, uint8_t*, int32_t) {
  return Answer(EP_TevRS485DLLSend, FakeAnswer{1, 0});
}
int32_t TevKeyGenerate(const uint8_t*, int32_t, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t,
                       int32_t*) {
  return Answer(EP_TevKeyGenerate, FakeAnswer{1, 0});
}

static int32_t GiveSetupReason(EntryPoint entry, char* text, int32_t capacity) {
  fake.reasonCapacity = capacity;
  // Without a reason or room for one, the text stays unwritten. Past this line the capacity is at
  // least 1, so the cast to size_t and `size - 1` below cannot wrap.
  if (fake.setupReason == nullptr || capacity <= 0) return Answer(entry, FakeAnswer{0, 0});
  const size_t size = static_cast<size_t>(capacity);
  if (!fake.careless) {
    std::snprintf(text, size, "%s", fake.setupReason);
    const size_t length = std::strlen(fake.setupReason);
    // Gives the length really written, without the terminating 0: a reason of 10 characters in a
    // capacity of 8 leaves 7 characters and answers 7.
    return Answer(entry, FakeAnswer{static_cast<int32_t>(length < size ? length : size - 1), 0});
  }
  const size_t length = std::strlen(fake.setupReason);
  // Repeats the reason over the whole buffer: "ab" in a capacity of 5 becomes "ababa". The reason
  // must not be empty here, as its length is the divisor.
  for (size_t i = 0; i < size; ++i)
    text[i] = fake.setupReason[i % length];
  return Answer(entry, FakeAnswer{INT32_MAX, 0});
}
// Every family's reason entry point answers alike; only its exported name differs.
#define KAPREL_FAKE_SETUP_REASON(name)                 \
  int32_t name(char* text, int32_t capacity) {         \
    return GiveSetupReason(EP_##name, text, capacity); \
  }
// The name is pasted into the EP_ constant as well, so it must match the bindings' enumerator for
// the call to be counted under its own number.
KAPREL_FAKE_SETUP_REASON(TevCanSetupReason)
KAPREL_FAKE_SETUP_REASON(IoSetupReasonDLL)
KAPREL_FAKE_SETUP_REASON(TevMemoryDLLSetupReason)
KAPREL_FAKE_SETUP_REASON(RtcSetupReasonDLL)
KAPREL_FAKE_SETUP_REASON(TevRS485DLLSetupReason)
KAPREL_FAKE_SETUP_REASON(TevKeySetupReason)
#undef KAPREL_FAKE_SETUP_REASON
#endif

}  // extern "C"

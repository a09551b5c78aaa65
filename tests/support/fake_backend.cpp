// A back-end library for the binding tests: every entry point counts its calls and answers what
// the test asked for. Built twice: whole, and (FAKE_PARTIAL) with most entry points missing.
#include "kaprel/backend.h"
#include "platform.h"  // the simulated bench's, for the last error

extern "C" {

struct FakeAnswer {
  int32_t result;
  int lastError;
};

struct FakeState {
  FakeAnswer init{1, 0};
  FakeAnswer open{1, 0};
  FakeAnswer send{1, 0};
  int calls[17] = {};
};

__attribute__((visibility("default"))) FakeState fake;

static int32_t Answer(int entry, FakeAnswer answer) {
  ++fake.calls[entry];
  sim::platform::SetLastError(answer.lastError);
  return answer.result;
}

int32_t TevCanInit(void) {
  return Answer(0, fake.init);
}
int32_t TevCanOpen(int32_t) {
  return Answer(1, fake.open);
}
int32_t IoConnectDLL(IoDefinition*, int32_t size) {
  return Answer(5, FakeAnswer{size, 0});
}
int32_t TevMemoryDLLOpen(const char*, int32_t, const char*, int32_t, int32_t, int32_t*) {
  return Answer(9, FakeAnswer{1, 0});
}
int32_t TevRS485DLLOpen(const char*) {
  return Answer(14, FakeAnswer{1, 0});
}

#ifndef FAKE_PARTIAL
int32_t TevCanClose(int32_t) {
  return Answer(2, FakeAnswer{1, 0});
}
int32_t TevCanSend(int32_t, CanFrame*, int32_t, int32_t) {
  return Answer(3, fake.send);
}
int32_t TevCanReceive(int32_t, CanFrame*, uint32_t*, CanIdFilter*, int32_t, int32_t*, uint32_t) {
  return Answer(4, FakeAnswer{0, 1460});
}
int32_t IoProbeActivateDLL(IoDefinition*, int32_t) {
  return Answer(6, FakeAnswer{1, 0});
}
int32_t IoReadProbeDLL(IoDefinition*, IoProbe*, int32_t) {
  return Answer(7, FakeAnswer{1, 0});
}
int32_t IoWriteDLL(int32_t, uint8_t*, int32_t) {
  return Answer(8, FakeAnswer{1, 0});
}
int32_t TevMemoryDLLClose(int32_t) {
  return Answer(10, FakeAnswer{1, 0});
}
int32_t TevMemoryDLLRead(int32_t, uint32_t, uint8_t*, int32_t) {
  return Answer(11, FakeAnswer{1, 0});
}
int32_t TevMemoryDLLWrite(int32_t, uint32_t, uint8_t*, int32_t) {
  return Answer(12, FakeAnswer{1, 0});
}
int32_t RtcConnectDLL(IoDefinition*) {
  return Answer(13, FakeAnswer{1, 0});
}
int32_t TevRS485DLLClose(int32_t) {
  return Answer(15, FakeAnswer{1, 0});
}
int32_t TevRS485DLLSend(int32_t, uint8_t*, int32_t) {
  return Answer(16, FakeAnswer{1, 0});
}
#endif

}  // extern "C"

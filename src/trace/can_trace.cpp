/*
 * Turns CAN frames into candump-style lines and appends them to the trace file. NoteCanOpen
 * records which net and interface a handle belongs to; RecordCanFrame looks that up, formats the
 * line and writes it, so the trace must be opened first and a handle noted before its frames. The
 * first failed write is kept in `writeError` and ends the recording.
 */
#include "trace/can_trace.h"

#include <cinttypes>
#include <cstdio>

namespace kaprel {

namespace {

constexpr uint32_t kMaxStandardId = 0x7FF;
constexpr uint32_t kExtendedIdMask = 0x1FFFFFFF;  // the bits an extended frame carries
constexpr size_t kMaxFrameBytes = 8;

std::string_view InterfaceOfHandle(const CanTrace& trace, int32_t handle) {
  for (size_t net = 0; net < trace.handles.size(); ++net) {
    // Free slots hold 0, so a handle below 1 must not be matched against them.
    if (handle >= 1 && trace.handles[net] == handle) return trace.interfaces[net].data();
  }
  return "unknown";  // no open returned it: the library answered a handle Kaprel never had
}

}  // namespace

CanTraceLine FormatCanTraceLine(uint64_t unixUs, std::string_view interface, const CanFrame& frame,
                                uint32_t length, CanDirection direction) {
  CanTraceLine line;
  line.Appendf("(%" PRIu64 ".%06" PRIu64 ") ", unixUs / 1000000u, unixUs % 1000000u);
  line.Append(interface);
  // 0x7FF is written "7FF" and 0x800 "00000800"; the width is what tells a reader of the log the
  // two kinds of frame apart.
  if (frame.id > kMaxStandardId) {
    line.Appendf(" %08" PRIX32 "#", frame.id & kExtendedIdMask);
  } else {
    line.Appendf(" %03" PRIX32 "#", frame.id);
  }
  const size_t count = length < kMaxFrameBytes ? length : kMaxFrameBytes;
  for (size_t i = 0; i < count; ++i)
    line.Appendf("%02X", frame.data[i]);
  line.Appendf(" %c\n", static_cast<char>(direction));
  return line;
}

bool OpenCanTrace(CanTrace& trace, const char* path, std::string* reason) {
  int error = 0;
  trace.file = platform::CreateForWriting(path, &error);
  if (!trace.file.valid()) {
    *reason = platform::ErrorText(error);
    return false;
  }
  return true;
}

void CloseCanTrace(CanTrace& trace) {
  const auto held = HoldOutput(trace.lock);
  platform::CloseFile(trace.file);
}

void NoteCanOpen(CanTrace& trace, int32_t net, int32_t handle, std::string_view interface) {
  if (net < 0 || net >= kCanNets || handle < 1) return;
  // A handle a library gives again belongs to the net that opened it last.
  for (int32_t& other : trace.handles) {
    // InterfaceOfHandle takes the first match, so a handle left behind at net 0 would hide its
    // reuse by net 1.
    if (other == handle) other = 0;
  }
  trace.handles[static_cast<size_t>(net)] = handle;
  auto& field = trace.interfaces[static_cast<size_t>(net)];
  // A view need not end in a null, so its length is passed as the precision.
  std::snprintf(field.data(), field.size(), "%.*s", static_cast<int>(interface.size()),
                interface.data());
}

void RecordCanFrame(CanTrace& trace, int32_t handle, const CanFrame& frame, uint32_t length,
                    CanDirection direction) {
  if (trace.writeError != 0) return;
  const CanTraceLine line = FormatCanTraceLine(
      platform::UnixTimeUs(), InterfaceOfHandle(trace, handle), frame, length, direction);
  int error = 0;
  // The line is formatted before the lock is taken, which is then held only for the write and its
  // error.
  const auto held = HoldOutput(trace.lock);
  if (!platform::WriteFile(trace.file, line.data, line.length, &error)) trace.writeError = error;
}

}  // namespace kaprel

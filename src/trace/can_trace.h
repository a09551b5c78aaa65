// The bus trace of -trace: every CAN frame Kaprel sends and every frame a receive call hands it,
// one line each in the candump log format, which can-utils and python-can read back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/output_lock.h"
#include "base/text.h"
#include "kaprel/backend.h"
#include "platform/platform.h"
#include "script/program_model.h"

namespace kaprel {

// Longer interface names are cut; SocketCAN's own limit is 15 characters.
inline constexpr size_t kInterfaceNameSize = 32;

// The marker at the end of a line, as newer candump versions write it.
enum class CanDirection : char { kReceived = 'R', kSent = 'T' };

struct CanTrace {
  platform::File file;
  std::array<std::array<char, kInterfaceNameSize>, kCanNets> interfaces{};  // by net
  std::array<int32_t, kCanNets> handles{};  // what each net's latest open returned; 0: none
  int writeError = 0;          // the first write that failed; no line is attempted after it
  OutputLock* lock = nullptr;  // shared with the run's other writers when it may be interrupted
};

// Creates the trace file at `path`; false with the reason.
bool OpenCanTrace(CanTrace& trace, const char* path, std::string* reason);
void CloseCanTrace(CanTrace& trace);

// Notes which net a handle stands for, and the interface it is on, since sends and receives name
// only the handle.
void NoteCanOpen(CanTrace& trace, int32_t net, int32_t handle, std::string_view interface);

// Appends the frame's line, stamped now, in one write.
void RecordCanFrame(CanTrace& trace, int32_t handle, const CanFrame& frame, uint32_t length,
                    CanDirection direction);

// One line: "(<seconds>.<microseconds>) <interface> <id>#<data> <R|T>\n". An identifier above
// 0x7FF is an extended frame, written with 8 digits; at most 8 data bytes are written.
using CanTraceLine = TextBuffer<128>;
CanTraceLine FormatCanTraceLine(uint64_t unixUs, std::string_view interface, const CanFrame& frame,
                                uint32_t length, CanDirection direction);

}  // namespace kaprel

// The simulated memory library: each memory is the file named in USEMEM, created at the given
// size when missing; reads and writes go to the file at the address.
#include <cerrno>
#include <string>
#include <vector>

#include "kaprel/backend.h"
#include "platform.h"
#include "sim.h"

namespace {

// Counts opens over the life of the process, since closed slots stay in the vector: after 256
// successful opens the next one fails with EMFILE, even if all were closed.
constexpr size_t kMaxMemories = 256;
constexpr int32_t kMaxMemoryBytes = 16 * 1024 * 1024;

// One slot per successful open. `file` goes back to kNoFile at close; `size` is the size asked for
// at open, which the bounds check uses even when the file on disk is longer.
struct Memory {
  sim::platform::File file = sim::platform::kNoFile;
  int64_t size = 0;
};

// Handle h is the element h - 1. Slots are not erased or reused, so a closed handle cannot come to
// mean another memory.
std::vector<Memory> memories;

// Answers null for a handle that is out of range or closed. The pointer goes into the vector, so
// it must not be kept across a later TevMemoryDLLOpen, whose push_back may move the elements.
Memory* Open(int32_t handle) {
  if (handle < 1 || static_cast<size_t>(handle) > memories.size()) return nullptr;
  Memory* m = &memories[static_cast<size_t>(handle - 1)];
  return m->file != sim::platform::kNoFile ? m : nullptr;
}

// The sum is made in 64 bits, so address 0xFFFFFFFF with length 1 gives 4294967296 instead of
// wrapping to 0. With size 256, address 250 takes 6 bytes but not 7; length 0 at address 256
// passes.
bool InBounds(const Memory& m, uint32_t address, int32_t length) {
  return length >= 0 && static_cast<int64_t>(address) + length <= m.size;
}

// Scenario contents: mem <memory-name> <address> <bytes...>
void ApplyContents(const Memory& m, const char* memoryName) {
  for (const sim::Words& w : sim::ScenarioLines("mem")) {
    // Four words are the least that carry a byte: the keyword, the name, the address and one
    // value.
    if (w.size() < 4 || !sim::SameName(w[1].c_str(), memoryName)) continue;
    std::vector<uint8_t> bytes;
    for (size_t i = 3; i < w.size(); ++i)
      bytes.push_back(static_cast<uint8_t>(sim::Number(w[i])));
    const int64_t address = sim::Number(w[2]);
    // Contents that would run past the end are left out whole, not cut to fit.
    if (address >= 0 && address + static_cast<int64_t>(bytes.size()) <= m.size) {
      sim::platform::WriteAt(m.file, bytes.data(), bytes.size(), address);
    }
  }
}

}  // namespace

extern "C" {

// Answers a handle from 1 up, or -1 on failure, where the other calls here answer 0. Size and slot
// limits are checked before the file is opened, so a refused call creates no file.
int32_t TevMemoryDLLOpen(const char* fileName, int32_t memoryType, const char* memoryName,
                         int32_t size, int32_t blockCount, int32_t* blockSizes) {
  std::string call = std::string("TevMemoryDLLOpen file=") + fileName +
                     " type=" + std::to_string(memoryType) + " name=" + memoryName +
                     " size=" + std::to_string(size) + " blocks=" + std::to_string(blockCount);
  if (blockCount > 0) call += "x" + std::to_string(blockSizes[0]);
  SIM_INJECT("TevMemoryDLLOpen", call);
  if (size <= 0) return sim::Finish(call, -1, EINVAL);
  if (size > kMaxMemoryBytes) return sim::Finish(call, -1, EFBIG);
  if (memories.size() >= kMaxMemories) return sim::Finish(call, -1, EMFILE);
  int error = 0;
  const sim::platform::File file =
      sim::platform::OpenForReadingAndWriting(sim::MemoryFilePath(fileName).c_str(), &error);
  if (file == sim::platform::kNoFile) return sim::Finish(call, -1, error);
  // From here on each failure must close the file itself, because no slot owns it yet.
  if (!sim::platform::GrowTo(file, size, &error)) {
    sim::platform::Close(file);
    return sim::Finish(call, -1, error);
  }
  memories.push_back(Memory{file, size});
  // Runs at every open, so scenario bytes replace what the file kept at those addresses from
  // earlier use; the other bytes stay.
  ApplyContents(memories.back(), memoryName);
  return sim::Finish(call, static_cast<int32_t>(memories.size()), 0);
}

int32_t TevMemoryDLLClose(int32_t handle) {
  const std::string call = "TevMemoryDLLClose " + std::to_string(handle);
  SIM_INJECT("TevMemoryDLLClose", call);
  Memory* m = Open(handle);
  if (m == nullptr) return sim::Finish(call, 0, EBADF);
  sim::platform::Close(m->file);
  // Makes a second close answer EBADF instead of closing a descriptor that the system may have
  // given to another file since.
  m->file = sim::platform::kNoFile;
  return sim::Finish(call, 1, 0);
}

int32_t TevMemoryDLLRead(int32_t handle, uint32_t address, uint8_t* buffer, int32_t length) {
  const std::string call = "TevMemoryDLLRead " + std::to_string(handle) +
                           " addr=" + sim::Hex(address) + " len=" + std::to_string(length);
  SIM_INJECT("TevMemoryDLLRead", call);
  Memory* m = Open(handle);
  if (m == nullptr) return sim::Finish(call, 0, EBADF);
  if (!InBounds(*m, address, length)) return sim::Finish(call, 0, EINVAL);
  // InBounds has already refused a negative length, so the cast to size_t cannot turn it into a
  // huge count. A short read counts as a failure, like an error.
  if (sim::platform::ReadAt(m->file, buffer, static_cast<size_t>(length), address) != length) {
    return sim::Finish(call, 0, EIO);
  }
  return sim::Finish(call, 1, 0, " data=" + sim::Bytes(buffer, length));
}

int32_t TevMemoryDLLWrite(int32_t handle, uint32_t address, uint8_t* buffer, int32_t length) {
  // The data is put in the trace text before any check, so refused writes show it too; a negative
  // length shows "-".
  const std::string call = "TevMemoryDLLWrite " + std::to_string(handle) +
                           " addr=" + sim::Hex(address) + " len=" + std::to_string(length) +
                           " data=" + sim::Bytes(buffer, length < 0 ? 0 : length);
  SIM_INJECT("TevMemoryDLLWrite", call);
  Memory* m = Open(handle);
  if (m == nullptr) return sim::Finish(call, 0, EBADF);
  if (!InBounds(*m, address, length)) return sim::Finish(call, 0, EINVAL);
  if (sim::platform::WriteAt(m->file, buffer, static_cast<size_t>(length), address) != length) {
    return sim::Finish(call, 0, EIO);
  }
  return sim::Finish(call, 1, 0);
}

int32_t TevMemoryDLLSetupReason(char* text, int32_t capacity) {
  return sim::CopySetupReason(text, capacity);
}

}  // extern "C"

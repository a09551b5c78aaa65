// USEMEM, ENDMEM, READMEM and WRITEMEM.
#include <array>

#include "base/text.h"
#include "bindings/bindings.h"
#include "devices/devices.h"
#include "run/operands.h"
#include "run/verdict_lines.h"

namespace kaprel {

namespace {

// Sizes the array of block sizes that USEMEM hands to the library on open.
constexpr size_t kMaxBlocks = 1024;
constexpr uint32_t kDataBufferBytes = 1024;

using Text = TextBuffer<400>;

uint32_t Value32(RunContext& ctx, Word w) {
  return ValueOf(OperandValue(ctx, w));
}

// The remainder keeps the index below kMaxDefinitions whatever the operand holds, so a larger
// number wraps round to an earlier slot. The definition and the open handle share this index,
// which is how READMEM, WRITEMEM and ENDMEM find what USEMEM opened.
size_t MemoryIndex(RunContext& ctx, const Instruction& in) {
  return Value32(ctx, in[W_MEM_INDEX]) % kMaxDefinitions;
}

const char* MemoryName(RunContext& ctx, size_t index) {
  return ctx.model.memories.items[index].memoryName;
}

}  // namespace

int32_t ExecuteUseMem(RunContext& ctx, const Instruction& in) {
  std::array<int32_t, kMaxBlocks> blockSizes{};
  const size_t k = MemoryIndex(ctx, in);
  const int32_t blocks = static_cast<int32_t>(Value32(ctx, in[W_MEM_BLOCKS]));
  const int32_t blockSize = static_cast<int32_t>(Value32(ctx, in[W_MEM_BLOCK_SIZE]));
  // The instruction carries a single block size, while the open call takes a list, so the size is
  // repeated: 4 blocks of 256 set the first four entries to 256 and leave the others zero. A count
  // of zero or below sets none.
  for (int32_t i = 0; i < blocks && static_cast<size_t>(i) < kMaxBlocks; ++i) {
    blockSizes[static_cast<size_t>(i)] = blockSize;
  }
  const MemoryDefinition& def = ctx.model.memories.items[k];
  int32_t handle =
      MemoryOpen(ctx.backends, def.fileName, static_cast<int32_t>(Value32(ctx, in[W_MEM_TYPE])),
                 def.memoryName, static_cast<int32_t>(Value32(ctx, in[W_MEM_SIZE])), blocks,
                 blockSizes.data());
  // Stored before the result is judged, so a failed open also replaces the slot's earlier handle.
  // The other memory instructions read the handle from here, so USEMEM has to run before them with
  // the same index.
  ctx.state.memories[k] = handle;
  // Zero counts as a good handle here, unlike in USE485, which needs at least 1.
  return Verdict(ctx, handle >= 0, handle >= 0 ? "RETURNED TRUE" : "RETURNED FALSE");
}

int32_t ExecuteEndMem(RunContext& ctx, const Instruction& in) {
  const bool closed = MemoryClose(ctx.backends, ctx.state.memories[MemoryIndex(ctx, in)]) != 0;
  return Verdict(ctx, closed, closed ? "RETURNED TRUE" : "RETURNED FALSE");
}

int32_t ExecuteReadMem(RunContext& ctx, const Instruction& in) {
  std::array<uint8_t, kDataBufferBytes> buffer{};
  const size_t k = MemoryIndex(ctx, in);
  const uint32_t address = Value32(ctx, in[W_MEM_ADDRESS]);
  const uint32_t length = Value32(ctx, in[W_MEM_LENGTH]);
  // A length the data buffer cannot hold fails without reaching the library.
  if (length > kDataBufferBytes || MemoryRead(ctx.backends, ctx.state.memories[k], address,
                                              buffer.data(), static_cast<int32_t>(length)) == 0) {
    return Verdict(ctx, false, "RETURNED FALSE");
  }
  // Builds the value least significant byte first: bytes 34 12 with length 2 give 0x1234. Bytes
  // past the fourth are read but not judged, and a length of 0 leaves the value 0.
  uint32_t value = 0;
  for (uint32_t i = 0; i < length && i < 4; ++i)
    value |= static_cast<uint32_t>(buffer[i]) << (8 * i);
  const Expectation expected = ResolveExpectation(ctx, in[W_MEM_VALUE]);
  if (Judge(ctx, expected, value)) {
    PassSilently(ctx);  // a match writes no line
    return 1;
  }
  Text text;
  text.Appendf("Read %u(0x%x), %s (%s::0x%x)", value, value, ExpectationText(ctx, expected),
               MemoryName(ctx, k), address);
  return Verdict(ctx, false, text.view());
}

int32_t ExecuteWriteMem(RunContext& ctx, const Instruction& in) {
  std::array<uint8_t, kDataBufferBytes> buffer{};
  const size_t k = MemoryIndex(ctx, in);
  const uint32_t address = Value32(ctx, in[W_MEM_ADDRESS]);
  const uint32_t value = Value32(ctx, in[W_MEM_VALUE]);
  const uint32_t length = Value32(ctx, in[W_MEM_LENGTH]);
  // All four bytes are laid out whatever the length, and the length then decides how many are
  // written: 0x12345678 goes out as 78 56 for length 2, and as 78 56 34 12 00 00 for length 6.
  for (uint32_t i = 0; i < 4; ++i)
    buffer[i] = static_cast<uint8_t>(value >> (8 * i));
  // The length is tested first, so one larger than the buffer fails without the library being
  // called.
  if (length > kDataBufferBytes || MemoryWrite(ctx.backends, ctx.state.memories[k], address,
                                               buffer.data(), static_cast<int32_t>(length)) == 0) {
    return Verdict(ctx, false, "RETURNED FALSE");
  }
  Text text;
  text.Appendf("Wrote %u(0x%x) (%s::0x%x) ", value, value, MemoryName(ctx, k), address);
  return Verdict(ctx, true, text.view());
}

}  // namespace kaprel

// The memory library on files: round trips, the bounds of the declared size and of the file,
// the bench file's mapping with an offset, files that cannot be written and files that are
// missing.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "bench_test_support.h"
#include "kaprel/backend.h"

namespace kaprel::testing {
namespace {

// Writes the bench file before the first test runs. The path of mapped.bin is only text at this
// point; the tests that open MAPPED create the file themselves.
class MemoryBench : public ::testing::Environment {
 public:
  void SetUp() override {
    UseBench("memory MAPPED " + (BenchDir().path() / "mapped.bin").string() +
             " offset=16\n"
             "memory NOTES /sys/kernel/notes\n");
  }
};
// Registered during static initialization, ahead of the test run. GoogleTest owns the environment
// and deletes it, so nothing here may.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MemoryBench);

// A file of zero bytes. Calling it again with the same name gives a test fresh contents.
std::string Image(const char* name, size_t size) {
  return BenchDir().File(name, std::string(size, '\0'));
}

// The library ignores the memory type and the block table, so one block of the full size will do.
int32_t Open(const std::string& file, const char* name, int32_t size) {
  int32_t blocks[1] = {size};
  return TevMemoryDLLOpen(file.c_str(), 1, name, size, 1, blocks);
}

TEST(LinuxMemory, RoundTripsOnAnImageFile) {
  const std::string file = Image("image.bin", 64);
  const int32_t handle = Open(file, "IMAGE", 64);
  ASSERT_GE(handle, 0);
  uint8_t out[6] = {0x78, 0x56, 0x34, 0x12, 0x00, 0xFF};
  // 0x3A is 58, and 58 + 6 = 64: the write ends exactly at the end of the file. The data holds a
  // zero byte, which the comparisons by range keep.
  ASSERT_EQ(TevMemoryDLLWrite(handle, 0x3A, out, 6), 1);
  uint8_t in[6] = {};
  ASSERT_EQ(TevMemoryDLLRead(handle, 0x3A, in, 6), 1);
  EXPECT_EQ(std::string(in, in + 6), std::string(out, out + 6));
  EXPECT_EQ(TevMemoryDLLClose(handle), 1);
  EXPECT_EQ(BenchDir().Read("image.bin").substr(0x3A), std::string(out, out + 6));
  EXPECT_EQ(TevMemoryDLLRead(handle, 0, in, 1), 0);  // closed
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(TevMemoryDLLClose(handle), 0);
}

TEST(LinuxMemory, RefusesAccessesBeyondTheDeclaredSizeOrTheFile) {
  const std::string file = Image("bounds.bin", 64);
  struct Case {
    const char* name;  // MAPPED starts 16 bytes into its file
    int32_t declared;
    uint32_t address;
    int32_t length;
    int32_t result;
  };
  // SMALL is bounded by its declared size: 31 + 1 = 32 fits, 31 + 2 = 33 does not. LARGE declares
  // 128 bytes but its file ends at 64. MAPPED adds its offset: 16 + 47 + 1 = 64 fits, one more
  // byte does not. 0xFFFFFFFF + 4 would wrap to 3 in 32 bits and pass, so the sum has to be made
  // in 64.
  const Case cases[] = {
      {"SMALL", 32, 31, 1, 1},  {"SMALL", 32, 31, 2, 0},  {"SMALL", 32, 32, 1, 0},
      {"LARGE", 128, 63, 1, 1}, {"LARGE", 128, 64, 1, 0}, {"LARGE", 128, 0xFFFFFFFF, 4, 0},
      {"MAPPED", 64, 47, 1, 1}, {"MAPPED", 64, 47, 2, 0}, {"SMALL", 32, 0, -1, 0},
  };
  Image("mapped.bin", 64);
  for (const Case& c : cases) {
    const int32_t handle = Open(file, c.name, c.declared);
    ASSERT_GE(handle, 0);
    uint8_t data[4] = {1, 2, 3, 4};
    std::string said = CaptureStderr([&] {
      EXPECT_EQ(TevMemoryDLLWrite(handle, c.address, data, c.length), c.result)
          << c.name << " " << c.address;
      EXPECT_EQ(TevMemoryDLLRead(handle, c.address, data, c.length), c.result);
    });
    if (c.result == 0) {
      // CaptureStderr restores errno, so this is the value left by the read, the last call of the
      // action.
      EXPECT_EQ(errno, EINVAL);
      EXPECT_NE(said.find(std::string(c.name) + ": "), std::string::npos) << said;
    }
    TevMemoryDLLClose(handle);
  }
  const int32_t handle = Open(file, "SMALL", 32);
  uint8_t data[2] = {};
  EXPECT_EQ(
      CaptureStderr([&] { TevMemoryDLLRead(handle, 31, data, 2); }),
      "SMALL: " + file + ": 0x1f+2 is outside the memory (32 bytes declared, 64 in the file)\n");
  TevMemoryDLLClose(handle);
}

TEST(LinuxMemory, TheBenchFileMapsANameToAFileAndOffset) {
  Image("mapped.bin", 64);
  // The lower-case name still finds the MAPPED line. The declared 48 bytes are what remains of 64
  // after the offset of 16, and address 2 lands on byte 18 of the file.
  const int32_t handle = Open("script-name.bin", "mapped", 48);  // the script's file is not used
  ASSERT_GE(handle, 0);
  uint8_t data[2] = {0xAB, 0xCD};
  ASSERT_EQ(TevMemoryDLLWrite(handle, 2, data, 2), 1);
  ASSERT_EQ(TevMemoryDLLClose(handle), 1);
  EXPECT_EQ(BenchDir().Read("mapped.bin").substr(18, 2), "\xAB\xCD");
}

TEST(LinuxMemory, AFileThatCannotBeWrittenIsReadOnly) {
  std::ifstream notes("/sys/kernel/notes", std::ios::binary);
  char first[4] = {};
  // The test compares against the file's own first bytes, so it is skipped where they cannot be
  // read.
  if (!notes.read(first, 4)) GTEST_SKIP() << "no /sys/kernel/notes here";
  const int32_t handle = Open("ignored", "NOTES", 4);
  ASSERT_GE(handle, 0);
  uint8_t data[4] = {};
  ASSERT_EQ(TevMemoryDLLRead(handle, 0, data, 4), 1);
  EXPECT_EQ(std::string(data, data + 4), std::string(first, 4));
  // The open succeeded by falling back to read-only and kept the reason, which the write now
  // reports without touching the file.
  const std::string said =
      CaptureStderr([&] { EXPECT_EQ(TevMemoryDLLWrite(handle, 0, data, 1), 0); });
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(said, "NOTES: /sys/kernel/notes: cannot write: Permission denied\n");
  // A memory opened read-only has nothing to flush, so its close succeeds.
  EXPECT_EQ(TevMemoryDLLClose(handle), 1);
}

TEST(LinuxMemory, AMissingFileFailsTheOpen) {
  const std::string file = (BenchDir().path() / "none.bin").string();
  // Starts at 0, which the check below refuses, so the test passes only if the open answers a
  // negative handle.
  int32_t handle = 0;
  const std::string said = CaptureStderr([&] { handle = Open(file, "GONE", 16); });
  EXPECT_LT(handle, 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(said, "GONE: " + file + ": No such file or directory\n");
}

}  // namespace
}  // namespace kaprel::testing

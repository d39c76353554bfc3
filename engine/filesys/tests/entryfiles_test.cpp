/*
 * Checks two streams that serve an entry from memory: one reads its range from an open file when
 * constructed, the other takes a block that is already loaded. Missing data shows in both as caps
 * 8 and size 0.
 */
#include "engine/filesys/entryfiles.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/filesys/devices/tests/fixtures.h"
#include "engine/filesys/packstreams.h"

namespace {

TEST(AlignedEntryFile, ReadsTheEntryIntoAnAlignedBlock) {
  fixtures::TempDir dir;
  const auto bytes = fixtures::Pattern(300, 4);
  fixtures::WriteBytes(dir.File("e.bin"), bytes);
  FileHandle handle = FileOpenForRead(dir.File("e.bin").c_str());
  ASSERT_NE(handle, kInvalidFileHandle);
  AlignedEntryFile entry(handle, 100, 150);
  EXPECT_EQ(entry.GetCaps(), 3u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.Data()) % 128, 0u);
  u8 out[200] = {};
  // The skip moves the position to file offset 110, leaving 140 of the 150 bytes.
  EXPECT_EQ(entry.ReadEx(nullptr, 10, big::kReadOmittedSkip), 10u);
  EXPECT_EQ(entry.Read(out, 200), 140u);
  EXPECT_EQ(0, std::memcmp(out, bytes.data() + 110, 140));
  EXPECT_EQ(entry.Write(out, 1), 0u);
  // Past the end of the file: the read comes up short and the stream is not open.
  AlignedEntryFile beyond(handle, 250, 100);
  // The file holds 50 of the 100 bytes asked for, and not even those are offered.
  EXPECT_EQ(beyond.GetCaps(), 8u);
  EXPECT_EQ(beyond.GetSize(), 0u);
  EXPECT_EQ(beyond.Read(out, 10), 0u);
  FileClose(handle);
  AlignedEntryFile closed(kInvalidFileHandle, 0, 10);
  EXPECT_EQ(closed.GetCaps(), 8u);
}

TEST(PreloadedFile, OwnsItsBlockAndReportsMissingData) {
  // The stream takes the block over, so it comes from the engine's allocator and the test does not
  // free it.
  void* block = mem::AllocatorAlloc(4, 8);
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "wxyz", 4);
  PreloadedFile file(block, 4);
  EXPECT_EQ(file.GetCaps(), 3u);
  char out[4] = {};
  EXPECT_EQ(file.Read(out, 4), 4u);
  EXPECT_EQ(0, std::memcmp(out, "wxyz", 4));
  PreloadedFile missing(nullptr, 50);
  EXPECT_EQ(missing.GetCaps(), 8u);
  EXPECT_EQ(missing.GetSize(), 0u);
}

}  // namespace

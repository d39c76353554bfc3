/*
 * Checks the category helpers and the adapter that gives the core library this allocator. The
 * second test installs a RecordingMemory, so adapter calls run through the library's entry points
 * into its hooks, which log allocations and frees and forward to the engine allocator. The
 * assertions then read that log.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tovar/memory/keelmeminterface.h"
#include "tovar/memory/tests/recordingmemory.h"
#include "tovar/memory/tovarmemory.h"

namespace {

using tovartest::RecordingMemory;

TEST(TovarMemory, CategoriesHaveTheirNamesAndInvalidOnesFallBackToContainer) {
  EXPECT_STREQ(Tovar::GetCategoryName(0x0F000000), "Tovar::Undefined");
  EXPECT_STREQ(Tovar::GetCategoryName(0x0F000008), "Tovar::Container");
  EXPECT_STREQ(Tovar::GetCategoryName(0x0F00000B), "Tovar::StackContainer");
  EXPECT_STREQ(Tovar::GetCategoryName(0x0F00000F), "Tovar::UseMemStack");
  EXPECT_EQ(Tovar::GetCategoryName(0x0F000010), nullptr);
  // One past Last, so the range check answers null; 0x0F000010 is in range and gets its null from
  // the table.
  EXPECT_EQ(Tovar::GetCategoryName(0x0F000013), nullptr);
  EXPECT_EQ(Tovar::ValidCategory(0), 0x0F000008u);
  EXPECT_EQ(Tovar::ValidCategory(0x0F000013), 0x0F000008u);
  // Last itself is valid and kept, although it has no name.
  EXPECT_EQ(Tovar::ValidCategory(0x0F000012), 0x0F000012u);
  EXPECT_EQ(Tovar::ValidCategory(0x0F000000), 0x0F000000u);
}

TEST(TovarMemory, TheAdapterForwardsToTheLibrarysAllocatorUnderItsCategory) {
  Tovar::KeelMemInterface adapter;
  EXPECT_EQ(adapter.GetId(), 255);  // the creator gives it its id
  EXPECT_STREQ(adapter.GetName(), "Tovar::KeelMemInterface");
  EXPECT_STREQ(adapter.GetVersion(), "3.18.01");
  EXPECT_EQ(adapter.GetAlignment(), 8u);
  EXPECT_EQ(adapter.GetMaxAllocationSize(), 0xFFFFFFFFu);
  // GetSize must leave this alone, so 99 has to survive the call.
  u32 overhead = 99;
  EXPECT_EQ(adapter.GetSize(&overhead, &overhead), 0u);
  EXPECT_EQ(overhead, 99u);

  RecordingMemory memory;
  adapter.Allocate(0);
  ASSERT_EQ(memory.allocations.size(), 1u);
  EXPECT_EQ(memory.allocations[0].size, 0u);
  EXPECT_EQ(memory.allocations[0].alignment, 1u);
  EXPECT_EQ(memory.allocations[0].category, 0x0F00000Cu);
  EXPECT_EQ(memory.allocations[0].tag, "");

  void* block = adapter.AllocateAligned(48, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memory.allocations[1].alignment, 16u);
  EXPECT_EQ(memory.allocations[1].category, 0x0F00000Cu);
  std::memset(block, 0x5A, 48);
  void* grown = adapter.ReallocateAligned(block, 96, 16);
  ASSERT_NE(grown, nullptr);
  // Byte 47 is the last of the original 48, so the old contents were carried over to their end.
  EXPECT_EQ(static_cast<u8*>(grown)[47], 0x5A);
  adapter.Free(grown);
  // Just one entry, because the reallocation goes through its own hook, which adds nothing to
  // frees.
  ASSERT_EQ(memory.frees.size(), 1u);
  EXPECT_EQ(memory.frees[0], grown);

  // A refusal comes back as null.
  memory.refuseAll = true;
  EXPECT_EQ(adapter.Allocate(16), nullptr);
}

}  // namespace

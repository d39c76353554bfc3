#include <gtest/gtest.h>

#include <vector>

#include "motion/runtime/clothsolver.h"
#include "motion/runtime/holders.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::InlinePointerArray16;
using Motion::ScratchWordArray;
using Motion::SlotTable;

class MotionHolders : public RunningMotionLibrary {};

std::vector<int>* g_SlotsDestroyed = nullptr;

class TrackedSlot final : public Motion::SlotObject {
 public:
  explicit TrackedSlot(int tag) : m_Tag(tag) {}
  ~TrackedSlot() override { g_SlotsDestroyed->push_back(m_Tag); }

 private:
  int m_Tag;
};

struct TrackedSlotRecord {
  Motion::SlotRecord base;
  int tag;
};

void ReleaseTrackedSlot(Motion::SlotRecord* record) {
  g_SlotsDestroyed->push_back(reinterpret_cast<TrackedSlotRecord*>(record)->tag);
}

// Table two is emptied first, from entry 15 down, then table one likewise; records are
// freed after their release (the counting allocator sees nothing left).
TEST_F(MotionHolders, SlotTableDestroyOrder) {
  std::vector<int> destroyed;
  g_SlotsDestroyed = &destroyed;
  SlotTable* table = new SlotTable();
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(0x0101, table->flags);
  for (u32 i : {0u, 7u, 15u}) {
    table->objects[i] = {i, new TrackedSlot(static_cast<int>(i))};
    auto* record = static_cast<TrackedSlotRecord*>(Motion::LibraryAlloc(sizeof(TrackedSlotRecord)));
    ASSERT_NE(nullptr, record);
    record->base.release = ReleaseTrackedSlot;
    record->tag = 100 + static_cast<int>(i);
    table->records[i] = {i, &record->base};
  }
  SlotTable* second = new SlotTable();
  EXPECT_EQ(table->id + 1, second->id);
  delete second;
  delete table;
  EXPECT_EQ((std::vector<int>{115, 107, 100, 15, 7, 0}), destroyed);
  g_SlotsDestroyed = nullptr;
}

TEST_F(MotionHolders, InlinePointerArray16Storage) {
  InlinePointerArray16 array;
  std::vector<void*> values(40);
  for (u32 i = 0; i < 40; ++i) {
    values[i] = &values[i];
    ASSERT_TRUE(array.Append(values[i]));
  }
  EXPECT_FALSE(array.IsInline());
  EXPECT_EQ(64u, array.capacity);
  // Back to the room: the first 16 entries stay, the heap block goes.
  ASSERT_TRUE(array.SetCapacity(16));
  EXPECT_TRUE(array.IsInline());
  EXPECT_EQ(16u, array.count);
  EXPECT_EQ(16u, array.capacity);
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(values[i], array.data[i]);
  // Out again with an exact capacity; a smaller one clamps the count.
  ASSERT_TRUE(array.SetCapacity(20));
  EXPECT_FALSE(array.IsInline());
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(values[i], array.data[i]);
  ASSERT_TRUE(array.SetCapacity(4));
  EXPECT_TRUE(array.IsInline());
  EXPECT_EQ(4u, array.count);
  EXPECT_EQ(values[3], array.data[3]);
}

TEST_F(MotionHolders, ScratchWordArrayAndCompact) {
  ScratchWordArray words;
  ASSERT_TRUE(words.SetCapacity(10));
  for (u32 i = 0; i < 10; ++i) words.data[words.count++] = i * 3;
  ASSERT_TRUE(words.SetCapacity(4));
  EXPECT_EQ(4u, words.count);
  EXPECT_EQ(9u, words.data[3]);
  ASSERT_TRUE(words.SetCapacity(100));
  EXPECT_EQ(9u, words.data[3]);
  words.Free();
  EXPECT_EQ(nullptr, words.data);
  EXPECT_EQ(0u, words.count);

  // The program registry's compaction keeps every node handed out; capacity 0 with live
  // nodes keeps them.
  Motion::GpuProgramRegistry& registry = *Motion::g_GpuPrograms;
  for (u32 key = 1; key <= 5; ++key) ASSERT_TRUE(registry.programs.Insert(key, nullptr));
  ASSERT_TRUE(registry.programs.SetCapacity(64));
  registry.Compact();
  EXPECT_EQ(5u, registry.programs.Capacity());
  ASSERT_TRUE(registry.programs.SetCapacity(0));
  EXPECT_EQ(5u, registry.programs.Capacity());
  for (u32 key = 1; key <= 5; ++key) EXPECT_GE(registry.programs.Find(key), 0);
}

}  // namespace

namespace {

// A solver remembers its context only while attached; its destructor gives every array
// block back (the counting allocator and the scratch pool see nothing left).
TEST_F(MotionHolders, ClothSolverAttachAndArrays) {
  int cloth = 0;
  Motion::ClothSolver* solver = new Motion::ContextClothSolver();
  auto& typed = *static_cast<Motion::ContextClothSolver*>(solver);
  EXPECT_FALSE(solver->Detach());
  EXPECT_TRUE(solver->Attach(&cloth));
  EXPECT_EQ(&cloth, typed.context);
  EXPECT_TRUE(solver->Detach());
  EXPECT_EQ(nullptr, typed.context);
  ASSERT_TRUE(solver->arrays.words[0].SetCapacity(300));
  ASSERT_TRUE(solver->arrays.words[1].SetCapacity(2));
  for (u32 i = 0; i < 40; ++i) ASSERT_TRUE(solver->arrays.pointers[1].Append(&cloth));
  delete solver;
}

}  // namespace

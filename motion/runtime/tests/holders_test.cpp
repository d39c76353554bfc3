#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "motion/runtime/holders.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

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

// The word array with 16 words inside: 16 or fewer back inside (the block freed),
// growth to a block of alignment 16, the count lowered to a smaller capacity.
TEST_F(MotionHolders, SmallWordArrayCapacities) {
  Motion::SmallWordArray words;
  for (u32 i = 0; i < 20; ++i) ASSERT_TRUE(words.Append(i * 7));
  struct Case {
    u32 capacity;
    bool inside;
    u32 count;
  };
  const Case cases[] = {{40, false, 20}, {16, true, 16}, {17, false, 16}, {5, true, 5}, {3, true, 3}};
  for (const Case& c : cases) {
    const size_t live = m_Host.Live();
    const bool wasInside = words.IsInline();
    ASSERT_TRUE(words.SetCapacity(c.capacity)) << c.capacity;
    EXPECT_EQ(c.inside, words.IsInline()) << c.capacity;
    EXPECT_EQ(c.inside ? 16u : c.capacity, words.capacity) << c.capacity;
    EXPECT_EQ(c.count, words.count) << c.capacity;
    for (u32 i = 0; i < words.count; ++i) EXPECT_EQ(i * 7, words[i]) << c.capacity;
    if (!c.inside) {
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(words.items) % 16) << c.capacity;
    }
    if (c.inside && !wasInside) {
      EXPECT_EQ(live - 1, m_Host.Live()) << c.capacity;
    }
  }
}

std::vector<int>* g_RegistryDestroyed = nullptr;

class TrackedSolverObject final : public Motion::SlotObject {
 public:
  explicit TrackedSolverObject(int tag) : m_Tag(tag) {}
  ~TrackedSolverObject() override { g_RegistryDestroyed->push_back(m_Tag); }

 private:
  int m_Tag;
};

// The registry starts empty with the words 257 and 0 and a fresh serial id; it destroys
// what its slots hold, from slot 15 down, second before first. The locked map answers
// under its lock, is a registered object and trims to its used nodes.
TEST_F(MotionHolders, SolverObjectRegistryAndLockedMap) {
  std::vector<int> destroyed;
  g_RegistryDestroyed = &destroyed;
  auto* registry = new Motion::SolverObjectRegistry();
  ASSERT_NE(nullptr, registry);
  EXPECT_EQ(257, registry->flags);
  EXPECT_EQ(0, registry->reserved);
  for (const auto& slot : registry->slots) EXPECT_TRUE(slot.first == nullptr && slot.second == nullptr);
  auto* next = new Motion::SolverObjectRegistry();
  EXPECT_LT(registry->id, next->id);
  delete next;
  registry->slots[2] = {new TrackedSolverObject(20), new TrackedSolverObject(21)};
  registry->slots[9] = {new TrackedSolverObject(90), nullptr};
  delete registry;
  EXPECT_EQ((std::vector<int>{90, 21, 20}), destroyed);
  g_RegistryDestroyed = nullptr;

  auto* map = new Motion::LockedMap();
  ASSERT_NE(nullptr, map);
  EXPECT_TRUE(Motion::ObjectRegistryHolds(map));
  int values[3];
  for (u32 key = 0; key < 3; ++key) EXPECT_TRUE(map->Insert(key + 10, &values[key]));
  EXPECT_FALSE(map->Insert(11, nullptr));
  EXPECT_EQ(&values[1], map->Find(11));
  EXPECT_EQ(nullptr, map->Find(99));
  map->Remove(11);
  EXPECT_EQ(2u, map->Count());
  map->Trim();
  EXPECT_EQ(&values[2], map->Find(12));
  delete map;
}

}  // namespace

namespace {

// Readers find keys while a writer inserts and removes others: every key the writer
// never touches is always found with its value.
TEST_F(MotionHolders, LockedMapReadersAndAWriter) {
  auto* map = new Motion::LockedMap();
  ASSERT_NE(nullptr, map);
  static int values[8];
  for (u32 key = 0; key < 8; ++key) ASSERT_TRUE(map->Insert(key, &values[key]));
  std::atomic<bool> stop{false};
  std::atomic<u32> misses{0};
  std::vector<std::thread> readers;
  for (u32 r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!stop.load())
        for (u32 key = 0; key < 8; ++key)
          if (map->Find(key) != &values[key]) misses.fetch_add(1);
    });
  for (u32 round = 0; round < 2000; ++round) {
    map->Insert(100 + round % 50, &values[0]);
    map->Remove(100 + (round + 25) % 50);
    if (round % 100 == 0) map->Trim();
  }
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(0u, misses.load());
  delete map;
}

}  // namespace

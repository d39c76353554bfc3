#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "engine/base/containers/inthashmap.h"

namespace {

// The first n keys (from 1 up) whose home slot in a table of 2^bits slots is home.
std::vector<u32> KeysWithHome(u32 bits, u32 home, u32 n) {
  std::vector<u32> keys;
  for (u32 k = 1; keys.size() < n; ++k)
    if ((IntHashMix(k) & ((1u << bits) - 1)) == home) keys.push_back(k);
  return keys;
}

TEST(IntHashMap, MixMatchesTheShiftForm) {
  for (u32 k : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    u32 h = ~k + (k << 15);
    h ^= h >> 12;
    h *= 5;
    h ^= h >> 4;
    h *= 2057;
    h ^= h >> 16;
    EXPECT_EQ(IntHashMix(k), h) << k;
  }
}

TEST(IntHashMap, FindInsertOverwrite) {
  IntHashMap map;
  ASSERT_TRUE(map.Init(6, 0));
  EXPECT_EQ(map.SlotCount(), 64u);
  EXPECT_EQ(map.FindIndex(7), -1);
  u32 slot = 99;
  EXPECT_EQ(map.Insert(7, 70, &slot), IntHashMap::kAdded);
  EXPECT_EQ(slot, map.HomeSlot(7));
  EXPECT_EQ(map.Insert(7, 71), IntHashMap::kReplaced);
  EXPECT_EQ(map.Count(), 1u);
  ASSERT_EQ(map.FindIndex(7), static_cast<s32>(slot));
  EXPECT_EQ(*map.Get(7), 71u);
  EXPECT_EQ(map.Get(8), nullptr);
  // The empty key can be neither stored nor found.
  EXPECT_EQ(map.Insert(0, 1), IntHashMap::kRefused);
  EXPECT_EQ(map.FindIndex(0), -1);
  EXPECT_FALSE(map.Remove(8));
}

TEST(IntHashMap, CallerGrowsAtThreeQuarters) {
  IntHashMap map;
  ASSERT_TRUE(map.Init(6, 0xFFFFFFFFu));
  for (u32 k = 0; k < 48; ++k) {
    EXPECT_FALSE(map.NeedsGrow()) << k;
    ASSERT_TRUE(map.GrowIfNeeded());
    ASSERT_EQ(map.Insert(k, k * 3), IntHashMap::kAdded);
  }
  EXPECT_EQ(map.SlotCount(), 64u);
  EXPECT_TRUE(map.NeedsGrow());  // 4 x 48 = 3 x 64
  ASSERT_TRUE(map.GrowIfNeeded());
  EXPECT_EQ(map.SlotCount(), 128u);
  EXPECT_EQ(map.Bits(), 7u);
  EXPECT_EQ(map.Count(), 48u);
  for (u32 k = 0; k < 48; ++k) ASSERT_EQ(*map.Get(k), k * 3) << k;
}

TEST(IntHashMap, UngrownTableKeepsOneSlotEmpty) {
  IntHashMap map;
  ASSERT_TRUE(map.Init(2, 0));
  for (u32 k = 1; k <= 3; ++k) ASSERT_EQ(map.InsertSlot(k, k), IntHashMap::kAdded);
  EXPECT_EQ(map.InsertSlot(4, 4), IntHashMap::kRefused);
  EXPECT_EQ(map.InsertSlot(2, 20), IntHashMap::kReplaced);
  EXPECT_EQ(map.FindIndex(4), -1);  // ends at the empty slot
}

TEST(IntHashMap, BackwardShiftKeepsOneHomeRunFindable) {
  // Three keys of home 62 run over the end of the table into slot 0; a key of home 63 and one of
  // home 0 sit in the same run. Removing any one leaves all the others findable.
  const std::vector<u32> same = KeysWithHome(6, 62, 3);
  const u32 k63 = KeysWithHome(6, 63, 1)[0];
  const u32 k0 = KeysWithHome(6, 0, 1)[0];
  std::vector<u32> all = same;
  all.push_back(k63);
  all.push_back(k0);
  for (u32 removed : all) {
    IntHashMap map;
    ASSERT_TRUE(map.Init(6, 0));
    for (u32 k : all) ASSERT_EQ(map.Insert(k, k + 1), IntHashMap::kAdded);
    ASSERT_TRUE(map.Remove(removed));
    EXPECT_EQ(map.FindIndex(removed), -1);
    EXPECT_EQ(map.Count(), all.size() - 1);
    for (u32 k : all) {
      if (k != removed) {
        EXPECT_EQ(map.Get(k) ? *map.Get(k) : 0u, k + 1) << "removed " << removed << " lost " << k;
      }
    }
    // The second key of home 62 moves back into its home slot.
    if (removed == same[0]) {
      EXPECT_EQ(map.FindIndex(same[1]), 62);
    }
  }
}

TEST(IntHashMap, RandomOperationsAgreeWithAReferenceMap) {
  IntHashMap map;
  ASSERT_TRUE(map.Init(4, 0));
  std::map<u32, u32> ref;
  std::mt19937 rng(5);
  for (u32 i = 0; i < 20000; ++i) {
    const u32 key = 1 + rng() % 700;
    if (rng() % 3 == 0) {
      EXPECT_EQ(map.Remove(key), ref.erase(key) == 1);
    } else {
      ASSERT_TRUE(map.GrowIfNeeded());
      EXPECT_EQ(map.Insert(key, i), ref.count(key) ? IntHashMap::kReplaced : IntHashMap::kAdded);
      ref[key] = i;
    }
  }
  ASSERT_EQ(map.Count(), ref.size());
  for (const auto& [k, v] : ref) ASSERT_EQ(map.Get(k) ? *map.Get(k) : ~0u, v);
}

// The same template over a wider entry, as the file systems' key tables use it.
TEST(OpenHashTable, WiderEntries) {
  OpenHashTable<OpenHashTableEntry> table;
  ASSERT_TRUE(table.Init(3, 0));
  u32 slot = 99;
  EXPECT_EQ(table.Insert({10, 2, 0, 5}, &slot), OpenHashTable<OpenHashTableEntry>::kAdded);
  EXPECT_EQ(slot, table.HomeSlot(5));
  EXPECT_EQ(table.Insert({11, 3, 0, 5}, &slot), OpenHashTable<OpenHashTableEntry>::kReplaced);
  EXPECT_EQ(table.Count(), 1u);
  for (u32 k = 6; k < 10; ++k) ASSERT_EQ(table.Insert({k, 7, 0, k}), OpenHashTable<OpenHashTableEntry>::kAdded);
  ASSERT_TRUE(table.Rehash(5));
  EXPECT_EQ(table.Count(), 5u);
  const s32 found = table.FindIndex(5);
  ASSERT_GE(found, 0);
  EXPECT_EQ(table.At(found).value, 11u);
  EXPECT_EQ(table.At(found).second, 3u);
  for (u32 k = 6; k < 10; ++k) EXPECT_GE(table.FindIndex(k), 0) << k;
  EXPECT_FALSE(table.Rehash(29));
}

TEST(IntHashMap, MixOfTheFirstKeys) {
  EXPECT_EQ(IntHashMix(0), 0xCAA3CAA3u);
  EXPECT_EQ(IntHashMix(1), 0x12D60BF6u);
}

TEST(IntHashMap, InsertGrowsAtThreeQuartersByItself) {
  IntHashMap map;
  ASSERT_TRUE(map.Init());
  EXPECT_EQ(map.SlotCount(), 64u);
  EXPECT_EQ(map.EmptyKey(), 0u);
  for (u32 k = 1; k <= 48; ++k) ASSERT_EQ(map.Insert(k, k + 100), IntHashMap::kAdded);
  EXPECT_EQ(map.SlotCount(), 64u);
  // The empty key is refused without growing or counting.
  EXPECT_EQ(map.Insert(0, 5), IntHashMap::kRefused);
  EXPECT_EQ(map.SlotCount(), 64u);
  EXPECT_EQ(map.Count(), 48u);
  EXPECT_EQ(map.Insert(49, 149), IntHashMap::kAdded);
  EXPECT_EQ(map.SlotCount(), 128u);
  EXPECT_EQ(map.Count(), 49u);
  for (u32 k = 1; k <= 49; ++k) ASSERT_EQ(*map.Get(k), k + 100) << k;
}

TEST(IntHashMap, TinyOrUninitialisedMapsGrowOnInsert) {
  for (const bool init : {false, true}) {
    IntHashMap map;
    if (init) {
      ASSERT_TRUE(map.Init(0, 0));
    }
    for (u32 k = 1; k <= 20; ++k) ASSERT_EQ(map.Insert(k, k), IntHashMap::kAdded) << init << " " << k;
    for (u32 k = 1; k <= 20; ++k) ASSERT_EQ(*map.Get(k), k);
    EXPECT_EQ(map.SlotCount(), 32u);
  }
}

TEST(OpenHashTable, Init8ReallocatesOnlyWhenTooSmall) {
  IntHashMap map;
  ASSERT_TRUE(map.Init_8(6, 0));
  const IntHashMapEntry* first = &map.At(0);
  ASSERT_EQ(map.InsertSlot(3, 4), IntHashMap::kAdded);
  ASSERT_TRUE(map.Init_8(4, 0));  // smaller: same array, emptied
  EXPECT_EQ(&map.At(0), first);
  EXPECT_EQ(map.SlotCount(), 16u);
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(map.FindIndex(3), -1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 8, 0u);
  ASSERT_TRUE(map.Init_8(7, 0));  // larger: a new array
  EXPECT_EQ(map.SlotCount(), 128u);
  for (u32 i = 0; i < 128; ++i) ASSERT_FALSE(map.IsUsed(i));
}

}  // namespace

namespace {

TEST(IntHashMap, ReplacingAtThreeQuartersStillGrowsFirst) {
  // The growth test runs before the insert looks for the key: with 48 keys in 64 slots,
  // replacing one doubles the slots, answers "replaced" and leaves the count.
  IntHashMap map;
  ASSERT_TRUE(map.Init());
  for (u32 k = 1; k <= 48; ++k) ASSERT_EQ(map.Insert(k, k), IntHashMap::kAdded);
  EXPECT_EQ(IntHashMap::kReplaced, map.Insert(5, 555));
  EXPECT_EQ(128u, map.SlotCount());
  EXPECT_EQ(48u, map.Count());
  EXPECT_EQ(555u, *map.Get(5));
}

}  // namespace

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/containers/oneatatimehash.h"
#include "engine/base/containers/pairkeyhashmap.h"

namespace {

TEST(OneAtATimeHash, TwoWordsAreTheirEightBytesLowFirst) {
  EXPECT_EQ(0u, OneAtATimeHash64(0, 0));
  EXPECT_EQ(0x98ADB391u, OneAtATimeHash64(1, 0));
  const u8 bytes[8] = {0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89};
  EXPECT_EQ(OneAtATimeHash(bytes, 8), OneAtATimeHash64(0x12345678u, 0x89ABCDEFu));
  EXPECT_NE(OneAtATimeHash64(0x89ABCDEFu, 0x12345678u), OneAtATimeHash64(0x12345678u, 0x89ABCDEFu));
}

// The first n pairs (k, 7) whose home slot in 2^bits slots is home.
std::vector<u32> PairsWithHome(u32 bits, u32 home, u32 n) {
  std::vector<u32> keys;
  for (u32 k = 1; keys.size() < n; ++k)
    if ((OneAtATimeHash64(k, 7) & ((1u << bits) - 1)) == home) keys.push_back(k);
  return keys;
}

TEST(PairKeyHashMap, InsertReplaceGrowAndTheEmptyPair) {
  PairKeyHashMap<> map;
  EXPECT_EQ(64u, map.Capacity());
  for (u32 k = 1; k <= 48; ++k) ASSERT_EQ(1, map.Insert(k, k + 1, k * 10)) << k;
  EXPECT_EQ(64u, map.Capacity());
  // Count 48: four times it reaches three times 64, so the next insert doubles first, also when
  // it only replaces.
  EXPECT_EQ(0, map.Insert(3, 4, 333));
  EXPECT_EQ(128u, map.Capacity());
  EXPECT_EQ(48u, map.Count());
  for (u32 k = 1; k <= 48; ++k) {
    const s32 slot = map.FindIndex(k, k + 1);
    ASSERT_GE(slot, 0) << k;
    EXPECT_EQ(k == 3 ? 333u : k * 10, map.At(static_cast<u32>(slot)).value);
  }
  EXPECT_EQ(-1, map.FindIndex(3, 5));  // the second word counts
  EXPECT_EQ(-1, map.FindIndex(0, 0));
  EXPECT_EQ(-1, map.Insert(0, 0, 1));
  EXPECT_EQ(48u, map.Count());

  // Another empty pair: (0, 0) is an ordinary key then.
  ASSERT_TRUE(map.Init(4, 0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_EQ(16u, map.Capacity());
  EXPECT_EQ(1, map.Insert(0, 0, 9));
  EXPECT_TRUE(map.Contains(0, 0));
  EXPECT_FALSE(map.Contains(0xFFFFFFFFu, 0xFFFFFFFFu));
}

TEST(PairKeyHashMap, ARunOverTheEndStaysFoundWhenItsFirstGoes) {
  const std::vector<u32> same = PairsWithHome(6, 62, 4);  // slots 62, 63, 0, 1
  for (u32 removed : same) {
    PairKeyHashMap<> map;
    for (u32 k : same) ASSERT_EQ(1, map.Insert(k, 7, k));
    EXPECT_EQ(0, map.FindIndex(same[2], 7));
    ASSERT_EQ(1u, map.Remove(removed, 7));
    for (u32 k : same) {
      if (k == removed) EXPECT_EQ(-1, map.FindIndex(k, 7));
      else EXPECT_GE(map.FindIndex(k, 7), 0) << "removed " << removed << " lost " << k;
    }
    EXPECT_EQ(3u, map.Count());
  }
  PairKeyHashMap<> map;
  for (u32 k : same) map.Insert(k, 7, k);
  map.Remove(same[0], 7);
  EXPECT_EQ(62, map.FindIndex(same[1], 7));  // moved back into the home slot
  EXPECT_EQ(63, map.FindIndex(same[2], 7));  // and the wrapped one back over the end
}

TEST(PairKeyHashMap, ErasingWhileWalkingSeesEveryEntryOnce) {
  // Many pairs in a small map, so that runs collide and one wraps over the end; the walk erases
  // every pair it meets.
  PairKeyHashMap<> map;
  std::map<std::pair<u32, u32>, u32> reference;
  for (u32 k = 1; k <= 40; ++k) {
    map.Insert(k, k * 3, k);
    reference[{k, k * 3}] = k;
  }
  std::multiset<u32> seen;
  for (s32 slot = map.NextUsed(0); slot >= 0;) {
    seen.insert(map.At(static_cast<u32>(slot)).value);
    slot = map.EraseAtAndNext(static_cast<u32>(slot));
  }
  EXPECT_EQ(40u, seen.size());
  for (u32 k = 1; k <= 40; ++k) EXPECT_EQ(1u, seen.count(k)) << k;
  EXPECT_EQ(0u, map.Count());

  // Erasing every other pair: the rest stays findable with its value.
  for (const auto& [key, value] : reference) map.Insert(key.first, key.second, value);
  for (s32 slot = map.NextUsed(0); slot >= 0;) {
    if (map.At(static_cast<u32>(slot)).value % 2) slot = map.EraseAtAndNext(static_cast<u32>(slot));
    else slot = map.NextUsed(static_cast<u32>(slot) + 1);
  }
  EXPECT_EQ(20u, map.Count());
  for (const auto& [key, value] : reference) {
    const s32 slot = map.FindIndex(key.first, key.second);
    if (value % 2) EXPECT_EQ(-1, slot) << value;
    else ASSERT_GE(slot, 0) << value;
  }
}

}  // namespace

/*
 * Runs ChainedHashMap beside a std::map that remembers the address handed out for each key, so a
 * value that moved shows up as a pointer mismatch. The static count in Counted tells whether
 * values are destroyed when they are erased and when the map itself goes.
 */
#include "engine/base/containers/chainedhashmap.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct Counted {
  Counted() { ++live; }
  ~Counted() { --live; }
  u32 value = 0;
  static inline int live = 0;
};

// Values keep their addresses through every growth, and the map agrees with a reference
// map through inserts, erases and a walk.
TEST(ChainedHashMap, ValuesStayPutThroughGrowthAndErase) {
  {
    ChainedHashMap<Counted> map;
    std::map<u32, Counted*> seen;
    for (u32 i = 0; i < 3000; ++i) {
      const u32 key = i * 7919u;  // keys that share low bits often
      bool inserted = false;
      Counted* c = map.FindOrInsert(key, &inserted);
      ASSERT_NE(nullptr, c);
      EXPECT_TRUE(inserted);
      c->value = i;
      seen[key] = c;
    }
    EXPECT_EQ(4096u, map.BucketCount());
    for (const auto& [key, c] : seen) EXPECT_EQ(c, map.Find(key));
    bool inserted = true;
    EXPECT_EQ(seen[0], map.FindOrInsert(0, &inserted));
    EXPECT_FALSE(inserted);

    EXPECT_TRUE(map.Erase(7919u));
    EXPECT_FALSE(map.Erase(7919u));
    seen.erase(7919u);
    // Of the 3000 values 1500 are odd. Value 1 left with key 7919 above, so 1499 go here and the +
    // 1 makes up the difference.
    EXPECT_EQ(1500u, map.EraseIf([](u32, const Counted& c) { return c.value % 2 == 1 && c.value != 1; }) + 1);
    for (auto it = seen.begin(); it != seen.end();) it = it->second->value % 2 ? seen.erase(it) : std::next(it);
    EXPECT_EQ(seen.size(), map.Count());
    EXPECT_EQ(static_cast<int>(seen.size()), Counted::live);

    u32 walked = 0;
    for (auto* n = map.First(); n; n = map.Next(n), ++walked) EXPECT_EQ(1u, seen.count(n->key));
    EXPECT_EQ(seen.size(), walked);
    EXPECT_EQ(nullptr, ChainedHashMap<Counted>().First());
  }
  // The inner block has ended the map's life by now, so no value may be left.
  EXPECT_EQ(0, Counted::live);
}

}  // namespace

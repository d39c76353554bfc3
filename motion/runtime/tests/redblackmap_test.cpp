#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "motion/runtime/motion.h"
#include "motion/runtime/redblackmap.h"

namespace {

using Motion::RedBlackMap;

using Reference = std::map<u32, void*>;

// Checks the red-black properties below a node and its keys in order against the
// reference's; answers the black height, or -1 on a fault.
int CheckSubtree(const RedBlackMap& map, s32 node, s32 parent, Reference::const_iterator& next,
                 Reference::const_iterator end) {
  if (node < 0) return 1;
  const RedBlackMap::Node& n = map.At(node);
  if (n.parent != parent) return -1;
  if (n.red && ((n.left >= 0 && map.At(n.left).red) || (n.right >= 0 && map.At(n.right).red))) return -1;
  const int left = CheckSubtree(map, n.left, node, next, end);
  if (next == end || next->first != n.key || next->second != n.value) return -1;
  ++next;
  const int right = CheckSubtree(map, n.right, node, next, end);
  if (left < 0 || right < 0 || left != right) return -1;
  return left + (n.red ? 0 : 1);
}

TEST(MotionRedBlackMap, MatchesAnOrderedMapThroughRandomInsertsAndErases) {
  ASSERT_EQ(0, Motion::Initialize());
  {
    RedBlackMap map;
    Reference reference;
    std::mt19937 random(16);
    for (int step = 0; step < 10000; ++step) {
      // Keys spread over the whole unsigned range compare unsigned.
      const u32 key = (random() % 200) * 21474836u;
      void* value = reinterpret_cast<void*>(static_cast<std::uintptr_t>(step + 1));
      if (random() % 3 != 0) {
        const bool fresh = reference.emplace(key, value).second;
        ASSERT_EQ(fresh, map.Insert(key, value)) << step;
      } else {
        const s32 node = map.Find(key);
        ASSERT_EQ(reference.count(key) != 0, node >= 0) << step;
        if (node >= 0) {
          map.Erase(node);
          reference.erase(key);
        }
      }
      if (map.RootIndex() >= 0) {
        ASSERT_FALSE(map.At(map.RootIndex()).red) << step;
      }
      Reference::const_iterator next = reference.begin();
      ASSERT_GT(CheckSubtree(map, map.RootIndex(), -1, next, reference.end()), 0) << step;
      ASSERT_TRUE(next == reference.end()) << step;
      ASSERT_EQ(reference.size(), map.Count());
      // Every slot in use is live or free, and the last one is live.
      u32 free = 0;
      for (u32 slot = 0; slot < map.Used(); ++slot) free += map.At(static_cast<s32>(slot)).free;
      ASSERT_EQ(map.FreeCount(), free) << step;
      if (map.Used()) {
        ASSERT_FALSE(map.At(static_cast<s32>(map.Used()) - 1).free) << step;
      }
    }
  }
  Motion::Shutdown();
}

TEST(MotionRedBlackMap, GrowsFromFourAndReusesErasedNodes) {
  ASSERT_EQ(0, Motion::Initialize());
  {
    RedBlackMap map;
    EXPECT_EQ(0u, map.Capacity());
    for (u32 key = 1; key <= 4; ++key) EXPECT_TRUE(map.Insert(key, nullptr));
    EXPECT_EQ(4u, map.Capacity());
    EXPECT_FALSE(map.Insert(3, nullptr));  // present
    EXPECT_TRUE(map.Insert(5, nullptr));
    EXPECT_EQ(8u, map.Capacity());
    map.Remove(2);
    map.Remove(99);  // absent: nothing
    EXPECT_EQ(4u, map.Count());
    EXPECT_EQ(1u, map.FreeCount());
    // The slot the removal released (no live key holds it) comes back first.
    s32 released = -1;
    for (s32 slot = 0; slot < 5; ++slot)
      if (map.At(slot).free) released = slot;
    ASSERT_GE(released, 0);
    EXPECT_TRUE(map.Insert(6, nullptr));
    EXPECT_EQ(released, map.Find(6));
    EXPECT_EQ(0u, map.FreeCount());
    EXPECT_TRUE(map.SetCapacity(2));  // never below the nodes handed out
    EXPECT_EQ(5u, map.Capacity());
    EXPECT_TRUE(map.SetCapacity(32));
    EXPECT_EQ(32u, map.Capacity());
    for (u32 key : {1u, 3u, 4u, 5u, 6u}) EXPECT_GE(map.Find(key), 0);
  }
  Motion::Shutdown();
}

// Released slots: a slot below the last goes onto the free list; the last slot in use
// is dropped together with the free slots that then end the used part. The largest and
// the smallest key never have two children, so their removal releases their own slots.
// Keys compare unsigned.
TEST(MotionRedBlackMap, ReleasingTheLastSlotDropsTheFreeSlotsBeforeIt) {
  ASSERT_EQ(0, Motion::Initialize());
  {
    RedBlackMap map;
    for (u32 key : {20u, 30u, 40u, 50u, 60u, 10u}) ASSERT_TRUE(map.Insert(key, nullptr));  // slots 0 to 5
    map.Remove(60);
    map.Remove(50);
    EXPECT_TRUE(map.At(4).free && map.At(3).free);
    EXPECT_EQ(2u, map.FreeCount());
    EXPECT_EQ(6u, map.Used());
    map.Remove(10);  // slot 5, the last: it goes with slots 4 and 3
    EXPECT_EQ(3u, map.Count());
    EXPECT_EQ(0u, map.FreeCount());
    EXPECT_EQ(3u, map.Used());
    // No free node left: fresh inserts take slots 3, 4 and 5 in turn.
    for (u32 key : {0x7FFFFFFFu, 0x80000000u, 0u}) ASSERT_TRUE(map.Insert(key, nullptr));
    EXPECT_EQ(3, map.Find(0x7FFFFFFFu));
    EXPECT_EQ(5, map.Find(0u));
    std::vector<u32> order;
    for (s32 n = map.First(); n >= 0; n = map.Successor(n)) order.push_back(map.At(n).key);
    EXPECT_EQ((std::vector<u32>{0u, 20u, 30u, 40u, 0x7FFFFFFFu, 0x80000000u}), order);
  }
  Motion::Shutdown();
}

}  // namespace

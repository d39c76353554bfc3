#include <gtest/gtest.h>

#include <map>
#include <random>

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
    const s32 node = map.Find(2);
    map.Remove(2);
    map.Remove(99);  // absent: nothing
    EXPECT_EQ(4u, map.Count());
    EXPECT_TRUE(map.Insert(6, nullptr));
    EXPECT_EQ(node, map.Find(6));  // the erased node came back first
    EXPECT_TRUE(map.SetCapacity(2));  // never below the nodes handed out
    EXPECT_EQ(5u, map.Capacity());
    EXPECT_TRUE(map.SetCapacity(32));
    EXPECT_EQ(32u, map.Capacity());
    for (u32 key : {1u, 3u, 4u, 5u, 6u}) EXPECT_GE(map.Find(key), 0);
  }
  Motion::Shutdown();
}

}  // namespace

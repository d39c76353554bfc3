#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "motion/runtime/tests/countingallocator.h"
#include "motion/world/pairlist.h"
#include "motion/world/pairtree.h"

namespace {

using Motion::ListedPair;
using Motion::PairTree;

// Black height of the subtree at i; -1 when a red-black property or a parent link is
// broken below it.
int CheckSubtree(const PairTree& tree, s32 i, s32 parent, u64 low, u64 high, bool haveLow, bool haveHigh) {
  if (i == PairTree::kNone) return 1;
  const PairTree::Node& n = tree.nodes[i];
  if (n.free || n.parent != parent) return -1;
  const u64 k = n.Key();
  if ((haveLow && k <= low) || (haveHigh && k >= high)) return -1;
  if (n.red && parent != PairTree::kNone && tree.nodes[parent].red) return -1;
  const int l = CheckSubtree(tree, n.left, i, low, k, haveLow, true);
  const int r = CheckSubtree(tree, n.right, i, k, high, true, haveHigh);
  if (l < 0 || r < 0 || l != r) return -1;
  return l + (n.red ? 0 : 1);
}

void CheckTree(const PairTree& tree, const std::map<u64, ListedPair*>& model) {
  ASSERT_EQ(model.size(), tree.liveCount);
  if (tree.root != PairTree::kNone) {
    ASSERT_FALSE(tree.nodes[tree.root].red);
  }
  ASSERT_GT(CheckSubtree(tree, tree.root, PairTree::kNone, 0, 0, false, false), 0);
  // The free chain holds exactly the free nodes of the used part, and the last node of
  // the used part is live.
  u32 chained = 0;
  for (s32 i = tree.freeHead; i != PairTree::kNone; i = tree.nodes[i].left) {
    ASSERT_LT(static_cast<u32>(i), tree.UsedCount());
    ASSERT_TRUE(tree.nodes[i].free);
    ASSERT_LE(++chained, tree.freeCount);
  }
  ASSERT_EQ(tree.freeCount, chained);
  if (tree.UsedCount() > 0) {
    ASSERT_FALSE(tree.nodes[tree.UsedCount() - 1].free);
  }
  // In-order walk gives the model's order.
  auto it = model.begin();
  for (s32 i = tree.First(); i != PairTree::kNone; i = tree.Next(i), ++it) {
    ASSERT_NE(model.end(), it);
    ASSERT_EQ(it->first, tree.nodes[i].Key());
    ASSERT_EQ(it->second, tree.nodes[i].value);
  }
  ASSERT_EQ(model.end(), it);
}

class PairTreeTest : public RunningMotionLibrary {};

TEST_F(PairTreeTest, RandomInsertsAndRemovalsFollowTheModel) {
  PairTree tree;
  std::map<u64, ListedPair*> model;
  std::mt19937 random(230);
  std::uniform_int_distribution<u32> id(0, 40);
  for (u32 step = 0; step < 10000; ++step) {
    const u32 first = id(random), second = id(random);
    const u64 key = PairTree::MakeKey(first, second);
    auto* value = reinterpret_cast<ListedPair*>(static_cast<uintptr_t>(key * 16 + 16));
    if (random() % 3 != 0) {
      const bool present = model.count(key) != 0;
      const u32 used = tree.UsedCount();
      ASSERT_EQ(!present, tree.Insert(first, second, value));
      if (present) {
        ASSERT_EQ(used, tree.UsedCount());
      }
      model.emplace(key, value);
    } else {
      ListedPair* removed = tree.Remove(first, second);
      auto found = model.find(key);
      ASSERT_EQ(found == model.end() ? nullptr : found->second, removed);
      if (found != model.end()) model.erase(found);
    }
    ASSERT_EQ(model.count(key) ? model[key] : nullptr, tree.Find(first, second));
    if (step % 50 == 0 || step > 9900) CheckTree(tree, model);
  }
  // The second id is the high half of the key.
  tree.Clear();
  model.clear();
  ASSERT_TRUE(tree.Insert(5, 1, nullptr));
  ASSERT_TRUE(tree.Insert(1, 2, nullptr));
  EXPECT_EQ(5u, tree.nodes[tree.First()].firstId);
}

TEST_F(PairTreeTest, FreedNodesAreReusedAndTheUsedPartShrinks) {
  PairTree tree;
  for (u32 i = 0; i < 6; ++i) ASSERT_TRUE(tree.Insert(i, 0, nullptr));
  EXPECT_EQ(8u, tree.capacity);
  // Key 4 (node 4, one child) joins the free chain; key 5 (node 5, the last) shrinks
  // the used part, which then drops node 4 from its end as well.
  ASSERT_EQ(4u, tree.nodes[4].firstId);
  tree.Remove(4, 0);
  EXPECT_EQ(4, tree.freeHead);
  EXPECT_EQ(6u, tree.UsedCount());
  tree.Remove(5, 0);
  EXPECT_EQ(4u, tree.UsedCount());
  EXPECT_EQ(0u, tree.freeCount);
  EXPECT_EQ(PairTree::kNone, tree.freeHead);
  // A freed leaf inside the used part is taken by the next insertion.
  tree.Remove(0, 0);
  EXPECT_EQ(0, tree.freeHead);
  ASSERT_TRUE(tree.Insert(9, 0, nullptr));
  EXPECT_EQ(PairTree::kNone, tree.freeHead);
  EXPECT_EQ(9u, tree.nodes[0].firstId);
  EXPECT_EQ(4u, tree.UsedCount());
}

}  // namespace

/*
 * Tests the integer-keyed map through its public calls and by inspecting its nodes. Walk lists the
 * contents in order, while CheckTree starts at the header and lets Check verify the tree
 * recursively. The tests cover duplicate order, extreme keys, left hints, and a long random run of
 * inserts and erases.
 */
#include "keel/pattern/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Keel;

namespace {

struct Tagged {
  s32 key;
  s32 tag;
};

std::vector<Tagged> Walk(const Map<s32>& map) {
  std::vector<Tagged> out;
  for (MapBase::Node* n = map.Begin(); n != map.End(); n = map.Next(n)) out.push_back({n->key, Map<s32>::Value(n)});
  return out;
}

// Red-black properties: black root, no red node with a red child, equal black
// heights, parent links consistent; answers the black height.
int Check(const MapBase::Node* n, const MapBase::Node* parent) {
  // A missing child counts as black height 1, so a lone black node answers 2 and a lone red node
  // 1.
  if (!n) return 1;
  EXPECT_EQ(n->parent, parent);
  if (n->color == MapBase::kRed) {
    EXPECT_TRUE(!n->left || n->left->color == MapBase::kBlack);
    EXPECT_TRUE(!n->right || n->right->color == MapBase::kBlack);
  }
  // Both subtrees must answer the same height; l then stands for either when this node's own
  // colour is added.
  const int l = Check(n->left, n);
  const int r = Check(n->right, n);
  EXPECT_EQ(l, r);
  return l + (n->color == MapBase::kBlack ? 1 : 0);
}

// Besides the colours, this checks the header's shortcuts: left and right must be the smallest and
// largest nodes, or the header itself when there is no root.
void CheckTree(const Map<s32>& map) {
  const MapBase::Node* header = map.End();
  const MapBase::Node* root = header->parent;
  if (root) {
    EXPECT_EQ(root->color, MapBase::kBlack);
    Check(root, header);
    EXPECT_EQ(map.Begin(), MapBase::Minimum(const_cast<MapBase::Node*>(root)));
    EXPECT_EQ(header->right, MapBase::Maximum(const_cast<MapBase::Node*>(root)));
  } else {
    EXPECT_EQ(header->left, header);
    EXPECT_EQ(header->right, header);
  }
}

TEST(Map, EqualKeysKeepInsertionOrder) {
  Map<s32> map;
  map.Insert(5, 1);
  map.Insert(3, 2);
  map.Insert(8, 3);
  map.Insert(3, 4);
  const auto walk = Walk(map);
  ASSERT_EQ(walk.size(), 4u);
  EXPECT_EQ(walk[0].key, 3);
  EXPECT_EQ(walk[0].tag, 2);
  EXPECT_EQ(walk[1].key, 3);
  EXPECT_EQ(walk[1].tag, 4);
  EXPECT_EQ(walk[2].key, 5);
  EXPECT_EQ(walk[3].key, 8);
  EXPECT_EQ(map.Count(), 4u);

  EXPECT_EQ(map.Previous(map.End())->key, 8);
  // Stepping past the last node arrives at the end position, and stepping back from there gives
  // the last node again.
  EXPECT_EQ(map.Next(map.Previous(map.End())), map.End());
  EXPECT_EQ(map.Previous(map.Previous(map.End()))->key, 5);
  // Find answers the older of the two nodes with key 3, the one tagged 2.
  EXPECT_EQ(Map<s32>::Value(map.Find(3)), 2);
  EXPECT_EQ(map.LowerBound(4)->key, 5);
  EXPECT_EQ(map.Find(4), map.End());
  EXPECT_EQ(map.Erase(map.End()), map.End());
}

TEST(Map, NegativeKeysAndHints) {
  Map<s32> map;
  EXPECT_EQ(map.Previous(map.End()), map.End());
  map.Insert(10, 0);
  map.Insert(-5, 0);
  map.Insert(0, 0);
  // Written as a subtraction because 2147483648 does not fit an int, so negating it would not give
  // an int constant.
  map.Insert(-2147483647 - 1, 0);
  const auto walk = Walk(map);
  EXPECT_EQ(walk.front().key, -2147483647 - 1);
  EXPECT_EQ(walk[1].key, -5);
  // The hint links below the given parent on its left whatever the key.
  MapBase::Node* ten = map.Find(10);
  // The hinted insert attaches on the left of this node, so that place has to be free.
  ASSERT_EQ(ten->left, nullptr);
  // A plain Insert would put the second 10 after the first. The hint puts it before, so Find now
  // answers the value 7.
  map.InsertAt(true, ten, 10, 7);
  EXPECT_EQ(Map<s32>::Value(map.Find(10)), 7);
  CheckTree(map);
}

TEST(Map, StaysBalancedThroughInsertsAndErases) {
  Map<s32> map;
  std::mt19937 random(1234);
  std::vector<s32> keys;
  for (int i = 0; i < 500; ++i) {
    // Keys run from -100 to 99. Five hundred inserts over 200 possible keys guarantee at least 300
    // duplicates.
    const s32 key = static_cast<s32>(random() % 200) - 100;
    keys.push_back(key);
    map.Insert(key, i);
  }
  CheckTree(map);
  std::vector<s32> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  auto walk = Walk(map);
  for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(walk[i].key, sorted[i]);

  // Erase a random half, checking the successor answer each time.
  std::shuffle(keys.begin(), keys.end(), random);
  for (size_t i = 0; i < keys.size() / 2; ++i) {
    // With duplicates this may not be the node that keys[i] created. One node per listed key is
    // still erased, so later lookups keep succeeding.
    MapBase::Node* node = map.Find(keys[i]);
    ASSERT_NE(node, map.End());
    // Taken before the erase, while the node is still part of the tree.
    MapBase::Node* expected = map.Next(node);
    EXPECT_EQ(map.Erase(node), expected);
    if (i % 50 == 0) CheckTree(map);
  }
  CheckTree(map);
  EXPECT_EQ(map.Count(), keys.size() - keys.size() / 2);

  // Erasing every node in order empties the map.
  for (MapBase::Node* n = map.Begin(); n != map.End();) n = map.Erase(n);
  EXPECT_TRUE(map.IsEmpty());
  CheckTree(map);
  map.Insert(1, 1);
  map.Clear();
  EXPECT_TRUE(map.IsEmpty());
  CheckTree(map);
}

}  // namespace

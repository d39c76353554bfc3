/*
 * Checks the search for overlapping node pairs between two cloth bounding hierarchies, using trees
 * and grids built from generated points. Each expected result comes from testing every level-0 box
 * of one hierarchy against every one of the other. Both sides pack a pair into one word and are
 * sorted before they are compared, so the order in which a finder emits its pairs does not matter.
 * A counting subclass also exposes which descent steps a tree-tree search takes.
 */
#include "motion/cloth/nodepairfinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::ClothBox;
using Motion::ClothGridPyramid;
using Motion::ClothIndexTree;
using Motion::ClothNodePairs;
using Motion::Vector4;

class MotionClothPairFinder : public RunningMotionLibrary {};

// Deletes through the hierarchy base pointer, so one deleter serves both trees and grids.
struct PairTestDeleter {
  void operator()(Motion::ClothBoundingHierarchy* h) const { delete h; }
};
template <class T>
using PairTestOwned = std::unique_ptr<T, PairTestDeleter>;

// Counts the steps of a tree-tree search.
class CountingFinder final : public Motion::ClothNodePairFinderOf<ClothIndexTree, ClothIndexTree> {
 public:
  CountingFinder(const ClothIndexTree& a, const ClothIndexTree& b) : ClothNodePairFinderOf(a, b) {}
  u32 top = 0;
  // The descents in call order: '2' for both sides together, 'A' or 'B' for one side alone.
  std::vector<char> steps;

 protected:
  // Each override records the call and then forwards to the base, so counting leaves the search
  // and its result unchanged.
  u32 PairTopLevels(u32 levelA, u32 levelB) override {
    ++top;
    return ClothNodePairFinderOf::PairTopLevels(levelA, levelB);
  }
  u32 DescendBoth(u32 levelA, u32 levelB, List& out, const u32* in, u32 count) override {
    steps.push_back('2');
    return ClothNodePairFinderOf::DescendBoth(levelA, levelB, out, in, count);
  }
  u32 DescendA(u32 levelA, List& out, const u32* in, u32 count) override {
    steps.push_back('A');
    return ClothNodePairFinderOf::DescendA(levelA, out, in, count);
  }
  u32 DescendB(u32 levelB, List& out, const u32* in, u32 count) override {
    steps.push_back('B');
    return ClothNodePairFinderOf::DescendB(levelB, out, in, count);
  }
};

// Only x is shifted by centre; y and z stay around 0. The same seed repeats the same points.
std::vector<Vector4> Cloud(u32 n, f32 centre, f32 spread, u32 seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<f32> d(-spread, spread);
  std::vector<Vector4> points(n);
  for (Vector4& p : points) p = {centre + d(random), d(random), d(random), 0.0f};
  return points;
}

PairTestOwned<Motion::ClothParticleTree> Tree(const std::vector<Vector4>& points) {
  PairTestOwned<Motion::ClothParticleTree> tree(new Motion::ClothParticleTree(static_cast<u32>(points.size())));
  tree->Refit(points.data(), static_cast<u32>(points.size()), nullptr);
  return tree;
}

// The count handed to Refit comes from the grid size, so points must hold at least w * h entries.
PairTestOwned<Motion::ClothParticleGrid> Grid(u32 w, u32 h, const std::vector<Vector4>& points) {
  PairTestOwned<Motion::ClothParticleGrid> grid(new Motion::ClothParticleGrid(w, h));
  grid->Refit(points.data(), w * h, nullptr);
  return grid;
}

// Box A is moved by offset and grown by margin on both sides, then compared with B on x, y and z;
// w is ignored. Touching counts as meeting. With A ending at 0 and B starting at 0.5, a margin of
// 0.6 meets and 0.4 does not.
bool BoxesMeet(const ClothBox& a, const ClothBox& b, const Vector4& offset, const Vector4& margin) {
  for (u32 k = 0; k < 3; ++k)
    if (!(a.min[k] - (margin[k] - offset[k]) <= b.max[k] && b.min[k] <= a.max[k] + offset[k] + margin[k])) return false;
  return true;
}

// Every level-0 node of a hierarchy as (id, box).
std::vector<std::pair<u32, ClothBox>> Leaves(const ClothIndexTree& tree) {
  std::vector<std::pair<u32, ClothBox>> out;
  for (u32 i = 0; i < tree.m_Levels[0].count; ++i) out.push_back({i, tree.m_Levels[0].nodes[i]});
  return out;
}
std::vector<std::pair<u32, ClothBox>> Leaves(const ClothGridPyramid& grid) {
  std::vector<std::pair<u32, ClothBox>> out;
  const ClothGridPyramid::Level& l = grid.m_Levels[0];
  // A grid node's id holds x in the low byte and y above it, unlike its storage index. In a level
  // 3 wide, node (2, 1) is stored at 5 but has id 258.
  for (u32 y = 0; y < l.height; ++y)
    for (u32 x = 0; x < l.width; ++x) out.push_back({x + 256 * y, l.nodes[y * l.width + x]});
  return out;
}

template <class A, class B>
std::vector<u32> BruteForce(const A& a, const B& b, const Vector4& offset, const Vector4& margin) {
  // A's id fills the low 16 bits and B's the high 16, so ids must stay below 65536. Node 3 of A
  // with node 2 of B gives 131075.
  std::vector<u32> out;
  for (const auto& [ia, boxA] : Leaves(a))
    for (const auto& [ib, boxB] : Leaves(b))
      if (BoxesMeet(boxA, boxB, offset, margin)) out.push_back(ia | (ib << 16));
  std::sort(out.begin(), out.end());
  return out;
}

// Sorts a copy, leaving the finder's list as it was. An empty result with null words gives an
// empty vector.
std::vector<u32> Sorted(ClothNodePairs pairs) {
  std::vector<u32> out(pairs.words, pairs.words + pairs.count);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(MotionClothPairFinder, RootsApartGiveNothingWithoutTopLevelWork) {
  const auto a = Tree(Cloud(64, 0.0f, 1.0f, 1));
  // A stays within x -1 to 1 and B within 4 to 6, so the gap of at least 3 is far beyond the 0.5
  // margin.
  const auto b = Tree(Cloud(64, 5.0f, 1.0f, 2));
  CountingFinder finder(*a, *b);
  const ClothNodePairs pairs = finder.Run({0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0});
  EXPECT_EQ(nullptr, pairs.words);
  EXPECT_EQ(0u, pairs.count);
  EXPECT_EQ(0u, finder.top);
  // Moved onto B by the offset, they pair.
  const ClothNodePairs moved = finder.Run({5, 0, 0, 0}, {0.1f, 0.1f, 0.1f, 0});
  EXPECT_GT(moved.count, 0u);
  EXPECT_EQ(BruteForce(*a, *b, {5, 0, 0, 0}, {0.1f, 0.1f, 0.1f, 0}), Sorted(moved));
}

TEST_F(MotionClothPairFinder, FiveLevelsAgainstThreeDescendBothTwiceThenAAloneAndAListThatOverflowsDoubles) {
  // 2048 items: 512, 128, 32, 8 and 2 nodes; 128 items: 32, 8 and 2. Every particle at
  // one point, so every leaf pairs with every leaf: 16384 pairs for a list of 4096.
  const auto a = Tree(std::vector<Vector4>(2048, Vector4{0, 0, 0, 0}));
  const auto b = Tree(std::vector<Vector4>(128, Vector4{0, 0, 0, 0}));
  ASSERT_EQ(5u, a->m_LevelCount);
  ASSERT_EQ(3u, b->m_LevelCount);
  CountingFinder finder(*a, *b);
  EXPECT_EQ(4096u, finder.m_Lists[0].capacity);
  const ClothNodePairs pairs = finder.Run({0, 0, 0, 0}, {0, 0, 0, 0});
  EXPECT_EQ(1u, finder.top);
  // Two joint steps bring B to level 0 and A to level 2, leaving A two levels to go alone. The
  // pairs grow from 2 x 2 to 8 x 8, 32 x 32, 128 x 32 and 512 x 32; the fourth count, 4096, just
  // fills a list and the last overflows it.
  EXPECT_EQ((std::vector<char>{'2', '2', 'A', 'A'}), finder.steps);
  ASSERT_EQ(512u * 32u, pairs.count);
  EXPECT_TRUE(finder.IsComplete());
  // The sum is checked because either list may hold the final pairs: one must have grown to 16384
  // while the other keeps at least 4096.
  EXPECT_GE(finder.m_Lists[0].capacity + finder.m_Lists[1].capacity, 16384u + 4096u);
  const std::vector<u32> got = Sorted(pairs);
  EXPECT_EQ(BruteForce(*a, *b, {0, 0, 0, 0}, {0, 0, 0, 0}), got);
  // The list is sorted, so a pair reported twice would sit next to its copy.
  EXPECT_EQ(got.end(), std::adjacent_find(got.begin(), got.end()));
}

TEST_F(MotionClothPairFinder, TheMarginGrowsABoxesOnBothSides) {
  // One node each, 0.5 apart on every axis.
  const auto a = Tree(std::vector<Vector4>(4, Vector4{0, 0, 0, 0}));
  const auto b = Tree(std::vector<Vector4>(4, Vector4{0.5f, 0.5f, 0.5f, 0}));
  for (const auto& [margin, expected] : {std::pair{0.6f, 1u}, std::pair{0.4f, 0u}}) {
    Motion::ClothTreeTreePairFinder finder(*a, *b);
    EXPECT_EQ(expected, finder.Run({0, 0, 0, 0}, {margin, margin, margin, 0}).count) << margin;
    // Swapping the trees tests the other side of the grown box: A's minimum of 0.5 drops to -0.1
    // with margin 0.6 and reaches B at 0, but only to 0.1 with 0.4.
    Motion::ClothTreeTreePairFinder back(*b, *a);
    EXPECT_EQ(expected, back.Run({0, 0, 0, 0}, {margin, margin, margin, 0}).count) << margin;
  }
}

TEST_F(MotionClothPairFinder, EveryVariantFindsExactlyTheBruteForcePairs) {
  const Vector4 margin{0.05f, 0.05f, 0.05f, 0};
  for (u32 seed = 0; seed < 6; ++seed) {
    // The x offset runs through 0, 0.2 and 0.4 twice over the six seeds.
    const Vector4 offset{0.2f * static_cast<f32>(seed % 3), -0.1f, 0.0f, 0};
    // Most of these counts are not multiples of four, so trees with a partly filled last leaf are
    // covered too.
    const auto treeA = Tree(Cloud(300 + 37 * seed, 0.0f, 1.0f, seed));
    const auto treeB = Tree(Cloud(90 + 11 * seed, 0.3f, 1.0f, 100 + seed));
    const u32 w = 9 + seed, h = 7 + seed;
    const auto gridA = Grid(w, h, Cloud(w * h, 0.0f, 1.0f, 200 + seed));
    // Width and height are swapped against gridA, so the two grids never share a shape although
    // their particle counts match.
    const auto gridB = Grid(h, w, Cloud(w * h, 0.2f, 1.0f, 300 + seed));
    {
      Motion::ClothTreeTreePairFinder f(*treeA, *treeB);
      EXPECT_EQ(BruteForce(*treeA, *treeB, offset, margin), Sorted(f.Run(offset, margin))) << seed;
    }
    {
      Motion::ClothGridGridPairFinder f(*gridA, *gridB);
      EXPECT_EQ(BruteForce(*gridA, *gridB, offset, margin), Sorted(f.Run(offset, margin))) << seed;
    }
    {
      Motion::ClothGridTreePairFinder f(*gridA, *treeB);
      EXPECT_EQ(BruteForce(*gridA, *treeB, offset, margin), Sorted(f.Run(offset, margin))) << seed;
    }
    {
      // Here the grid is B, so its x + 256 * y id lands in the high half of the word; in the
      // grid-tree case above it is in the low half.
      Motion::ClothTreeGridPairFinder f(*treeA, *gridB);
      EXPECT_EQ(BruteForce(*treeA, *gridB, offset, margin), Sorted(f.Run(offset, margin))) << seed;
    }
  }
}

}  // namespace

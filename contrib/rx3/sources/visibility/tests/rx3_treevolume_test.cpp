/*
 * Checks tree volumes through a created renderer and its visibility manager, and the packed node
 * store against a plain pointer tree. The fixture sets one camera, builds the tree volume and owns
 * the objects filed into it. Tests then read the leaf blocks directly or run CullScene and look at
 * what a recording visitor received. Splitting from content is a separate step after filling,
 * reached through RebuildFromContentIfDue or a cull. The last test puts a grid in the tree's place
 * and culls it with a small query arena.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/visibility/tests/rx3_placedtestobject.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/renderlists/rx3_objectvisitor.h"
#include "contrib/rx3/sources/visibility/rx3_treevolume.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/bounding/boundingvolume.h"

namespace {

using mth::Vector3;

// Keeps every reported object, repeats included, so Times can tell one report from two. Tests
// reuse one recorder for several culls and depend on Reset emptying it in between. The pointers
// are not owned.
class RX3TvRecorder final : public RX3_ObjectVisitor {
 public:
  RX3TvRecorder() : RX3_ObjectVisitor(0xFFFFFFFFu) {}
  void Reset() override { seen.clear(); }
  void Add(RX3_Object* object) override { seen.push_back(object); }
  void Finish() override {}
  long Times(const RX3_Object* object) const { return std::count(seen.begin(), seen.end(), object); }
  std::vector<RX3_Object*> seen;
};

using RX3TvObject = RX3PlacedTestObject;

// A renderer whose camera stands at (-90, 0, 0) looking along +x (z up, 90 degrees), and
// tree volume 1 of scene 0 over [-100, 100]² × [-50, 50].
class RX3Trees : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Renderer = RX3_CreateRenderer();
    ASSERT_NE(m_Renderer, nullptr);
    m_Manager = m_Renderer->GetVisibilityManager();
    mth::Matrix44 camera, view, projection;
    camera.SetIdentity();
    camera.SetRow(0, {0, 1, 0}, 0);
    camera.SetRow(1, {0, 0, 1}, 0);
    camera.SetRow(2, {1, 0, 0}, 0);
    // With the eye at x = -90 and 90 degrees the view spans |y| <= x + 90, which decides which
    // objects the culls below can report.
    camera.SetRow(3, {-90, 0, 0}, 1);
    view.InvertRigid(camera);
    projection.SetIdentity();
    const f32 n = 0.05f, f = 1000.0f;
    projection.m[2][2] = f / (f - n);
    projection.m[2][3] = 1.0f;
    projection.m[3][2] = -n * f / (f - n);
    projection.m[3][3] = 0.0f;
    m_Renderer->UpdateViewMatrices(view, projection);
  }
  void TearDown() override {
    // Objects leave the volume first, then are destroyed, and the renderer goes last because
    // m_Manager comes from it. If SetUp stopped at a null renderer the list is empty and m_Manager
    // is not touched.
    for (auto& object : m_Objects) m_Manager->SetObjectVolumes(object.get(), nullptr, 0);
    m_Objects.clear();
    RX3_DestroyRenderer();
  }
  // Creates the tree in slot 1, sets its box and rebuilds the scene. Objects added afterwards do
  // not split it until a content rebuild is due and run.
  RX3_TreeVolume* MakeTree(f32 minimumExtent = 1.0f) {
    m_Manager->InitVolumes(0, 2);
    m_Manager->CreateTreeVolume(0, 1, &minimumExtent);
    m_Manager->SetVolumeBox(0, 1, {-100, -100, -50}, {100, 100, 50});
    m_Manager->RebuildScene(0);
    return static_cast<RX3_TreeVolume*>(m_Manager->GetScene(0)->GetVolume(1));
  }
  // The returned pointer stays valid while more objects are added, since a growing vector moves
  // only the owning pointers. A radius of 0 makes an object without bounds, filed as a point.
  RX3TvObject* Add(const Vector3& at, f32 radius = 1.0f) {
    m_Objects.push_back(std::make_unique<RX3TvObject>(at, radius));
    const u16 id = 1;
    m_Manager->SetObjectVolumes(m_Objects.back().get(), &id, 1);
    return m_Objects.back().get();
  }
  // The leaves' rectangles {min x, min y, max x, max y}, sorted.
  std::vector<std::vector<f32>> Leaves() {
    RX3_TreeCorner lows[64], highs[64];
    RX3_TreeInfo info = {};
    info.leafCapacity = 64;
    info.leafMin = lows;
    info.leafMax = highs;
    m_Manager->GetTreeInfo(0, 1, &info);
    std::vector<std::vector<f32>> leaves;
    // The arrays hold 64 leaves, so a larger tree gives a list cut off there.
    for (u32 i = 0; i < info.leafCount && i < 64; ++i) leaves.push_back({lows[i].x, lows[i].y, highs[i].x, highs[i].y});
    std::sort(leaves.begin(), leaves.end());
    return leaves;
  }
  // A null block holds nothing, so callers can pass a block pointer without checking it.
  static bool Holds(const RX3_VolumeContents* block, const RX3_Object* object) {
    for (u32 i = 0; block && i < block->GetObjectCount(); ++i)
      if (block->GetObject(i) == object) return true;
    return false;
  }

  RX3_Renderer* m_Renderer = nullptr;
  RX3_VisibilityManager* m_Manager = nullptr;
  std::vector<std::unique_ptr<RX3TvObject>> m_Objects;
  RX3TvRecorder m_Recorder;
};

TEST_F(RX3Trees, LeavesSplitOnlyWhereEnoughFootprintsLieOnEachSide) {
  struct Case {
    const char* name;
    std::vector<Vector3> at;
    f32 minimumExtent;
    u32 leaves;
    int splitAxis;  // -1: no split
  };
  std::vector<Vector3> eleven, stacked(20, Vector3{10, 10, 0}), threeLeft, halves, diagonal;
  for (int i = 0; i < 11; ++i) eleven.push_back({-80.0f + 15 * i, 0, 0});
  for (int i = 0; i < 3; ++i) threeLeft.push_back({-80.0f + 5 * i, 0, 0});
  for (int i = 0; i < 9; ++i) threeLeft.push_back({50, 0, 0});
  for (int i = 0; i < 6; ++i) halves.push_back({-60.0f + 3 * i, 0, 0}), halves.push_back({40.0f + 3 * i, 0, 0});
  for (int i = 0; i < 6; ++i) diagonal.push_back({-50, -50, 0}), diagonal.push_back({50, 50, 0});
  // Eleven objects are too few to split. Three left of a gap with nine to the right are refused,
  // six on each side are accepted, and twenty on one spot offer no gap. An extent of 250 exceeds
  // the 200-wide box, so the same six and six stay together. The diagonal groups divide equally
  // well on both axes.
  const Case cases[] = {
      {"eleven spread", eleven, 1.0f, 1, -1},
      {"three left of every gap", threeLeft, 1.0f, 1, -1},
      {"twenty on one spot", stacked, 1.0f, 1, -1},
      {"six and six", halves, 1.0f, 2, 0},
      {"six and six, narrower than the minimum extent", halves, 250.0f, 1, -1},
      {"x and y score alike: y wins", diagonal, 1.0f, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RX3_TreeVolume* tree = MakeTree(c.minimumExtent);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->GetKind(), RX3_VisibilityVolume::kTree);
    for (const Vector3& at : c.at) Add(at);
    // The objects are only filed so far; this call chooses the splits, and it is due because the
    // tree is new.
    tree->RebuildFromContentIfDue();
    const auto leaves = Leaves();
    ASSERT_EQ(leaves.size(), c.leaves);
    RX3_TreeInfo info = {};
    m_Manager->GetTreeInfo(0, 1, &info);
    EXPECT_EQ(info.minX, -100.0f);
    EXPECT_EQ(info.maxY, 100.0f);
    EXPECT_EQ(info.maxZ, 50.0f);
    if (c.splitAxis >= 0) {
      // the two leaves share the split edge and each keeps the other axis whole
      const int other = 1 - c.splitAxis;
      // A row holds both minima, then both maxima, so 2 + axis is the upper edge. Sorting puts the
      // low side first: for a split on y, leaves[0][3] must equal leaves[1][1].
      EXPECT_EQ(leaves[0][2 + c.splitAxis], leaves[1][c.splitAxis]);
      EXPECT_EQ(leaves[0][other], -100.0f);
      EXPECT_EQ(leaves[0][2 + other], 100.0f);
    }
    // every object sits in the block of the leaf under it
    for (const auto& object : m_Objects) {
      u32 blocks = 0;
      for (u32 i = 0; i < tree->GetLeafCount(); ++i) blocks += Holds(tree->GetLeaf(i).block, object.get());
      EXPECT_EQ(blocks, 1u);
    }
    // Empties the tree before the next case sets up the volumes again.
    for (auto& object : m_Objects) m_Manager->SetObjectVolumes(object.get(), nullptr, 0);
    m_Objects.clear();
  }
}

TEST_F(RX3Trees, ADeepTreeTilesItsExtentAndFilesEachObjectUnderItsFootprint) {
  RX3_TreeVolume* tree = MakeTree();
  std::mt19937 random(5);
  std::uniform_real_distribution<f32> coordinate(-95.0f, 95.0f), radius(0.2f, 4.0f);
  for (int i = 0; i < 400; ++i) Add({coordinate(random), coordinate(random), 0}, radius(random));
  tree->RebuildFromContentIfDue();
  ASSERT_GT(tree->GetLeafCount(), 16u);
  EXPECT_GT(tree->GetNodes().GetBlockCount(), 1u);
  f32 area = 0;
  for (u32 i = 0; i < tree->GetLeafCount(); ++i) {
    const RX3_TreeVolume::LeafRecord& leaf = tree->GetLeaf(i);
    area += (leaf.maxX - leaf.minX) * (leaf.maxY - leaf.minY);
  }
  // Leaves that tile the box without gaps or overlaps add up to its 40000 square units; the
  // allowance covers float rounding over many leaves.
  EXPECT_NEAR(area, 200.0f * 200.0f, 1.0f);
  for (const auto& object : m_Objects) {
    CenterHalf box;
    object->GetBoundingVolume()->GetWorldCenterHalf(object->GetWorldMatrix(), box);
    // The expected overlap has to use the shrunken half sizes as well: a sphere that crosses a
    // leaf edge by less than the shrink would otherwise count as overlapping a leaf it is not
    // filed in.
    const f32 s = RX3_GridVolume::kFootprintShrink;
    for (u32 i = 0; i < tree->GetLeafCount(); ++i) {
      const RX3_TreeVolume::LeafRecord& leaf = tree->GetLeaf(i);
      const bool overlaps = box.center.x - s * box.half.x < leaf.maxX && box.center.x + s * box.half.x > leaf.minX &&
                            box.center.y - s * box.half.y < leaf.maxY && box.center.y + s * box.half.y > leaf.minY;
      // Compared for each leaf, so both a missing entry and a surplus one fail.
      ASSERT_EQ(Holds(leaf.block, object.get()), overlaps) << "leaf " << i;
    }
  }
}

TEST_F(RX3Trees, QueriesReportAStraddlingBoxOnceAndSeeWhatReachesNoLeaf) {
  RX3_TreeVolume* tree = MakeTree();
  for (int i = 0; i < 6; ++i) Add({-60.0f + 3 * i, 0, 0}), Add({40.0f + 3 * i, 0, 0});
  m_Manager->CullScene(0, &m_Recorder);
  ASSERT_EQ(tree->GetLeafCount(), 2u);
  // The lower leaf starts at -100, so the larger of the two minima is the split coordinate,
  // whichever leaf comes first.
  const f32 split = std::max(tree->GetLeaf(0).minX, tree->GetLeaf(1).minX);

  RX3TvObject* straddling = Add({split, 10, 0}, 3.0f);
  EXPECT_TRUE(Holds(tree->GetLeaf(0).block, straddling) && Holds(tree->GetLeaf(1).block, straddling));
  RX3TvObject* onSplit = Add({split, 20, 0}, 0.0f);       // a point on the split coordinate
  RX3TvObject* onSplitAside = Add({split, -99, 0}, 0.0f);  // the same, outside the view
  // For a point on the split neither lo < split nor hi > split holds, so the descent reaches no
  // leaf and the extra block takes it.
  EXPECT_TRUE(Holds(tree->GetExtraBlock(), onSplit));
  EXPECT_FALSE(Holds(tree->GetLeaf(0).block, onSplit) || Holds(tree->GetLeaf(1).block, onSplit));

  m_Manager->CullScene(0, &m_Recorder);
  EXPECT_EQ(m_Recorder.Times(straddling), 1);
  EXPECT_EQ(m_Recorder.Times(onSplit), 1);
  EXPECT_EQ(m_Recorder.Times(onSplitAside), 0);
  // Twelve from the two groups, the straddling sphere once although two leaves hold it, and the
  // point on the split; the one aside is left out.
  EXPECT_EQ(m_Recorder.seen.size(), 14u);

  // moving off the split takes it out of the extra block into one leaf
  onSplit->Place({split + 5, 20, 0});
  // No cull runs between the move and these checks, so the object has to be refiled by the move
  // itself.
  EXPECT_FALSE(Holds(tree->GetExtraBlock(), onSplit));
  EXPECT_TRUE(Holds(tree->GetLeaf(0).block, onSplit) != Holds(tree->GetLeaf(1).block, onSplit));
}

TEST_F(RX3Trees, TheTreeIsRebuiltFromContentAfterMoreThanTenThousandChanges) {
  RX3_TreeVolume* tree = MakeTree();
  RX3TvObject* moving = Add({0, 0, 0});
  m_Manager->CullScene(0, &m_Recorder);
  const u32 first = tree->GetContentRebuildCount();
  EXPECT_EQ(first, 1u) << "a new tree is rebuilt at its first traversal";
  m_Manager->CullScene(0, &m_Recorder);
  EXPECT_EQ(tree->GetContentRebuildCount(), first);
  // Each Place counts as one change, even i = 0, which sets the position the object already has.
  // 10000 changes are still within the limit; the single Place after the next cull makes 10001 and
  // triggers the rebuild, which sets the counter back to 0.
  for (int i = 0; i < 10000; ++i) {
    moving->Place({static_cast<f32>(i % 50), 0, 0});  // the object reports its move
  }
  m_Manager->CullScene(0, &m_Recorder);
  EXPECT_EQ(tree->GetContentRebuildCount(), first);
  EXPECT_EQ(tree->GetChangeCount(), 10000u);
  moving->Place({1, 1, 0});
  m_Manager->CullScene(0, &m_Recorder);
  EXPECT_EQ(tree->GetContentRebuildCount(), first + 1);
  EXPECT_EQ(tree->GetChangeCount(), 0u);
  EXPECT_EQ(m_Recorder.Times(moving), 1);
}

// A plain pointer tree built from the same splits.
struct RX3TvPlainNode {
  // Read only in leaves; after a split the old value stays behind unused.
  u32 payload = 0;
  int axis = -1;  // -1: leaf
  f32 split = 0;
  std::unique_ptr<RX3TvPlainNode> children[2];
};

// Collects the payloads of leaves under a rectangle, low side first. The comparisons are strict:
// with a split at 10, a rectangle from 10 to 12 enters only the upper child and one from 10 to 10
// enters neither.
void RX3TvPlainLeaves(const RX3TvPlainNode& node, const f32 lo[2], const f32 hi[2], std::vector<u32>& out) {
  if (node.axis < 0) {
    out.push_back(node.payload);
    return;
  }
  if (lo[node.axis] < node.split) RX3TvPlainLeaves(*node.children[0], lo, hi, out);
  if (hi[node.axis] > node.split) RX3TvPlainLeaves(*node.children[1], lo, hi, out);
}

// Mirrors RX3TvPlainLeaves step by step, in the same order and with the same strict comparisons,
// because the test compares the two lists element by element.
void RX3TvPackedLeaves(const RX3_TreeNodeStore& store, RX3_TreeNodeStore::Node node, const f32 lo[2], const f32 hi[2],
                       std::vector<u32>& out) {
  const u32 word = store.Word(node);
  if (RX3_TreeNodeStore::IsLeafWord(word)) {
    out.push_back(RX3_TreeNodeStore::PayloadOf(word));
    return;
  }
  const u32 axis = RX3_TreeNodeStore::AxisOf(word);
  const f32 split = RX3_TreeNodeStore::CoordinateOf(word);
  RX3_TreeNodeStore::Node children[2];
  store.Children(node, children);
  if (lo[axis] < split) RX3TvPackedLeaves(store, children[0], lo, hi, out);
  if (hi[axis] > split) RX3TvPackedLeaves(store, children[1], lo, hi, out);
}

TEST(RX3TreeNodeStore, AnswersTheLeavesOfAPointerTreeBuiltFromTheSameSplits) {
  std::mt19937 random(77);
  std::uniform_real_distribution<f32> coordinate(-100.0f, 100.0f);
  for (int sequence = 0; sequence < 20; ++sequence) {
    RX3_TreeNodeStore store;
    ASSERT_TRUE(store.Reset(0));
    RX3TvPlainNode root;
    struct Leaf {
      RX3_TreeNodeStore::Node packed;
      RX3TvPlainNode* plain;
    };
    std::vector<Leaf> leaves = {{RX3_TreeNodeStore::Root(), &root}};
    u32 payloads = 1;
    for (int s = 0; s < 150; ++s) {
      // any leaf, so that continuations are inserted between earlier ones
      const size_t pick = random() % leaves.size();
      const Leaf leaf = leaves[pick];
      const u32 axis = random() % 2;
      const f32 at = coordinate(random);
      u32 shiftedFrom = 0;
      ASSERT_TRUE(store.Split(leaf.packed, axis, at, payloads, payloads + 1, &shiftedFrom));
      // Handles name blocks by position, so blocks inserted by a split push later ones back by
      // two: with shiftedFrom 5, a handle in block 7 becomes 9 and one in block 4 stays. The copy
      // in leaf is not adjusted, yet it is used for Children below, so the split node itself must
      // not have moved.
      for (Leaf& other : leaves)
        if (other.packed.block >= shiftedFrom) other.packed.block += 2;
      leaf.plain->axis = static_cast<int>(axis);
      // The coordinate shares one word with the axis and may lose precision there. The plain tree
      // takes the value read back from the word, so both trees compare against the same number.
      leaf.plain->split = RX3_TreeNodeStore::CoordinateOf(RX3_TreeNodeStore::SplitWord(at, axis));
      RX3_TreeNodeStore::Node children[2];
      store.Children(leaf.packed, children);
      leaves.erase(leaves.begin() + static_cast<long>(pick));
      for (int k = 0; k < 2; ++k) {
        leaf.plain->children[k] = std::make_unique<RX3TvPlainNode>();
        // Matches the two payloads given to Split. The root has 0 and numbering starts at 1, so
        // each leaf has its own number and a wrong one shows up.
        leaf.plain->children[k]->payload = payloads + k;
        leaves.push_back({children[k], leaf.plain->children[k].get()});
      }
      payloads += 2;
    }
    EXPECT_GT(store.GetBlockCount(), 16u);
    for (int q = 0; q < 200; ++q) {
      f32 lo[2] = {coordinate(random), coordinate(random)}, hi[2];
      // Every fourth query is a single point; the others get a width and depth between 0 and 200,
      // so hi is not below lo.
      hi[0] = lo[0] + (q % 4 == 0 ? 0.0f : coordinate(random) + 100.0f);
      hi[1] = lo[1] + (q % 4 == 0 ? 0.0f : coordinate(random) + 100.0f);
      std::vector<u32> packed, plain;
      RX3TvPackedLeaves(store, RX3_TreeNodeStore::Root(), lo, hi, packed);
      RX3TvPlainLeaves(root, lo, hi, plain);
      ASSERT_EQ(packed, plain) << "sequence " << sequence << " query " << q;
    }
  }
}

TEST_F(RX3Trees, AGridTraversalLeavesTheQueryArenaToViews) {
  m_Manager->InitVolumes(0, 2);
  const RX3_GridParams params = {5, 5, 0};
  m_Manager->CreateGridVolume(0, 1, &params);
  m_Manager->SetVolumeBox(0, 1, {-100, -100, -50}, {100, 100, 50});
  m_Manager->RebuildScene(0);
  // Cells of 5 over a 200 by 200 box make 40 by 40, and each of the 1600 gets one object at its
  // centre.
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c) Add({-97.5f + 5 * c, -97.5f + 5 * r, 0}, 0.5f);
  // room for a few hundred views, far less than a list of every cell under the view
  m_Manager->SetArenaSize(16384);
  m_Manager->CullScene(0, &m_Recorder);
  // A traversal that used up the arena on a list of cells would have no room left for views, so
  // both a healthy view count and the objects behind those views are required.
  EXPECT_GT(m_Manager->GetVisibleCount(), 100u);
  EXPECT_GT(m_Recorder.seen.size(), 100u);
}

}  // namespace

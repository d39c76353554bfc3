/*
 * Exercises two loose quadtrees, one over triangle boxes and one over a mesh's border edges,
 * together with the node pool that hands out their nodes. Every test runs between Initialize and
 * Shutdown, and the border tests also start from a one-triangle mesh whose extent fixes the grid.
 * A test inserts items, then looks at the node that took them, at query results or at the pool's
 * used count. Items are removed by giving the same box, or the same midpoint and radius, that
 * placed them. Random cases use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "tovar/mesh/borderpartitioner.h"
#include "tovar/mesh/trianglepartitioner.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/tovar.h"

namespace partitionertest {

using namespace Tovar;
using Node = TrianglePartitionerNode;

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

// The node holding a live item of the triangle, or null.
const Node* HolderOf(const Node* node, u16 triangle) {
  // Empty child slots end the recursion here, which lets the loop below pass children unchecked.
  if (!node) return nullptr;
  // A removed item stays in the array as a marked slot, so the flag has to be tested along with
  // the number.
  for (const Node::Item& item : node->items)
    if (item.triangle == triangle && !item.removed) return node;
  for (const Node* child : node->children)
    if (const Node* found = HolderOf(child, triangle)) return found;
  return nullptr;
}

s32 DeepestDepth(const Node* node) {
  // The node must not be null, unlike in HolderOf; the loop filters out empty child slots itself.
  // A leaf answers its own depth.
  s32 depth = node->depth;
  for (const Node* child : node->children)
    if (child) depth = std::max(depth, DeepestDepth(child));
  return depth;
}

struct Partitioners : ::testing::Test {
  void SetUp() override { Initialize(0, 0, 0, nullptr, 0, 0); }
  void TearDown() override { Shutdown(); }
};

TEST_F(Partitioners, ATriangleSettlesInTheDeepestLooseBoxThatHoldsItAndNeverBelowDepthFive) {
  TrianglePartitioner tree(0.0f, 0.0f, 64.0f);
  Node* root = tree.GetRoot();
  // The root is depth 0 with half extent 32, so the depth-3 node around (4, 4) has a loose half
  // extent of 8. The box spans -3 to 5 on each axis, which fits in that node's -4 to 12 but not in
  // the -2 to 6 of the next level.
  tree.Insert(1.0f, 1.0f, 4.0f, 4.0f, 7, root);
  const Node* holder = HolderOf(root, 7);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->depth, 3);
  EXPECT_EQ(holder->centreX, 4.0f);
  EXPECT_EQ(holder->centreY, 4.0f);
  // The depth-4 child toward (1, 1) (centre (2, 2), loose half extent 4) would not hold it.
  EXPECT_EQ(holder->children[holder->ChildIndexOf(1.0f, 1.0f)], nullptr);

  // A speck goes down to depth 5 and no further.
  tree.Insert(1.0f, 1.0f, 0.001f, 0.001f, 8, root);
  // The depth-5 node around (1, 1) still has a loose half extent of 2, so it is the depth limit
  // and not the size that stops the speck.
  EXPECT_EQ(HolderOf(root, 8)->depth, 5);
  EXPECT_EQ(DeepestDepth(root), 5);
  EXPECT_EQ(tree.FindDeepestNode(1.0f, 1.0f, 0.001f, 0.001f, root), HolderOf(root, 8));
  // The root takes a box outside its square.
  tree.Insert(500.0f, 0.0f, 1.0f, 1.0f, 9, root);
  // The root is the fallback holder: x from 499 to 501 lies far beyond even its loose box, yet the
  // item is kept and not refused.
  EXPECT_EQ(HolderOf(root, 9), root);
}

TEST_F(Partitioners, ARemovedItemsSlotIsReusedByTheNextInsertIntoItsNode) {
  TrianglePartitioner tree(0.0f, 0.0f, 64.0f);
  Node* root = tree.GetRoot();
  // Equal boxes settle in one node, so triangles 1, 2 and 3 take its slots 0, 1 and 2.
  for (u16 t = 1; t <= 3; ++t) tree.Insert(1.0f, 1.0f, 4.0f, 4.0f, t, root);
  Node* node = const_cast<Node*>(HolderOf(root, 1));
  ASSERT_EQ(node->items.Count(), 3u);
  EXPECT_TRUE(tree.Remove(1.0f, 1.0f, 4.0f, 4.0f, 2, root));
  EXPECT_FALSE(tree.Remove(1.0f, 1.0f, 4.0f, 4.0f, 2, root)) << "already removed";
  EXPECT_FALSE(tree.Remove(1.0f, 1.0f, 4.0f, 4.0f, 44, root)) << "never there";
  EXPECT_EQ(node->GetLiveCount(), 2u);
  tree.Insert(1.0f, 1.0f, 4.0f, 4.0f, 4, root);
  ASSERT_EQ(node->items.Count(), 3u);
  // Slot 1 was left by triangle 2. Triangle 4 goes there instead of being appended, so the count
  // stays at 3 and the free list is used up.
  EXPECT_EQ(node->items[1].triangle, 4);
  EXPECT_EQ(node->items[1].removed, 0);
  EXPECT_EQ(node->freeSlots.Count(), 0u);
}

TEST_F(Partitioners, PruningAnEmptiedTreeReleasesEveryNodeBelowTheRootAndKeepsTheRoot) {
  TrianglePartitioner tree(0.0f, 0.0f, 64.0f);
  Node* root = tree.GetRoot();
  std::mt19937 random(5);
  std::uniform_real_distribution<f32> place(-30.0f, 30.0f), size(0.01f, 6.0f);
  struct Box {
    f32 x, y, hx, hy;
  };
  // Remove needs the box again, so each one is kept exactly as it was inserted.
  std::vector<Box> boxes;
  for (u16 t = 0; t < 200; ++t) {
    boxes.push_back({place(random), place(random), size(random), size(random)});
    tree.Insert(boxes.back().x, boxes.back().y, boxes.back().hx, boxes.back().hy, t, root);
  }
  ASSERT_GT(tree.GetPool().GetUsedCount(), 65u) << "the pool grew past its first block";
  // Pruning a tree that still holds items keeps every node on their way.
  tree.Remove(boxes[0].x, boxes[0].y, boxes[0].hx, boxes[0].hy, 0, root);
  // One item is gone but 199 remain, so the tree is not empty.
  EXPECT_FALSE(tree.PruneEmptyNodes(root));
  for (u16 t = 1; t < 200; ++t) EXPECT_TRUE(tree.Remove(boxes[t].x, boxes[t].y, boxes[t].hx, boxes[t].hy, t, root));
  EXPECT_FALSE(tree.PruneEmptyNodes(root)) << "the root is never released";
  EXPECT_EQ(tree.GetPool().GetUsedCount(), 1u);
  EXPECT_TRUE(tree.GetPool().Owns(root));
  // Released nodes must also be unlinked from the root; a stale pointer would lead the next Insert
  // into a slot that the pool may hand out again.
  for (const Node* child : root->children) EXPECT_EQ(child, nullptr);
  // The tree stays usable: new nodes come from other slots than the root's.
  tree.Insert(1.0f, 1.0f, 0.5f, 0.5f, 300, root);
  EXPECT_EQ(HolderOf(root, 300)->depth, 5);
  // The root plus one new node at each of the depths 1 to 5 makes 6.
  EXPECT_EQ(tree.GetPool().GetUsedCount(), 6u);
}

TEST_F(Partitioners, AQueryReturnsEveryLiveTriangleWhoseBoxMeetsTheQueryBox) {
  std::mt19937 random(11);
  std::uniform_real_distribution<f32> place(-40.0f, 40.0f), size(0.0f, 8.0f), pick(0.0f, 1.0f);
  for (u32 round = 0; round < 20; ++round) {
    // The tree's centre shifts by up to 10 while box centres range over +-40, so some boxes can
    // lie outside the root's square and must still be found.
    TrianglePartitioner tree(place(random) / 4.0f, place(random) / 4.0f, 80.0f);
    Node* root = tree.GetRoot();
    struct Box {
      f32 x, y, hx, hy;
      bool live;
    };
    std::vector<Box> boxes;
    for (u16 t = 0; t < 150; ++t) {
      boxes.push_back({place(random), place(random), size(random), size(random), true});
      tree.Insert(boxes[t].x, boxes[t].y, boxes[t].hx, boxes[t].hy, t, root);
    }
    for (u16 t = 0; t < 150; ++t) {
      // About three in ten items go, which leaves marked slots among the live ones for the queries
      // to skip.
      if (pick(random) < 0.3f) {
        ASSERT_TRUE(tree.Remove(boxes[t].x, boxes[t].y, boxes[t].hx, boxes[t].hy, t, root));
        boxes[t].live = false;
      }
    }
    for (u32 q = 0; q < 30; ++q) {
      const f32 x = place(random), y = place(random), hx = size(random), hy = size(random);
      Array<u16> out;
      tree.Query(x, y, hx, hy, root, tree.GetRootLooseHalfExtent(), out);
      const std::set<u16> found(out.begin(), out.end());
      // A live triangle whose box misses the query box is accepted in the result; only removed
      // triangles and omissions fail the test.
      for (u16 t : found) EXPECT_TRUE(boxes[t].live) << "a removed triangle came back";
      for (u16 t = 0; t < 150; ++t) {
        const Box& b = boxes[t];
        // Touching counts as meeting: with half extents 1 and 2, centres 3 apart on an axis still
        // meet there.
        const bool meets = std::fabs(b.x - x) <= b.hx + hx && std::fabs(b.y - y) <= b.hy + hy;
        if (b.live && meets) {
          EXPECT_TRUE(found.count(t)) << "round " << round << " query " << q << " missed " << t;
        }
      }
    }
  }
}

TEST_F(Partitioners, ThePoolTakesTheFirstFreeSlotAndIgnoresForeignNodes) {
  // The first block has two slots and the next one three, so the third Take leaves 2 + 3 = 5 slots
  // in 2 blocks.
  NodePool<Node> pool(2, 3, 4);
  Node* a = pool.Take();
  Node* b = pool.Take();
  Node* c = pool.Take();  // a second block of three
  EXPECT_EQ(pool.GetBlockCount(), 2u);
  EXPECT_EQ(pool.GetSlotCount(), 5u);
  pool.Release(b);
  pool.Release(a);
  EXPECT_EQ(pool.Take(), a) << "slot order, not release order";
  Node foreign;
  pool.Release(&foreign);
  pool.Release(b);  // released already
  // Only a and c are in use. Neither the foreign node nor the second release of b may lower the
  // count.
  EXPECT_EQ(pool.GetUsedCount(), 2u);
  EXPECT_TRUE(pool.Owns(c));
  // Owns answers for slots in use, so it is false for b after its release.
  EXPECT_FALSE(pool.Owns(b));
}

// Border edges are put into the mesh's list by hand: one per segment.
struct BorderGrids : Partitioners {
  void SetUp() override {
    // The base goes first, so that Initialize has run before the builder is used.
    Partitioners::SetUp();
    NavMeshBuilder builder;
    builder.AddVertex(V(0.0f, 0.0f));
    builder.AddVertex(V(16.0f, 0.0f));
    builder.AddVertex(V(16.0f, 16.0f));
    builder.AddTriangle(0, 1, 2);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the mesh
    // without checking it.
    mesh.reset(builder.Build(3));
    ASSERT_NE(mesh, nullptr);
  }
  // Adds the edge to the mesh only; the caller still has to insert it into a grid. The returned
  // number is its position in the border edge list, which is also what the queries give back.
  u16 AddEdge(const Vector4& a, const Vector4& b) {
    VertexPool& pool = *mesh->GetVertexPool();
    BorderEdge edge;
    edge.startVertex = static_cast<s32>(pool.AddVertex(a, 0, true));
    edge.endVertex = static_cast<s32>(pool.AddVertex(b, 0, true));
    mesh->GetBorderEdges().PushBack(edge);
    return static_cast<u16>(mesh->GetBorderEdges().Count() - 1);
  }
  std::unique_ptr<NavMesh> mesh;
};

TEST_F(BorderGrids, AnEdgeOnACentreLineGoesToTheChildWithTheLargerCoordinate) {
  NavMeshBorderPartioner grid(mesh.get());
  BorderPartitionerNode* root = grid.GetRoot();
  // The triangle spans 0 to 16 on both axes, hence centre 8 and half size 8. Depth counts from 1
  // here, while the triangle tree counts from 0.
  EXPECT_EQ(root->depth, 1u);
  EXPECT_EQ(root->centre.x, 8.0f);
  EXPECT_EQ(root->centre.y, 8.0f);
  EXPECT_EQ(root->halfSize, 8.0f);

  // Midpoint (8, 2.5) on the root's x centre line; radius 0.5.
  const u16 edge = AddEdge(V(8.0f, 2.0f), V(8.0f, 3.0f));
  ASSERT_TRUE(grid.InsertEdge(edge, mesh->GetBorderEdges()[edge].startVertex, mesh->GetBorderEdges()[edge].endVertex));
  const BorderPartitionerNode* child = root->children[1];  // x >= 8, y < 8
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(root->children[0], nullptr);
  // The child's centre lies half the root's half size away on each axis: 8 + 4 and 8 - 4.
  EXPECT_EQ(child->centre.x, 12.0f);
  EXPECT_EQ(child->centre.y, 4.0f);
  EXPECT_EQ(child->depth, 2u);

  Array<u16> out;
  EXPECT_FALSE(grid.FindEdgesNearPoint(0.0f, V(8.0f, 2.5f), out)) << "radius 0 finds nothing, even on the edge";
  // The point is 0.2 from the edge, within the radius; half a unit above the edge, as tried
  // further down, is not.
  EXPECT_TRUE(grid.FindEdgesNearPoint(0.3f, V(8.2f, 2.5f), out));
  EXPECT_EQ(out.Count(), 1u);
  out.ClearAndFree();
  EXPECT_FALSE(grid.FindEdgesNearPoint(0.3f, V(8.0f, 2.5f, 0.5f), out)) << "the distance counts heights";

  // Outside the root's loose box (centre 8 +- 16): not indexed.
  EXPECT_FALSE(grid.Insert(AddEdge(V(30.0f, 0.0f), V(31.0f, 0.0f)), V(30.5f, 0.0f), 0.5f));
}

TEST_F(BorderGrids, ShapesFindTheEdgesThatCrossThemAndRemovalReleasesEmptiedNodes) {
  NavMeshBorderPartioner grid(mesh.get());
  const u16 a = AddEdge(V(1.0f, 1.0f), V(2.0f, 1.0f));
  const u16 b = AddEdge(V(14.0f, 14.0f), V(14.0f, 15.0f));
  const u16 c = AddEdge(V(0.0f, 8.0f), V(16.0f, 8.0f));  // long: stays in the root
  for (u16 e : {a, b, c})
    ASSERT_TRUE(grid.InsertEdge(e, mesh->GetBorderEdges()[e].startVertex, mesh->GetBorderEdges()[e].endVertex));
  EXPECT_EQ(grid.GetRoot()->items.Count(), 1u);

  QueryVolume box;
  box.SetBox(AxisAlignedBox{V(0.0f, 0.0f, -1.0f), V(3.0f, 9.0f, 1.0f), true});
  Array<u16> out;
  ASSERT_TRUE(grid.FindEdgesInShape(box, out));
  // Edge c runs from x = 0 to 16 and only its first part lies in the box, so crossing is enough
  // and containment is not required.
  EXPECT_EQ(std::set<u16>(out.begin(), out.end()), (std::set<u16>{a, c}));

  // An oriented box turned 45 degrees around (14, 14.5) meets b only.
  OrientedBox turned;
  const Vector4 axes[3] = {V(1.0f, 1.0f), V(-1.0f, 1.0f), V(0.0f, 0.0f, 1.0f)};
  turned.Set(V(14.0f, 14.5f), axes, V(0.5f, 0.5f, 1.0f));
  QueryVolume shape;
  shape.SetBox(turned);
  out.ClearAndFree();
  ASSERT_TRUE(grid.FindEdgesInShape(shape, out));
  EXPECT_EQ(std::set<u16>(out.begin(), out.end()), (std::set<u16>{b}));

  const u32 used = grid.GetPool().GetUsedCount();
  EXPECT_GT(used, 1u);
  // The midpoint and radius follow from b's ends: (14, 14) and (14, 15) give (14, 14.5) and 0.5.
  EXPECT_TRUE(grid.Remove(grid.GetRoot(), b, V(14.0f, 14.5f), 0.5f));
  EXPECT_FALSE(grid.Remove(grid.GetRoot(), b, V(14.0f, 14.5f), 0.5f));
  // Remove gives emptied nodes back by itself, with no separate prune call as in the triangle
  // tree.
  EXPECT_LT(grid.GetPool().GetUsedCount(), used) << "b's emptied branch went back to the pool";
  EXPECT_TRUE(grid.Remove(grid.GetRoot(), c, V(8.0f, 8.0f), 8.0f));
  grid.Clear(nullptr);
  // Edge a was still indexed, so Clear drops items as well as nodes and leaves just the root.
  EXPECT_EQ(grid.GetPool().GetUsedCount(), 1u);
  out.ClearAndFree();
  EXPECT_FALSE(grid.FindEdgesInShape(box, out));
}

}  // namespace partitionertest

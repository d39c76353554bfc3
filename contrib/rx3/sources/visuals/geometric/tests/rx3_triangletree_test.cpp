/*
 * Checks the triangle tree and the triangle adjacency of a geometric visual. The tree tests build
 * over generated point grids and look at when a tree is made, how nodes split and which leaves
 * list a triangle; one of them also writes a built tree to a file payload, loads it in both byte
 * orders and then feeds in damaged trees. The adjacency tests need index triples alone, so they
 * leave the positions unset. In a tree node the low two bits of the word are 0 for a leaf, whose
 * upper bits count its lists; otherwise the upper bits give the first child.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

using namespace rx3geomtest;

namespace {

struct TreeDeleter {
  void operator()(RX3_geometric* g) const { g->Release(); }
};
using TreeVisualPtr = std::unique_ptr<RX3_geometric, TreeDeleter>;

// A grid of nx x ny x nz points over the box [0, size] and, in one element, two triangles
// per cell of the z = 0 layer plus one per cell of each higher layer.
struct TreeGrid {
  std::vector<mth::Vector3> points;
  std::vector<RX3_GeometricTriangle> triangles;
};

// The casts keep 16 bits, so a grid may hold at most 65,536 points; the other index sets stay 0.
RX3_GeometricTriangle TreeTri(u32 a, u32 b, u32 c) {
  RX3_GeometricTriangle t = {};
  t.points[0] = static_cast<u16>(a);
  t.points[1] = static_cast<u16>(b);
  t.points[2] = static_cast<u16>(c);
  return t;
}

// nx and ny must be at least 2, because the coordinates divide by nx - 1 and ny - 1. A single z
// layer is allowed and lies at z = 0.
TreeGrid MakeTreeGrid(u32 nx, u32 ny, u32 nz, mth::Vector3 size) {
  TreeGrid g;
  // x runs fastest, then y, then z, as in the loop that adds the points: in a 10 x 10 x 10 grid
  // (1, 2, 3) is point (3 * 10 + 2) * 10 + 1 = 321.
  auto at = [&](u32 x, u32 y, u32 z) { return (z * ny + y) * nx + x; };
  for (u32 z = 0; z < nz; ++z)
    for (u32 y = 0; y < ny; ++y)
      for (u32 x = 0; x < nx; ++x)
        g.points.push_back({size.x * x / (nx - 1), size.y * y / (ny - 1), nz > 1 ? size.z * z / (nz - 1) : 0.0f});
  for (u32 z = 0; z < nz; ++z)
    for (u32 y = 0; y + 1 < ny; ++y)
      for (u32 x = 0; x + 1 < nx; ++x) {
        // Each cell of each layer is cut along the diagonal from (x, y) to (x + 1, y + 1), giving
        // two triangles. Layers are not joined to one another.
        g.triangles.push_back(TreeTri(at(x, y, z), at(x + 1, y, z), at(x + 1, y + 1, z)));
        g.triangles.push_back(TreeTri(at(x, y, z), at(x + 1, y + 1, z), at(x, y + 1, z)));
      }
  return g;
}

// The element borrows the vector's storage, so the vector must outlive it and must not grow while
// the element is in use.
std::vector<RX3_GeometricElement> TreeElements(std::vector<RX3_GeometricTriangle>& triangles) {
  RX3_GeometricElement e = {};
  e.triangleCount = static_cast<u32>(triangles.size());
  e.triangles = triangles.data();
  return {e};
}

// Reads the lists of leaves only: in an inner node the upper bits are a child index, and taking
// them as a list count would run through lists that are not there.
bool TreeListsHold(const RX3_TriangleTree& tree, u32 node, u16 triangle) {
  const RX3_TriangleTreeNode& n = tree.GetNodes()[node];
  for (u32 l = 0; (n.word & 3) == 0 && l < (n.word >> 2u); ++l)
    for (u32 t = 0; t < n.lists[l].count; ++t)
      if (n.lists[l].triangles[t] == triangle) return true;
  return false;
}

// Makes a visual with one element per inner vector. Each triangle count is set before
// AllocateElementArrays sees the element, and the copy follows once the array exists. Callers that
// need positions fill GetPoints themselves.
TreeVisualPtr TreeVisual(u32 points, std::vector<std::vector<RX3_GeometricTriangle>> elements) {
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  TreeVisualPtr g(new (block) RX3_geometric());
  EXPECT_TRUE(g->CreateArrays(points, 0, 0, static_cast<u32>(elements.size()), 0, 0, 0, 0, 0x10, false, false));
  for (u32 e = 0; e < elements.size(); ++e) {
    RX3_GeometricElement* element = g->GetElement(e);
    element->triangleCount = static_cast<u32>(elements[e].size());
    EXPECT_TRUE(g->AllocateElementArrays(*element, false, true, false));
    std::copy(elements[e].begin(), elements[e].end(), element->triangles);
  }
  return g;
}

}  // namespace

TEST(RX3TriangleTree, SmallMeshesGetNoTreeAndLargerOnesDo) {
  struct Case {
    const char* name;
    mth::Vector3 size;
    bool tree;
  };
  // Both grids have the same 1000 points and the same triangles, so the extent alone decides
  // whether a tree is made.
  for (const Case& c : {Case{"1 x 1 x 1", {1, 1, 1}, false}, Case{"10 x 10 x 1", {10, 10, 1}, true}}) {
    TreeGrid grid = MakeTreeGrid(10, 10, 10, c.size);
    ASSERT_EQ(grid.points.size(), 1000u);
    std::vector<RX3_GeometricElement> elements = TreeElements(grid.triangles);
    RX3_TriangleTree tree;
    tree.Build(1000, grid.points.data(), 1, elements.data());
    EXPECT_EQ(tree.GetNodeCount() > 0, c.tree) << c.name;
    EXPECT_EQ(tree.IsBuilt(), c.tree ? 1u : 0u) << c.name;
  }
  // Fewer than 30 points: no tree whatever the size.
  TreeGrid few = MakeTreeGrid(5, 5, 1, {100, 100, 0});
  std::vector<RX3_GeometricElement> elements = TreeElements(few.triangles);
  RX3_TriangleTree tree;
  // 5 x 5 x 1 gives 25 points, below the limit of 30 although the box is 100 wide.
  tree.Build(25, few.points.data(), 1, elements.data());
  EXPECT_EQ(tree.GetNodeCount(), 0u);
}

TEST(RX3TriangleTree, SplitsFollowTheLongAxes) {
  struct Case {
    const char* name;
    mth::Vector3 size;
    u32 children;
  };
  // Twice as long in x as in y and z: two children along x. A cube: eight.
  for (const Case& c : {Case{"long in x", {40, 20, 20}, 2}, Case{"cube", {20, 20, 20}, 8}}) {
    TreeGrid grid = MakeTreeGrid(9, 9, 9, c.size);
    std::vector<RX3_GeometricElement> elements = TreeElements(grid.triangles);
    RX3_TriangleTree tree;
    tree.Build(static_cast<u32>(grid.points.size()), grid.points.data(), 1, elements.data());
    u32 first = 0;
    // The root is node 0 and its children follow directly, so the first one is node 1. An inner
    // node lists no triangles of its own.
    ASSERT_EQ(tree.GetChildren(0, &first), c.children) << c.name;
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(tree.TriangleCount(0), 0u);
    if (c.children == 2) {
      // The halves meet in x; y and z keep the whole extent of the points.
      const RX3_TriangleTreeNode* nodes = tree.GetNodes();
      const RX3_TriangleTreeNode& upper = nodes[first];
      const RX3_TriangleTreeNode& lower = nodes[first + 1];
      // Node bounds are quantised over the tree's extent, so the middle of 0 to 255 is about 127.
      // The first child is the upper half, and the limits 120 and 135 leave room for rounding and
      // for triangles at the cut.
      EXPECT_GE(upper.quantMin[0], 120);
      EXPECT_LE(lower.quantMax[0], 135);
      EXPECT_LE(upper.quantMin[1], 1);
      EXPECT_GE(upper.quantMax[1], 254);
    }
  }
}

TEST(RX3TriangleTree, ATriangleOverlappingChildrenIsListedInEach) {
  TreeGrid grid = MakeTreeGrid(9, 9, 2, {40, 20, 0.5f});
  // One long triangle across the middle in x.
  grid.points.push_back({1, 10, 0});
  grid.points.push_back({39, 10, 0});
  grid.points.push_back({39, 11, 0});
  const u32 p = static_cast<u32>(grid.points.size());
  // Its corners are the three points just added. It runs from x = 1 to x = 39, so it crosses the
  // middle at 20 and belongs to both sides of a split there.
  grid.triangles.push_back(TreeTri(p - 3, p - 2, p - 1));
  const u16 wide = static_cast<u16>(grid.triangles.size() - 1);
  std::vector<RX3_GeometricElement> elements = TreeElements(grid.triangles);
  RX3_TriangleTree tree;
  tree.Build(p, grid.points.data(), 1, elements.data());
  u32 leaves = 0;
  for (u32 n = 0; n < tree.GetNodeCount(); ++n)
    if (!tree.GetChildren(n, nullptr) && TreeListsHold(tree, n, wide)) ++leaves;
  // A tree that filed a triangle under one child only would count a single leaf here.
  EXPECT_GE(leaves, 2u);
}

TEST(RX3TriangleTree, ABuiltAndALoadedTreeAnswerAlike) {
  TreeGrid grid = MakeTreeGrid(12, 12, 2, {30, 30, 2});
  TreeVisualPtr g = TreeVisual(static_cast<u32>(grid.points.size()), {grid.triangles});
  std::copy(grid.points.begin(), grid.points.end(), g->GetPoints());
  RX3_TriangleTree built;
  built.Build(g->GetPointCount(), g->GetPoints(), 1, g->GetElement(0));
  // Makes sure that the comparison below covers inner nodes as well as leaves and not just a lone
  // root.
  ASSERT_GT(built.GetNodeCount(), 8u);

  StoredMesh m;
  m.points = grid.points;
  m.elements.resize(1);
  m.elements[0].triangles = grid.triangles;
  m.tree = true;
  // The node bounds are quantised against this box, so it has to be stored along with them.
  m.treeMin = built.GetMin();
  m.treeMax = built.GetMax();
  for (u32 n = 0; n < built.GetNodeCount(); ++n) {
    const RX3_TriangleTreeNode& node = built.GetNodes()[n];
    StoredTreeNode stored;
    std::copy(node.quantMin, node.quantMin + 3, stored.qmin);
    std::copy(node.quantMax, node.quantMax + 3, stored.qmax);
    stored.word = node.word;
    for (u32 l = 0; (node.word & 3) == 0 && l < (node.word >> 2u); ++l) {
      const RX3_TriangleList& list = node.lists[l];
      stored.lists.push_back({list.element, std::vector<u16>(list.triangles, list.triangles + list.count)});
    }
    m.treeNodes.push_back(stored);
  }
  // The same mesh is written and read in both byte orders, since the tree's 16-bit words and lists
  // must be swapped like the rest.
  for (bool big : {false, true}) {
    Bytes payload = GeometricPayload(m, 47, big);
    void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
    TreeVisualPtr loaded(new (block) RX3_geometric());
    MemoryStream stream(payload.data(), static_cast<u32>(payload.size()));
    StreamReader reader(&stream, big);
    DataFileHeader header;
    ASSERT_TRUE(loaded->Load(reader, header));
    const RX3_TriangleTree* tree = loaded->GetTriangleTree();
    ASSERT_NE(tree, nullptr);
    // IsBuilt tells a tree made by Build from one that came out of a file.
    EXPECT_EQ(tree->IsBuilt(), 0u);
    ASSERT_EQ(tree->GetNodeCount(), built.GetNodeCount());
    for (u32 n = 0; n < built.GetNodeCount(); ++n) {
      u32 a = 0, b = 0;
      // a and b start at 0, so a leaf for which no first child is written compares equal as well.
      EXPECT_EQ(tree->GetChildren(n, &a), built.GetChildren(n, &b)) << n;
      EXPECT_EQ(a, b) << n;
      EXPECT_EQ(tree->TriangleCount(n), built.TriangleCount(n)) << n;
    }
  }

  // Trees that do not fit the visual are dropped and the rest still loads.
  struct Case {
    const char* name;
    void (*change)(StoredMesh&);
  };
  // Word 0 * 4 + 1 makes the root its own first child, so a descent would never end; size * 4 + 1
  // names a first child just past the last node. The mesh has one element of 484 triangles, which
  // puts element 3 and triangle 60,000 out of range. At two bytes an index, 33 lists of 16,000
  // take 1,056,000 bytes, where 32 would take 1,024,000 and stay below the limit.
  const Case cases[] = {
      {"child index backwards", [](StoredMesh& s) { s.treeNodes[0].word = 0 * 4 + 1; }},
      {"children past the array",
       [](StoredMesh& s) { s.treeNodes[0].word = static_cast<u16>(s.treeNodes.size() * 4 + 1); }},
      {"an element that does not exist", [](StoredMesh& s) {
         for (StoredTreeNode& n : s.treeNodes)
           if (!n.lists.empty()) n.lists[0].element = 3;
       }},
      {"a triangle past the count", [](StoredMesh& s) {
         for (StoredTreeNode& n : s.treeNodes)
           if (!n.lists.empty()) n.lists[0].triangles[0] = 60000;
       }},
      {"lists beyond the scratch area", [](StoredMesh& s) {
         // 33 leaves of 16,000 indices: more than 1,048,576 bytes.
         s.treeNodes.assign(33, StoredTreeNode{});
         for (StoredTreeNode& n : s.treeNodes) n.lists = {{0, std::vector<u16>(16000, 0)}};
       }},
  };
  for (const Case& c : cases) {
    // Damage goes into a copy, so that one case does not carry over into the next.
    StoredMesh bad = m;
    c.change(bad);
    Bytes payload = GeometricPayload(bad, 47, false);
    void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
    TreeVisualPtr loaded(new (block) RX3_geometric());
    MemoryStream stream(payload.data(), static_cast<u32>(payload.size()));
    StreamReader reader(&stream, false);
    DataFileHeader header;
    EXPECT_TRUE(loaded->Load(reader, header)) << c.name;
    EXPECT_EQ(loaded->GetTriangleTree(), nullptr) << c.name;
    EXPECT_EQ(loaded->GetElementCount(), 1u) << c.name;
  }
}

TEST(RX3TriangleAdjacency, NeighboursAcrossSharedEdges) {
  // Two triangles over the edge 1-2, in both winding orders of the second.
  for (bool flipped : {false, true}) {
    RX3_GeometricTriangle second = flipped ? TreeTri(2, 1, 3) : TreeTri(1, 2, 3);
    TreeVisualPtr g = TreeVisual(4, {{TreeTri(0, 1, 2)}, {second}});
    g->BuildTriangleAdjacency();
    const RX3_ElementAdjacency* adjacency = g->GetAdjacency();
    ASSERT_NE(adjacency, nullptr);
    const RX3_TriangleAdjacency& a = adjacency[0].records[0];
    // Edge k joins corners k and k + 1, with edge 2 going back to corner 0. The neighbour is a
    // triangle index within its element, so it needs the element index beside it: triangle 0 of
    // element 1.
    EXPECT_EQ(a.neighbours[1], 0u);  // edge 1-2
    EXPECT_EQ(a.neighbourElements[1], 1u);
    EXPECT_EQ(a.neighbours[0], RX3_TriangleAdjacency::kNone);
    EXPECT_EQ(a.neighbourElements[2], 0xFFFFu);
    const RX3_TriangleAdjacency& b = adjacency[1].records[0];
    const u32 edge = 0;  // corners 0 and 1 of the second hold the points 1 and 2
    EXPECT_EQ(b.neighbours[edge], 0u);
    EXPECT_EQ(b.neighbourElements[edge], 0u);
    EXPECT_EQ(b.userWord, 0u);
    EXPECT_EQ(b.userBlock, nullptr);
  }
  // Three triangles on the edge 0-1: each names the last other one in incidence order.
  TreeVisualPtr g = TreeVisual(5, {{TreeTri(0, 1, 2), TreeTri(0, 1, 3), TreeTri(1, 0, 4)}});
  g->BuildTriangleAdjacency();
  const RX3_TriangleAdjacency* r = g->GetAdjacency()[0].records;
  // With triangles 0, 1 and 2 on the edge, the last other one is 2 for the first two and 1 for
  // triangle 2. The third runs the edge as 1-0 and still counts.
  EXPECT_EQ(r[0].neighbours[0], 2u);
  EXPECT_EQ(r[1].neighbours[0], 2u);
  EXPECT_EQ(r[2].neighbours[0], 1u);
}

TEST(RX3TriangleAdjacency, SetDirtyFreesOnlyTheUserBlocks) {
  TreeVisualPtr g = TreeVisual(4, {{TreeTri(0, 1, 2), TreeTri(0, 2, 3)}});
  g->BuildTriangleAdjacency();
  RX3_TriangleAdjacency& record = g->GetAdjacency()[0].records[1];
  record.userWord = 77;
  // SetDirty frees this block, so it has to come from the library's allocator.
  record.userBlock = mem::AllocatorAlloc(32, 16);
  g->SetDirty(nullptr);
  // The reference above points into these records, so they must still exist before it is read
  // again.
  ASSERT_NE(g->GetAdjacency(), nullptr);
  EXPECT_EQ(record.userBlock, nullptr);
  EXPECT_EQ(record.userWord, 77u);
  // Edge 0 of the second triangle joins points 0 and 2, which is edge 2 of the first.
  EXPECT_EQ(record.neighbours[0], 0u);
  g->FreeAdjacency();
  EXPECT_EQ(g->GetAdjacency(), nullptr);
}

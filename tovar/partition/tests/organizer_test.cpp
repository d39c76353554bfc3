/*
 * Exercises the octree partition through its public calls and checks the result by walking the
 * nodes, so expectations name holders, depths and pool counts. The fixture starts the library,
 * records its log and offers a world of half extent 1500 around the origin; the link test builds
 * its own smaller organizer. Removals repeat the box or transform used on insertion, since that is
 * how the node is found again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/partition/organizer.h"
#include "tovar/tovar.h"

namespace organizertest {

using namespace Tovar;

std::vector<std::pair<u32, std::string>> g_Log;

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

AxisAlignedBox Box(const Vector4& minimum, const Vector4& maximum) { return {minimum, maximum, true}; }

// The node holding the item, or null.
const OrganizerNode* HolderOf(const OrganizerNode* node, const void* item) {
  // Depth first: this node's own items, then its children, so an item held nowhere gives null
  // after a full walk. Unlike RemoveItem it needs no box.
  if (!node) return nullptr;
  for (void* held : node->items)
    if (held == item) return node;
  for (const OrganizerNode* child : node->children)
    if (const OrganizerNode* found = HolderOf(child, item)) return found;
  return nullptr;
}

struct Organizers : ::testing::Test {
  void SetUp() override {
    Initialize(0, 0, 0, nullptr, 0, 0);
    g_Log.clear();
    // Set after Initialize, so start-up messages are not counted. The lambda captures nothing and
    // writes to the namespace-scope log, which SetUp empties so that a test can expect an exact
    // number of entries.
    SetLogCallback([](u32 code, const char* text) { g_Log.emplace_back(code, text); });
  }
  void TearDown() override {
    SetLogCallback(nullptr);
    Shutdown();
  }
  // A flat square mesh of the given corners at height z, surface type 1.
  static std::unique_ptr<NavMesh> Square(f32 x0, f32 y0, f32 x1, f32 y1, f32 z = 0.0f, u64 id = 1) {
    NavMeshBuilder builder;
    builder.AddVertex(V(x0, y0, z));
    builder.AddVertex(V(x1, y0, z));
    builder.AddVertex(V(x1, y1, z));
    builder.AddVertex(V(x0, y1, z));
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(0, 2, 3);
    std::unique_ptr<NavMesh> mesh(builder.Build(id));
    if (mesh) mesh->SetSurfaceType(1);
    return mesh;
  }
  Organizer world{V(0.0f, 0.0f, 0.0f), V(1500.0f, 1500.0f, 1500.0f)};
};

// The root's half size is 1500, so its reach ends at 3000 on an axis. A box starting at x 2999
// touches that reach although it runs on to 3100; one starting at 3001 does not.
TEST_F(Organizers, TheWorldsReachAcceptsBoxesOverlappingTwiceItsHalfExtent) {
  int a = 0, b = 0;
  EXPECT_TRUE(world.InsertItem(&a, Box(V(2999.0f, 0.0f, 0.0f), V(3100.0f, 10.0f, 10.0f))));
  EXPECT_EQ(HolderOf(world.GetRoot(), &a), world.GetRoot()) << "beyond every octant: the root";
  EXPECT_FALSE(world.InsertItem(&b, Box(V(3001.0f, 0.0f, 0.0f), V(3100.0f, 10.0f, 10.0f))));
  EXPECT_EQ(HolderOf(world.GetRoot(), &b), nullptr);

  // A mesh out there is refused with the partition's message.
  std::unique_ptr<NavMesh> far = Square(3001.0f, 0.0f, 3100.0f, 10.0f);
  ASSERT_NE(far, nullptr);
  EXPECT_FALSE(world.InsertNavMesh(far.get()));
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0], (std::pair<u32, std::string>(0x4E000013u,
                                                   "The Navmesh is outside the partionner. Please increase the world "
                                                   "size in Tovar::NavMeshManager::Init.")));
}

TEST_F(Organizers, BoxesDescendWhileAnOctantHoldsThemAndNoDeeperThanSeven) {
  // Half sizes halve per level, from 1500 at depth 1 to 187.5 at depth 4 and 23.4375 at depth 7.
  // The second box stops at depth 4, whose cube spans 0 to 375, because the centre 187.5 falls
  // inside 100 to 200. The last two would fit smaller cubes still and stop at the depth limit.
  struct Case {
    AxisAlignedBox box;
    u32 depth;
  } cases[] = {
      {Box(V(-1.0f, 5.0f, 5.0f), V(1.0f, 6.0f, 6.0f)), 1},           // across the root's centre in x
      {Box(V(100.0f, 100.0f, 100.0f), V(200.0f, 200.0f, 200.0f)), 4},  // [0, 187.5] is the last to hold it
      {Box(V(1.0f, 1.0f, 1.0f), V(1.01f, 1.01f, 1.01f)), 7},
      {Box(V(-1.01f, -1.01f, -1.01f), V(-1.0f, -1.0f, -1.0f)), 7},
  };
  int items[4];
  for (u32 i = 0; i < 4; ++i) {
    ASSERT_TRUE(world.InsertItem(&items[i], cases[i].box));
    const OrganizerNode* node = HolderOf(world.GetRoot(), &items[i]);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->depth, cases[i].depth) << i;
    // The node's cube holds the box.
    for (u32 axis = 0; axis < 3 && node->depth > 1; ++axis) {
      const f32 c = (&node->centre.x)[axis], lo = (&cases[i].box.minimum.x)[axis], hi = (&cases[i].box.maximum.x)[axis];
      EXPECT_GE(lo, c - node->halfSize);
      EXPECT_LE(hi, c + node->halfSize);
    }
  }
}

TEST_F(Organizers, RemovalMovesTheLastItemIntoTheGapAndReturnsEmptiedLeaves) {
  int a = 0, b = 0, c = 0;
  const AxisAlignedBox box = Box(V(1.0f, 1.0f, 1.0f), V(1.01f, 1.01f, 1.01f));
  ASSERT_TRUE(world.InsertItem(&a, box));
  ASSERT_TRUE(world.InsertItem(&b, box));
  OrganizerNode* leaf = const_cast<OrganizerNode*>(HolderOf(world.GetRoot(), &a));
  ASSERT_EQ(HolderOf(world.GetRoot(), &b), leaf);
  EXPECT_TRUE(world.RemoveItem(&a, box));
  EXPECT_FALSE(world.RemoveItem(&a, box));
  ASSERT_EQ(leaf->items.Count(), 1u);
  EXPECT_EQ(leaf->items[0], &b);

  // Taken while b still holds the path: the root plus depths 2 to 7. The later insertion of c has
  // to reach the same counts from returned nodes.
  const u32 used = world.GetPool().GetUsedCount(), blocks = world.GetPool().GetBlockCount();
  EXPECT_EQ(used, 7u) << "the root and one node per depth";
  EXPECT_TRUE(world.RemoveItem(&b, box));
  EXPECT_EQ(world.GetPool().GetUsedCount(), 1u) << "the emptied path went back to the pool";
  for (const OrganizerNode* child : world.GetRoot()->children) EXPECT_EQ(child, nullptr);
  ASSERT_TRUE(world.InsertItem(&c, box));
  EXPECT_EQ(world.GetPool().GetUsedCount(), used);
  EXPECT_EQ(world.GetPool().GetBlockCount(), blocks) << "no new block";
}

TEST_F(Organizers, AnEmptyProbeSearchesWithFiveHundredthsEachWay) {
  std::unique_ptr<NavMesh> mesh = Square(0.0f, 0.0f, 4.0f, 4.0f);
  ASSERT_NE(mesh, nullptr);
  ASSERT_TRUE(world.InsertNavMesh(mesh.get()));
  // The square lies at z 0 with an edge at x 0. Offsets of 0.04 fall within the 0.05 reach and
  // 0.06 falls beyond it, along the direction and sideways alike.
  struct Case {
    Vector4 position;
    bool found;
  } cases[] = {
      {V(1.0f, 1.0f, 0.04f), true}, {V(1.0f, 1.0f, 0.06f), false},  // along the probe
      {V(-0.04f, 1.0f, 0.0f), true}, {V(-0.06f, 1.0f, 0.0f), false},  // across it
  };
  for (const Case& c : cases) {
    NavLocation location(c.position, V(0.0f, 0.0f, -1.0f), 0.0f, 0.0f);
    location.backLength = 0.0f;
    Array<NavMesh*> out;
    EXPECT_EQ(world.CollectNavMeshesAt(1, location, out), c.found) << c.position.x << ", " << c.position.z;
  }
  // The layer mask, the surface and the active byte filter too.
  NavLocation location(V(1.0f, 1.0f, 0.5f), V(0.0f, 0.0f, -1.0f), 2.0f, 0.5f);
  Array<NavMesh*> out;
  EXPECT_FALSE(world.CollectNavMeshesAt(2, location, out));
  // Square gives the mesh surface type 1, which shares no bit with 2. The -1 below has all bits
  // set, so the refusal after it comes from the inactive mesh.
  location.surface = 2;
  EXPECT_FALSE(world.CollectNavMeshesAt(1, location, out));
  location.surface = -1;
  mesh->SetActive(false);
  EXPECT_FALSE(world.CollectNavMeshesAt(1, location, out));
  location.flags |= NavLocation::kInactiveMesh;
  EXPECT_TRUE(world.CollectNavMeshesAt(1, location, out));

  QueryVolume volume;
  volume.inactiveMesh = 1;
  volume.SetBox(Box(V(3.5f, 3.5f, -1.0f), V(5.0f, 5.0f, 1.0f)));
  out.ClearAndFree();
  world.CollectNavMeshesInVolume(volume, 1, out);
  EXPECT_EQ(out.Count(), 1u);
  volume.SetBox(Box(V(4.5f, 4.5f, -1.0f), V(5.0f, 5.0f, 1.0f)));
  out.ClearAndFree();
  world.CollectNavMeshesInVolume(volume, 1, out);
  EXPECT_EQ(out.Count(), 0u);

  EXPECT_TRUE(world.RemoveNavMesh(mesh.get(), Matrix44::Identity()));
  EXPECT_EQ(world.GetPool().GetUsedCount(), 1u);
}

TEST_F(Organizers, LinksWithinAMeshGoInTheTreeAndLinksBetweenMeshesWaitAside) {
  Organizer links(V(5.0f, 5.0f, 0.0f), V(5.0f, 5.0f, 1.0f));
  NavLink within, between, edge;
  within.source.triangle = MakeTriangleId(0, 1);
  within.destination.triangle = MakeTriangleId(0, 2);
  within.source.pointA = V(1.0f, 1.0f);
  within.destination.pointA = V(2.0f, 1.0f);
  between.source.triangle = MakeTriangleId(0, 1);
  between.destination.triangle = MakeTriangleId(3, 0);
  // Keeps the triangles of the other link, so both ends stay in one mesh and this link goes in the
  // tree too.
  edge = within;
  edge.kind = kNavLinkEdge;
  edge.source.pointA = V(8.0f, 8.0f);
  edge.source.pointB = V(9.0f, 8.0f);
  edge.destination.pointA = V(8.0f, 9.0f);
  edge.destination.pointB = V(9.0f, 9.5f);
  // The 9.5 comes from the destination's point B, so the bounds of an edge link take in its B
  // points.
  EXPECT_EQ(edge.GetBounds().maximum.y, 9.5f);
  for (const NavLink* link : {&within, &between, &edge, &between}) links.InsertLink(link);
  EXPECT_EQ(links.GetUnplaced().Count(), 1u) << "once";

  QueryVolume volume;
  volume.SetBox(Box(V(0.0f, 0.0f, -1.0f), V(3.0f, 3.0f, 1.0f)));
  Array<const NavLink*> out;
  out.PushBack(&edge);  // replaced, not appended to
  // The box from 0 to 3 reaches the stored link at 1 to 2 and not the edge link at 8 to 9.5; the
  // unplaced link is returned wherever it lies.
  ASSERT_TRUE(links.CollectLinksInBox(volume, out));
  ASSERT_EQ(out.Count(), 2u);
  EXPECT_EQ(out[0], &between);
  EXPECT_EQ(out[1], &within);

  EXPECT_TRUE(links.RemoveLink(&within));
  EXPECT_TRUE(links.RemoveLink(&between));
  EXPECT_FALSE(links.RemoveLink(&between));
  ASSERT_FALSE(links.CollectLinksInBox(volume, out));
  // None of the edge link's four end points lies in this box; it is found by its bounds, 8 to 9 by
  // 8 to 9.5.
  volume.SetBox(Box(V(8.5f, 8.5f, -1.0f), V(9.0f, 9.0f, 1.0f)));
  ASSERT_TRUE(links.CollectLinksInBox(volume, out));
  EXPECT_EQ(out[0], &edge);
}

}  // namespace organizertest

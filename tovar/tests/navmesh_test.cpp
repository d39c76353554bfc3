/*
 * Tests a navigation mesh by itself, without a mesh manager: its defaults and placement, neighbour
 * ids, boxes, memory, the builder and the triangle helpers. The builder collects vertices and
 * triangles, and Build turns them into a mesh with shared edges joined; tests then number that
 * mesh, relink its edges or place it, and read back what follows. A neighbour id packs a mesh
 * index with a triangle index, so whether an edge is internal or external depends on the index the
 * mesh has at that moment, and the order of SetIndex and SetNeighbour matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "tovar/actor.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/tovar.h"

namespace navmeshtest {

using namespace Tovar;

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

::testing::AssertionResult Near(const Vector4& a, const Vector4& b, f32 tolerance = 1e-5f) {
  // w is compared too, so a matrix row or a moved point with the wrong w fails; NaN fails as well,
  // since its comparisons are false.
  if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance &&
      std::fabs(a.w - b.w) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x
                                       << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

::testing::AssertionResult SameMatrix(const Matrix44& a, const Matrix44& b) {
  for (u32 r = 0; r < 4; ++r)
    if (!Near(a.rows[r], b.rows[r])) return ::testing::AssertionFailure() << "row " << r << " differs";
  return ::testing::AssertionSuccess();
}

Matrix44 Translation(f32 x, f32 y, f32 z) {
  Matrix44 m = Matrix44::Identity();
  m.rows[3] = {x, y, z, 1.0f};
  return m;
}

struct TestActor : Actor {
  using Actor::Actor;
  void GetLocalBox(OrientedBox& out) override { out = {}; }
  void GetPolygon(Array<Vector4>&) override {}
};

struct NavMeshes : ::testing::Test {
  void SetUp() override { Initialize(0, 0, 0, nullptr, 0, 0); }
  void TearDown() override { Shutdown(); }

  // Squares of side 1 from the origin, columns x rows, each cut along its diagonal into a
  // lower-right and an upper-left triangle, both counter-clockwise.
  static std::unique_ptr<NavMesh> Grid(u32 columns, u32 rows, u64 id = 1) {
    NavMeshBuilder builder;
    for (u32 y = 0; y <= rows; ++y)
      for (u32 x = 0; x <= columns; ++x) builder.AddVertex(V(f32(x), f32(y)));
    // Rows hold one vertex more than squares: with two columns, (1, 1) is 1 * 3 + 1 = 4.
    const auto at = [&](u32 x, u32 y) { return static_cast<s32>(y * (columns + 1) + x); };
    for (u32 y = 0; y < rows; ++y) {
      for (u32 x = 0; x < columns; ++x) {
        // Each square adds an even-numbered lower-right triangle of area type 1, then an
        // odd-numbered upper-left one of type 2. The diagonal is the first one's edge 2 and the
        // second one's edge 0, which the neighbour tests rely on.
        builder.AddTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1), 1);
        builder.AddTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1), 2);
      }
    }
    return std::unique_ptr<NavMesh>(builder.Build(id));
  }
};

TEST_F(NavMeshes, ANewMeshIsActiveUnplacedAndAtItsDefaults) {
  NavMesh mesh;
  EXPECT_TRUE(mesh.IsActive());
  EXPECT_EQ(mesh.GetId(), ~0ull);
  EXPECT_EQ(mesh.GetTileSetId(), -1);
  EXPECT_EQ(mesh.GetTileCell(), -1);
  EXPECT_FALSE(mesh.IsInTileSet());
  EXPECT_EQ(mesh.GetMultiStateId(), 0);
  EXPECT_EQ(mesh.GetMultiStateStage(), 0xFFFF);
  EXPECT_FALSE(mesh.IsMultiStateMesh());
  EXPECT_EQ(mesh.GetActorId(), -1);
  EXPECT_EQ(mesh.GetActor(), nullptr);
  EXPECT_EQ(mesh.GetSurfaceType(), 0u);
  EXPECT_EQ(mesh.GetUserValue(), 0xFFFFFFFFu);
  EXPECT_TRUE(mesh.GetRefinement());
  EXPECT_EQ(mesh.GetVersion(), 137u);
  EXPECT_FALSE(mesh.IsPlaced());
  EXPECT_TRUE(SameMatrix(mesh.GetLocalTransform(), Matrix44::Identity()));
  Matrix44 m;
  mesh.GetTransform(&m);
  EXPECT_TRUE(SameMatrix(m, Matrix44::Identity()));
  EXPECT_NE(mesh.GetVertexPool(), nullptr);
  EXPECT_EQ(mesh.GetTriangle(0), nullptr);
  EXPECT_EQ(mesh.GetBorderEdge(0), nullptr);
  EXPECT_FALSE(mesh.SetBorderEdgeFlags(0, 1, 2));

  auto grid = Grid(2, 1);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->GetTriangle(grid->GetTriangleCount()), nullptr);
  EXPECT_EQ(grid->GetTriangle(grid->GetTriangleCount() - 1), &grid->GetTriangles()[3]);
}

TEST_F(NavMeshes, PlacementFollowsTheSurfaceTypeAndTheActor) {
  TestActor actor(7, 0);
  actor.SetTransform(Translation(0, 0, 5));
  ASSERT_TRUE(GetActorManager()->RegisterActor(&actor));
  const Matrix44 local = Translation(1, 2, 3);
  Matrix44 both = Translation(1, 2, 8);

  struct Case {
    u32 surface;
    s32 actor;
    const Matrix44* expected;
    bool placed;
  };
  const Matrix44 identity = Matrix44::Identity();
  const Matrix44 actorOnly = actor.GetTransform();
  // Type 2 takes the local transform, type 1 the actor's and type 4 both. Actor 99 isn't
  // registered: the mesh counts as placed because it has an actor id, but its transform falls back
  // to identity. With no actor at all, type 1 isn't placed.
  for (const Case& c : {Case{2, -1, &local, true}, Case{1, 7, &actorOnly, true}, Case{4, 7, &both, true},
                        Case{1, 99, &identity, true}, Case{1, -1, &identity, false}}) {
    SCOPED_TRACE(::testing::Message() << "surface " << c.surface << " actor " << c.actor);
    NavMesh mesh;
    mesh.SetSurfaceType(c.surface);
    mesh.SetLocalTransform(local);
    mesh.AttachToActor(c.actor);
    EXPECT_EQ(mesh.IsPlaced(), c.placed);
    Matrix44 m;
    mesh.GetTransform(&m);
    EXPECT_TRUE(SameMatrix(m, *c.expected));
  }

  // A turned local transform goes first, then the actor's move.
  NavMesh mesh;
  mesh.SetSurfaceType(4);
  mesh.SetLocalTransform(AxisAngle(V(0, 0, 1), 1.5707964f));
  mesh.AttachToActor(7);
  Matrix44 m;
  mesh.GetTransform(&m);
  EXPECT_TRUE(Near(TransformPoint(m, V(1, 0, 0)), V(0, 1, 5)));
  // The given transform stands in for the actor's. This move along x also shows the order: turning
  // first gives (10, 1, 0), moving first would give (0, 11, 0). The move along z above comes out
  // the same either way.
  mesh.ComputeTransformWith(Translation(10, 0, 0), &m);
  EXPECT_TRUE(Near(TransformPoint(m, V(1, 0, 0)), V(10, 1, 0)));
  // The actor is a local of this test, so the manager must let go of its pointer before the
  // function returns; TearDown runs after that.
  GetActorManager()->UnregisterActor(&actor, false);
}

TEST_F(NavMeshes, WorldCornersNormalsAndBoxesOfAPlacedMesh) {
  auto mesh = Grid(1, 1);
  ASSERT_TRUE(mesh);
  mesh->SetSurfaceType(2);
  mesh->SetLocalTransform(Translation(10, 0, 1));
  Vector4 corners[3];
  mesh->GetTriangleCorners(0, corners, false);
  EXPECT_TRUE(Near(corners[1], V(1, 0, 0)));
  mesh->GetTriangleCorners(0, corners, true);
  EXPECT_TRUE(Near(corners[1], V(11, 0, 1)));
  Vector4 normal;
  mesh->GetTriangleNormal(&normal, 0);
  EXPECT_TRUE(Near(normal, V(0, 0, 1)));
  mesh->GetWorldTriangleNormal(&normal, 1);
  EXPECT_TRUE(Near(normal, V(0, 0, 1)));
  AxisAlignedBox world;
  mesh->GetWorldBox(&world);
  EXPECT_TRUE(world.valid);
  EXPECT_TRUE(Near(world.minimum, V(10, 0, 1)));
  EXPECT_TRUE(Near(world.maximum, V(11, 1, 1)));
}

TEST_F(NavMeshes, PaddedRadiusRoundsUpToWholeCellsPlusOne) {
  // With cells of 0.3, a radius of 0.5 spans 1.67 cells and rounds up to 2, while 0.6 is exactly
  // 2; one more cell makes 3 * 0.3 = 0.9 for both.
  for (f32 radius : {0.5f, 0.6f}) {
    NavMesh mesh;
    mesh.SetAgent(radius, 2.0f, 0.3f);
    EXPECT_NEAR(mesh.GetPaddedRadius(), 0.9f, 1e-6f) << radius;
  }
}

TEST_F(NavMeshes, SetNeighbourKeepsTheExternalTrianglesList) {
  auto mesh = Grid(1, 1);
  ASSERT_TRUE(mesh);
  // A linked edge is external when its neighbour's mesh index differs from the mesh's own, so the
  // index is set before the edges.
  mesh->SetIndex(3);
  mesh->SetNeighbour(0, 0, 9, 4);
  mesh->SetNeighbour(0, 1, 8, 2);
  ASSERT_EQ(mesh->GetExternalTriangles().Count(), 1u);
  EXPECT_EQ(mesh->GetExternalTriangles()[0], 0);
  EXPECT_EQ(mesh->GetTriangle(0)->flags & NavTriangle::kExternalEdges, 0x3);
  u16 meshIndex, triangle;
  mesh->GetNeighbour(0, 1, &meshIndex, &triangle);
  EXPECT_EQ(meshIndex, 8);
  EXPECT_EQ(triangle, 2);
  EXPECT_TRUE(mesh->IsVertexOnExternalEdge(mesh->GetTriangle(0)->vertices[1], 0));
  EXPECT_TRUE(mesh->IsVertexOnForeignEdge(mesh->GetTriangle(0)->vertices[0], 0));

  // Index 3 is this mesh, so edge 0 turns internal, but edge 1 still leads to mesh 8 and keeps the
  // triangle listed until that edge is opened below.
  mesh->SetNeighbour(0, 0, 3, 1);  // back inside the mesh
  EXPECT_EQ(mesh->GetExternalTriangles().Count(), 1u);
  mesh->SetNeighbour(0, 1, kNoMeshIndex, 0xFFFF);
  EXPECT_EQ(mesh->GetExternalTriangles().Count(), 0u);
  EXPECT_EQ(mesh->GetTriangle(0)->flags & NavTriangle::kExternalEdges, 0);
  EXPECT_TRUE(mesh->IsVertexOnOpenEdge(mesh->GetTriangle(0)->vertices[1], 0));
}

TEST_F(NavMeshes, BindInternalNeighboursWritesOnlyInternalWords) {
  auto mesh = Grid(1, 1);
  ASSERT_TRUE(mesh);
  mesh->SetNeighbour(0, 0, 9, 4);  // external while the mesh has no index
  mesh->SetIndex(5);
  // The builder stored inner neighbours without a mesh index; this fills in 5. The link to mesh 9
  // and the open edge 1 stay as they were.
  mesh->BindInternalNeighbours();
  const NavTriangle& t = *mesh->GetTriangle(0);
  EXPECT_EQ(t.neighbours[0], MakeTriangleId(9, 4));
  EXPECT_EQ(t.neighbours[1], kNoTriangle);
  EXPECT_EQ(t.neighbours[2], MakeTriangleId(5, 1));
  EXPECT_EQ(mesh->GetTriangle(1)->neighbours[0], MakeTriangleId(5, 0));
  EXPECT_FALSE(mesh->IsVertexOnForeignEdge(t.vertices[2], 1));
}

TEST_F(NavMeshes, LocalOrientedBoxWidensByTheAgent) {
  NavMeshBuilder builder;
  builder.AddVertex(V(0, 0, 0));
  builder.AddVertex(V(4, 0, 1));
  builder.AddVertex(V(0, 2, 3));
  builder.AddTriangle(0, 1, 2);
  std::unique_ptr<NavMesh> mesh(builder.Build(1));
  ASSERT_TRUE(mesh);
  mesh->SetAgent(0.5f, 2.0f, 0.25f);
  OrientedBox box;
  // The corners span (0, 0, 0) to (4, 2, 3), half extents (2, 1, 1.5). The radius 0.5 widens x and
  // y and the 2.0 widens z, giving (2.5, 1.5, 3.5).
  mesh->ComputeLocalOrientedBox(&box);
  EXPECT_TRUE(Near(box.centre, V(2, 1, 1.5f)));
  EXPECT_TRUE(Near(box.halfExtents, V(2.5f, 1.5f, 3.5f)));
  EXPECT_TRUE(Near(box.axes[0], V(1, 0, 0)));

  NavMesh empty;
  empty.ComputeLocalOrientedBox(&box);
  EXPECT_TRUE(Near(box.centre, V(0, 0, 0)));
  EXPECT_TRUE(Near(box.halfExtents, V(0, 0, 0)));
}

TEST_F(NavMeshes, ChangedBoxGrowsOverListedTriangles) {
  auto mesh = Grid(2, 1);
  ASSERT_TRUE(mesh);
  Array<u16> list;
  // Triangle 3 is the upper-left half of the second square, with corners (1, 0), (2, 1) and (1,
  // 1).
  list.PushBack(3);
  list.PushBack(60000);  // past the array: skipped
  mesh->GrowChangedBox(list);
  EXPECT_TRUE(mesh->GetChangedBox().valid);
  EXPECT_TRUE(Near(mesh->GetChangedBox().minimum, V(1, 0, 0)));
  EXPECT_TRUE(Near(mesh->GetChangedBox().maximum, V(2, 1, 0)));
}

TEST_F(NavMeshes, IndicesOutsideTheArraysAnswerNone) {
  auto mesh = Grid(1, 1);
  ASSERT_TRUE(mesh);
  u16 meshIndex = 0, triangle = 0;
  mesh->GetNeighbour(0, 3, &meshIndex, &triangle);
  EXPECT_EQ(meshIndex, 0xFFFF);
  EXPECT_EQ(triangle, 0xFFFF);
  mesh->GetNeighbour(2, 0, &meshIndex, &triangle);
  EXPECT_EQ(triangle, 0xFFFF);
  EXPECT_EQ(mesh->GetTriangleAreaType(2), 0);
  EXPECT_EQ(mesh->GetTriangleAreaType(1), 2);
  EXPECT_TRUE(Near(mesh->GetVertex(4), V(0, 0, 0)));
  EXPECT_TRUE(Near(mesh->GetVertex(-1), V(0, 0, 0)));
  EXPECT_TRUE(Near(mesh->GetVertex(3), V(1, 1, 0)));
  EXPECT_FALSE(mesh->IsVertexOnOpenEdge(0, 2));
  EXPECT_FALSE(mesh->IsVertexOnOpenEdge(1, 1));  // not a corner of triangle 1
  s32 a, b;
  mesh->GetEdgeVertexIndices(2, 0, &a, &b);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, -1);
  // Edge k runs from corner k to the next, so edge 2 wraps round from corner 2 (vertex 3) to
  // corner 0 (vertex 0).
  mesh->GetEdgeVertexIndices(0, 2, &a, &b);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 0);
}

// Counts the library's live blocks while installed.
std::set<void*>* g_Live = nullptr;
bool g_MeshBlockTagged = false;

TEST_F(NavMeshes, DestructionFreesEveryArrayAndMap) {
  std::set<void*> live;
  g_Live = &live;
  // The hooks have no captures, so they reach the set through g_Live, which must be non-null while
  // they are installed.
  const MemoryHooks hooks{
      [](u32 size, u32 alignment, u32 category, const char* tag) {
        void* block = EngineAlloc(size, alignment, category, tag);
        if (block) g_Live->insert(block);
        if (tag && std::strcmp(tag, "NavMesh") == 0)
          g_MeshBlockTagged = category == NavMesh::kObjectCategory && alignment == 16;
        return block;
      },
      [](void* block, u32 size, u32 alignment) {
        void* moved = EngineRealloc(block, size, alignment);
        // A failed reallocation leaves the old block alive, so the set changes just on success.
        if (moved) {
          g_Live->erase(block);
          g_Live->insert(moved);
        }
        return moved;
      },
      [](void* block) {
        g_Live->erase(block);
        EngineFree(block);
      }};
  SetMemoryHooks(&hooks);
  {
    auto mesh = Grid(2, 2);
    ASSERT_TRUE(mesh);
    mesh->SetIndex(1);
    // An external edge makes the mesh fill its external triangles list too, so that array's
    // release is covered.
    mesh->SetNeighbour(0, 0, 4, 4);
    // Shows that the hooks were in use; otherwise the empty set afterwards would prove nothing.
    EXPECT_GT(live.size(), 3u);
  }
  EXPECT_TRUE(live.empty()) << live.size() << " blocks left";
  EXPECT_TRUE(g_MeshBlockTagged);
  // Taken out before g_Live is cleared, since the hooks dereference it, and before TearDown, so
  // that Shutdown doesn't run through them.
  SetMemoryHooks(nullptr);
  g_Live = nullptr;
}

TEST_F(NavMeshes, BuilderJoinsSharedEdgesSymmetricallyAndCountsUses) {
  auto mesh = Grid(2, 2);
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->GetTriangleCount(), 8);
  ASSERT_EQ(mesh->GetVertexCount(), 9u);
  std::vector<s32> uses(9, 0);
  u32 joined = 0;
  for (u16 t = 0; t < 8; ++t) {
    const NavTriangle& tri = *mesh->GetTriangle(t);
    for (u32 k = 0; k < 3; ++k) {
      ++uses[static_cast<size_t>(tri.vertices[k])];
      if (tri.neighbours[k] == kNoTriangle) continue;
      ++joined;
      const NavTriangle& other = *mesh->GetTriangle(TriangleIndexOf(tri.neighbours[k]));
      u32 back = 0;
      // The mesh was given no index, so its inner ids carry kNoMeshIndex. A joined edge must be
      // answered by exactly one edge of the other triangle.
      for (NavTriangleId n : other.neighbours) back += n == MakeTriangleId(kNoMeshIndex, t) ? 1 : 0;
      EXPECT_EQ(back, 1u) << "triangle " << t << " edge " << k;
    }
    EXPECT_TRUE(Near(tri.centre, Scale(Add(Add(mesh->GetVertex(tri.vertices[0]), mesh->GetVertex(tri.vertices[1])),
                                               mesh->GetVertex(tri.vertices[2])),
                                           1.0f / 3.0f)));
  }
  EXPECT_EQ(joined, 16u);  // eight inner edges, seen from both sides
  EXPECT_TRUE(mesh->GetExternalTriangles().Count() == 0);
  for (u32 v = 0; v < 9; ++v) {
    EXPECT_EQ((*mesh->GetVertexPool())[v].useCount, uses[v]) << v;
    EXPECT_TRUE((*mesh->GetVertexPool())[v].flags & VertexRecord::kFixed);
  }
  EXPECT_TRUE(Near(mesh->GetLocalBox().maximum, V(2, 2, 0)));
}

TEST_F(NavMeshes, BuilderLeavesOverSharedEdgesOpenAndRefusesBadInput) {
  NavMeshBuilder fan;
  for (const Vector4& p : {V(0, 0), V(1, 0), V(0, 1), V(0, -1), V(1, 1)}) fan.AddVertex(p);
  // Edge 0-1 is edge 0 of all three triangles. With more than two claimants no pair is picked, so
  // even the first two stay apart.
  fan.AddTriangle(0, 1, 2);
  fan.AddTriangle(1, 0, 3);
  fan.AddTriangle(0, 1, 4);  // a third triangle on edge 0-1
  std::unique_ptr<NavMesh> mesh(fan.Build(1));
  ASSERT_TRUE(mesh);
  for (u16 t = 0; t < 3; ++t) EXPECT_EQ(mesh->GetTriangle(t)->neighbours[0], kNoTriangle) << t;

  NavMeshBuilder bad;
  bad.AddVertex(V(0, 0));
  bad.AddTriangle(0, 0, 1);
  EXPECT_EQ(bad.Build(1), nullptr);

  NavMeshBuilder many;
  for (const Vector4& p : {V(0, 0), V(1, 0), V(0, 1)}) many.AddVertex(p);
  // The limit itself is accepted, although the triangles all coincide; one more is refused, both
  // by the builder and by AddTriangle on the full mesh.
  for (u32 i = 0; i < NavMeshBuilder::kMaxTriangles; ++i) many.AddTriangle(0, 1, 2);
  std::unique_ptr<NavMesh> full(many.Build(1));
  EXPECT_TRUE(full);
  many.AddTriangle(0, 1, 2);
  EXPECT_EQ(many.Build(1), nullptr);
  if (full) {
    EXPECT_FALSE(full->AddTriangle(NavTriangle()));
  }
}

// The triangle helpers, on one counter-clockwise triangle (0,0)-(4,0)-(0,4).
struct TriangleHelpers : NavMeshes {
  void SetUp() override {
    NavMeshes::SetUp();
    NavMeshBuilder builder;
    builder.AddVertex(V(0, 0, 1));
    builder.AddVertex(V(4, 0, 1));
    builder.AddVertex(V(0, 4, 1));
    builder.AddTriangle(0, 1, 2);
    mesh.reset(builder.Build(1));
    // A fatal failure in SetUp keeps the test body from running, so tests use tri and pool without
    // checks. Both point into the mesh.
    ASSERT_TRUE(mesh);
    tri = mesh->GetTriangle(0);
    pool = mesh->GetVertexPool();
  }
  std::unique_ptr<NavMesh> mesh;
  NavTriangle* tri = nullptr;
  VertexPool* pool = nullptr;
};

TEST_F(TriangleHelpers, InitAndReplaceCornerCountUsesPastSevenBits) {
  (*pool)[2].useCount = 127;  // a seven-bit count would wrap to unused here
  NavTriangle t;
  // Init clears the low five flag bits and keeps the upper three, so 0xFF becomes 0xE0.
  t.flags = 0xFF;
  t.Init(*pool, 0, 1, 2, 3, 4);
  EXPECT_EQ((*pool)[2].useCount, 128);
  EXPECT_EQ((*pool)[0].useCount, 2);
  EXPECT_EQ(t.flags, 0xE0);
  EXPECT_EQ(t.blocked, 3);
  EXPECT_EQ(t.area, 4);
  EXPECT_EQ(t.neighbours[1], kNoTriangle);
  EXPECT_TRUE(Near(t.centre, V(4.0f / 3, 4.0f / 3, 1)));
  const u32 v = pool->AddVertex(V(4, 4, 1), 0, false);
  // Returns the vertex that was replaced and moves one use from it to the new one; the centre
  // becomes the mean of (0, 0), (4, 0) and (4, 4).
  EXPECT_EQ(t.ReplaceCorner(2, static_cast<s32>(v), *pool), 2u);
  EXPECT_EQ((*pool)[2].useCount, 127);
  EXPECT_EQ((*pool)[v].useCount, 1);
  EXPECT_TRUE(Near(t.centre, V(8.0f / 3, 4.0f / 3, 1)));
  t.vertices[0] = -1;
  EXPECT_EQ(t.ReplaceCorner(0, 0, *pool), 0xFFFFu);
  (*pool)[1].useCount = 0;
  t.ReplaceCorner(1, 0, *pool);
  EXPECT_EQ((*pool)[1].useCount, 0);  // never below unused
}

TEST_F(TriangleHelpers, ExtentsCornersAndEdgePoints) {
  Vector4 half;
  tri->GetHalfExtents(&half, *pool);
  // Measured from the triangle's centre at (4/3, 4/3): the farthest corner is 8/3 away on each
  // axis, where half the bounds would be 2.
  EXPECT_TRUE(Near(half, V(8.0f / 3, 8.0f / 3, 0)));
  EXPECT_EQ(tri->GetNearestCorner(V(2, -1, 1), *pool), 0u);  // as far from corners 0 and 1
  EXPECT_EQ(tri->GetNearestCorner(V(3, 0, 1), *pool), 1u);
  Vector4 closest;
  // The result is the squared distance: (3, 3) to (2, 2) is 1 + 1 = 2.
  EXPECT_NEAR(tri->ClosestEdgePoint(&closest, V(3, 3, 1), *pool), 2.0f, 1e-5f);
  EXPECT_TRUE(Near(closest, V(2, 2, 1)));
}

TEST_F(TriangleHelpers, CrossedEdgesAndRays) {
  f32 alongEdge = -1, alongSegment = -1;
  // Through corner 1, where edges 0 and 1 meet: edge 0 answers.
  EXPECT_EQ(mesh->FindCrossedEdge(0, V(5, 1), V(3, -1), &alongEdge, &alongSegment), 0);
  // The segment from (5, 1) to (3, -1) meets corner 1 at its midpoint, which is the far end of
  // edge 0.
  EXPECT_NEAR(alongEdge, 1.0f, 1e-5f);
  EXPECT_NEAR(alongSegment, 0.5f, 1e-5f);
  EXPECT_EQ(mesh->FindCrossedEdge(0, V(1, 1), V(1.5f, 1), &alongEdge, &alongSegment), -1);
  EXPECT_EQ(mesh->FindCrossedEdge(7, V(5, 1), V(3, -1), &alongEdge, &alongSegment), -1);

  f32 t = -1;
  EXPECT_TRUE(tri->RayTest(*pool, V(0, 1, 3), &t, V(0, 0, -1), false));  // on the x bound
  EXPECT_NEAR(t, 2.0f, 1e-4f);
  EXPECT_FALSE(tri->RayTest(*pool, V(-0.001f, 1, 3), &t, V(0, 0, -1), false));
  EXPECT_EQ(t, 0.0f);
}

TEST_F(TriangleHelpers, SnapTowardCentreStepsAndStopsOnTheCentre) {
  NavTriangle t;
  // The height differs from the inputs so that a result taking the centre's z would fail. The
  // longer of x and y shrinks by one unit and the other in proportion: (5, 1) becomes (4, 0.8).
  t.centre = V(0, 0, 9);
  struct Case {
    Vector4 in, out;
  } cases[] = {
      {V(0.01f, 0, 2), V(0, 0, 2)},         // within 0.02: onto the centre
      {V(5, 1, 2), V(4, 0.8f, 2)},          // one unit along x
      {V(-3, -3, 2), V(-2, -2, 2)},         // a tie steps along y (and x by the same)
      {V(0.5f, 0.25f, 2), V(0, 0, 2)},      // nearer than one unit: stops on the centre
      {V(0.1f, -0.05f, 7), V(0, 0, 7)},
  };
  for (const Case& c : cases) {
    Vector4 out;
    t.SnapTowardCentre(c.in, &out);
    EXPECT_TRUE(Near(out, c.out)) << c.in.x << ", " << c.in.y;
  }
}

TEST(NavLinkEnds, CopyKeepsTheDestinationsHighLocationFlags) {
  NavLinkEnd source;
  source.pointA = V(1, 2, 3);
  source.pointB = V(4, 5, 6);
  source.triangle = MakeTriangleId(2, 9);
  source.locations[1].radius = 3.0f;
  source.locations[1].flags = 0xF3;
  NavLinkEnd copy;
  // The low four bits come from the source and the high four stay: 0xF3 copied onto 0x5C gives
  // 0x53.
  copy.locations[1].flags = 0x5C;
  copy = source;
  EXPECT_TRUE(Near(copy.pointA, source.pointA));
  EXPECT_TRUE(Near(copy.pointB, source.pointB));
  EXPECT_EQ(copy.triangle, source.triangle);
  EXPECT_EQ(copy.locations[1].radius, 3.0f);
  EXPECT_EQ(copy.locations[1].flags, 0x53);
}

}  // namespace navmeshtest

/*
 * Checks the spatial queries of a single navigation mesh: probes along a line, the
 * nearest-triangle fallback, radius and volume collection, open edges and hints. Tests build a
 * small mesh, register it with the manager through the fixture, and then query the mesh directly.
 * Expected ids are formed from the mesh's index, so registration comes before the query. On the
 * flat unit grid a triangle's number follows from its square, which lets answers be worked out by
 * hand. The last two tests compare instead with an unplaced copy of the same mesh and with a plain
 * scan over a random mesh's triangles.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "tovar/geometry/predicates.h"
#include "tovar/mesh/trianglepartitioner.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace navmeshqueriestest {

using namespace Tovar;

// The fourth component is 0 for positions and directions alike, and z defaults to 0 because the
// grids lie in that plane.
Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

::testing::AssertionResult Near(const Vector4& a, const Vector4& b, f32 tolerance = 1e-4f) {
  // Each axis is held to the tolerance on its own, and the fourth component is ignored. A NaN
  // coordinate fails, since no comparison with NaN is true.
  if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

// A probe straight down from the point, with the location's default lengths.
NavLocation Above(f32 x, f32 y, f32 z) { return NavLocation(V(x, y, z), V(0.0f, 0.0f, -1.0f), 2.0f, 0.5f); }

// Squares of side 1 from the origin, columns x rows; square (x, y) holds triangle
// 2 (y columns + x) below its diagonal and the next one above it, both counter-clockwise.
void AddGrid(NavMeshBuilder& builder, u32 columns, u32 rows) {
  // Vertices go in row by row, one more per row and per column than there are squares, because the
  // triangles below refer to them by insertion order.
  for (u32 y = 0; y <= rows; ++y)
    for (u32 x = 0; x <= columns; ++x) builder.AddVertex(V(f32(x), f32(y)));
  // With 4 columns a row has 5 vertices, so at(2, 1) is 1 * 5 + 2 = 7.
  const auto at = [&](u32 x, u32 y) { return static_cast<s32>(y * (columns + 1) + x); };
  for (u32 y = 0; y < rows; ++y) {
    for (u32 x = 0; x < columns; ++x) {
      // The last argument is the area type: 1 below the diagonal and 2 above it, which lets the
      // radius search pick out the upper triangles alone. The order of these two calls fixes the
      // numbering that GridTriangle relies on.
      builder.AddTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1), 1);
      builder.AddTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1), 2);
    }
  }
}

// Mirrors the insertion order of AddGrid, with the bool adding 0 or 1. GridTriangle(4, 1, 0, true)
// is 2 * (0 * 4 + 1) + 1 = 3.
u16 GridTriangle(u32 columns, u32 x, u32 y, bool upper) { return static_cast<u16>(2 * (y * columns + x) + upper); }

// Brings the library up and down around each test. The manager is fetched only after Initialize,
// and it is cleared before Shutdown so that the registered meshes go while the library is still
// running.
struct MeshQueries : ::testing::Test {
  void SetUp() override {
    Initialize(0, 0, 0, nullptr, 0, 0);
    manager = GetNavMeshManager();
    const Vector4 centre;
    manager->Init(&centre, 1500.0f);
  }
  void TearDown() override {
    manager->Clear();
    Shutdown();
  }
  // A builder mesh of surface type 1 registered with the manager (which owns it).
  NavMesh* Register(const NavMeshBuilder& builder, u64 id, u32 surface = 1) {
    // Build can yield null, which is passed on, so callers assert on the returned pointer before
    // using it.
    NavMesh* mesh = builder.Build(id);
    if (!mesh) return nullptr;
    mesh->SetSurfaceType(surface);
    // Ownership passes to the manager only when registration succeeds. After a refusal the mesh
    // still belongs to this function and has to be deleted here.
    if (!manager->RegisterNavMesh(mesh)) {
      delete mesh;
      return nullptr;
    }
    return mesh;
  }
  // The default id serves tests with a single grid. A test that registers further meshes gives
  // them other ids.
  NavMesh* Grid(u32 columns, u32 rows, u64 id = 1) {
    NavMeshBuilder builder;
    AddGrid(builder, columns, rows);
    return Register(builder, id);
  }
  NavMeshManager* manager = nullptr;
};

TEST_F(MeshQueries, AProbeStraightAboveATriangleFindsItAndItsPoint) {
  NavMesh* mesh = Grid(4, 4);
  ASSERT_NE(mesh, nullptr);
  LocateResult result;
  // In square (1, 0) the point is at (0.25, 0.5), where y exceeds x, so it lies above the diagonal
  // and the upper triangle, number 3, must answer.
  ASSERT_TRUE(mesh->FindTriangle(Above(1.25f, 0.5f, 0.3f), &result, false));
  EXPECT_EQ(result.triangle, MakeTriangleId(mesh->GetIndex(), GridTriangle(4, 1, 0, true)));
  EXPECT_TRUE(Near(result.localPoint, V(1.25f, 0.5f)));
  EXPECT_TRUE(Near(result.worldPoint, V(1.25f, 0.5f)));
  // The probe starts one direction length behind the position, at z 1.3, and meets the plane z = 0
  // after 1.3.
  EXPECT_NEAR(result.distance, 1.3f, 1e-5f) << "measured from position - direction";
  EXPECT_TRUE(result.hit);

  // Off the mesh, or beyond the probe's reach: nothing.
  EXPECT_FALSE(mesh->FindTriangle(Above(5.5f, 0.5f, 0.3f), &result, false));
  // The same result object held a triangle from the successful probe, so this shows that a miss
  // overwrites the id.
  EXPECT_EQ(result.triangle, kNoTriangle);
  EXPECT_FALSE(mesh->FindTriangle(Above(1.25f, 0.5f, 2.5f), &result, false));  // reaches z 0.5
  // The nearest search alone finds the triangle under a position without a probe.
  LocateResult nearest;
  // No probe is tested on this path, so the hit flag of the fresh result stays false even though
  // the triangle is the same one.
  ASSERT_TRUE(mesh->FindNearestTriangle(Above(1.25f, 0.5f, 0.3f), &nearest));
  EXPECT_EQ(nearest.triangle, MakeTriangleId(mesh->GetIndex(), GridTriangle(4, 1, 0, true)));
  EXPECT_FALSE(nearest.hit);
}

TEST_F(MeshQueries, ALaterCandidateReplacesAHitOnlyWhenCloserByMoreThanATenThousandth) {
  struct Case {
    f32 lift;
    u16 expected;
  } cases[] = {{0.00005f, 0}, {0.001f, 1}};
  for (const Case& c : cases) {
    NavMeshBuilder builder;
    // The first pass makes vertices 0 to 2 at z 0 and the second makes 3 to 5 at the lifted
    // height, matching the two triangles added below.
    for (f32 z : {0.0f, c.lift}) {
      builder.AddVertex(V(0.0f, 0.0f, z));
      builder.AddVertex(V(2.0f, 0.0f, z));
      builder.AddVertex(V(0.0f, 2.0f, z));
    }
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(3, 4, 5);
    // The ids become 10 and 11, because the mesh of the first case is still registered when the
    // second is added.
    NavMesh* mesh = Register(builder, 10 + c.expected);
    ASSERT_NE(mesh, nullptr);
    LocateResult result;
    ASSERT_TRUE(mesh->FindTriangle(Above(0.5f, 0.5f, 0.5f), &result, false));
    EXPECT_EQ(TriangleIndexOf(result.triangle), c.expected) << "lift " << c.lift;
  }
}

// Six triangles meet at (2, 2), so several are equally good answers and the order of the
// candidates decides. The test reads that order from the mesh rather than assuming it, then
// expects the query to agree.
TEST_F(MeshQueries, ProbesThroughAndFromASharedVertexAnswerTheFirstCandidate) {
  NavMesh* mesh = Grid(4, 4);
  ASSERT_NE(mesh, nullptr);
  // The candidates in partitioner order, as the probe gathers them.
  NavLocation q;
  // Gathering and ray testing work on a location in mesh space, so the query is converted first.
  ASSERT_TRUE(mesh->ToLocalQuery(Above(2.0f, 2.0f, 0.5f), &q));
  Array<u16> candidates;
  mesh->GatherCandidateTriangles(true, q, candidates);
  // 0xFFFF marks a triangle not found yet, and the loop replaces it only once, so both variables
  // keep the earliest match.
  u16 firstHit = 0xFFFF, firstWithVertex = 0xFFFF;
  for (u16 c : candidates) {
    f32 t = 0.0f;
    const NavTriangle& tri = *mesh->GetTriangle(c);
    // The check of firstHit comes before the ray test, so later candidates are neither tested nor
    // able to replace the first.
    if (firstHit == 0xFFFF && tri.RayTest(*mesh->GetVertexPool(), q.position, &t, q.direction, false)) firstHit = c;
    // Comparing floats exactly works here because grid vertices are whole numbers stored unchanged
    // in an unplaced mesh.
    for (s32 v : tri.vertices)
      if (firstWithVertex == 0xFFFF && mesh->GetVertex(v).x == 2.0f && mesh->GetVertex(v).y == 2.0f)
        firstWithVertex = c;
  }
  ASSERT_NE(firstHit, 0xFFFF);
  LocateResult result;
  ASSERT_TRUE(mesh->FindTriangle(Above(2.0f, 2.0f, 0.5f), &result, false));
  EXPECT_EQ(TriangleIndexOf(result.triangle), firstHit);
  EXPECT_TRUE(Near(result.localPoint, V(2.0f, 2.0f)));

  // A position on the vertex itself (no back length): the first candidate with that corner.
  NavLocation on = Above(2.0f, 2.0f, 0.0f);
  // With no back length the probe begins on the mesh's plane instead of above it, which turns the
  // question from crossing a triangle into touching a corner.
  on.backLength = 0.0f;
  ASSERT_TRUE(mesh->FindTriangle(on, &result, false));
  EXPECT_EQ(TriangleIndexOf(result.triangle), firstWithVertex);
  // Compared exactly, not within a tolerance: the answer must be the corner's own coordinates,
  // without rounding from an intersection.
  EXPECT_EQ(result.localPoint.x, 2.0f);
  EXPECT_EQ(result.localPoint.y, 2.0f);
  EXPECT_EQ(result.localPoint.z, 0.0f);
}

TEST_F(MeshQueries, BackfacesAndMinimumHeightsRefuseTheProbesAnswer) {
  NavMesh* mesh = Grid(2, 2);
  ASSERT_NE(mesh, nullptr);
  // From below, travelling along the triangles' upward normal.
  NavLocation up(V(0.7f, 0.4f, -0.3f), V(0.0f, 0.0f, 1.0f), 2.0f, 0.5f);
  LocateResult result;
  // Without the flag a triangle can be hit from either side, so the same probe succeeds here and
  // fails once kRejectBackface is set.
  EXPECT_TRUE(mesh->FindTriangle(up, &result, false));
  up.flags |= NavLocation::kRejectBackface;
  EXPECT_FALSE(mesh->FindTriangle(up, &result, false));

  // Both heights are within the probe's length of 2, so only minimumHeight can tell them apart: a
  // hit 1.5 away exceeds 1.0 and is refused, one 0.5 away is accepted.
  struct Case {
    f32 z;
    bool found;
  } cases[] = {{1.5f, false}, {0.5f, true}};
  for (const Case& c : cases) {
    NavLocation high = Above(0.7f, 0.4f, c.z);
    // Starting the probe at the position itself makes the case's z equal to the distance travelled
    // to the mesh.
    high.backLength = 0.0f;
    high.minimumHeight = 1.0f;
    EXPECT_EQ(mesh->FindTriangle(high, &result, false), c.found) << "centre " << c.z << " below";
  }
}

TEST_F(MeshQueries, AMissFallsBackToTheNearestCandidateWithinTheRadius) {
  NavMesh* mesh = Grid(4, 4);
  ASSERT_NE(mesh, nullptr);
  // This is triangle 2 * (2 * 4 + 3) = 22, with corners (3, 2), (4, 2) and (4, 3); edge 1 joins
  // the last two.
  const u16 edgeTriangle = GridTriangle(4, 3, 2, false);  // its edge 1 runs along x = 4
  LocateResult result;
  // Set beforehand so the test can tell a flag left untouched from one written as false.
  result.hit = true;
  // The probe passes 0.3 outside the outline, so it hits nothing, yet the edge is within the
  // radius of 0.5 and the last argument allows the fallback.
  ASSERT_TRUE(mesh->FindTriangle(Above(4.3f, 2.5f, 0.5f), &result, true));
  EXPECT_EQ(TriangleIndexOf(result.triangle), edgeTriangle);
  EXPECT_TRUE(result.hit) << "the hit flag is left as it was";
  // The edge point (4, 2.5) pulled 0.02 toward the centre.
  const Vector4 centre = mesh->GetTriangle(edgeTriangle)->centre;
  // Dividing by the length of this vector makes the inward step 0.02 whatever the distance to the
  // centre is.
  const Vector4 toCentre = Subtract(centre, V(4.0f, 2.5f));
  EXPECT_TRUE(Near(result.localPoint, MultiplyAdd(V(4.0f, 2.5f), toCentre, 0.02f / std::sqrt(Dot(toCentre, toCentre))),
                   1e-5f));
  // The pull leaves the point strictly inside the triangle's edge rather than on the outline.
  EXPECT_LT(result.localPoint.x, 4.0f);

  result.hit = false;
  EXPECT_FALSE(mesh->FindTriangle(Above(4.3f, 2.5f, 0.5f), &result, false)) << "without allow nearest";
  // 0.6 from the probe's segment with a radius of 0.5: refused.
  EXPECT_FALSE(mesh->FindTriangle(Above(4.58f, 2.5f, 0.5f), &result, true));
  EXPECT_FALSE(result.hit);
}

// The three corners tie at distance 5 from the query point, but their offsets differ: (3, 4), (4,
// 3) and (0, 5). The extents therefore show which corner was used.
TEST_F(MeshQueries, CornerZeroSizesTheNearestSearchOnATie) {
  NavMeshBuilder builder;
  // Corners 5 from the origin; a far speck deepens the partitioner.
  builder.AddVertex(V(3.0f, 4.0f));
  builder.AddVertex(V(-4.0f, 3.0f));
  builder.AddVertex(V(0.0f, -5.0f));
  builder.AddVertex(V(60.0f, 60.0f));
  builder.AddVertex(V(60.5f, 60.0f));
  builder.AddVertex(V(60.0f, 60.5f));
  builder.AddTriangle(0, 1, 2);
  builder.AddTriangle(3, 4, 5);
  NavMesh* mesh = Register(builder, 4);
  ASSERT_NE(mesh, nullptr);
  NavLocation q;
  ASSERT_TRUE(mesh->ToLocalQuery(Above(0.0f, 0.0f, 0.0f), &q));
  // Written again after the conversion so the position is exactly the origin and the three
  // distances really tie.
  q.position = V(0.0f, 0.0f, 0.0f);
  u16 start = 0xFFFF;
  const TrianglePartitionerNode* node = mesh->FindStartCell(q, &start);
  ASSERT_NE(node, nullptr);
  // The search must begin at the large triangle, not the speck, for its corners to set the extent.
  ASSERT_EQ(start, 0);
  f32 ex = 0.0f, ey = 0.0f;
  // A negative radius sets no limit, so the offsets of corner 0 come through as they are.
  mesh->ComputeSearchExtent(start, q, node, -1.0f, &ex, &ey);
  EXPECT_EQ(ex, 3.0f);
  EXPECT_EQ(ey, 4.0f);
  // With a radius of 0.5 both extents become 0.5 in place of 3 and 4.
  mesh->ComputeSearchExtent(start, q, node, 0.5f, &ex, &ey);
  EXPECT_EQ(ex, 0.5f);
  EXPECT_EQ(ey, 0.5f);
}

TEST_F(MeshQueries, InactiveMeshesAndTheRadiusSearch) {
  NavMesh* mesh = Grid(2, 2);
  ASSERT_NE(mesh, nullptr);
  mesh->SetActive(false);
  LocateResult result;
  // The point lies over the mesh and the fallback is allowed, so being inactive is the only reason
  // for the refusal.
  EXPECT_FALSE(mesh->FindTriangle(Above(0.5f, 0.4f, 0.3f), &result, true));
  NavLocation location = Above(0.5f, 0.4f, 0.3f);
  location.flags |= NavLocation::kInactiveMesh;
  EXPECT_TRUE(mesh->FindTriangle(location, &result, false));
  // The fixture registered the mesh with surface type 1. The flag that admits inactive meshes does
  // not lift the surface check.
  location.surface = 2;  // another surface
  EXPECT_FALSE(mesh->FindTriangle(location, &result, false));

  // The radius search looks at neither the active byte nor the surface.
  Array<u32> out;
  // The mesh is still inactive here. Of the eight triangles, the lower one of square (1, 0) and
  // the upper one of square (0, 1) do not touch (1, 1), which leaves six.
  NavLocation around(V(1.0f, 1.0f, 0.0f), V(0.0f, 0.0f, -1.0f), 2.0f, 0.1f);
  ASSERT_TRUE(mesh->CollectTrianglesInRadius(around, out));
  EXPECT_EQ(out.Count(), 6u) << "every triangle at the middle vertex";
  around.areaType = 2;  // the upper triangles only
  // The search appends, so the six earlier ids have to go before the next count.
  out.ClearAndFree();
  ASSERT_TRUE(mesh->CollectTrianglesInRadius(around, out));
  EXPECT_EQ(out.Count(), 3u);
  // Into a non-empty array: true even when nothing is added.
  around.position = V(9.0f, 9.0f);
  EXPECT_TRUE(mesh->CollectTrianglesInRadius(around, out));
  EXPECT_EQ(out.Count(), 3u);
  // The same search with an empty array returns false: the return value tells whether the array
  // holds anything afterwards, not whether this call added something.
  Array<u32> empty;
  EXPECT_FALSE(mesh->CollectTrianglesInRadius(around, empty));
}

TEST_F(MeshQueries, OpenEdgesByMaskRadiusAndVolume) {
  NavMesh* mesh = Grid(2, 2);
  ASSERT_NE(mesh, nullptr);
  Array<OpenEdge> edges;
  // A mask of 0 selects nothing, even though the grid has open edges.
  mesh->CollectOpenEdges(edges, 0);
  EXPECT_EQ(edges.Count(), 0u);
  mesh->CollectOpenEdges(edges, 0xFF);
  EXPECT_EQ(edges.Count(), 8u) << "the grid's outline";
  for (const OpenEdge& e : edges) {
    // An edge counts as open when the triangle has no neighbour across it, and the reported start
    // must be the position of the reported start vertex.
    EXPECT_EQ(mesh->GetTriangle(TriangleIndexOf(e.triangle))->neighbours[e.edge], kNoTriangle);
    EXPECT_TRUE(Near(e.start, mesh->GetVertex(static_cast<s32>(e.startVertex))));
  }

  // Near (0, 1): the two outline edges on x = 0 meeting there.
  edges.ClearAndFree();
  // Both edges on x = 0 are 0.1 away, within the radius of 0.3, while the outline edges on y = 0
  // and y = 2 are 1.0 away.
  ASSERT_TRUE(mesh->CollectOpenEdgesAt(NavLocation(V(0.1f, 1.0f), V(0.0f, 0.0f, -1.0f), 2.0f, 0.3f), edges));
  EXPECT_EQ(edges.Count(), 2u);
  for (const OpenEdge& e : edges) {
    EXPECT_EQ(e.start.x, 0.0f);
    EXPECT_EQ(e.end.x, 0.0f);
  }

  // A box over the bottom row's middle: the bottom edges of both squares.
  QueryVolume volume;
  // The box reaches below y = 0 so that it straddles the outline, and its z range takes in the
  // flat mesh. The first square's upper triangle needs y >= x, which the box, with x from 0.5 and
  // y up to 0.3, never meets.
  volume.SetBox(AxisAlignedBox{V(0.5f, -0.1f, -1.0f), V(1.5f, 0.3f, 1.0f), true});
  edges.ClearAndFree();
  ASSERT_TRUE(mesh->CollectOpenEdgesInVolume(volume, edges));
  EXPECT_EQ(edges.Count(), 2u);
  Array<u32> triangles;
  ASSERT_TRUE(mesh->CollectTrianglesInVolume(volume, triangles));
  // The lower triangles of both bottom squares, and the second square's upper one, which
  // reaches down to (1, 0).
  EXPECT_EQ(triangles.Count(), 3u);
}

TEST_F(MeshQueries, HintsAndTheirNeighboursAreTriedFirst) {
  NavMesh* mesh = Grid(4, 1);
  ASSERT_NE(mesh, nullptr);
  NavLocation location = Above(2.7f, 0.2f, 0.3f);
  const NavTriangleId expected = MakeTriangleId(mesh->GetIndex(), GridTriangle(4, 2, 0, false));
  LocateResult result;
  // The hint itself, then a hint next to the answer.
  for (u16 hint : {GridTriangle(4, 2, 0, false), GridTriangle(4, 2, 0, true), u16(0x7000)}) {
    // The third hint, 0x7000, is far past the grid's 8 triangles. It must be passed over and the
    // ordinary search must still find the answer.
    location.hint = MakeTriangleId(mesh->GetIndex(), hint);
    ASSERT_TRUE(mesh->FindTriangle(location, &result, false)) << hint;
    EXPECT_EQ(result.triangle, expected) << hint;
    EXPECT_TRUE(Near(result.localPoint, V(2.7f, 0.2f)));
  }

  // A second mesh over x 4 to 5, reached across an external edge of triangle 7.
  NavMeshBuilder builder;
  builder.AddVertex(V(4.0f, 0.0f));
  builder.AddVertex(V(5.0f, 0.0f));
  builder.AddVertex(V(4.0f, 1.0f));
  builder.AddTriangle(0, 1, 2);
  NavMesh* other = Register(builder, 2);
  ASSERT_NE(other, nullptr);
  // Triangle 2 * 3 = 6, with corners (3, 0), (4, 0) and (4, 1), so its edge 1 faces the second
  // mesh.
  const u16 last = GridTriangle(4, 3, 0, false);  // its edge 1 runs along x = 4
  ASSERT_EQ(mesh->GetTriangle(last)->neighbours[1], kNoTriangle);
  // The point is outside the grid but inside the other mesh's triangle, as 0.2 + 0.3 is less than
  // 1. The call is made on the grid mesh, so only the hint's neighbour link can lead there.
  NavLocation beyond = Above(4.2f, 0.3f, 0.3f);
  beyond.hint = MakeTriangleId(mesh->GetIndex(), last);
  mesh->SetNeighbour(last, 1, other->GetIndex(), 0);
  ASSERT_TRUE(mesh->FindTriangle(beyond, &result, false));
  EXPECT_EQ(result.triangle, MakeTriangleId(other->GetIndex(), 0));
  // A neighbour word naming a triangle past that mesh's count is no neighbour.
  mesh->SetNeighbour(last, 1, other->GetIndex(), 5);
  EXPECT_FALSE(mesh->FindTriangle(beyond, &result, false));
  // Nor is one in an inactive mesh.
  mesh->SetNeighbour(last, 1, other->GetIndex(), 0);
  other->SetActive(false);
  EXPECT_FALSE(mesh->FindTriangle(beyond, &result, false));
}

TEST_F(MeshQueries, APlacedMeshAnswersInTheWorldWhatItsUnplacedCopyAnswersInMeshSpace) {
  NavMeshBuilder builder;
  AddGrid(builder, 3, 3);
  NavMesh* flat = Register(builder, 1, 1);
  // Both meshes come from one builder, so triangle numbers match, while separate ids and surface
  // types keep them apart.
  NavMesh* placed = Register(builder, 2, 2);
  ASSERT_NE(flat, nullptr);
  ASSERT_NE(placed, nullptr);
  Matrix44 m = AxisAngle(V(0.0f, 0.0f, 1.0f), 0.6f);
  // The translation is the last row of the matrix, written after the rotation of 0.6 radians about
  // z.
  m.rows[3] = {10.0f, -4.0f, 2.0f, 1.0f};
  placed->SetLocalTransform(m);
  ASSERT_TRUE(placed->IsPlaced());

  std::mt19937 random(3);
  // The range stops 0.05 short of the 3 x 3 outline, so each probe has a triangle under it.
  std::uniform_real_distribution<f32> coordinate(0.05f, 2.95f);
  for (u32 i = 0; i < 40; ++i) {
    const Vector4 local = V(coordinate(random), coordinate(random), 0.4f);
    LocateResult inMesh, inWorld;
    NavLocation probe = Above(local.x, local.y, local.z);
    probe.surface = 1;
    ASSERT_TRUE(flat->FindTriangle(probe, &inMesh, false));
    // Turning about z leaves the downward direction unchanged, so this is the flat mesh's probe
    // moved into the world.
    probe = NavLocation(TransformPoint(m, local), V(0.0f, 0.0f, -1.0f), 2.0f, 0.5f);
    probe.surface = 2;
    ASSERT_TRUE(placed->FindTriangle(probe, &inWorld, false));
    EXPECT_EQ(TriangleIndexOf(inWorld.triangle), TriangleIndexOf(inMesh.triangle));
    EXPECT_TRUE(Near(inWorld.localPoint, inMesh.localPoint));
    EXPECT_TRUE(Near(inWorld.worldPoint, TransformPoint(m, inMesh.localPoint)));
  }

  // A world box over the turned mesh's first square finds its triangles there.
  QueryVolume volume;
  AxisAlignedBox box;
  // The two corners lie on the square's diagonal, which both of its triangles share, so any box
  // holding them touches triangles 0 and 1.
  box.Add(TransformPoint(m, V(0.4f, 0.4f, -0.5f)));
  box.Add(TransformPoint(m, V(0.6f, 0.6f, 0.5f)));
  volume.SetBox(box);
  Array<u32> triangles;
  ASSERT_TRUE(placed->CollectTrianglesInVolume(volume, triangles));
  // The box may catch other triangles too, so the test asks only for these two and ignores order.
  const std::set<u32> found(triangles.begin(), triangles.end());
  EXPECT_TRUE(found.count(MakeTriangleId(placed->GetIndex(), 0)));
  EXPECT_TRUE(found.count(MakeTriangleId(placed->GetIndex(), 1)));

  // Without an inverse there is no mesh space to search in.
  placed->SetLocalTransform(Matrix44{});
  LocateResult result;
  NavLocation probe = NavLocation(TransformPoint(m, V(1.5f, 1.5f, 0.4f)), V(0.0f, 0.0f, -1.0f), 2.0f, 0.5f);
  // Allowing the nearest triangle does not help, because that search needs the position in mesh
  // space as well.
  EXPECT_FALSE(placed->FindTriangle(probe, &result, true));
  triangles.ClearAndFree();
  EXPECT_FALSE(placed->CollectTrianglesInVolume(volume, triangles));
  Array<OpenEdge> edges;
  EXPECT_FALSE(placed->CollectOpenEdgesInVolume(volume, edges));
}

TEST_F(MeshQueries, AVerticalProbeFindsATriangleUnderEveryPointOfARandomMesh) {
  // The fixed seed repeats the same meshes and points on each run, so a reported round and
  // position can be reproduced.
  std::mt19937 random(17);
  // The coordinates reach 0.5 past the nominal 0 to 8 grid, so some probes are meant to miss.
  std::uniform_real_distribution<f32> jitter(-0.3f, 0.3f), height(0.0f, 1.0f), coordinate(-0.5f, 8.5f);
  for (u32 round = 0; round < 6; ++round) {
    // A jittered 8 x 8 grid with random heights and a few squares left out.
    NavMeshBuilder builder;
    for (u32 y = 0; y <= 8; ++y)
      for (u32 x = 0; x <= 8; ++x)
        builder.AddVertex(V(f32(x) + jitter(random), f32(y) + jitter(random), height(random)));
    for (u32 y = 0; y < 8; ++y) {
      for (u32 x = 0; x < 8; ++x) {
        if (random() % 7 == 0) continue;
        // Rows hold 9 vertices, so a square's corners are a, a + 1, a + 10 and a + 9. Square (2,
        // 1) has a = 11 and corners 11, 12, 21 and 20.
        const s32 a = static_cast<s32>(y * 9 + x);
        builder.AddTriangle(a, a + 1, a + 10);
        builder.AddTriangle(a, a + 10, a + 9);
      }
    }
    NavMesh* mesh = Register(builder, 100 + round);
    ASSERT_NE(mesh, nullptr);
    for (u32 i = 0; i < 200; ++i) {
      const f32 x = coordinate(random), y = coordinate(random);
      bool inside = false;
      // A plain scan over all triangles, seen from above, gives the reference answer without the
      // partitioner.
      for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
        Vector4 p[3];
        mesh->GetTriangleCorners(t, p, false);
        // The negative tolerance shrinks each triangle, so only points clearly inside oblige the
        // query to find something. Points close to an edge may go either way.
        inside = inside || PointInTriangle(V(p[0].x, p[0].y), V(p[1].x, p[1].y), V(p[2].x, p[2].y), V(x, y), -1e-3f);
      }
      LocateResult result;
      // Starting at z 3 with length 10, the probe covers the whole height range of 0 to 1.
      NavLocation probe(V(x, y, 3.0f), V(0.0f, 0.0f, -1.0f), 10.0f, 0.5f);
      const bool found = mesh->FindTriangle(probe, &result, false);
      if (inside) {
        EXPECT_TRUE(found) << "round " << round << " at (" << x << ", " << y << ")";
      }
      if (!found) continue;
      Vector4 p[3];
      mesh->GetTriangleCorners(TriangleIndexOf(result.triangle), p, false);
      // Here the tolerance is positive and widens the triangle, so a hit on an edge is not
      // rejected for rounding.
      EXPECT_TRUE(PointInTriangle(V(p[0].x, p[0].y), V(p[1].x, p[1].y), V(p[2].x, p[2].y), V(x, y), 1e-3f))
          << "round " << round << " at (" << x << ", " << y << ")";
    }
    // Each round removes its own mesh, so random meshes do not pile up over the loop.
    manager->DestroyNavMesh(100 + round, false);
  }
}

}  // namespace navmeshqueriestest

/*
 * Checks how the pathfinder turns a corridor of triangles and links into path points, comparing
 * points, length, link ids and surface types with values worked out by hand or by an independent
 * reference. Each test builds meshes of unit squares, registers them, then gets a corridor either
 * by listing its entries by hand or from a path search. The corridor goes through the Smooth
 * helpers, which leave their result in the fixture's shared point array for the test to read.
 * Registration has to come before triangle ids are asked for, since a grid learns its mesh index
 * only then. The last test repeats the check on random meshes with holes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tovar/geometry/predicates.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace smoothingtest {

using namespace Tovar;

// Filled by the callback that SetUp installs. That lambda captures nothing, so the messages must
// land in an object with static storage; SetUp empties it so that a test sees only its own.
std::vector<std::pair<u32, std::string>> g_Log;

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

// A grid of w x h unit squares from the origin; square (i, j) holds the lower triangle
// (i, j), (i + 1, j), (i + 1, j + 1) and then the upper one (i, j), (i + 1, j + 1), (i, j + 1).
// Squares in holes are left out.
struct Grid {
  // Width of the last Build; At needs it to turn (i, j) into a row-by-row index.
  u32 w = 0;
  // Stays 0 until the fixture's Add copies in the index of the registered mesh. With two meshes,
  // ids taken from the second grid before that would name the wrong mesh.
  u16 mesh = 0;
  // Index of each square's lower triangle, the upper one being one more, or -1 for a hole. At must
  // not be asked for a hole, as the -1 would be cast into a meaningless index.
  std::vector<s32> first;
  // Holes take no triangle numbers, so the indices close up behind them: 5 x 1 squares without (2,
  // 0) give first = 0, 2, -1, 4, 6, and At(3, 0, 1) is triangle 5. This relies on the builder
  // keeping triangles in the order they were added.
  NavMesh* Build(u32 width, u32 height, const std::set<std::pair<u32, u32>>& holes = {}, u64 id = 1) {
    w = width;
    NavMeshBuilder builder;
    for (u32 j = 0; j <= height; ++j)
      for (u32 i = 0; i <= width; ++i) builder.AddVertex(V(static_cast<f32>(i), static_cast<f32>(j)));
    first.assign(width * height, -1);
    s32 next = 0;
    for (u32 j = 0; j < height; ++j)
      for (u32 i = 0; i < width; ++i) {
        if (holes.count({i, j})) continue;
        // Vertices are added for holes too, so a corner's index depends on its position alone.
        // With width 5, square (3, 0) has v00 = 3, v10 = 4, v01 = 9 and v11 = 10.
        const s32 v00 = static_cast<s32>(j * (width + 1) + i), v10 = v00 + 1;
        const s32 v01 = v00 + static_cast<s32>(width + 1), v11 = v01 + 1;
        builder.AddTriangle(v00, v10, v11);
        builder.AddTriangle(v00, v11, v01);
        first[j * width + i] = next;
        next += 2;
      }
    return builder.Build(id);
  }
  NavTriangleId At(u32 i, u32 j, u32 k = 0) const {
    return MakeTriangleId(mesh, static_cast<u16>(first[j * w + i] + static_cast<s32>(k)));
  }
  // The triangles a unit strip along x (height 1) is crossed through, from square a to b.
  std::vector<NavTriangleId> Strip(u32 a, u32 b) const {
    std::vector<NavTriangleId> out;
    for (u32 i = a; i <= b; ++i) {
      // Going toward +x, a square is entered over its left edge, which belongs to the upper
      // triangle, and left over its right edge, which belongs to the lower one. The first square
      // contributes only its lower triangle, so Strip(0, 1) is lower 0, upper 1, lower 1.
      if (i != a) out.push_back(At(i, 0, 1));
      out.push_back(At(i, 0, 0));
    }
    return out;
  }
};

PathCorridorEntry Tri(NavTriangleId t) {
  PathCorridorEntry e;
  e.triangle = t;
  return e;
}

// The entry names the triangle the link leaves from, not the one it arrives on. In a corridor it
// therefore follows a plain entry for the same triangle and precedes the arrival triangle.
PathCorridorEntry LinkEntry(NavTriangleId from, u64 link) {
  PathCorridorEntry e;
  e.triangle = from;
  e.link = link;
  e.linkFlag = 1;
  return e;
}

// Compares x and y only; z is left unchecked. A tolerance of 0 demands the exact coordinates.
void ExpectAt(const Vector4& p, f32 x, f32 y, f32 tolerance = 1e-5f) {
  EXPECT_NEAR(p.x, x, tolerance);
  EXPECT_NEAR(p.y, y, tolerance);
}

struct Smoothing : ::testing::Test {
  void SetUp() override {
    g_Log.clear();
    // Installed before Initialize so that messages logged during start-up are caught as well.
    SetLogCallback([](u32 code, const char* text) { g_Log.emplace_back(code, text); });
    Initialize(0, 0, 0, nullptr, 0, 0);
    // Fetched again on each SetUp, because some tests tear the library down and start it again in
    // their body, which would leave older pointers stale.
    manager = GetNavMeshManager();
    pathfinder = GetPathfinder();
    const Vector4 centre;
    manager->Init(&centre, 1500.0f);
  }
  void TearDown() override {
    // The fixture object outlives Shutdown, so the array's memory is released here while the
    // library is still up.
    points.ClearAndFree();
    if (NavMeshManager* current = GetNavMeshManager()) current->Clear();
    Shutdown();
    SetLogCallback(nullptr);
  }
  NavMesh* Add(Grid& grid, NavMesh* mesh, u32 surface = 1) {
    EXPECT_NE(mesh, nullptr);
    mesh->SetSurfaceType(surface);
    EXPECT_TRUE(manager->RegisterNavMesh(mesh));
    // The index is read after registration, when the mesh has its place in the manager.
    grid.mesh = mesh->GetIndex();
    return mesh;
  }
  // A link whose ends are given in their meshes' spaces, on the triangles given; its id.
  u64 AddLink(u32 kind, u64 type, NavTriangleId from, const Vector4& a0, const Vector4& a1, NavTriangleId to,
              const Vector4& b0, const Vector4& b1) {
    NavLocation locations[4];
    if (kind == kNavLinkEdge) {
      const Vector4 at[4] = {a0, a1, b0, b1};
      for (u32 i = 0; i < 4; ++i) {
        locations[i].position = at[i];
        locations[i].hint = i < 2 ? from : to;
      }
    } else {
      // A point link fills only the first two slots, one per end; a1 and b1 are ignored. An edge
      // link uses all four, slots 0 and 1 for the leaving edge and 2 and 3 for the arriving one.
      locations[0].position = a0;
      locations[0].hint = from;
      locations[1].position = b0;
      locations[1].hint = to;
    }
    NavLinkDesc desc(0, kind, type, 0, locations, 7);
    if (kind == kNavLinkEdge) {
      // The edge given as it is (points already in their meshes' spaces), on the triangles
      // given: registered straight with the link registry, as the edge-link builder would
      // after finding these pieces.
      NavLinkEnd ends[2];
      for (u32 e = 0; e < 2; ++e) {
        ends[e].pointA = locations[2 * e].position;
        ends[e].pointB = locations[2 * e + 1].position;
        ends[e].locations[0] = locations[2 * e];
        ends[e].locations[1] = locations[2 * e + 1];
        ends[e].triangle = e == 0 ? from : to;
      }
      GlobalNavLinksManager* links = GetGlobalNavLinksManager();
      const NavLink* made = links ? links->RegisterLink(0xFFFF, 0x0000000100000001ull + m_NextEdgeId++, ends, desc)
                                  : nullptr;
      EXPECT_NE(made, nullptr);
      return made ? made->id : kNoLinkId;
    }
    EXPECT_TRUE(manager->AddNavLink(desc, false, nullptr));
    const Array<NavLink*>* out = nullptr;
    // The 7 matches the last argument of the description above, and the newest link is taken to be
    // the last in that client's list.
    const u32 n = manager->GetNavLinksOfClient(0, 7, &out);
    return n && out ? (*out)[n - 1]->id : kNoLinkId;
  }
  // Keeps the ids of edge links distinct. SetUp does not reset it, so a test that restarts the
  // library in a loop goes on counting.
  u64 m_NextEdgeId = 0;
  // Local and world positions are set equal, which holds only for meshes without a transform; a
  // caller with a placed mesh must correct the world position afterwards. The entries must not be
  // empty, since the end triangles come from the first and last.
  static void Fill(Path& path, const std::vector<PathCorridorEntry>& entries, const Vector4& from, const Vector4& to) {
    path.corridor.Resize(0);
    for (const PathCorridorEntry& e : entries) path.corridor.PushBack(e);
    path.sourceLocal = path.sourceWorld = from;
    path.destinationLocal = path.destinationWorld = to;
    path.sourceTriangle = entries.front().triangle;
    path.destinationTriangle = entries.back().triangle;
  }
  bool Smooth(const std::vector<PathCorridorEntry>& entries, const Vector4& from, const Vector4& to,
              f32* length = nullptr) {
    Path path;
    Fill(path, entries, from, to);
    return Smooth(path, length);
  }
  bool Smooth(const Path& path, f32* length = nullptr) {
    f32 scratch = -1.0f;
    return pathfinder->SmoothPath(&path, points, length ? length : &scratch);
  }

  NavMeshManager* manager = nullptr;
  Pathfinder* pathfinder = nullptr;
  Array<PathPoint> points;
};

TEST_F(Smoothing, OneTriangleGivesStartAndEndOrTheStartAlone) {
  Grid grid;
  Add(grid, grid.Build(2, 1));
  const NavTriangleId t = grid.At(0, 0);
  f32 length = -1.0f;
  ASSERT_TRUE(Smooth({Tri(t)}, V(0.5f, 0.1f), V(0.9f, 0.4f), &length));
  ASSERT_EQ(points.Count(), 2u);
  ExpectAt(points[0].position, 0.5f, 0.1f);
  ExpectAt(points[1].position, 0.9f, 0.4f);
  EXPECT_EQ(points[1].triangle, t);
  EXPECT_NEAR(length, 0.5f, 1e-6f);

  // The ends are 5e-7 apart, still different as floats, yet they merge into one point and the
  // length is exactly 0.
  ASSERT_TRUE(Smooth({Tri(t)}, V(0.5f, 0.1f), V(0.5f + 5e-7f, 0.1f), &length));
  ASSERT_EQ(points.Count(), 1u);
  EXPECT_EQ(length, 0.0f);
  // Not placed: no actor, surface 1.
  EXPECT_EQ(points[0].actorId, -1);
  EXPECT_EQ(points[0].surfaceType, 1u);

  // An empty corridor gives no points; no path is a failure.
  Path empty;
  EXPECT_TRUE(pathfinder->SmoothPath(&empty, points, &length));
  EXPECT_EQ(points.Count(), 0u);
  EXPECT_FALSE(pathfinder->SmoothPath(nullptr, points, &length));
}

TEST_F(Smoothing, AStraightCorridorGivesOnlyItsEnds) {
  Grid grid;
  Add(grid, grid.Build(10, 1));
  std::vector<PathCorridorEntry> entries;
  // Nineteen triangles are crossed, but the line from (0.5, 0.2) to (9.5, 0.8) stays inside the
  // strip, so no portal adds a point.
  for (NavTriangleId t : grid.Strip(0, 9)) entries.push_back(Tri(t));
  f32 length = 0.0f;
  ASSERT_TRUE(Smooth(entries, V(0.5f, 0.2f), V(9.5f, 0.8f), &length));
  ASSERT_EQ(points.Count(), 2u);
  ExpectAt(points[1].position, 9.5f, 0.8f);
  EXPECT_NEAR(length, std::sqrt(81.0f + 0.36f), 1e-4f);
}

// Squares (0,0), (0,1) and (1,1) only: the way from the first to the last turns about (1,1).
TEST_F(Smoothing, ACornerOnAFunnelSideCountsAsCrossingIt) {
  Grid grid;
  Add(grid, grid.Build(2, 2, {{1, 0}}));
  struct Case {
    f32 endY;
    u32 count;
  };
  // The straight line meets (1,1) exactly, passes below it (through the hole) or above it.
  for (const Case& c : {Case{1.5f, 3}, Case{1.45f, 3}, Case{1.55f, 2}}) {
    SCOPED_TRACE(c.endY);
    PathRequest request;
    request.start.position = V(0.25f, 0.5f);
    request.end.position = V(1.75f, c.endY);
    Path path;
    ASSERT_EQ(pathfinder->ComputePath(request, &path, nullptr), u32(kPathFound));
    f32 length = 0.0f;
    ASSERT_TRUE(Smooth(path, &length));
    ASSERT_EQ(points.Count(), c.count);
    if (c.count == 3) ExpectAt(points[1].position, 1.0f, 1.0f, 0.0f);
    // With a turn, both legs are 0.75 wide (0.5625 squared); the first rises 0.5 to the corner and
    // the second the remaining dy - 0.5, for example 0.45 when endY is 1.45.
    const f32 dx = 1.5f, dy = c.endY - 0.5f;
    if (c.count == 2) EXPECT_NEAR(length, std::sqrt(dx * dx + dy * dy), 1e-5f);
    else EXPECT_NEAR(length, std::sqrt(0.5625f + 0.25f) + std::sqrt(0.5625f + (dy - 0.5f) * (dy - 0.5f)), 1e-5f);
  }
}

// A strip of five squares with the middle one missing; a point link jumps the gap.
struct PointLinkStrip : Smoothing {
  void SetUp() override {
    // The base SetUp has to run first, since registering the mesh and the link needs the manager
    // it fetches.
    Smoothing::SetUp();
    Add(grid, grid.Build(5, 1, {{2, 0}}));
    link = AddLink(kNavLinkPoint, 1, grid.At(1, 0), V(1.75f, 0.25f), Vector4(), grid.At(3, 0, 1), V(3.25f, 0.75f), Vector4());
  }
  // Gives six entries: three triangles up to the gap, the link at index 3, then two triangles
  // beyond it. The tests that insert or erase by position depend on these indices.
  std::vector<PathCorridorEntry> Entries(u64 id) {
    std::vector<PathCorridorEntry> e;
    for (NavTriangleId t : grid.Strip(0, 1)) e.push_back(Tri(t));
    e.push_back(LinkEntry(grid.At(1, 0), id));
    e.push_back(Tri(grid.At(3, 0, 1)));
    e.push_back(Tri(grid.At(3, 0, 0)));
    return e;
  }
  Grid grid;
  u64 link = kNoLinkId;
};

TEST_F(PointLinkStrip, ThePointBeforeTheLinkCarriesItAndTheFarEndFollows) {
  f32 length = 0.0f;
  ASSERT_TRUE(Smooth(Entries(link), V(0.5f, 0.1f), V(3.9f, 0.5f), &length));
  ASSERT_EQ(points.Count(), 4u);
  EXPECT_EQ(points[0].link, kNoLinkId);
  ExpectAt(points[1].position, 1.75f, 0.25f);
  EXPECT_EQ(points[1].link, link);
  EXPECT_EQ(points[1].triangle, grid.At(1, 0));
  ExpectAt(points[2].position, 3.25f, 0.75f);
  EXPECT_EQ(points[2].link, kNoLinkId);
  EXPECT_EQ(points[2].triangle, grid.At(3, 0, 1));
  ExpectAt(points[3].position, 3.9f, 0.5f);
  // The three terms are the walk to the link, the jump over the gap and the walk from its far end;
  // the jump counts toward the length like any other segment.
  const f32 expected = std::hypot(1.25f, 0.15f) + std::hypot(1.5f, 0.5f) + std::hypot(0.65f, 0.25f);
  EXPECT_NEAR(length, expected, 1e-5f);
  EXPECT_TRUE(g_Log.empty());
}

TEST_F(PointLinkStrip, MissingAndMalformedLinks) {
  // Missing while the sections are found: failure, no points.
  ASSERT_FALSE(Smooth(Entries(link + 100), V(0.5f, 0.1f), V(3.9f, 0.5f)));
  EXPECT_EQ(points.Count(), 0u);

  // Missing at a link entry reached after another link: logged, no exit point added.
  std::vector<PathCorridorEntry> e = Entries(link);
  // Index 4 is directly behind the valid link, so the sections are already under way when the
  // unknown id turns up. Smoothing still succeeds with the usual four points.
  e.insert(e.begin() + 4, LinkEntry(grid.At(1, 0), link + 100));
  ASSERT_TRUE(Smooth(e, V(0.5f, 0.1f), V(3.9f, 0.5f)));
  EXPECT_EQ(points.Count(), 4u);
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].first, 0x4A000008u);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Navlink [0x%016llX] not found", static_cast<unsigned long long>(link + 100));
  EXPECT_NE(g_Log[0].second.find(expected), std::string::npos) << g_Log[0].second;

  // A link entry first, or a link none of whose ends lies on the triangle before it.
  e = Entries(link);
  // Dropping the three leading triangles leaves the link entry at the front.
  e.erase(e.begin(), e.begin() + 3);
  EXPECT_FALSE(Smooth(e, V(1.75f, 0.25f), V(3.9f, 0.5f)));
  EXPECT_EQ(points.Count(), 0u);
  e = Entries(link);
  e.erase(e.begin() + 2);  // the link now follows the upper triangle of square 1
  EXPECT_FALSE(Smooth(e, V(0.5f, 0.1f), V(3.9f, 0.5f)));
  EXPECT_EQ(points.Count(), 0u);
}

// Mesh A: a strip x 0..3 (not placed). Mesh B: a strip x 0..10 in its own space, placed
// so that its x = 0 edge meets A's x = 3 edge, tilted about that edge by the angle. An
// edge link joins the two edges.
struct EdgeLinked : Smoothing {
  void Build(f32 degrees, bool pointEdges = false) {
    Add(a, a.Build(3, 1, {}, 1));
    const f32 r = degrees * 3.14159265f / 180.0f;
    NavMesh* meshB = b.Build(10, 1, {}, 2);
    // Points are multiplied as rows: rows[0] is where B's x axis goes and rows[3] is the offset.
    // B's (0, y) lands on (3, y, 0) for any angle, so the shared edge stays put while the rest of
    // B tilts.
    Matrix44 m = Matrix44::Identity();
    m.rows[0] = {std::cos(r), 0.0f, std::sin(r), 0.0f};
    m.rows[2] = {-std::sin(r), 0.0f, std::cos(r), 0.0f};
    m.rows[3] = {3.0f, 0.0f, 0.0f, 1.0f};
    meshB->SetLocalTransform(m);
    Add(b, meshB, 2);
    // With pointEdges both ends of the link's edge fall on y = 0.5, leaving an edge without length
    // or direction.
    const f32 y0 = pointEdges ? 0.5f : 0.0f, y1 = pointEdges ? 0.5f : 1.0f;
    link = AddLink(kNavLinkEdge, 1, a.At(2, 0), V(3.0f, y0), V(3.0f, y1), b.At(0, 0, 1), V(0.0f, y0), V(0.0f, y1));
    for (NavTriangleId t : a.Strip(0, 2)) entries.push_back(Tri(t));
    entries.push_back(LinkEntry(a.At(2, 0), link));
    // Strip starts with a lower triangle, so the upper one on which the link arrives is added by
    // hand.
    entries.push_back(Tri(b.At(0, 0, 1)));
    for (NavTriangleId t : b.Strip(0, 9)) entries.push_back(Tri(t));
    Fill(path, entries, V(0.5f, 0.2f), V(9.9f, 0.8f));
    // Fill copied the local destination into the world one, which is wrong for the tilted mesh B.
    // The source lies on A, which has no transform, and needs no correction.
    path.destinationWorld = V(3.0f + 9.9f * std::cos(r), 0.8f, 9.9f * std::sin(r));
  }
  void TearDown() override {
    path.corridor.ClearAndFree();
    // Build appends to entries, so without this a second Build on the same fixture would carry the
    // previous corridor along.
    entries.clear();
    Smoothing::TearDown();
  }
  Grid a, b;
  u64 link = kNoLinkId;
  std::vector<PathCorridorEntry> entries;
  Path path;
};

TEST_F(EdgeLinked, SmallTiltsAreNotUnfoldedLargerOnesTurnAboutTheLinkEdge) {
  struct Case {
    f32 degrees;
    bool unfolded;
  };
  for (const Case& c : {Case{3.0f, false}, Case{-3.0f, false}, Case{10.0f, true}, Case{-10.0f, true}}) {
    SCOPED_TRACE(c.degrees);
    SetUp();
    Build(c.degrees);
    f32 length = 0.0f;
    ASSERT_TRUE(Smooth(path, &length));
    ASSERT_EQ(points.Count(), 4u);
    // Unfolded, B lies flat beyond x = 3; else the funnel sees B's projection.
    const f32 reach = c.unfolded ? 9.9f : 9.9f * std::cos(c.degrees * 3.14159265f / 180.0f);
    // The line rises 0.6 over 2.5 + reach and meets the link after 2.5 of it. At 10 degrees
    // unfolded that is 0.2 + 1.5 / 12.4 = 0.32097, against 0.32245 for the projection. At 3
    // degrees the two differ by about 0.00013, still well above the 0.00001 tolerance.
    const f32 y = 0.2f + 0.6f * 2.5f / (2.5f + reach);
    ExpectAt(points[1].position, 3.0f, y);
    EXPECT_EQ(points[1].link, link);
    EXPECT_EQ(points[1].triangle, a.At(2, 0));
    ExpectAt(points[2].position, 0.0f, y);  // in B's own space
    EXPECT_EQ(points[2].link, kNoLinkId);
    EXPECT_EQ(points[2].triangle, b.At(0, 0, 1));
    ExpectAt(points[3].position, 9.9f, 0.8f);
    EXPECT_EQ(points[0].surfaceType, 1u);
    EXPECT_EQ(points[1].surfaceType, 1u);
    EXPECT_EQ(points[2].surfaceType, 2u);
    EXPECT_EQ(points[3].surfaceType, 2u);
    EXPECT_EQ(points[3].actorId, -1);
    if (c.unfolded) {
      EXPECT_NEAR(length, std::hypot(12.4f, 0.6f), 1e-4f);
    }
    TearDown();
  }
  // gtest calls TearDown once more after the body, so the library is brought up again for it to
  // shut down.
  SetUp();
}

TEST_F(EdgeLinked, ALinkEdgeOfOnePointIsNotUnfolded) {
  Build(10.0f, true);
  ASSERT_TRUE(Smooth(path));
  ASSERT_GE(points.Count(), 3u);
  // An edge of one point gives no axis to turn about, and dividing by its zero length would spread
  // not-a-number through the points.
  for (const PathPoint& p : points) {
    EXPECT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.position.z));
  }
  ExpectAt(points[points.Count() - 1].position, 9.9f, 0.8f);
}

// --- Properties on random meshes with holes ---

struct D2 {
  double x, y;
};
// Twice the signed area of the triangle, positive when c lies to the left of the line from a to b:
// (0, 0), (1, 0), (0, 1) gives 1.
double Cross(D2 a, D2 b, D2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }
double Dist(D2 a, D2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Plain string pulling over (right, left) portals: the length of the shortest path.
double ReferenceLength(const std::vector<std::pair<D2, D2>>& portals) {
  // The first and last portals must be the start and the end, each as a pair of equal points. The
  // closing pair makes the end itself get tested against both sides of the funnel, so a corner
  // still owed before it is added.
  std::vector<D2> out{portals[0].first};
  D2 apex = portals[0].first, left = apex, right = apex;
  size_t apexI = 0, leftI = 0, rightI = 0;
  auto same = [](D2 p, D2 q) { return std::fabs(p.x - q.x) < 1e-9 && std::fabs(p.y - q.y) < 1e-9; };
  for (size_t i = 1; i < portals.size(); ++i) {
    const D2 r = portals[i].first, l = portals[i].second;
    // A new right point must not widen the funnel, and if it also passes the left side, the left
    // point becomes a corner. With apex (0, 0), right (2, -1) and left (2, 1), the point (3, 0)
    // gives 3 and -3 and narrows the funnel; (3, 2) gives 7 and 1 and turns at the left point.
    if (Cross(apex, right, r) >= 0.0) {
      if (same(apex, right) || Cross(apex, left, r) < 0.0) {
        right = r;
        rightI = i;
      } else {
        out.push_back(left);
        apex = right = left;
        apexI = rightI = leftI;
        // Scanning resumes at the portal after the corner's own, as the loop still increments i.
        // Portals already passed are read again, because the funnel now opens from a new apex.
        i = apexI;
        continue;
      }
    }
    // The mirror image for the left side, with the signs reversed. A side that coincides with the
    // apex has no direction yet, so it accepts the new point outright.
    if (Cross(apex, left, l) <= 0.0) {
      if (same(apex, left) || Cross(apex, right, l) > 0.0) {
        left = l;
        leftI = i;
      } else {
        out.push_back(right);
        apex = left = right;
        apexI = leftI = rightI;
        i = apexI;
        continue;
      }
    }
  }
  out.push_back(portals.back().first);
  double total = 0.0;
  for (size_t i = 1; i < out.size(); ++i) total += Dist(out[i - 1], out[i]);
  return total;
}

TEST_F(Smoothing, RandomMeshesWithHolesKeepTheShortestPathInsideTheCorridor) {
  // A fixed seed makes each run build the same meshes and pick the same ends.
  std::mt19937 random(335);
  u32 checked = 0;
  for (u32 round = 0; round < 40; ++round) {
    std::set<std::pair<u32, u32>> holes;
    const u32 size = 12;
    for (u32 j = 0; j < size; ++j)
      for (u32 i = 0; i < size; ++i)
        if (random() % 100 < 22) holes.insert({i, j});
    std::uniform_real_distribution<f32> unit(0.05f, 0.95f);
    auto pick = [&]() {
      // Draws again until the square is not a hole. The margin of 0.05 keeps the ends off the
      // squares' borders.
      for (;;) {
        const u32 i = random() % size, j = random() % size;
        if (!holes.count({i, j})) return V(static_cast<f32>(i) + unit(random), static_cast<f32>(j) + unit(random));
      }
    };
    Grid grid;
    // Round 0 uses the library gtest has just set up; later rounds restart it so that the previous
    // mesh is gone.
    if (round) {
      TearDown();
      SetUp();
    }
    Add(grid, grid.Build(size, size, holes));
    PathRequest request;
    request.start.position = pick();
    request.end.position = pick();
    // Holes can cut the mesh into separate parts. Without partial paths such a pair fails the
    // search and the round is skipped.
    request.allowPartial = 0;
    Path path;
    if (pathfinder->ComputePath(request, &path, nullptr) != kPathFound) continue;
    SCOPED_TRACE(round);
    f32 length = 0.0f;
    ASSERT_TRUE(Smooth(path, &length));
    ASSERT_GE(points.Count(), 1u);
    ++checked;

    // The corridor's triangles and portals.
    std::vector<std::array<Vector4, 3>> triangles;
    for (const PathCorridorEntry& e : path.corridor) {
      std::array<Vector4, 3> t;
      for (u32 k = 0; k < 3; ++k) ASSERT_TRUE(manager->GetTriangleEdge(&e.triangle, k, &t[k], nullptr));
      triangles.push_back(t);
    }
    const D2 s{path.sourceLocal.x, path.sourceLocal.y}, d{path.destinationLocal.x, path.destinationLocal.y};
    std::vector<std::pair<D2, D2>> portals{{s, s}};
    // Length of the route through the middle of each portal. It stays inside the corridor, so the
    // shortest path cannot be longer.
    double midpoints = 0.0;
    D2 previous = s;
    for (u32 c = 0; c + 1 < path.corridor.Count(); ++c) {
      Vector4 p0, p1;
      ASSERT_TRUE(manager->GetSharedEdge(&path.corridor[c].triangle, &path.corridor[c + 1].triangle, &p0, &p1));
      // The reference expects the right point first; the shared edge's first point serves as that,
      // seen in the direction of travel.
      portals.push_back({{p0.x, p0.y}, {p1.x, p1.y}});
      const D2 mid{(p0.x + p1.x) * 0.5, (p0.y + p1.y) * 0.5};
      midpoints += Dist(previous, mid);
      previous = mid;
    }
    midpoints += Dist(previous, d);
    portals.push_back({d, d});

    // Every segment stays on the corridor's triangles.
    for (u32 i = 1; i < points.Count(); ++i)
      for (u32 k = 0; k <= 32; ++k) {
        // Samples 33 points per segment, both ends included. The small margin is needed because a
        // shortest path touches the corners of holes and may run along triangle edges.
        const f32 t = static_cast<f32>(k) / 32.0f;
        const Vector4& p = points[i - 1].position;
        const Vector4& q = points[i].position;
        const Vector4 x = V(p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t);
        bool inside = false;
        for (const auto& tri : triangles) inside = inside || PointInTriangle(tri[0], tri[1], tri[2], x, 1e-4f);
        EXPECT_TRUE(inside) << "segment " << i << " at " << x.x << ", " << x.y;
      }
    // The straight distance bounds the length from below and the midpoint route from above; the
    // comparison with the reference then pins the value itself.
    EXPECT_GE(length, Dist(s, d) - 1e-4);
    EXPECT_LE(length, midpoints + 1e-4);
    EXPECT_NEAR(length, ReferenceLength(portals), 1e-4);
  }
  // Skipped rounds check nothing, so at least half of the 40 must have found a path for the test
  // to count.
  EXPECT_GE(checked, 20u);
}

}  // namespace smoothingtest

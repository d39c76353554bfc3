/*
 * Checks how an edge link becomes build items, using small flat strips registered with the
 * fixture's manager. An edge is first cut into pieces by FindPieces, the pieces of the two sides
 * are then joined by PairPieces, and the resulting items are read from the NavLinkBuilder. The
 * pairing tests make their pieces by hand, so their results do not depend on the search. Expected
 * triangle ids rest on registration order: the first strip registered in a test has mesh index 0,
 * the second index 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tovar/geometry/vectormath.h"
#include "tovar/links/edgelinkbuilder.h"
#include "tovar/links/navlinkbuilder.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tests/libraryfixture.h"
#include "tovar/tovar.h"

namespace edgelinkbuildertest {

using namespace Tovar;

// This is a reference and not a copy, so messages logged while a test runs show up here.
std::vector<std::pair<u32, std::string>>& g_Log = tovartest::LogLines();

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

// The tolerance is absolute and applies to each coordinate alone, which suits the coordinates of a
// few units used here.
bool SamePoint(const Vector4& a, const Vector4& b) {
  return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
}

// The segment's ends in either order.
bool SameSegment(const Vector4& a, const Vector4& b, const Vector4& p, const Vector4& q) {
  return (SamePoint(a, p) && SamePoint(b, q)) || (SamePoint(a, q) && SamePoint(b, p));
}

struct EdgeLinks : tovartest::LibraryFixture {
  // A strip of 2 x columns triangles between y = 0 and y = 1 at height z; its lower side
  // is a border, triangle 2k lies on it from x = k to k + 1.
  static NavMesh* Strip(u64 id, u32 columns, f32 z = 0.0f) {
    NavMeshBuilder builder;
    for (u32 i = 0; i <= columns; ++i) builder.AddVertex(V(f32(i), 0.0f, z));
    for (u32 i = 0; i <= columns; ++i) builder.AddVertex(V(f32(i), 1.0f, z));
    // The lower row holds vertices 0 to columns and the upper row starts at top. With 3 columns
    // top is 4, and column 0 gives the triangles (0, 1, 5) and (0, 5, 4). Column k therefore owns
    // triangle 2k below its diagonal and 2k + 1 above it, on which the expected ids in the tests
    // rely.
    const s32 top = static_cast<s32>(columns + 1);
    for (s32 k = 0; k < static_cast<s32>(columns); ++k) {
      builder.AddTriangle(k, k + 1, top + k + 1);
      builder.AddTriangle(k, top + k + 1, top + k);
    }
    NavMesh* mesh = builder.Build(id);
    if (mesh) mesh->SetSurfaceType(1);
    return mesh;
  }
  static NavLocation At(const Vector4& position, f32 radius = 0.5f) {
    NavLocation l;
    l.position = position;
    l.radius = radius;
    return l;
  }
  // Makes a piece without any search. Nothing checks that its points lie on the named triangle, so
  // a test may use one triangle for several pieces.
  static EdgePiece Piece(const Vector4& a, const Vector4& b, NavTriangleId triangle = 0, f32 distance = 0.0f) {
    EdgePiece p;
    p.triangle = triangle;
    p.pointA = a;
    p.pointB = b;
    p.normal = V(0, 0, 1);
    p.up = V(0, 0, 1);
    p.distance = distance;
    return p;
  }
  static NavLinkDesc Edge(const Vector4& s0, const Vector4& s1, const Vector4& d0, const Vector4& d1,
                          u32 mode = kEdgeLinkAllPairs) {
    NavLinkDesc desc;
    desc.kind = kNavLinkEdge;
    // The first two locations are the source edge and the last two the destination edge. The
    // client 0x42 set below reappears in the messages the tests expect.
    desc.locations[0] = At(s0);
    desc.locations[1] = At(s1);
    desc.locations[2] = At(d0);
    desc.locations[3] = At(d1);
    desc.clientId = 0x42;
    desc.type = 1;
    desc.state = 0xFFFFFFFFu;
    desc.edgeMode = mode;
    return desc;
  }
  static void AddPieces(Array<EdgePiece>& out, std::initializer_list<EdgePiece> pieces) {
    for (const EdgePiece& p : pieces) out.PushBack(p);
  }

};

TEST_F(EdgeLinks, AnEdgeAlongABorderFindsOnePiecePerBorderTriangleAndDropsAShortOne) {
  ASSERT_TRUE(manager->RegisterNavMesh(Strip(1, 3)));
  NavLinkBuilder builder(manager, 1);
  EdgeLinkBuilder edges(&builder, EdgeLinkBuilder::kTolerance, FLT_MAX, true);
  Array<EdgePiece> pieces;
  // Up to x = 2.02: the third border triangle would give a piece 0.02 long.
  ASSERT_TRUE(edges.FindPieces(0, At(V(0, 0)), V(2.02f, 0), pieces));
  ASSERT_EQ(pieces.Count(), 2u);
  // The pieces name triangles 0 and 2, because triangle 1 lies above the diagonal of column 0 and
  // has no side on the lower border.
  EXPECT_EQ(pieces[0].triangle, MakeTriangleId(0, 0));
  EXPECT_TRUE(SameSegment(pieces[0].pointA, pieces[0].pointB, V(0, 0), V(1, 0)));
  EXPECT_EQ(pieces[1].triangle, MakeTriangleId(0, 2));
  EXPECT_TRUE(SameSegment(pieces[1].pointA, pieces[1].pointB, V(1, 0), V(2, 0)));
  EXPECT_NEAR(pieces[0].distance, 0.0f, 1e-6f);

  // An edge whose two ends coincide has no direction: no piece.
  pieces.Resize(0);
  EXPECT_FALSE(edges.FindPieces(0, At(V(0.5f, 0.5f)), V(0.5f, 0.5f), pieces));
  EXPECT_EQ(pieces.Count(), 0u);
}

TEST_F(EdgeLinks, PiecesOnAFartherMeshShadowedByANearerOneAreDropped) {
  ASSERT_TRUE(manager->RegisterNavMesh(Strip(1, 1, 0.0f)));
  ASSERT_TRUE(manager->RegisterNavMesh(Strip(2, 1, 0.3f)));
  NavLinkBuilder builder(manager, 1);
  EdgeLinkBuilder edges(&builder, EdgeLinkBuilder::kTolerance, FLT_MAX, true);
  struct Case {
    const char* name;
    f32 height;
    std::vector<NavTriangleId> expected;
  };
  // The strips lie at z = 0 (mesh index 0) and z = 0.3 (mesh index 1). At height 0.1 the distances
  // are 0.1 and 0.2, so the lower one wins; at 0.25 they are 0.25 and 0.05, so the upper one wins;
  // at 0.15 they are equal and neither shadows the other.
  const Case cases[] = {
      {"nearer to the lower mesh", 0.1f, {MakeTriangleId(0, 0)}},
      {"nearer to the upper mesh", 0.25f, {MakeTriangleId(1, 0)}},
      {"exactly between: both stay", 0.15f, {MakeTriangleId(0, 0), MakeTriangleId(1, 0)}},
  };
  for (const Case& c : cases) {
    Array<EdgePiece> pieces;
    // Inside the first triangle of each strip, away from its sides.
    ASSERT_TRUE(edges.FindPieces(0, At(V(0.5f, 0.1f, c.height)), V(0.9f, 0.1f, c.height), pieces)) << c.name;
    std::vector<NavTriangleId> found;
    for (const EdgePiece& p : pieces) found.push_back(p.triangle);
    // Sorting keeps the comparison free of the order in which the pieces are found.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

TEST_F(EdgeLinks, EdgeModesPairThePieces) {
  ASSERT_TRUE(manager->RegisterNavMesh(Strip(1, 8)));
  // The pieces share one triangle, so only their points tell them apart. Sources run along y = 0
  // and destinations along y = 1, with s1 facing d1, s2 facing d2 and s3 facing d3.
  const NavTriangleId t = MakeTriangleId(0, 0);
  const EdgePiece s1 = Piece(V(0, 0), V(1, 0), t), s2 = Piece(V(1, 0), V(2, 0), t), s3 = Piece(V(2, 0), V(3, 0), t);
  const EdgePiece d1 = Piece(V(0, 1), V(1, 1), t), d2 = Piece(V(1, 1), V(2, 1), t), d3 = Piece(V(2, 1), V(3, 1), t);
  struct Case {
    const char* name;
    u32 mode;
    std::vector<EdgePiece> source, destination;
    size_t items;
  };
  // Closest fit gives 3 items for three against three, where pairing everything would give 9. All
  // pairs gives 2 x 2 = 4, but with s1 listed twice the second pair of items repeats the checksums
  // of the first and is dropped, which leaves 2. An unknown mode pairs nothing and makes the call
  // answer false.
  const Case cases[] = {
      {"closest fit, three to one", kEdgeLinkClosestFit, {s1, s2, s3}, {d2}, 3},
      {"closest fit, one to three", kEdgeLinkClosestFit, {s2}, {d1, d2, d3}, 3},
      {"closest fit, three to three: each to its nearest", kEdgeLinkClosestFit, {s1, s2, s3}, {d1, d2, d3}, 3},
      {"all pairs, two and two", kEdgeLinkAllPairs, {s1, s2}, {d1, d2}, 4},
      {"all pairs, two equal sources share a checksum", kEdgeLinkAllPairs, {s1, s1}, {d1, d2}, 2},
      {"an unknown mode", 7, {s1}, {d1}, 0},
  };
  for (const Case& c : cases) {
    // A new builder for each case is needed: items left from an earlier case would add to the
    // count, and equal ones would be refused as duplicates.
    NavLinkBuilder builder(manager, 1);
    EdgeLinkBuilder edges(&builder, EdgeLinkBuilder::kTolerance, FLT_MAX, true);
    Array<EdgePiece> source, destination;
    for (const EdgePiece& p : c.source) source.PushBack(p);
    for (const EdgePiece& p : c.destination) destination.PushBack(p);
    const NavLinkDesc desc = Edge(V(0, 0), V(3, 0), V(0, 1), V(3, 1), c.mode);
    EXPECT_EQ(edges.PairPieces(source, destination, desc), c.items != 0) << c.name;
    EXPECT_EQ(builder.GetItems().size(), c.items) << c.name;
  }
}

TEST_F(EdgeLinks, ProjectionLinksOnlyTheOverlappingHalves) {
  ASSERT_TRUE(manager->RegisterNavMesh(Strip(1, 4)));
  NavLinkBuilder builder(manager, 1);
  EdgeLinkBuilder edges(&builder, EdgeLinkBuilder::kTolerance, FLT_MAX, true);
  Array<EdgePiece> source, destination;
  // The source covers x from 0 to 2 and the destination x from 1 to 3. They share x from 1 to 2,
  // so both ends of the single item are cut to that stretch.
  source.PushBack(Piece(V(0, 0), V(2, 0), MakeTriangleId(0, 0)));
  destination.PushBack(Piece(V(1, 1), V(3, 1), MakeTriangleId(0, 3)));
  ASSERT_TRUE(edges.PairPieces(source, destination, Edge(V(0, 0), V(2, 0), V(1, 1), V(3, 1), kEdgeLinkProjection)));
  ASSERT_EQ(builder.GetItems().size(), 1u);
  const NavLinkBuildItem& item = builder.GetItems()[0];
  EXPECT_TRUE(SameSegment(item.source.pointA, item.source.pointB, V(1, 0), V(2, 0)));
  EXPECT_TRUE(SameSegment(item.destination.pointA, item.destination.pointB, V(1, 1), V(2, 1)));
  EXPECT_EQ(item.description.edgeMode, u32(kEdgeLinkProjection));
  EXPECT_NE(item.checksum, 0u);
  EXPECT_TRUE(g_Log.empty());
}

TEST_F(EdgeLinks, ProjectionOnAnActorMeshRevertsToClosestFitOnce) {
  ASSERT_TRUE(manager->RegisterNavMesh(Strip(1, 4)));
  NavLinkBuilder builder(manager, 1);
  EdgeLinkBuilder edges(&builder, EdgeLinkBuilder::kTolerance, FLT_MAX, true);
  Array<EdgePiece> source, destination;
  AddPieces(source, {Piece(V(0, 0), V(1, 0)), Piece(V(1, 0), V(2, 0))});
  // One destination piece marked as lying on an actor is enough to change the mode for the whole
  // pairing.
  EdgePiece onActor = Piece(V(0, 1), V(2, 1));
  onActor.onActor = 1;
  destination.PushBack(onActor);
  ASSERT_TRUE(edges.PairPieces(source, destination, Edge(V(0, 0), V(2, 0), V(0, 1), V(2, 1), kEdgeLinkProjection)));
  // There are two source pieces but a single message, so the mode is changed once for the call and
  // not again for each pair.
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].first, 0x2E000022u);
  EXPECT_EQ(g_Log[0].second, "The edge mode [Projection] is not supported on actors, reverting to [ClosestFit]");
  ASSERT_EQ(builder.GetItems().size(), 2u);
  // The items carry the mode that was really used, not the one asked for. Their destination keeps
  // its full length from x = 0 to 2, where projection would have cut it to the part facing the
  // source piece.
  for (const NavLinkBuildItem& item : builder.GetItems()) {
    EXPECT_EQ(item.description.edgeMode, u32(kEdgeLinkClosestFit));
    EXPECT_TRUE(SameSegment(item.destination.pointA, item.destination.pointB, V(0, 1), V(2, 1)));
  }
}

TEST_F(EdgeLinks, RadiiAreClampedToTheMeshPaddedRadius) {
  NavMesh* mesh = Strip(1, 2);
  mesh->SetAgent(0.2f, 2.0f, 0.25f);  // padded: (ceil(0.8) + 1) x 0.25 = 0.5
  ASSERT_TRUE(manager->RegisterNavMesh(mesh));
  NavLinkBuilder builder(manager, 1);
  // The third argument, 2.0 here, is the upper limit for a radius, and the mesh's padded radius of
  // 0.5 is the lower one. A radius of 0.1 is thus raised to 0.5, and 3.0 is lowered to 2.0.
  EdgeLinkBuilder edges(&builder, EdgeLinkBuilder::kTolerance, 2.0f, true);
  NavLinkDesc desc = Edge(V(0.5f, 0.2f), V(1.5f, 0.2f), V(0.5f, 0.8f), V(1.5f, 0.8f));
  for (NavLocation& l : desc.locations) l.radius = 0.1f;
  desc.locations[3].radius = 3.0f;
  edges.ClampRadii(desc);
  EXPECT_EQ(desc.locations[0].radius, 0.5f);
  EXPECT_EQ(desc.locations[2].radius, 0.5f);
  EXPECT_EQ(desc.locations[3].radius, 2.0f);

  // Over no mesh the radii stay.
  NavLinkDesc away = Edge(V(50, 50), V(51, 50), V(50, 51), V(51, 51));
  away.locations[0].radius = 0.1f;
  edges.ClampRadii(away);
  EXPECT_EQ(away.locations[0].radius, 0.1f);
}

TEST_F(EdgeLinks, ADescriptionWithoutSourcePiecesLogsAndAddsNothing) {
  ASSERT_TRUE(manager->RegisterNavMesh(Strip(1, 2)));
  NavLinkBuilder builder(manager, 1);
  // The strip ends at x = 2, so a source edge starting at x = 20 finds no triangle. The message
  // names the client and the first point of the side that failed.
  EXPECT_FALSE(builder.AddDescription(Edge(V(20, 20), V(21, 20), V(0.5f, 0.2f), V(1.5f, 0.2f)), true));
  EXPECT_TRUE(builder.GetItems().empty());
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].first, 0x2E00001Eu);
  EXPECT_EQ(g_Log[0].second, "Navlink [0x0000000000000042] (20.00, 20.00, 0.00) source triangles not found");

  // Without this the first message would still be counted in the size check below.
  g_Log.clear();
  EXPECT_FALSE(builder.AddDescription(Edge(V(0.5f, 0.2f), V(1.5f, 0.2f), V(20, 20), V(21, 20)), true));
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].first, 0x2E00001Fu);
  EXPECT_EQ(g_Log[0].second, "Navlink [0x0000000000000042] (20.00, 20.00, 0.00) destination triangles not found");

  // Both sides found: one item per pair, each end bound to its triangle.
  ASSERT_TRUE(builder.AddDescription(Edge(V(0.2f, 0.1f), V(0.8f, 0.1f), V(1.2f, 0.1f), V(1.8f, 0.1f)), true));
  // At y = 0.1 both edges stay below the diagonals of their columns: x from 0.2 to 0.8 lies in
  // triangle 0, and x from 1.2 to 1.8 in triangle 2. One piece on either side makes one pair. The
  // two failed calls before left nothing in the builder, so the count is exactly 1.
  ASSERT_EQ(builder.GetItems().size(), 1u);
  EXPECT_EQ(builder.GetItems()[0].source.triangle, MakeTriangleId(0, 0));
  EXPECT_EQ(builder.GetItems()[0].destination.triangle, MakeTriangleId(0, 2));
}

TEST_F(EdgeLinks, SegmentsOverlapWhenTheyShareMoreThanAnEnd) {
  struct Case {
    const char* name;
    Vector4 p, q, r, s;
    bool overlap;
  };
  const Case cases[] = {
      {"one inside the other", V(0, 0), V(4, 0), V(1, 0), V(2, 0), true},
      {"the same segment", V(0, 0), V(1, 0), V(0, 0), V(1, 0), true},
      {"touching at one end", V(0, 0), V(1, 0), V(1, 0), V(2, 0), false},
      {"apart on one line", V(0, 0), V(1, 0), V(2, 0), V(3, 0), false},
      // Ends at the world origin count like any other point.
      {"the same segment from the origin", V(0, 0), V(0.5f, 0), V(0.5f, 0), V(0, 0), true},
  };
  for (const Case& c : cases) {
    // SegmentsOverlap is given squared lengths, which the caller has to work out: 16 and 1 for the
    // first case, whose segments are 4 and 1 long.
    const f32 first = LengthSquared(Subtract(c.q, c.p)), second = LengthSquared(Subtract(c.s, c.r));
    EXPECT_EQ(EdgeLinkBuilder::SegmentsOverlap(c.p, c.q, first, c.r, c.s, second), c.overlap) << c.name;
  }
}

}  // namespace edgelinkbuildertest

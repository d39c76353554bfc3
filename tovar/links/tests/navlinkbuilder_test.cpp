/*
 * Checks how link descriptions become build items and how far a link reaches in space. The fixture
 * registers one 4 by 4 square of two triangles at mesh index 3; the builder looks up the ends of a
 * description on it and either keeps an item or logs why not. The geometry tests need no manager:
 * they fill in a link by hand and compare its box and its distance to a segment with numbers that
 * follow from its ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tovar/links/navlinkbuilder.h"
#include "tovar/navlocation.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace navlinkbuildertest {

using namespace Tovar;

// Global because the log callback is a lambda turned into a plain function pointer, which can
// capture nothing.
std::vector<std::pair<u32, std::string>> g_Log;

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

NavLocation At(f32 x, f32 y) { return NavLocation(V(x, y, 0.5f), V(0.0f, 0.0f, -1.0f), 1.0f, 0.5f); }

struct Links : ::testing::Test {
  void SetUp() override {
    g_Log.clear();
    SetLogCallback([](u32 code, const char* text) { g_Log.emplace_back(code, text); });
    Initialize(0, 0, 0, nullptr, 0, 0);
    manager = GetNavMeshManager();
    const Vector4 centre;
    manager->Init(&centre, 1500.0f);
    // Indices 0-2 go to meshes not loaded: the square gets index 3.
    for (u64 id = 1; id <= 3; ++id) manager->ReserveNavMeshIndex(id);
    NavMeshBuilder builder;
    builder.AddVertex(V(0.0f, 0.0f));
    builder.AddVertex(V(4.0f, 0.0f));
    builder.AddVertex(V(4.0f, 4.0f));
    builder.AddVertex(V(0.0f, 4.0f));
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(0, 2, 3);
    NavMesh* mesh = builder.Build(50);
    mesh->SetSurfaceType(1);
    ASSERT_TRUE(manager->RegisterNavMesh(mesh));
    // The identifiers expected below spell out index 3. A fatal failure in SetUp keeps the test
    // body from running, so a wrong index shows up here first.
    ASSERT_EQ(mesh->GetIndex(), 3);
  }
  void TearDown() override {
    manager->Clear();
    Shutdown();
    SetLogCallback(nullptr);
  }
  static NavLinkDesc Point(const NavLocation& from, const NavLocation& to) {
    const NavLocation locations[4] = {from, to, NavLocation(), NavLocation()};
    return NavLinkDesc(0, kNavLinkPoint, 1, 0, locations, 0xABCD);
  }
  NavMeshManager* manager = nullptr;
};

TEST_F(Links, APointLinkOnOneMeshNamesItTwiceInItsId) {
  NavLinkBuilder builder(manager, 1);
  ASSERT_TRUE(builder.AddDescription(Point(At(1.0f, 0.5f), At(3.0f, 3.5f)), false));
  ASSERT_EQ(builder.GetItems().size(), 1u);
  const NavLinkBuildItem& item = builder.GetItems()[0];
  // The diagonal y = x parts the triangles: (1, 0.5) lies below it in triangle 0, (3, 3.5) above
  // it in triangle 1.
  EXPECT_EQ(item.source.triangle, MakeTriangleId(3, 0));
  EXPECT_EQ(item.destination.triangle, MakeTriangleId(3, 1));
  EXPECT_EQ(item.source.pointA.x, 1.0f);
  EXPECT_EQ(item.destination.pointA.y, 3.5f);
  // The upper 32 bits hold the source mesh's index and the destination mesh's, 16 bits each; both
  // ends are on mesh 3. The lower 32 are the checksum.
  EXPECT_EQ(item.GetLinkId() >> 32, 0x00030003u);
  EXPECT_EQ(static_cast<u32>(item.GetLinkId()),
            ComputeLinkChecksum(item.source, item.destination, item.description));
  EXPECT_TRUE(g_Log.empty());
}

TEST_F(Links, AnEndOnNoMeshIsLoggedAndAddsNothing) {
  NavLinkBuilder builder(manager, 1);
  // Both ends lie off the mesh: only the source is searched and reported.
  EXPECT_FALSE(builder.AddDescription(Point(At(10.0f, 10.0f), At(20.0f, 20.0f)), false));
  EXPECT_TRUE(builder.GetItems().empty());
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0], (std::pair<u32, std::string>(
                          0x2E00001Du, "Navlink [0x000000000000ABCD] (10.00, 10.00, 0.50) Source not found")));
  EXPECT_FALSE(builder.AddDescription(Point(At(1.0f, 1.0f), At(20.0f, 20.0f)), false));
  ASSERT_EQ(g_Log.size(), 2u);
  EXPECT_EQ(g_Log[1].second, "Navlink [0x000000000000ABCD] (20.00, 20.00, 0.50) Destination not found");
  // The nearest search places an end beside the mesh.
  EXPECT_TRUE(builder.AddDescription(Point(At(1.0f, 1.0f), At(4.2f, 2.0f)), true));
  NavLinkDesc edge = Point(At(1.0f, 1.0f), At(3.0f, 3.0f));
  edge.kind = kNavLinkEdge;
  EXPECT_FALSE(builder.AddDescription(edge, true)) << "edge links are not built here";
  EXPECT_EQ(builder.GetItems().size(), 1u);
}

NavLink PointLink(const Vector4& a, const Vector4& b) {
  NavLink link;
  link.source.pointA = a;
  link.destination.pointA = b;
  return link;
}

TEST(LinkGeometry, APointLinksBoxRunsAlongIt) {
  const OrientedBox box = PointLink(V(1.0f, 0.0f, 0.0f), V(1.0f, 4.0f, 0.0f)).GetOrientedBox();
  EXPECT_EQ(box.centre.x, 1.0f);
  EXPECT_EQ(box.centre.y, 2.0f);
  EXPECT_EQ(box.halfExtents.x, 0.5f);
  EXPECT_EQ(box.halfExtents.y, 2.0f);
  EXPECT_EQ(box.halfExtents.z, 0.5f);
  EXPECT_NEAR(box.axes[1].y, 1.0f, 1e-6f);
  // Ends that coincide: identity axes and no length.
  const OrientedBox still = PointLink(V(1.0f, 1.0f, 1.0f), V(1.0f, 1.0f, 1.0f)).GetOrientedBox();
  EXPECT_EQ(still.halfExtents.y, 0.0f);
  EXPECT_EQ(still.axes[0].x, 1.0f);
  EXPECT_EQ(still.axes[2].z, 1.0f);
  EXPECT_EQ(still.centre.z, 1.0f);
  const NavLink along = PointLink(V(0.0f, 0.0f), V(4.0f, 0.0f));
  // The result is the squared distance: the link runs along y = 0 and the segment passes it at y =
  // 3, so 3 * 3 = 9.
  EXPECT_EQ(along.DistanceToSegment(V(2.0f, 3.0f, 1.0f), V(2.0f, 3.0f, -1.0f)), 9.0f);
  EXPECT_EQ(along.DistanceToSegment(V(2.0f, 3.0f), V(2.0f, 3.0f)), 9.0f) << "a segment of no length";
}

TEST(LinkGeometry, AnEdgeLinksQuad) {
  // Source edge (0,0)-(0,2), destination edge (4,0)-(4,2), flat at z = 0.
  NavLink link;
  link.kind = kNavLinkEdge;
  link.source.pointA = V(0.0f, 0.0f);
  link.source.pointB = V(0.0f, 2.0f);
  link.destination.pointA = V(4.0f, 0.0f);
  link.destination.pointB = V(4.0f, 2.0f);
  const OrientedBox box = link.GetOrientedBox();
  EXPECT_NEAR(box.centre.x, 2.0f, 1e-5f);
  EXPECT_NEAR(box.centre.y, 1.0f, 1e-5f);
  EXPECT_NEAR(box.centre.z, 0.0f, 1e-5f);
  // These two checks do not depend on which axis is which: half extents 2, 1 and 0 in any order
  // multiply to 0 and add up to 3.
  EXPECT_NEAR(box.halfExtents.x * box.halfExtents.y * box.halfExtents.z, 0.0f, 1e-6f) << "flat";
  EXPECT_NEAR(box.halfExtents.x + box.halfExtents.y + box.halfExtents.z, 3.0f, 1e-5f);
  const struct {
    Vector4 p, q;
    // Squared, as for point links. In the last case the point hangs 1 above the quad's middle; the
    // sides y = 0 and y = 2 are 1 across and 1 down from it, which gives 1 + 1 = 2 and not the 1
    // straight down.
    f32 distance;
  } cases[] = {
      {V(2.0f, 1.0f, 1.0f), V(2.0f, 1.0f, -1.0f), 0.0f},  // through the quad
      {V(2.0f, 5.0f, 1.0f), V(2.0f, 5.0f, -1.0f), 9.0f},  // beside it: the side y = 2
      {V(2.0f, 1.0f, 1.0f), V(2.0f, 1.0f, 1.0f), 2.0f},   // no length: the sides only
  };
  for (const auto& c : cases) EXPECT_NEAR(link.DistanceToSegment(c.p, c.q), c.distance, 1e-5f) << c.p.y << c.q.z;
}

}  // namespace navlinkbuildertest

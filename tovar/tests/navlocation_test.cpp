/*
 * Checks how a location, a link and a path request are carried into other forms: a probe into a
 * query volume and back, coordinates into whole hundredths, two link ends into a sorted 78-byte
 * key with its CRC-32, and link ends between world space and the space of a placed mesh. Each test
 * runs between Initialize and Shutdown with the mesh manager set up around the origin. What the
 * library logs goes into one list, which the endpoint tests read back. Key bytes and checksum are
 * compared with a second, simpler computation made here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tovar/geometry/vectormath.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/navlocation.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace navlocationtest {

using namespace Tovar;

// The log callback is a lambda without captures, so the lines it records must live at namespace
// scope; copying the text into a string keeps them independent of the library's buffer.
std::vector<std::pair<u32, std::string>> g_Lines;

Vector4 V(f32 x, f32 y, f32 z) { return {x, y, z, 0.0f}; }

::testing::AssertionResult Near(const Vector4& a, const Vector4& b, f32 tolerance = 1e-5f) {
  if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

struct Locations : ::testing::Test {
  void SetUp() override {
    g_Lines.clear();
    // Installed before Initialize so that start-up lines are caught too; one test below expects
    // the list to be still empty after set-up.
    SetLogCallback([](u32 code, const char* text) { g_Lines.emplace_back(code, text); });
    Initialize(0, 0, 0, nullptr, 0, 0);
    const Vector4 centre;
    GetNavMeshManager()->Init(&centre, 1500.0f);
  }
  void TearDown() override {
    Shutdown();
    SetLogCallback(nullptr);
  }
  // One triangle (0,0)-(4,0)-(0,4).
  static NavMesh* Mesh(NavMesh* mesh) {
    mesh->AddVertex(V(0, 0, 0));
    mesh->AddVertex(V(4, 0, 0));
    mesh->AddVertex(V(0, 4, 0));
    NavTriangle t;
    t.vertices[0] = 0;
    t.vertices[1] = 1;
    t.vertices[2] = 2;
    mesh->AddTriangle(t);
    return mesh;
  }
};

// A mesh placed in the world by its local transform (surface type 2).
struct PlacedMesh : NavMesh {
  // Type 2 makes the local transform count by itself, with no actor attached; the placement cases
  // in navmesh_test.cpp show this.
  PlacedMesh(u64 id, const Matrix44& m) : NavMesh(id) {
    SetSurfaceType(2);
    SetLocalTransform(m);
  }
};

TEST_F(Locations, QueryVolumesOfAProbe) {
  NavLocation location;
  location.position = V(10, 20, 30);
  QueryVolume query;
  // The default probe points down, from 1 above the position to 2 below: z runs from 31 to 28, so
  // the centre is 29.5 and the half length 1.5. The length lies on the box's own y axis, which is
  // why y holds the 1.5 although the probe is vertical.
  location.ToQuery(&query);
  EXPECT_EQ(query.kind, 0);
  EXPECT_TRUE(Near(query.box.centre, V(10, 20, 29.5f)));
  EXPECT_TRUE(Near(query.box.halfExtents, V(0.5f, 1.5f, 0.5f)));
  EXPECT_TRUE(query.bounds.valid);
  EXPECT_TRUE(Near(query.bounds.minimum, V(9.5f, 19.5f, 28.0f)));
  EXPECT_TRUE(Near(query.bounds.maximum, V(10.5f, 20.5f, 31.0f)));
  EXPECT_EQ(query.linkType, ~0ull);
  EXPECT_EQ(query.patchType, 255);

  // Too short or too thin a probe is widened to 0.05.
  location.backLength = location.length = 0.0f;
  location.radius = 0.0f;
  location.ToQuery(&query);
  // The floor of 0.05 applies to the whole length but to the half width, so the half extents come
  // out as 0.025 along the probe and 0.05 across it.
  EXPECT_NEAR(query.box.halfExtents.y * 2, 0.05f, 1e-6f);
  EXPECT_NEAR(query.box.halfExtents.x, 0.05f, 1e-6f);

  // A zero direction probes straight down, as the default one does.
  NavLocation zero;
  zero.direction = V(0, 0, 0);
  zero.surface = 6;
  zero.flags |= NavLocation::kInactiveMesh;
  QueryVolume down;
  zero.ToQuery(&down);
  EXPECT_TRUE(Near(down.bounds.minimum, V(-0.5f, -0.5f, -2.0f)));
  EXPECT_TRUE(Near(down.bounds.maximum, V(0.5f, 0.5f, 1.0f)));
  EXPECT_EQ(down.surface, 6);
  EXPECT_EQ(down.inactiveMesh, 1);

  // Back to a location: from the bounds (kind 0) and from the box.
  NavLocation back;
  // Kind 0 reads the upright bounds, z from -2 to 1: the middle is -0.5, the half length 1.5, and
  // the direction becomes plain up. Kind 1 further down reads the box and gets the probe's own
  // downward axis back.
  back.FromQuery(down);
  EXPECT_TRUE(Near(back.position, V(0, 0, -0.5f)));
  EXPECT_EQ(back.direction.z, 1.0f);
  EXPECT_NEAR(back.length, 1.5f, 1e-6f);
  EXPECT_NEAR(back.radius, 0.5f, 1e-6f);
  EXPECT_EQ(back.surface, 6);
  EXPECT_TRUE(back.flags & NavLocation::kInactiveMesh);
  down.kind = 1;
  back.FromQuery(down);
  EXPECT_TRUE(Near(back.direction, V(0, 0, -1)));
  EXPECT_NEAR(back.backLength, 1.5f, 1e-6f);
}

TEST_F(Locations, EndpointCheckStopsAtTheFirstDifference) {
  struct Case {
    void (*change)(NavLocation&);
    const char* message;
  };
  // The first case changes surface and layer together yet expects the surface message alone, which
  // fixes both the order of comparison and the stop at the first mismatch.
  const Case cases[] = {
      {[](NavLocation& l) { l.surface = 2, l.layer = 1; }, "Start and End don't have the same surface type"},
      {[](NavLocation& l) { l.layer = 1; }, "Start and End don't have the same layer type"},
      {[](NavLocation& l) { l.patchType = 1; }, "Start and End don't have the same patchNavType type"},
      {[](NavLocation& l) { l.areaType = 1; }, "Start and End don't have the same areaType type"},
      {[](NavLocation& l) { l.linkType = 0xFFFFFFFF00000000ull; }, "Start and End don't have the same navLinkType type"},
      {[](NavLocation& l) { l.linkState = 1; }, "Start and End don't have the same navLinkState type"},
  };
  for (const Case& c : cases) {
    g_Lines.clear();
    PathRequest request;
    c.change(request.end);
    EXPECT_FALSE(request.CheckEndpoints());
    ASSERT_EQ(g_Lines.size(), 1u);
    EXPECT_EQ(g_Lines[0].first, 0x4A000007u);
    EXPECT_EQ(g_Lines[0].second, c.message);
  }
}

TEST_F(Locations, EndpointCheckAsksTheManagerForWhatToAvoid) {
  PathRequest request;
  request.avoidTriangles.PushBack(MakeTriangleId(3, 9));
  request.avoidLinks.PushBack(0x1234ABCDull);
  // No mesh: nothing to look up.
  EXPECT_TRUE(request.CheckEndpoints());
  EXPECT_TRUE(g_Lines.empty());

  NavMeshManager* manager = GetNavMeshManager();
  // The first mesh registered gets index 0, so mesh 3 is still unknown here and triangle (0, 0) is
  // found later on.
  ASSERT_TRUE(manager->RegisterNavMesh(Mesh(new NavMesh(77))));
  // Both the triangle and the link are missing now, but one line is logged: triangles are looked
  // up first and the first miss ends the check.
  EXPECT_FALSE(request.CheckEndpoints());
  ASSERT_EQ(g_Lines.size(), 1u);
  EXPECT_EQ(g_Lines[0].first, 0x4A000004u);
  EXPECT_EQ(g_Lines[0].second, "Triangle to Avoid Not Found : MeshIdx: 0x0003  TriIdx: 0x0009");

  request.avoidTriangles[0] = MakeTriangleId(0, 0);
  g_Lines.clear();
  EXPECT_FALSE(request.CheckEndpoints());
  ASSERT_EQ(g_Lines.size(), 1u);
  EXPECT_EQ(g_Lines[0].first, 0x4A000005u);
  EXPECT_EQ(g_Lines[0].second, "Links to Avoid Not Found : LinkCRC: 0x1234ABCD");

  NavLinkDesc desc;
  NavLinkEnd ends[2];
  ends[0].triangle = ends[1].triangle = MakeTriangleId(0, 0);
  ASSERT_NE(GetGlobalNavLinksManager()->RegisterLink(kNoMeshIndex, 0x77, ends, desc), nullptr);
  request.avoidLinks[0] = 0x77;
  EXPECT_TRUE(request.CheckEndpoints());

  // The pathfinder refuses a request that fails the check with status 3.
  Pathfinder* pathfinder = GetPathfinder();
  // The counters cover the pathfinder's own checks: the two direct calls that failed above aren't
  // counted, so the failed count reads 1 after ComputePath.
  const u32 passed = pathfinder->GetEndpointChecksPassed();
  request.end.surface = 5;
  Path path;
  EXPECT_EQ(pathfinder->ComputePath(request, &path, nullptr), kPathSourceRejected);
  EXPECT_EQ(pathfinder->GetEndpointChecksFailed(), 1u);
  EXPECT_EQ(pathfinder->GetEndpointChecksPassed(), passed);
}

// Requests from two threads at once: every check is counted.
TEST_F(Locations, EndpointChecksAreCountedAcrossThreads) {
  Pathfinder* pathfinder = GetPathfinder();
  // Each thread has its own request and paths and shares just the pathfinder. Two times 100 calls
  // must give exactly 200; an unsynchronised increment could lose some.
  auto run = [pathfinder] {
    PathRequest request;
    for (int i = 0; i < 100; ++i) {
      Path path;
      pathfinder->PathRequestAsync(request, &path, nullptr, 0, nullptr);
    }
  };
  std::thread first(run), second(run);
  first.join();
  second.join();
  EXPECT_EQ(pathfinder->GetEndpointChecksPassed(), 200u);
  EXPECT_EQ(pathfinder->GetEndpointChecksFailed(), 0u);
}

TEST_F(Locations, SamenessAndCopies) {
  NavLocation a, b;
  b.position.x = 1e-6f;
  EXPECT_TRUE(a.IsSame(b));
  b.position.x = 2e-6f;
  EXPECT_FALSE(a.IsSame(b));
  b.position.x = 0.0f;
  b.direction.w = 1.5e-6f;
  EXPECT_FALSE(a.IsSame(b));

  // Copying leaves bits 4-7 of the target's flags.
  NavLocation target;
  target.flags = 0x80;
  NavLocation source;
  source.flags = NavLocation::kRejectBackface;
  source.radius = 3.0f;
  target = source;
  EXPECT_EQ(target.flags, 0x81);
  EXPECT_EQ(target.radius, 3.0f);

  NavLocation ends[4];
  ends[1].position = V(1, 2, 3);
  NavLinkDesc x(2, kNavLinkPoint, 0x10, 1, ends, 99);
  EXPECT_EQ(x.state, 0xFFFFFFFFu);
  EXPECT_EQ(x.edgeMode, 0u);
  NavLinkDesc y = x;
  y.state = 5;
  y.isUniDirectional = 0;
  y.edgeMode = kEdgeLinkProjection;
  EXPECT_TRUE(x.IsSame(y));
  y.locations[3].surface = 1;
  EXPECT_FALSE(x.IsSame(y));

  // Each pair in decreasing order of its quantised key.
  NavLinkDesc ordered = x;
  // Location 0 is at the origin with key 0 and location 1 at (1, 2, 3) with a larger key, so the
  // two trade places.
  ordered.OrderLocations();
  EXPECT_EQ(ordered.locations[0].position.z, 3.0f);
  EXPECT_EQ(ordered.locations[1].position.z, 0.0f);
}

TEST_F(Locations, Quantisation) {
  // Coordinates become hundredths cut toward zero, except that a value just short of the next
  // hundredth moves out to it: 1.995 is 199.5 and gives 199, 1.99992 is 199.992 and gives 200.
  // Without the clamp, casting the last three to an integer would be undefined behaviour.
  const std::pair<f32, s32> cases[] = {
      {1.995f, 199},
      {1.99992f, 200},
      {-0.99992f, -100},
      {12.3456f, 1234},
      {-12.3456f, -1234},
      // Outside the 32-bit range, or not finite: clamped, 0 for not-a-number.
      {1e30f, 0x7FFFFFFF},
      {-std::numeric_limits<f32>::infinity(), std::numeric_limits<s32>::min()},
      {std::numeric_limits<f32>::quiet_NaN(), 0},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(QuantiseCoordinate(value), expected) << value;
  const s32 q[3] = {1, 2, 3};
  EXPECT_EQ(QuantisedKey(q), 123);
}

// The standard CRC-32, bit by bit.
u32 ReferenceCrc(const u8* bytes, u32 n) {
  u32 crc = 0xFFFFFFFFu;
  for (u32 i = 0; i < n; ++i) {
    crc ^= bytes[i];
    // The bracket is all ones when the lowest bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST_F(Locations, LinkChecksum) {
  NavLinkEnd source, destination;
  NavLocation at;
  source.BuildPoint(kNoTriangle, V(4, 5, 6), at);
  destination.BuildPoint(kNoTriangle, V(1, 2, 3), at);
  NavLinkDesc desc;
  desc.type = 0x1122334455667788ull;
  desc.isUniDirectional = 0x101;  // only the low byte counts
  desc.layer = 3;

  // A point link: two zero points sorted in with its two.
  const LinkKey key = MakeLinkKey(source, destination, desc);
  // Values are hundredths in ascending order, so the source at (4, 5, 6) comes after the
  // destination although it was passed first.
  const s32 expected[4][3] = {{0, 0, 0}, {0, 0, 0}, {100, 200, 300}, {400, 500, 600}};
  EXPECT_EQ(std::memcmp(key.points, expected, sizeof(expected)), 0);
  EXPECT_EQ(key.isUniDirectional, 1);

  // The 78 bytes, put together here.
  std::vector<u8> bytes;
  // Appends the low n bytes, lowest first. The sizes add up to the 78 of the key: 48 for the
  // points, 8 type, 4 kind, 1 direction, 1 layer and 16 for actor ids and user values.
  auto put = [&](u64 value, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<u8>(value >> (8 * i)));
  };
  for (const auto& point : expected)
    for (s32 v : point) put(static_cast<u32>(v), 4);
  put(desc.type, 8);
  put(kNavLinkPoint, 4);
  put(1, 1);
  put(3, 1);
  for (int i = 0; i < 4; ++i) put(0, 4);  // no meshes: actor ids and user values 0
  ASSERT_EQ(bytes.size(), kLinkKeyBytes);
  u8 written[kLinkKeyBytes];
  ASSERT_TRUE(WriteLinkKey(key, written, sizeof(written)));
  EXPECT_EQ(std::memcmp(written, bytes.data(), kLinkKeyBytes), 0);
  EXPECT_FALSE(WriteLinkKey(key, written, kLinkKeyBytes - 1));
  const u32 checksum = ComputeLinkChecksum(source, destination, desc);
  EXPECT_EQ(checksum, ReferenceCrc(bytes.data(), kLinkKeyBytes));

  // The ends exchanged: the same sorted key, the same checksum.
  EXPECT_EQ(ComputeLinkChecksum(destination, source, desc), checksum);
  // An edge link covers the second points too.
  desc.kind = kNavLinkEdge;
  source.BuildEdge(kNoTriangle, V(4, 5, 6), V(7, 8, 9), at, at);
  const LinkKey edge = MakeLinkKey(source, destination, desc);
  EXPECT_EQ(edge.points[3][0], 700);
  EXPECT_EQ(edge.points[0][0], 0);  // the destination's second point
  EXPECT_NE(ComputeLinkChecksum(source, destination, desc), checksum);
}

TEST_F(Locations, PlacedMeshesMoveEndsBetweenLocalAndWorld) {
  NavMeshManager* manager = GetNavMeshManager();
  // Turns x onto y, then lifts by 10, so local (1, 0, 0) is at (0, 1, 10) in the world.
  Matrix44 m = AxisAngle(V(0, 0, 1), 1.5707964f);  // a quarter turn, then up by 10
  m.rows[3] = {0, 0, 10, 1};
  auto* placed = new PlacedMesh(5, m);
  placed->SetUserValue(0xABCD);
  ASSERT_TRUE(manager->RegisterNavMesh(Mesh(placed)));
  const NavTriangleId triangle = MakeTriangleId(placed->GetIndex(), 0);

  NavLocation world;
  world.position = V(0, 1, 12);
  world.direction = V(0, 1, 0);
  NavLinkEnd end;
  // BuildPoint keeps the point as it is, taking it to be local already, but converts the location:
  // (0, 1, 12) drops by 10 and turns back to (1, 0, 2), while the direction is just turned.
  end.BuildPoint(triangle, V(7, 7, 7), world);
  EXPECT_TRUE(Near(end.pointA, V(7, 7, 7)));  // the point is stored as given
  EXPECT_TRUE(Near(end.locations[0].position, V(1, 0, 2)));
  EXPECT_TRUE(Near(end.locations[0].direction, V(1, 0, 0)));
  const NavLocation back = end.GetWorldLocation(0);
  EXPECT_TRUE(Near(back.position, world.position));
  EXPECT_TRUE(Near(back.direction, world.direction));
  Vector4 point;
  NavLinkEnd::GetWorldPoint(end, &point, 0);
  EXPECT_TRUE(Near(point, V(-7, 7, 17)));
  EXPECT_EQ(end.GetNavMesh(), placed);

  // Unlike BuildPoint, this takes world points and stores them in the mesh's space.
  end.BuildEdge(triangle, V(0, 1, 10), V(0, 2, 10), world, world);
  EXPECT_TRUE(Near(end.pointA, V(1, 0, 0)));
  EXPECT_TRUE(Near(end.pointB, V(2, 0, 0)));
  EXPECT_TRUE(Near(end.locations[1].position, V(1, 0, 2)));

  Vector4 vertex;
  ASSERT_TRUE(GetWorldTriangleVertex(triangle, 1, &vertex));
  EXPECT_TRUE(Near(vertex, V(0, 4, 10)));
  EXPECT_FALSE(GetWorldTriangleVertex(MakeTriangleId(placed->GetIndex(), 1), 0, &vertex));
  PathPoint pathPoint;
  pathPoint.position = V(1, 0, 0);
  pathPoint.triangle = triangle;
  EXPECT_TRUE(Near(GetWorldPosition(pathPoint), V(0, 1, 10)));
  // A reference to no mesh keeps the stored vector.
  pathPoint.triangle = MakeTriangleId(40, 0);
  EXPECT_TRUE(Near(GetWorldPosition(pathPoint), V(1, 0, 0)));

  // The key carries the meshes' actor ids and user values.
  NavLinkDesc desc;
  const LinkKey key = MakeLinkKey(end, end, desc);
  // A mesh without an actor gives -1, whereas an end without a mesh gave 0 in the checksum test.
  EXPECT_EQ(key.actorIds[0], -1);
  EXPECT_EQ(key.userValues[1], 0xABCDu);

  // A registered link described back, with its ends in world space.
  NavLink link;
  link.kind = kNavLinkPoint;
  link.flags = NavLink::kUniDirectional | NavLink::kEnabled;
  link.clientId = 12;
  link.source = end;
  const NavLinkDesc described(link);
  EXPECT_EQ(described.isUniDirectional, 1u);
  EXPECT_EQ(described.clientId, 12u);
  EXPECT_TRUE(Near(described.locations[0].position, world.position));

  // A transform without an inverse leaves the end as given rather than filling it with
  // infinities.
  auto* flat = new PlacedMesh(6, kZeroMatrix);
  ASSERT_TRUE(manager->RegisterNavMesh(Mesh(flat)));
  end.BuildPoint(MakeTriangleId(flat->GetIndex(), 0), V(1, 1, 1), world);
  EXPECT_TRUE(Near(end.locations[0].position, world.position));
}

}  // namespace navlocationtest

// The mesh reaper: its parameters, the walk over meshes built in code, and its starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/memory/allocator.h"
#include "engine/world/enginetypes.h"
#include "engine/world/scriptlibs/scriptlibray.h"
#include "engine/world/scriptlibs/tests/ray_meshfixture.h"

namespace raytest {
namespace {

constexpr f32 kTol = 1e-4f;

// A strip of unit squares along x.
MeshBuilder Strip(u32 columns, const std::function<f32(f32, f32)>& z = Flat,
                  const std::function<u32(u32)>& element = OneElement) {
  MeshBuilder b;
  b.Grid(columns, 1, z, element);
  return b;
}

void ExpectNear(const Vector3& actual, const Vector3& expected) {
  EXPECT_NEAR(actual.x, expected.x, kTol);
  EXPECT_NEAR(actual.y, expected.y, kTol);
  EXPECT_NEAR(actual.z, expected.z, kTol);
}

class RayLibReaper : public RayWorldTest {
 protected:
  // The last synchronous hit on the map at the local point, in the upper triangle of the
  // first square (element 0, triangle 1), in world space.
  void HitAt(HitMap* map, const Vector3& local, s32 element = 0, s32 triangle = 1) {
    mth::Matrix44 world;
    map->OwnerObject()->GetMatrix(world);
    RayQuery& last = RayLibrary::LastRayCastResult();
    last.position = mth::TransformPoint(local, world);
    last.hitModifier = map;
    last.shape = 0;
    last.element = element;
    last.triangle = triangle;
  }
  s64 Cast(s64 kind = 0, const Vector3& first = {1, 0, 0}, const Vector3& second = {1, 0, 0},
           GameObject* object = nullptr) {
    return RAY_ReaperCast(object, &first, &second, kind);
  }
  const RayQuery& Result() { return RayLibrary::MeshReaperResult(); }
};

// --- Parameters -------------------------------------------------------------------------------

TEST_F(RayLibReaper, SettersWriteTheirFieldsAndUnknownKindsChangeNothing) {
  ReaperCastParams& p = WorldManager::Get().reaperCastParams;
  const ReaperCastParams defaults = p;
  RAY_MeshReaperParamSetI(5, 7);
  RAY_MeshReaperParamSetF(5, 7.0f);
  RAY_ReaperParamSetF(-1, 7.0f, 1);
  RAY_ReaperParamSetI(9, 7, 1);
  EXPECT_EQ(0, std::memcmp(&p, &defaults, sizeof(p)));

  RAY_MeshReaperParamSetF(1, 0.9f);  // crease: the value and its word set to 1
  EXPECT_EQ(p.creaseMinCos, 0.9f);
  EXPECT_EQ(p.creaseResult, 1u);
  RAY_ReaperParamSetF(3, 2.0f, 0);
  EXPECT_EQ(p.maxHeight, 2.0f);
  EXPECT_EQ(p.heightResult, 0u);
  RAY_ReaperParamSetF(4, -0.5f, 5);
  EXPECT_EQ(p.zMin, -0.5f);
  EXPECT_EQ(p.zMinSet, 1u);

  RAY_MeshReaperParamSetI(1, 3);  // switchB only
  EXPECT_EQ(p.switchB, 1u);
  EXPECT_EQ(p.resultB, 0u);
  RAY_ReaperParamSetI(2, 1, 1);
  EXPECT_EQ(p.switchC, 1u);
  EXPECT_EQ(p.resultC, 1u);
  RAY_ReaperParamSetI(3, 4, 0);
  RAY_ReaperParamSetI(4, 20, 0);
  EXPECT_EQ(p.startIndex, 4);
  EXPECT_EQ(p.maxSteps, 20);
}

TEST_F(RayLibReaper, EveryCastRestoresTheDefaults) {
  HitMap* map = PlaceMesh(Strip(10));
  HitAt(map, {0.25f, 0.5f, 0});
  RAY_ReaperParamSetF(2, 3.0f, 0);
  EXPECT_EQ(Cast(), 0);  // stopped by the distance limit
  const ReaperCastParams& p = WorldManager::Get().reaperCastParams;
  EXPECT_EQ(p.maxDistance, -1.0f);
  EXPECT_EQ(p.distanceResult, 0u);
  const Vector3 along = {2, 0, 0};
  Vector3 end;
  RAY_MeshReaperCast(nullptr, &along, &along, 0, &end);  // the defaults: on to the open end of the strip
  ExpectNear(end, {10.0f, 0.5f, 0.0f});
  ExpectNear(Result().position, end);
  // Even a cast that finds no start restores them.
  RAY_MeshReaperParamSetI(4, 3);
  EXPECT_EQ(Cast(3), 0);
  EXPECT_EQ(p.maxSteps, 100);
}

// --- The walk ---------------------------------------------------------------------------------

TEST_F(RayLibReaper, DistanceLimitEndsWithItsResultOnThePath) {
  HitMap* map = PlaceMesh(Strip(10));
  // Crossings along y = 0.5 lie every half unit: the first beyond 3.0 from x = 0.25 is 3.5.
  for (s64 result : {0, 1}) {
    HitAt(map, {0.25f, 0.5f, 0});
    RAY_ReaperParamSetF(2, 3.0f, result);
    EXPECT_EQ(Cast(), result);
    ExpectNear(Result().position, {3.5f, 0.5f, 0.0f});
    ExpectNear(Result().normal, {0, 0, 1});
    EXPECT_EQ(Result().hitModifier.Get(), map);
  }
}

TEST_F(RayLibReaper, HeightLimitCountsOnlyTheRise) {
  HitMap* map = PlaceMesh(Strip(10, [](f32 x, f32) { return 0.5f * x; }));
  HitAt(map, {0.25f, 0.5f, 0.125f});
  RAY_ReaperParamSetF(3, 1.0f, 1);
  EXPECT_EQ(Cast(), 1);
  // First crossing whose height differs from 0.125 by more than 1.0: x = 2.5 (z 1.25).
  ExpectNear(Result().position, {2.5f, 0.5f, 1.25f});
}

TEST_F(RayLibReaper, StepLimitEndsOneStepShortAndIsCappedAt256) {
  HitMap* map = PlaceMesh(Strip(150));
  HitAt(map, {0.25f, 0.5f, 0});
  EXPECT_EQ(Cast(), 1);  // 100 steps by default: the walk ends after its 99th
  ExpectNear(Result().position, {49.5f, 0.5f, 0.0f});

  HitAt(map, {0.25f, 0.5f, 0});
  RAY_MeshReaperParamSetI(4, 1000);  // limited to 256
  EXPECT_EQ(Cast(), 1);
  ExpectNear(Result().position, {127.5f, 0.5f, 0.0f});

  HitAt(map, {0.25f, 0.5f, 0});
  RAY_MeshReaperParamSetI(4, 1);  // the walk cannot end inside the limit: it fails
  EXPECT_EQ(Cast(), 0);
  ExpectNear(Result().position, {0.5f, 0.5f, 0.0f});
  ExpectNear(Result().normal, {0, 0, 0});
  EXPECT_EQ(Result().element, -1);
  EXPECT_EQ(Result().triangle, -1);
}

TEST_F(RayLibReaper, OpenBorderEndsWithZeroAtTheBorder) {
  HitMap* map = PlaceMesh(Strip(4));
  HitAt(map, {2.25f, 0.5f, 0}, 0, 5);
  EXPECT_EQ(Cast(0, {-1, 0, 0}, {-1, 0, 0}), 0);
  ExpectNear(Result().position, {0.0f, 0.5f, 0.0f});
  EXPECT_EQ(Result().element, 0);
  EXPECT_EQ(Result().triangle, 1);  // the last triangle walked
}

TEST_F(RayLibReaper, ElementBorderStopsWithSwitchA) {
  HitMap* map = PlaceMesh(Strip(6, Flat, [](u32 column) { return column < 3 ? 0u : 1u; }));
  for (s64 result : {0, 1}) {
    HitAt(map, {0.25f, 0.5f, 0});
    RAY_ReaperParamSetI(0, 1, result);
    EXPECT_EQ(Cast(), result);
    ExpectNear(Result().position, {3.0f, 0.5f, 0.0f});
    EXPECT_EQ(Result().element, 1);  // the recorded next triangle
    EXPECT_EQ(Result().triangle, 1);
    ExpectNear(Result().nextNormal, {0, 0, 1});
  }
  // Without the switch the border is crossed.
  HitAt(map, {0.25f, 0.5f, 0});
  EXPECT_EQ(Cast(), 0);
  ExpectNear(Result().position, {6.0f, 0.5f, 0.0f});
}

TEST_F(RayLibReaper, ChainedCastContinuesFromTheLastResult) {
  HitMap* map = PlaceMesh(Strip(6, Flat, [](u32 column) { return column < 3 ? 0u : 1u; }));
  HitAt(map, {0.25f, 0.5f, 0});
  RAY_ReaperParamSetI(0, 1, 1);
  ASSERT_EQ(Cast(), 1);
  RAY_ReaperParamSetF(2, 1.0f, 1);
  EXPECT_EQ(Cast(4), 1);
  ExpectNear(Result().position, {4.5f, 0.5f, 0.0f});  // from x = 3 in element 1
  EXPECT_EQ(Result().element, 1);
}

// A strip flat up to x = 3 that rises at 45 degrees after it.
f32 Crease(f32 x, f32) { return x > 3.0f ? x - 3.0f : 0.0f; }

TEST_F(RayLibReaper, CreaseAndNormalBandStopOnTheNeighbour) {
  const f32 s = std::sqrt(0.5f);
  const Vector3 slope = {-s, 0.0f, s};
  struct Case {
    const char* name;
    void (*set)();
    s64 result;
  };
  const Case cases[] = {
      {"crease", [] { RAY_ReaperParamSetF(1, 0.9f, 1); }, 1},
      {"crease, result 0", [] { RAY_ReaperParamSetF(1, 0.9f, 0); }, 0},
      {"switchB: inside the band", [] { RAY_ReaperParamSetI(1, 1, 1); RAY_ReaperParamSetF(0, 0.8f, 0); }, 1},
      {"switchC: outside the band",
       [] { RAY_ReaperParamSetI(2, 1, 1); RAY_ReaperParamSetF(4, 0.9f, 0); RAY_ReaperParamSetF(0, 1.0f, 0); }, 1},
  };
  HitMap* map = PlaceMesh(Strip(6, Crease));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HitAt(map, {0.25f, 0.5f, 0});
    c.set();
    EXPECT_EQ(Cast(), c.result);
    ExpectNear(Result().position, {3.0f, 0.5f, 0.0f});
    ExpectNear(Result().normal, {0, 0, 1});
    ExpectNear(Result().nextNormal, slope);
    EXPECT_EQ(Result().triangle, 7);  // the first triangle of the slope (square 3, upper)
  }
  // A crease limit the slope stays above is walked over.
  HitAt(map, {0.25f, 0.5f, 0});
  RAY_ReaperParamSetF(1, 0.5f, 1);
  EXPECT_EQ(Cast(), 0);
  ExpectNear(Result().position, {6.0f, 0.5f, 3.0f});
}

TEST_F(RayLibReaper, StartTriangleInTheBandEndsAtOnce) {
  HitMap* map = PlaceMesh(Strip(6));
  HitAt(map, {0.25f, 0.5f, 0});
  RAY_ReaperParamSetI(1, 1, 1);  // switchB, band [-1, 1]: the flat start is inside
  RAY_ReaperParamSetF(0, 1.0f, 0);
  EXPECT_EQ(Cast(), 1);
  ExpectNear(Result().position, {0.25f, 0.5f, 0.0f});
  ExpectNear(Result().nextNormal, {0, 0, 1});
  EXPECT_EQ(Result().triangle, 1);
  // Kinds 0 and 4 read a zMax of -1 as 0.5: the flat start lies outside that band.
  HitAt(map, {0.25f, 0.5f, 0});
  RAY_ReaperParamSetI(2, 1, 0);
  RAY_ReaperParamSetF(0, -1.0f, 0);
  EXPECT_EQ(Cast(), 0);
  ExpectNear(Result().position, {0.25f, 0.5f, 0.0f});
}

TEST_F(RayLibReaper, TheSteeperDirectionIsLeftForTheFlatterOne) {
  HitMap* map = PlaceMesh(Strip(6));
  HitAt(map, {0.25f, 0.5f, 0});
  const Vector3 down = {0, 0, -1}, back = {-1, 0, 0};
  EXPECT_EQ(RAY_ReaperCast(nullptr, &down, &back, 0), 0);  // along -x to the open end
  ExpectNear(Result().position, {0.0f, 0.5f, 0.0f});
}

TEST_F(RayLibReaper, ResultsAreInWorldSpaceUnderTheObjectsTransform) {
  mth::Matrix44 placement;
  placement.SetIdentity();  // a quarter turn about z, then moved
  placement.m[0][0] = 0, placement.m[0][1] = 1, placement.m[1][0] = -1, placement.m[1][1] = 0;
  placement.m[3][0] = 100, placement.m[3][1] = 20, placement.m[3][2] = 5;
  HitMap* map = PlaceMesh(Strip(6, Crease), &placement);
  HitAt(map, {0.25f, 0.5f, 0});
  RAY_ReaperParamSetF(1, 0.9f, 1);
  const Vector3 along = mth::TransformVector({1, 0, 0}, placement);
  EXPECT_EQ(RAY_ReaperCast(nullptr, &along, &along, 0), 1);
  ExpectNear(Result().position, mth::TransformPoint({3.0f, 0.5f, 0.0f}, placement));
  ExpectNear(Result().normal, {0, 0, 1});
  const f32 s = std::sqrt(0.5f);
  ExpectNear(Result().nextNormal, mth::TransformVector({-s, 0.0f, s}, placement));
  Vector3 position;
  RAY_MeshReaperPosGet(&position);
  ExpectNear(position, Result().position);
}

TEST_F(RayLibReaper, BrokenStartsAndAdjacencyAnswerZero) {
  HitMap* map = PlaceMesh(Strip(4));
  HitAt(map, {0.25f, 0.5f, 0}, 0, 8);  // triangle outside the element
  EXPECT_EQ(Cast(), 0);
  EXPECT_EQ(Result().element, -1);
  HitAt(map, {0.25f, 0.5f, 0}, 1, 0);  // element outside the mesh
  EXPECT_EQ(Cast(), 0);
  RayLibrary::LastRayCastResult().hitModifier = nullptr;
  EXPECT_EQ(Cast(), 0);

  // A neighbour entry naming a triangle outside the mesh ends the walk instead of being read.
  auto* mesh = static_cast<TestMesh*>(map->collisionMesh.Get());
  for (CollisionMeshNeighbour& n : mesh->adjacencyStore[0]) {
    if (n.element != CollisionMeshNeighbour::kNone) n.triangle = 200;
  }
  HitAt(map, {0.25f, 0.5f, 0});
  EXPECT_EQ(Cast(), 0);
  ExpectNear(Result().position, {0.5f, 0.5f, 0.0f});
  EXPECT_EQ(Result().triangle, 1);
}

// --- Contact and shape starts -------------------------------------------------------------------

struct FakePhysics {
  static DynContact contact;
  static PhyShapeView shape;
  static u32 lastMask;
  static const DynContact* Contact(DynModifierBase*, u32 n, u32 mask) {
    lastMask = mask;
    return n == 0 && (mask & 0x6) ? &contact : nullptr;
  }
  static const PhyShapeView* Shape(PhyModifierBase*, u32 n) { return n == 1 ? &shape : nullptr; }
};
DynContact FakePhysics::contact;
PhyShapeView FakePhysics::shape;
u32 FakePhysics::lastMask;

TEST_F(RayLibReaper, ContactStartsOnTheHitMapAndMayLendItsThreshold) {
  HitMap* map = PlaceMesh(Strip(6));
  GameObject* body = MakeObject();
  EXPECT_EQ(Cast(1, {1, 0, 0}, {1, 0, 0}, body), 0);  // no dynamic body
  Attach(body, new DynModifierBase);
  EXPECT_EQ(Cast(1, {1, 0, 0}, {1, 0, 0}, body), 0);  // the body has no contact yet

  FakePhysics::contact = {map, {1.25f, 0.5f, 0.0f}, 0, 3, 2.0f};
  RayLibrary::ReaperSources sources;
  sources.contact = &FakePhysics::Contact;
  RayLibrary::SetReaperSources(&sources);
  for (s64 kind : {1, 2}) {
    RAY_ReaperParamSetF(2, 1.0f, 1);
    EXPECT_EQ(Cast(kind, {1, 0, 0}, {1, 0, 0}, body), 1);
    EXPECT_EQ(FakePhysics::lastMask, kind == 1 ? 0x4u : 0x2u);
    ExpectNear(Result().position, {2.5f, 0.5f, 0.0f});
  }
  // switchC with zMax -1: the body's threshold 2.0 makes the band [-1, 2], the flat start
  // lies inside and the walk runs.
  RAY_ReaperParamSetI(2, 1, 0);
  RAY_ReaperParamSetF(0, -1.0f, 0);
  RAY_ReaperParamSetF(2, 1.0f, 1);
  EXPECT_EQ(Cast(1, {1, 0, 0}, {1, 0, 0}, body), 1);
  ExpectNear(Result().position, {2.5f, 0.5f, 0.0f});
  RAY_ReaperParamSetI(3, 1, 0);  // contact 1 does not exist
  EXPECT_EQ(Cast(1, {1, 0, 0}, {1, 0, 0}, body), 0);
}

// A geometry whose elements hold the given numbers of triangles (no corners set): what a
// mesh shape's reference triangle is numbered over.
struct CountsGeometry {
  explicit CountsGeometry(const std::vector<u32>& counts) {
    geometry = new (mem::AllocatorAlloc(sizeof(RX3_geometric), 16)) RX3_geometric();
    EXPECT_TRUE(geometry->CreateArrays(3, 0, 0, static_cast<u32>(counts.size()), 0, 0, 0, 0, 0, false, false));
    for (u32 e = 0; e < counts.size(); ++e) EXPECT_TRUE(geometry->SetElement(e, counts[e], 0, 0xFFFF, false));
  }
  ~CountsGeometry() { geometry->Release(); }
  RX3_geometric* geometry;
};

TEST_F(RayLibReaper, MeshShapeStartsAtItsNumberedTriangle) {
  // Columns 0 to 2 are element 0, columns 3 to 5 element 1: six triangles each.
  HitMap* map = PlaceMesh(Strip(6, Flat, [](u32 column) { return column < 3 ? 0u : 1u; }));
  CountsGeometry counts({6, 6});
  GameObject* body = MakeObject();
  Attach(body, new PhyModifierBase);
  FakePhysics::shape = {};
  FakePhysics::shape.kind = PhyShapeView::kMesh;
  FakePhysics::shape.modifier = map;
  FakePhysics::shape.mesh = map->collisionMesh.Get();
  FakePhysics::shape.geometry = counts.geometry;
  RayLibrary::ReaperSources sources;
  sources.shape = &FakePhysics::Shape;
  RayLibrary::SetReaperSources(&sources);

  // Stopped at once, the result shows the start: the reference point projected onto the
  // plane of the numbered triangle, at its element and triangle; numbers past the
  // geometry, or no geometry, start nothing.
  struct Case {
    const RX3_geometric* geometry;
    u32 number;
    f32 x;
    s64 result;
    s32 element, triangle;
  };
  for (const Case& c : {Case{counts.geometry, 1, 0.25f, 1, 0, 1}, Case{counts.geometry, 7, 3.25f, 1, 1, 1},
                        Case{counts.geometry, 12, 0.25f, 0, -1, -1}, Case{nullptr, 1, 0.25f, 0, -1, -1}}) {
    SCOPED_TRACE(testing::Message() << "triangle number " << c.number);
    FakePhysics::shape.geometry = c.geometry;
    FakePhysics::shape.triangle = c.number;
    FakePhysics::shape.referencePoint = {c.x, 0.5f, 3.0f};
    RAY_ReaperParamSetI(3, 1, 0);
    RAY_ReaperParamSetI(1, 1, 1);
    RAY_ReaperParamSetF(0, 1.0f, 0);
    EXPECT_EQ(Cast(5, {1, 0, 0}, {1, 0, 0}, body), c.result);
    EXPECT_EQ(Result().element, c.element);
    EXPECT_EQ(Result().triangle, c.triangle);
    if (c.result) ExpectNear(Result().position, {c.x, 0.5f, 0.0f});
  }

  FakePhysics::shape.geometry = counts.geometry;
  FakePhysics::shape.triangle = 1;
  FakePhysics::shape.referencePoint = {0.25f, 0.5f, 3.0f};
  RAY_ReaperParamSetI(3, 1, 0);
  RAY_ReaperParamSetF(2, 1.0f, 1);
  EXPECT_EQ(Cast(5, {1, 0, 0}, {1, 0, 0}, body), 1);
  ExpectNear(Result().position, {1.5f, 0.5f, 0.0f});
  EXPECT_EQ(Result().shape, 1);

  EXPECT_EQ(Cast(5, {1, 0, 0}, {1, 0, 0}, body), 0);  // start index back to shape 0: none

  // A synchronous hit on the physics body walks the mesh of the hit shape.
  RayQuery& last = RayLibrary::LastRayCastResult();
  last.hitModifier = body->ModifierAt(0);
  last.shape = 1;
  last.element = 0;
  last.triangle = 1;
  last.position = {0.25f, 0.5f, 0.0f};
  RAY_ReaperParamSetF(2, 1.0f, 1);
  EXPECT_EQ(Cast(0), 1);
  ExpectNear(Result().position, {1.5f, 0.5f, 0.0f});
  last.shape = 0;  // no such shape
  EXPECT_EQ(Cast(0), 0);
}

class RayLibBox : public RayLibReaper {
 protected:
  void SetUp() override {
    RayLibReaper::SetUp();
    m_Body = MakeObject();
    m_Phy = Attach(m_Body, new PhyModifierBase);
    FakePhysics::shape = {};
    FakePhysics::shape.kind = PhyShapeView::kBox;
    FakePhysics::shape.modifier = m_Phy;
    FakePhysics::shape.frame.SetIdentity();
    FakePhysics::shape.frame.m[3][0] = 10, FakePhysics::shape.frame.m[3][1] = 20, FakePhysics::shape.frame.m[3][2] = 30;
    FakePhysics::shape.halfExtents = {1, 1, 1};
    m_Sources.shape = &FakePhysics::Shape;
    RayLibrary::SetReaperSources(&m_Sources);
  }
  // A walk from the point (relative to the box's centre) with the shape's start index.
  s64 Walk(const Vector3& start, const Vector3& first, const Vector3& second) {
    FakePhysics::shape.referencePoint = m_Centre + start;
    RAY_ReaperParamSetI(3, 1, 0);
    return Cast(5, first, second, m_Body);
  }
  GameObject* m_Body = nullptr;
  PhyModifierBase* m_Phy = nullptr;
  RayLibrary::ReaperSources m_Sources;
  Vector3 m_Centre = {10, 20, 30};
};

TEST_F(RayLibBox, WalksOverTheFacesUntilThePathLeavesThem) {
  // Along +x over the top, then down the x+ face (the flatter direction there), then onto
  // the bottom, where +x leads back over the edge it came by: the walk ends.
  EXPECT_EQ(Walk({0, 0, 1.005f}, {1, 0, 0}, {0, 0, -1}), 1);
  ExpectNear(Result().position, m_Centre + Vector3{1, 0, -1});
  ExpectNear(Result().normal, {0, 0, -1});
  EXPECT_EQ(Result().triangle, 4);  // face z-
  EXPECT_EQ(Result().shape, 1);
  EXPECT_EQ(Result().hitModifier.Get(), m_Phy);

  RAY_MeshReaperParamSetI(4, 1);  // the box walk ends when its counter reaches the limit
  EXPECT_EQ(Walk({0, 0, 1.005f}, {1, 0, 0}, {0, 0, -1}), 1);
  ExpectNear(Result().position, m_Centre + Vector3{1, 0, 1});
  EXPECT_EQ(Result().triangle, 1);  // face x+

  EXPECT_EQ(Walk({0, 0, 0.5f}, {1, 0, 0}, {1, 0, 0}), 0);  // touches no face
  EXPECT_EQ(Result().triangle, -1);
}

TEST_F(RayLibBox, CreasesAndTheNormalBandStopBetweenFaces) {
  RAY_ReaperParamSetF(1, 0.5f, 1);
  EXPECT_EQ(Walk({0, 0, 1}, {1, 0, 0}, {1, 0, 0}), 1);
  ExpectNear(Result().position, m_Centre + Vector3{1, 0, 1});
  ExpectNear(Result().normal, {0, 0, 1});
  ExpectNear(Result().nextNormal, {1, 0, 0});
  EXPECT_EQ(Result().triangle, 1);

  // On an edge the start takes, with switchC, the first touched face inside the band:
  // x+ rather than z+; down that face the bottom lies outside the band.
  RAY_ReaperParamSetI(2, 1, 1);
  RAY_ReaperParamSetF(4, -0.5f, 0);
  RAY_ReaperParamSetF(0, 0.5f, 0);
  EXPECT_EQ(Walk({1.005f, 0, 1.005f}, {0, 0, -1}, {0, 0, -1}), 1);
  ExpectNear(Result().position, m_Centre + Vector3{1, 0, -1});
  ExpectNear(Result().normal, {1, 0, 0});
  ExpectNear(Result().nextNormal, {0, 0, -1});
  // Without switches the last touched face (z+) is taken: across the top to the x- face,
  // where the path runs into the face and ends.
  EXPECT_EQ(Walk({1.005f, 0, 1.005f}, {-1, 0, 0}, {-1, 0, 0}), 1);
  ExpectNear(Result().position, m_Centre + Vector3{-1, 0, 1});
  ExpectNear(Result().normal, {-1, 0, 0});
}

}  // namespace
}  // namespace raytest

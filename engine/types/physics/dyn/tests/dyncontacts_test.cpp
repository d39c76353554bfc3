// The dynamics type's contact detection against collision maps: shapes swept against the
// triangles of the maps the object's proxy overlaps, wall and ground classes, overlaps at the
// start, the initial check of moving maps, and whole steps landing on a map.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/base/timer/timer.h"
#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/snpbroadphase.h"
#include "engine/world/snpbroadphaseset.h"
#include "engine/world/tests/worldobjectsfixture.h"

namespace {

using mth::Vector3;

// A collision mesh of loose triangles (one element), owned by the test.
class TriangleMesh : public CollisionMesh {
 public:
  void Add(const Vector3& a, const Vector3& b, const Vector3& c) {
    for (const Vector3& p : {a, b, c}) {
      m_Indices.push_back(static_cast<u16>(m_Points.size()));
      m_Points.push_back(p);
    }
    m_Normals.push_back(mth::Normalize(mth::Cross(b - a, c - a)));
    m_Element.triangleCount = static_cast<u32>(m_Normals.size());
    m_Element.indices = m_Indices.data();
    m_Element.normals = m_Normals.data();
    elementCount = 1;
    elements = &m_Element;
    vertexCount = static_cast<u32>(m_Points.size());
    vertices = m_Points.data();
  }
  // One triangle about the centre c spanning u and v (normal u x v), so that sweeps at c
  // meet no edge.
  void AddPlane(const Vector3& c, const Vector3& u, const Vector3& v) { Add(c - u - v, c + u * 2.0f - v, c - u + v * 2.0f); }
  bool GetLocalBounds(mth::Bounds& out) override {
    out.min = out.max = m_Points[0];
    for (const Vector3& p : m_Points) {
      out.min = {std::fmin(out.min.x, p.x), std::fmin(out.min.y, p.y), std::fmin(out.min.z, p.z)};
      out.max = {std::fmax(out.max.x, p.x), std::fmax(out.max.y, p.y), std::fmax(out.max.z, p.z)};
    }
    out.center = (out.min + out.max) * 0.5f;
    return true;
  }
  void Reset(u32) override {}
  void Refresh() override {}
  void Release() override {}

 private:
  CollisionMeshElement m_Element;
  std::vector<u16> m_Indices;
  std::vector<Vector3> m_Normals;
  std::vector<Vector3> m_Points;
};

class DynContacts : public WorldObjectsFixture {
 protected:
  static constexpr f32 kDt = 1.0f / 30.0f;

  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    EngineTypeTable::SetPrototypeFactory(DynModifierBase::kType, &DynModifier::CreatePrototype);
    const u32 sizes[] = {64};
    ASSERT_TRUE(SnpBroadphaseSet::Create(1, sizes));
    DynModifier::SetContactSource(nullptr);
    FrameTimer::SetDeltaTime(kDt);
  }
  void TearDown() override {
    for (auto& [object, body] : m_Bodies) {
      object->RemoveModifier(body);
      body->Destroy(1);
    }
    for (CobModifier* map : m_Maps) map->collisionMesh = nullptr;
    SnpBroadphaseSet::Release();
    EngineTypeTable::Destroy();
    WorldObjectsFixture::TearDown();
  }
  GameObject* Applied(const Vector3& position) {
    GameObject* o = MakeObject(position);
    o->controlFlags |= GameObject::kCtlApplyState;
    o->SetKeepOldTransform(true);
    *o->GetOldTransform() = o->transforms[0];
    return o;
  }
  // A collision map of its own object at the position, registered in the broadphase.
  CobModifier* Map(const Vector3& position, TriangleMesh* mesh) {
    GameObject* o = Applied(position);
    auto* map = Attach(o, new CobModifier);
    m_Meshes.emplace_back(mesh);
    map->collisionMesh = mesh;
    map->CreateProxy(o);
    map->UpdateProxyBounds();
    m_Maps.push_back(map);
    return map;
  }
  // A floor at height z.
  CobModifier* Floor(f32 z) {
    auto* mesh = new TriangleMesh;
    mesh->AddPlane({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
    return Map({0, 0, z}, mesh);
  }
  DynModifier* Body(GameObject* o, u8 kind) {
    Modifier* prototype = EngineTypeTable::GetPrototype(DynModifierBase::kType);
    auto* body = static_cast<DynModifier*>(prototype->Create(o, nullptr));
    EXPECT_NE(body, nullptr);
    EXPECT_TRUE(o->InsertModifier(body));
    m_Bodies.emplace_back(o, body);
    body->AddShape(kind, true);
    body->Shape(0).radius = 0.5f;
    return body;
  }
  // Places the owner's old block at from and its current block at to, then detects.
  static u32 Sweep(DynModifier& body, const Vector3& from, const Vector3& to, bool initial = false) {
    GameObject* o = body.OwnerObject();
    o->SetGlobalPosition(to, true, true);
    o->UpdateWorldMatrix(false, false);
    *o->GetOldTransform() = o->transforms[0];
    o->GetOldTransform()->position = from;
    body.UpdateProxyBox();
    body.ClearReports();
    return body.DetectContacts(initial, 0);
  }

  std::vector<std::unique_ptr<TriangleMesh>> m_Meshes;
  std::vector<CobModifier*> m_Maps;
  std::vector<std::pair<GameObject*, DynModifier*>> m_Bodies;
};

TEST_F(DynContacts, ASphereFallingOnAFloorStopsAtItsRadius) {
  Floor(0.0f);
  DynModifier* body = Body(Applied({0, 0, 2}), DynShape::kSphere);
  EXPECT_EQ(Sweep(*body, {0, 0, 2}, {0, 0, 0}), 0u);
  ASSERT_EQ(body->ReportCount(), 1u);
  const DynReport& r = body->Report(0);
  EXPECT_EQ(r.flags, DynReport::kGround);
  EXPECT_NEAR(r.matrix.position.z, 0.5f, 0.002f);
  EXPECT_NEAR(r.contactPoint.z, 0.0f, 1e-4f);
  EXPECT_NEAR(r.contactNormal.z, 1.0f, 1e-4f);
  EXPECT_EQ(r.element, 0);
  EXPECT_EQ(r.next, -1);
  // Moving away from the floor meets nothing.
  Sweep(*body, {0, 0, 1}, {0, 0, 2});
  EXPECT_EQ(body->ReportCount(), 0u);
}

TEST_F(DynContacts, SlopesAreWallsOrGroundByWallCosAngle) {
  struct Case {
    f32 degrees;  // slope from horizontal; 180 a ceiling
    u32 flags;
  };
  for (const Case& c : {Case{70, DynReport::kWall}, Case{50, DynReport::kGround}, Case{180, DynReport::kGround}}) {
    const f32 a = c.degrees * 3.14159265f / 180.0f;
    // A plane through the origin whose normal leans a from vertical.
    const Vector3 n = {std::sin(a), 0.0f, std::cos(a)};
    const Vector3 u = {std::cos(a), 0.0f, -std::sin(a)};
    const Vector3 v = {0, 1, 0};
    auto* mesh = new TriangleMesh;
    mesh->AddPlane({0, 0, 0}, u * 5.0f, v * 5.0f);
    Map({0, 0, 0}, mesh);
    DynModifier* body = Body(Applied(n * 2.0f), DynShape::kSphere);
    body->WallCosAngle = 0.5f;
    Sweep(*body, n * 2.0f, {0, 0, 0});
    ASSERT_GE(body->ReportCount(), 1u) << c.degrees;
    EXPECT_EQ(body->Report(0).flags, c.flags) << c.degrees;
    EXPECT_NEAR(mth::Dot(body->Report(0).matrix.position, n), 0.5f, 0.002f) << c.degrees;
    // Only one map at a time.
    for (CobModifier* map : m_Maps) map->flags &= ~Modifier::kActiveApply;
  }
}

TEST_F(DynContacts, CrossableMapsWallOnlyShapesAndInactiveShapesFindNothing) {
  CobModifier* floor = Floor(0.0f);
  DynModifier* body = Body(Applied({0, 0, 2}), DynShape::kSphere);
  floor->crossable = 0x4;
  body->Crossable = 0x6;
  Sweep(*body, {0, 0, 2}, {0, 0, 0});
  EXPECT_EQ(body->ReportCount(), 0u);
  body->Crossable = 0x2;
  Sweep(*body, {0, 0, 2}, {0, 0, 0});
  EXPECT_EQ(body->ReportCount(), 1u);
  // A wall-only shape on a floor.
  body->Shape(0).flags = DynShape::kWallOnly;
  Sweep(*body, {0, 0, 2}, {0, 0, 0});
  EXPECT_EQ(body->ReportCount(), 0u);
  // Detection stops at the first inactive shape.
  body->Shape(0).flags = DynShape::kInactive;
  const s32 second = body->AddShape(DynShape::kSphere, true);
  ASSERT_EQ(second, 1);
  Sweep(*body, {0, 0, 2}, {0, 0, 0});
  EXPECT_EQ(body->ReportCount(), 0u);
  body->Shape(0).flags = 0;
  Sweep(*body, {0, 0, 2}, {0, 0, 0});
  EXPECT_EQ(body->ReportCount(), 2u);
}

TEST_F(DynContacts, ASphereAlreadyOverlappingGivesOneOverlapReportJustOutside) {
  Floor(0.0f);
  DynModifier* body = Body(Applied({0, 0, 0.2f}), DynShape::kSphere);
  const u32 flags = Sweep(*body, {0, 0, 0.2f}, {0, 0, 0.2f});
  EXPECT_TRUE(flags & DynModifier::kDetectOverlap);
  ASSERT_EQ(body->ReportCount(), 1u);
  const DynReport& r = body->Report(0);
  EXPECT_TRUE(r.flags & DynReport::kOverlap);
  EXPECT_TRUE(r.flags & DynReport::kGround);
  EXPECT_NEAR(r.matrix.position.z - r.contactPoint.z, 0.501f, 1e-4f);
}

TEST_F(DynContacts, TheInitialCallSweepsFromWhereAMovingMapCarriedTheObject) {
  // A wall facing +x at x = 0.3.
  auto* mesh = new TriangleMesh;
  mesh->AddPlane({0.3f, 0, 0}, {0, 5, 0}, {0, 0, 5});
  CobModifier* wall = Map({0, 0, 0}, mesh);
  DynModifier* body = Body(Applied({0, 0, 0}), DynShape::kSphere);
  EXPECT_EQ(Sweep(*body, {0, 0, 0}, {0, 0, 0}, true), 0u);
  EXPECT_EQ(body->ReportCount(), 0u);  // a static map
  // The map moved by (1, 0, 0) since the last frame.
  GameObject* mapObject = wall->OwnerObject();
  mapObject->GetOldTransform()->position = {-1, 0, 0};
  Sweep(*body, {0, 0, 0}, {0, 0, 0}, true);
  EXPECT_NEAR(body->OldBlock()->position.x, 1.0f, 1e-5f);
  EXPECT_NEAR(body->OldBlock()->position.y, 0.0f, 1e-5f);
  ASSERT_EQ(body->ReportCount(), 1u);
  EXPECT_TRUE(body->Report(0).flags & DynReport::kWall);
  EXPECT_NEAR(body->Report(0).matrix.position.x, 0.8f, 0.002f);
}

TEST_F(DynContacts, ABoxPushedIntoAWallStopsAtIt) {
  auto* mesh = new TriangleMesh;
  mesh->AddPlane({1, 0, 0}, {0, 0, 5}, {0, 5, 0});  // facing -x
  Map({0, 0, 0}, mesh);
  DynModifier* body = Body(Applied({0, 0, 0}), DynShape::kBox);
  Sweep(*body, {0, 0, 0}, {2, 0, 0});
  ASSERT_GE(body->ReportCount(), 1u);
  for (u32 i = 0; i < body->ReportCount(); ++i) {
    const DynReport& r = body->Report(i);
    EXPECT_EQ(r.flags, DynReport::kWall);
    EXPECT_NEAR(r.matrix.position.x, 0.5f, 0.002f);
    EXPECT_NEAR(r.contactNormal.x, -1.0f, 1e-4f);
    EXPECT_NEAR(r.contactPoint.x, 1.0f, 1e-3f);
  }
}

TEST_F(DynContacts, AnEllipsoidLandsOnItsLowestRadius) {
  Floor(0.0f);
  DynModifier* body = Body(Applied({0, 0, 2}), DynShape::kEllipsoid);
  body->Shape(0).radii = {1.0f, 1.0f, 0.25f};
  Sweep(*body, {0, 0, 2}, {0, 0, -1});
  ASSERT_EQ(body->ReportCount(), 1u);
  EXPECT_EQ(body->Report(0).flags, DynReport::kGround);
  EXPECT_NEAR(body->Report(0).matrix.position.z, 0.26f, 0.002f);
}

TEST_F(DynContacts, AFallingSphereComesToRestOnTheGround) {
  Floor(0.0f);
  GameObject* o = Applied({3, 2, 2});
  DynModifier* body = Body(o, DynShape::kSphere);
  for (int frame = 0; frame < 90; ++frame) {
    *o->GetOldTransform() = o->transforms[0];
    body->Apply();
  }
  EXPECT_NEAR(o->transforms[0].position.z, 0.5f, 0.01f);
  EXPECT_TRUE(body->state & DynModifier::kOnGround);
  EXPECT_NE(body->FindReport(0, DynReport::kGround), nullptr);
}

}  // namespace

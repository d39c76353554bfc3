// The dynamics type's contact detection against collision maps: shapes swept against the
// triangles of the maps the object's proxy overlaps, wall and ground classes, overlaps at the
// start, the initial check of moving maps, the geometry's box tree, steps, pivot turns,
// crossable materials, whole steps landing on a map and the reaper starting from a contact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <tuple>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/scriptlibs/scriptlibray.h"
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

// A mesh of points and triangles (one element) with its channel-0 and channel-1 tags.
struct MeshSource {
  std::vector<Vector3> points;
  std::vector<RX3_GeometricTriangle> triangles;
  std::vector<u16> tagPairs;  // two per triangle; none: untagged

  u16 Point(const Vector3& p) {
    points.push_back(p);
    return static_cast<u16>(points.size() - 1);
  }
  void Triangle(u16 a, u16 b, u16 c, u16 tag = 0) {
    RX3_GeometricTriangle t = {};
    t.points[0] = a;
    t.points[1] = b;
    t.points[2] = c;
    triangles.push_back(t);
    tagPairs.insert(tagPairs.end(), {tag, static_cast<u16>(tag + 100)});
  }
  // A quad a b c d (counter-clockwise seen from its front) as two triangles. The geometry's
  // face normal is (c - a) x (b - a): the corners go in clockwise order.
  void Quad(u16 a, u16 b, u16 c, u16 d, u16 tag = 0) {
    Triangle(a, c, b, tag);
    Triangle(a, d, c, tag);
  }
  // A strip of quads from x0 to x1 (n of them), y from -w to w, at heights z(x).
  template <class Height>
  void Strip(f32 x0, f32 x1, u32 n, f32 w, Height z, u16 tag = 0) {
    u16 previous[2] = {};
    for (u32 i = 0; i <= n; ++i) {
      const f32 x = x0 + (x1 - x0) * static_cast<f32>(i) / static_cast<f32>(n);
      const u16 a = Point({x, -w, z(x)}), b = Point({x, w, z(x)});
      if (i) Quad(previous[0], a, b, previous[1], tag);
      previous[0] = a;
      previous[1] = b;
    }
  }
};

struct GeometryRelease {
  void operator()(RX3_geometric* g) const { g->Release(); }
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
    for (CobModifier* map : m_Maps) {
      if (map->geometry && map->collisionMesh) map->collisionMesh->Release();
      map->collisionMesh = nullptr;
      map->geometry = nullptr;
    }
    m_Geometries.clear();
    CobModifier::SetResourceLoaders({});
    RayLibrary::SetReaperSources(nullptr);
    WorldManager::Get().InitReaperCastParams();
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
  // A collision map viewing a geometry loaded from the source, with its triangle adjacency
  // and, when asked, a box tree built over it.
  CobModifier* GeometryMap(const Vector3& position, const MeshSource& source, bool tree = false) {
    rx3geomtest::StoredMesh stored;
    stored.points = source.points;
    rx3geomtest::StoredElement element;
    element.triangles = source.triangles;
    stored.elements = {element};
    stored.tags = true;
    stored.tagPairs = {source.tagPairs};
    rx3geomtest::Bytes payload = rx3geomtest::GeometricPayload(stored, 46, false);
    MemoryStream stream(payload.data(), static_cast<u32>(payload.size()));
    StreamReader reader(&stream, false);
    DataFileHeader header;
    void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
    RX3_geometric* g = new (block) RX3_geometric();
    m_Geometries.emplace_back(g);
    EXPECT_TRUE(g->Load(reader, header));
    g->BuildTriangleAdjacency();
    if (tree) {
      auto* t = new RX3_TriangleTree();
      t->Build(g->GetPointCount(), g->GetPoints(), g->GetElementCount(), g->GetElement(0));
      EXPECT_GT(t->GetNodeCount(), 1u);
      g->SetTriangleTree(t);
    }
    GameObject* o = Applied(position);
    auto* map = Attach(o, new CobModifier);
    map->geometry = g;
    map->EnsureMeshView();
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

  std::vector<std::unique_ptr<RX3_geometric, GeometryRelease>> m_Geometries;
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


// The same reports, in any order: element, triangle, flags and the position at contact.
using ReportKey = std::tuple<s32, s32, u32, s32, s32, s32>;
std::multiset<ReportKey> Keys(DynModifier& body) {
  std::multiset<ReportKey> keys;
  for (u32 i = 0; i < body.ReportCount(); ++i) {
    const DynReport& r = body.Report(i);
    const Vector3& p = r.matrix.position;
    keys.insert({r.element, r.triangle, r.flags, static_cast<s32>(std::lround(p.x * 1000)),
                 static_cast<s32>(std::lround(p.y * 1000)), static_cast<s32>(std::lround(p.z * 1000))});
  }
  return keys;
}

TEST_F(DynContacts, TheBoxTreeFindsWhatTestingEveryTriangleFinds) {
  // A bumpy 24 x 24 terrain of 2 x 48 x 24 triangles.
  MeshSource terrain;
  for (u32 row = 0; row < 24; ++row) {
    const f32 y = -12.0f + static_cast<f32>(row);
    const u32 first = static_cast<u32>(terrain.points.size());
    terrain.Strip(-12.0f, 12.0f, 24, 0.5f, [y](f32 x) { return 0.3f * std::sin(x * 0.7f) * std::cos(y * 0.9f); });
    for (u32 i = first; i < terrain.points.size(); ++i) terrain.points[i].y += y + 0.5f;
  }
  CobModifier* map = GeometryMap({0, 0, 0}, terrain, true);
  RX3_geometric* g = map->Geometry();
  const RX3_TriangleTree* tree = g->GetTriangleTree();
  ASSERT_NE(tree, nullptr);
  // The triangles that more than one leaf lists.
  std::map<u32, u32> listed;
  for (u32 n = 0; n < tree->GetNodeCount(); ++n) {
    const RX3_TriangleTreeNode& node = tree->GetNodes()[n];
    if (node.word & 3u) continue;
    for (u32 l = 0; l < (node.word >> 2u); ++l)
      for (u32 t = 0; t < node.lists[l].count; ++t) ++listed[node.lists[l].triangles[t]];
  }
  std::set<s32> shared;
  for (const auto& [t, count] : listed)
    if (count > 1) shared.insert(static_cast<s32>(t));
  ASSERT_FALSE(shared.empty());

  struct Move {
    u8 kind;
    Vector3 from, to;
  };
  const Move moves[] = {{DynShape::kSphere, {0.2f, 0.3f, 3}, {0.2f, 0.3f, -1}},
                        {DynShape::kSphere, {-6, 4, 1}, {5, -3, -0.5f}},
                        {DynShape::kSphere, {3, 3, 0.1f}, {3.2f, 3, 0.1f}},
                        {DynShape::kBox, {-2, -5, 2}, {-2.5f, -5, -1}},
                        {DynShape::kEllipsoid, {7, 1, 2}, {7, 1.5f, -1}}};
  std::vector<std::multiset<ReportKey>> withTree;
  u32 total = 0;
  bool sharedHit = false;
  for (const Move& m : moves) {
    DynModifier* body = Body(Applied(m.from), m.kind);
    body->Shape(0).radius = 1.5f;
    Sweep(*body, m.from, m.to);
    withTree.push_back(Keys(*body));
    total += body->ReportCount();
    // Each triangle tested once: a sphere reports a triangle at most once.
    if (m.kind == DynShape::kSphere) {
      std::set<std::pair<s32, s32>> seen;
      for (u32 i = 0; i < body->ReportCount(); ++i) {
        EXPECT_TRUE(seen.insert({body->Report(i).element, body->Report(i).triangle}).second);
        sharedHit |= shared.count(body->Report(i).triangle) != 0;
      }
    }
    body->flags &= ~Modifier::kActiveApply;
  }
  EXPECT_GT(total, 10u);
  EXPECT_TRUE(sharedHit);
  g->SetTriangleTree(nullptr);
  for (size_t i = 0; i < std::size(moves); ++i) {
    DynModifier& body = *m_Bodies[i].second;
    Sweep(body, moves[i].from, moves[i].to);
    EXPECT_EQ(Keys(body), withTree[i]) << i;
  }
}

// A floor at z = 0 up to x = 1, a wall of the height there facing -x, and the step's top
// beyond it.
MeshSource StepSource(f32 height) {
  MeshSource m;
  const u16 f0 = m.Point({-5, -5, 0}), f1 = m.Point({1, -5, 0}), f2 = m.Point({1, 5, 0}), f3 = m.Point({-5, 5, 0});
  const u16 t1 = m.Point({1, -5, height}), t2 = m.Point({1, 5, height});
  const u16 t3 = m.Point({6, -5, height}), t4 = m.Point({6, 5, height});
  m.Quad(f0, f1, f2, f3);
  m.Quad(f1, t1, t2, f2);  // normal -x
  m.Quad(t1, t3, t4, t2);
  return m;
}

TEST_F(DynContacts, WallsLowerThanMaxStepAreClimbed) {
  struct Case {
    f32 height;
    f32 maxStep;
    bool wall;
  };
  // A sphere of radius 0.25 rolling along the floor into the step.
  const Case cases[] = {{0.2f, 0.3f, false}, {0.5f, 0.3f, true}, {0.2f, 0.0f, true},
                        // MaxStep of 1 or more: a bound of 0 for the reaper's band, still a measure
                        // (the walk ends on the wall past the radius, at its diagonal 1.5 up).
                        {0.2f, 1.2f, false}, {3.0f, 1.2f, true}};
  for (const Case& c : cases) {
    CobModifier* map = GeometryMap({0, 0, 0}, StepSource(c.height));
    DynModifier* body = Body(Applied({0, 0, 0.26f}), DynShape::kSphere);
    body->Shape(0).radius = 0.25f;
    body->MaxStep = c.maxStep;
    Sweep(*body, {0, 0, 0.26f}, {2, 0, 0.26f});
    bool wall = false;
    for (u32 i = 0; i < body->ReportCount(); ++i) wall |= (body->Report(i).flags & DynReport::kWall) != 0;
    EXPECT_EQ(wall, c.wall) << c.height << " " << c.maxStep;
    // The reaper's parameters are back to their defaults.
    const ReaperCastParams& p = WorldManager::Get().reaperCastParams;
    EXPECT_EQ(p.switchC, 0u);
    EXPECT_EQ(p.maxHeight, -1.0f);
    EXPECT_EQ(p.zMax, 0.5f);
    map->flags &= ~Modifier::kActiveApply;
    body->flags &= ~Modifier::kActiveApply;
  }
}

TEST_F(DynContacts, AnOffsetShapeMeetingAWallWhileTheObjectTurnsGivesAPivotTurn) {
  // A wall facing +x at x = 0.2.
  auto* mesh = new TriangleMesh;
  mesh->AddPlane({0.2f, 0, 0}, {0, 5, 0}, {0, 0, 5});
  Map({0, 0, 0}, mesh);
  GameObject* o = Applied({0, 0, 0});
  DynModifier* body = Body(o, DynShape::kSphere);
  body->Shape(0).radius = 0.25f;
  body->Shape(0).center = {1, 0, 0};
  for (u32 ground : {0u, 1u}) {
    // The object turns a quarter round about z at the origin: the shape sweeps from (1, 0) to
    // (0, 1) and meets the wall at (0.45, 0.55).
    mth::Matrix44 quarter;
    quarter.SetIdentity();
    quarter.SetRow(0, {0, 1, 0}, 0.0f);
    quarter.SetRow(1, {-1, 0, 0}, 0.0f);
    o->SetGlobalRotation(quarter, true, true);
    o->UpdateWorldMatrix(false, false);
    *o->GetOldTransform() = mth::IdentityTransform;
    body->velocity = {0, 0, 0};
    body->GroundThisStep = ground;
    body->UpdateProxyBox();
    body->ClearReports();
    body->DetectContacts(false, 0);
    ASSERT_EQ(body->ReportCount(), 1u);
    const DynReport& r = body->Report(0);
    EXPECT_TRUE(r.flags & DynReport::kWall);
    if (ground) {
      // No turn once the step stands on the ground: the old block moved to the contact.
      EXPECT_FALSE(r.flags & DynReport::kGround);
      EXPECT_NEAR(r.matrix.position.x, -0.55f, 0.002f);
      EXPECT_NEAR(r.matrix.position.y, 0.55f, 0.002f);
      continue;
    }
    EXPECT_TRUE(r.flags & DynReport::kGround);
    EXPECT_NEAR(r.matrix.position.x, 0.0f, 1e-5f);
    EXPECT_NEAR(r.matrix.position.y, 0.0f, 1e-5f);
    // The turned object carries the shape's centre to the contact.
    const Vector3 centre = mth::TransformVector(body->Shape(0).center, r.matrix.world);
    const f32 reach = std::sqrt(0.45f * 0.45f + 0.55f * 0.55f);
    EXPECT_NEAR(centre.x, 0.45f / reach, 0.003f);
    EXPECT_NEAR(centre.y, 0.55f / reach, 0.003f);
    EXPECT_NEAR(mth::Length(r.matrix.rotation.GetRow(0)), 1.0f, 1e-4f);
    EXPECT_NEAR(r.matrix.rotation.GetRow(2).z, 1.0f, 1e-5f);
  }
  // Following the speed, the same sweep is no turn.
  body->GroundThisStep = 0;
  body->velocity = {-1, 1, 0};
  body->ClearReports();
  body->DetectContacts(false, 0);
  ASSERT_EQ(body->ReportCount(), 1u);
  EXPECT_FALSE(body->Report(0).flags & DynReport::kGround);
}

// Game materials by id, for the maps' material look-up.
const void* FindTestMaterial(const void* library, u32 id) {
  const auto* records = static_cast<const GmatRecord*>(library);
  for (u32 i = 0; i < 2; ++i)
    if (records[i].id == id) return &records[i];
  return nullptr;
}

TEST_F(DynContacts, TrianglesOfACrossableMaterialArePassedThrough) {
  auto* records = new GmatRecord[2]();
  records[0].id = 5;
  records[0].crossableMask = 0x4;
  records[1].id = 6;
  std::unique_ptr<GmatRecord[]> owned(records);
  CobModifier::ResourceLoaders loaders;
  loaders.findMaterial = &FindTestMaterial;
  CobModifier::SetResourceLoaders(loaders);
  // Tag 5 below x = 0, tag 6 beyond.
  MeshSource floor;
  floor.Strip(-5, 0, 2, 5, [](f32) { return 0.0f; }, 5);
  floor.Strip(0, 5, 2, 5, [](f32) { return 0.0f; }, 6);
  CobModifier* map = GeometryMap({0, 0, 0}, floor);
  map->gameMaterials = Keel::ToRef32(records);
  DynModifier* body = Body(Applied({0, 0, 2}), DynShape::kSphere);
  struct Case {
    u32 crossable;
    f32 x;
    bool hit;
  };
  for (const Case& c : {Case{0x4, -2.2f, false}, Case{0x4, 2.2f, true}, Case{0x0, -2.2f, true}, Case{0x3, -2.2f, true}}) {
    body->Crossable = c.crossable;
    Sweep(*body, {c.x, 0.3f, 2}, {c.x, 0.3f, 0});
    EXPECT_EQ(body->ReportCount() > 0, c.hit) << c.crossable << " " << c.x;
    for (u32 i = 0; i < body->ReportCount(); ++i) {
      EXPECT_EQ(body->Report(i).material, &records[c.x < 0 ? 0 : 1]);
      EXPECT_EQ(body->Report(i).secondMaterial, nullptr);  // the map has no second table
    }
  }
}

TEST_F(DynContacts, ASphereRollingDownARampEndsOnTheFloor) {
  // A 30 degree ramp from x = -4 down to x = 0, then a long floor.
  MeshSource ground;
  const f32 slope = std::tan(30.0f * 3.14159265f / 180.0f);
  ground.Strip(-4, 0, 4, 3, [slope](f32 x) { return -x * slope; });
  ground.Strip(0, 80, 16, 3, [](f32) { return 0.0f; });
  GeometryMap({0, 0, 0}, ground, true);
  const f32 startZ = 3.5f * slope + 0.5f / std::cos(30.0f * 3.14159265f / 180.0f) + 0.01f;
  GameObject* o = Applied({-3.5f, 0, startZ});
  DynModifier* body = Body(o, DynShape::kSphere);
  bool onRamp = false;
  for (int frame = 0; frame < 90; ++frame) {
    *o->GetOldTransform() = o->transforms[0];
    body->Apply();
    onRamp |= o->transforms[0].position.x < -1.0f && (body->state & DynModifier::kOnGround);
  }
  EXPECT_TRUE(onRamp);
  EXPECT_GT(o->transforms[0].position.x, 1.0f);
  EXPECT_NEAR(o->transforms[0].position.z, 0.5f, 0.01f);
  EXPECT_TRUE(body->state & DynModifier::kOnGround);
}

TEST_F(DynContacts, TheReaperStartsFromTheGroundContactOfADynamicsObject) {
  RayLibrary::ReaperSources sources;
  sources.contact = &DynReaperContact;
  RayLibrary::SetReaperSources(&sources);
  MeshSource floor;
  floor.Strip(-10, 10, 10, 10, [](f32) { return 0.0f; });
  CobModifier* map = GeometryMap({0, 0, 0}, floor);
  GameObject* o = Applied({0.3f, 0.2f, 1});
  DynModifier* body = Body(o, DynShape::kSphere);
  for (int frame = 0; frame < 30; ++frame) {
    *o->GetOldTransform() = o->transforms[0];
    body->Apply();
  }
  ASSERT_NE(body->FindReport(0, DynReport::kGround), nullptr);
  const Vector3 along = {1, 0, 0}, up = {0, 0, 1};
  // Walking 2 along x on the ground from the contact under the sphere.
  RAY_ReaperParamSetF(2, 2.0f, 1);
  EXPECT_EQ(RAY_ReaperCast(o, &along, &up, 2), 1);
  const RayQuery& walked = RayLibrary::MeshReaperResult();
  EXPECT_EQ(walked.hitModifier.Get(), map);
  EXPECT_NEAR(walked.position.z, 0.0f, 1e-5f);
  EXPECT_NEAR(walked.position.y, 0.2f, 1e-4f);
  EXPECT_GT(walked.position.x, 2.3f);
  // Kind 1 looks for contacts of kind bit 2, which no dynamics report carries.
  RAY_ReaperParamSetF(2, 2.0f, 1);
  EXPECT_EQ(RAY_ReaperCast(o, &along, &up, 1), 0);
}

}  // namespace

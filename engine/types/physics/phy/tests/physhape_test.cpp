// Physics-object collision shapes over the real physics library: shape records of the
// file versions in both byte orders, the group rules of rules and query flags, building
// library shapes (per-triangle materials, the kinematic group rule, the cases without a
// library shape), push and read-back round trips, copies and duplicates.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/geometric/tests/rx3_geometricfilewriter.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physics/physhape.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/world.h"
#include "motion/shapes/meshshape.h"
#include "motion/world/body.h"
#include "motion/world/staticbody.h"
#include "tools/pack/physhapewriter.h"

namespace {

using namespace rx3geomtest;

f32 PhyTestFrameTime() { return 1.0f / 60.0f; }

mth::Matrix44 PhyTestIdentity() {
  mth::Matrix44 m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// The body that lists the shapes: an engine body, a material library and a placement.
class TestOwner : public PhyShapeOwner {
 public:
  physics::Body* GetPhysicsBody() override { return body; }
  const GmatLibrary* GetMaterialLibrary() override { return library; }
  const ObjectTransform* GetObjectTransform() override { return transform; }
  // Listing hands the shape over: the unique_ptr deletes it when shapes is cleared, so pointers
  // returned by Make are good only until then.
  void AddShape(PhyShape* shape) override { shapes.emplace_back(shape); }

  // Null until a test creates a body; a shape built before that gets no library shape and works on
  // its fields alone.
  physics::Body* body = nullptr;
  const GmatLibrary* library = nullptr;
  const ObjectTransform* transform = nullptr;
  std::vector<std::unique_ptr<PhyShape>> shapes;
};

RX3_GeometricTriangle PhyTestTri(u16 a, u16 b, u16 c) {
  RX3_GeometricTriangle t{};
  t.points[0] = a;
  t.points[1] = b;
  t.points[2] = c;
  return t;
}

// A tetrahedron in three elements: one without triangles, two triangles tagged 11 and
// 12, two more tagged 12 and 40 (40 is in no library).
StoredMesh PhyTestMesh() {
  StoredMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The empty element stands first, so the triangle numbering has to pass over it: the library
  // mesh must count 4 triangles, with the next element's two as 0 and 1 and the last one's as 2
  // and 3.
  StoredElement none;
  StoredElement first;
  first.triangles = {PhyTestTri(0, 2, 1), PhyTestTri(0, 1, 3)};
  StoredElement second;
  second.triangles = {PhyTestTri(0, 3, 2), PhyTestTri(1, 2, 3)};
  m.elements = {none, first, second};
  m.tags = true;
  // One list per element with two words per triangle, the first being the tag that is matched
  // against the material library's ids. Triangles 0 to 3 therefore carry 11, 12, 12 and 40.
  m.tagPairs = {{}, {11, 0, 12, 0}, {12, 0, 40, 0}};
  return m;
}

class PhyShapes : public testing::Test {
 protected:
  void SetUp() override {
    m_Module.SetFrameTimeSource(&PhyTestFrameTime);
    m_Module.Initialize();
    ASSERT_TRUE(m_Module.IsLibraryRunning());
    physics::g_Interface = &m_Module;
    physics::InstallCollisionMeshHooks();
    loa::SetInterface(&m_Loading);
    m_Group = physics::CreateBodyGroup("phy", PhysicsModule::kMainWorld);
    ASSERT_NE(nullptr, m_Group);
    m_Group->AddToWorld();
  }
  // The order matters: shapes go first because mesh and hull shapes hold uses of the geometries,
  // then the geometries lose the fixture's own use, and the module is shut down after both. The
  // hooks live outside the module, so they are reset here rather than left installed for a later
  // test.
  void TearDown() override {
    m_Owner.shapes.clear();
    m_Other.shapes.clear();
    while (!m_Geometries.empty()) {
      m_Geometries.back()->Release();
      m_Geometries.pop_back();
    }
    RX3_GetCollisionMeshHooks() = {};
    loa::SetInterface(nullptr);
    m_Module.Shutdown();
    physics::g_Interface = nullptr;
  }
  // A loaded geometry with one use, counted by the loading service.
  RX3_geometric* Geometry() {
    // Taken from the engine's allocator and constructed in place, so it must not be given to
    // delete; the fixture lets go of it through Release in TearDown.
    void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
    auto* g = new (block) RX3_geometric();
    Bytes payload = GeometricPayload(PhyTestMesh(), 46, false);
    MemoryStream stream(payload.data(), static_cast<u32>(payload.size()));
    StreamReader reader(&stream, false);
    DataFileHeader header;
    EXPECT_TRUE(g->Load(reader, header));
    // The fixture's own use. Later counts build on it: 2 once a shape takes the geometry with
    // SetGeometry, 3 with a duplicate of that shape.
    m_Loading.uses[g] = 1;
    m_Geometries.push_back(g);
    return g;
  }
  PhyShape* Make(s32 kind, TestOwner* owner) {
    PhyShape* shape = CreatePhyShape(kind, owner);
    owner->AddShape(shape);
    return shape;
  }
  u64 WholeQuery(u32 group) {
    u64 flags = 0;
    m_Module.GetGroupQueryFlags(&flags, group, true);
    return flags;
  }

  PhysicsModule m_Module;
  UseCountingPreloader<> m_Loading;
  physics::BodyGroup* m_Group = nullptr;
  TestOwner m_Owner;
  TestOwner m_Other;
  std::vector<RX3_geometric*> m_Geometries;
};

// Two bits of the shape flags decide where values come from: 0x8 ties the collision rules to the
// group's, 0x10 ties the query flags. A tied value is taken from the module's group tables
// whatever the file holds, an untied one from the file. The exception is v47, where tied query
// flags still keep the file's bits under kOwnQueryFlags.
TEST_F(PhyShapes, RecordsOfEveryVersionRule) {
  const u64 fileQuery = 0xF0F0000000000F5Aull;
  const u64 fileRules = 0x123456789ull;
  struct Case {
    const char* what;
    u32 kind;
    u32 version;
    u32 flags;
    u32 group;
    u32 wantFlags;
    u32 wantGroup;
    u64 wantRules;
    u64 wantQuery;
  };
  // The v47 row's label puts these at bits 2-7. Of the low byte 0x5A in fileQuery that keeps 0x58;
  // the rest of the result comes from group 3.
  const u64 own = physics::kOwnQueryFlags;
  // The three rows that want 0x18 show the older rule: v14 ignores the 0x7 it was given, and v16
  // and v29 are tied in both ways although their source flags are 0. At v14 and v16 the group is
  // not kept either, so 3 comes back as 0, while v29 keeps its 6.
  const Case cases[] = {
      {"v16: group 0 and its defaults", 1, 16, 0, 3, 0x18, 0, m_Module.GetGroupCollisionRules(0), WholeQuery(0)},
      {"v14 stores no flags", 0, 14, 0x7, 3, 0x18, 0, m_Module.GetGroupCollisionRules(0), WholeQuery(0)},
      {"v47 query flags from the group but bits 2-7", 1, 47, 0x10, 3, 0x10, 3, fileRules,
       (WholeQuery(3) & ~own) | (fileQuery & own)},
      {"v46 takes the group's whole query flags", 1, 46, 0x10, 3, 0x10, 3, fileRules, WholeQuery(3)},
      {"rules from the group", 0, 47, 0x8 | 0x4, 2, 0xC, 2, m_Module.GetGroupCollisionRules(2), fileQuery},
      {"group 14 keeps its own", 2, 47, 0x1, 14, 0x1, 14, fileRules, fileQuery},
      {"v29 ties both", 2, 29, 0, 6, 0x18, 6, m_Module.GetGroupCollisionRules(6), WholeQuery(6)},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (big ? " big-endian" : " little-endian"));
      pack::PhyShapeSourceRecord record;
      record.kind = c.kind;
      record.materialId = 77;
      record.soundValue = 9;
      record.radius = 0.5f;
      record.halfHeight = 2.0f;
      record.halfExtents[0] = 1.0f;
      record.halfExtents[1] = 2.0f;
      record.halfExtents[2] = 3.0f;
      record.flags = c.flags;
      record.reservedWord2 = 0xABCD;
      record.collisionGroup = c.group;
      record.collisionRules = fileRules;
      record.localCollisionLayer = 3;
      record.localResponseFlags = 0x6;
      record.queryFlags = fileQuery;
      // Element 12 of the flat matrix is row 3, column 0 (3 * 4 + 0), the x translation, so it is
      // looked for in m[3][0]. The diagonal stays as the source record has it, and m[2][2] must
      // read 1.
      record.transformInBody[12] = 4.0f;
      pack::OrderedBytes out;
      out.big = big;
      pack::WritePhyShapeRecord(out, record, c.version);
      MemoryStream stream(out.data.data(), static_cast<u32>(out.data.size()));
      StreamReader reader(&stream, big);
      std::unique_ptr<PhyShape> shape(CreatePhyShape(static_cast<s32>(c.kind), &m_Owner));
      ASSERT_TRUE(shape->ReadRecord(reader, nullptr, c.version));
      EXPECT_EQ(0u, reader.BytesLeft());
      EXPECT_EQ(c.wantFlags, shape->m_shapeFlags);
      EXPECT_EQ(c.wantGroup, shape->m_collisionGroup);
      EXPECT_EQ(c.wantRules, shape->m_collisionRules);
      EXPECT_EQ(c.wantQuery, shape->m_queryFlags);
      EXPECT_EQ(77u, shape->GetMaterialId());
      // What a version does not store falls back to a default: -1 for the sound before v28, 0 for
      // the reserved word before v15 and for the local layer before v17.
      EXPECT_EQ(c.version >= 28 ? 9 : -1, shape->GetSoundValue());
      EXPECT_EQ(c.version >= 15 ? 0xABCDu : 0u, shape->GetReservedWord2());
      EXPECT_EQ(c.version >= 17 ? 3u : 0u, shape->m_localCollisionLayer);
      EXPECT_EQ(4.0f, shape->m_transformInBody.m[3][0]);
      EXPECT_EQ(1.0f, shape->m_transformInBody.m[2][2]);
      if (c.kind == 0) {
        EXPECT_EQ(0.5f, static_cast<PhySphereShape*>(shape.get())->m_radius);
      }
      if (c.kind == 1) {
        EXPECT_EQ(3.0f, static_cast<PhyBoxShape*>(shape.get())->halfExtents.z);
      }
      if (c.kind == 2) {
        // The file holds the radius first.
        EXPECT_EQ(0.5f, static_cast<PhyCapsuleShape*>(shape.get())->m_radius);
        EXPECT_EQ(2.0f, static_cast<PhyCapsuleShape*>(shape.get())->m_halfHeight);
      }
    }
  }
}

TEST_F(PhyShapes, RecordCutShortAndUnknownKinds) {
  pack::PhyShapeSourceRecord record;
  record.kind = 1;
  pack::OrderedBytes out;
  pack::WritePhyShapeRecord(out, record, 47);
  // Empty, cut twice on the way, and one byte short of the end: ReadRecord must report each as a
  // failure, the last one included, where nearly all fields have been read.
  for (size_t size : {size_t{0}, size_t{6}, size_t{30}, out.data.size() - 1}) {
    SCOPED_TRACE(size);
    MemoryStream stream(out.data.data(), static_cast<u32>(size));
    StreamReader reader(&stream, false);
    std::unique_ptr<PhyShape> shape(CreatePhyShape(PhyShape::kBox, &m_Owner));
    EXPECT_FALSE(shape->ReadRecord(reader, nullptr, 47));
  }
  // Kinds on either side of the known range give null instead of a shape, so callers that take the
  // kind from a file have to test the result.
  EXPECT_EQ(nullptr, CreatePhyShape(5, &m_Owner));
  EXPECT_EQ(nullptr, CreatePhyShape(-1, &m_Owner));
}

TEST_F(PhyShapes, CollisionGroupTiesOrFreesRulesAndQueryFlags) {
  m_Owner.body = physics::CreateDynamicBody("body", m_Group);
  PhyShape* box = Make(PhyShape::kBox, &m_Owner);
  static_cast<PhyBoxShape*>(box)->halfExtents = {0.5f, 0.5f, 0.5f};
  box->CreatePhysicsShape();
  ASSERT_TRUE(box->HasValidHandle());
  // The free group clears both tie bits, 0x18, yet the handle still receives group 14's rules and
  // query flags at this moment. Going back to group 3 sets both bits again and refreshes the
  // values.
  box->SetCollisionGroup(PhyShape::kFreeGroup);
  EXPECT_EQ(0u, box->m_shapeFlags & 0x18);
  EXPECT_EQ(14u, box->GetHandle()->GetCollisionGroup());
  EXPECT_EQ(m_Module.GetGroupCollisionRules(14), box->GetHandle()->GetCollisionRules());
  EXPECT_EQ(WholeQuery(14), box->GetHandle()->GetQueryFlags());
  box->SetCollisionGroup(3);
  EXPECT_EQ(0x18u, box->m_shapeFlags & 0x18);
  EXPECT_EQ(m_Module.GetGroupCollisionRules(3), box->m_collisionRules);
  EXPECT_EQ(WholeQuery(3), box->GetHandle()->GetQueryFlags());
}

TEST_F(PhyShapes, PushThenReadBackKeepsEveryKind) {
  m_Owner.body = physics::CreateDynamicBody("body", m_Group);
  auto* sphere = static_cast<PhySphereShape*>(Make(PhyShape::kSphere, &m_Owner));
  sphere->m_radius = 0.25f;
  auto* box = static_cast<PhyBoxShape*>(Make(PhyShape::kBox, &m_Owner));
  box->halfExtents = {0.5f, 1.0f, 1.5f};
  auto* capsule = static_cast<PhyCapsuleShape*>(Make(PhyShape::kCapsule, &m_Owner));
  capsule->m_halfHeight = 1.0f;
  capsule->m_radius = 0.3f;
  auto* hull = static_cast<PhyHullShape*>(Make(PhyShape::kHull, &m_Owner));
  hull->SetGeometry(Geometry(), true);
  for (PhyShape* shape : std::vector<PhyShape*>{sphere, box, capsule, hull}) {
    SCOPED_TRACE(shape->GetKind());
    shape->m_collisionGroup = 7;
    shape->m_collisionRules = 0x2468;
    shape->m_localCollisionLayer = 5;
    shape->m_localResponseFlags = 0x30;
    shape->m_queryFlags = 0x1357;
    // Neither 0x8 nor 0x10 is set, so the rules and query flags stay the values given above
    // instead of being replaced by group 7's. The hull alone goes without 0x4.
    shape->m_shapeFlags = 0x2 | (shape->GetKind() == PhyShape::kHull ? 0 : 0x4);
    shape->m_transformInBody.m[3][1] = 2.0f;
    shape->CreatePhysicsShape();
    ASSERT_TRUE(shape->HasValidHandle());
    EXPECT_EQ(shape, shape->GetHandle()->GetDescription());
    // The owner has no material library here, so the material comes from the default record.
    EXPECT_EQ(GmatLibrary::DefaultRecord().physicsMaterial.Get(), shape->GetHandle()->GetMaterial());
    // Copies the description part as it stands after the push. The fields are then overwritten
    // with 0, so whatever matches afterwards can only have come from the library shape through
    // ReadBack.
    const physics::ShapeDescription pushed = *shape;
    shape->m_collisionGroup = 0;
    shape->m_collisionRules = shape->m_queryFlags = 0;
    shape->m_localCollisionLayer = shape->m_localResponseFlags = shape->m_shapeFlags = 0;
    shape->ReadBack();
    EXPECT_EQ(7u, shape->m_collisionGroup);
    EXPECT_EQ(pushed.m_collisionRules, shape->m_collisionRules);
    EXPECT_EQ(5u, shape->m_localCollisionLayer);
    EXPECT_EQ(0x30u, shape->m_localResponseFlags);
    EXPECT_EQ(0x1357u, shape->m_queryFlags);
    EXPECT_EQ(pushed.m_shapeFlags, shape->m_shapeFlags);
    EXPECT_EQ(2.0f, shape->GetHandle()->GetLocalTransform().m[3][1]);
  }
  // The library capsule takes half height then radius.
  auto* library = static_cast<physics::CapsuleShape*>(capsule->GetHandle());
  EXPECT_FLOAT_EQ(1.0f, library->GetHalfHeight());
  EXPECT_FLOAT_EQ(0.3f, library->GetRadius());
  // Changed on the library's shape after the push, so the fields have to pick it up in ReadBack;
  // the half height was not touched and must still be 1.
  library->SetRadius(0.4f);
  static_cast<physics::BoxShape*>(box->GetHandle())->SetHalfExtents({2.0f, 2.0f, 2.0f});
  capsule->ReadBack();
  box->ReadBack();
  EXPECT_FLOAT_EQ(0.4f, capsule->m_radius);
  EXPECT_FLOAT_EQ(1.0f, capsule->m_halfHeight);
  EXPECT_FLOAT_EQ(2.0f, box->halfExtents.y);
  // The hull's geometry keeps its points for the physics code.
  EXPECT_NE(0u, hull->GetGeometric()->GetFlags() & 0x10);
}

TEST_F(PhyShapes, GroupFourFollowsTheKinematicBody) {
  m_Owner.body = physics::CreateDynamicBody("body", m_Group);
  // Made kinematic before the shape exists, so CreatePhysicsShape turns group 4 into 5. Going back
  // to dynamic has to reach the shape already built and return it to 4.
  m_Owner.body->SetKinematic(true);
  auto* box = static_cast<PhyBoxShape*>(Make(PhyShape::kBox, &m_Owner));
  box->halfExtents = {0.5f, 0.5f, 0.5f};
  box->m_collisionGroup = 4;
  box->CreatePhysicsShape();
  EXPECT_EQ(5u, box->m_collisionGroup);
  m_Owner.body->SetKinematic(false);
  EXPECT_EQ(4u, box->m_collisionGroup);
}

TEST_F(PhyShapes, NoLibraryShapeWithoutBodyOrGeometry) {
  auto* sphere = static_cast<PhySphereShape*>(Make(PhyShape::kSphere, &m_Owner));
  sphere->m_radius = 1.0f;
  // The owner's body is still null, so no handle is made, and the calls that follow must cope
  // without one.
  sphere->CreatePhysicsShape();
  EXPECT_EQ(nullptr, sphere->GetHandle());
  sphere->SetCollisionGroup(3);  // no handle: the fields only
  sphere->PushProperties();
  sphere->ReadBack();
  EXPECT_EQ(3u, sphere->m_collisionGroup);
  m_Owner.body = physics::CreateDynamicBody("body", m_Group);
  // With a body but no geometry a mesh or hull has nothing to be built from: the handle stays null
  // and the body gains no shape.
  for (s32 kind : {PhyShape::kMesh, PhyShape::kHull}) {
    PhyShape* shape = Make(kind, &m_Owner);
    shape->CreatePhysicsShape();
    EXPECT_EQ(nullptr, shape->GetHandle());
  }
  EXPECT_EQ(0u, m_Owner.body->GetShapeCount());
  // A rebuild replaces the handle and the library shape.
  sphere->CreatePhysicsShape();
  physics::Shape* first = sphere->GetHandle();
  ASSERT_NE(nullptr, first);
  sphere->CreatePhysicsShape();
  // The second build may reuse the first one's address, so it is the body's count of 1 that shows
  // the old shape was taken off.
  EXPECT_NE(nullptr, sphere->GetHandle());
  EXPECT_EQ(1u, m_Owner.body->GetShapeCount());
}

TEST_F(PhyShapes, MeshTrianglesGetTheirLibraryMaterials) {
  physics::Material* wood = physics::CreateMaterial("wood", 0.5f, 0.0f, 1);
  physics::Material* stone = physics::CreateMaterial("stone", 0.5f, 0.0f, 2);
  GmatRecord records[2] = {};
  records[0].id = 11;
  records[0].physicsMaterial = wood;
  records[1].id = 12;
  records[1].physicsMaterial = stone;
  GmatLibrary library{records, 2};
  m_Owner.body = physics::CreateStaticBody("ground", m_Group);
  m_Owner.library = &library;
  ObjectTransform placement = {};
  placement.SetFromRigidMatrix(PhyTestIdentity());
  placement.SetScale({2.0f, 3.0f, 4.0f});
  m_Owner.transform = &placement;
  auto* mesh = static_cast<PhyMeshShape*>(Make(PhyShape::kMesh, &m_Owner));
  mesh->SetGeometry(Geometry(), true);
  mesh->m_materialLibrary = &library;
  // With these two bits set the handle is still expected to collide and to have contact response,
  // which the last checks of the test look at.
  mesh->m_shapeFlags |= 0x1 | 0x2;
  mesh->CreatePhysicsShape();
  ASSERT_TRUE(mesh->HasValidHandle());
  auto* handle = static_cast<physics::MeshShape*>(mesh->GetHandle());
  EXPECT_FLOAT_EQ(3.0f, handle->GetScale().y);
  // The checks go past the wrapper to the library's own body. The cast fits because the body was
  // created static, and entry 0 is the mesh, the only shape given to it.
  const Motion::ShapeEntry& entry = static_cast<Motion::StaticBody*>(m_Owner.body->GetLibraryBody())->entries[0];
  const auto* shape = static_cast<const Motion::MeshShape*>(entry.shape);
  ASSERT_EQ(4u, shape->materialIndices.count);
  // Four triangles but three materials, as equal ones share a place. The default material, used
  // for tag 40, is at index 2, which leaves 0 and 1 to wood and stone.
  ASSERT_EQ(3u, shape->materials.count);
  // Tags 11, 12, 12 and 40 (missing: the library's default record), over two elements.
  EXPECT_EQ(wood->GetLibraryMaterial(), shape->GetTriangleMaterial(0));
  EXPECT_EQ(stone->GetLibraryMaterial(), shape->GetTriangleMaterial(1));
  EXPECT_EQ(stone->GetLibraryMaterial(), shape->GetTriangleMaterial(2));
  EXPECT_EQ(2, shape->materialIndices[3]);
  // The shape material was pushed before the table, which it would have emptied.
  EXPECT_EQ(GmatLibrary::DefaultRecord().physicsMaterial.Get(), handle->GetMaterial());
  // A static body's mesh keeps its collisions and contact response.
  EXPECT_TRUE(handle->Collides());
  EXPECT_TRUE(handle->HasContactResponse());
  physics::ReleaseMaterial(wood);
  physics::ReleaseMaterial(stone);
}

TEST_F(PhyShapes, CopiesAndDuplicatesTakeAllButTheHandle) {
  m_Owner.body = physics::CreateDynamicBody("body", m_Group);
  RX3_geometric* geometry = Geometry();
  auto* mesh = static_cast<PhyMeshShape*>(Make(PhyShape::kMesh, &m_Owner));
  mesh->SetGeometry(geometry, true);
  EXPECT_EQ(2, m_Loading.uses[geometry]);
  // Empty, since only its address matters: the duplicate must point to the same library.
  GmatLibrary library{};
  mesh->m_materialLibrary = &library;
  auto* capsule = static_cast<PhyCapsuleShape*>(Make(PhyShape::kCapsule, &m_Owner));
  capsule->m_radius = 0.5f;
  capsule->m_halfHeight = 0.7f;
  // Gives the capsule a handle before it is duplicated, so the null handle expected in the copy
  // shows that Duplicate does not carry it over.
  capsule->CreatePhysicsShape();
  for (PhyShape* shape : std::vector<PhyShape*>{mesh, capsule}) {
    shape->SetMaterialId(31);
    shape->m_collisionGroup = 9;
    shape->m_collisionRules = 0x99;
    shape->m_localCollisionLayer = 2;
    shape->m_localResponseFlags = 0x4;
    shape->m_queryFlags = 0x55;
    shape->m_shapeFlags = 0x5;
    shape->m_transformInBody.m[3][2] = 6.0f;
  }
  m_Other.body = physics::CreateDynamicBody("other", m_Group);
  // DuplicateInto lists the copy with the new owner itself, so Make is not used here and m_Other
  // owns both copies.
  PhyShape* meshCopy = mesh->DuplicateInto(&m_Other);
  PhyShape* capsuleCopy = capsule->DuplicateInto(&m_Other);
  ASSERT_EQ(2u, m_Other.shapes.size());
  EXPECT_EQ(3, m_Loading.uses[geometry]);  // the duplicate's use
  EXPECT_EQ(geometry, static_cast<PhyMeshShape*>(meshCopy)->GetGeometric());
  EXPECT_EQ(&library, static_cast<PhyMeshShape*>(meshCopy)->m_materialLibrary);
  EXPECT_EQ(nullptr, capsuleCopy->GetHandle());
  EXPECT_EQ(&m_Other, capsuleCopy->GetOwner());
  EXPECT_EQ(0.7f, static_cast<PhyCapsuleShape*>(capsuleCopy)->m_halfHeight);
  for (PhyShape* copy : {meshCopy, capsuleCopy}) {
    EXPECT_EQ(31u, copy->GetMaterialId());
    EXPECT_EQ(9u, copy->m_collisionGroup);
    EXPECT_EQ(0x99u, copy->m_collisionRules);
    EXPECT_EQ(2u, copy->m_localCollisionLayer);
    EXPECT_EQ(0x4u, copy->m_localResponseFlags);
    EXPECT_EQ(0x55u, copy->m_queryFlags);
    EXPECT_EQ(0x5u, copy->m_shapeFlags);
    EXPECT_EQ(6.0f, copy->m_transformInBody.m[3][2]);
  }
  // Destroying the duplicate drops its use.
  m_Other.shapes.clear();
  EXPECT_EQ(2, m_Loading.uses[geometry]);
}

// Past 255 distinct materials a triangle names the shape's own material.
TEST_F(PhyShapes, MeshPastTheMaterialTableUsesTheShapeMaterial) {
  // Two more than the table takes: 257 triangles with a material each, so triangles 255 and 256
  // find no place in it.
  const u32 kinds = physics::kMostTriangleMaterials + 2;
  StoredMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  StoredElement element;
  std::vector<u16> tags;
  std::vector<GmatRecord> records(kinds);
  std::vector<physics::Material*> materials;
  for (u32 i = 0; i < kinds; ++i) {
    // All triangles use the same three points and differ only in their tag. Tags start at 1 and
    // equal records[i].id, so triangle i asks for materials[i].
    element.triangles.push_back(PhyTestTri(0, 1, 2));
    tags.push_back(static_cast<u16>(i + 1));
    tags.push_back(0);
    materials.push_back(physics::CreateMaterial("", 0.5f, 0.0f, i));
    records[i].id = i + 1;
    records[i].physicsMaterial = materials.back();
  }
  m.elements = {element};
  m.tags = true;
  m.tagPairs = {tags};
  // The same steps as in Geometry(), which loads PhyTestMesh only. Listing the result in
  // m_Geometries leaves its release to TearDown.
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  auto* g = new (block) RX3_geometric();
  Bytes payload = GeometricPayload(m, 46, false);
  MemoryStream stream(payload.data(), static_cast<u32>(payload.size()));
  StreamReader reader(&stream, false);
  DataFileHeader header;
  ASSERT_TRUE(g->Load(reader, header));
  m_Loading.uses[g] = 1;
  m_Geometries.push_back(g);
  GmatLibrary library{records.data(), kinds};
  m_Owner.body = physics::CreateStaticBody("ground", m_Group);
  auto* mesh = static_cast<PhyMeshShape*>(Make(PhyShape::kMesh, &m_Owner));
  mesh->SetGeometry(g, true);
  mesh->m_materialLibrary = &library;
  mesh->CreatePhysicsShape();
  ASSERT_TRUE(mesh->HasValidHandle());
  const Motion::ShapeEntry& entry = static_cast<Motion::StaticBody*>(m_Owner.body->GetLibraryBody())->entries[0];
  const auto* shape = static_cast<const Motion::MeshShape*>(entry.shape);
  ASSERT_EQ(kinds, shape->materialIndices.count);
  EXPECT_EQ(physics::kMostTriangleMaterials, shape->materials.count);
  // 254 is the last triangle with a place of its own. The two after it get 255, one past the
  // table's last index, which stands for the shape's own material.
  EXPECT_EQ(254, shape->materialIndices[254]);
  EXPECT_EQ(255, shape->materialIndices[255]);
  EXPECT_EQ(255, shape->materialIndices[256]);
  // The mesh goes before the materials its table refers to are released.
  m_Owner.shapes.clear();
  for (physics::Material* material : materials) physics::ReleaseMaterial(material);
}

// A mesh or hull record asks the loading service for its geometry with the visual loader.
class RequestRecorder : public NullPreloader {
 public:
  // Answers at once: it notes the key and the loader, writes the 32-bit reference of answer to
  // output where there is one, and returns 0. It counts no uses, so the test enters the request's
  // use by hand.
  s32 Request(u32 key, u32* output, loa::Loader loader, u32, u32) override {
    keys.push_back(key);
    loaders.push_back(loader);
    if (output) *output = Keel::ToRef32(answer);
    return 0;
  }
  std::vector<u32> keys;
  std::vector<loa::Loader> loaders;
  void* answer = nullptr;
};

TEST_F(PhyShapes, GeometryRecordRequestsItsVisual) {
  // Handed to ReadRecord only; m_Loading stays the installed service and goes on counting uses.
  RequestRecorder loading;
  RX3_geometric* geometry = Geometry();
  loading.answer = geometry;
  m_Loading.uses[geometry] = 2;  // the request's use
  pack::PhyShapeSourceRecord record;
  record.kind = PhyShape::kHull;
  record.geometryKey = 0x5150;
  pack::OrderedBytes out;
  out.big = true;
  pack::WritePhyShapeRecord(out, record, 47);
  MemoryStream stream(out.data.data(), static_cast<u32>(out.data.size()));
  StreamReader reader(&stream, true);
  auto* hull = static_cast<PhyHullShape*>(Make(PhyShape::kHull, &m_Owner));
  ASSERT_TRUE(hull->ReadRecord(reader, &loading, 47));
  ASSERT_EQ(1u, loading.keys.size());
  EXPECT_EQ(0x5150u, loading.keys[0]);
  EXPECT_EQ(&RX3_LoadVisualSlot, loading.loaders[0]);
  EXPECT_EQ(geometry, hull->GetGeometric());
  // Called once the geometry has arrived and before the shape is built: it sets flag 0x10 on the
  // geometry, the one that keeps the points for the physics code.
  hull->OnResolved();
  EXPECT_NE(0u, geometry->GetFlags() & 0x10);
  m_Owner.body = physics::CreateDynamicBody("body", m_Group);
  hull->CreatePhysicsShape();
  EXPECT_TRUE(hull->HasValidHandle());
  m_Owner.shapes.clear();  // the hull's use of the geometry
}

}  // namespace

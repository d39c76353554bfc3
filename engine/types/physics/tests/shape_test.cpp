// The engine's collision-shape handles over the real physics library: what their setters
// leave in the library and in the shape's description, the kinematic rule of groups 4 and
// 5, the density a new shape takes from its body, and what the flag setters do to contacts,
// overlapping bodies and the swept set.
#include <gtest/gtest.h>

#include <vector>

#include "engine/types/physics/body.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/shape.h"
#include "engine/types/physics/world.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/trianglemeshcalls.h"
#include "motion/scene/narrowphase.h"
#include "motion/shapes/meshshape.h"
#include "motion/world/body.h"
#include "motion/world/rigidbody.h"
#include "motion/world/world.h"

namespace {

// Zero-filled first, then given its diagonal, so the translation in row 3 starts at zero and
// [3][3] is 1. HandleAt overwrites the first three values of that row.
mth::Matrix44 HandleIdentity() {
  mth::Matrix44 m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

mth::Matrix44 HandleAt(f32 x, f32 y, f32 z) {
  mth::Matrix44 m = HandleIdentity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

f32 HandleFrameTime() { return 1.0f / 60.0f; }

// The service running the library, published, with one body group in the main world.
class ShapeHandles : public testing::Test {
 protected:
  // The frame time source is set before Initialize and the service is published before the group
  // is made. A failed ASSERT here makes gtest skip the test body but still run TearDown.
  void SetUp() override {
    m_Module.SetFrameTimeSource(&HandleFrameTime);
    m_Module.Initialize();
    ASSERT_TRUE(m_Module.IsLibraryRunning());
    physics::g_Interface = &m_Module;
    m_Group = physics::CreateBodyGroup("handles", PhysicsModule::kMainWorld);
    ASSERT_NE(nullptr, m_Group);
    m_Group->AddToWorld();
  }
  // The published pointer is cleared only after Shutdown, so code running during the shutdown can
  // still reach the service through it.
  void TearDown() override {
    m_Module.Shutdown();
    physics::g_Interface = nullptr;
  }
  physics::Body* Dynamic(const mth::Vector3& at = {0.0f, 0.0f, 0.0f}) {
    physics::Body* body = physics::CreateDynamicBody("dynamic", m_Group);
    if (body) body->SetPosition(at);
    return body;
  }
  // A cube centred on the body's origin with sides of twice the given half extent: 0.5 gives a
  // volume of 1, which keeps the mass sums in the tests simple.
  physics::BoxShape* Box(physics::Body* body, f32 half) {
    return physics::CreateBoxShape("box", {half, half, half}, HandleIdentity(), body);
  }
  // The cast is unchecked, so pass only bodies whose library body is a RigidBody. The triangle
  // material test casts its static body to Motion::StaticBody instead.
  Motion::RigidBody* Rigid(physics::Body* body) { return static_cast<Motion::RigidBody*>(body->GetLibraryBody()); }

  PhysicsModule m_Module;
  physics::BodyGroup* m_Group = nullptr;
};

TEST_F(ShapeHandles, SettersReadBackAndReachTheDescription) {
  physics::Body* body = Dynamic();
  physics::BoxShape* box = Box(body, 0.05f);  // volume 0.001
  ASSERT_TRUE(box->IsAttached());
  physics::ShapeDescription description;
  // From here on the box keeps this description up to date: the setters below are checked by
  // reading its fields, with no further SetDescription call.
  box->SetDescription(&description);
  EXPECT_EQ(physics::kShapeBox, box->GetKind());
  EXPECT_EQ(body, box->GetBody());
  EXPECT_TRUE(box->IsMovable());
  EXPECT_EQ(box, body->GetShape(0));

  box->SetCollisionGroup(5, true);  // a dynamic owner: 5 becomes 4
  EXPECT_EQ(4u, box->GetCollisionGroup());
  EXPECT_EQ(4u, description.m_collisionGroup);
  EXPECT_EQ(m_Module.GetGroupCollisionRules(4), box->GetCollisionRules());
  EXPECT_EQ(m_Module.GetGroupCollisionRules(4), description.m_collisionRules);
  box->SetCollisionGroup(7, false);
  EXPECT_EQ(7u, box->GetCollisionGroup());
  EXPECT_EQ(m_Module.GetGroupCollisionRules(4), box->GetCollisionRules());  // rules kept
  // Groups past the table read no entry; past the 64-bit word they set no bit.
  box->SetCollisionGroup(25, true);
  // Bit 25 still fits the 64-bit filter word, so the group reads back although its rules are 0.
  EXPECT_EQ(25u, box->GetCollisionGroup());
  EXPECT_EQ(0u, box->GetCollisionRules());
  // With no bit set the filter word is 0, which reads back as group 0. The description takes that
  // 0 too, not the requested 70.
  box->SetCollisionGroup(70, true);
  EXPECT_EQ(0u, Motion::BodyGetShapeFilter(body->GetLibraryBody(), 0));
  EXPECT_EQ(0u, box->GetCollisionGroup());
  EXPECT_EQ(0u, description.m_collisionGroup);

  // Local layers wrap at 32: 33 becomes layer 1, so the library's filter holds 1 << 1 = 2, while
  // the handle and the description both answer 1.
  box->SetLocalCollisionLayer(33);
  EXPECT_EQ(2u, Motion::BodyGetShapeLocalFilter(body->GetLibraryBody(), 0));
  EXPECT_EQ(1u, box->GetLocalCollisionLayer());
  EXPECT_EQ(1u, description.m_localCollisionLayer);
  box->SetLocalCollisionLayer(6);
  EXPECT_EQ(6u, box->GetLocalCollisionLayer());
  box->SetLocalResponseFlags(0x30);
  EXPECT_EQ(0x30u, description.m_localResponseFlags);
  // One bit lies above the low 32, so a value cut to 32 bits anywhere on the way would fail these
  // checks. With a single shape, the body answers exactly that shape's flags.
  box->SetQueryFlags(0x100000000ull | 0x1000);
  EXPECT_EQ(0x100001000ull, box->GetQueryFlags());
  EXPECT_EQ(0x100001000ull, description.m_queryFlags);
  EXPECT_EQ(0x100001000ull, body->GetQueryFlags());

  // Density is mass over volume divided by 1000: 2 / 0.001 / 1000 = 2. The reverse holds below,
  // where density 3 gives 3 * 1000 * 0.001 = 3.
  box->SetMass(2.0f);
  EXPECT_NEAR(0.001f, box->GetVolume(), 1e-7f);
  EXPECT_NEAR(2.0f, box->GetDensity(), 1e-4f);
  box->SetDensity(3.0f);
  EXPECT_NEAR(3.0f, box->GetMass(), 1e-4f);

  box->SetContactResponse(false);
  box->SetCollisionsEnabled(false);
  box->SetSweptCollision(true);
  EXPECT_FALSE(box->HasContactResponse());
  EXPECT_FALSE(box->Collides());
  EXPECT_TRUE(box->HasSweptCollision());
  // The expected value is 0x1F. Two of the three calls switch something off, yet all three low
  // bits end up set.
  EXPECT_EQ(0x18u | 0x1 | 0x2 | 0x4, description.m_shapeFlags);

  box->SetLocalPosition({1.0f, 2.0f, 3.0f});
  EXPECT_EQ(3.0f, description.m_transformInBody.m[3][2]);
  // Moving the body carries the shape along: body x 10 plus local x 1 gives world x 11.
  body->SetPosition({10.0f, 0.0f, 0.0f});
  EXPECT_EQ(11.0f, box->GetWorldPosition().x);
  // A world position is converted back into the body's space before it is stored: 12 - 10 = 2, in
  // both the library and the description.
  box->SetWorldPosition({12.0f, 0.0f, 0.0f});
  EXPECT_EQ(2.0f, box->GetLocalPosition().x);
  EXPECT_EQ(2.0f, description.m_transformInBody.m[3][0]);
  EXPECT_EQ(1.0f, box->GetLocalTransform().m[3][3]);
  // The cube is now centred at (12, 0, 0) with half extent 0.05, so z 0.04 lies inside and 0.06
  // outside.
  EXPECT_TRUE(box->ContainsPoint({12.0f, 0.0f, 0.04f}));
  EXPECT_FALSE(box->ContainsPoint({12.0f, 0.0f, 0.06f}));

  // The body's shape operations go through the handle.
  body->SetShapesCollisionGroup(12, true);
  body->SetShapesLocalCollisionLayer(3);
  EXPECT_EQ(12u, description.m_collisionGroup);
  EXPECT_EQ(3u, description.m_localCollisionLayer);

  // The creator holds one reference and the shape takes a second. Setting null drops the shape's,
  // leaving the creator's to be released at the end.
  physics::Material* material = physics::CreateMaterial("sticky", 0.9f, 0.1f, 0);
  box->SetMaterial(material);
  EXPECT_EQ(material, box->GetMaterial());
  EXPECT_EQ(2u, material->GetReferenceCount());
  box->SetMaterial(nullptr);
  EXPECT_EQ(1u, material->GetReferenceCount());
  physics::ReleaseMaterial(material);
}

TEST_F(ShapeHandles, KindsAndHandlesThatReferToNoShape) {
  physics::Body* body = Dynamic();
  const f32 plane[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};  // three points make no hull
  physics::ConvexHullShape* flat = physics::CreateConvexHullShape("flat", plane, 3, HandleIdentity(), body);
  // A handle comes back even when the library makes no shape. It has no kind and does not count
  // among the body's shapes, so callers must test IsAttached rather than null.
  ASSERT_NE(nullptr, flat);
  EXPECT_FALSE(flat->IsAttached());
  EXPECT_EQ(physics::kShapeNone, flat->GetKind());
  EXPECT_EQ(0u, body->GetShapeCount());
  physics::MeshShape* none = physics::CreateMeshShape("none", static_cast<Motion::TriangleMesh*>(nullptr),
                                                      {1.0f, 1.0f, 1.0f}, HandleIdentity(), body);
  EXPECT_FALSE(none->IsAttached());
  physics::Shape* service = m_Module.AddMeshShape("handle", nullptr, nullptr, HandleIdentity(), body);
  ASSERT_NE(nullptr, service);
  EXPECT_FALSE(service->IsAttached());
  // The test deletes the two unattached handles it created directly, while the one made by the
  // service goes back through DestroyShape, which must also accept null.
  delete flat;
  delete none;
  m_Module.DestroyShape(service);
  m_Module.DestroyShape(nullptr);

  // Four points that do not share a plane, the fewest that enclose a volume, unlike the flat
  // triangle above.
  const f32 corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const f32 half[3] = {0.5f, 0.5f, 0.5f};
  // Braced initialisers are evaluated from left to right, so the shapes join the body in row order
  // and made[i] must be the body's shape i.
  const struct {
    physics::Shape* shape;
    u32 kind;
  } made[] = {
      {m_Module.AddSphereShape("sphere", 0.5f, HandleIdentity(), body), physics::kShapeSphere},
      {m_Module.AddCapsuleShape("capsule", 0.3f, 0.2f, HandleIdentity(), body), physics::kShapeCapsule},
      {m_Module.AddBoxShape("box", half, HandleIdentity(), body), physics::kShapeBox},
      {m_Module.AddConvexHullShape("hull", corners, 4, HandleIdentity(), body), physics::kShapeConvexHull},
  };
  for (u32 i = 0; i < 4; ++i) {
    ASSERT_TRUE(made[i].shape->IsAttached()) << i;
    EXPECT_EQ(made[i].kind, made[i].shape->GetKind()) << i;
    EXPECT_EQ(made[i].shape, body->GetShape(i)) << i;
  }
  auto* capsule = static_cast<physics::CapsuleShape*>(made[1].shape);
  EXPECT_EQ(0.3f, capsule->GetHalfHeight());
  EXPECT_EQ(0.2f, capsule->GetRadius());
  // The handle in made[2] is gone after this, and the shapes behind it move up in the body, so the
  // indices in made no longer match.
  m_Module.DestroyShape(made[2].shape);
  EXPECT_EQ(3u, body->GetShapeCount());
  // The rest go with their body.
  physics::DestroyBody(body);
}

TEST_F(ShapeHandles, NewShapesTakeTheirBodysDensity) {
  physics::Body* body = Dynamic();
  physics::BoxShape* first = Box(body, 0.5f);  // a body without volume answers 0.05
  // Volume 1 at density 0.05 gives a mass of 50.
  EXPECT_NEAR(0.05f * 1000.0f, first->GetMass(), 1e-3f);
  // This rescales the box already on the body to a mass of 2000. The sphere added next takes
  // density 2, so its volume of about 0.524 adds some 1047, for a total near 3047.
  body->SetDensity(2.0f);
  physics::SphereShape* second = physics::CreateSphereShape("sphere", 0.5f, HandleAt(2, 0, 0), body);
  EXPECT_NEAR(2.0f, second->GetDensity(), 1e-4f);
  EXPECT_NEAR(2.0f, body->GetDensity(), 1e-4f);
  EXPECT_NEAR(second->GetVolume() * 2000.0f + 2000.0f, body->GetMass(), 0.05f);
  // A static body sets no mass: its shape keeps the library's own.
  physics::Body* fixed = physics::CreateStaticBody("static", m_Group);
  const f32 identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const f32 half[3] = {0.5f, 0.5f, 0.5f};
  Motion::ShapeHandle plain{};
  // A shape made straight through the library serves as the reference at index 0. The equal box
  // added through the handle must weigh the same, which shows that creating it left the mass
  // alone.
  Motion::BodyAddBoxShape(&plain, "plain", half, fixed->GetLibraryBody(), identity);
  EXPECT_EQ(Motion::BodyGetShapeMass(fixed->GetLibraryBody(), 0), Box(fixed, 0.5f)->GetMass());
}

TEST_F(ShapeHandles, GroupsFourAndFiveFollowTheKinematicState) {
  physics::Body* body = Dynamic();
  physics::BoxShape* box = Box(body, 0.5f);
  physics::ShapeDescription description;
  box->SetDescription(&description);
  box->SetCollisionGroup(4, true);
  // Turning the body kinematic moves its group 4 shape to group 5 and replaces the rules with that
  // group's; turning it back reverses both.
  body->SetKinematic(true);
  EXPECT_EQ(5u, box->GetCollisionGroup());
  EXPECT_EQ(5u, description.m_collisionGroup);
  EXPECT_EQ(m_Module.GetGroupCollisionRules(5), box->GetCollisionRules());
  // The rule also works at set time: 4 asked for on a kinematic body becomes 5, the mirror of 5
  // becoming 4 on a dynamic one.
  box->SetCollisionGroup(4, true);
  EXPECT_EQ(5u, box->GetCollisionGroup());
  body->SetKinematic(false);
  EXPECT_EQ(4u, box->GetCollisionGroup());
  EXPECT_EQ(m_Module.GetGroupCollisionRules(4), box->GetCollisionRules());
  // Other groups and their own rules stay when the body turns.
  box->SetCollisionGroup(7, false);
  box->SetCollisionRules(0x5);
  body->SetKinematic(true);
  EXPECT_EQ(7u, box->GetCollisionGroup());
  EXPECT_EQ(0x5u, box->GetCollisionRules());
}

TEST_F(ShapeHandles, AShapeWithoutContactResponseSinksThoughItsContactsAreFound) {
  physics::Body* ground = physics::CreateStaticBody("ground", m_Group);
  // The ground box is 0.5 high on each side of its centre, so this puts its top at z = 0.
  ground->SetPosition({0.0f, 0.0f, -0.5f});
  physics::CreateBoxShape("ground", {10.0f, 10.0f, 0.5f}, HandleIdentity(), ground);
  const Motion::World* world = m_Module.FrameWorld();
  f32 heights[2] = {};
  u32 contacts[2] = {};
  for (u32 run = 0; run < 2; ++run) {
    // The cube's bottom starts at -0.01, already overlapping the ground, so there is contact from
    // the start in both runs. Only run 0 keeps its contact response.
    physics::Body* body = Dynamic({0.0f, 0.0f, 0.49f});
    physics::BoxShape* box = Box(body, 0.5f);
    box->SetContactResponse(run == 0);
    for (u32 frame = 0; frame < 10; ++frame) m_Module.Step(true);
    heights[run] = body->GetPosition().z;
    // The count must be read before the body is destroyed, since its contacts go with it.
    // Destroying it also clears the spot for the next run.
    contacts[run] = world->narrowPhase->contactTree.liveCount;
    physics::DestroyBody(body);
  }
  // From 0.49, the supported cube may lose less than 0.04 in ten frames, while the other must sink
  // by more than 0.14.
  EXPECT_GT(heights[0], 0.45f);
  EXPECT_LT(heights[1], 0.35f);
  EXPECT_GT(contacts[1], 0u);
}

TEST_F(ShapeHandles, CollisionsSwitchedOnAreSuspendedWithOverlappingBodies) {
  physics::Body* a = Dynamic();
  // The cubes of a and b span x from -0.5 to 0.5 and from 0 to 1, so they overlap. The third
  // starts at 4.5 and touches neither.
  physics::Body* b = Dynamic({0.5f, 0.0f, 0.0f});
  physics::Body* far = Dynamic({5.0f, 0.0f, 0.0f});
  physics::BoxShape* boxA = Box(a, 0.5f);
  for (physics::Body* other : {b, far}) {
    physics::BoxShape* box = Box(other, 0.5f);
    box->SetQueryFlags(0x1000);
    other->SetCanSleep(true);
  }
  boxA->SetCollisionsEnabled(false);
  boxA->SetCollisionsEnabled(false);  // unchanged: nothing
  physics::World& world = *m_Module.GetWorld(PhysicsModule::kMainWorld);
  // Switching collisions off suspends no pair; that happens only when they come back on while the
  // bodies overlap.
  EXPECT_FALSE(world.IsPairSuspended(a, b));
  boxA->SetCollisionsEnabled(true);
  EXPECT_TRUE(world.IsPairSuspended(a, b));
  EXPECT_FALSE(world.IsPairSuspended(a, far));
  ASSERT_EQ(1u, world.GetSuspendedPairs().Count());
}

TEST_F(ShapeHandles, SweptCollisionPutsTheBodyInTheSweptSetWhileAShapeHasIt) {
  physics::Body* body = Dynamic();
  physics::SphereShape* first = physics::CreateSphereShape("first", 0.5f, HandleIdentity(), body);
  physics::SphereShape* second = physics::CreateSphereShape("second", 0.5f, HandleAt(1, 0, 0), body);
  // Held by reference, so each check below sees the set as it is at that moment.
  const Motion::FlaggedBodySet& swept = m_Module.FrameWorld()->data->flaggedSets[0];
  first->SetSweptCollision(true);
  second->SetSweptCollision(true);
  EXPECT_TRUE(swept.Contains(body->GetLibraryBody()));
  // Clearing one shape must not remove the body, because the second shape still has the flag. Only
  // the last one to lose it takes the body out.
  first->SetSweptCollision(false);
  EXPECT_TRUE(swept.Contains(body->GetLibraryBody()));
  second->SetSweptCollision(false);
  EXPECT_FALSE(swept.Contains(body->GetLibraryBody()));
}

TEST_F(ShapeHandles, SizesRecomputeTheMassPropertiesOfASimulatedBodyOnly) {
  physics::Body* moving = Dynamic();
  physics::Body* fixed = Dynamic({5.0f, 0.0f, 0.0f});
  fixed->SetKinematic(true);
  physics::SphereShape* sphere = physics::CreateSphereShape("sphere", 0.5f, HandleIdentity(), moving);
  physics::BoxShape* box = Box(fixed, 0.5f);
  Motion::RigidBody* rigid = Rigid(moving);
  const f32 before = rigid->inertia.At(0, 0);
  sphere->SetRadius(1.0f);
  EXPECT_EQ(1.0f, sphere->GetRadius());
  EXPECT_GT(rigid->inertia.At(0, 0), before);
  // A simulated body is recomputed within the call: the inertia has already grown and nothing is
  // left pending.
  EXPECT_EQ(0, rigid->bodyFlags & Motion::BodyFlag::kMassPending);
  // Cleared by hand so that the flag found below can only come from SetHalfExtents. The cast is
  // needed because ~ promotes to int.
  Rigid(fixed)->bodyFlags &= static_cast<u8>(~Motion::BodyFlag::kMassPending);
  box->SetHalfExtents({1.0f, 0.5f, 0.5f});
  EXPECT_EQ(1.0f, box->GetHalfExtents().x);
  // For the kinematic body the resize only marks the mass properties as pending.
  EXPECT_NE(0, Rigid(fixed)->bodyFlags & Motion::BodyFlag::kMassPending);
}

TEST_F(ShapeHandles, TriangleMaterialsKeepTheFirst255) {
  const f32 vertices[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const u16 indices[6] = {0, 1, 2, 0, 2, 3};
  Motion::TriangleMesh* mesh = Motion::CreateTriangleMesh("square", vertices, 4, 12, indices, 2, 2, 1);
  ASSERT_NE(nullptr, mesh);
  physics::Body* ground = physics::CreateStaticBody("ground", m_Group);
  physics::MeshShape* shape = physics::CreateMeshShape("square", mesh, {2.0f, 2.0f, 1.0f}, HandleIdentity(), ground);
  ASSERT_TRUE(shape->IsAttached());
  EXPECT_EQ(physics::kShapeMesh, shape->GetKind());
  EXPECT_FALSE(shape->IsMovable());
  EXPECT_EQ(2.0f, shape->GetScale().x);
  EXPECT_EQ(0.0f, shape->GetDensity());
  std::vector<physics::Material*> materials;
  // One material more than the shape can keep, so the last one, index 255, is left out.
  for (u32 i = 0; i < 256; ++i) materials.push_back(physics::CreateMaterial("", 0.5f, 0.0f, i));
  // 254 is the last index kept. 0x12C is 300, which does not fit the byte stored per triangle, so
  // only its low byte 0x2C (44) remains.
  const u32 perTriangle[2] = {254, 0x12C};
  shape->SetTriangleMaterials(perTriangle, 0, materials.data(), 256);
  const Motion::ShapeEntry& entry = static_cast<Motion::StaticBody*>(ground->GetLibraryBody())->entries[0];
  const auto* library = static_cast<const Motion::MeshShape*>(entry.shape);
  EXPECT_EQ(255u, library->materials.count);
  EXPECT_EQ(254, library->materialIndices[0]);
  EXPECT_EQ(0x2C, library->materialIndices[1]);
  // A kept material is referenced by its creator and by the shape; the one left out has only its
  // creator's reference.
  EXPECT_EQ(2u, materials[254]->GetReferenceCount());
  EXPECT_EQ(1u, materials[255]->GetReferenceCount());
  // This gives up the creator's references only; the shape still holds its own on the first 255.
  for (physics::Material* material : materials) physics::ReleaseMaterial(material);
}

}  // namespace

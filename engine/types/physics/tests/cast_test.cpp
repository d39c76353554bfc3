// The physics service's object pools, query descriptors and options, and the engine casts
// over the real library: bodies of every shape kind in the main world, casts of the seven
// kinds whose engine hits name what the library's hit records name.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/types/physics/body.h"
#include "engine/types/physics/cast.h"
#include "engine/types/physics/objectpool.h"
#include "engine/types/physics/physicsmodule.h"
#include "engine/types/physics/query.h"
#include "engine/types/physics/shape.h"
#include "engine/types/physics/world.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"
#include "motion/interface/castcalls.h"
#include "motion/interface/trianglemeshcalls.h"

namespace {

TEST(PhysicsPools, BlocksOpenAndCloseAndFreeListsStaySorted) {
  physics::ObjectPool pool(16, 8);
  std::vector<void*> taken;
  // A block holds 32 objects here: slots 0 to 31 fill the first block and the 33rd allocation
  // opens a second, which gives the two blocks expected below.
  for (u32 i = 0; i < 33; ++i) taken.push_back(pool.Allocate());
  EXPECT_EQ(2u, pool.BlockCount());
  EXPECT_EQ(33u, pool.LiveCount());
  EXPECT_TRUE(pool.Release(taken[32]));  // the second block's only object: the block goes
  EXPECT_EQ(1u, pool.BlockCount());
  int outside = 0;
  EXPECT_FALSE(pool.Release(&outside));
  // The slots go back out of order and the list still reads 2, 5, 9. Slot 2 is then handed out
  // first, leaving 5 and 9 free, and the count of 30 below rests on that allocation.
  for (u32 slot : {5u, 2u, 9u}) pool.Release(taken[slot]);
  Array<s32> free;
  pool.FreeList(0, free);
  ASSERT_EQ(3u, free.Count());
  EXPECT_EQ(2, free[0]);
  EXPECT_EQ(5, free[1]);
  EXPECT_EQ(9, free[2]);
  EXPECT_EQ(taken[2], pool.Allocate());
  free.Free();
  // ReleaseAll destroys the live objects only: 32 taken, 2 given back.
  static u32 destroyed = 0;
  // The counter is static so that the lambda can reach it without a capture. It is zeroed by hand
  // because a repeated run in the same process would otherwise start from the last total.
  destroyed = 0;
  pool.ReleaseAll([](void*) { ++destroyed; });
  EXPECT_EQ(30u, destroyed);
  EXPECT_EQ(0u, pool.BlockCount());
}

f32 CastFrameTime() { return 1.0f / 60.0f; }

// The translation sits in the fourth row, not the fourth column: CastAt(4, 5, 6) is the identity
// with 4, 5, 6 in m[3][0] to m[3][2].
mth::Matrix44 CastAt(f32 x, f32 y, f32 z) {
  mth::Matrix44 m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// Static bodies of every shape kind along the x axis (query flag 0x2 each) and a ground
// mesh under them at z -2, in one group of the main world.
class PhysicsCasts : public testing::Test {
 protected:
  void SetUp() override {
    m_Module.SetFrameTimeSource(&CastFrameTime);
    m_Module.Initialize();
    // A failure here ends SetUp and skips the test body, but TearDown still runs, so Shutdown must
    // also cope with a library that did not start.
    ASSERT_TRUE(m_Module.IsLibraryRunning());
    physics::g_Interface = &m_Module;
    m_Group = physics::CreateBodyGroup("targets", PhysicsModule::kMainWorld);
    const f32 half[3] = {0.5f, 0.5f, 0.5f};
    // A tetrahedron with its right-angled corner at (-0.5, -0.5, -0.5). The line y = z = 0 just
    // touches it, at (-0.5, 0, 0), the middle of the edge between the last two corners. The rays
    // along x count four hits because of that touch, so changing these points can cost them the
    // fourth.
    const f32 corners[12] = {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.5f};
    for (u32 i = 0; i < 4; ++i) {
      physics::Body* body = physics::CreateStaticBody("target", m_Group);
      // The centres are at x = 3, 6, 9 and 12, so the index in m_Bodies is also the order in which
      // a cast from the origin along +x meets the bodies. The tests use it as the expected hit
      // order.
      body->SetPosition({3.0f * static_cast<f32>(i + 1), 0.0f, 0.0f});
      const mth::Matrix44 here = CastAt(0, 0, 0);
      physics::Shape* shape = i == 0   ? m_Module.AddSphereShape("sphere", 0.5f, here, body)
                              : i == 1 ? m_Module.AddBoxShape("box", half, here, body)
                              : i == 2 ? m_Module.AddCapsuleShape("capsule", 0.5f, 0.5f, here, body)
                                       : m_Module.AddConvexHullShape("hull", corners, 4, here, body);
      shape->SetQueryFlags(0x2);
      m_Bodies.push_back(body);
    }
    // A 100 by 100 square cut along the diagonal from corner 0 to corner 2. It lies 2 below the x
    // axis, out of reach of the 0.2 sized sweeps, so they find the four targets and not the
    // ground.
    const f32 vertices[12] = {-50, -50, -2, 50, -50, -2, 50, 50, -2, -50, 50, -2};
    const u16 indices[6] = {0, 1, 2, 0, 2, 3};
    Motion::TriangleMesh* mesh = Motion::CreateTriangleMesh("ground", vertices, 4, 12, indices, 2, 2, 1);
    m_Ground = physics::CreateStaticBody("ground", m_Group);
    physics::CreateMeshShape("ground", mesh, {1.0f, 1.0f, 1.0f}, CastAt(0, 0, 0), m_Ground)->SetQueryFlags(0x2);
    m_Group->AddToWorld();
    m_Module.Step(true);  // the broad phase takes the bodies in
  }
  void TearDown() override {
    m_Module.Shutdown();
    // The global points at a member of this fixture, so it must not outlive the test. It is
    // cleared after Shutdown, which still runs with the interface set.
    physics::g_Interface = nullptr;
  }
  physics::World* Main() { return m_Module.GetWorld(PhysicsModule::kMainWorld); }
  // Queues a ray without running it; the caller runs the set and destroys the cast. The descriptor
  // goes away before that run, so a cast cannot rely on its descriptor afterwards. The result is
  // null when the library refuses the ray.
  physics::Cast* Ray(u32 set, const mth::Vector3& from, const mth::Vector3& v, u32 limit,
                     const physics::QueryOptions* options = nullptr) {
    physics::RayDesc* ray = m_Module.CreateRayDesc();
    ray->SetFromVector(from, v);
    ray->Prepare();
    physics::Cast* cast = m_Module.CastRay(set, Main(), ray, limit, options);
    m_Module.DestroyRayDesc(ray);
    return cast;
  }

  PhysicsModule m_Module;
  physics::BodyGroup* m_Group = nullptr;
  std::vector<physics::Body*> m_Bodies;
  physics::Body* m_Ground = nullptr;
};

TEST_F(PhysicsCasts, DescriptorsAndOptionsKeepTheirFieldsForTheLibrary) {
  physics::RayDesc* ray = m_Module.CreateRayDesc();
  // A 3-4-5 triangle: (0, 3, 4) has length 5, so the unit direction is (0, 3/5, 4/5).
  ray->SetFromVector({1.0f, 2.0f, 3.0f}, {0.0f, 3.0f, 4.0f});
  EXPECT_FLOAT_EQ(0.6f, ray->direction.y);
  EXPECT_FLOAT_EQ(0.8f, ray->direction.z);
  EXPECT_FLOAT_EQ(5.0f, ray->length);
  ray->Reset();
  EXPECT_EQ(0.0f, ray->length);
  EXPECT_EQ(0.0f, ray->origin.x);
  m_Module.DestroyRayDesc(ray);

  physics::BoxSweepDesc* box = m_Module.CreateBoxSweepDesc();
  EXPECT_EQ(1.0f, box->transform.m[2][2]);
  mth::Matrix44 turned = CastAt(4.0f, 5.0f, 6.0f);
  // A quarter turn about z: the first row becomes (0, 1, 0) and the second (-1, 0, 0). The unequal
  // rows would show up a transposed copy in the library's record.
  turned.m[0][0] = 0.0f;
  turned.m[0][1] = 1.0f;
  turned.m[1][0] = -1.0f;
  turned.m[1][1] = 0.0f;
  box->Set(turned, {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 1.0f}, 2.0f);
  box->Prepare();
  const auto* record = static_cast<const Motion::BoxSweepDescriptor*>(box->LibraryRecord());
  // The library takes twelve floats: the three rotation rows without their fourth column, then the
  // translation 4, 5, 6.
  const f32 rows[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 4, 5, 6};
  for (u32 i = 0; i < 12; ++i) EXPECT_EQ(rows[i], record->transform[i]) << i;
  EXPECT_EQ(2.0f, record->halfExtents[1]);
  EXPECT_EQ(2.0f, record->length);
  box->Reset();
  // Resetting a box gives back the identity transform, not zeros: the translation is cleared and
  // the diagonal is 1, as in a fresh descriptor.
  EXPECT_EQ(0.0f, box->transform.m[3][0]);
  EXPECT_EQ(1.0f, box->transform.m[0][0]);
  m_Module.DestroyBoxSweepDesc(box);

  // Every kind's Reset clears what Set stored.
  physics::SphereSweepDesc* sphere = m_Module.CreateSphereSweepDesc();
  physics::CapsuleSweepDesc* capsule = m_Module.CreateCapsuleSweepDesc();
  physics::SphereOverlapDesc* sphereOverlap = m_Module.CreateSphereOverlapDesc();
  physics::CapsuleOverlapDesc* capsuleOverlap = m_Module.CreateCapsuleOverlapDesc();
  physics::BoxOverlapDesc* boxOverlap = m_Module.CreateBoxOverlapDesc();
  sphere->Set(1.0f, {1, 1, 1}, {1, 0, 0}, 3.0f);
  capsule->Set({1, 1, 1}, 1.0f, 2.0f, {0, 1, 0}, {1, 0, 0}, 3.0f);
  sphereOverlap->Set({1, 1, 1}, 1.0f);
  capsuleOverlap->Set({1, 1, 1}, {0, 1, 0}, 1.0f, 2.0f);
  boxOverlap->Set(turned, {1, 1, 1});
  for (physics::QueryDescriptor* d : std::vector<physics::QueryDescriptor*>{sphere, capsule, sphereOverlap,
                                                                           capsuleOverlap, boxOverlap})
    d->Reset();
  // Set stored positive numbers in the fields summed here, so one field left uncleared would make
  // its sum greater than zero.
  EXPECT_EQ(0.0f, sphere->radius + sphere->centre.x + sphere->length);
  EXPECT_EQ(0.0f, capsule->halfHeight + capsule->axis.y + capsule->length);
  EXPECT_EQ(0.0f, sphereOverlap->radius + sphereOverlap->centre.z);
  EXPECT_EQ(0.0f, capsuleOverlap->halfHeight + capsuleOverlap->axis.y);
  EXPECT_EQ(1.0f, boxOverlap->transform.m[0][0]);
  EXPECT_EQ(0.0f, boxOverlap->transform.m[3][0] + boxOverlap->halfExtents.x);
  m_Module.DestroySphereSweepDesc(sphere);
  m_Module.DestroyCapsuleSweepDesc(capsule);
  m_Module.DestroySphereOverlapDesc(sphereOverlap);
  m_Module.DestroyCapsuleOverlapDesc(capsuleOverlap);
  m_Module.DestroyBoxOverlapDesc(boxOverlap);

  physics::QueryOptions* options = m_Module.CreateQueryOptions();
  options->queryFlags = 0x7;
  options->owner = 3;
  options->IgnoreGroup(m_Group);
  options->Prepare();
  EXPECT_EQ(1u, options->LibraryRecord().attachmentCount);
  EXPECT_EQ(m_Group->GetLibraryGroup(), options->LibraryRecord().attachments[0]);
  // Reset has to clear both sides at once: the engine's fields and, with no Prepare in between,
  // the library record with its attachment count and filter words.
  options->Reset();
  EXPECT_EQ(physics::QueryOptions::kDefaultQueryFlags, options->queryFlags);
  EXPECT_EQ(physics::QueryOptions::kNoOwner, options->owner);
  EXPECT_EQ(0u, options->IgnoredGroups().Count());
  EXPECT_EQ(0u, options->LibraryRecord().attachmentCount);
  EXPECT_EQ(0x52801u, options->LibraryRecord().filter[0]);
  EXPECT_EQ(0xFFFFFFFFu, options->LibraryRecord().filter[4]);
  // A null object must be accepted. Nothing is checked afterwards; the test passes by getting past
  // the call.
  options->IgnoreObject(nullptr);
  m_Module.DestroyQueryOptions(options);
}

TEST_F(PhysicsCasts, EngineHitsNameWhatTheLibraryHitsNameForEveryKind) {
  const mth::Vector3 from = {0.0f, 0.0f, 0.0f};
  const mth::Vector3 along = {20.0f, 0.0f, 0.0f};
  physics::RayDesc* ray = m_Module.CreateRayDesc();
  ray->SetFromVector(from, along);
  physics::SphereSweepDesc* sphere = m_Module.CreateSphereSweepDesc();
  sphere->SetFromVector(0.2f, from, along);
  physics::CapsuleSweepDesc* capsule = m_Module.CreateCapsuleSweepDesc();
  capsule->SetFromVector(from, 0.2f, 0.2f, {0.0f, 1.0f, 0.0f}, along);
  physics::BoxSweepDesc* box = m_Module.CreateBoxSweepDesc();
  box->SetFromVector(CastAt(0, 0, 0), {0.2f, 0.2f, 0.2f}, along);
  physics::SphereOverlapDesc* sphereOverlap = m_Module.CreateSphereOverlapDesc();
  // Covers x from 3 to 6, which takes in the sphere at 3 and reaches the box at 6.
  sphereOverlap->Set({4.5f, 0.0f, 0.0f}, 1.5f);
  physics::CapsuleOverlapDesc* capsuleOverlap = m_Module.CreateCapsuleOverlapDesc();
  // Lies along x and reaches 0.3 + 1.5 = 1.8 each way, from 5.7 to 9.3, so it meets the box at 6
  // and the capsule at 9.
  capsuleOverlap->Set({7.5f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 0.3f, 1.5f);
  physics::BoxOverlapDesc* boxOverlap = m_Module.CreateBoxOverlapDesc();
  // Spans z from -2.7 to -0.3 at x = 12, crossing both the ground at -2 and the lower part of the
  // hull.
  boxOverlap->Set(CastAt(12.0f, 0.0f, -1.5f), {0.3f, 0.3f, 1.2f});
  // The order matters: the four sweeps come first and the three overlaps after them, the same as
  // in the list of casts. The loop below tells them apart by k < 4 alone.
  const std::vector<physics::QueryDescriptor*> descriptors = {ray,           sphere,         capsule,   box,
                                                              sphereOverlap, capsuleOverlap, boxOverlap};
  for (physics::QueryDescriptor* d : descriptors) d->Prepare();
  physics::World* world = Main();
  std::vector<physics::Cast*> casts = {
      m_Module.CastRay(0, world, ray, 20, nullptr),
      m_Module.CastSphere(0, world, sphere, 20, nullptr),
      m_Module.CastCapsule(0, world, capsule, 20, nullptr),
      m_Module.CastBox(0, world, box, 20, nullptr),
      m_Module.OverlapSphere(0, world, sphereOverlap, 20, nullptr),
      m_Module.OverlapCapsule(0, world, capsuleOverlap, 20, nullptr),
      m_Module.OverlapBox(0, world, boxOverlap, 20, nullptr),
  };
  // The handles are kept to read the library's own hit records after the run and compare them with
  // the engine's. By then FromLibrary no longer leads from a handle to its cast.
  std::vector<Motion::CastHandle> handles;
  for (physics::Cast* cast : casts) {
    ASSERT_NE(nullptr, cast);
    handles.push_back(cast->GetHandle());
  }
  m_Module.RunCasts(0);
  for (u32 k = 0; k < casts.size(); ++k) {
    physics::Cast* cast = casts[k];
    EXPECT_EQ(k < 4, cast->IsSweep()) << k;
    EXPECT_TRUE(cast->IsCurrent()) << k;
    EXPECT_TRUE(cast->HasHits()) << k;
    EXPECT_EQ(nullptr, physics::Cast::FromLibrary(handles[k])) << k;  // forgotten by the library cast
    if (k < 4) {
      Motion::CastHit* hits = nullptr;
      u32 count = 0;
      ASSERT_TRUE(Motion::CastGetHits(handles[k], &hits, &count)) << k;
      ASSERT_EQ(count, cast->GetHitCount()) << k;
      EXPECT_EQ(4u, count) << k;
      for (u32 i = 0; i < count; ++i) {
        const physics::CastHit* hit = cast->GetSweepHit(i);
        EXPECT_EQ(physics::Body::FromLibrary(hits[i].body), hit->body) << k;
        EXPECT_EQ(m_Bodies[i], hit->body) << k << " nearest first";
        EXPECT_EQ(m_Group, hit->group) << k;
        EXPECT_EQ(hit->body->GetShape(0), hit->shape) << k;
        EXPECT_EQ(hits[i].distance, hit->hitParameter) << k;
      }
    } else {
      Motion::OverlapHit* hits = nullptr;
      u32 count = 0;
      ASSERT_TRUE(Motion::OverlapGetHits(handles[k], &hits, &count)) << k;
      ASSERT_EQ(count, cast->GetHitCount()) << k;
      // Overlaps are held to at least one hit and to agreement with the library, with no fixed
      // count or order, since they carry no distance to sort by here.
      ASSERT_GE(count, 1u) << k;
      for (u32 i = 0; i < count; ++i) {
        const physics::OverlapHit* hit = cast->GetOverlapHit(i);
        EXPECT_EQ(physics::Body::FromLibrary(hits[i].body), hit->body) << k;
        EXPECT_EQ(hit->body->GetShape(0), hit->shape) << k;
      }
    }
    // The hit count is the first index past the end, and asking for it must give null.
    EXPECT_EQ(nullptr, cast->GetHit(cast->GetHitCount())) << k;
  }
  // Another run of the set leaves them stale.
  m_Module.RunCasts(0);
  for (physics::Cast* cast : casts) EXPECT_FALSE(cast->IsCurrent());
  for (physics::Cast* cast : casts) m_Module.DestroyCast(cast);
  // The list mixes seven descriptor types, so they are deleted through the base class, which
  // requires a virtual destructor in QueryDescriptor.
  for (physics::QueryDescriptor* d : descriptors) delete d;
}

TEST_F(PhysicsCasts, FiltersLimitsAndSetsDecideWhatACastFinds) {
  // The default options' flags share no bit with the targets' flag 0x2; no options, every body.
  physics::QueryOptions* options = m_Module.CreateQueryOptions();
  physics::Cast* filtered = Ray(0, {0, 0, 0}, {20, 0, 0}, 20, options);
  physics::Cast* open = Ray(0, {0, 0, 0}, {20, 0, 0}, 20);
  physics::Cast* missing = Ray(0, {0, 5, 0}, {20, 0, 0}, 20);
  // This line passes through the sphere, whose top is at z = 0.5, and then the ground at -2. With
  // a limit of 1 the nearer one, the sphere, has to be kept.
  physics::Cast* down = Ray(0, {3, 0, 2}, {0, 0, -10}, 1);
  m_Module.RunCasts(0);
  EXPECT_FALSE(filtered->HasHits());
  EXPECT_EQ(4u, open->GetHitCount());
  EXPECT_FALSE(missing->HasHits());
  EXPECT_EQ(0u, missing->GetHitCount());
  ASSERT_EQ(1u, down->GetHitCount());
  EXPECT_EQ(m_Bodies[0], down->GetSweepHit(0)->body);
  // A mesh hit names its triangle.
  physics::Cast* ground = Ray(0, {20, 5, 0}, {0, 0, -10}, 1);
  // Running set 0 again makes the four earlier casts stale, which is why their results are read
  // before this point.
  m_Module.RunCasts(0);
  ASSERT_EQ(1u, ground->GetHitCount());
  EXPECT_EQ(m_Ground, ground->GetSweepHit(0)->body);
  EXPECT_GE(ground->GetSweepHit(0)->triangleIndex, 0);
  for (physics::Cast* cast : {filtered, open, missing, down, ground}) m_Module.DestroyCast(cast);
  m_Module.DestroyQueryOptions(options);

  // Hit limit 0: found, with no hit records.
  physics::SphereOverlapDesc* touch = m_Module.CreateSphereOverlapDesc();
  touch->Set({3.0f, 0.0f, 0.0f}, 1.0f);
  touch->Prepare();
  Array<physics::BodyGroup*> groups;
  groups.Append(m_Group);
  physics::Cast* any = m_Module.OverlapSphereInGroups(0, &groups, touch, 0, nullptr);
  m_Module.RunCasts(0);
  EXPECT_TRUE(any->HasHits());
  EXPECT_EQ(0u, any->GetHitCount());
  m_Module.DestroyCast(any);
  m_Module.DestroySphereOverlapDesc(touch);
  groups.Free();

  // A zero motion makes no direction: the library refuses the cast.
  EXPECT_EQ(nullptr, Ray(0, {0, 0, 0}, {0, 0, 0}, 1));

  // Set 1 runs with the frame step, also while physics is paused.
  physics::Cast* framed = Ray(physics::kCastSetFrame, {0, 0, 0}, {20, 0, 0}, 1);
  // Running set 0 must not touch a cast of the other set. With no hits yet, those seen after Step
  // can come from the step alone.
  m_Module.RunCasts(0);
  EXPECT_FALSE(framed->HasHits());
  m_Module.SetPause(physics::kPauseApply);
  m_Module.Step(true);
  EXPECT_TRUE(framed->HasHits());
  EXPECT_EQ(m_Bodies[0], framed->GetSweepHit(0)->body);
  m_Module.DestroyCast(framed);
}

// The groups the physics-object modifiers of the ignore test stand for.
physics::BodyGroup* g_CastIgnoredGroups[2] = {};
PhyModifierBase* g_CastIgnoredModifiers[2] = {};
// Entries with the same index in the two arrays belong together. The lookup is a plain function
// with no state of its own, so the test fills these globals before installing it. An unknown
// modifier has no group.
physics::BodyGroup* CastGroupOf(Modifier* modifier) {
  for (u32 i = 0; i < 2; ++i)
    if (modifier == g_CastIgnoredModifiers[i]) return g_CastIgnoredGroups[i];
  return nullptr;
}

TEST_F(PhysicsCasts, IgnoredObjectsListTheGroupsOfTheirPhysicsObjects) {
  ASSERT_TRUE(WorldManager::Get().CreatePools());
  physics::BodyGroup* other = physics::CreateBodyGroup("other", PhysicsModule::kMainWorld);
  GameObject* object = new GameObject;
  PhyModifierBase first, second;
  g_CastIgnoredModifiers[0] = &first;
  g_CastIgnoredModifiers[1] = &second;
  g_CastIgnoredGroups[0] = m_Group;
  g_CastIgnoredGroups[1] = other;
  object->InsertModifier(&first);
  object->InsertModifier(&second);
  physics::QueryOptions* options = m_Module.CreateQueryOptions();
  options->IgnoreObject(object);  // no lookup installed: nothing
  EXPECT_EQ(0u, options->IgnoredGroups().Count());
  physics::SetPhysicsObjectGroupLookup(&CastGroupOf);
  options->IgnoreObject(object);
  // Repeated ignores are not merged: each call adds both groups again, so two calls leave four
  // entries.
  options->IgnoreObject(object);
  ASSERT_EQ(4u, options->IgnoredGroups().Count());
  // Takes away one entry for each group, not every copy. Two ignores followed by one unignore
  // therefore still ignore both groups, and a caller must balance its calls.
  options->UnignoreObject(object);
  ASSERT_EQ(2u, options->IgnoredGroups().Count());
  EXPECT_EQ(m_Group, options->IgnoredGroups()[0]);
  EXPECT_EQ(other, options->IgnoredGroups()[1]);
  options->Prepare();
  EXPECT_EQ(2u, options->LibraryRecord().attachmentCount);
  // A world ray skips the ignored groups' bodies.
  options->queryFlags = ~0ull;
  options->Prepare();
  physics::Cast* skipping = Ray(0, {0, 0, 0}, {20, 0, 0}, 20, options);
  m_Module.RunCasts(0);
  EXPECT_FALSE(skipping->HasHits());
  m_Module.DestroyCast(skipping);
  // The lookup is global. Left installed it would reach later tests, and the check above that
  // nothing is ignored without a lookup would fail on a repeated run.
  physics::SetPhysicsObjectGroupLookup(nullptr);
  m_Module.DestroyQueryOptions(options);
  // The modifiers are locals of this test, so they are taken out of the object before it is
  // deleted.
  object->RemoveModifier(&first);
  object->RemoveModifier(&second);
  delete object;
}

TEST_F(PhysicsCasts, SuspendedPairsCollideAgainOnceApart) {
  physics::BodyGroup* movers = physics::CreateBodyGroup("movers", PhysicsModule::kMainWorld);
  physics::Body* a = physics::CreateDynamicBody("a", movers);
  physics::BoxShape* box = physics::CreateBoxShape("a", {0.5f, 0.5f, 0.5f}, CastAt(0, 0, 0), a);
  a->SetPosition({3.0f, 0.0f, 0.0f});  // in the sphere target
  a->SetIgnoresGravity(true);
  movers->AddToWorld();
  m_Bodies[0]->GetShape(0)->SetQueryFlags(0x1000);
  // Collisions go off and on again while the box sits inside the sphere target. The pair is then
  // suspended instead of being pushed apart at once, which gives the single entry expected below.
  box->SetCollisionsEnabled(false);
  box->SetCollisionsEnabled(true);
  physics::World* world = Main();
  ASSERT_EQ(1u, world->GetSuspendedPairs().Count());
  m_Module.Step(true);
  EXPECT_TRUE(world->IsPairSuspended(a, m_Bodies[0]));  // still overlapping
  // Ten units along y leaves a gap of 9 between the box and the sphere, each reaching 0.5 from its
  // centre. The next step finds them apart and drops the pair.
  a->SetPosition({3.0f, 10.0f, 0.0f});
  m_Module.Step(true);
  EXPECT_EQ(0u, world->GetSuspendedPairs().Count());
  EXPECT_FALSE(world->IsPairSuspended(a, m_Bodies[0]));
}

}  // namespace

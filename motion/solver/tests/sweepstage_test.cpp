#include "motion/solver/sweepstage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/joints/castcontactjoint.h"
#include "motion/query/castmanager.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/services.h"
#include "motion/world/bodygroup.h"
#include "motion/world/rigidbody.h"
#include "motion/world/tests/worldfixture.h"
#include "motion/world/world.h"

namespace {

using namespace Motion;

constexpr f32 kStep = 1.0f / 60.0f;
const f32 kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Worlds with the library's own agents and no gravity, 1 and 4 worker threads; bodies
// through the flat interface.
class SweepWorld : public MotionWorldTest {
 protected:
  void SetUp() override {
    MotionWorldTest::SetUp();
    DestroyWorld(&world);
    CreateWorld(&world, "sweep world");
    ASSERT_NE(nullptr, world);
    SetGravity(0.0f);
  }
  BodyGroup* NewGroup() {
    BodyGroup* group = nullptr;
    CreateBodyGroup(&group, "sweep group");
    return group;
  }
  Body* Rigid(BodyGroup* group, f32 x) {
    Body* body = nullptr;
    CreateRigidBody(&body, "swept body", group);
    const f32 at[3] = {x, 0.0f, 0.0f};
    BodySetPosition(body, at);
    return body;
  }
  static void Sphere(Body* body, f32 radius, bool swept, const f32* transform = kIdentity) {
    ShapeHandle shape{};
    BodyAddSphereShape(&shape, "sphere", radius, body, transform);
    BodySetShapeFlagged(body, shape.index, swept);
  }
  static void Push(Body* body, f32 x, f32 y, f32 z) {
    const f32 v[3] = {x, y, z};
    BodySetLinearVelocity(body, v, true);
  }
  // One sweep stage over the world as it stands: the sweeps it registered; its joints
  // and records stay until the stage ends.
  u32 Sweep(SweepStage& stage) {
    stage.Init(world, kStep);
    stage.Run();
    return stage.SweepCount();
  }
  static u32 JointsInUse() { return g_BlockPools[CastContactJoint::kPool]->liveCount; }
};

// Which shapes are swept: a sphere of radius 0.5 at 20 units/s travels 0.333 in 1/60 s
// (1.111 times that is 0.370, short of the radius), at 30 it travels 0.5; a flat box is
// swept along its thin axis long before it is along a wide one.
TEST_P(SweepWorld, ABodyIsSweptWhenItCouldPassItsOwnExtentInOneStep) {
  struct Case {
    const char* name;
    bool box;
    f32 velocity[3];
    u32 sweeps;
  } cases[] = {
      {"sphere at 20", false, {20, 0, 0}, 0},
      {"sphere at 30", false, {0, 30, 0}, 1},
      {"sphere at rest", false, {0, 0, 0}, 0},
      {"box at 10 along its thin axis", true, {10, 0, 0}, 1},
      {"box at 10 along a wide axis", true, {0, 10, 0}, 0},
      {"box at 30 along a wide axis", true, {0, 30, 0}, 1},
  };
  BodyGroup* group = NewGroup();
  std::vector<Body*> bodies;
  for (u32 i = 0; i < std::size(cases); ++i) {
    Body* body = Rigid(group, 10.0f * static_cast<f32>(i));
    if (cases[i].box) {
      const f32 half[3] = {0.05f, 0.5f, 0.5f};
      ShapeHandle shape{};
      BodyAddBoxShape(&shape, "box", half, body, kIdentity);
      BodySetShapeFlagged(body, shape.index, true);
    } else {
      Sphere(body, 0.5f, true);
    }
    bodies.push_back(body);
  }
  WorldAddBodyGroup(world, group, false);
  for (u32 i = 0; i < std::size(cases); ++i) {
    for (Body* body : bodies) Push(body, 0, 0, 0);
    Push(bodies[i], cases[i].velocity[0], cases[i].velocity[1], cases[i].velocity[2]);
    SweepStage stage;
    EXPECT_EQ(cases[i].sweeps, Sweep(stage)) << cases[i].name;
    if (stage.SweepCount()) {
      EXPECT_EQ(bodies[i], stage.sweeps[0].body);
      EXPECT_EQ(8u, CastHandleSlot(stage.sweeps[0].handle)) << cases[i].name;
      EXPECT_EQ(cases[i].box ? 4u : 2u, CastHandleKind(stage.sweeps[0].handle)) << cases[i].name;
    }
    stage.RemoveContactJoints();
  }
}

// A sweep that meets another shape of its own body makes no joint; one that meets
// another body does, and the stage's end takes it away again.
TEST_P(SweepWorld, OnlyHitsOnOtherBodiesBecomeJoints) {
  BodyGroup* group = NewGroup();
  Body* runner = Rigid(group, 0.0f);
  Sphere(runner, 0.25f, true);
  // Its own second sphere lies ahead of the swept one.
  f32 ahead[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1.0f, 0, 0};
  Sphere(runner, 0.25f, false, ahead);
  WorldAddBodyGroup(world, group, false);
  Step();
  Push(runner, 120.0f, 0, 0);
  {
    SweepStage stage;
    ASSERT_EQ(1u, Sweep(stage));
    u32 count = 0;
    OverlapHit* hits = nullptr;
    ASSERT_TRUE(g_CastManager->GetOverlapHits(stage.sweeps[0].handle, &count, &hits));
    ASSERT_GT(count, 0u);
    EXPECT_EQ(runner, hits[0].body);
    EXPECT_EQ(0u, stage.joints.count);
  }
  // Another body in its way: a joint in the group they share.
  Body* wall = nullptr;
  CreateStaticBody(&wall, "wall", group);
  ASSERT_NE(nullptr, wall);
  const f32 at[3] = {-1.0f, 0.0f, 0.0f};
  BodySetPosition(wall, at);
  Sphere(wall, 0.25f, false);
  Push(runner, 0, 0, 0);
  Step();
  Push(runner, -120.0f, 0, 0);
  SweepStage stage;
  ASSERT_EQ(1u, Sweep(stage));
  ASSERT_EQ(1u, stage.joints.count);
  EXPECT_EQ(1u, group->JointCount());
  EXPECT_EQ(1u, JointsInUse());
  stage.RemoveContactJoints();
  EXPECT_EQ(0u, group->JointCount());
  EXPECT_EQ(0u, JointsInUse());
}

// 129 sweeps in one stage: the records move to the heap and Release gives it back.
TEST_P(SweepWorld, MoreThan128SweepsMoveTheRecordsToTheHeap) {
  BodyGroup* group = NewGroup();
  Body* swarm = Rigid(group, 0.0f);
  for (u32 i = 0; i < 129; ++i) {
    f32 place[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2.0f * static_cast<f32>(i)};
    Sphere(swarm, 0.5f, true, place);
  }
  WorldAddBodyGroup(world, group, false);
  Push(swarm, 60.0f, 0, 0);
  SweepStage stage;
  stage.Init(world, kStep);
  EXPECT_TRUE(stage.SweepsInline());
  stage.Run();
  EXPECT_EQ(129u, stage.SweepCount());
  EXPECT_FALSE(stage.SweepsInline());
  EXPECT_EQ(256u, stage.SweepCapacity());
  stage.RemoveContactJoints();
  const size_t live = m_Host.Live();
  stage.Release();
  EXPECT_TRUE(stage.SweepsInline());
  EXPECT_EQ(128u, stage.SweepCapacity());
  EXPECT_EQ(live - 1, m_Host.Live());  // the records' block
  // Back inline and down to fewer records: the count follows the capacity.
  ASSERT_TRUE(stage.SetSweepCapacity(300));
  stage.sweeps.count = 200;
  ASSERT_TRUE(stage.SetSweepCapacity(100));
  EXPECT_EQ(100u, stage.SweepCount());
  EXPECT_TRUE(stage.SweepsInline());
}

// A sphere of radius 0.1 at 200 units/s toward a static box 0.05 thick: with swept
// collision it stops at the box, without it passes through in its first step. The
// step's joints are gone from group and world afterwards, and the pool holds none.
TEST_P(SweepWorld, AFastSphereStopsAtAThinWallOnlyWithSweptCollision) {
  for (const bool sameGroup : {true, false}) {
    for (const bool swept : {true, false}) {
      DestroyWorld(&world);
      CreateWorld(&world, "sweep world");
      SetGravity(0.0f);
      BodyGroup* group = NewGroup();
      BodyGroup* wallGroup = sameGroup ? group : NewGroup();
      Body* wall = nullptr;
      CreateStaticBody(&wall, "wall", wallGroup);
      const f32 half[3] = {0.025f, 2.0f, 2.0f};
      ShapeHandle shape{};
      BodyAddBoxShape(&shape, "wall", half, wall, kIdentity);
      Body* bullet = Rigid(group, -1.0f);
      Sphere(bullet, 0.1f, swept);
      WorldAddBodyGroup(world, group, false);
      if (!sameGroup) WorldAddBodyGroup(world, wallGroup, false);
      Push(bullet, 200.0f, 0, 0);
      f32 farthest = -1.0f;
      for (u32 step = 0; step < 10; ++step) {
        Step();
        f32 at[3];
        BodyGetPosition(bullet, at);
        farthest = std::max(farthest, at[0]);
        EXPECT_EQ(0u, group->JointCount());
        EXPECT_EQ(0u, wallGroup->JointCount());
        EXPECT_EQ(0u, world->data->constraints.count);
        EXPECT_EQ(0u, JointsInUse());
      }
      if (swept)
        EXPECT_LT(farthest, -0.1f) << sameGroup;
      else
        EXPECT_GT(farthest, 2.0f) << sameGroup;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, SweepWorld, ::testing::Values(1u, 4u));

}  // namespace

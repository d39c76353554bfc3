/*
 * Checks the island solver at three levels. First the frame's layout and the row builders work on
 * hand-made bodies and manifolds in a scratch buffer, and biases, directions, links and row
 * indices are compared with worked figures. Then SolveIsland runs on one sphere in its own island,
 * and at last whole worlds are stepped with 1 and 4 threads. The frame tests use one buffer held
 * by the fixture: a Layout call may replace it, so pointers from an earlier frame must not be used
 * after the next, and the teardown gives it back.
 */
#include "motion/solver/islandsolver.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/material.h"
#include "motion/solver/solverframe.h"
#include "motion/world/contactpair.h"
#include "motion/world/island.h"
#include "motion/world/tests/worldfixture.h"
#include "motion/world/worldsettings.h"

namespace {

using namespace Motion;

Vector4 V3(f32 x, f32 y, f32 z) { return Vector4{x, y, z, 0.0f}; }

// A body of the row builders at rest at a place, unturned.
ContactBodyInput Side(u16 index, const Vector4& at = Vector4{}, const Vector4& velocity = Vector4{}) {
  ContactBodyInput side;
  side.index = index;
  side.rotation.r0 = V3(1, 0, 0);
  side.rotation.r1 = V3(0, 1, 0);
  side.rotation.r2 = V3(0, 0, 1);
  // Origin and centre of mass coincide and the rotation is the identity, so a point in body space
  // is also its lever from the centre, and its world position is just the body's place plus that
  // point.
  side.origin = side.centre = at;
  side.linear = velocity;
  return side;
}

ManifoldPoint PointAt(const Vector4& normal, const Vector4& localA, const Vector4& localB, f32 impulse = 0.0f) {
  // Only x, y and z are copied, 12 bytes for each vector; the members not set here stay zero. The
  // impulse plays the part of one kept from the step before.
  ManifoldPoint point{};
  std::memcpy(point.contact.normal, &normal.x, 12);
  std::memcpy(point.contact.point0, &localA.x, 12);
  std::memcpy(point.contact.point1, &localB.x, 12);
  point.impulse = impulse;
  return point;
}

// A frame laid out in a scratch buffer for the row builders, with the step's values.
class SolverFrameTest : public RunningMotionLibrary {
 protected:
  void TearDown() override {
    // Freed before the base teardown, while the scratch pool is still there to take it back.
    if (buffer) g_ScratchPool->Free(buffer);
    RunningMotionLibrary::TearDown();
  }
  SolverFrame& Frame(const u32 (&counts)[kRowListCount], u32 bodies, const WorldSettings& settings, f32 dt) {
    // Layout reads and rewrites buffer and size, so one test may lay out frame after frame. The
    // fields below are set by hand, as SetStep would want an island; dt must not be 0 here because
    // it is inverted without a check.
    SolverFrame* frame = SolverFrame::Layout(bodies, counts, &buffer, &size);
    EXPECT_NE(nullptr, frame);
    frame->gravity[0] = frame->gravity[1] = 0.0f;
    frame->inverseDt = 1.0f / dt;
    frame->dt = dt;
    frame->velocityCorrection = settings.velocityCorrection;
    frame->penetrationSlop = settings.penetrationSlop;
    frame->restitutionCutoff = settings.restitutionCutoff;
    return *frame;
  }
  void* buffer = nullptr;
  u32 size = 0;
};

TEST_F(SolverFrameTest, LayoutPlacesListsRecordsAndImpulsesAndKeepsABigEnoughBuffer) {
  u32 counts[kRowListCount] = {};
  counts[0] = 2;
  counts[5] = 1;
  counts[7] = 4;
  // A buffer of garbage: the impulses must come out zeroed.
  buffer = g_ScratchPool->Alloc(4096);
  size = 4096;
  std::memset(buffer, 0xFF, size);
  void* first = buffer;
  SolverFrame* frame = SolverFrame::Layout(3, counts, &buffer, &size);
  ASSERT_EQ(first, frame);
  // Rows of lists 0, 5 and 7 take 6, 16 and 8 vectors, 12 + 16 + 32 = 60 slots in all. An empty
  // list starts where the next one does, so lists 1 to 5 share the start 12.
  const u32 slots = 2 * 6 + 1 * 16 + 4 * 8;
  EXPECT_EQ(0u, frame->listStart[0]);
  EXPECT_EQ(12u, frame->listStart[1]);
  EXPECT_EQ(12u, frame->listStart[5]);
  EXPECT_EQ(28u, frame->listStart[6]);
  EXPECT_EQ(28u, frame->listStart[7]);
  EXPECT_EQ(slots, frame->listStart[24]);
  EXPECT_EQ(4u, frame->listReserved[7]);
  EXPECT_EQ(0u, frame->listCount[7]);
  // Behind the 384 bytes at the front come 960 of rows, 64 per body of masses, 32 per body of
  // velocities and 16 per impulse: offsets 1344, 1536 and 1632, total 1744. That fits the 4096
  // bytes, which is why the buffer was kept.
  const u32 rowsEnd = 384 + 16 * slots;
  EXPECT_EQ(384u, frame->rowsOffset);
  EXPECT_EQ(rowsEnd, frame->massesOffset);
  EXPECT_EQ(rowsEnd + 64 * 3, frame->velocitiesOffset);
  EXPECT_EQ(rowsEnd + 96 * 3, frame->impulsesOffset);
  EXPECT_EQ(rowsEnd + 96 * 3 + 16 * 7, frame->totalSize);
  EXPECT_EQ(0u, frame->rowCounter);
  EXPECT_EQ(0u, frame->PassMode());
  // Bytes of 0xFF read as NaN, so an impulse that was not cleared cannot equal 0.
  for (u32 i = 0; i < 7; ++i) EXPECT_EQ(0.0f, frame->Impulses()[i].w) << i;

  // Too small for the next island: a new buffer of the frame's size.
  counts[1] = 300;
  // 300 rows of 7 vectors need 33600 bytes on their own, far beyond the 4096 at hand.
  frame = SolverFrame::Layout(3, counts, &buffer, &size);
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(frame->totalSize, size);
  EXPECT_GE(size, 300u * 7 * 16);
}

TEST_F(SolverFrameTest, SetStepWritesTheSettingsWord) {
  u32 counts[kRowListCount] = {};
  WorldSettings settings;
  settings.frictionMode = 1;
  settings.iterations = 12;
  settings.positionIterations = 3;
  settings.warmStart = false;
  SolverFrame* frame = SolverFrame::Layout(1, counts, &buffer, &size);
  ASSERT_NE(nullptr, frame);
  Island* island = Island::Create();
  ASSERT_NE(nullptr, island);
  frame->SetStep(0.5f, *island, settings);
  EXPECT_EQ(2.0f, frame->inverseDt);
  EXPECT_EQ(-10.0f, frame->gravity[2]);
  EXPECT_EQ(1u, frame->FrictionMode());
  EXPECT_EQ(12u, frame->IterationCount());
  EXPECT_EQ(3u, frame->PositionIterationCount());
  EXPECT_FALSE(frame->WarmStart());
  EXPECT_TRUE(frame->SleepAllowed());
  // A step of 0 gives no rate, not an infinite one.
  frame->SetStep(0.0f, *island, settings);
  EXPECT_EQ(0.0f, frame->inverseDt);
  delete island;
}

struct BiasCase {
  const char* name;
  f32 depth;        // along the normal (0, 0, 1)
  f32 approach;     // B's speed along the normal (negative: closing)
  f32 restitution;
  f32 want;
};

// Normal rows: the bias is the restitution term when it is the larger, else the
// penetration term k (depth + slop) with k = -0.1 x 60.
TEST_F(SolverFrameTest, NormalRowBiasTakesTheLargerOfPenetrationAndRestitution) {
  // In the last entry penetration gives -6 x (0.02 - 0.01) = -0.06 and restitution 0.5 x -4 = -2,
  // so the term larger in size, -2, is taken. In the first the bodies part at speed 3, which
  // leaves -6 x 0.04 = -0.24.
  const BiasCase cases[] = {
      {"separating beyond the cutoff: no restitution", 0.05f, 3.0f, 1.0f, -6.0f * (0.05f - 0.01f)},
      {"depth equal to the slop: J = 0", 0.01f, 0.0f, 0.0f, 0.0f},
      {"no restitution: the penetration term", 0.11f, -4.0f, 0.0f, -6.0f * 0.1f},
      {"closing fast: restitution wins", 0.02f, -4.0f, 0.5f, -2.0f},
  };
  for (const BiasCase& c : cases) {
    u32 counts[kRowListCount] = {};
    counts[kListContactNormalTwoBodies] = 1;
    counts[kListPointFrictionTwoBodies] = 2;
    SolverFrame& frame = Frame(counts, 2, WorldSettings{}, 1.0f / 60.0f);
    const ContactBodyInput a = Side(0);
    // A's point lies at z = 1 in the world and B's at 1 - depth, so they overlap by exactly depth
    // along the normal.
    const ContactBodyInput b = Side(1, V3(0, 0, 1.0f - c.depth), V3(0, 0, c.approach));
    ContactManifold manifold{};
    manifold.Reset();
    manifold.pointCount = 1;
    manifold.points[0] = PointAt(V3(0, 0, 1), V3(0, 0, 1), V3(0, 0, 0), 0.25f);
    BuildPointRowsTwoBody(frame, ManifoldRowsInput{&manifold, &a, &b, 0.5f, c.restitution});
    const auto& row = frame.ListRows<UnilateralRow<kTwoBodyRow>>(kListContactNormalTwoBodies)[0];
    EXPECT_NEAR(c.want, row.bias.x, 1e-4f) << c.name;
    EXPECT_EQ(row.bias.x, row.bias.w) << c.name;
    // The row's direction is minus the normal: a positive impulse pushes A away from B.
    EXPECT_EQ(-1.0f, row.direction.z) << c.name;
    EXPECT_EQ(0u, row.header.rowIndex);
    // The point keeps its row's index, which ties it to its impulse in the frame's array.
    EXPECT_EQ(0u, manifold.points[0].rowIndex);
    EXPECT_EQ(0.25f, frame.Impulses()[0].y) << "the warm start in every lane";
    EXPECT_EQ(3u, frame.rowCounter);
  }
}

// Manifold friction between bodies at rest: the tangent falls back to -N x (1, 0, 0),
// or -N x (0, 1, 0) for a normal along x; the normal rows link to the sum slot.
TEST_F(SolverFrameTest, ManifoldFrictionTangentFallsBackForBodiesAtRest) {
  struct {
    Vector4 normal;
    Vector4 want;
  } cases[] = {{V3(0, 0, 1), V3(0, -1, 0)}, {V3(1, 0, 0), V3(0, 0, -1)}};
  // The cross product with x vanishes for a normal along x, hence the second axis. For (0, 0, 1)
  // the first axis gives (0, 0, -1) x (1, 0, 0) = (0, -1, 0).
  for (const auto& c : cases) {
    u32 counts[kRowListCount] = {};
    counts[kListContactNormalOneBody] = 2;
    counts[kListManifoldFrictionOneBody] = 1;
    SolverFrame& frame = Frame(counts, 1, WorldSettings{}, 1.0f / 60.0f);
    const ContactBodyInput a = Side(0);
    const ContactBodyInput ground = Side(0, V3(0, 0, -1));
    ContactManifold manifold{};
    manifold.Reset();
    manifold.pointCount = 2;
    manifold.points[0] = PointAt(c.normal, V3(0.5f, 0.5f, 0.5f), V3(0, 0, 0), 1.0f);
    manifold.points[1] = PointAt(c.normal, V3(-0.5f, -0.5f, 0.5f), V3(0, 0, 0), 2.0f);
    BuildManifoldRowsOneBody(frame, ManifoldRowsInput{&manifold, &a, &ground, 0.6f, 0.0f});
    const auto& block = frame.ListRows<ManifoldFrictionRow<kOneBodyRow>>(kListManifoldFrictionOneBody)[0];
    // Tangents are the columns of the matrix, so t0 is gathered from lane x of the three rows.
    const Vector4 t0 = V3(block.tangents.r0.x, block.tangents.r1.x, block.tangents.r2.x);
    EXPECT_NEAR(c.want.x, t0.x, 1e-6f);
    EXPECT_NEAR(c.want.y, t0.y, 1e-6f);
    EXPECT_NEAR(c.want.z, t0.z, 1e-6f);
    // The sum starts from the kept impulses, 1 + 2, so friction has a bound before the normal rows
    // are first solved.
    EXPECT_EQ(3.0f, block.normalImpulseSum.x);
    EXPECT_EQ(0.6f, block.mu.w);
    EXPECT_EQ(0u, block.header.rowIndex) << "the block takes its index before the points";
    auto* normals = frame.ListRows<UnilateralRow<kOneBodyRow>>(kListContactNormalOneBody);
    for (u32 i = 0; i < 2; ++i) {
      // The link counts vectors from the start of its own normal row, so the two rows hold
      // different numbers that must reach the same slot.
      const auto* target = reinterpret_cast<const Vector4*>(&normals[i]) + normals[i].link.link;
      EXPECT_EQ(static_cast<const void*>(&block.normalImpulseSum), static_cast<const void*>(target)) << i;
      EXPECT_EQ(i + 1, normals[i].header.rowIndex);
    }
  }
}

// Point friction: sliding along the normal only takes the normal's unit perpendicular;
// a sideways slide takes its own direction.
TEST_F(SolverFrameTest, PointFrictionFollowsTheSlideOrThePerpendicularOfTheNormal) {
  struct {
    Vector4 velocity;
    bool perpendicular;
  } cases[] = {{V3(0, 0, -2), true}, {V3(3, 0, -2), false}};
  for (const auto& c : cases) {
    u32 counts[kRowListCount] = {};
    counts[kListContactNormalOneBody] = 1;
    counts[kListPointFrictionOneBody] = 2;
    SolverFrame& frame = Frame(counts, 1, WorldSettings{}, 1.0f / 60.0f);
    const ContactBodyInput a = Side(0, Vector4{}, c.velocity);
    const ContactBodyInput ground = Side(0, V3(0, 0, -1));
    ContactManifold manifold{};
    manifold.Reset();
    manifold.pointCount = 1;
    const Vector4 n = V3(0, 0, 1);
    manifold.points[0] = PointAt(n, V3(0, 0, -1), V3(0, 0, 0));
    BuildPointRowsOneBody(frame, ManifoldRowsInput{&manifold, &a, &ground, 0.4f, 0.0f});
    auto* rows = frame.ListRows<PointFrictionRow<kOneBodyRow>>(kListPointFrictionOneBody);
    Vector4 want;
    // A velocity along the normal has no sideways part to normalise, so the builder must choose a
    // direction. The expected one comes from the library's own helper, which ties the builder to
    // that choice.
    if (c.perpendicular) {
      Vector4::UnitPerpendicular(n, &want);
    } else {
      want = V3(-1, 0, 0);  // u = -vA
    }
    EXPECT_NEAR(want.x, rows[0].direction.x, 1e-6f);
    EXPECT_NEAR(want.y, rows[0].direction.y, 1e-6f);
    EXPECT_NEAR(want.z, rows[0].direction.z, 1e-6f);
    EXPECT_EQ(FLT_MAX, rows[0].reserved.w);
    EXPECT_EQ(0u, rows[0].normalRow.rowIndex);
    EXPECT_EQ(0u, rows[1].normalRow.rowIndex);
    EXPECT_EQ(1u, rows[0].header.rowIndex);
    EXPECT_EQ(2u, rows[1].header.rowIndex);
    EXPECT_NEAR(0.0f, rows[0].direction.x * rows[1].direction.x + rows[0].direction.y * rows[1].direction.y +
                          rows[0].direction.z * rows[1].direction.z,
                1e-6f);
  }
}

// One run of SolveIsland. The order of the cases matters: the position pass entry is compared with
// the height left by the entry before it.
struct DriverCase {
  const char* name;
  f32 dt;
  bool solve;
  bool warmStart;
  u16 positionIterations;
};

// One sphere in an island of its own, pushed 0.1 into the world's frame below it by one
// contact point carrying an impulse of 2.
TEST_F(SolverFrameTest, DriverCasesOnOneBody) {
  const DriverCase cases[] = {
      {"solve clear: gravity and damping only", 1.0f / 60.0f, false, true, 0},
      {"dt 0: damping factors 1", 0.0f, false, true, 0},
      {"warm start clear: impulses 0", 1.0f / 60.0f, true, false, 0},
      {"warm start kept", 1.0f / 60.0f, true, true, 0},
      {"position pass", 1.0f / 60.0f, true, true, 4},
  };
  f32 heightWithout = 0.0f;
  for (const DriverCase& c : cases) {
    auto* islands = new IslandManager(nullptr);
    RigidBody* body = RigidBody::Create(nullptr);
    body->AddShape(new SphereShape(0.5f), *g_IdentityTransform);
    body->SetTranslation(V3(0, 0, 0.4f));
    body->linearVelocity = V3(1, 0, 0);
    body->angularVelocity = V3(0, 0, 2);
    // Damping 0.5 acts on x only, so damping and gravity can be told apart in x and z; angular
    // damping 1 removes the whole spin within one step.
    body->SetLinearDamping(V3(0.5f, 0, 0));
    body->SetAngularDamping(1.0f);
    ASSERT_TRUE(islands->PlaceBody(body, false));
    ContactPair* pair = ContactPair::Create();
    pair->key = BodyPairKey::Make(body, nullptr);
    ContactManifold* manifold = TakeManifold(nullptr);
    manifold->pointCount = 1;
    // The sphere's lowest point, 0.5 under its centre at 0.4, is at z = -0.1, while the world's
    // point is at 0. Along the normal, which leads from the sphere down into the ground, that is a
    // depth of 0.1.
    manifold->points[0] = PointAt(V3(0, 0, -1), V3(0, 0, -0.5f), V3(0, 0, -0.0f), 2.0f);
    manifold->SetSolve(c.solve);
    ASSERT_TRUE(pair->AddManifold(0, 0, 0, manifold));
    ASSERT_TRUE(body->island->AddContact(pair));

    WorldSettings settings;
    settings.sleepingEnabled = false;
    settings.warmStart = c.warmStart;
    settings.positionIterations = c.positionIterations;
    SolverJobContext context{c.dt, &settings, nullptr};
    SolveIsland(body->island, context, 0);
    // SolveIsland may leave its scratch buffer in the context; the caller has to return it to the
    // pool.
    if (context.scratch) g_ScratchPool->Free(context.scratch);

    // A damping factor is (1 - damping) to the power dt. For the x speed that is about 0.9885 at
    // 1/60; for the spin it is 0, except at dt 0, where 0 to the power 0 is 1 and the spin stays
    // at 2.
    const f32 f = std::pow(0.5f, c.dt);
    if (!c.solve) {
      EXPECT_NEAR(f, body->linearVelocity.x, 1e-6f) << c.name;
      EXPECT_NEAR(-10.0f * c.dt, body->linearVelocity.z, 1e-6f) << c.name;  // no damping in z
      EXPECT_EQ(c.dt == 0.0f ? 2.0f : 0.0f, body->angularVelocity.z) << c.name;
      // The position is advanced by the speed after gravity: 0.4 - 0.1667 / 60 is about 0.3972.
      EXPECT_NEAR(0.4f + body->linearVelocity.z * c.dt, body->transform.translation.z, 1e-6f) << c.name;
      EXPECT_EQ(2.0f, manifold->points[0].impulse) << c.name << ": not solved, not written";
    } else {
      EXPECT_GT(body->linearVelocity.z, 0.0f) << c.name << ": pushed out";
      // With warm starting off the row is still solved, as the upward speed shows, but 0 is
      // written back to the point.
      if (c.warmStart)
        EXPECT_GT(manifold->points[0].impulse, 0.0f) << c.name;
      else
        EXPECT_EQ(0.0f, manifold->points[0].impulse) << c.name;
      if (c.positionIterations == 0) {
        heightWithout = body->transform.translation.z;
        EXPECT_NEAR(0.4f + body->linearVelocity.z * c.dt, heightWithout, 1e-6f) << c.name;
      } else {
        // With the default correction the position pass adds about 0.2 x (0.1 - 0.02) = 0.016,
        // which clears the margin of 0.01.
        EXPECT_GT(body->transform.translation.z, heightWithout + 0.01f) << c.name;
      }
    }
    // The pair leaves the island before it is destroyed, and the islands go before the body they
    // refer to.
    body->island->RemoveContact(pair);
    ContactPair::Destroy(pair);
    delete islands;
    delete body;
  }
}

TEST(SolverMaterials, FrictionIsTheGeometricMeanRestitutionTheLarger) {
  EXPECT_FLOAT_EQ(0.4f, CombineFriction(0.8f, 0.2f));
  // The product is -0.35, whose square root would be NaN and spread into the friction rows; the
  // result has to be 0 instead.
  EXPECT_EQ(0.0f, CombineFriction(-0.5f, 0.7f));  // no NaN
  EXPECT_EQ(0.7f, CombineRestitution(0.2f, 0.7f));
}

// ---------------------------------------------------------------- worlds

// Worlds with the library's own agents, 1 and 4 worker threads.
class SolverWorld : public MotionWorldTest {
 protected:
  void SetUp() override {
    MotionWorldTest::SetUp();
    Motion::DestroyWorld(&world);
    Motion::CreateWorld(&world, "solver world");
    ASSERT_NE(nullptr, world);
  }
  void Change(void (*edit)(WorldSettings&)) {
    WorldSettings settings = world->Settings();
    edit(settings);
    world->SetSettings(settings);
  }
  RigidBody* Sphere(BodyGroup* group, const Vector4& at, f32 radius = 0.5f) {
    RigidBody* body = RigidBody::Create(nullptr);
    body->AddShape(new SphereShape(radius), *g_IdentityTransform);
    body->SetTranslation(at);
    group->AddBody(body);
    return body;
  }
  // A static box whose top face lies at z = 0.
  StaticBody* Ground(BodyGroup* group) {
    StaticBody* body = StaticBody::Create(nullptr);
    body->AddShape(new BoxShape(20.0f, 20.0f, 1.0f), *g_IdentityTransform);
    body->SetTranslation(At(0, 0, -1.0f));
    group->AddBody(body);
    return body;
  }
};

// A sphere on the ground: the contact holds it within the tolerated penetration (the
// slop, 0.01) and it falls asleep.
TEST_P(SolverWorld, ASphereRestsOnTheGroundAndSleeps) {
  BodyGroup* group = Group();
  Ground(group);
  RigidBody* ball = Sphere(group, At(0, 0, 0.5f));
  WorldAddBodyGroup(world, group, false);
  f32 worst = 0.0f;
  u32 step = 0;
  // Stops as soon as the ball is asleep. If that does not happen, step ends at 300 and the last
  // check fails as well.
  for (; step < 300 && !Asleep(ball); ++step) {
    Step();
    worst = std::max(worst, std::fabs(ball->transform.translation.z - 0.5f));
  }
  EXPECT_LT(worst, 0.012f);
  EXPECT_TRUE(Asleep(ball)) << step;
  EXPECT_LT(step, 60u);
}

TEST_P(SolverWorld, ABallOfRestitutionHalfReboundsToAQuarterOfItsDrop) {
  BodyGroup* group = Group();
  StaticBody* ground = Ground(group);
  RigidBody* ball = Sphere(group, At(0, 0, 2.5f));
  Material* bouncy = MaterialCreate(nullptr, 0.5f, 0, 0.5f);
  Shape* shape = ball->Entry(0).shape;
  // The shape gives up its reference to the old material and takes over the one from
  // MaterialCreate, so the test does not release bouncy itself.
  shape->material->Release();
  shape->material = bouncy;
  (void)ground;
  WorldAddBodyGroup(world, group, false);
  bool bounced = false;
  f32 peak = 0.0f;
  for (u32 step = 0; step < 240; ++step) {
    Step();
    // Heights count only after the first upward speed; otherwise the starting height of 2.0 above
    // rest would be the peak. Half the impact speed then gives a quarter of the height, 0.25 x 2.0
    // = 0.5.
    if (ball->linearVelocity.z > 0.0f) bounced = true;
    if (bounced) peak = std::max(peak, ball->transform.translation.z - 0.5f);
  }
  ASSERT_TRUE(bounced);
  EXPECT_NEAR(0.5f, peak, 0.1f);  // a quarter of the 2.0 drop
}

// With positionIterations a sphere pushed 0.1 into the ground comes out further in the
// first step than through the velocity pass alone; without, every impulse is dropped
// when warmStart is clear.
TEST_P(SolverWorld, PositionPassPushesOutAndWarmStartClearDropsImpulses) {
  f32 heights[2];
  for (u32 run = 0; run < 2; ++run) {
    Motion::DestroyWorld(&world);
    Motion::CreateWorld(&world, "solver world");
    ASSERT_NE(nullptr, world);
    // The unary plus turns both lambdas into function pointers, which gives the conditional one
    // common type.
    Change(run ? +[](WorldSettings& s) { s.positionIterations = 4, s.warmStart = false; }
               : +[](WorldSettings& s) { s.warmStart = false; });
    BodyGroup* group = Group();
    Ground(group);
    RigidBody* ball = Sphere(group, At(0, 0, 0.4f));
    WorldAddBodyGroup(world, group, false);
    Step();
    Step();
    heights[run] = ball->transform.translation.z;
    u32 points = 0;
    // Points are counted along the way, since without a contact the zero checks would pass without
    // having tested anything.
    ball->ForEachPair(PairList::kContact, [&](ListedPair* p) {
      auto* pair = static_cast<ContactPair*>(p);
      for (u32 e = 0; e < pair->ManifoldCount(); ++e) {
        const ContactManifold& manifold = *pair->Entry(e).manifold;
        for (s32 i = 0; i < manifold.pointCount; ++i, ++points) EXPECT_EQ(0.0f, manifold.points[i].impulse);
      }
    });
    EXPECT_GT(points, 0u);
  }
  EXPECT_GT(heights[1], heights[0] + 0.005f);
}

INSTANTIATE_TEST_SUITE_P(Threads, SolverWorld, ::testing::Values(1u, 4u));

}  // namespace

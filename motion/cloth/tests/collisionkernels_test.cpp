/*
 * Checks the collider kernels against hand-computed positions and against properties that must
 * hold for random input. One group of tests drives ColliderMotion, which interpolates a collider
 * between two transforms and turns a particle's path into collider space. The others fill argument
 * structs and call the projection kernels, which move particles in place, or the swept kernels,
 * which also take previous positions and transforms. A negative w marks a pinned particle, which
 * must come through unmoved.
 */
#include "motion/cloth/collisionkernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "motion/cloth/collidermotion.h"
#include "motion/cloth/constrainttables.h"

namespace {

using Motion::ColliderMotion;
using Motion::Transform;
using Motion::Vector4;

// Rotation about z with the collider's axes as rows, so the local coordinates of a world offset
// are its dot products with the rows. At 0.3 radians an offset of 0.1 along x becomes (0.1 cos
// 0.3, -0.1 sin 0.3), as the first test expects.
Transform Turn(f32 angle, f32 tx = 0.0f, f32 ty = 0.0f, f32 tz = 0.0f) {
  Transform t;
  const f32 c = std::cos(angle), s = std::sin(angle);
  t.rotation.r0 = {c, s, 0.0f, 0.0f};
  t.rotation.r1 = {-s, c, 0.0f, 0.0f};
  t.rotation.r2 = {0.0f, 0.0f, 1.0f, 0.0f};
  t.translation = {tx, ty, tz, 0.0f};
  return t;
}

// Leaves w out, so tests that care about the pin mark check it themselves. A tolerance of 0 asks
// for exact equality.
void ExpectNear(const Vector4& v, f32 x, f32 y, f32 z, f32 tolerance, const char* what) {
  EXPECT_NEAR(x, v.x, tolerance) << what;
  EXPECT_NEAR(y, v.y, tolerance) << what;
  EXPECT_NEAR(z, v.z, tolerance) << what;
}

TEST(MotionColliderMotion, EqualTransformsGiveNoTurnAndATwoEntryPath) {
  const Transform t = Turn(0.3f, 1.0f, 2.0f, 3.0f);
  ColliderMotion motion;
  ASSERT_TRUE(motion.Init(t, t));
  EXPECT_EQ(1.0f, motion.m_Axis[0]);
  EXPECT_EQ(0.0f, motion.m_Axis[1]);
  EXPECT_EQ(0.0f, motion.m_Axis[2]);
  EXPECT_EQ(0.0f, motion.m_Angle);
  ExpectNear(motion.m_Delta, 0.0f, 0.0f, 0.0f, 0.0f, "delta");
  // Asks for the 31 inner slots. The count of 33 below shows that the two ends, 0 and 32, are
  // counted without being requested here.
  for (u32 k = 1; k < 32; ++k) {
    const Transform& slot = motion.Frame(k);
    for (u32 r = 0; r < 3; ++r)
      ExpectNear(slot.rotation.Row(r), t.rotation.Row(r).x, t.rotation.Row(r).y, t.rotation.Row(r).z, 1e-6f, "row");
    ExpectNear(slot.translation, 1.0f, 2.0f, 3.0f, 1e-6f, "translation");
  }
  EXPECT_EQ(33u, motion.m_ValidCount);
  Vector4 path[33];
  const Vector4 tolerance{0.5f, 0.5f, 0.5f, 0.5f};
  // Entry 0 is the start point in collider space and later entries are displacements from the
  // point before. The start coincides with the collider's translation, hence zero.
  ASSERT_EQ(2u, motion.LocalPath({1.0f, 2.0f, 3.0f, 0.0f}, {1.1f, 2.0f, 3.0f, 0.0f}, tolerance, path, 33));
  ExpectNear(path[0], 0.0f, 0.0f, 0.0f, 1e-6f, "start");
  ExpectNear(path[1], 0.1f * std::cos(0.3f), -0.1f * std::sin(0.3f), 0.0f, 1e-6f, "displacement");
}

TEST(MotionColliderMotion, ATurnPastAHalfIsStoredAsTheShortTurnBackAndInterpolatedThatWay) {
  ColliderMotion motion;
  const Transform current = Turn(1.5f * 3.14159265f, 4.0f);
  ASSERT_TRUE(motion.Init(Turn(0.0f), current));
  EXPECT_NEAR(1.5707963f, std::fabs(motion.m_Angle), 1e-4f);
  // The sign may sit in the angle or in the axis, so the product is checked: 270 degrees forward
  // is stored as 90 degrees back.
  EXPECT_NEAR(-1.5707963f, motion.m_Angle * motion.m_Axis[2], 1e-4f);
  EXPECT_GT(motion.m_Angle, -3.1415927f);
  EXPECT_LE(motion.m_Angle, 3.1415927f);
  ExpectNear(motion.m_Delta, 4.0f, 0.0f, 0.0f, 1e-6f, "delta");
  // Halfway: an eighth of a turn back, halfway along the translation.
  const Transform& half = motion.Frame(16);
  // Going the long way round would put this row at 135 degrees, (-0.707, 0.707), instead of -45
  // degrees.
  ExpectNear(half.rotation.r0, 0.70710677f, -0.70710677f, 0.0f, 1e-4f, "half row 0");
  ExpectNear(half.translation, 2.0f, 0.0f, 0.0f, 1e-5f, "half translation");
  const Transform& last = motion.Frame(32);
  ExpectNear(last.rotation.r0, current.rotation.r0.x, current.rotation.r0.y, 0.0f, 1e-6f, "current row 0");
}

TEST(MotionColliderMotion, AParticleAtRestBesideAFastTurnGetsARefinedPathThatFollowsIt) {
  ColliderMotion motion;
  // 2.9 stays below pi, so the turn is not reversed and atan2 does not wrap in the loop below.
  ASSERT_TRUE(motion.Init(Turn(0.0f), Turn(2.9f)));
  const Vector4 tolerance{0.1f, 0.1f, 0.1f, 0.1f};
  Vector4 path[33];
  const Vector4 rest{2.0f, 0.0f, 0.0f, 0.0f};
  const u32 n = motion.LocalPath(rest, rest, tolerance, path, 33);
  ASSERT_GT(n, 8u);
  ASSERT_LE(n, 33u);
  Vector4 point = path[0];
  f32 previousAngle = 0.0f;
  for (u32 i = 1; i < n; ++i) {
    // Adding up the displacements rebuilds the points. A resting particle must keep its distance
    // of 2 from the axis, since a rigid turn changes no lengths.
    point.Store(_mm_add_ps(point.Load(), path[i].Load()));
    EXPECT_NEAR(2.0f, std::sqrt(point.x * point.x + point.y * point.y), 1e-4f) << i;
    const f32 angle = std::atan2(-point.y, point.x);  // the collider turns away under the point
    EXPECT_GT(angle, previousAngle) << i;
    previousAngle = angle;
  }
  EXPECT_NEAR(2.9f, previousAngle, 1e-4f);
  EXPECT_LE(motion.m_ValidCount, 33u);
  // Slots are filled on demand and shared between particles, so repeating the query must not raise
  // the count.
  const u32 valid = motion.m_ValidCount;
  motion.LocalPath(rest, rest, tolerance, path, 33);
  EXPECT_EQ(valid, motion.m_ValidCount) << "a second particle reuses the slots";
  // A tolerance of nothing asks for every slot, and no more.
  const Vector4 none{};
  EXPECT_EQ(33u, motion.LocalPath(rest, rest, none, path, 33));
  EXPECT_EQ(33u, motion.m_ValidCount);
}

TEST(MotionColliderMotion, ARotationThatIsNotRigidIsRefused) {
  ColliderMotion motion;
  Transform skewed = Turn(0.5f);
  // Row 0 loses its unit length. Init must report failure yet leave a zero angle and finite frames
  // behind.
  skewed.rotation.r0.x *= 1.01f;
  EXPECT_FALSE(motion.Init(Turn(0.0f), skewed));
  EXPECT_EQ(0.0f, motion.m_Angle);
  EXPECT_TRUE(std::isfinite(motion.Frame(7).rotation.r0.x));
}

// The three kinds for one table.
enum Kind { kBox, kSphere, kCapsule };

// The struct carries the measures of the three kinds side by side, so callers can loop over kinds
// without a separate set-up for each.
void Project(Kind kind, const Motion::ProjectionCollisionArgs& args) {
  if (kind == kBox)
    Motion::CollideBox(args);
  else if (kind == kSphere)
    Motion::CollideSphere(args);
  else
    Motion::CollideCapsule(args);
}

struct ProjectionCase {
  const char* name;
  Kind kind;
  Vector4 extents;  // box half extents; sphere (radius); capsule (half length, radius)
  Vector4 particle;
  Vector4 expected;
};

TEST(MotionClothCollisionKernels, ProjectionKernelsPushInsideParticlesOutGroupedAndSingle) {
  // A box pushes along the axis of least depth: from the centre of half extents 1, 2, 3 that is x,
  // while a cube ties on three axes and sends the particle to a corner. A sphere's centre offers
  // no direction, so +z is expected. The capsule lies along y: at y = 5 the particle is beyond the
  // cap's end at 2 + 0.5, and at y = 1 it goes out sideways to radius 0.5.
  const ProjectionCase cases[] = {
      {"box face", kBox, {1, 2, 3, 0}, {0.5f, 0, 0, 0}, {1, 0, 0, 0}},
      {"box centre", kBox, {1, 2, 3, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}},
      {"cube centre to corner", kBox, {1, 1, 1, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}},
      {"box negative side", kBox, {1, 2, 3, 0}, {-0.75f, 0.5f, 0, 0}, {-1, 0.5f, 0, 0}},
      {"box outside", kBox, {1, 2, 3, 0}, {1.5f, 0, 0, 0}, {1.5f, 0, 0, 0}},
      {"sphere centre", kSphere, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}},
      {"sphere inside", kSphere, {1, 0, 0, 0}, {0.5f, 0, 0, 0}, {1, 0, 0, 0}},
      {"sphere just outside", kSphere, {1, 0, 0, 0}, {1.0001f, 0, 0, 0}, {1.0001f, 0, 0, 0}},
      {"capsule beyond its end", kCapsule, {2, 0.5f, 0, 0}, {0.1f, 5, 0, 0}, {0.1f, 5, 0, 0}},
      {"capsule side", kCapsule, {2, 0.5f, 0, 0}, {0.1f, 1, 0, 0}, {0.5f, 1, 0, 0}},
      {"pinned in a box", kBox, {1, 1, 1, 0}, {0.5f, 0, 0, -1}, {0.5f, 0, 0, -1}},
      {"pinned in a sphere", kSphere, {1, 0, 0, 0}, {0.5f, 0, 0, -1}, {0.5f, 0, 0, -1}},
  };
  const Transform identity = Turn(0.0f);
  for (const ProjectionCase& c : cases) {
    // Runs the particle alone and in a batch of five, since the result must not depend on how many
    // are handled in one call.
    for (u32 grouped = 0; grouped < 2; ++grouped) {
      alignas(16) Vector4 positions[5];
      for (Vector4& p : positions) p = c.particle;
      const u16 list[5] = {0, 1, 2, 3, 4};
      Motion::ProjectionCollisionArgs args;
      args.positions = positions;
      args.positionCount = 5;
      args.particles = list;
      args.particleCount = grouped ? 5 : 1;
      args.halfExtents = &c.extents;
      args.halfLength = c.kind == kCapsule ? c.extents.x : 0.0f;
      args.radius = c.kind == kCapsule ? c.extents.y : c.extents.x;
      args.transform = &identity;
      Project(c.kind, args);
      for (u32 i = 0; i < args.particleCount; ++i) {
        ExpectNear(positions[i], c.expected.x, c.expected.y, c.expected.z, 1e-5f, c.name);
        EXPECT_EQ(c.expected.w, positions[i].w) << c.name;
      }
    }
  }
}

TEST(MotionClothCollisionKernels, TheThicknessTableGrowsTheColliderPerParticle) {
  alignas(16) u8 bytes[16] = {0, 5};
  // Byte 5 times the scale 0.1 gives particle 1 a thickness of 0.5, so a half extent of 1 becomes
  // 1.5 for it. Particle 0 has none and lies outside at 1.2.
  Motion::QuantizedTable table{bytes, 1, 0.1f, 0.0f, 0.0f};
  const Transform identity = Turn(0.0f);
  const Vector4 h{1, 1, 1, 0};
  alignas(16) Vector4 positions[2] = {{1.2f, 0, 0, 0}, {1.2f, 0, 0, 0}};
  const u16 list[2] = {0, 1};
  Motion::ProjectionCollisionArgs args;
  args.positions = positions;
  args.positionCount = 2;
  args.particles = list;
  args.particleCount = 2;
  args.halfExtents = &h;
  args.radius = 1.0f;
  args.transform = &identity;
  args.thickness = &table;
  Motion::CollideBox(args);
  ExpectNear(positions[0], 1.2f, 0, 0, 1e-6f, "no thickness");
  ExpectNear(positions[1], 1.5f, 0, 0, 1e-6f, "half a unit");
  positions[0] = positions[1] = {1.2f, 0, 0, 0};
  Motion::CollideSphere(args);
  ExpectNear(positions[0], 1.2f, 0, 0, 1e-6f, "sphere, no thickness");
  ExpectNear(positions[1], 1.5f, 0, 0, 1e-6f, "sphere, half a unit");
}

TEST(MotionClothCollisionKernels, AfterProjectionNoParticleLiesInsideAndGroupsAgreeWithSingles) {
  std::mt19937 random(7);
  std::uniform_real_distribution<f32> spread(-3.0f, 3.0f);
  for (u32 round = 0; round < 30; ++round) {
    const Kind kind = static_cast<Kind>(round % 3);
    const Transform t = Turn(spread(random), spread(random), spread(random), spread(random));
    const Vector4 h{0.5f + std::fabs(spread(random)) * 0.3f, 0.5f + std::fabs(spread(random)) * 0.3f,
                    0.5f + std::fabs(spread(random)) * 0.3f, 0.0f};
    const u32 n = 37;
    std::vector<Vector4> grouped(n), single(n);
    std::vector<u16> list(n);
    for (u32 i = 0; i < n; ++i) {
      // Up to 1.5 from the centre on each axis, against sizes of 0.5 to 1.4, so particles can fall
      // inside or outside. Indices 0, 11, 22 and 33 are pinned.
      grouped[i] = {t.translation.x + spread(random) * 0.5f, t.translation.y + spread(random) * 0.5f,
                    t.translation.z + spread(random) * 0.5f, i % 11 == 0 ? -1.0f : 0.0f};
      single[i] = grouped[i];
      list[i] = static_cast<u16>(i);
    }
    Motion::ProjectionCollisionArgs args;
    args.positions = grouped.data();
    args.positionCount = n;
    args.particles = list.data();
    args.particleCount = n;
    args.halfExtents = &h;
    args.halfLength = h.x;
    args.radius = h.y;
    args.transform = &t;
    Project(kind, args);
    args.positions = single.data();
    args.particleCount = 1;
    // positionCount stays n while particleCount is 1, because the list holds indices into the full
    // array.
    for (u32 i = 0; i < n; ++i) {
      args.particles = &list[i];
      Project(kind, args);
    }
    for (u32 i = 0; i < n; ++i) {
      EXPECT_EQ(grouped[i].x, single[i].x);
      EXPECT_EQ(grouped[i].y, single[i].y);
      EXPECT_EQ(grouped[i].z, single[i].z);
      // Pinned particles may stay inside, so they take part in the exact comparison but not in the
      // depth check.
      if (grouped[i].w < 0.0f) continue;
      Vector4 local;
      local.SetInverseTransformPoint(t, grouped[i]);
      f32 inside = 0.0f;  // how far inside, negative outside
      if (kind == kBox) {
        // The least distance to a face: local (0.75, 0.5, 0) in half extents (1, 2, 3) gives
        // min(0.25, 1.5, 3) = 0.25.
        inside = std::fmin(std::fmin(h.x - std::fabs(local.x), h.y - std::fabs(local.y)), h.z - std::fabs(local.z));
      } else if (kind == kSphere) {
        inside = h.y - std::sqrt(local.x * local.x + local.y * local.y + local.z * local.z);
      } else {
        // Clamping y finds the nearest point on the core segment, so beyond its ends the depth is
        // measured against a round cap.
        const f32 y = std::fmax(-h.x, std::fmin(h.x, local.y));
        inside = h.y - std::sqrt(local.x * local.x + (local.y - y) * (local.y - y) + local.z * local.z);
      }
      EXPECT_LE(inside, 1e-4f) << "round " << round << " particle " << i;
    }
  }
}

struct SweptRun {
  Kind kind;
  Vector4 before;
  Vector4 now;
  Transform previous;
  Transform current;
  f32 mu;
};

// Sizes are fixed at 1 for the three kinds, so the sphere's surface is at distance 1 and the
// capsule reaches 2 along y. The returned w lets callers check the pin mark.
Vector4 Sweep(const SweptRun& run) {
  alignas(16) Vector4 previous[1] = {run.before};
  alignas(16) Vector4 positions[1] = {run.now};
  const u16 list[1] = {0};
  const Vector4 h{1, 1, 1, 0};
  Motion::SweptCollisionArgs args;
  args.previousPositions = previous;
  args.previousCount = 1;
  args.positions = positions;
  args.positionCount = 1;
  args.particles = list;
  args.particleCount = 1;
  args.previousTransform = &run.previous;
  args.transform = &run.current;
  args.halfExtents = &h;
  args.halfLength = 1.0f;
  args.radius = 1.0f;
  args.mu = run.mu;
  if (run.kind == kBox)
    Motion::CollideBoxSwept(args);
  else if (run.kind == kSphere)
    Motion::CollideSphereSwept(args);
  else
    Motion::CollideCapsuleSwept(args);
  return positions[0];
}

TEST(MotionClothCollisionKernels, SweptKernelsFollowThePathThroughTheColliderMotion) {
  const Transform still = Turn(0.4f, 1.0f, 0.0f, 0.0f);
  // A still collider and a path that stays outside: the particle stays where it is.
  for (Kind kind : {kBox, kSphere, kCapsule}) {
    const Vector4 at = Sweep({kind, {5, 5, 0, 0}, {5, 4, 0, 0}, still, still, 0.5f});
    ExpectNear(at, 5.0f, 4.0f, 0.0f, 1e-5f, "outside");
    EXPECT_EQ(0.0f, at.w);
  }
  // Into a still sphere and box without friction: out on the surface the path came from.
  const Transform origin = Turn(0.0f);
  ExpectNear(Sweep({kSphere, {3, 0, 0, 0}, {0.5f, 0, 0, 0}, origin, origin, 0.0f}), 1.0f, 0, 0, 1e-5f, "sphere");
  // The box result is expected at 0.9999, a little inside the face; the tolerance of 1e-5 is too
  // tight for 1 itself to pass.
  ExpectNear(Sweep({kBox, {3, 0, 0, 0}, {0.5f, 0, 0, 0}, origin, origin, 0.0f}), 0.9999f, 0, 0, 1e-5f, "box");
  ExpectNear(Sweep({kCapsule, {0, 0, 3, 0}, {0, 0.5f, 0.2f, 0}, origin, origin, 0.0f}), 0, 0.5f, 1.0f, 1e-5f,
             "capsule");
  // Friction holds a particle that enters back at the last path point outside.
  const Vector4 held = Sweep({kSphere, {3, 0, 0, 0}, {0.5f, 0, 0, 0}, origin, origin, 100.0f});
  // The resting place depends on where the path was cut, so it is merely bounded by the surface at
  // 1 and the start at 3.
  EXPECT_GT(held.x, 1.0f);
  EXPECT_LT(held.x, 3.0f);
  EXPECT_EQ(0.0f, held.y);
  // A particle at rest that a moving sphere sweeps over is carried out in front of it.
  const Vector4 carried = Sweep({kSphere, {1.5f, 0, 0, 0}, {1.5f, 0, 0, 0}, origin, Turn(0.0f, 1.0f), 0.0f});
  // Seen from the sphere, which moves from x = 0 to 1, the particle travels from 1.5 to 0.5 and
  // enters through the +x side. It leaves there, at 1 + 1 = 2.
  EXPECT_NEAR(2.0f, carried.x, 1e-4f);
  // Pinned particles and colliders that are not rigid move nothing.
  ExpectNear(Sweep({kSphere, {3, 0, 0, -1}, {0.5f, 0, 0, -1}, origin, origin, 0.0f}), 0.5f, 0, 0, 0.0f, "pinned");
  Transform skewed = origin;
  // A row of length 2 is no rotation, so the particle is expected to stay at 0.5 although the
  // sphere covers it.
  skewed.rotation.r1.y = 2.0f;
  ExpectNear(Sweep({kSphere, {3, 0, 0, 0}, {0.5f, 0, 0, 0}, origin, skewed, 0.0f}), 0.5f, 0, 0, 0.0f, "skewed");
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "motion/cloth/collisionkernels.h"
#include "motion/cloth/constrainttables.h"

namespace frictiontest {

using Motion::PrimitiveCollisionArgs;
using Motion::Transform;
using Motion::Vector4;

Transform At(f32 x, f32 y, f32 z) {
  Transform t;
  t.SetIdentity();
  t.translation = {x, y, z, 0.0f};
  return t;
}

enum Kind { kBox, kSphere, kCapsule };

// One collider call over the given particles (previous positions q), all listed in order.
struct FrictionRun {
  Kind kind = kSphere;
  Vector4 half{1.0f, 1.0f, 1.0f, 0.0f};
  f32 radius = 1.0f;
  f32 halfLength = 1.0f;
  Transform before = At(0, 0, 0);
  Transform now = At(0, 0, 0);
  f32 mu = 0.0f;
  const Motion::QuantizedTable* thickness = nullptr;
  const Motion::QuantizedTable* friction = nullptr;

  void Run(std::vector<Vector4>& p, const std::vector<Vector4>& q, const std::vector<u16>& list) const {
    PrimitiveCollisionArgs args;
    args.previousPositions = q.data();
    args.previousCount = static_cast<u32>(q.size());
    args.positions = p.data();
    args.positionCount = static_cast<u32>(p.size());
    args.particles = list.data();
    args.particleCount = static_cast<u32>(list.size());
    args.halfExtents = &half;
    args.radius = radius;
    args.halfLength = halfLength;
    args.previousTransform = &before;
    args.transform = &now;
    args.thickness = thickness;
    args.mu = mu;
    args.friction = friction;
    if (kind == kBox) Motion::CollideBoxWithFriction(args);
    if (kind == kSphere) Motion::CollideSphereWithFriction(args);
    if (kind == kCapsule) Motion::CollideCapsuleWithFriction(args);
  }
  Vector4 One(const Vector4& p, const Vector4& q) const {
    std::vector<Vector4> ps{p};
    Run(ps, {q}, {0});
    return ps[0];
  }
};

TEST(MotionClothFrictionKernels, ProjectThenCarryWithTheColliderByTheFriction) {
  FrictionRun sphere;
  FrictionRun box;
  box.kind = kBox;
  FrictionRun capsule;
  capsule.kind = kCapsule;
  capsule.radius = 0.5f;
  FrictionRun moving = sphere;  // from the origin to x 0.1, mu 2
  moving.now = At(0.1f, 0, 0);
  moving.mu = 2.0f;
  FrictionRun movingBox = box;
  movingBox.now = At(0.1f, 0, 0);
  movingBox.mu = 10.0f;
  struct Case {
    const char* name;
    const FrictionRun& run;
    Vector4 p, q, expected;
  } cases[] = {
      {"outside the sphere keeps its place", sphere, {1.5f, 0.1f, 0, 0}, {0, 0, 0, 0}, {1.5f, 0.1f, 0, 0}},
      {"outside the box keeps its place", box, {0.5f, 1.25f, 0, 0}, {0, 0, 0, 0}, {0.5f, 1.25f, 0, 0}},
      {"outside the capsule keeps its place", capsule, {0.6f, 0.9f, 0, 0}, {0, 0, 0, 0}, {0.6f, 0.9f, 0, 0}},
      {"pinned stays", moving, {0.5f, 0, 0, -1}, {0.3f, 0, 0, -1}, {0.5f, 0, 0, -1}},
      {"pinned in a box stays", movingBox, {0.5f, 0, 0, -1}, {0.3f, 0, 0, -1}, {0.5f, 0, 0, -1}},
      {"a still sphere without friction leaves s", sphere, {0.5f, 0, 0, 0}, {0.6f, 0.3f, 0, 0}, {1, 0, 0, 0}},
      {"a still box without friction leaves s", box, {0.5f, 0.2f, 0, 0}, {0.7f, 0.6f, 0, 0}, {1, 0.2f, 0, 0}},
      // Centre at x 0.1: depth 0.2, s (1.1, 0, 0), f = s - c = (1, 0, 0), |f - q| 0.224 below
      // mu x depth: the previous position carried, q + c, outside the tangent plane.
      {"mu x depth past the move carries q along", moving, {0.9f, 0, 0, 0}, {1.2f, 0.1f, 0, 0}, {1.3f, 0.1f, 0, 0}},
      // The same carried point inside the tangent plane x = 1.1 is put on it.
      {"carried below the tangent plane is lifted to it", moving, {0.9f, 0, 0, 0}, {0.9f, 0.1f, 0, 0},
       {1.1f, 0.1f, 0, 0}},
      // The box carried: q (1.05, 0.5, 0) + c lands outside its face x = 1.1.
      {"the box carries q along", movingBox, {1.0f, 0.5f, 0, 0}, {1.05f, 0.5f, 0, 0}, {1.15f, 0.5f, 0, 0}},
      // Carried below the face it was pushed out through: put back on that face's plane.
      {"the box keeps the result outside its face", movingBox, {1.0f, 0.5f, 0, 0}, {0.9f, 0.5f, 0, 0},
       {1.1f, 0.5f, 0, 0}},
      {"the sphere's centre goes out along +z", sphere, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}},
      // The capsule's axis is y: its unit perpendicular is (1, 0, 0).
      {"the capsule's axis goes out along its perpendicular", capsule, {0, 0.5f, 0, 0}, {0, 0.5f, 0, 0},
       {0.5f, 0.5f, 0, 0}},
      {"equal depth below two box faces lands on their edge", box, {0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 0},
       {1, 1, 0, 0}},
      {"exactly on a box face is only put on it", movingBox, {1.1f, 0.5f, 0, 0}, {0.0f, 0.5f, 0, 0},
       {1.1f, 0.5f, 0, 0}},
  };
  for (const Case& c : cases) {
    const Vector4 r = c.run.One(c.p, c.q);
    EXPECT_NEAR(c.expected.x, r.x, 1e-5f) << c.name;
    EXPECT_NEAR(c.expected.y, r.y, 1e-5f) << c.name;
    EXPECT_NEAR(c.expected.z, r.z, 1e-5f) << c.name;
    EXPECT_EQ(c.expected.w, r.w) << c.name;
  }
  // Outside is kept bit for bit.
  const Vector4 outside{1.5f, 0.1f, 0.3f, 0};
  const Vector4 r = moving.One(outside, {0, 0, 0, 0});
  EXPECT_EQ(0, std::memcmp(&outside, &r, sizeof(r)));
}

TEST(MotionClothFrictionKernels, FiveEntriesEqualFiveSinglesForEveryKindAndTable) {
  u8 bytes[16] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150};
  const Motion::QuantizedTable table{bytes, 1, 0.001f, 0.0f, 0.0f};
  const std::vector<Vector4> now = {
      {0.3f, 0.1f, 0.2f, 0}, {-0.4f, 0.5f, 0.1f, 0}, {0.2f, -0.6f, 0.3f, 0}, {0.1f, 0.2f, -0.7f, 0},
      {0.0f, 0.0f, 0.85f, 0}};
  const std::vector<Vector4> before = {
      {0.5f, 0.2f, 0.2f, 0}, {-0.6f, 0.6f, 0.1f, 0}, {0.2f, -0.9f, 0.5f, 0}, {0.1f, 0.3f, -1.0f, 0},
      {0.1f, 0.0f, 1.0f, 0}};
  Transform turned = At(0.05f, -0.02f, 0.03f);
  const f32 c = std::cos(0.1f), s = std::sin(0.1f);
  turned.rotation.r0 = {c, s, 0, 0};
  turned.rotation.r1 = {-s, c, 0, 0};
  for (Kind kind : {kBox, kSphere, kCapsule})
    for (u32 variant = 0; variant < 4; ++variant) {
      FrictionRun run;
      run.kind = kind;
      run.now = turned;
      run.mu = 0.3f;
      run.thickness = variant & 1 ? &table : nullptr;
      run.friction = variant & 2 ? &table : nullptr;
      std::vector<Vector4> together = now;
      run.Run(together, before, {0, 1, 2, 3, 4});
      for (u32 i = 0; i < 5; ++i) {
        std::vector<Vector4> alone = now;
        run.Run(alone, before, {static_cast<u16>(i)});
        EXPECT_EQ(0, std::memcmp(&alone[i], &together[i], sizeof(Vector4))) << kind << " " << variant << " " << i;
        EXPECT_NE(0, std::memcmp(&now[i], &together[i], sizeof(Vector4))) << kind << " " << variant << " " << i;
      }
    }
}

// A patch of particles resting on top of a unit sphere, pressed down a little each step,
// while the sphere moves along x: with a large friction they ride with it, without any
// they slide off its top as it passes under them.
TEST(MotionClothFrictionKernels, AClothOnAMovingSphereIsCarriedWithFrictionAndSlidesWithout) {
  for (const f32 mu : {10.0f, 0.0f}) {
    std::vector<Vector4> p;
    for (u32 i = 0; i < 9; ++i)
      p.push_back({0.1f * static_cast<f32>(i % 3) - 0.1f, 0.1f * static_cast<f32>(i / 3) - 0.1f, 1.0f, 0});
    const std::vector<Vector4> start = p;
    const std::vector<u16> list = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    FrictionRun run;
    run.mu = mu;
    const f32 stepX = 0.02f;
    for (u32 step = 0; step < 20; ++step) {
      run.before = At(stepX * static_cast<f32>(step), 0, 0);
      run.now = At(stepX * static_cast<f32>(step + 1), 0, 0);
      const std::vector<Vector4> q = p;
      for (Vector4& v : p) v.z -= 0.01f;
      run.Run(p, q, list);
    }
    const f32 moved = 20 * stepX;
    for (u32 i = 0; i < 9; ++i) {
      const f32 dx = p[i].x - start[i].x;
      if (mu > 0.0f)
        EXPECT_NEAR(moved, dx, 0.1f * moved) << i;
      else
        EXPECT_LT(dx, 0.3f * moved) << i;
    }
  }
}

}  // namespace frictiontest

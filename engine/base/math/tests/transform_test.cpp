#include <gtest/gtest.h>

#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "helpers.h"

using mth::Matrix44;
using mth::Vector3;
using mthtest::Near;

namespace {

ObjectTransform Identity() { return mth::IdentityTransform; }

Matrix44 Diag(f32 x, f32 y, f32 z, const Vector3& t) {
  Matrix44 m;
  m.SetScale({x, y, z});
  m.SetRow(3, t, 1);
  return m;
}

TEST(ObjectTransform, SetFromMatrix) {
  ObjectTransform o = Identity();
  Matrix44 rigid = mthtest::Rigid(0.3f, 0.2f, -0.4f, {1, 2, 3});
  o.SetFromMatrix(rigid);
  EXPECT_FALSE(o.IsScaled());
  Matrix44 r3 = rigid;
  r3.SetRow(3, {0, 0, 0}, 1);
  EXPECT_TRUE(Near(o.rotation, r3, 1e-5f));
  EXPECT_TRUE(Near(o.position, {1, 2, 3}, 0.0f));

  o.SetFromMatrix(Diag(2, 2, 2, {4, 5, 6}));
  EXPECT_TRUE(o.IsScaled());
  EXPECT_TRUE(Near(o.rotation, mthtest::Identity(), 1e-6f));
  EXPECT_TRUE(Near(o.world.GetRow(1), {0, 2, 0}, 1e-6f));
  EXPECT_TRUE(o.HasUniformScale());
  Matrix44 back;
  EXPECT_TRUE(Near(o.ToMatrix(back), Diag(2, 2, 2, {4, 5, 6}), 1e-6f));
  EXPECT_TRUE(Near(o.ToUnscaledMatrix(back).GetRow(0), {1, 0, 0}, 1e-6f));

  o.SetFromMatrix(Diag(2, 3, 2, {0, 0, 0}));
  EXPECT_TRUE(o.IsScaled());
  EXPECT_FALSE(o.HasUniformScale());

  // A scaled and rotated matrix comes back whole.
  Matrix44 m;
  m.Compose(Diag(1.5f, 1.5f, 1.5f, {0, 0, 0}), rigid);
  o.SetFromMatrix(m);
  EXPECT_TRUE(o.IsScaled());
  EXPECT_TRUE(Near(o.ToMatrix(back), m, 1e-5f));
  Vector3 v;
  o.InverseTransformVector(v, mth::TransformVector({1, -2, 0.5f}, m));
  EXPECT_TRUE(Near(v, {1, -2, 0.5f}, 1e-5f));
}

TEST(ObjectTransform, SetFromMatrixAxisScale) {
  const struct {
    Matrix44 m;
    bool scaled;
  } cases[] = {
      {Diag(1.00005f, 1, 1, {1, 1, 1}), false},
      {Diag(1, 1, 1, {1, 1, 1}), false},
      {Diag(1.001f, 1, 1, {1, 1, 1}), true},
  };
  for (const auto& c : cases) {
    ObjectTransform o = Identity();
    o.flags = ObjectTransform::kScaled | 0x10;  // the other flag bits are kept
    o.SetFromMatrixAxisScale(c.m);
    EXPECT_EQ(o.IsScaled(), c.scaled);
    EXPECT_EQ(o.flags & 0x10u, 0x10u);
    EXPECT_TRUE(Near(o.position, {1, 1, 1}, 0.0f));
    EXPECT_TRUE(Near(o.world.GetRow(0), {c.scaled ? 1.001f : 1.0f, 0, 0}, 1e-6f));
  }
}

TEST(ObjectTransform, RotationSettersKeepScale) {
  ObjectTransform o = Identity();
  o.SetFromMatrix(Diag(2, 2, 2, {5, 0, 0}));
  o.SetRotationFromAxesYZ({1, 0, 0}, {0, 0, 1});
  EXPECT_TRUE(o.IsScaled());
  EXPECT_TRUE(Near(o.rotation.GetRow(1), {1, 0, 0}, 1e-6f));
  EXPECT_TRUE(Near(o.world.GetRow(1), {2, 0, 0}, 1e-6f));

  // Aiming at the position changes nothing; kind 0 toward the old Z keeps the old Y.
  ObjectTransform before = o;
  o.PointAxisAt({5, 0, 0}, 0);
  EXPECT_TRUE(ObjectTransform::NearlyEqual(o, before, 0.0f));
  Vector3 oldY = o.rotation.GetRow(1);
  Vector3 target = o.position + o.rotation.GetRow(2) * 4.0f;
  o.PointAxisAt(target, 0);
  EXPECT_TRUE(Near(o.rotation.GetRow(1), oldY, 1e-6f));
  EXPECT_TRUE(Near(o.rotation.GetRow(0), mth::Normalize(target - o.position), 1e-6f));

  for (u32 kind = 0; kind < 3; ++kind) {
    ObjectTransform p = Identity();
    p.position = {1, 1, 1};
    p.PointAxisAt({4, 5, 1}, kind);
    EXPECT_TRUE(mthtest::Orthonormal(p.rotation, 1e-5f));
    EXPECT_TRUE(Near(p.rotation.GetRow(static_cast<int>(kind)), {0.6f, 0.8f, 0}, 1e-6f));
  }

  ObjectTransform q = Identity();
  q.rotation.m[0][0] = 1.0005f;
  before = q;
  q.Orthonormalize(0.001f);
  EXPECT_TRUE(ObjectTransform::NearlyEqual(q, before, 0.0f));
  q.rotation.m[0][0] = 1.1f;
  q.rotation.m[1][0] = 0.1f;
  q.Orthonormalize(0.001f);
  EXPECT_TRUE(Near(q.rotation, mthtest::Identity(), 1e-6f));
}

}  // namespace

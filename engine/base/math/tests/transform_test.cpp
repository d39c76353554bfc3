/*
 * Checks ObjectTransform, a record that keeps a pure rotation, a 3x3 matrix with the scale
 * multiplied in, a position, and flags whose kScaled bit tells whether that matrix differs from
 * the rotation. Most tests load a record from a plain Matrix44, run one operation, and compare the
 * result with the same operation done on plain matrices. Vectors are rows multiplied from the
 * left, so in Compose(a, b) a acts first and translation sits in row 3. A tolerance of 0.0f marks
 * values expected to be equal, and not just close.
 */
#include <gtest/gtest.h>

#include "engine/base/math/intersect.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "helpers.h"

using mth::Matrix44;
using mth::Vector3;
using mthtest::Near;

namespace {

ObjectTransform Identity() { return mth::IdentityTransform; }

// Builds a scale followed by a translation. Diag(2, 2, 2, {4, 5, 6}) sends the point (1, 0, 0) to
// (6, 5, 6).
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
  // The record keeps translation in position alone, so the expected rotation is the rigid matrix
  // with its last row reset to (0, 0, 0, 1).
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

  // Only the middle axis differs, so comparing just X with Z would wrongly report a uniform scale.
  o.SetFromMatrix(Diag(2, 3, 2, {0, 0, 0}));
  EXPECT_TRUE(o.IsScaled());
  EXPECT_FALSE(o.HasUniformScale());

  // A scaled and rotated matrix comes back whole.
  Matrix44 m;
  // Scale goes first, so each of the upper three rows of m is a rotation row times 1.5, and the
  // translation {1, 2, 3} comes through unscaled.
  m.Compose(Diag(1.5f, 1.5f, 1.5f, {0, 0, 0}), rigid);
  o.SetFromMatrix(m);
  EXPECT_TRUE(o.IsScaled());
  EXPECT_TRUE(Near(o.ToMatrix(back), m, 1e-5f));
  Vector3 v;
  o.InverseTransformVector(v, mth::TransformVector({1, -2, 0.5f}, m));
  EXPECT_TRUE(Near(v, {1, -2, 0.5f}, 1e-5f));
  // Into the record's own axes; a flattened (singular) record leaves directions as they are.
  o.ToLocalDirection(v, mth::TransformVector({0.25f, 3, -1}, m));
  EXPECT_TRUE(Near(v, {0.25f, 3, -1}, 1e-5f));
  o = Identity();
  // A zero row leaves the matrix without an inverse. The flag has to be set by hand because
  // writing to the field directly does not update it.
  o.world.SetRow(1, {0, 0, 0}, 0);
  o.flags |= ObjectTransform::kScaled;
  o.ToLocalDirection(v, {1, 2, 3});
  EXPECT_TRUE(Near(v, {1, 2, 3}, 0.0f));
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
    // Starting with kScaled set means the first two cases pass only if the call clears the bit,
    // not merely if it fails to set it.
    o.flags = ObjectTransform::kScaled | 0x10;  // the other flag bits are kept
    o.SetFromMatrixAxisScale(c.m);
    EXPECT_EQ(o.IsScaled(), c.scaled);
    EXPECT_EQ(o.flags & 0x10u, 0x10u);
    EXPECT_TRUE(Near(o.position, {1, 1, 1}, 0.0f));
    // A scale of 1.00005 is not just unflagged, it is dropped: the row must come back as 1.0
    // within 1e-6. A scale of 1.001 is stored as given.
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
  // The position is {5, 0, 0} from the matrix above, so the direction to the target has zero
  // length and cannot be normalized. The record must stay as it was.
  o.PointAxisAt({5, 0, 0}, 0);
  EXPECT_TRUE(ObjectTransform::NearlyEqual(o, before, 0.0f));
  Vector3 oldY = o.rotation.GetRow(1);
  // The old Z is perpendicular to the old Y, so X can take over that direction while Y stays put.
  Vector3 target = o.position + o.rotation.GetRow(2) * 4.0f;
  o.PointAxisAt(target, 0);
  EXPECT_TRUE(Near(o.rotation.GetRow(1), oldY, 1e-6f));
  EXPECT_TRUE(Near(o.rotation.GetRow(0), mth::Normalize(target - o.position), 1e-6f));

  for (u32 kind = 0; kind < 3; ++kind) {
    ObjectTransform p = Identity();
    p.position = {1, 1, 1};
    // The offset from {1, 1, 1} is {3, 4, 0} with length 5, which gives the unit direction {0.6,
    // 0.8, 0}. The kind is also the number of the row that must hold it.
    p.PointAxisAt({4, 5, 1}, kind);
    EXPECT_TRUE(mthtest::Orthonormal(p.rotation, 1e-5f));
    EXPECT_TRUE(Near(p.rotation.GetRow(static_cast<int>(kind)), {0.6f, 0.8f, 0}, 1e-6f));
  }

  ObjectTransform q = Identity();
  // An error of 0.0005 is within the 0.001 tolerance, so nothing may change, not even by rounding.
  // The later 1.1 and 0.1 exceed it and force a rebuild.
  q.rotation.m[0][0] = 1.0005f;
  before = q;
  q.Orthonormalize(0.001f);
  EXPECT_TRUE(ObjectTransform::NearlyEqual(q, before, 0.0f));
  q.rotation.m[0][0] = 1.1f;
  q.rotation.m[1][0] = 0.1f;
  q.Orthonormalize(0.001f);
  EXPECT_TRUE(Near(q.rotation, mthtest::Identity(), 1e-6f));
}

TEST(ObjectTransform, SetScaleScalesRotationRowsAndNearOneDropsTheScale) {
  ObjectTransform o = Identity();
  o.SetRotationFromAxesYZ({1, 0, 0}, {0, 0, 1});
  o.world.m[0][3] = 7.0f;  // outside the 3x3 part: left alone
  o.SetScale({1.0f, 1.00005f, 1.0f});
  EXPECT_FALSE(o.IsScaled());
  // Scale is applied to the rotation rows, not on top of the previous scale. If it accumulated,
  // the return to one further down would leave row 1 three times too long.
  o.SetScale({2.0f, 3.0f, 1.0f});
  EXPECT_TRUE(o.IsScaled());
  EXPECT_TRUE(Near(o.world.GetRow(0), o.rotation.GetRow(0) * 2.0f, 1e-6f));
  EXPECT_TRUE(Near(o.world.GetRow(1), o.rotation.GetRow(1) * 3.0f, 1e-6f));
  EXPECT_TRUE(Near(o.world.GetRow(2), o.rotation.GetRow(2), 1e-6f));
  EXPECT_EQ(o.world.m[0][3], 7.0f);
  // Back to one: the scaled-rotation matrix is the rotation again.
  o.SetScale({1.0f, 1.0f, 1.00009f});
  EXPECT_FALSE(o.IsScaled());
  EXPECT_TRUE(Near(o.world.GetRow(1), o.rotation.GetRow(1), 0.0f));
}

TEST(ObjectTransform, MulAndInvert) {
  ObjectTransform a = Identity(), b = Identity(), ab, inverse, back;
  a.SetFromMatrix(mthtest::Rigid(0.3f, -0.2f, 0.5f, {1, 2, 3}));
  Matrix44 scaled = Diag(2, 3, 0.5f, {0, 0, 0});
  Matrix44 rb = mthtest::Rigid(-0.1f, 0.7f, 0.2f, {-4, 0, 6});
  // The output is also the first input here. The scale stays on the left, which gives b the form S
  // x R.
  scaled.Compose(scaled, rb);
  b.SetFromMatrix(scaled);
  ASSERT_TRUE(b.IsScaled());

  // The product acts as the product of the plain matrices.
  ObjectTransform::Mul(ab, a, b);
  EXPECT_TRUE(ab.IsScaled());
  Matrix44 ma, mb, mab, expected;
  expected.Compose(a.ToMatrix(ma), b.ToMatrix(mb));
  EXPECT_TRUE(Near(ab.ToMatrix(mab), expected, 1e-5f));
  // The scaled matrix of the product is Ra x S x Rb, which is not orthonormal. The rotation must
  // therefore be built from the two rotations alone.
  EXPECT_TRUE(mthtest::Orthonormal(ab.rotation, 1e-5f));

  // A transform times its inverse is the identity, scaled or not; out may alias the input.
  for (const ObjectTransform& t : {a, b, ab}) {
    ObjectTransform::Invert(inverse, t);
    EXPECT_EQ(inverse.flags, t.flags);
    ObjectTransform::Mul(back, t, inverse);
    EXPECT_TRUE(Near(back.ToMatrix(mab), mthtest::Identity(), 1e-5f));
    EXPECT_TRUE(Near(back.rotation, mthtest::Identity(), 1e-5f));
    ObjectTransform::Mul(back, inverse, t);
    EXPECT_TRUE(Near(back.ToMatrix(mab), mthtest::Identity(), 1e-5f));
    ObjectTransform copy;
    ObjectTransform::Copy(copy, t);
    EXPECT_TRUE(ObjectTransform::NearlyEqual(copy, t, 0.0f));
    ObjectTransform self = t;
    // Input and output are one record, so the inverse must not read fields it has already
    // overwritten.
    ObjectTransform::Invert(self, self);
    EXPECT_TRUE(ObjectTransform::NearlyEqual(self, inverse, 0.0f));
  }
  EXPECT_FLOAT_EQ(a.GetUniformScale(), 1.0f);
  ObjectTransform uniform = Identity();
  uniform.SetFromMatrix(Diag(2.5f, 2.5f, 2.5f, {0, 0, 0}));
  EXPECT_NEAR(uniform.GetUniformScale(), 2.5f, 1e-6f);
}

TEST(ObjectTransform, InvertOfARigidRecordIsTheTransposeAndSingularScaleGivesIdentity) {
  ObjectTransform t = Identity();
  t.SetFromMatrix(mthtest::Rigid(0.6f, -0.4f, 1.1f, {2, -3, 7}));
  ASSERT_FALSE(t.IsScaled());
  ObjectTransform inverse;
  ObjectTransform::Invert(inverse, t);
  Matrix44 transposed;
  transposed.SetIdentity();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) transposed.m[i][j] = t.rotation.m[j][i];
  EXPECT_TRUE(Near(inverse.rotation, transposed, 1e-6f));
  EXPECT_TRUE(Near(inverse.world, transposed, 1e-6f));
  // Solving q = p x R + t for p gives q x R^T - t x R^T, so the inverse position is the negated
  // position turned by the transpose.
  EXPECT_TRUE(Near(inverse.position, -mth::TransformVector(t.position, transposed), 1e-5f));
  ObjectTransform back;
  ObjectTransform::Mul(back, t, inverse);
  EXPECT_TRUE(Near(back.rotation, mthtest::Identity(), 1e-5f));
  EXPECT_TRUE(Near(back.position, {0, 0, 0}, 1e-5f));

  // A scaled record with a flat matrix: the matrix inverts to the identity, the rotation still transposes.
  ObjectTransform flat = t;
  flat.world.m[2][0] = flat.world.m[2][1] = flat.world.m[2][2] = 0.0f;
  flat.flags |= ObjectTransform::kScaled;
  ObjectTransform::Invert(inverse, flat);
  EXPECT_TRUE(Near(inverse.world, mthtest::Identity(), 0.0f));
  EXPECT_TRUE(Near(inverse.rotation, transposed, 1e-6f));
  // With the identity standing in for the missing inverse, the position is only negated: {2, -3,
  // 7} becomes {-2, 3, -7}.
  EXPECT_TRUE(Near(inverse.position, -t.position, 0.0f));
  EXPECT_TRUE(inverse.IsScaled());
}

TEST(ObjectTransform, SystemTransformFollowsTheOwnerOnlyWithItsFlag) {
  ObjectTransform local = Identity(), owner = Identity(), world;
  local.SetFromMatrix(mthtest::Rigid(0.2f, 0.1f, -0.3f, {1, 2, 3}));
  Matrix44 scaled = Diag(2, 2, 2, {0, 0, 0});
  scaled.Compose(scaled, mthtest::Rigid(0.0f, 0.0f, 1.5707964f, {10, 0, -5}));
  owner.SetFromMatrix(scaled);
  ASSERT_TRUE(owner.IsScaled());

  ComposeSystemTransform(world, local, owner, kSystemFollowsOwnerRotation | 0x200);
  ObjectTransform product;
  ObjectTransform::Mul(product, local, owner);
  EXPECT_TRUE(ObjectTransform::NearlyEqual(world, product, 0.0f));
  EXPECT_EQ(world.flags, product.flags);

  // Without the flag bit the local rotation and scale are kept, but the position still goes
  // through the owner: {1, 2, 3} is doubled to {2, 4, 6}, turned, then shifted by {10, 0, -5}.
  ComposeSystemTransform(world, local, owner, 0x200);
  EXPECT_TRUE(Near(world.rotation, local.rotation, 0.0f));
  EXPECT_TRUE(Near(world.world, local.world, 0.0f));
  EXPECT_EQ(world.flags, local.flags);
  EXPECT_TRUE(Near(world.position, mth::TransformVector(local.position, owner.world) + owner.position, 0.0f));
  // Aliasing the output with the local record.
  ComposeSystemTransform(local, local, owner, 0);
  EXPECT_TRUE(Near(local.position, world.position, 0.0f));
}

TEST(ObjectTransform, PointsAndVectorsGoThroughTheScaledMatrix) {
  ObjectTransform t = Identity();
  Matrix44 m = Diag(2, 3, 4, {0, 0, 0});
  m.Compose(m, mthtest::Rigid(0.4f, -0.3f, 0.9f, {1, -2, 5}));
  t.SetFromMatrix(m);
  ASSERT_TRUE(t.IsScaled());
  const Vector3 p = {0.5f, -1.5f, 2.0f};
  Vector3 out = p;
  // Reading and writing the same vector works only if all three components are read before the
  // first is stored.
  t.TransformPoint(out, out);
  EXPECT_TRUE(Near(out, mth::TransformPoint(p, m), 1e-5f));
  Vector3 v = p;
  t.TransformVectorInPlace(v);
  EXPECT_TRUE(Near(v, mth::TransformVector(p, m), 1e-5f));
  // The free forms: from a record, in place over a record or over its plain matrix; no translation.
  Vector3 w = {0, 0, 0};
  ObjectTransform::TransformVector(w, t, p);
  EXPECT_TRUE(Near(w, v, 0.0f));
  w = p;
  ObjectTransform::TransformVectorInPlace(w, t);
  EXPECT_TRUE(Near(w, v, 0.0f));
  w = p;
  ObjectTransform::TransformVectorInPlace(w, m);
  EXPECT_TRUE(Near(w, v, 1e-5f));
  // Back through the inverse.
  ObjectTransform inverse;
  ObjectTransform::Invert(inverse, t);
  inverse.TransformPoint(out, out);
  EXPECT_TRUE(Near(out, p, 1e-4f));

  // SetRotation keeps the scale of a scaled record and copies into both matrices otherwise.
  Matrix44 r = mthtest::Rigid(0.1f, 0.2f, 0.3f, {9, 9, 9});
  Matrix44 scaleBefore, scaleAfter;
  t.GetScaleMatrix(scaleBefore);
  t.SetRotation(r);
  t.GetScaleMatrix(scaleAfter);
  EXPECT_TRUE(Near(scaleAfter, scaleBefore, 1e-5f));
  EXPECT_TRUE(Near(t.rotation.GetRow(0), r.GetRow(0), 1e-6f));
  // r carries {9, 9, 9} in its last row, and none of it may leak into the rotation, since position
  // holds the translation.
  EXPECT_TRUE(Near(t.rotation.GetRow(3), {0, 0, 0}, 0.0f));
  ObjectTransform plain = Identity();
  plain.SetRotation(r);
  EXPECT_FALSE(plain.IsScaled());
  EXPECT_TRUE(Near(plain.world.GetRow(2), r.GetRow(2), 0.0f));
}

TEST(ObjectTransform, ScalePartRotationAndPointsOfAScaledRecord) {
  // An unscaled record has no scale part, even when its matrix was left with one.
  ObjectTransform plain = Identity();
  plain.world = Diag(3, 3, 3, {0, 0, 0});
  Matrix44 scale;
  // Junk in the output's last row shows that the call overwrites the whole matrix and does not
  // rely on the caller clearing it.
  scale.SetRow(3, {7, 7, 7}, 5);
  plain.GetScaleMatrix(scale);
  EXPECT_TRUE(Near(scale, mthtest::Identity(), 0.0f));

  // M = S x R: the scale part is S with no translation, and a new rotation keeps it.
  ObjectTransform t = Identity();
  Matrix44 s = Diag(2, 3, 4, {0, 0, 0});
  // With shear, row lengths no longer give the scale: row 0 is (2, 0.5, 0), about 2.06 long. The
  // scale part has to come from M x R^T, which undoes the rotation.
  s.m[0][1] = 0.5f;  // a sheared scale part
  const Matrix44 r = mthtest::Rigid(0.4f, -0.3f, 0.9f, {0, 0, 0});
  t.rotation = r;
  t.world.Compose(s, r);
  t.position = {1, -2, 5};
  t.flags |= ObjectTransform::kScaled;
  t.GetScaleMatrix(scale);
  EXPECT_TRUE(Near(scale, s, 1e-4f));
  const Matrix44 turn = mthtest::Rigid(1.1f, 0.2f, -0.6f, {9, 9, 9});
  t.SetRotation(turn);
  Matrix44 expected;
  expected.Compose(s, turn);
  // Only three rows are compared because expected picks up the {9, 9, 9} of turn in row 3, while
  // the record keeps its own position.
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(Near(t.world.GetRow(row), expected.GetRow(row), 1e-4f));
  EXPECT_TRUE(Near(t.rotation.GetRow(1), turn.GetRow(1), 1e-6f));

  // TransformPoint: p x M + t, in both forms.
  const Vector3 p = {1, 2, -1};
  Vector3 out;
  ObjectTransform::TransformPoint(out, t, p);
  EXPECT_TRUE(Near(out, mth::TransformVector(p, expected) + Vector3{1, -2, 5}, 1e-4f));
}

TEST(ObjectTransform, LocalBoxToWorldBox) {
  ObjectTransform o = Identity();
  mth::Bounds local{{0, 0, 0}, {-1, -2, -3}, {1, 2, 5}};
  mth::Bounds world;
  o.position = {10, 0, 0};
  TransformLocalBox(local, world, o, 2.0f);
  EXPECT_TRUE(Near(world.min, {8, -4, -6}, 1e-6f));
  EXPECT_TRUE(Near(world.max, {12, 4, 10}, 1e-6f));
  // The centre passed in is {0, 0, 0}, but the middle of the local box is at z = 1. Expecting 2
  // after doubling shows that the centre follows from the corners, not from the stored one.
  EXPECT_TRUE(Near(world.center, {10, 0, 2}, 1e-6f));

  // A quarter turn about Z: local X goes to world Y. The world box holds every placed corner.
  o.SetFromRigidMatrix(mthtest::Rigid(0, 0, 1.5707964f, {0, 0, 0}));
  TransformLocalBox(local, world, o, 1.0f);
  for (f32 x : {-1.0f, 1.0f})
    for (f32 y : {-2.0f, 2.0f})
      for (f32 z : {-3.0f, 5.0f}) {
        const Vector3 p = mth::TransformVector({x, y, z}, o.rotation);
        EXPECT_TRUE(p.x >= world.min.x - 1e-5f && p.x <= world.max.x + 1e-5f);
        EXPECT_TRUE(p.y >= world.min.y - 1e-5f && p.y <= world.max.y + 1e-5f);
        EXPECT_TRUE(p.z >= world.min.z - 1e-5f && p.z <= world.max.z + 1e-5f);
      }
  // Holding every corner would also be true of an oversized box, so the extents are checked too:
  // the turn swaps the local 2 by 4 into 4 by 2.
  EXPECT_NEAR(world.max.x - world.min.x, 4.0f, 1e-5f);
  EXPECT_NEAR(world.max.y - world.min.y, 2.0f, 1e-5f);
}

}  // namespace

/*
 * Checks the vector helpers against results worked out by hand, using small inputs such as 3-4-5
 * triangles and quarter turns. Where a test runs over a table, each row holds the inputs and the
 * expected result, and the loop below feeds them through the helper. Bounds of 0.0f mark results
 * that must come out exactly, and wider ones leave room for rounding or for faster approximations.
 * Zero vectors, opposite vectors and outputs that alias an input recur because they are the cases
 * where dividing by a length or writing too early would show.
 */
#include <gtest/gtest.h>

#include "engine/base/math/tables.h"
#include "helpers.h"

using mth::Vector3;
using mthtest::Near;

namespace {

constexpr f32 kPiF = 3.14159265f;
const f32 kC45 = std::cos(kPiF / 4);

TEST(Vector, Normalize) {
  EXPECT_TRUE(Near(mth::Normalize({0, 0, 0}), {0, 0, 0}, 0.0f));
  // The length is 5, so the components become 3/5 and 4/5; the zero vector above must stay zero
  // instead of turning into NaN.
  EXPECT_TRUE(Near(mth::Normalize({0, 3, 4}), {0, 0.6f, 0.8f}, 1e-7f));
}

TEST(Vector, SetNormalizedAndWithLength) {
  // Starts with values that no result uses, so an output left unwritten fails the zero check.
  Vector3 out = {9, 9, 9};
  EXPECT_EQ(&Vector3::SetNormalized(out, {0, 0, 0}), &out);
  EXPECT_TRUE(Near(out, {0, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(Vector3::SetNormalized(out, {3, 0, 4}), {0.6f, 0, 0.8f}, 1e-7f));
  Vector3 v = {0, -2, 0};
  Vector3::SetNormalized(v, v);  // in place
  EXPECT_TRUE(Near(v, {0, -1, 0}, 0.0f));
  // Length 5 stretched to 10 doubles each component; a zero vector has no direction to stretch and
  // stays zero.
  EXPECT_TRUE(Near(mth::VectorWithLength(out, {3, 0, 4}, 10.0f), {6, 0, 8}, 1e-5f));
  EXPECT_TRUE(Near(mth::VectorWithLength(out, {0, 0, 0}, 10.0f), {0, 0, 0}, 0.0f));
}

TEST(Vector, SignedAngle) {
  const struct {
    Vector3 a, b, ref;
    // The scalar and SSE versions have separate expectations because they differ for a zero
    // vector, as the last row shows.
    f32 scalar, sse, sseTolerance;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, kPiF / 2, kPiF / 2, 1e-4f},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, -kPiF / 2, -kPiF / 2, 1e-4f},
      // Opposite vectors: the refined reciprocal square root leaves the cosine a bit or
      // two from -1 (how far depends on the processor's estimate), and acos near -1
      // turns one bit of 2^-24 into about 3.5e-4.
      {{2, 0, 0}, {-3, 0, 0}, {0, 0, 1}, kPiF, kPiF, 1e-3f},
      {{1, 0, 0}, {1, 1, 0}, {0, 0, 1}, kPiF / 4, kPiF / 4, 1e-4f},
      {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, kPiF / 2, 0.0f, 1e-4f},  // zero vector: cosine 0 (scalar), angle 0 (SSE)
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(mth::VectorSignedAngle(c.a, c.b, c.ref), c.scalar, 1e-6f);
    // The fourth lanes hold unrelated numbers (99, -5, 1), so a dot product that let them in would
    // give a wrong angle.
    f32 a4[4] = {c.a.x, c.a.y, c.a.z, 99}, b4[4] = {c.b.x, c.b.y, c.b.z, -5}, r4[4] = {c.ref.x, c.ref.y, c.ref.z, 1};
    f32 out[4];
    mth::VectorSignedAngleSse(out, a4, b4, r4);
    for (f32 v : out) EXPECT_NEAR(v, c.sse, c.sseTolerance);
  }
}

TEST(Vector, BlendRotate) {
  const struct {
    Vector3 from, to;
    f32 t;
    // Without the clamp, t = 2 turns twice the 90 degrees between the vectors, which gives (-1, 0,
    // 0); with it the turn stops at the target.
    u8 clamp;
    Vector3 expect;
  } cases[] = {
      {{1, 0, 0}, {0, 2, 0}, 0.5f, 0, Vector3{kC45, kC45, 0} * 1.5f},
      {{1, 0, 0}, {-1, 0, 0}, 0.5f, 0, {0, 1, 0}},  // opposite: turns about (0, 0, 1)
      {{0, 1, 0}, {0, -1, 0}, 0.5f, 0, {1, 0, 0}},   // opposite: turns about (0, a.z, -a.y)
      {{0, 0, 0}, {0, 0, 4}, 0.25f, 0, {0, 0, 1}},
      {{0, 0, 2}, {0, 0, 0}, 0.5f, 0, {0, 0, 1}},
      {{1, 0, 0}, {3, 0, 0}, 0.5f, 0, {2, 0, 0}},   // parallel: direction kept, length blended
      {{1, 0, 0}, {0, 1, 0}, 2.0f, 1, {0, 1, 0}},   // clamped fraction
      {{1, 0, 0}, {0, 1, 0}, 2.0f, 0, {-1, 0, 0}},  // unclamped turn, length factor still clamped
      {{0, 0, 0}, {0, 0, 0}, 0.5f, 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    Vector3 out;
    EXPECT_TRUE(Near(mth::VectorBlendRotate(out, c.from, c.to, c.t, c.clamp), c.expect, 1e-5f))
        << c.from.x << "," << c.from.y << "," << c.from.z << " t " << c.t;
  }
  Vector3 v = {1, 0, 0};
  mth::VectorBlendRotate(v, v, {0, 2, 0}, 0.5f, 0);  // aliasing the input
  EXPECT_TRUE(Near(v, Vector3{kC45, kC45, 0} * 1.5f, 1e-5f));
}

TEST(Vector, ConeAndAxisOperations) {
  Vector3 out, axis = {2, 0, 0};
  // The input lies 90 degrees off the axis, so it is pulled back to the 45 degree rim, within the
  // plane that holds both vectors.
  EXPECT_TRUE(Near(mth::VectorClampToCone(out, {0, 1, 0}, axis, kPiF / 4), {kC45, kC45, 0}, 1e-6f));
  EXPECT_TRUE(Near(axis, {1, 0, 0}, 0.0f));  // the caller's axis is normalised
  // About 5.7 degrees off the axis is inside the cone, so the vector must come back unchanged.
  EXPECT_TRUE(Near(mth::VectorClampToCone(out, {1, 0.1f, 0}, axis, kPiF / 4), {1, 0.1f, 0}, 0.0f));
  EXPECT_TRUE(Near(mth::VectorClampToCone(out, {0, 0, -3}, axis, kPiF / 4), Vector3{kC45, 0, -kC45} * 3, 1e-5f));

  mth::InitTables();
  const struct {
    Vector3 v;
    f32 angle;
    Vector3 axis, expect;
  } rotations[] = {
      {{1, 0, 0}, kPiF / 2, {0, 0, 1}, {0, -1, 0}},
      {{1, 0, 5}, kPiF / 2, {0, 0, 2}, {0, -1, 5}},  // the parallel part stays
      {{0, 1, 0}, kPiF, {1, 0, 0}, {0, -1, 0}},
      {{3, 0, 0}, 0.3f, {0, 0, 0}, {3, 0, 0}},  // no axis: unchanged
  };
  // A positive angle about +z takes +x to -y, the reverse of the sign that the SignedAngle cases
  // expect.
  for (const auto& r : rotations) {
    EXPECT_TRUE(Near(mth::VectorRotateAboutAxis(out, r.v, r.angle, r.axis), r.expect, 1e-6f));
    if (mth::LengthSquared(r.axis) > 0) {
      EXPECT_TRUE(Near(mth::VectorRotateAboutAxisFast(out, r.v, r.angle, r.axis), r.expect, 5e-3f));
    }
  }

  // The axis need not be unit length: 8 / 4 = 2 times (0, 2, 0) gives (0, 4, 0).
  EXPECT_TRUE(Near(mth::VectorProjectOnAxis(out, {3, 4, 5}, {0, 2, 0}), {0, 4, 0}, 0.0f));
  EXPECT_TRUE(Near(mth::VectorProjectOnAxis(out, {3, 4, 5}, {0, 0, 0}), {0, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(mth::VectorRejectFromAxis(out, {3, 4, 5}, {0, 2, 0}), {3, 0, 5}, 0.0f));
  EXPECT_TRUE(Near(mth::VectorRejectFromAxis(out, {3, 4, 5}, {0, 0, 0}), {3, 4, 5}, 0.0f));
  EXPECT_TRUE(Near(mth::VectorProjectOnPlane(out, {3, 4, 5}, {0, 0, -7}), {3, 4, 0}, 0.0f));
  out = {1, 2, 2};
  EXPECT_TRUE(Near(mth::VectorProjectOnPlane(out, out, {1, 1, 0}), {-0.5f, 0.5f, 2}, 1e-6f));  // out aliases v

  EXPECT_TRUE(Near(mth::ClosestPointOnLine(out, {0, 5, 0}, {0, 0, 0}, {2, 0, 0}), {0, 0, 0}, 0.0f));
  // The line runs on past its second point, so x = 4 is kept and not cut back to 2.
  EXPECT_TRUE(Near(mth::ClosestPointOnLine(out, {4, 1, 0}, {0, 0, 0}, {2, 0, 0}), {4, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(mth::ClosestPointOnLine(out, {4, 1, 0}, {1, 1, 1}, {1, 1, 1}), {1, 1, 1}, 0.0f));
}

}  // namespace

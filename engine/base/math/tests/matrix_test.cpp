#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/base/math/quaternion.h"
#include "engine/base/math/tables.h"
#include "helpers.h"

using mth::Matrix44;
using mth::Quaternion;
using mth::Vector3;
using mthtest::Near;

namespace {

constexpr f32 kPi = 3.14159265f;

TEST(Matrix, EulerAnglesRoundTrip) {
  Matrix44 m;
  m.FromEulerAngles(0.0f, 0.0f, 0.0f);
  EXPECT_TRUE(Near(m, mthtest::Identity(), 0.0f));

  struct Case {
    Vector3 in, out;
  } cases[] = {
      {{0.3f, 0.5f, 0.7f}, {0.3f, 0.5f, 0.7f}},
      {{-1.2f, 0.1f, 2.5f}, {-1.2f, 0.1f, 2.5f}},
      {{0.2f, kPi / 2, 0.0f}, {0.2f, kPi / 2, 0.0f}},  // gimbal branch: z = 0 and x carries the rest
  };
  for (const auto& c : cases) {
    m.FromEulerAngles(c.in.x, c.in.y, c.in.z);
    EXPECT_TRUE(mthtest::Orthonormal(m, 1e-5f));
    Vector3 a;
    m.GetEulerAngles(a);
    EXPECT_TRUE(Near(a, c.out, 1e-4f));
  }
  // X first: a row vector along Y turned about X by 90 degrees goes to Z.
  m.FromEulerAngles(kPi / 2, 0.0f, 0.0f);
  EXPECT_TRUE(Near(mth::TransformVector({0, 1, 0}, m), {0, 0, 1}, 1e-6f));
}

TEST(Matrix, BasisConstructors) {
  Matrix44 m;
  m.FromAxisY({0, 1, 0});
  EXPECT_TRUE(Near(m.GetRow(2), {0, 0, 1}, 0.0f));
  EXPECT_TRUE(Near(m.GetRow(0), {1, 0, 0}, 0.0f));

  // Directions whose signed smallest component gives a zero perpendicular still get a basis.
  for (Vector3 y : {Vector3{0, -1, 0}, Vector3{-1, 0, 0}, Vector3{0, 0, -3}, Vector3{1, 2, 3}, Vector3{-1, -2, 0.5f}}) {
    m.FromAxisY(y);
    EXPECT_TRUE(mthtest::Orthonormal(m, 1e-5f));
    EXPECT_TRUE(Near(m.GetRow(1), mth::Normalize(y), 1e-6f));
  }

  m.FromAxesXZ({1, 0, 0}, {2, 0, 0});  // parallel: Z is nudged
  EXPECT_TRUE(mthtest::Orthonormal(m, 1e-5f));
  EXPECT_TRUE(Near(m.GetRow(0), {1, 0, 0}, 0.0f));

  m.FromAxesXZ({1, 1, 0}, {0, 0.2f, 1});
  EXPECT_TRUE(mthtest::Orthonormal(m, 1e-5f));
  EXPECT_TRUE(Near(m.GetRow(0), mth::Normalize({1, 1, 0}), 1e-6f));

  m.FromAxesYZ({0, 2, 0}, {0.3f, 0, 1});
  EXPECT_TRUE(mthtest::Orthonormal(m, 1e-5f));
  EXPECT_TRUE(Near(m.GetRow(1), {0, 1, 0}, 1e-6f));

  m.FromSightAndUp({0, 0, 5}, {0.2f, 1, 0.3f});
  EXPECT_TRUE(mthtest::Orthonormal(m, 1e-5f));
  EXPECT_TRUE(Near(m.GetRow(2), {0, 0, 1}, 1e-6f));
  m.FromSightAndUp({0, 1, 0}, {0, 1, 0});  // parallel: up is nudged
  EXPECT_TRUE(mthtest::Orthonormal(m, 1e-5f));

  // Axis-angle: a row vector along X turned by +90 degrees about Z goes to Y.
  m.FromAxisAngle({0, 0, 1}, kPi / 2);
  EXPECT_TRUE(Near(mth::TransformVector({1, 0, 0}, m), {0, 1, 0}, 1e-6f));
}

TEST(Matrix, Projections) {
  Matrix44 p;
  p.SetPerspectiveFov(kPi / 2, 2.0f, 1.0f, 100.0f);
  auto project = [&](Vector3 v) {
    f32 w = v.x * p.m[0][3] + v.y * p.m[1][3] + v.z * p.m[2][3] + p.m[3][3];
    Vector3 r = mth::TransformPoint(v, p);
    return Vector3{r.x / w, r.y / w, r.z / w};
  };
  EXPECT_TRUE(Near(project({0, 0, 1}), {0, 0, 0}, 1e-6f));
  EXPECT_TRUE(Near(project({0, 0, 100}), {0, 0, 1}, 1e-6f));
  EXPECT_TRUE(Near(project({2, 1, 1}), {1, 1, 0}, 1e-6f));  // aspect 2, 90 degrees

  p.SetOrthographic(-2, 2, -1, 1, 0, 10);
  EXPECT_TRUE(Near(mth::TransformPoint({2, -1, 10}, p), {1, -1, 1}, 1e-6f));
  EXPECT_TRUE(Near(mth::TransformPoint({-2, 1, 0}, p), {-1, 1, 0}, 1e-6f));

  p.SetReflection(0, 1, 0, -2);  // the plane y = 2
  EXPECT_TRUE(Near(mth::TransformPoint({1, 5, 3}, p), {1, -1, 3}, 1e-6f));
}

TEST(Matrix, GeneralInverseOfProjectionsAndSingularMatrices) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<f32> value(-4.0f, 4.0f);
  Matrix44 projection, general, inv, prod;
  projection.SetPerspectiveFov(1.2f, 1.5f, 0.5f, 100.0f);  // not affine: column 3 is not (0, 0, 0, 1)
  inv.Invert4x4Sse(projection);
  prod.Mul4x4Sse(projection, inv);
  EXPECT_TRUE(Near(prod, mthtest::Identity(), 1e-4f));
  for (int n = 0; n < 20; ++n) {
    for (auto& row : general.m)
      for (f32& e : row) e = value(rng);
    for (int i = 0; i < 4; ++i) general.m[i][i] += 8.0f;  // well conditioned
    inv.Invert4x4Sse(general);
    prod.Mul4x4Sse(inv, general);
    EXPECT_TRUE(Near(prod, mthtest::Identity(), 1e-4f));
    Matrix44 same = general;
    same.Invert4x4Sse(same);  // the output may be the source
    EXPECT_TRUE(Near(same, inv, 0.0f));
  }
  Matrix44 singular = general;
  singular.SetRow(1, singular.GetRow(0), singular.m[0][3]);  // two equal rows
  inv.Invert4x4Sse(singular);
  EXPECT_TRUE(Near(inv, mthtest::Identity(), 0.0f));
}

TEST(Matrix, InversesAndProducts) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<f32> angle(-3.0f, 3.0f), pos(-10.0f, 10.0f), scale(0.5f, 2.0f);
  for (int n = 0; n < 50; ++n) {
    Matrix44 rigid = mthtest::Rigid(angle(rng), angle(rng), angle(rng), {pos(rng), pos(rng), pos(rng)});
    Matrix44 s;
    s.SetScale({scale(rng), scale(rng), scale(rng)});
    Matrix44 m, inv, prod;
    m.Compose(s, rigid);

    inv.InvertAffine(m);
    prod.Compose(inv, m);
    EXPECT_TRUE(Near(prod, mthtest::Identity(), 1e-4f));
    inv.InvertAffineSse(m);
    prod.Mul4x4Sse(inv, m);
    EXPECT_TRUE(Near(prod, mthtest::Identity(), 1e-4f));
    inv.InvertRigid(rigid);
    prod.MulAffineSse(rigid, inv);
    EXPECT_TRUE(Near(prod, mthtest::Identity(), 1e-4f));

    // The SSE affine product agrees with Compose; the transposed forms are transposes.
    Matrix44 c, sse;
    c.Compose(m, rigid);
    sse.MulAffineSse(m, rigid);
    EXPECT_TRUE(Near(c, sse, 1e-4f));
    Matrix44 full, tr;
    full.Mul4x4Sse(m, rigid);
    tr.MulTransposed4x4(m, rigid);
    f32 t34[3][4];
    Matrix44::MulAffineTransposed3x4(t34, m, rigid);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(tr.m[j][i], full.m[i][j]);
        if (j < 3) {
          EXPECT_NEAR(t34[j][i], c.m[i][j], 1e-4f);
        }
      }
  }
  // A zero determinant gives the identity 3x3; the translation is still -t.
  Matrix44 zero = {};
  zero.m[3][3] = 1;
  Matrix44 inv;
  inv.InvertAffine(zero);
  EXPECT_TRUE(Near(inv, mthtest::Identity(), 0.0f));
  Matrix44 flat = {};
  flat.m[0][0] = 2.0f;
  flat.m[1][0] = 4.0f;  // rows 0 and 1 parallel, row 2 empty
  flat.SetRow(3, {3, -1, 2}, 1);
  inv.InvertAffine(flat);
  Matrix44 expected = mthtest::Identity();
  expected.SetRow(3, {-3, 1, -2}, 1);
  EXPECT_TRUE(Near(inv, expected, 0.0f));

  // Outputs may alias inputs.
  Matrix44 a = mthtest::Rigid(0.1f, 0.2f, 0.3f, {1, 2, 3}), expect;
  expect.Mul4x4Sse(a, a);
  a.Mul4x4Sse(a, a);
  EXPECT_TRUE(Near(a, expect, 0.0f));
}

TEST(Matrix, RotationsAboutWorldAxisAndOrthonormalize) {
  Matrix44 m = mthtest::Rigid(0.0f, 0.0f, 0.0f, {4, 5, 6}), r;
  r.RotateAboutWorldAxis(m, kPi / 2, {0, 0, 1});
  EXPECT_TRUE(Near(r.GetRow(0), {0, 1, 0}, 1e-6f));
  EXPECT_TRUE(Near(r.GetRow(3), {4, 5, 6}, 0.0f));

  m = mthtest::Rigid(0.4f, -0.2f, 1.0f, {1, 2, 3});
  Matrix44 skewed = m;
  skewed.m[0][0] *= 1.1f;
  skewed.m[2][1] += 0.05f;
  skewed.OrthonormalizeSse();
  EXPECT_TRUE(mthtest::Orthonormal(skewed, 1e-4f));
  EXPECT_TRUE(Near(skewed.GetRow(3), {1, 2, 3}, 0.0f));
}

// A local axis turns the matrix as the same axis carried into world space by its rows.
TEST(Matrix, RotationAboutLocalAxisMatchesTheWorldAxisItNames) {
  const Matrix44 m = mthtest::Rigid(0.4f, -0.2f, 1.0f, {1, 2, 3});
  const Vector3 local = {0.3f, -0.5f, 0.8f};
  const Vector3 world = m.GetRow(0) * local.x + m.GetRow(1) * local.y + m.GetRow(2) * local.z;
  Matrix44 a, b;
  a.RotateAboutLocalAxis(m, 0.7f, local);
  b.RotateAboutWorldAxis(m, 0.7f, world);
  EXPECT_TRUE(Near(a, b, 1e-5f));
  EXPECT_TRUE(Near(a.GetRow(3), {1, 2, 3}, 0.0f));
  Matrix44 same = m;
  same.RotateAboutLocalAxis(same, 0.0f, {0, 0, 1});
  EXPECT_TRUE(Near(same, m, 1e-6f));
}

TEST(Matrix, Decomposition) {
  Matrix44 v;
  Vector3 lambda;
  Matrix44 diag;
  diag.SetScale({2, 3, 4});
  EXPECT_EQ(mth::JacobiEigen3(v, lambda, diag), 0);
  EXPECT_TRUE(Near(v, mthtest::Identity(), 0.0f));
  EXPECT_TRUE(Near(lambda, {2, 3, 4}, 0.0f));

  // Scale along rotated axes then rotate: the polar decomposition gives back m3 = S x R.
  Matrix44 basis, s, rot = mthtest::Rigid(0.3f, -0.6f, 1.1f, {7, 8, 9}), m;
  basis.FromEulerAngles(0.2f, 0.0f, 0.0f);
  s.FromRotatedScale(basis, {1.0f, 2.0f, 1.5f});
  m.Compose(s, rot);
  Matrix44 stretch, r;
  Vector3 sigma;
  Matrix44::ExtractRotationAndStretch(stretch, r, sigma, m);
  EXPECT_TRUE(mthtest::Orthonormal(r, 1e-3f));
  Matrix44 back;
  back.Compose(stretch, r);
  EXPECT_TRUE(Near(back, m, 2e-3f));

  // Without shear the scale is the row lengths in X, Y, Z order.
  Matrix44 plain;
  plain.SetScale({2, 3, 4});
  plain.Compose(plain, rot);
  Matrix44::ExtractRotationAndAxisScale(r, sigma, plain);
  EXPECT_TRUE(Near(sigma, {2, 3, 4}, 1e-5f));
  Matrix44 rot3 = rot;
  rot3.SetRow(3, {0, 0, 0}, 1);
  EXPECT_TRUE(Near(r, rot3, 1e-5f));
  Matrix44::ExtractStretch(stretch, sigma, plain);
  EXPECT_TRUE(Near(stretch.GetRow(1), {0, 3, 0}, 1e-5f));
  Matrix44::ExtractRotationAndAxisScale(plain, sigma, plain);  // output aliasing the input
  EXPECT_TRUE(Near(plain, rot3, 1e-5f));
}

TEST(Quaternion, ConversionsAndSlerp) {
  // Every branch of FromMatrix (trace and each dominant diagonal) converts back to the same rotation.
  const Vector3 angles[] = {{0.1f, 0.2f, 0.3f}, {kPi, 0, 0}, {0, kPi, 0}, {0, 0, kPi}, {2.5f, -0.3f, 1.9f}};
  for (const Vector3& a : angles) {
    Matrix44 m = mthtest::Rigid(a.x, a.y, a.z, {0, 0, 0}), back = mthtest::Identity();
    Quaternion q, qs;
    q.FromMatrix(m);
    q.SetMatrixRotation(back);
    EXPECT_TRUE(Near(back, m, 1e-5f));
    qs.FromMatrixSse(m);
    qs.SetMatrixRotation(back);
    EXPECT_TRUE(Near(back, m, 1e-4f));
  }

  Matrix44 a = mthtest::Rigid(0, 0, 0, {0, 0, 0}), b = mthtest::Rigid(0, 0, kPi / 2, {2, 4, 6}), half, sse, expect;
  expect.FromEulerAngles(0, 0, kPi / 4);
  half.Blend(a, b, 0.5f);
  EXPECT_TRUE(Near(half, expect, 1e-5f));
  sse.FromQuaternionSlerp(a, b, 0.5f);
  expect.SetRow(3, {1, 2, 3}, 1);  // translation interpolated linearly
  EXPECT_TRUE(Near(sse, expect, 1e-4f));
  half.Blend(a, a, 0.3f);  // equal rotations: the first is copied
  EXPECT_TRUE(Near(half, a, 1e-6f));

  // SlerpSse(q, -q) answers q2 for any t.
  Quaternion q{0.1f, 0.5f, -0.3f, 0.80622577f}, nq{-0.1f, -0.5f, 0.3f, -0.80622577f}, r;
  for (f32 t : {0.0f, 0.3f, 1.0f}) {
    r.SlerpSse(q, nq, t);
    EXPECT_FLOAT_EQ(r.x, nq.x);
    EXPECT_FLOAT_EQ(r.w, nq.w);
  }
}

TEST(Quaternion, IdentityEulerAndMatrixForms) {
  Quaternion q{};
  q.FromMatrix(mthtest::Identity());
  EXPECT_FLOAT_EQ(0.0f, q.x);
  EXPECT_FLOAT_EQ(0.0f, q.y);
  EXPECT_FLOAT_EQ(0.0f, q.z);
  EXPECT_FLOAT_EQ(1.0f, q.w);
  Matrix44 m;
  for (auto& row : m.m)
    for (f32& e : row) e = 7.0f;
  q.ToMatrix(m);  // every element written
  EXPECT_TRUE(Near(m, mthtest::Identity(), 0.0f));

  const f32 half = std::sqrt(0.5f);
  q.FromEulerDegrees(0, 0, 90);
  EXPECT_NEAR(0.0f, q.x, 1e-7f);
  EXPECT_NEAR(0.0f, q.y, 1e-7f);
  EXPECT_NEAR(half, q.z, 1e-6f);
  EXPECT_NEAR(half, q.w, 1e-6f);
  Matrix44 expect;
  expect.FromEulerAngles(0, 0, kPi / 2);
  q.ToMatrix(m);
  EXPECT_TRUE(Near(m, expect, 1e-6f));

  // SetMatrixRotation keeps the translation and column 3.
  Matrix44 placed = mthtest::Rigid(0, 0, 0, {2, 4, 6});
  placed.m[0][3] = 0.5f;
  q.SetMatrixRotation(placed);
  EXPECT_TRUE(Near(placed.GetRow(0), expect.GetRow(0), 1e-6f));
  EXPECT_TRUE(Near(placed.GetRow(3), {2, 4, 6}, 0.0f));
  EXPECT_EQ(0.5f, placed.m[0][3]);

  // FromMatrix normalises: a uniformly scaled rotation gives a unit quaternion.
  Matrix44 scaled = expect;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) scaled.m[r][c] *= 2.0f;
  q.FromMatrix(scaled);
  EXPECT_NEAR(1.0f, q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1e-6f);
}

TEST(Quaternion, SlerpTakesTheShortArc) {
  Quaternion a{0.1f, 0.5f, -0.3f, 0.80622577f}, na{-a.x, -a.y, -a.z, -a.w};
  for (f32 t : {0.0f, 0.4f, 1.0f}) {
    const Quaternion r = Quaternion::Slerp(a, na, t);  // the same rotation: the first argument
    EXPECT_EQ(a.x, r.x);
    EXPECT_EQ(a.w, r.w);
  }
  // A dot product rounded past 1 is taken as 1 (no NaN from acos).
  const Quaternion big{0.0f, 0.0f, 0.0f, 1.0000001f};
  EXPECT_EQ(big.w, Quaternion::Slerp(big, big, 0.5f).w);

  // Halfway between the identity and 90 degrees about z, also from the negated end.
  Quaternion id{0, 0, 0, 1}, quarter, expect;
  quarter.FromEulerDegrees(0, 0, 90);
  expect.FromEulerDegrees(0, 0, 45);
  const Quaternion negated{-quarter.x, -quarter.y, -quarter.z, -quarter.w};
  for (const Quaternion& end : {quarter, negated}) {
    const Quaternion r = Quaternion::Slerp(id, end, 0.5f);
    EXPECT_NEAR(expect.z, r.z, 1e-6f);
    EXPECT_NEAR(expect.w, r.w, 1e-6f);
  }
  Matrix44 m, viaSlerp;
  Quaternion::SlerpToMatrix(m, id, quarter, 0.5f);
  expect.ToMatrix(viaSlerp);
  EXPECT_TRUE(Near(m, viaSlerp, 1e-6f));
}

TEST(Tables, QuickRandomDrawsStepTheStateAndTableReadsMoveTheCursor) {
  mth::InitTables();
  const u32 savedState = mth::QuickRandom::state, savedCursor = mth::QuickRandom::cursor;
  mth::QuickRandom::state = mth::QuickRandom::kInitialState;
  EXPECT_EQ(mth::QuickRandom::Draw(), 61304u);  // the draw that fills the table's first entry
  EXPECT_EQ(mth::QuickRandom::state, 61335u);
  for (int i = 0; i < 1000; ++i) EXPECT_LE(mth::QuickRandom::Draw(), 131071u);

  const u32 state = mth::QuickRandom::state;
  mth::QuickRandom::cursor = mth::kRandomTableSize - 1;
  EXPECT_EQ(mth::QuickRandom::TableNext(), mth::RandomTable[mth::kRandomTableSize - 1]);
  EXPECT_EQ(mth::QuickRandom::TableNext(), mth::RandomTable[0]);  // the cursor wraps over the table
  EXPECT_EQ(mth::QuickRandom::cursor, mth::kRandomTableSize + 1);
  EXPECT_EQ(mth::QuickRandom::state, state);  // table reads never step the state
  mth::QuickRandom::state = savedState;
  mth::QuickRandom::cursor = savedCursor;
}

TEST(Tables, SineAndRandomTables) {
  mth::InitTables();
  EXPECT_FLOAT_EQ(mth::RandomTable[0], 61304.0f * 7.6294527e-6f);
  for (f32 v : mth::RandomTable) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  f32 first = mth::RandomTable[0];
  mth::InitTables();  // runs once
  EXPECT_EQ(mth::RandomTable[0], first);

  EXPECT_EQ(mth::SineTable[0], 0.0f);
  EXPECT_NEAR(mth::SineTable[256], 1.0f, 1e-7f);
  const struct {
    f32 angle, expect;
  } cases[] = {{kPi / 2, 1.0f}, {-kPi / 2, -1.0f}, {kPi / 6, 0.5f}, {2 * kPi + kPi / 2, 1.0f}, {-7 * kPi / 2, 1.0f}};
  for (const auto& c : cases) EXPECT_NEAR(FastSin(c.angle), c.expect, 0.004f) << c.angle;
}

// The in-place axis turns equal a product with the axis-angle rotation: Post turns multiply
// after the matrix (about world axes), Pre turns before it (about the matrix's own axes).
TEST(Matrix, AxisTurnsMatchAxisAngleProducts) {
  Matrix44 base;
  base.FromEulerAngles(0.4f, -0.9f, 1.3f);
  base.SetRow(3, {5.0f, -2.0f, 7.0f}, 1.0f);
  struct Case {
    void (Matrix44::*turn)(f32);
    Vector3 axis;
    bool post;
  } cases[] = {{&Matrix44::RotatePostX, {1, 0, 0}, true},
               {&Matrix44::RotatePostZ, {0, 0, 1}, true},
               {&Matrix44::RotatePreX, {1, 0, 0}, false},
               {&Matrix44::RotatePreY, {0, 1, 0}, false},
               {&Matrix44::RotatePreZ, {0, 0, 1}, false}};
  for (const Case& c : cases) {
    for (f32 a : {0.0f, 0.7f, -2.1f}) {
      Matrix44 turned = base;
      (turned.*c.turn)(a);
      Matrix44 r, expected;
      r.FromAxisAngle(c.axis, a);
      if (c.post) expected.Compose(base, r);
      else expected.Compose(r, base);
      expected.SetRow(3, base.GetRow(3), 1.0f);  // the translation stays
      EXPECT_TRUE(Near(turned, expected, 1e-5f)) << c.axis.x << c.axis.y << c.axis.z << " " << a;
    }
  }
}

}  // namespace

namespace {

mth::Matrix44 RandomWellConditioned(std::mt19937& rng) {
  std::uniform_real_distribution<f32> value(-4.0f, 4.0f);
  mth::Matrix44 m;
  for (auto& row : m.m)
    for (f32& e : row) e = value(rng);
  for (int i = 0; i < 4; ++i) m.m[i][i] += 8.0f;
  return m;
}

}  // namespace

TEST(Matrix, FullInverseByCofactors) {
  using mth::Matrix44;
  Matrix44 projection, inv, prod;
  projection.SetPerspectiveFov(1.2f, 1.5f, 0.5f, 100.0f);
  EXPECT_EQ(&inv.Invert4x4(projection), &inv);
  prod.Mul4x4(projection, inv);
  EXPECT_TRUE(Near(prod, mthtest::Identity(), 1e-5f));  // column 3 included
  prod.Mul4x4(inv, projection);
  EXPECT_TRUE(Near(prod, mthtest::Identity(), 1e-5f));

  std::mt19937 rng(23);
  for (int n = 0; n < 20; ++n) {
    const Matrix44 general = RandomWellConditioned(rng);
    inv.Invert4x4(general);
    Matrix44 sse;
    sse.Invert4x4Sse(general);
    EXPECT_TRUE(Near(inv, sse, 1e-5f));
    Matrix44 same = general;
    same.Invert4x4(same);  // this = source still gives the true inverse
    EXPECT_TRUE(Near(same, inv, 0.0f));
  }

  // Two equal rows, and a determinant of -0.0, give the identity.
  Matrix44 singular = RandomWellConditioned(rng);
  singular.SetRow(2, singular.GetRow(1), singular.m[1][3]);
  inv.Invert4x4(singular);
  EXPECT_TRUE(Near(inv, mthtest::Identity(), 0.0f));
  Matrix44 negativeZero = {};
  negativeZero.m[0][0] = negativeZero.m[2][0] = -1.0f;
  negativeZero.m[1][0] = negativeZero.m[3][0] = 1.0f;
  inv.Invert4x4(negativeZero);
  EXPECT_TRUE(Near(inv, mthtest::Identity(), 0.0f));
}

TEST(Matrix, RigidInverseProductsAndTransposes) {
  using mth::Matrix44;
  Matrix44 translation = mthtest::Identity(), inv;
  translation.SetRow(3, {2.0f, -3.0f, 5.0f}, 1.0f);
  translation.m[0][3] = 7.0f;  // column 3 of the source is ignored
  Matrix44 expect = mthtest::Identity();
  expect.SetRow(3, {-2.0f, 3.0f, -5.0f}, 1.0f);
  EXPECT_EQ(&inv.InvertRigid(translation), &inv);
  EXPECT_TRUE(Near(inv, expect, 0.0f));
  translation.InvertRigid(translation);
  EXPECT_TRUE(Near(translation, expect, 0.0f));

  std::mt19937 rng(5);
  const Matrix44 a = RandomWellConditioned(rng), b = RandomWellConditioned(rng);
  Matrix44 out;
  out.Mul4x4(a, mthtest::Identity());
  EXPECT_TRUE(Near(out, a, 0.0f));
  out.Mul4x4(mthtest::Identity(), a);
  EXPECT_TRUE(Near(out, a, 0.0f));
  Matrix44 fresh, sse, alias = a;
  fresh.Mul4x4(a, b);
  sse.Mul4x4Sse(a, b);
  EXPECT_TRUE(Near(fresh, sse, 1e-4f));
  alias.Mul4x4(alias, b);
  EXPECT_TRUE(Near(alias, fresh, 0.0f));
  alias = b;
  alias.Mul4x4(a, alias);
  EXPECT_TRUE(Near(alias, fresh, 0.0f));

  // The 3x3 transpose keeps elements 3, 7, 11 and row 3 of the destination.
  Matrix44 t = b;
  EXPECT_EQ(&t.TransposeRotationFrom(a), &t);
  Matrix44 full;
  EXPECT_EQ(&full.TransposeFrom(a), &full);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(full.m[i][j], a.m[j][i]);
      EXPECT_EQ(t.m[i][j], (i < 3 && j < 3) ? a.m[j][i] : b.m[i][j]) << i << j;
    }
  Matrix44 self = a;
  self.TransposeFrom(self);
  EXPECT_TRUE(Near(self, full, 0.0f));
  self = a;
  self.TransposeRotationFrom(self);
  EXPECT_TRUE(Near(self.GetRow(0), full.GetRow(0), 0.0f));
  Matrix44 copy;
  EXPECT_EQ(&copy.Assign(a), &copy);
  EXPECT_TRUE(Near(copy, a, 0.0f));
}

namespace {

TEST(Matrix, EqualsWithPartsComparesOnlyTheAskedParts) {
  Matrix44 a;
  a.FromEulerAngles(0.3f, -0.2f, 1.1f);
  a.SetRow(3, Vector3{4, 5, 6}, 1);
  struct Case {
    int row, column;
    bool translation, fourthColumn, equal;
  };
  const Case cases[] = {
      {3, 3, true, true, true},     // row 3 column 3 is never compared
      {3, 1, false, true, true},    // translation not asked
      {3, 1, true, false, false},   // translation asked
      {1, 3, true, false, true},    // column 3 not asked
      {1, 3, false, true, false},   // column 3 asked
      {2, 2, false, false, false},  // the 3x3 part always counts
  };
  for (const Case& c : cases) {
    Matrix44 b = a;
    b.m[c.row][c.column] += 1.0f;
    EXPECT_EQ(a.EqualsWithParts(b, c.translation, c.fourthColumn), c.equal) << c.row << c.column;
  }
  Matrix44 z = a;
  z.m[0][1] = 0.0f;
  Matrix44 nz = z;
  nz.m[0][1] = -0.0f;
  EXPECT_TRUE(z.EqualsWithParts(nz, true, true));
  z.m[2][0] = std::nanf("");
  EXPECT_FALSE(z.EqualsWithParts(z, false, false));
}

}  // namespace

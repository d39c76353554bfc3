/*
 * Checks the script math library's vector and matrix functions against values worked out by hand
 * or against each other. Inputs and results go through pointers, and the Set forms change their
 * first argument in place. Matrices hold their basis in rows 0 to 2 and the translation in row 3,
 * so a vector is multiplied from the left. Exact comparison is kept for results that must match to
 * the bit, and a tolerance is used where rounding enters. The frame-time tests also depend on the
 * delta time held by FrameTimer, which has to be set before the blend is called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/base/timer/timer.h"
#include "engine/script/lib/math/mth.h"

namespace {

constexpr f32 kVecPi = 3.14159265f;
// This is 1/√2, the sine and cosine of 45 degrees, not √2 itself.
constexpr f32 kRoot2 = 0.70710678f;

void ExpectVec(const MthVec& expected, const MthVec& actual, f32 tolerance, const char* what = "") {
  EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
  EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
  EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
}

// A tolerance of 0 makes this an equality check on all sixteen elements, which the copy and
// singular-matrix cases use.
void ExpectRows(const MthMat& expected, const MthMat& actual, f32 tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(expected.m[r][c], actual.m[r][c], tolerance) << "m" << r << c;
}

// Builds a matrix from its rows with the fourth column fixed at 0, 0, 0, 1, so the result is a
// plain affine transform.
MthMat Affine(const MthVec& x, const MthVec& y, const MthVec& z, const MthVec& t) {
  MthMat m;
  m.SetRow(0, x, 0.0f);
  m.SetRow(1, y, 0.0f);
  m.SetRow(2, z, 0.0f);
  m.SetRow(3, t, 1.0f);
  return m;
}

// The inputs are small integers and halves, which floats hold exactly, so equality is fair here.
// The dot product is -4 + 1 + 6 = 3, the norm of (3, 4, 12) is √169 = 13, and the two points
// differ by (2, 1, -2), giving 9 and 3.
TEST(MthVectors, Products) {
  const MthVec a{1, 2, 3}, b{-4, 0.5f, 2};
  EXPECT_EQ(1 * -4 + 2 * 0.5f + 3 * 2, MTH_VecDotProduct(&a, &b));
  MthVec c;
  MTH_VecCrossProduct(&a, &b, &c);
  EXPECT_EQ((MthVec{2 * 2 - 3 * 0.5f, 3 * -4 - 1 * 2, 1 * 0.5f - 2 * -4}), c);
  const MthVec v{3, 4, 12};
  EXPECT_EQ(13.0f, MTH_VecNorm(&v));
  EXPECT_EQ(169.0f, MTH_VecSqrNorm(&v));
  const MthVec o{1, 1, 1}, q{3, 2, -1};
  EXPECT_EQ(3.0f, MTH_VecDistance(&o, &q));
  EXPECT_EQ(9.0f, MTH_VecSqrDistance(&o, &q));
}

TEST(MthVectors, NormalisingForms) {
  const MthVec zero{0, 0, 0};
  // Starting from 9s shows that a zero vector is written out as zero rather than leaving the
  // output alone.
  MthVec out{9, 9, 9};
  MTH_VecNormalize(&zero, &out);
  EXPECT_EQ(zero, out);
  const MthVec v{3, 4, 12};
  MTH_VecNormalize(&v, &out);
  ExpectVec({3 / 13.0f, 4 / 13.0f, 12 / 13.0f}, out, 1e-7f);

  MthVec w = v;
  MTH_VecSetNormalize(&w);
  EXPECT_EQ(out, w);
  w = v;
  // Only x and y count: (3, 4) has length 5, giving 0.6 and 0.8, and z is dropped. A vertical
  // vector has no horizontal part and becomes zero.
  MTH_VecSetHorzNormalize(&w);
  ExpectVec({0.6f, 0.8f, 0.0f}, w, 1e-7f);
  w = {0, 0, 7};
  MTH_VecSetHorzNormalize(&w);
  EXPECT_EQ(zero, w);
  w = zero;
  MTH_VecSetNorm(&w, 5.0f);
  EXPECT_EQ(zero, w);
  w = {0, -2, 0};
  MTH_VecSetNorm(&w, 5.0f);
  EXPECT_EQ((MthVec{0, -5, 0}), w);
  MTH_VecSetNull(&w);
  EXPECT_EQ(zero, w);

  w = {3, 4, 12};
  // The call clears z and returns the squared length of what remains: 9 + 16 = 25.
  EXPECT_EQ(25.0f, MTH_VecHorzSet_SqrNormGet(&w));
  EXPECT_EQ((MthVec{3, 4, 0}), w);
}

TEST(MthVectors, RoundAndTests) {
  MthVec v{2.5f, -2.5f, 0.4f};
  // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  MTH_VecSetRound(&v, 1.0f);
  EXPECT_EQ((MthVec{3, -3, 0}), v);
  v = {0.4f, -0.74f, 1.1f};
  // Rounds to multiples of the step: -0.74 / 0.5 = -1.48, which rounds to -1 and gives -0.5.
  MTH_VecSetRound(&v, 0.5f);
  EXPECT_EQ((MthVec{0.5f, -0.5f, 1.0f}), v);
  v = {1.3f, 2, 3};
  MTH_VecSetRound(&v, 0.0f);  // no grid: unchanged
  EXPECT_EQ((MthVec{1.3f, 2, 3}), v);

  const f32 inf = std::numeric_limits<f32>::infinity();
  // The null test is exact (-0 passes, 1e-30 does not), while the epsilon test accepts 1e-30 and
  // 0.0001. The tolerance bound is inclusive, so 0.5 passes at 0.5, and infinity passes an
  // infinite tolerance though it is not a valid vector.
  const struct {
    MthVec v;
    f32 tolerance;
    s64 null, epsilon, toler, valid;
  } cases[] = {
      {{-0.0f, 0, 0}, 0, 1, 1, 1, 1},
      {{0, 1e-30f, 0}, 0, 0, 1, 0, 1},
      {{0.0001f, -0.0001f, 0}, 1e-3f, 0, 1, 1, 1},
      {{0, 0, 0}, -1, 1, 1, 0, 1},  // a negative tolerance never holds
      {{0, 0, 0.5f}, 0.5f, 0, 0, 1, 1},
      {{inf, 0, 0}, inf, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.null, MTH_VecNull(&c.v)) << c.v.x << " " << c.v.y << " " << c.v.z;
    EXPECT_EQ(c.epsilon, MTH_VecNullEpsilon(&c.v));
    EXPECT_EQ(c.toler, MTH_VecNullToler(&c.v, c.tolerance));
    EXPECT_EQ(c.valid, MTH_VecIsValid(&c.v));
  }
}

TEST(MthVectors, GeometricTests) {
  // Seen from +z the corners run counter-clockwise, so their cross product points along up. The
  // normal passed in must agree with that winding: the opposite one, or a zero one, rejects even
  // an inside point.
  const MthVec a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0};
  const MthVec up{0, 0, 1}, down{0, 0, -1}, zero{0, 0, 0};
  const MthVec inside{1, 1, 0}, outside{3, 3, 0};
  EXPECT_EQ(1, MTH_INT_PointInTriangle(&inside, &a, &b, &c, &up));
  EXPECT_EQ(0, MTH_INT_PointInTriangle(&outside, &a, &b, &c, &up));
  EXPECT_EQ(0, MTH_INT_PointInTriangle(&inside, &a, &b, &c, &down));  // seen from the other side
  EXPECT_EQ(0, MTH_INT_PointInTriangle(&inside, &a, &b, &c, &zero));

  const MthVec boxMin{-1, -1, -1}, boxMax{5, 5, 5};
  EXPECT_EQ(1, MTH_INT_TriangleAABBox(&a, &b, &c, &boxMin, &boxMax));
  const MthVec far0{6, 0, 0}, far1{7, 3, 1}, far2{9, -2, 4};  // every corner beyond x = 5
  EXPECT_EQ(0, MTH_INT_TriangleAABBox(&far0, &far1, &far2, &boxMin, &boxMax));
  const MthVec across0{-3, 2, 2}, across1{8, 2, 2}, across2{2, 2, 9};  // corners outside, edges through
  EXPECT_EQ(1, MTH_INT_TriangleAABBox(&across0, &across1, &across2, &boxMin, &boxMax));
}

TEST(MthVectors, Blends) {
  const MthVec a{1, 2, 3}, b{3, 2, -1};
  MthVec out;
  // The factor is held to 0..1, so 2 gives b and -1 gives a. A NaN factor ends at b too, not at a
  // NaN vector.
  const struct {
    f32 t;
    MthVec expected;
  } blends[] = {{0.5f, {2, 2, 1}}, {2.0f, b}, {-1.0f, a}, {std::numeric_limits<f32>::quiet_NaN(), b}};
  for (const auto& c : blends) {
    MTH_VecBlend(&a, &b, c.t, &out);
    EXPECT_EQ(c.expected, out) << c.t;
  }

  // Direction and length are blended separately: halfway between lengths 2 and 4 is 3, and halfway
  // between x and y is 45 degrees, so both components are 3 × 0.7071. A straight blend would give
  // (1, 2, 0).
  const MthVec from{2, 0, 0}, to{0, 4, 0};
  MTH_VecBlendRotate(&from, &to, 0.5f, &out);
  EXPECT_NEAR(3.0f, MTH_VecNorm(&out), 1e-5f);
  ExpectVec({3 * kRoot2, 3 * kRoot2, 0}, out, 1e-5f);
  MthVec atOne;
  MTH_VecBlendRotate(&from, &to, 1.0f, &atOne);
  MTH_VecBlendRotate(&from, &to, 2.0f, &out);
  EXPECT_EQ(atOne, out);
  ExpectVec(to, out, 1e-5f);
}

TEST(MthVectors, FrameTimeBlendsReadTheFrameTime) {
  // The blend factor is frame time times speed: 0.25 × 2 = 0.5, while 0.25 × 100 = 25 is cut to 1.
  FrameTimer::SetDeltaTime(0.25f);
  MthVec a{0, 0, 0};
  const MthVec b{4, 8, -4};
  MTH_VecDtBlendSet(&a, &b, 2.0f);  // k = 0.5
  EXPECT_EQ((MthVec{2, 4, -2}), a);
  MTH_VecDtBlendSet(&a, &b, 100.0f);  // clamped to 1
  EXPECT_EQ(b, a);

  MthVec from{2, 0, 0};
  const MthVec to{0, 4, 0};
  MTH_VecDtBlendRotateSet(&from, &to, 2.0f);
  MthVec expected;
  // The call above has overwritten from, so the expected value is computed from a fresh copy of
  // the starting vector.
  const MthVec start{2, 0, 0};
  MTH_VecBlendRotate(&start, &to, 0.5f, &expected);
  EXPECT_EQ(expected, from);
  FrameTimer::SetDeltaTime(0.0f);
  MTH_VecDtBlendRotateSet(&from, &to, 2.0f);  // no time: no change
  EXPECT_EQ(expected, from);
}

TEST(MthVectors, Angles) {
  const MthVec x{1, 0, 0}, y{0, 1, 0}, zero{0, 0, 0}, back{-2, 0, 0};
  // A zero vector counts as perpendicular and gives π/2. Length does not matter: (-2, 0, 0) is
  // still π away from x.
  const struct {
    MthVec a, b;
    f32 expected;
  } abs[] = {{x, zero, kVecPi / 2}, {zero, zero, kVecPi / 2}, {x, back, kVecPi}, {x, {3, 0, 0}, 0}, {x, y, kVecPi / 2},
             {x, {1, 1, 0}, kVecPi / 4}};
  for (const auto& c : abs) EXPECT_NEAR(c.expected, MTH_VecAbsAngle(&c.a, &c.b), 1e-6f);

  const MthVec up{0, 0, 1}, down{0, 0, -1};
  // The third vector gives the sign: the turn from x to y is positive about +z and negative about
  // -z.
  EXPECT_NEAR(kVecPi / 2, MTH_VecAngle(&x, &y, &up), 1e-6f);
  EXPECT_NEAR(-kVecPi / 2, MTH_VecAngle(&x, &y, &down), 1e-6f);
}

// For the same axis and angle, MTH_VecRotate takes x to -y while the matrix from
// MTH_M44FromRotation takes it to +y. Replacing one with the other needs the angle negated.
TEST(MthVectors, RotationsTurnOppositeWays) {
  const MthVec x{1, 0, 0}, z{0, 0, 1};
  MthVec out;
  MTH_VecRotate(&x, kVecPi / 2, &z, &out);
  ExpectVec({0, -1, 0}, out, 1e-6f);
  MthMat r;
  MTH_M44FromRotation(&z, kVecPi / 2, &r);
  MTH_M44TransformVector(&r, &x, &out);
  ExpectVec({0, 1, 0}, out, 1e-6f);

  // Components this small come out as exactly zero.
  const MthVec tiny{1e-8f, -1e-8f, 0};
  MTH_VecRotate(&tiny, 1.0f, &z, &out);
  EXPECT_EQ((MthVec{0, 0, 0}), out);
  const MthVec zeroAxis{0, 0, 0}, v{1, 2, 3};
  MTH_VecRotate(&v, 1.0f, &zeroAxis, &out);  // no axis: v unchanged
  EXPECT_EQ(v, out);
}

TEST(MthVectors, ConeAndProjections) {
  const MthVec v{0, 1, 0};
  MthVec axis{0, 0, 5}, out;
  // The axis is also an output: it comes back normalised, so it cannot be const. v is 90 degrees
  // off the axis and is brought to the 45 degree edge with its length kept, whereas a vector
  // already inside is returned unchanged.
  MTH_VecInCone(&v, &axis, kVecPi / 4, &out);
  EXPECT_EQ((MthVec{0, 0, 1}), axis);
  ExpectVec({0, kRoot2, kRoot2}, out, 1e-6f);
  const MthVec inside{0.1f, 0, 2};
  MTH_VecInCone(&inside, &axis, kVecPi / 4, &out);
  EXPECT_EQ(inside, out);
  const MthVec zero{0, 0, 0};
  MTH_VecInCone(&zero, &axis, kVecPi / 4, &out);
  EXPECT_EQ(zero, out);

  const MthVec s{3, 4, 5}, n{0, 0, 2};
  // The normal need not be unit length. The two projections add up to s: (3, 4, 0) + (0, 0, 5).
  // With a zero n the plane form returns s and the segment form returns zero, so the sum still
  // holds.
  MTH_VecProjSegmentOnPlan(&s, &n, &out);
  EXPECT_EQ((MthVec{3, 4, 0}), out);
  MTH_VecProjSegmentOnPlan(&s, &zero, &out);
  EXPECT_EQ(s, out);
  MTH_VecProjSegmentOnSegment(&s, &n, &out);
  EXPECT_EQ((MthVec{0, 0, 5}), out);
  MTH_VecProjSegmentOnSegment(&s, &zero, &out);
  EXPECT_EQ(zero, out);
}

TEST(MthMatrices, ProductsAndInverses) {
  MthMat a, b, ab;
  const MthVec z{0, 0, 1};
  MTH_M44FromRotation(&z, 0.7f, &a);
  const MthVec ta{1, 2, 3};
  MTH_M44TranslationSet(&a, &ta);
  b = Affine({2, 0, 0}, {0, 0, 3}, {0, -1, 0}, {-5, 4, 1});
  // The product applies a first and then b, as the step-by-step transform below confirms. Swapping
  // the operands would give a different transform.
  MTH_M44Mul(&a, &b, &ab);
  const MthVec p{0.5f, -2, 7};
  MthVec viaA, viaBoth, direct;
  MTH_M44TransformVertex(&a, &p, &viaA);
  MTH_M44TransformVertex(&b, &viaA, &viaBoth);
  MTH_M44TransformVertex(&ab, &p, &direct);
  ExpectVec(viaBoth, direct, 1e-5f);
  EXPECT_EQ(0.0f, ab.m[0][3]);
  EXPECT_EQ(1.0f, ab.m[3][3]);

  MthMat inv, id;
  MTH_M44Invert(&ab, &inv);
  MTH_M44Mul(&ab, &inv, &id);
  MthMat identity;
  MTH_M44SetIdentity(&identity);
  ExpectRows(identity, id, 1e-5f);
  // a is a pure rotation and translation, which the ortho form relies on. b has rows of length 2
  // and 3, so ab went through the general inverse.
  MTH_M44InvertOrtho(&a, &inv);
  MTH_M44Mul(&a, &inv, &id);
  ExpectRows(identity, id, 1e-6f);

  // A zero row: the determinant is 0, the rotation becomes the identity, t = -t(m).
  const MthMat singular = Affine({1, 2, 3}, {0, 0, 0}, {4, 5, 6}, {7, -8, 9});
  MTH_M44Invert(&singular, &inv);
  ExpectRows(Affine({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-7, 8, -9}), inv, 0);
}

TEST(MthMatrices, RowsAndParts) {
  MthMat m;
  // Each element holds its own index, so a getter reading the wrong row or column shows at once:
  // row 2 starts at 8.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<f32>(r * 4 + c);
  MthVec out;
  MTH_M44HorizonGet(&m, &out);
  EXPECT_EQ((MthVec{0, 1, 2}), out);
  MTH_M44SightGet(&m, &out);
  EXPECT_EQ((MthVec{4, 5, 6}), out);
  MTH_M44BankingGet(&m, &out);
  EXPECT_EQ((MthVec{8, 9, 10}), out);
  MTH_M44TranslationGet(&m, &out);
  EXPECT_EQ((MthVec{12, 13, 14}), out);

  const MthVec v{-1, -2, -3};
  MthMat s = m;
  MTH_M44HorizonSet(&s, &v);
  MTH_M44SightSet(&s, &v);
  MTH_M44BankingSet(&s, &v);
  MTH_M44TranslationSet(&s, &v);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(v, s.GetRow(r)) << r;
    EXPECT_EQ(m.m[r][3], s.m[r][3]) << r;  // the fourth column stays
  }

  MthMat rot;
  MTH_M44RotationGet(&m, &rot);
  MthMat expected = m;
  expected.m[3][0] = expected.m[3][1] = expected.m[3][2] = 0.0f;
  ExpectRows(expected, rot, 0);  // the fourth column is copied, 15 included

  MthMat target = m;
  MthMat source = Affine({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {50, 60, 70});
  // Takes the rotation from source but keeps the target's translation 12, 13, 14. Unlike the row
  // setters above, it leaves the fourth column as 0, 0, 0, 1 where the target held 3, 7, 11, 15.
  MTH_M44RotationSet(&target, &source);
  ExpectRows(Affine({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {12, 13, 14}), target, 0);
}

TEST(MthMatrices, EulerAngles) {
  const MthVec angles{0.3f, -1.2f, 0.5f};
  MthMat m;
  MTH_M44FromEulerAngles(&angles, &m);
  MthVec back;
  MTH_M44EulerAnglesGet(&m, &back);
  ExpectVec(angles, back, 1e-5f);
  EXPECT_EQ((MthVec{0, 0, 0}), m.GetRow(3));

  // With the middle angle at π/2 the first and last turns share an axis, so the 0.4 and 0.3 cannot
  // be told apart. The getter settles this by returning z as 0, and y takes its sign from m[0][2].
  const MthVec gimbal{0.4f, kVecPi / 2, 0.3f};
  MTH_M44FromEulerAngles(&gimbal, &m);
  MTH_M44EulerAnglesGet(&m, &back);
  EXPECT_EQ(0.0f, back.z);
  EXPECT_NEAR(-m.m[0][2] * kVecPi / 2, back.y, 1e-6f);
}

TEST(MthMatrices, TargetGeneralAlwaysGivesABasis) {
  // In the first case sight and up are parallel, so their cross product vanishes and cannot supply
  // the third axis. The second has inputs of length 2 and 3, which must still give unit rows.
  const struct {
    MthVec sight, up;
  } cases[] = {{{0, 0, 1}, {0, 0, 1}}, {{0, 2, 0}, {0, 0, 3}}, {{1, 1, 0}, {0, 0, 1}}};
  for (const auto& c : cases) {
    MthMat m;
    MTH_M44TargetGeneral(&c.sight, &c.up, &m);
    const MthVec x = m.GetRow(0), y = m.GetRow(1), z = m.GetRow(2);
    EXPECT_NEAR(1.0f, MTH_VecNorm(&x), 1e-5f);
    EXPECT_NEAR(1.0f, MTH_VecNorm(&y), 1e-5f);
    EXPECT_NEAR(1.0f, MTH_VecNorm(&z), 1e-5f);
    EXPECT_NEAR(0.0f, MTH_VecDotProduct(&x, &y), 1e-5f);
    EXPECT_NEAR(0.0f, MTH_VecDotProduct(&x, &z), 1e-5f);
    EXPECT_NEAR(0.0f, MTH_VecDotProduct(&y, &z), 1e-5f);
    MthVec sightDir;
    MTH_VecNormalize(&c.sight, &sightDir);
    ExpectVec(sightDir, y, 1e-6f);  // the sight keeps its direction
  }
}

TEST(MthMatrices, BlendExtrapolatesRotationAndClampsTranslation) {
  const MthVec z{0, 0, 1};
  MthMat a, b;
  MTH_M44SetIdentity(&a);
  MTH_M44FromRotation(&z, 0.8f, &b);
  const MthVec ta{0, 0, 0}, tb{10, -4, 2};
  MTH_M44TranslationSet(&b, &tb);
  MthMat out, expected;
  // At 1.5 the rotation runs past b to 0.8 × 1.5 = 1.2, but the translation stops at tb. At 0.5
  // both are halfway: an angle of 0.4 and (5, -2, 1). At -1 the translation stays at ta.
  MTH_M44Blend(&a, &b, 1.5f, &out);
  MTH_M44FromRotation(&z, 1.2f, &expected);
  expected.SetRow(3, tb, 1.0f);
  ExpectRows(expected, out, 1e-5f);
  MTH_M44Blend(&a, &b, 0.5f, &out);
  MTH_M44FromRotation(&z, 0.4f, &expected);
  expected.SetRow(3, (ta + tb) * 0.5f, 1.0f);
  ExpectRows(expected, out, 1e-5f);
  MTH_M44Blend(&a, &b, -1.0f, &out);
  EXPECT_EQ(ta, out.GetRow(3));
}

}  // namespace

/*
 * Checks the math types in three ways: hand-worked values for edge cases, scalar formulas written
 * out beside random input, and round trips that must end where they began. V and M build the
 * operands, and ExpectRows compares a matrix without its pad lane. Points are row vectors, so in a
 * matrix product the left factor acts first. Several tests put telling values in w lanes that must
 * take no part. The random engines have fixed seeds, so a failing round can be run again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "motion/runtime/math.h"

namespace {

using Motion::Matrix33;
using Motion::Quaternion;
using Motion::Transform;
using Motion::Vector4;

constexpr f32 kPi = 3.14159265358979f;

Vector4 V(f32 x, f32 y, f32 z, f32 w = 0.0f) { return Vector4{x, y, z, w}; }

Matrix33 M(const f32 (&m)[3][3]) {
  Matrix33 out;
  for (u32 i = 0; i < 3; ++i) out.Row(i) = V(m[i][0], m[i][1], m[i][2], 0.0f);
  return out;
}

// A tolerance of 0 asks for equal values, though 0 and -0 still pass as equal.
void ExpectRows(const Matrix33& m, const f32 (&want)[3][3], f32 tolerance, const char* what) {
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(want[i][j], m.At(i, j), tolerance) << what << " [" << i << "][" << j << "]";
}

TEST(MotionMath, EdgeCases) {
  Matrix33 m;
  // Row i is where axis i goes: x turns to y, so row 0 is (0, 1, 0), and y turns to -x. kPi / 2 is
  // rounded, so the zeros come out only near 0.
  m.SetFromAxisAngle(V(0, 0, 1), kPi / 2);
  ExpectRows(m, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, 1e-6f, "quarter turn about z");

  // T is the trace and X the first diagonal entry. For pi about x, T = 1 - 1 - 1 = -1, so w =
  // sqrt(1 + T) / 2 = 0 and cannot serve as a divisor; the x branch has to start from x = 1.
  const struct {
    const char* what;
    f32 m[3][3];
    Vector4 want;
  } quaternions[] = {
      {"identity: trace wins", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, V(0, 0, 0, 1)},
      {"pi about x: X beats T", {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, V(1, 0, 0, 0)},
      // T = X = 1: the tie keeps w, s = sqrt(2) / 2 and x = 0 (the x branch would give x = s).
      {"T equals X", {{1, 0, 0}, {0, 0.5f, 0}, {0, 0, -0.5f}}, V(0, 0, 0, std::sqrt(2.0f) / 2)},
  };
  for (const auto& c : quaternions) {
    Quaternion q;
    q.SetFromMatrix33(M(c.m));
    // The sign counts here, unlike in Properties, where q and -q both pass.
    for (u32 lane = 0; lane < 4; ++lane) EXPECT_NEAR(c.want[lane], q.v[lane], 1e-6f) << c.what << " lane " << lane;
  }

  // For "det 2" the adjugate {1, -1, 0}, {0, 2, 0}, {0, 0, 2} is halved. In "singular" the second
  // row is twice the first, so the determinant is 0 and the result is all zeros instead of
  // infinities.
  const struct {
    const char* what;
    f32 m[3][3];
    f32 want[3][3];
  } inverses[] = {
      // det within 1e-6 of 1: the adjugate as it is, not divided (a division would give 1 at [1][1]).
      {"no division", {{1.00000048f, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1.00000048f, 0}, {0, 0, 1.00000048f}}},
      {"det 2", {{2, 1, 0}, {0, 1, 0}, {0, 0, 1}}, {{0.5f, -0.5f, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"singular", {{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
  };
  for (const auto& c : inverses) {
    m.SetInverse(M(c.m));
    // Compared exactly: the first case differs from a divided result by about 5e-7, which a
    // tolerance of 1e-6 would let through.
    ExpectRows(m, c.want, 0.0f, c.what);
  }
  Matrix33 rotation;
  rotation.SetFromAxisAngle(V(0.6f, 0.0f, 0.8f), 1.1f);
  m.SetInverse(rotation);
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(rotation.At(j, i), m.At(i, j), 1e-6f) << "rotation inverse is its transpose";

  // The w lane, -5 against 0, is ignored; the next line fails on y because 0 > 0 is not strict.
  EXPECT_TRUE(V(1, 1, 1, -5).AllGreaterXYZ(V(0, 0, 0, 0)));
  EXPECT_FALSE(V(1, 0, 1, 5).AllGreaterXYZ(V(0, 0, 0, 0)));
  EXPECT_TRUE(V(1, 2, 3, 4).AllLessEqual(V(1, 2, 3, 4)));
  // Here w does count: 4.5 against 4 is the one lane that fails.
  EXPECT_FALSE(V(1, 2, 3, 4.5f).AllLessEqual(V(1, 2, 3, 4)));
  // Ties: FloatMax gives its second argument, FloatMin its first (told apart by the zero's sign).
  EXPECT_TRUE(std::signbit(Motion::FloatMax(0.0f, -0.0f)));
  EXPECT_FALSE(std::signbit(Motion::FloatMin(0.0f, -0.0f)));
  // The wanted value stands where the tie rule would not pick it: first for FloatMax, second for
  // FloatMin.
  EXPECT_EQ(3.0f, Motion::FloatMax(3.0f, 2.0f));
  EXPECT_EQ(2.0f, Motion::FloatMin(3.0f, 2.0f));
}

// The operands are small whole numbers, which f32 holds exactly, so the results can be compared
// with EXPECT_EQ.
TEST(MotionMath, VectorLanes) {
  const Vector4 a = V(1, 2, 3, 4);
  const Vector4 b = V(5, -6, 7, 8);
  Vector4 out;
  Vector4::Dot3Splat(a, b, &out);
  // 5 - 12 + 21 = 14 in all four lanes; the w product, 32, must not be added.
  for (u32 lane = 0; lane < 4; ++lane) EXPECT_EQ(1 * 5 - 2 * 6 + 3 * 7, out[lane]);
  // A cross product with plus in place of minus: x = 14 - 18 = -4. In w both products are a.w *
  // b.w, hence 2 * 4 * 8 = 64.
  out.SymmetricProductSum(a, b);
  EXPECT_EQ(2 * 7 + 3 * -6, out.x);
  EXPECT_EQ(3 * 5 + 1 * 7, out.y);
  EXPECT_EQ(1 * -6 + 2 * 5, out.z);
  EXPECT_EQ(2 * 4 * 8, out.w);
  out.Select(V(-1, 0, -0.0f, 2), a, b);  // below 0 takes c; -0 is not below 0
  EXPECT_EQ(5, out.x);
  EXPECT_EQ(2, out.y);
  EXPECT_EQ(3, out.z);
  EXPECT_EQ(4, out.w);
  // The 0 in z must become -0, so the sign is flipped; 0 - 0 would give +0.
  out.Negate(V(1, -2, 0, 3));
  EXPECT_EQ(-1, out.x);
  EXPECT_EQ(2, out.y);
  EXPECT_TRUE(std::signbit(out.z));
  out.Assign(a);
  out.ClearW();
  EXPECT_EQ(0.0f, out.w);
  EXPECT_EQ(3.0f, out.z);
  // The last argument is a factor, not the addend: w = 4 + 8 * 1 = 12, where 4 * 8 + 1 would be
  // 33. The x lane cannot tell the two apart, since both give 6.
  out.MulAdd(a, b, V(1, 1, 1, 1));
  EXPECT_EQ(6, out.x);
  EXPECT_EQ(12, out.w);
  a.SplatY(&out);
  EXPECT_EQ(2, out.x);
  EXPECT_EQ(2, out.w);
}

// Random rotations, products against the scalar references, composition and quaternions.
TEST(MotionMath, Properties) {
  std::mt19937 random(224);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  auto randomAxis = [&] {
    Vector4 axis;
    f32 length;
    // Short vectors are drawn again, so the division below never has a length near 0.
    do {
      axis = V(unit(random), unit(random), unit(random));
      length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    } while (length < 0.1f);
    return V(axis.x / length, axis.y / length, axis.z / length);
  };
  auto randomMatrix = [&] {
    Matrix33 m;
    // The pad lanes get random values as well, so a product that lets them in misses the scalar
    // sums.
    for (u32 i = 0; i < 3; ++i) m.Row(i) = V(unit(random), unit(random), unit(random), unit(random));
    return m;
  };
  for (int round = 0; round < 200; ++round) {
    const Matrix33 a = randomMatrix();
    const Matrix33 b = randomMatrix();
    // The results start as copies of a, not as zeros, so a product that adds to its old contents
    // would show.
    Matrix33 scalar = a, simd = a, transposed = a, transposeMul = a;
    scalar.SetMul(a, b);
    simd.SetMulSimd(a, b);
    transposed.SetMulTransposed(a, b);
    transposeMul.SetTransposeMul(a, b);
    for (u32 i = 0; i < 3; ++i)
      for (u32 j = 0; j < 3; ++j) {
        // The scalar references, named by their factors: SetMul(a, b) is b times a,
        // SetMulTransposed is b times a's transpose, and SetTransposeMul is b's transpose times a.
        f32 ba = 0, baT = 0, bTa = 0;
        for (u32 k = 0; k < 3; ++k) {
          ba += b.At(i, k) * a.At(k, j);
          baT += b.At(i, k) * a.At(j, k);
          bTa += b.At(k, i) * a.At(k, j);
        }
        EXPECT_NEAR(ba, scalar.At(i, j), 1e-5f);
        // The two forms are held to each other more tightly than to the reference, so they can
        // stand in for one another.
        EXPECT_NEAR(scalar.At(i, j), simd.At(i, j), 1e-6f);
        EXPECT_NEAR(baT, transposed.At(i, j), 1e-5f);
        EXPECT_NEAR(bTa, transposeMul.At(i, j), 1e-5f);
      }

    // Matrix to quaternion gives back axis x sin(angle / 2) and cos(angle / 2).
    const Vector4 axis = randomAxis();
    // The angle stays between 0 and 3.1, short of pi, so cos(angle / 2) stays positive, down to
    // about 0.02. The largest component can then be w or one of the axis lanes.
    const f32 angle = (unit(random) + 1.0f) * 0.5f * 3.1f;
    Matrix33 rotation;
    rotation.SetFromAxisAngle(axis, angle);
    Quaternion q;
    q.SetFromMatrix33(rotation);
    const f32 s = std::sin(angle / 2);
    const Vector4 want = V(axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2));
    // q and -q are the same rotation: the largest component comes out positive.
    const f32 sign = want.x * q.v.x + want.y * q.v.y + want.z * q.v.z + want.w * q.v.w < 0 ? -1.0f : 1.0f;
    for (u32 lane = 0; lane < 4; ++lane) EXPECT_NEAR(want[lane], sign * q.v[lane], 1e-4f) << angle;

    // Compose(a, b) maps a point by b, then by a; the in-place form is the same.
    Transform ta, tb, composed, inPlace;
    ta.rotation.SetFromAxisAngle(randomAxis(), unit(random) * 3);
    tb.rotation.SetFromAxisAngle(randomAxis(), unit(random) * 3);
    ta.translation = V(unit(random), unit(random), unit(random));
    tb.translation = V(unit(random), unit(random), unit(random));
    composed.Compose(ta, tb);
    // The in-place form starts from the transform that acts first, tb, and appends ta.
    inPlace = tb;
    inPlace.Compose(ta);
    // Maps p as a row vector and sets x, y and z only, so the checks below stop at lane 2.
    auto map = [](const Transform& t, const Vector4& p) {
      Vector4 out;
      for (u32 j = 0; j < 3; ++j)
        out[j] = p.x * t.rotation.At(0, j) + p.y * t.rotation.At(1, j) + p.z * t.rotation.At(2, j) + t.translation[j];
      return out;
    };
    const Vector4 p = V(unit(random), unit(random), unit(random));
    const Vector4 mapped = map(ta, map(tb, p));
    const Vector4 got = map(composed, p);
    const Vector4 gotInPlace = map(inPlace, p);
    for (u32 j = 0; j < 3; ++j) {
      EXPECT_NEAR(mapped[j], got[j], 1e-5f);
      EXPECT_NEAR(mapped[j], gotInPlace[j], 1e-5f);
    }
  }
}

TEST(MotionMath, TransformCopiesAndIdentityKeepPadLanes) {
  Transform t;
  // The 9s must be overwritten and the 7s in the pad lanes must survive.
  for (u32 i = 0; i < 3; ++i) t.rotation.Row(i) = V(9, 9, 9, 7);
  t.translation = V(9, 9, 9, 7);
  t.SetIdentity();
  ExpectRows(t.rotation, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0.0f, "identity");
  EXPECT_EQ(0.0f, t.translation.z);
  EXPECT_EQ(7.0f, t.rotation.r1.w);
  Transform copy;
  // The target's pads hold 5 and the source's 7, so a copy of whole rows would leave 7 behind.
  for (u32 i = 0; i < 3; ++i) copy.rotation.Row(i) = V(0, 0, 0, 5);
  copy.translation = V(0, 0, 0, 5);
  t.translation = V(1, 2, 3, 7);
  copy.CopyFrom(t);
  EXPECT_EQ(1.0f, copy.rotation.r0.x);
  EXPECT_EQ(3.0f, copy.translation.z);
  EXPECT_EQ(5.0f, copy.translation.w);
  EXPECT_EQ(5.0f, copy.rotation.r2.w);
}

// The collision code's helpers: their lane conventions, the inverse's zero w lanes and
// the transforms there and back.
TEST(MotionMath, CollisionHelpers) {
  Vector4 out;
  Vector4::ReciprocalXYZ(&out, V(2, 4, 8, 0));
  EXPECT_EQ(0.5f, out.x);
  EXPECT_EQ(0.25f, out.y);
  EXPECT_EQ(0.125f, out.z);
  EXPECT_EQ(0.0f, out.w) << "1 / 0 in w is cleared";

  // AllGreaterEqual looks at four lanes, so a smaller w alone makes it false. AllLessXYZ is strict
  // and skips w: 9 and -9 there give the same answer.
  const struct {
    const char* what;
    Vector4 a, b;
    bool allGreaterEqual, allLessXyz;
  } compares[] = {
      {"equal", V(1, 2, 3, 4), V(1, 2, 3, 4), true, false},
      {"w smaller", V(1, 2, 3, 3), V(1, 2, 3, 4), false, false},
      {"below in x, y, z, w larger", V(0, 1, 2, 9), V(1, 2, 3, 4), false, true},
      {"below in x, y, z, w smaller", V(0, 1, 2, -9), V(1, 2, 3, 4), false, true},
      {"z equal", V(0, 1, 3, 0), V(1, 2, 3, 4), false, false},
  };
  for (const auto& c : compares) {
    EXPECT_EQ(c.allGreaterEqual, c.a.AllGreaterEqual(c.b)) << c.what;
    EXPECT_EQ(c.allLessXyz, c.a.AllLessXYZ(c.b)) << c.what;
  }

  // This static form takes the addend first: w = 1 + 4 * 8 = 33.
  Vector4* result = Vector4::MulAdd(&out, V(1, 1, 1, 1), V(1, 2, 3, 4), V(5, 6, 7, 8));  // out, c, a, b
  EXPECT_EQ(&out, result);
  EXPECT_EQ(6, out.x);
  EXPECT_EQ(33, out.w);
  out = V(5, 5, 5, 5);
  EXPECT_EQ(3, out.SubAssign(V(1, 2, 3, 4)).y);
  EXPECT_EQ(1, out.w);
  // The differences are 3, 4 and 0, so the distance is 5; the 107 between the w lanes is left out.
  V(4, 6, 5, 100).DistanceSplat(&out, V(1, 2, 5, -7));
  for (u32 lane = 0; lane < 4; ++lane) EXPECT_EQ(5.0f, out[lane]) << "w takes no part";
  // The length comes from x, y and z: sqrt(9 + 16) = 5, and w becomes 10 / 5 = 2.
  out = V(0, 3, 4, 10);
  out.Normalize3();
  EXPECT_FLOAT_EQ(0.6f, out.y);
  EXPECT_FLOAT_EQ(2.0f, out.w) << "w is scaled too";
  // The store starts at the second float and must write exactly three: a fourth would run past the
  // array.
  f32 three[4] = {9, 9, 9, 9};
  EXPECT_EQ(three + 1, V(1, 2, 3, 4).StoreXYZ(three + 1)) << "any alignment";
  EXPECT_EQ(9, three[0]);
  EXPECT_EQ(3, three[3]);

  std::mt19937 random(226);
  std::uniform_real_distribution<f32> unit(-10.0f, 10.0f);
  for (int round = 0; round < 100; ++round) {
    const Vector4 a = V(unit(random), unit(random), unit(random), unit(random));
    const Vector4 b = V(unit(random), unit(random), unit(random), unit(random));
    Vector4::Cross(&out, a, b);
    // An exact comparison: Cross has to round as these expressions do, the two products first and
    // then their difference.
    EXPECT_EQ(a.y * b.z - a.z * b.y, out.x);
    EXPECT_EQ(a.z * b.x - a.x * b.z, out.y);
    EXPECT_EQ(a.x * b.y - a.y * b.x, out.z);
    EXPECT_EQ(0.0f, out.w);
  }

  // A rotation with pad lanes that are not 0: its inverse is its transpose, w lanes 0.
  Matrix33 rotation;
  rotation.SetFromAxisAngle(V(0.48f, 0.6f, 0.64f), 0.9f);
  for (u32 i = 0; i < 3; ++i) rotation.Row(i).w = 7.0f + static_cast<f32>(i);
  Matrix33 inverse;
  inverse.SetInverse(rotation);
  for (u32 i = 0; i < 3; ++i) {
    for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(rotation.At(j, i), inverse.At(i, j), 1e-6f);
    EXPECT_EQ(0.0f, inverse.Row(i).w);
  }

  Transform transform;
  transform.rotation = rotation;
  transform.translation = V(1, -2, 3, 0);
  const Vector4 point = V(4, 5, -6, 0);
  // The translation has to come off before turning back: point - translation is (3, 7, -9).
  out.SetInverseTransformPoint(transform, point);
  EXPECT_EQ(0.0f, out.w);
  out.TransformPoint(transform);
  for (u32 lane = 0; lane < 3; ++lane) EXPECT_NEAR(point[lane], out[lane], 1e-5f) << "there and back, lane " << lane;
  out = point;
  out.Rotate(rotation);
  out.InverseRotate(rotation);
  for (u32 lane = 0; lane < 3; ++lane) EXPECT_NEAR(point[lane], out[lane], 1e-5f) << "rotated and back, lane " << lane;
  EXPECT_EQ(0.0f, out.w);
  Vector4 rotated;
  rotated.SetInverseRotate(rotation, point);
  // The round trips show only that the calls undo each other. This pins the direction: y is the
  // dot product of row 1 and the point.
  EXPECT_NEAR(rotation.r1.x * point.x + rotation.r1.y * point.y + rotation.r1.z * point.z, rotated.y, 1e-5f);

  // Sixteen floats one past an aligned address: copied with every w lane cleared.
  alignas(16) f32 rows[17];
  // Each float holds its own index, so the copy reads 1 to 16: r1 is 5, 6, 7 and the translation
  // 13, 14, 15. The w lanes would be 4, 8, 12 and 16 if they were not cleared.
  for (u32 i = 0; i < 17; ++i) rows[i] = static_cast<f32>(i);
  Transform copy;
  EXPECT_EQ(&copy, &copy.AssignClearW(rows + 1));
  EXPECT_EQ(1.0f, copy.rotation.r0.x);
  EXPECT_EQ(7.0f, copy.rotation.r1.z);
  EXPECT_EQ(15.0f, copy.translation.z);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(0.0f, copy.rotation.Row(i).w);
  EXPECT_EQ(0.0f, copy.translation.w);
}

}  // namespace

/*
 * Checks fixed-point scalars, then the matrices built on them, then rectangles, against results
 * worked out by hand. Matrix and rectangle results often land in an out variable that later checks
 * read again, so the order of lines within a test matters. Rounding, saturation at the ends of s32
 * and the treatment of empty rectangles are the rules that recur. The random length test has no
 * fixed answers and compares with std::hypot instead.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

#include "wisp/core/geometry.h"

namespace Wisp {
namespace {

constexpr s32 kOne = kFixedOne;

TEST(WispGeometry, ConcatWithTheIdentityIsExactAndProductsRound) {
  const Matrix identity;
  // The one-unit factors and extreme translations would show a lost bit or an overflow, so a
  // product with the identity must neither round nor wrap.
  const Matrix kMatrices[] = {{0x12345, -0x4321, 0x777, 0x23456, 12345, -678},
                              {kOne * 3, 0, 0, -kOne / 2, -40, 40},
                              {-1, 1, -1, 1, INT_MAX, INT_MIN}};
  for (const Matrix& m : kMatrices) {
    Matrix out;
    Matrix::Concat(identity, m, out);
    EXPECT_EQ(out, m);
    Matrix::Concat(m, identity, out);
    EXPECT_EQ(out, m);
    out = m;
    Matrix::Concat(out, identity, out);  // out may be an input
    EXPECT_EQ(out, m);
  }
  EXPECT_EQ(FixedMul(kOne / 2, 3), 2) << "1.5 rounds up";
  EXPECT_EQ(FixedMul(-kOne / 2, 3), -1) << "-1.5 rounds toward +infinity";
  // The zero numerator is decided before the zero divisor: 0 / 0 is 0, while 7 / 0 below saturates
  // to INT_MAX.
  EXPECT_EQ(FixedDiv(0, 0), 0);
  EXPECT_EQ(FixedDiv(5, INT_MAX), 0);
  EXPECT_EQ(FixedDiv(5, INT_MIN), 0);
  EXPECT_EQ(FixedDiv(-kOne, 2 * kOne), -kOne / 2);
  EXPECT_EQ(FixedDiv(INT_MAX, 1), INT_MAX) << "saturates";
  EXPECT_EQ(FixedDiv(INT_MIN, 1), INT_MIN);
  EXPECT_EQ(FixedDiv(7, 0), INT_MAX);
  EXPECT_EQ(MulShift(3, 5, 1), 8);
}

TEST(WispGeometry, FixedLengthIsExactOnTriplesSymmetricAndClose) {
  EXPECT_EQ(FixedLength(3 * kOne, 4 * kOne), 5 * kOne);
  EXPECT_EQ(FixedLength(0, 0), 0);
  EXPECT_EQ(FixedLength(-7 * kOne, 0), 7 * kOne);
  std::mt19937 random(7);
  std::uniform_int_distribution<s32> component(-(1 << 26), 1 << 26);
  double worst = 0;
  for (int i = 0; i < 10000; ++i) {
    const s32 x = component(random), y = component(random);
    const s32 length = FixedLength(x, y);
    ASSERT_EQ(FixedLength(-x, y), length);
    ASSERT_EQ(FixedLength(x, -y), length);
    ASSERT_EQ(FixedLength(y, x), length);
    const double exact = std::hypot(double(x), double(y));
    if (exact > 0) worst = std::max(worst, std::fabs(length - exact) / exact);
  }
  EXPECT_LT(worst, 0.00004);
}

TEST(WispGeometry, InverseAndLengthFollowTheirSpecialCases) {
  // With b and c zero each axis inverts alone: 100 negated and halved gives -50, and -200 negated
  // and quartered gives 50. A zero a then yields the zero matrix, whereas a zero determinant with
  // b and c set yields the identity.
  const struct {
    Matrix m;
    Matrix inverse;
  } kCases[] = {
      {{0, 0, 0, kOne, 50, 60}, {0, 0, 0, 0, 0, 0}},                       // a scale with a = 0
      {{kOne, kOne, kOne, kOne, 10, 10}, Matrix()},                        // determinant 0
      {{2 * kOne, 0, 0, 4 * kOne, 100, -200}, {kOne / 2, 0, 0, kOne / 4, -50, 50}},
      {{0, kOne, -kOne, 0, 0, 0}, {0, -kOne, kOne, 0, 0, 0}},              // a quarter turn
      {{1, 0, 0, 1, 0, 0}, {INT_MAX, 0, 0, INT_MAX, 0, 0}},                // saturated, not negative
  };
  for (const auto& c : kCases) {
    Matrix out;
    Matrix::Invert(c.m, out);
    EXPECT_EQ(out, c.inverse) << c.m.a << " " << c.m.b;
  }
  Matrix rotation{0x9000, 0x4000, -0x4000, 0x9000, 300, -20};
  Matrix inverse, product;
  Matrix::Invert(rotation, inverse);
  Matrix::Concat(rotation, inverse, product);
  // Both the inverse and the product round, so the result is compared to within 4 raw units.
  EXPECT_TRUE(Matrix::NearlyEqual(product, Matrix(), 4));

  const Matrix zero{0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Matrix::TransformLength(Matrix(), 0), 0);
  EXPECT_EQ(Matrix::TransformLength(zero, 20), 1);
  EXPECT_EQ(Matrix::TransformLength(Matrix(), 20), 20);
  EXPECT_EQ(Matrix::TransformLength(Matrix{2 * kOne, 0, 0, 2 * kOne, 0, 0}, 20), 40);

  Matrix mapped;
  // The scale is target size over source size: (120 - 100) / 10 = 2 and (130 - 100) / 10 = 3.
  mapped.MapRect(Rect::FromCorners(0, 0, 10, 10), Rect::FromCorners(100, 100, 120, 130));
  EXPECT_EQ(mapped, (Matrix{2 * kOne, 0, 0, 3 * kOne, 100, 100}));
  mapped.MapRect(Rect::FromCorners(0, 0, 1, 1), Rect::FromCorners(0, 0, INT_MAX, INT_MAX));
  EXPECT_EQ(mapped.a, INT_MAX) << "saturated";
}

TEST(WispGeometry, RectanglesHaveInclusiveEdges) {
  Rect out;
  Rect::Intersect(Rect::FromCorners(0, 0, 10, 10), Rect::FromCorners(10, 0, 20, 10), out);
  EXPECT_EQ(out.xmin, 10);
  EXPECT_EQ(out.xmax, 10) << "touching rectangles meet in a line of zero width";
  Rect::Intersect(Rect::FromCorners(0, 0, 10, 10), Rect::FromCorners(11, 0, 20, 10), out);
  EXPECT_TRUE(out.IsEmpty());
  Rect ten = Rect::FromCorners(0, 0, 10, 30);
  // Taking 6 off each side makes x run from 6 to 4, so the rectangle is empty although y still
  // spans 6 to 24.
  ten.Inset(6);
  EXPECT_TRUE(ten.IsEmpty());
  ten.Outset(6);
  EXPECT_TRUE(ten.IsEmpty()) << "an empty rectangle stays empty";
  Rect empty;
  Rect::Union(empty, Rect::FromCorners(1, 2, 3, 4), out);
  EXPECT_EQ(out.xmax, 3);
  EXPECT_FALSE(Rect::Overlaps(empty, out));
  EXPECT_TRUE(Rect::NearlyEqual(Rect(), Rect(), 0));
  EXPECT_FALSE(Rect::NearlyEqual(Rect(), out, 100));
  empty.IncludePoint({5, 6});
  EXPECT_TRUE(empty.Contains({5, 6}));
  // x maps to 10 - x, so 0..4 becomes 10..6 and the corners must be put back in order; y doubles,
  // 5 to 10.
  Matrix::TransformRect(Matrix{-kOne, 0, 0, 2 * kOne, 10, 0}, Rect::FromCorners(0, 0, 4, 5), out);
  EXPECT_EQ(out.xmin, 6);
  EXPECT_EQ(out.xmax, 10);
  EXPECT_EQ(out.ymax, 10);
  EXPECT_EQ(Rect::FromCorners(0, 0, 10, 20).AnchorPoint(5).y, 10);
}

}  // namespace
}  // namespace Wisp

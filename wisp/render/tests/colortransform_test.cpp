/*
 * Pins down the arithmetic at its edges: 16.16 fixed-point products and quotients, coordinate
 * wrapping, colour transforms whose multiplier 256 means 1.0, and the reset rules of a display
 * transform. The tests call the core code directly and need no host or device. A small helper
 * builds colour transforms whose flags match their channels.
 */
#include <gtest/gtest.h>

#include "wisp/core/colortransform.h"
#include "wisp/core/geometry.h"

namespace Wisp {
namespace {

TEST(WispFixedPoint, ProductsQuotientsAndWrapping) {
  for (s32 x : {0, 1, -1, 0x12345, -0x7FFF0000, 0x7FFFFFFF, static_cast<s32>(0x80000000u)})
    EXPECT_EQ(FixedMul(0x10000, x), x) << x;
  EXPECT_EQ(FixedMul(0x8000, 1), 1) << "the low product's half rounds up";
  // A zero divisor gives the limit with the dividend's sign, and 0 / 0 gives 0.
  const struct {
    s32 a, b, want;
  } divisions[] = {
      {5, 0, 0x7FFFFFFF},
      {-5, 0, static_cast<s32>(0x80000000u)},
      {0, 0, 0},
      {static_cast<s32>(0x80000000u), -1, 0x7FFFFFFF},  // 2^47: saturates, no overflow
      {0x10000, 0x7FFFFFFF, 0},
      {3 << 16, 2 << 16, 0x18000},
      {-(3 << 16), 2 << 16, -0x18000},
  };
  for (const auto& c : divisions) EXPECT_EQ(FixedDiv(c.a, c.b), c.want) << c.a << " / " << c.b;
  EXPECT_EQ(FixDivUnchecked(0, 5), 0);
  // 7 << 16 over -2^31 is a tiny negative fraction, so the quotient must truncate to 0, not floor
  // to -1.
  EXPECT_EQ(FixDivUnchecked(7, static_cast<s32>(0x80000000u)), 0);
  EXPECT_EQ(FixDivUnchecked(static_cast<s32>(0x80000000u), -1), 0x7FFFFFFF);
  EXPECT_EQ(WrapCoordinate(-1, 10), 9);
  EXPECT_EQ(WrapCoordinate(25, 10), 5);
  EXPECT_EQ(WrapCoordinate(-20, 10), 0);
  EXPECT_EQ(WrapCoordinate(3, 10), 3);
  // -2^31 leaves remainder -2 by 7, which wraps to 5.
  EXPECT_EQ(WrapCoordinate(static_cast<s32>(0x80000000u), 7), 5);
  EXPECT_EQ(WrapCoordinate(4, 0), 0) << "no room to wrap into";
  Matrix m;
  // In 16.16, a is 2.0 and c is 0.5, so x is 10 * 2 + 20 * 0.5 + 100 = 130.
  m.a = 0x20000;
  m.c = 0x8000;
  m.tx = 100;
  EXPECT_EQ(MatrixEvalX(m, Point{10, 20}), 20 + 10 + 100);
  m.c = 0;
  EXPECT_EQ(MatrixEvalX(m, Point{10, 20}), 120);
  Rect r{1, 2, 3, 4};
  EXPECT_FALSE(r.IsEmpty());
  r.SetEmpty();
  EXPECT_TRUE(r.IsEmpty());
}

// ComputeFlags has to follow the channel writes, because Equals compares the flags too.
ColorTransform Make(s16 multiplier, s16 add) {
  ColorTransform t;
  for (ColorChannel& c : t.channels) c = {multiplier, add};
  t.ComputeFlags();
  return t;
}

TEST(WispColorTransform, FlagsConcatAppendAndEquality) {
  EXPECT_EQ(Make(256, 0).flags, 0u);
  EXPECT_EQ(Make(128, 0).flags, ColorTransform::kScaled);
  EXPECT_EQ(Make(256, -3).flags, ColorTransform::kAdded);
  EXPECT_EQ(Make(0, 1).flags, ColorTransform::kScaled | ColorTransform::kAdded);

  ColorTransform inner = Make(128, 10), out = Make(7, 7);
  ColorTransform::Concat(ColorTransform(), inner, out);
  EXPECT_TRUE(out.Equals(inner)) << "an identity outer gives the inner, flags included";
  ColorTransform::Concat(Make(128, 20), inner, out);
  EXPECT_EQ(out.channels[0].multiplier, 64);
  // The inner add is scaled by the outer multiplier before the outer add joins: (10 * 128 >> 8) +
  // 20 = 25.
  EXPECT_EQ(out.channels[0].add, 25);
  ColorTransform::Concat(Make(-256, 0), Make(256, 5), out);
  EXPECT_EQ(out.channels[3].add, -5) << "arithmetic shift keeps the sign";

  ColorTransform t = Make(128, 20);
  // The receiver acts as the outer transform; swapped operands would give an add of 20, not 25.
  t.Append(inner);
  EXPECT_EQ(t.channels[2].add, 25);
  EXPECT_EQ(t.channels[2].multiplier, 64);
  EXPECT_EQ(t.flags, ColorTransform::kScaled | ColorTransform::kAdded);
  ColorTransform before = t;
  t.Append(ColorTransform());
  EXPECT_TRUE(t.Equals(before)) << "an identity inner changes nothing";
  ColorTransform identity;
  identity.Append(inner);
  EXPECT_TRUE(identity.Equals(inner));

  ColorTransform other = inner;
  other.channels[1].add = 11;
  EXPECT_FALSE(other.Equals(inner));
  other.channels[1].add = 10;
  other.flags = 0;
  EXPECT_FALSE(other.Equals(inner)) << "flags take part";
}

TEST(WispDisplayTransform, ResetInitAndClearCache) {
  DisplayTransform d;
  d.matrix.a = 5;
  d.color = Make(3, 4);
  d.dirty = 0;
  d.cache.words[0] = 9;
  d.Init();
  EXPECT_EQ(d.matrix, Matrix());
  EXPECT_EQ(d.color.flags, 0u);
  EXPECT_EQ(d.dirty, 3u);
  EXPECT_EQ(d.cache.words[0], 9u) << "Init leaves the cache";
  // Zeroed again so that the 3 below can only come from ClearCache.
  d.dirty = 0;
  d.ClearCache();
  EXPECT_EQ(d.dirty, 3u);
  EXPECT_EQ(d.cache.words[0], 0u);
  d.cache.combined.tx = 4;
  d.Reset();
  EXPECT_EQ(d.cache.combined.tx, 0);
}

}  // namespace
}  // namespace Wisp

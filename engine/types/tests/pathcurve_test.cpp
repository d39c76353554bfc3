// Path curves: their reader in both byte orders and their evaluation.
#include <gtest/gtest.h>

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/pathcurve.h"
#include "tools/pack/packwriter.h"

namespace {

// n, the points, then the keys, in the byte order asked for.
std::vector<u8> PathBytes(bool big, const std::vector<mth::Vector3>& points, const std::vector<f32>& keys,
                          u32 count) {
  pack::OrderedBytes out;
  out.big = big;
  out.U32(count);
  for (const mth::Vector3& p : points) {
    out.F32(p.x);
    out.F32(p.y);
    out.F32(p.z);
  }
  for (f32 k : keys) out.F32(k);
  return out.data;
}

class PathCurveRead : public testing::Test {
 protected:
  void TearDown() override { FreePathPoints(curve); }
  bool Read(std::vector<u8> bytes, bool big) {
    m_Bytes = std::move(bytes);
    m_Stream = std::make_unique<MemoryStream>(m_Bytes.data(), static_cast<u32>(m_Bytes.size()));
    StreamReader reader(m_Stream.get(), big);
    return ReadPathPoints(curve, reader);
  }
  PathCurve curve;

 private:
  std::vector<u8> m_Bytes;
  std::unique_ptr<MemoryStream> m_Stream;
};

TEST_F(PathCurveRead, PointsAndTimeKeysInBothByteOrders) {
  const std::vector<mth::Vector3> points = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {-1, -2, -3}, {0.5f, 0, 0}};
  for (bool big : {false, true}) {
    ASSERT_TRUE(Read(PathBytes(big, points, {0.25f}, 5), big)) << big;
    ASSERT_EQ(5u, curve.count);
    EXPECT_EQ(1u, curve.TimeKeyCount());
    EXPECT_EQ(2u, curve.SegmentCount());
    EXPECT_EQ(-2.0f, curve.points[3].y);
    EXPECT_EQ(0.25f, curve.timeKeys[0]);
  }
  // Two points: one segment and no keys.
  ASSERT_TRUE(Read(PathBytes(false, {{1, 1, 1}, {2, 2, 2}}, {}, 2), false));
  EXPECT_EQ(nullptr, curve.timeKeys);
}

TEST_F(PathCurveRead, CountsBeyondTheBytesLeftAreRefused) {
  const struct {
    const char* what;
    u32 count;
    u32 pointsWritten;
    u32 keysWritten;
  } cases[] = {{"points missing", 4, 3, 0}, {"keys missing", 5, 5, 0}, {"a huge count", 0xFFFFFFFFu, 1, 0},
               {"no count", 0, 0, 0}};
  for (const auto& c : cases) {
    std::vector<u8> bytes = PathBytes(false, std::vector<mth::Vector3>(c.pointsWritten, {1, 1, 1}),
                                      std::vector<f32>(c.keysWritten, 0.5f), c.count);
    if (c.count == 0) bytes.clear();
    EXPECT_FALSE(Read(bytes, false)) << c.what;
    EXPECT_EQ(0u, curve.count) << c.what;
    EXPECT_EQ(nullptr, curve.points) << c.what;
  }
}

void ExpectNear(const mth::Vector3& expected, const mth::Vector3& got) {
  EXPECT_NEAR(expected.x, got.x, 1e-5f);
  EXPECT_NEAR(expected.y, got.y, 1e-5f);
  EXPECT_NEAR(expected.z, got.z, 1e-5f);
}

mth::Vector3 Cubic(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2, const mth::Vector3& p3,
                   f32 u) {
  const f32 v = 1 - u;
  const f32 w[4] = {v * v * v, 3 * u * v * v, 3 * u * u * v, u * u * u};
  return {w[0] * p0.x + w[1] * p1.x + w[2] * p2.x + w[3] * p3.x, w[0] * p0.y + w[1] * p1.y + w[2] * p2.y + w[3] * p3.y,
          w[0] * p0.z + w[1] * p1.z + w[2] * p2.z + w[3] * p3.z};
}

TEST(PathCurveEvaluate, KindsSegmentsAndExtrapolation) {
  const mth::Vector3 start{0, 0, 0}, end{10, 0, 0};
  mth::Vector3 c[5] = {{1, 4, 0}, {3, 4, 0}, {5, 0, 2}, {7, -4, 0}, {9, -4, 0}};
  PathCurve two;
  two.count = 2;
  two.points = c;
  mth::Vector3 out;
  // n = 2: one cubic (S, c0, c1, E) with u = t; the cubic kind gives the same point.
  for (f32 t : {0.0f, 0.3f, 1.0f, 1.5f}) {
    f32 u = -1;
    EXPECT_EQ(0, two.FindSegment(t, &u));
    EXPECT_EQ(t, u);
    EvaluatePath(two, PathCurve::kPiecewise, start, end, t, &out);
    ExpectNear(Cubic(start, c[0], c[1], end, t), out);
    EvaluatePath(two, PathCurve::kCubic, start, end, t, &out);
    ExpectNear(Cubic(start, c[0], c[1], end, t), out);
  }
  // Quadratic: S a^2 + c0 2ta + E t^2.
  EvaluatePath(two, PathCurve::kQuadratic, start, end, 0.5f, &out);
  ExpectNear({0.25f * 0 + 0.5f * 1 + 0.25f * 10, 0.5f * 4, 0}, out);

  // n = 5: two segments split at the key; t above 1 extrapolates the last one.
  f32 keys[1] = {0.4f};
  PathCurve five;
  five.count = 5;
  five.points = c;
  five.timeKeys = keys;
  f32 u = 0;
  EXPECT_EQ(0, five.FindSegment(0.2f, &u));
  EXPECT_FLOAT_EQ(0.5f, u);
  EXPECT_EQ(1, five.FindSegment(0.4f, &u));
  EXPECT_FLOAT_EQ(0.0f, u);
  EXPECT_EQ(1, five.FindSegment(1.3f, &u));
  EXPECT_FLOAT_EQ(1.5f, u);
  EvaluatePath(five, PathCurve::kPiecewise, start, end, 0.2f, &out);
  ExpectNear(Cubic(start, c[0], c[1], c[2], 0.5f), out);
  EvaluatePath(five, PathCurve::kPiecewise, start, end, 1.3f, &out);
  ExpectNear(Cubic(c[2], c[3], c[4], end, 1.5f), out);

  // Kind 0 (and any other) leaves the point; so does a curve too short for its kind.
  PathCurve none;
  for (u32 kind : {0u, 4u}) {
    out = {7, 7, 7};
    EvaluatePath(five, kind, start, end, 0.5f, &out);
    ExpectNear({7, 7, 7}, out);
  }
  EvaluatePath(none, PathCurve::kCubic, start, end, 0.5f, &out);
  EvaluatePath(none, PathCurve::kPiecewise, start, end, 0.5f, &out);
  ExpectNear({7, 7, 7}, out);
  EXPECT_EQ(-1, none.FindSegment(0.5f, &u));
}

TEST(PathCurveEvaluate, SegmentsOfNoLengthGiveLocalTimeZero) {
  // Keys can only make the first segment (a first key of 0) or the last one (a last key of 1)
  // of no length and still be chosen; two equal keys make one in between that no time chooses.
  mth::Vector3 c[8] = {};
  const struct {
    f32 keys[2];
    f32 t;
    s32 segment;
    f32 local;
  } cases[] = {{{0.0f, 0.5f}, -0.1f, 0, 0.0f}, {{0.2f, 1.0f}, 1.0f, 2, 0.0f}, {{0.2f, 1.0f}, 1.5f, 2, 0.0f},
               {{0.5f, 0.5f}, 0.5f, 2, 0.0f},  {{0.5f, 0.5f}, 0.25f, 0, 0.5f}};
  for (const auto& k : cases) {
    PathCurve curve;
    curve.count = 8;  // three segments, two keys
    curve.points = c;
    f32 keys[2] = {k.keys[0], k.keys[1]};
    curve.timeKeys = keys;
    f32 u = -1;
    EXPECT_EQ(k.segment, curve.FindSegment(k.t, &u)) << k.keys[0] << " " << k.keys[1] << " t " << k.t;
    EXPECT_EQ(k.local, u) << k.keys[0] << " " << k.keys[1] << " t " << k.t;
  }
}

}  // namespace

// MTH_Triangulate over the engine's triangulation: what reaches the script's arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/script/lib/math/mth.h"
#include "engine/script/scriptadapter.h"

namespace {

struct TriangulateArrays {
  std::vector<s32> triangles = std::vector<s32>(3 * 16, 55);
  std::vector<s32> neighbours = std::vector<s32>(3 * 16, 55);
  bool Untouched() const {
    return std::all_of(triangles.begin(), triangles.end(), [](s32 v) { return v == 55; }) &&
           std::all_of(neighbours.begin(), neighbours.end(), [](s32 v) { return v == 55; });
  }
};

s64 CallTriangulate(const std::vector<MthVec>& points, const std::vector<s32>& segments, const std::vector<MthVec>& holes,
                TriangulateArrays& out) {
  return MTH_Triangulate(static_cast<s64>(points.size()), points.data(), static_cast<s64>(segments.size() / 2),
                         segments.data(), static_cast<s64>(holes.size()), holes.data(), out.triangles.data(),
                         out.neighbours.data());
}

const std::vector<s32> kTriangulateSides = {0, 1, 1, 2, 2, 3, 3, 0};

TEST(MthTriangulate, SquareAndCentre) {
  TriangulateArrays out;
  // z is ignored: the square lies in a tilted plane.
  const std::vector<MthVec> square = {{0, 0, 1}, {2, 0, -3}, {2, 2, 7}, {0, 2, 0}};
  ASSERT_EQ(2, CallTriangulate(square, kTriangulateSides, {}, out));
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(1, std::count(out.neighbours.begin() + 3 * t, out.neighbours.begin() + 3 * t + 3, 1 - t));
    EXPECT_EQ(2, std::count(out.neighbours.begin() + 3 * t, out.neighbours.begin() + 3 * t + 3, -1));
  }
  EXPECT_EQ(55, out.triangles[6]);  // nothing past the two triangles

  std::vector<MthVec> centred = square;
  centred.push_back({1, 1, 0});
  TriangulateArrays four;
  ASSERT_EQ(4, CallTriangulate(centred, kTriangulateSides, {}, four));
  EXPECT_EQ(4, std::count(four.triangles.begin(), four.triangles.begin() + 12, 4));
  // A hole point at the centre's triangles: every triangle touches the free centre, none bounded off.
  TriangulateArrays holed;
  EXPECT_EQ(0, CallTriangulate(centred, kTriangulateSides, {{1.2f, 1.0f, 0}}, holed));
}

TEST(MthTriangulate, HoleRing) {
  const std::vector<MthVec> points = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0},
                                      {1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}};
  const std::vector<s32> rings = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4};
  TriangulateArrays out;
  ASSERT_EQ(8, CallTriangulate(points, rings, {{2, 2, 0}}, out));
  for (int i = 0; i < 24; i += 3) {
    // No triangle has all its corners on the inner ring.
    EXPECT_FALSE(out.triangles[i] >= 4 && out.triangles[i + 1] >= 4 && out.triangles[i + 2] >= 4) << i / 3;
  }
}

TEST(MthTriangulate, AddedPointsAndRefusedInputLeaveTheArrays) {
  const std::vector<MthVec> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  std::vector<s32> crossing = kTriangulateSides;
  crossing.insert(crossing.end(), {0, 2, 1, 3});
  TriangulateArrays out;
  EXPECT_EQ(-1, CallTriangulate(square, crossing, {}, out));
  EXPECT_TRUE(out.Untouched());
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  EXPECT_EQ(0, CallTriangulate({{0, 0, 0}, {1, 0, 0}}, {0, 1}, {}, out));              // two points
  EXPECT_EQ(0, CallTriangulate(square, {0, 1, 1, 4}, {}, out));                        // no point 4
  EXPECT_EQ(0, CallTriangulate({{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}}, {0, 1}, {}, out));  // not a number
  EXPECT_EQ(0, MTH_Triangulate(4, square.data(), -1, kTriangulateSides.data(), 0, nullptr, out.triangles.data(),
                               out.neighbours.data()));
  EXPECT_EQ(0, MTH_Triangulate(4, square.data(), 4, kTriangulateSides.data(), -2, nullptr, out.triangles.data(),
                               out.neighbours.data()));
  EXPECT_TRUE(out.Untouched());
}

}  // namespace

// Called by a script, each list goes no further than the script's array holding it: a count past
// the points is cut to them, and triangles that would not fit in the
// triangle or neighbour array (its 2 n - 5 triangles are more than it holds) answer 0 with
// nothing written.
TEST(MthTriangulate, TheScriptsArraysBoundEachList) {
  std::vector<MthVec> points = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0}};
  std::vector<s32> segments = kTriangulateSides;
  TriangulateArrays out;
  struct Case {
    const char* what;
    u32 pointBytes, segmentBytes, triangleBytes, neighbourBytes;
    s64 answer;
  };
  const Case cases[] = {
      {"the whole arrays", 60, 32, 12 * 16, 12 * 16, 4},
      {"four of five points: the square", 48, 32, 12 * 16, 12 * 16, 2},
      {"room for one triangle of three", 48, 32, 12, 12 * 16, 0},
      {"room for one neighbour triple of three", 48, 32, 12 * 16, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out = TriangulateArrays();
    void* addresses[] = {points.data(), segments.data(), out.triangles.data(), out.neighbours.data()};
    const u32 extents[] = {c.pointBytes, c.segmentBytes, c.triangleBytes, c.neighbourBytes};
    const ScriptArgumentExtents::Scope scope(addresses, extents, 4);
    const s64 answer = CallTriangulate(points, segments, {}, out);
    EXPECT_EQ(c.answer, answer);
    if (answer <= 0) {
      EXPECT_TRUE(out.Untouched());
    }
    EXPECT_TRUE(std::all_of(out.triangles.begin() + 3 * std::max<s64>(answer, 0), out.triangles.end(),
                            [](s32 v) { return v == 55; }));
  }
}

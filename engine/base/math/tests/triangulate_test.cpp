#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/math/predicates.h"
#include "engine/base/math/triangulate.h"

namespace {

// ---- Predicates -----------------------------------------------------------------------

using PredInt128 = __int128;

// Exact signs for points on a float grid of step 2^-23 (values in [1, 2)), as integers.
int PredRefOrient(const f64* a, const f64* b, const f64* c) {
  auto I = [](f64 v) { return static_cast<PredInt128>(std::ldexp(v, 23)); };
  const PredInt128 d = (I(a[0]) - I(c[0])) * (I(b[1]) - I(c[1])) - (I(a[1]) - I(c[1])) * (I(b[0]) - I(c[0]));
  return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

int PredRefInCircle(const f64* a, const f64* b, const f64* c, const f64* d) {
  auto I = [](f64 v) { return static_cast<PredInt128>(std::ldexp(v, 23)); };
  const PredInt128 adx = I(a[0]) - I(d[0]), ady = I(a[1]) - I(d[1]);
  const PredInt128 bdx = I(b[0]) - I(d[0]), bdy = I(b[1]) - I(d[1]);
  const PredInt128 cdx = I(c[0]) - I(d[0]), cdy = I(c[1]) - I(d[1]);
  const PredInt128 det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
                     (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
                     (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
  return det > 0 ? 1 : (det < 0 ? -1 : 0);
}

TEST(Predicates, NearlyDegenerateFloatInputsMatchExactIntegers) {
  // Exactly collinear and exactly cocircular points on a grid of step 2^-10, one of them
  // moved by a few float steps (or not at all); all values stay in [1, 2).
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> cell(1200, 1400), dir(-8, 8), along(0, 16), nudge(-2, 2), pick(0, 11);
  auto Grid = [](int k) { return std::ldexp(static_cast<f64>(k), -10); };
  auto Nudged = [&](f64 v) {
    f32 f = static_cast<f32>(v);
    for (int k = nudge(rng); k != 0; k += k > 0 ? -1 : 1) f = std::nextafter(f, k > 0 ? 2.0f : 1.0f);
    return static_cast<f64>(f);
  };
  static const int kCircle[12][2] = {{3, 4}, {-3, 4}, {3, -4}, {-3, -4}, {4, 3}, {-4, 3},
                                     {4, -3}, {-4, -3}, {5, 0}, {-5, 0}, {0, 5}, {0, -5}};
  int zeros[2] = {0, 0}, disagreements = 0;
  for (int round = 0; round < 20000; ++round) {
    const int ax = cell(rng), ay = cell(rng), dx = dir(rng), dy = dir(rng);
    const f64 a[2] = {Grid(ax), Grid(ay)}, b[2] = {Grid(ax + 16 * dx), Grid(ay + 16 * dy)};
    const int k = along(rng);
    const f64 c[2] = {Nudged(Grid(ax + k * dx)), Nudged(Grid(ay + k * dy))};
    const int orient = PredRefOrient(a, b, c);
    zeros[0] += orient == 0;
    disagreements += mth::Orient2dSign(a, b, c) != orient;
    const int scale = 1 + round % 8;
    f64 q[4][2];
    for (auto& point : q) {
      const int* r = kCircle[pick(rng)];
      point[0] = Grid(ax + scale * r[0]);
      point[1] = Grid(ay + scale * r[1]);
    }
    q[3][0] = Nudged(q[3][0]);
    q[3][1] = Nudged(q[3][1]);
    const int circle = PredRefInCircle(q[0], q[1], q[2], q[3]);
    zeros[1] += circle == 0;
    disagreements += mth::InCircleSign(q[0], q[1], q[2], q[3]) != circle;
  }
  EXPECT_EQ(0, disagreements);
  EXPECT_GT(zeros[0], 1000);  // the exact cases were well represented
  EXPECT_GT(zeros[1], 1000);
}

TEST(Predicates, ExtremeMagnitudesStayExact) {
  // Cocircular integer points scaled to the float extremes (subnormal and huge).
  for (int scale : {-140, -60, 0, 60, 100}) {
    auto S = [scale](f64 v) { return static_cast<f64>(static_cast<f32>(std::ldexp(v, scale))); };
    const f64 a[2] = {S(5), S(0)}, b[2] = {S(0), S(5)}, c[2] = {S(-5), S(0)}, d[2] = {S(3), S(-4)};
    EXPECT_EQ(0, mth::InCircleSign(a, b, c, d)) << scale;
    const f64 inside[2] = {S(3), static_cast<f64>(std::nextafter(static_cast<f32>(S(-4)), 0.0f))};
    const f32 away = -std::numeric_limits<f32>::infinity();
    const f64 outside[2] = {S(3), static_cast<f64>(std::nextafter(static_cast<f32>(S(-4)), away))};
    EXPECT_EQ(1, mth::InCircleSign(a, b, c, inside)) << scale;
    EXPECT_EQ(-1, mth::InCircleSign(a, b, c, outside)) << scale;
    EXPECT_EQ(-1, mth::InCircleSign(b, a, c, inside)) << scale;  // clockwise flips the sign
  }
  // A line through the origin with points of wildly different size.
  const f64 o[2] = {0, 0}, big[2] = {1e30f, 3e30f}, small[2] = {1e-30f, 3e-30f};
  const f32 bump = std::nextafter(3e-30f, 1.0f);
  const f64 above[2] = {1e-30f, bump};
  // With a at the origin the determinant is bx cy - by cx; float products are exact in doubles.
  const f64 p1 = big[0] * small[1], p2 = big[1] * small[0];
  EXPECT_EQ(p1 > p2 ? 1 : (p1 < p2 ? -1 : 0), mth::Orient2dSign(o, big, small));
  EXPECT_EQ(1, mth::Orient2dSign(o, big, above));
  EXPECT_EQ(-1, mth::Orient2dSign(big, o, above));
  // A tiny point just off a huge line or circle: in doubles its differences to the huge
  // points round to the huge values and the determinant to exactly 0.
  const f64 A = std::ldexp(1.0, 40), e = std::ldexp(1.0, -30);
  const f64 up[2] = {A, A}, down[2] = {-A, -A}, offLine[2] = {e, e + std::ldexp(e, -23)}, onLine[2] = {e, e};
  EXPECT_EQ(-1, mth::Orient2dSign(up, down, offLine));
  EXPECT_EQ(0, mth::Orient2dSign(up, down, onLine));
  const f64 east[2] = {A, 0}, north[2] = {0, A}, west[2] = {-A, 0}, south[2] = {0, -A}, nearSouth[2] = {e, -A};
  EXPECT_EQ(0, mth::InCircleSign(east, north, west, south));
  EXPECT_EQ(-1, mth::InCircleSign(east, north, west, nearSouth));
}

// ---- Triangulation --------------------------------------------------------------------

struct CdtMesh {
  s32 result = 0;
  std::vector<s32> triangles, neighbours;
  s32 Count() const { return static_cast<s32>(triangles.size() / 3); }
};

constexpr s32 kCdtUntouched = 777;

CdtMesh RunCdt(const std::vector<f64>& points, const std::vector<s32>& segments, const std::vector<f64>& holes = {},
         s32 capacity = -1) {
  const s32 n = static_cast<s32>(points.size() / 2);
  if (capacity < 0) capacity = std::max(0, 2 * n - 5);
  CdtMesh m;
  m.triangles.assign(3 * static_cast<size_t>(capacity) + 3, kCdtUntouched);  // one spare triangle: never written
  m.neighbours.assign(3 * static_cast<size_t>(capacity) + 3, kCdtUntouched);
  mth::TriangulationInput input;
  input.points = points.data();
  input.pointCount = n;
  input.segments = segments.data();
  input.segmentCount = static_cast<s32>(segments.size() / 2);
  input.holes = holes.data();
  input.holeCount = static_cast<s32>(holes.size() / 2);
  m.result = mth::TriangulateConstrained(input, m.triangles.data(), m.neighbours.data(), capacity);
  const size_t used = 3 * static_cast<size_t>(std::max(0, m.result));
  for (size_t i = used; i < m.triangles.size(); ++i) {
    EXPECT_EQ(kCdtUntouched, m.triangles[i]) << i;
    EXPECT_EQ(kCdtUntouched, m.neighbours[i]) << i;
  }
  m.triangles.resize(used);
  m.neighbours.resize(used);
  return m;
}

using CdtEdge = std::pair<s32, s32>;
CdtEdge CdtUndirected(s32 a, s32 b) { return a < b ? CdtEdge{a, b} : CdtEdge{b, a}; }

// Checks the constrained Delaunay properties and answers the covered area. Segments name
// points by number; a repeated point stands for its first equal.
f64 CheckCdt(const std::vector<f64>& points, const std::vector<s32>& segments, const CdtMesh& m) {
  const s32 n = static_cast<s32>(points.size() / 2);
  auto P = [&](s32 v) { return points.data() + 2 * v; };
  std::vector<s32> canonical(n);
  for (s32 v = 0; v < n; ++v) {
    canonical[v] = v;
    for (s32 u = 0; u < v; ++u) {
      if (P(u)[0] == P(v)[0] && P(u)[1] == P(v)[1]) {
        canonical[v] = u;
        break;
      }
    }
  }
  EXPECT_LE(m.Count(), 2 * n - 5);
  // Segment pieces: each segment split at the points lying on it.
  std::set<CdtEdge> pieces;
  for (size_t s = 0; s + 1 < segments.size(); s += 2) {
    const s32 a = canonical[segments[s]], b = canonical[segments[s + 1]];
    if (a == b) continue;
    std::vector<std::pair<f64, s32>> on{{0.0, a}, {1.0, b}};
    const f64 dx = P(b)[0] - P(a)[0], dy = P(b)[1] - P(a)[1];
    for (s32 v = 0; v < n; ++v) {
      if (canonical[v] != v || v == a || v == b || mth::Orient2dSign(P(a), P(b), P(v)) != 0) continue;
      const f64 t = ((P(v)[0] - P(a)[0]) * dx + (P(v)[1] - P(a)[1]) * dy) / (dx * dx + dy * dy);
      if (t > 0 && t < 1) on.push_back({t, v});
    }
    std::sort(on.begin(), on.end());
    for (size_t i = 0; i + 1 < on.size(); ++i) pieces.insert(CdtUndirected(on[i].second, on[i + 1].second));
  }
  std::map<CdtEdge, std::vector<std::pair<s32, s32>>> sides;  // edge -> (triangle, corner facing it)
  f64 area = 0;
  for (s32 t = 0; t < m.Count(); ++t) {
    const s32* c = &m.triangles[3 * t];
    for (s32 j = 0; j < 3; ++j) {
      EXPECT_TRUE(c[j] >= 0 && c[j] < n && canonical[c[j]] == c[j]) << "triangle " << t << " corner " << c[j];
      if (!(c[j] >= 0 && c[j] < n)) return 0;
    }
    EXPECT_EQ(1, mth::Orient2dSign(P(c[0]), P(c[1]), P(c[2]))) << "triangle " << t << " is not counter-clockwise";
    area += 0.5 * ((P(c[1])[0] - P(c[0])[0]) * (P(c[2])[1] - P(c[0])[1]) -
                   (P(c[1])[1] - P(c[0])[1]) * (P(c[2])[0] - P(c[0])[0]));
    for (s32 j = 0; j < 3; ++j) sides[CdtUndirected(c[(j + 1) % 3], c[(j + 2) % 3])].push_back({t, j});
  }
  for (const auto& [edge, list] : sides) {
    EXPECT_LE(list.size(), 2u) << edge.first << "-" << edge.second;
    if (list.size() == 1) {
      // The region's border: only segments bound it.
      EXPECT_TRUE(pieces.count(edge)) << "border edge " << edge.first << "-" << edge.second << " is no segment";
      EXPECT_EQ(-1, m.neighbours[3 * list[0].first + list[0].second]);
      continue;
    }
    const auto [t, j] = list[0];
    const auto [s, k] = list[1];
    EXPECT_EQ(s, m.neighbours[3 * t + j]);
    EXPECT_EQ(t, m.neighbours[3 * s + k]);
    if (!pieces.count(edge)) {
      const s32* c = &m.triangles[3 * t];
      EXPECT_LE(mth::InCircleSign(P(c[0]), P(c[1]), P(c[2]), P(m.triangles[3 * s + k])), 0)
          << "edge " << edge.first << "-" << edge.second << " is not locally Delaunay";
    }
  }
  for (const CdtEdge& piece : pieces) EXPECT_TRUE(sides.count(piece)) << piece.first << "-" << piece.second;
  return area;
}

const std::vector<f64> kCdtSquare = {0, 0, 1, 0, 1, 1, 0, 1};
const std::vector<s32> kCdtSquareSides = {0, 1, 1, 2, 2, 3, 3, 0};

TEST(Triangulate, SquareGivesTwoTrianglesWithOneNeighbourEach) {
  const CdtMesh m = RunCdt(kCdtSquare, kCdtSquareSides);
  ASSERT_EQ(2, m.result);
  EXPECT_DOUBLE_EQ(1.0, CheckCdt(kCdtSquare, kCdtSquareSides, m));
  for (s32 t = 0; t < 2; ++t) {
    std::multiset<s32> links(m.neighbours.begin() + 3 * t, m.neighbours.begin() + 3 * t + 3);
    EXPECT_EQ((std::multiset<s32>{-1, -1, 1 - t}), links);
  }
}

TEST(Triangulate, FreeCentrePointGivesFourTriangles) {
  std::vector<f64> points = kCdtSquare;
  points.insert(points.end(), {0.5, 0.5});
  const CdtMesh m = RunCdt(points, kCdtSquareSides);
  ASSERT_EQ(4, m.result);
  EXPECT_DOUBLE_EQ(1.0, CheckCdt(points, kCdtSquareSides, m));
  for (s32 t = 0; t < 4; ++t) {
    EXPECT_EQ(1, std::count(m.triangles.begin() + 3 * t, m.triangles.begin() + 3 * t + 3, 4));
  }
  // Both diagonals as segments cross at the centre point: each is split there.
  std::vector<s32> diagonals = kCdtSquareSides;
  diagonals.insert(diagonals.end(), {0, 2, 3, 1});
  const CdtMesh crossed = RunCdt(points, diagonals);
  ASSERT_EQ(4, crossed.result);
  EXPECT_DOUBLE_EQ(1.0, CheckCdt(points, diagonals, crossed));
}

TEST(Triangulate, WithoutSegmentsEveryTriangleIsExterior) {
  EXPECT_EQ(0, RunCdt(kCdtSquare, {}).result);
  // A segment that bounds nothing leaves nothing either.
  EXPECT_EQ(0, RunCdt(kCdtSquare, {0, 2}).result);
}

TEST(Triangulate, HolePointEmptiesItsRing) {
  // Outer square 0..3 (side 4), inner square 4..7 (side 2) and a hole point inside the inner one.
  const std::vector<f64> points = {0, 0, 4, 0, 4, 4, 0, 4, 1, 1, 3, 1, 3, 3, 1, 3};
  const std::vector<s32> segments = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4};
  const CdtMesh m = RunCdt(points, segments, {2, 2});
  ASSERT_EQ(8, m.result);
  EXPECT_DOUBLE_EQ(12.0, CheckCdt(points, segments, m));
  // Without the hole the inner square is filled too; a hole point outside the hull is ignored.
  const CdtMesh filled = RunCdt(points, segments, {9, 9});
  ASSERT_EQ(10, filled.result);
  EXPECT_DOUBLE_EQ(16.0, CheckCdt(points, segments, filled));
}

TEST(Triangulate, ConcaveRegionLosesItsNotch) {
  // An L shape: the hull triangle over the notch is exterior.
  const std::vector<f64> points = {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2};
  const std::vector<s32> segments = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 0};
  const CdtMesh m = RunCdt(points, segments);
  ASSERT_EQ(4, m.result);
  EXPECT_DOUBLE_EQ(3.0, CheckCdt(points, segments, m));
}

TEST(Triangulate, CrossingSegmentsNeedPointsAndWriteNothing) {
  std::vector<s32> segments = kCdtSquareSides;
  segments.insert(segments.end(), {0, 2, 1, 3});
  const CdtMesh m = RunCdt(kCdtSquare, segments);
  EXPECT_EQ(mth::kTriangulatePointsNeeded, m.result);  // Run checks that nothing was written
  // Segments crossing where no point is given.
  std::vector<f64> points = kCdtSquare;
  points.insert(points.end(), {0.25, 0.75, 0.75, 0.25});
  segments = kCdtSquareSides;
  segments.insert(segments.end(), {4, 5, 0, 2});
  EXPECT_EQ(mth::kTriangulatePointsNeeded, RunCdt(points, segments).result);
}

TEST(Triangulate, SegmentThroughAPointIsSplitAndRepeatsAreLeftOut) {
  // Point 4 lies on side 0-1; point 5 repeats point 2 and a side names it.
  const std::vector<f64> points = {0, 0, 2, 0, 2, 2, 0, 2, 1, 0, 2, 2, 1, 1.5};
  const std::vector<s32> segments = {0, 1, 1, 5, 2, 3, 3, 0, 0, 2};
  const CdtMesh m = RunCdt(points, segments);
  ASSERT_EQ(5, m.result);
  EXPECT_DOUBLE_EQ(4.0, CheckCdt(points, segments, m));
  EXPECT_EQ(0, std::count(m.triangles.begin(), m.triangles.end(), 5));
}

TEST(Triangulate, RefusedInputWritesNothing) {
  struct Case {
    const char* name;
    std::vector<f64> points;
    std::vector<s32> segments;
    s32 expected;
  };
  const f64 nan = std::numeric_limits<f64>::quiet_NaN();
  const std::vector<Case> cases = {
      {"two points", {0, 0, 1, 0}, {0, 1}, mth::kTriangulateInvalidInput},
      {"segment past the points", kCdtSquare, {0, 4}, mth::kTriangulateInvalidInput},
      {"negative point number", kCdtSquare, {-1, 2}, mth::kTriangulateInvalidInput},
      {"not a number", {0, 0, 1, 0, nan, 1}, {0, 1}, mth::kTriangulateInvalidInput},
      {"one line", {0, 0, 1, 1, 2, 2, 3, 3}, {0, 3}, 0},
      {"repeats of one line", {0, 0, 1, 1, 0, 0, 1, 1}, {0, 1}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, RunCdt(c.points, c.segments).result) << c.name;
  mth::TriangulationInput negative;
  negative.points = kCdtSquare.data();
  negative.pointCount = 4;
  negative.segmentCount = -1;
  EXPECT_EQ(mth::kTriangulateInvalidInput, mth::TriangulateConstrained(negative, nullptr, nullptr, 0));
  // Two triangles do not fit in room for one.
  EXPECT_EQ(mth::kTriangulateTooSmall, RunCdt(kCdtSquare, kCdtSquareSides, {}, 1).result);
}

// Every grid square and every quadruple on the circle is cocircular: the in-circle ties
// all go to the exact evaluation.
TEST(Triangulate, CocircularSetsStayConsistent) {
  std::vector<f64> grid;
  std::vector<s32> border;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) grid.insert(grid.end(), {static_cast<f64>(x), static_cast<f64>(y)});
  }
  for (int i = 0; i < 11; ++i) {
    border.insert(border.end(), {i, i + 1, 11 + 12 * i, 11 + 12 * (i + 1)});
    border.insert(border.end(), {143 - i, 142 - i, 132 - 12 * i, 120 - 12 * i});
  }
  const CdtMesh g = RunCdt(grid, border);
  ASSERT_EQ(2 * 11 * 11, g.result);
  EXPECT_DOUBLE_EQ(121.0, CheckCdt(grid, border, g));

  // The integer points on the circle of radius 65, joined in angle order.
  std::vector<std::pair<f64, std::pair<int, int>>> around;
  for (int x = -65; x <= 65; ++x) {
    for (int y = -65; y <= 65; ++y) {
      if (x * x + y * y == 65 * 65) around.push_back({std::atan2(y, x), {x, y}});
    }
  }
  std::sort(around.begin(), around.end());
  std::vector<f64> ring;
  std::vector<s32> sides;
  f64 area = 0;
  const s32 count = static_cast<s32>(around.size());
  for (s32 i = 0; i < count; ++i) {
    const auto [x, y] = around[i].second;
    const auto [nx, ny] = around[(i + 1) % count].second;
    ring.insert(ring.end(), {static_cast<f64>(x), static_cast<f64>(y)});
    sides.insert(sides.end(), {i, (i + 1) % count});
    area += 0.5 * (static_cast<f64>(x) * ny - static_cast<f64>(nx) * y);
  }
  ASSERT_GE(count, 30);
  const CdtMesh c = RunCdt(ring, sides);
  ASSERT_EQ(count - 2, c.result);
  EXPECT_NEAR(area, CheckCdt(ring, sides, c), 1e-9);
}

// Random points in a bounded square (some on a coarse grid, so many are cocircular or
// collinear), random segments that meet only at shared ends, and a few segments laid
// through lines of grid points (split there).
TEST(Triangulate, RandomInputsAreConstrainedDelaunay) {
  for (u32 seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const f64 side = 64;
    std::vector<f64> points = {0, 0, side, 0, side, side, 0, side};
    std::vector<s32> segments = kCdtSquareSides;
    const int count = 10 + static_cast<int>(rng() % 150);
    std::uniform_int_distribution<int> grid(1, 15);
    std::uniform_real_distribution<f32> free(0.5f, static_cast<f32>(side) - 0.5f);
    for (int i = 0; i < count; ++i) {
      if (rng() % 2) {
        points.insert(points.end(), {4.0 * grid(rng), 4.0 * grid(rng)});
      } else {
        points.insert(points.end(), {free(rng), free(rng)});
      }
    }
    const s32 n = static_cast<s32>(points.size() / 2);
    auto P = [&](s32 v) { return points.data() + 2 * v; };
    auto Meets = [&](s32 a, s32 b, s32 c, s32 d) {
      // Whether segments ab and cd share a point other than a common end.
      const bool sharedEnd = a == c || a == d || b == c || b == d;
      const s32 o1 = mth::Orient2dSign(P(a), P(b), P(c)), o2 = mth::Orient2dSign(P(a), P(b), P(d));
      const s32 o3 = mth::Orient2dSign(P(c), P(d), P(a)), o4 = mth::Orient2dSign(P(c), P(d), P(b));
      if (o1 == 0 && o2 == 0) {  // collinear: overlap test on the dominant axis
        const int axis = P(a)[0] != P(b)[0] ? 0 : 1;
        const f64 lo1 = std::min(P(a)[axis], P(b)[axis]), hi1 = std::max(P(a)[axis], P(b)[axis]);
        const f64 lo2 = std::min(P(c)[axis], P(d)[axis]), hi2 = std::max(P(c)[axis], P(d)[axis]);
        return sharedEnd ? (std::max(lo1, lo2) < std::min(hi1, hi2)) : (std::max(lo1, lo2) <= std::min(hi1, hi2));
      }
      if (sharedEnd) return false;
      return o1 * o2 <= 0 && o3 * o4 <= 0;
    };
    const int wanted = static_cast<int>(rng() % 40);
    for (int tries = 0; tries < 400 && static_cast<int>(segments.size() / 2) < wanted + 4; ++tries) {
      const s32 a = static_cast<s32>(4 + rng() % (n - 4)), b = static_cast<s32>(4 + rng() % (n - 4));
      if (P(a)[0] == P(b)[0] && P(a)[1] == P(b)[1]) continue;
      bool clear = true;
      for (size_t s = 0; s < segments.size() && clear; s += 2) clear = !Meets(a, b, segments[s], segments[s + 1]);
      if (clear) segments.insert(segments.end(), {a, b});
    }
    const CdtMesh m = RunCdt(points, segments);
    ASSERT_GT(m.result, 0) << "seed " << seed;
    EXPECT_NEAR(side * side, CheckCdt(points, segments, m), 1e-9) << "seed " << seed;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/math/hull.h"
#include "engine/base/math/polygon.h"
#include "helpers.h"

using mth::Vector3;

namespace {

struct Hull {
  std::vector<Vector3> vertices;
  std::vector<u16> indices, sizes;
  u16 vertexCount = 99, indexCount = 99, faceCount = 99;
};

Hull Build(const std::vector<Vector3>& points, u32 maxFaces = 32, u32 indexCapacity = 1000) {
  Hull h;
  h.vertices.resize(points.size());
  h.indices.resize(indexCapacity);
  h.sizes.resize(maxFaces);
  mth::BuildConvexHull(h.vertices.data(), &h.vertexCount, h.indices.data(), &h.indexCount, h.sizes.data(),
                       &h.faceCount, points.data(), static_cast<u16>(points.size()), maxFaces, indexCapacity);
  return h;
}

// Every face is planar and outward when its plane is built from vertices 0, 2, 1; every vertex lies inside
// every face plane.
void ExpectClosedConvex(const Hull& h) {
  u32 at = 0;
  for (u16 f = 0; f < h.faceCount; ++f) {
    const u16* face = &h.indices[at];
    mth::Plane plane;
    plane.FromPoints(h.vertices[face[0]], h.vertices[face[2]], h.vertices[face[1]]);
    for (u16 v = 0; v < h.vertexCount; ++v) EXPECT_LE(plane.Distance(h.vertices[v]), 1e-5f) << "face " << f;
    for (u16 i = 0; i < h.sizes[f]; ++i) EXPECT_NEAR(plane.Distance(h.vertices[face[i]]), 0.0f, 1e-5f);
    at += h.sizes[f];
  }
  EXPECT_EQ(at, h.indexCount);
  // Closed, with a consistent winding: every directed edge once, and its reverse once.
  std::set<std::pair<u16, u16>> edges;
  at = 0;
  for (u16 f = 0; f < h.faceCount; ++f) {
    for (u16 i = 0; i < h.sizes[f]; ++i)
      EXPECT_TRUE(edges.insert({h.indices[at + i], h.indices[at + (i + 1) % h.sizes[f]]}).second);
    at += h.sizes[f];
  }
  for (const auto& e : edges) EXPECT_EQ(edges.count({e.second, e.first}), 1u);
}

TEST(ConvexHull, Cube) {
  std::vector<Vector3> points;
  for (int i = 0; i < 8; ++i) points.push_back({f32(i & 1), f32((i >> 1) & 1), f32((i >> 2) & 1)});
  points.push_back({1.00002f, 1, 0.99999f});  // near-duplicates of corners
  points.push_back({0, 0.00003f, 1});
  points.push_back({0.5f, 0.5f, 0.5f});  // an inner point
  Hull h = Build(points);
  EXPECT_EQ(h.vertexCount, 8);
  ASSERT_EQ(h.faceCount, 6);
  EXPECT_EQ(h.indexCount, 24);
  for (u16 f = 0; f < 6; ++f) EXPECT_EQ(h.sizes[f], 4);
  ExpectClosedConvex(h);
}

TEST(ConvexHull, Tetrahedron) {
  Hull h = Build({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}});
  EXPECT_EQ(h.vertexCount, 4);
  ASSERT_EQ(h.faceCount, 4);
  EXPECT_EQ(h.indexCount, 12);
  for (u16 f = 0; f < 4; ++f) EXPECT_EQ(h.sizes[f], 3);
  ExpectClosedConvex(h);
}

TEST(ConvexHull, Limits) {
  // Three distinct points after welding: nothing.
  Hull h = Build({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.00005f, 0, 0}});
  EXPECT_EQ(h.vertexCount, 0);
  EXPECT_EQ(h.faceCount, 0);
  EXPECT_EQ(h.indexCount, 0);

  std::vector<Vector3> cube;
  for (int i = 0; i < 8; ++i) cube.push_back({f32(i & 1), f32((i >> 1) & 1), f32((i >> 2) & 1)});
  h = Build(cube, 2);
  EXPECT_EQ(h.faceCount, 2);
  EXPECT_EQ(h.indexCount, 8);

  h = Build(cube, 32, 10);  // only two faces' indices fit
  EXPECT_EQ(h.faceCount, 2);
  EXPECT_EQ(h.indexCount, 8);
}

TEST(ConvexHull, PointCloud) {
  // Points on a sphere and inside it: a closed convex hull of triangles and polygons.
  std::vector<Vector3> points;
  for (int i = 0; i < 40; ++i) {
    f32 z = -1.0f + (2.0f * f32(i) + 1.0f) / 40.0f, r = std::sqrt(1 - z * z), a = f32(i) * 2.3999632f;
    points.push_back({r * std::cos(a) * 3, r * std::sin(a) * 3, z * 3});
    points.push_back({r * std::cos(a), r * std::sin(a), z});
  }
  Hull h = Build(points, 200, 2000);
  EXPECT_EQ(h.vertexCount, 40);
  EXPECT_GT(h.faceCount, 20);
  ExpectClosedConvex(h);
}

}  // namespace

namespace {

// The reference: every plane through three of the points that has all points on one side is a supporting plane;
// the hull's surface is, plane by plane, the convex outline of the points in it.
struct Reference {
  double area = 0;
  std::vector<std::pair<std::array<double, 3>, double>> planes;  // outward unit normal, offset
};

using P3 = std::array<double, 3>;

P3 Sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 CrossD(const P3& a, const P3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double DotD(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double LengthD(const P3& a) { return std::sqrt(DotD(a, a)); }

// Area of the convex outline of points in a plane with unit normal n.
double OutlineArea(std::vector<P3> pts, const P3& n) {
  const P3 axis = std::fabs(n[0]) < 0.6 ? P3{1, 0, 0} : P3{0, 1, 0};
  P3 s = CrossD(n, axis);
  const double ls = LengthD(s);
  s = {s[0] / ls, s[1] / ls, s[2] / ls};
  const P3 t = CrossD(n, s);
  std::vector<std::pair<double, double>> q;
  for (const P3& p : pts) q.push_back({DotD(p, s), DotD(p, t)});
  std::sort(q.begin(), q.end());
  q.erase(std::unique(q.begin(), q.end()), q.end());
  if (q.size() < 3) return 0;
  auto cross = [](const auto& o, const auto& a, const auto& b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
  };
  std::vector<std::pair<double, double>> h(2 * q.size());
  size_t k = 0;
  for (size_t i = 0; i < q.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], q[i]) <= 0) --k;
    h[k++] = q[i];
  }
  for (size_t i = q.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && cross(h[k - 2], h[k - 1], q[i]) <= 0) --k;
    h[k++] = q[i];
  }
  double area = 0;
  for (size_t i = 0; i + 1 < k; ++i) area += h[i].first * h[i + 1].second - h[i + 1].first * h[i].second;
  return std::fabs(area) / 2;
}

Reference BruteForceHull(const std::vector<Vector3>& points, double eps) {
  std::vector<P3> p;
  for (const Vector3& v : points) p.push_back({v.x, v.y, v.z});
  Reference ref;
  std::set<std::vector<size_t>> known;
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      for (size_t k = j + 1; k < n; ++k) {
        P3 normal = CrossD(Sub(p[j], p[i]), Sub(p[k], p[i]));
        const double len = LengthD(normal);
        if (len < 1e-9) continue;
        normal = {normal[0] / len, normal[1] / len, normal[2] / len};
        double offset = DotD(normal, p[i]);
        bool above = false, below = false;
        for (size_t m = 0; m < n && !(above && below); ++m) {
          const double d = DotD(normal, p[m]) - offset;
          above |= d > eps;
          below |= d < -eps;
        }
        if (above && below) continue;
        if (above) {
          normal = {-normal[0], -normal[1], -normal[2]};
          offset = -offset;
        }
        // A plane is known by the points in it: nearly parallel planes through a sliver are two faces.
        std::vector<P3> in;
        std::vector<size_t> members;
        for (size_t m = 0; m < n; ++m)
          if (std::fabs(DotD(normal, p[m]) - offset) <= eps) in.push_back(p[m]), members.push_back(m);
        if (!known.insert(members).second) continue;
        ref.planes.push_back({normal, offset});
        ref.area += OutlineArea(in, normal);
      }
  return ref;
}

double HullArea(const Hull& h) {
  double area = 0;
  u32 at = 0;
  for (u16 f = 0; f < h.faceCount; ++f) {
    const P3 a = {h.vertices[h.indices[at]].x, h.vertices[h.indices[at]].y, h.vertices[h.indices[at]].z};
    P3 sum = {0, 0, 0};
    for (u16 i = 1; i + 1 < h.sizes[f]; ++i) {
      const Vector3 &b = h.vertices[h.indices[at + i]], &c = h.vertices[h.indices[at + i + 1]];
      const P3 cr = CrossD(Sub({b.x, b.y, b.z}, a), Sub({c.x, c.y, c.z}, a));
      sum = {sum[0] + cr[0], sum[1] + cr[1], sum[2] + cr[2]};
    }
    area += LengthD(sum) / 2;
    at += h.sizes[f];
  }
  return area;
}

// The points the hull is made of: each point unless it lies closer than 1e-4 to an earlier one.
std::vector<Vector3> Welded(const std::vector<Vector3>& points) {
  std::vector<Vector3> unique;
  for (const Vector3& p : points)
    if (std::none_of(unique.begin(), unique.end(), [&](const Vector3& q) { return mth::Length(p - q) < 1e-4f; }))
      unique.push_back(p);
  return unique;
}

// Each face convex (no corner turns against its outline) and no two faces in one plane: a plane of the hull is one
// face. Only for sets whose points lie exactly in the planes they belong to: copies moved by a little off a plane
// make true slivers a hair's breadth from it.
void ExpectConvexFacesInPlanesOfTheirOwn(const Hull& h) {
  std::vector<P3> normals;
  std::vector<double> offsets;
  u32 at = 0;
  for (u16 f = 0; f < h.faceCount; ++f) {
    P3 normal = {0, 0, 0}, centre = {0, 0, 0};
    const u16 m = h.sizes[f];
    auto point = [&](u16 i) {
      const Vector3& v = h.vertices[h.indices[at + i % m]];
      return P3{v.x, v.y, v.z};
    };
    for (u16 i = 0; i < m; ++i) {
      const P3 a = point(i), b = point(i + 1);
      normal = {normal[0] + (a[1] - b[1]) * (a[2] + b[2]), normal[1] + (a[2] - b[2]) * (a[0] + b[0]),
                normal[2] + (a[0] - b[0]) * (a[1] + b[1])};
      centre = {centre[0] + a[0] / m, centre[1] + a[1] / m, centre[2] + a[2] / m};
    }
    const double length = LengthD(normal);
    normal = {normal[0] / length, normal[1] / length, normal[2] / length};
    for (u16 i = 0; i < m; ++i) {
      const P3 a = point(i), b = point(i + 1), c = point(i + 2);
      EXPECT_GE(DotD(CrossD(Sub(b, a), Sub(c, b)), normal), -1e-9) << "face " << f << " turns back at a corner";
    }
    normals.push_back(normal);
    offsets.push_back(DotD(normal, centre));
    at += m;
  }
  at = 0;
  for (u16 g = 0; g < h.faceCount; ++g) {
    for (u16 f = 0; f < g; ++f) {
      if (DotD(normals[f], normals[g]) < 0.99999) continue;
      bool inPlane = true;
      for (u16 i = 0; i < h.sizes[g] && inPlane; ++i) {
        const Vector3& v = h.vertices[h.indices[at + i]];
        inPlane = std::fabs(DotD(normals[f], {v.x, v.y, v.z}) - offsets[f]) <= 1e-5;
      }
      EXPECT_FALSE(inPlane) << "faces " << f << " and " << g << " lie in one plane";
    }
    at += h.sizes[g];
  }
}

// Closed (every edge in exactly two faces, opposite ways), every point it is made of inside or on the hull, and
// the surface area equal to the true hull's.
void ExpectTrueHull(const std::vector<Vector3>& input, const char* kind, int round, bool exactPlanes = false) {
  SCOPED_TRACE(std::string(kind) + " " + std::to_string(round));
  Hull h = Build(input, 2000, 20000);
  const std::vector<Vector3> points = Welded(input);
  ASSERT_GT(h.faceCount, 3);
  ASSERT_LT(h.faceCount, 2000) << "ran to the face limit";
  std::map<std::pair<u16, u16>, int> edges;
  u32 at = 0;
  for (u16 f = 0; f < h.faceCount; ++f) {
    for (u16 i = 0; i < h.sizes[f]; ++i) ++edges[{h.indices[at + i], h.indices[at + (i + 1) % h.sizes[f]]}];
    at += h.sizes[f];
  }
  for (const auto& [e, count] : edges) {
    ASSERT_EQ(count, 1) << "edge " << e.first << "-" << e.second << " used twice the same way";
    ASSERT_EQ(edges.count({e.second, e.first}), 1u) << "edge " << e.first << "-" << e.second << " left open";
  }
  at = 0;
  for (u16 f = 0; f < h.faceCount; ++f) {
    // The face's plane fitted to all its corners (Newell's normal, in double): three corners a weld distance
    // apart would give a plane tilted by the rounding of their float coordinates alone.
    P3 normal = {0, 0, 0}, centre = {0, 0, 0};
    for (u16 i = 0; i < h.sizes[f]; ++i) {
      const Vector3 &a = h.vertices[h.indices[at + i]], &b = h.vertices[h.indices[at + (i + 1) % h.sizes[f]]];
      normal = {normal[0] + (double(a.y) - b.y) * (double(a.z) + b.z),
                normal[1] + (double(a.z) - b.z) * (double(a.x) + b.x),
                normal[2] + (double(a.x) - b.x) * (double(a.y) + b.y)};
      centre = {centre[0] + a.x, centre[1] + a.y, centre[2] + a.z};
    }
    const double length = LengthD(normal);
    ASSERT_GT(length, 0.0) << "face " << f << " has no area";
    normal = {-normal[0] / length, -normal[1] / length, -normal[2] / length};  // faces wind clockwise outside
    const double offset = DotD(normal, centre) / h.sizes[f];
    for (const Vector3& p : points)
      ASSERT_LE(DotD(normal, {p.x, p.y, p.z}) - offset, 1e-4) << "a point outside face " << f;
    at += h.sizes[f];
  }
  // In double precision a point off a plane by more than rounding is off it: copies moved by a little make true
  // slivers, which the reference must see as faces of their own.
  const Reference ref = BruteForceHull(points, 1e-12);
  EXPECT_NEAR(HullArea(h), ref.area, 1e-4 * ref.area) << "faces " << h.faceCount << " planes " << ref.planes.size()
                                                       << " points " << points.size();
  if (exactPlanes) ExpectConvexFacesInPlanesOfTheirOwn(h);
}

// Copies of some of the points, each moved by less than the merge distance in a random direction, shuffled in
// among them: whichever of a point and its copy comes first is kept.
std::vector<Vector3> WithNearDuplicates(std::vector<Vector3> points, size_t copies, std::mt19937& random) {
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f), length(0.05e-4f, 0.95e-4f);
  std::uniform_int_distribution<size_t> pick(0, points.size() - 1);
  for (size_t i = 0; i < copies; ++i) {
    Vector3 d;
    do d = {unit(random), unit(random), unit(random)};
    while (mth::Length(d) < 0.1f || mth::Length(d) > 1.0f);
    points.push_back(points[pick(random)] + mth::Normalize(d) * length(random));
  }
  std::shuffle(points.begin(), points.end(), random);
  return points;
}

// The long form of the property tests below (the ctest label "long") runs many more rounds.
bool LongForm() { return std::getenv("QEX_LONG_TESTS") != nullptr; }
int PropertyRounds(int rounds) { return LongForm() ? rounds * 20 : rounds; }

// A box of random size: the corners first, then points on the edges and on the faces, and inner points.
std::vector<Vector3> RandomBox(std::mt19937& random) {
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f), t(0.0f, 1.0f);
  std::vector<Vector3> box;
  const Vector3 size = {1.0f + unit(random) * 0.5f, 2.0f + unit(random), 0.5f + unit(random) * 0.25f};
  for (int i = 0; i < 8; ++i)
    box.push_back({i & 1 ? size.x : 0.0f, i & 2 ? size.y : 0.0f, i & 4 ? size.z : 0.0f});
  for (int i = 0; i < 6; ++i) {
    const int axis = i % 3;
    Vector3 p = {t(random) < 0.5f ? 0.0f : size.x, t(random) < 0.5f ? 0.0f : size.y,
                 t(random) < 0.5f ? 0.0f : size.z};
    (&p.x)[axis] = t(random) * (&size.x)[axis];  // on an edge
    box.push_back(p);
    Vector3 q = {t(random) * size.x, t(random) * size.y, t(random) * size.z};
    (&q.x)[axis] = i < 3 ? 0.0f : (&size.x)[axis];  // on a face
    box.push_back(q);
    box.push_back({t(random) * size.x, t(random) * size.y, t(random) * size.z});
  }
  return box;
}

TEST(ConvexHull, ClosedOnBoxesWithACornerCopyInsideTheMergeDistance) {
  // The corners alone, and with the points on edges and faces: one corner's copy, moved by 2.7e-5 (less than
  // the merge distance), comes before or after it.
  std::mt19937 random(2133);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> corner(0, 7);
  for (int round = 0; round < PropertyRounds(100); ++round) {
    std::vector<Vector3> box = RandomBox(random);
    if (round % 2) box.resize(8);
    const Vector3 moved = {unit(random), unit(random), unit(random)};
    const Vector3 copy = box[corner(random)] + mth::Normalize(moved) * 2.7e-5f;
    std::shuffle(box.begin(), box.end(), random);
    box.insert(box.begin() + round % (box.size() + 1), copy);
    ExpectTrueHull(box, "box with a corner copy", round);
  }
}

TEST(ConvexHull, ClosedOnRandomCloudsGridsAndBoxes) {
  std::mt19937 random(2132);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  for (int round = 0; round < PropertyRounds(150); ++round) {
    // General clouds: inside a ball, and on a sphere.
    std::vector<Vector3> cloud;
    const int count = 8 + round % 28;
    while (static_cast<int>(cloud.size()) < count) {
      const Vector3 p = {unit(random), unit(random), unit(random)};
      if (mth::Length(p) > 1.0f) continue;
      cloud.push_back(round % 2 ? mth::Normalize(p) * 2.0f : p * 2.0f);
    }
    ExpectTrueHull(cloud, "cloud", round);
    if (round % 3 == 0 || LongForm())
      ExpectTrueHull(WithNearDuplicates(cloud, 1 + round % 6, random), "cloud with near copies", round);

    // Grids: random subsets of a small lattice, many points on edges and faces.
    std::vector<Vector3> grid;
    const int side = 2 + round % 3;
    std::uniform_int_distribution<int> coin(0, 2);
    for (int x = 0; x <= side; ++x)
      for (int y = 0; y <= side; ++y)
        for (int z = 0; z <= side; ++z)
          if (coin(random) || round % 5 == 0) grid.push_back({f32(x) * 0.5f, f32(y) * 0.5f, f32(z) * 0.5f});
    if (grid.size() >= 8) {
      ExpectTrueHull(grid, "grid", round, true);
      if (round % 3 == 0 || LongForm())
        ExpectTrueHull(WithNearDuplicates(grid, 1 + round % 6, random), "grid with near copies", round);
    }

    std::vector<Vector3> box = RandomBox(random);
    if (round % 3 == 0 || LongForm())
      ExpectTrueHull(WithNearDuplicates(box, 1 + round % 6, random), "box with near copies", round);
    std::shuffle(box.begin(), box.end(), random);
    ExpectTrueHull(box, "box", round, true);
  }
}

}  // namespace


namespace {

// Turns p by angle about the unit axis, then moves it.
Vector3 TurnedAndMoved(const Vector3& p, const Vector3& axis, f32 angle, const Vector3& move) {
  const f32 c = std::cos(angle), s = std::sin(angle);
  return p * c + mth::Cross(axis, p) * s + axis * (mth::Dot(axis, p) * (1 - c)) + move;
}

TEST(ConvexHull, OneConvexFacePerPlaneOnBoxesWithPointsOnTheirFaces) {
  // Points on the faces and edges of a box, in any order: each side of the box is one convex face, its four
  // corners. The box lies along the axes (its points exactly in its planes), or is turned and moved (its points
  // off them by the rounding of their coordinates).
  std::mt19937 random(2134);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f), t(0.0f, 1.0f);
  for (int round = 0; round < PropertyRounds(1100); ++round) {
    std::vector<Vector3> box = RandomBox(random);
    if (round % 2) {
      Vector3 axis;
      do axis = {unit(random), unit(random), unit(random)};
      while (mth::Length(axis) < 0.1f || mth::Length(axis) > 1.0f);
      axis = mth::Normalize(axis);
      const f32 angle = t(random) * 3.0f;
      const Vector3 move = {unit(random) * 5, unit(random) * 5, unit(random) * 5};
      for (Vector3& p : box) p = TurnedAndMoved(p, axis, angle, move);
    }
    std::shuffle(box.begin(), box.end(), random);
    if (Welded(box).size() != box.size()) continue;  // a corner merged into a point near it: no box
    SCOPED_TRACE("box " + std::to_string(round));
    const Hull h = Build(box, 64, 1000);
    EXPECT_EQ(h.faceCount, 6);
    for (u16 f = 0; f < h.faceCount; ++f) EXPECT_EQ(h.sizes[f], 4);
    ExpectConvexFacesInPlanesOfTheirOwn(h);
    if (HasFailure()) break;
  }
}

}  // namespace

namespace {

TEST(ConvexHull, ACornerAfterThePointsOnTheFacesBesideItStaysOnTheHull) {
  // A turned box whose corner (0.018, 3.594, 4.232) comes after points on the faces beside it: their nearly flat
  // triangles spoil the corner's fan when it goes in.
  const std::vector<Vector3> box = {
      {1.35031009f, 4.04644442f, 2.19633865f}, {-0.0655016303f, 4.18013811f, 2.29793429f},
      {-0.0887174457f, 3.70162296f, 2.1540463f}, {0.819362283f, 3.50158381f, 2.91157913f},
      {0.691629827f, 3.09319186f, 4.0515461f}, {-0.00521572307f, 3.11588883f, 4.08849812f},
      {-0.0256215855f, 4.17883921f, 2.29581952f}, {1.43805408f, 3.54815125f, 4.15708351f},
      {0.207992911f, 3.85130811f, 3.34736729f}, {1.33133674f, 3.65537024f, 2.07874393f},
      {0.381525755f, 3.94011831f, 2.83638763f}, {0.419455558f, 3.55579948f, 2.81687689f},
      {1.35455251f, 4.13388538f, 2.22263193f}, {1.01569963f, 3.842278f, 2.14896274f},
      {1.10125542f, 3.17105341f, 4.0574398f}, {1.41483831f, 3.06963587f, 4.01319599f},
      {0.741709471f, 3.66001916f, 2.25652361f}, {0.00665046275f, 3.46080112f, 4.10041666f},
      {1.32996249f, 3.78443456f, 3.20819092f}, {0.532913387f, 3.72431397f, 3.09864044f},
      {-0.00630251318f, 3.12351203f, 4.06332111f}, {-0.00452829897f, 3.13005781f, 4.09275866f},
      {1.34850121f, 3.53496742f, 2.47638726f}, {0.0223326832f, 3.57268f, 2.56494331f},
      {1.38441873f, 3.60523152f, 3.11056161f}, {0.0180000961f, 3.59440398f, 4.23238611f},
  };
  ExpectTrueHull(box, "turned box", 0, true);
  const Hull h = Build(box, 64, 1000);
  EXPECT_EQ(h.faceCount, 6);
  EXPECT_EQ(h.vertexCount, 8);
}

}  // namespace

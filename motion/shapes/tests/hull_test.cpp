/*
 * Tests convex hulls from point cloud to stored shape. BuildConvexHull turns a cloud into vertices
 * and outward triangles, BuildHullFeatures merges those into faces and edges, and ConvexHullShape
 * answers support, containment, ray and mass queries on the result. Random inputs are judged by
 * properties that must hold for any hull, such as closed edges and Euler's formula, while
 * hand-made inputs pin exact counts, ties and thresholds. The last part writes a shape to chunks,
 * reads it back, and then damages single fields to see what the reader drops.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/material.h"

namespace {

using Motion::ConvexHullShape;
using Motion::HullResult;
using Motion::Vector4;
namespace HullBuild = Motion::HullBuild;

class MotionHulls : public RunningMotionLibrary {};

// Deletes through the base class, because ReadShape and Clone hand back plain Shape pointers.
struct HullShapeDeleter {
  void operator()(Motion::Shape* shape) const { delete shape; }
};
using HullShapePtr = std::unique_ptr<Motion::Shape, HullShapeDeleter>;

using Cloud = std::vector<f32>;

// The coordinates arrive by value, so a caller may pass elements of the same cloud even though
// push_back can move its storage.
void AddPoint(Cloud& cloud, f32 x, f32 y, f32 z) {
  cloud.push_back(x);
  cloud.push_back(y);
  cloud.push_back(z);
}

Cloud BoxCorners(f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1) {
  Cloud cloud;
  // The bits of i choose the side on each axis, x being the lowest. Corner 5 is binary 101 and
  // becomes (x1, y0, z1).
  for (u32 i = 0; i < 8; ++i) AddPoint(cloud, i & 1 ? x1 : x0, i & 2 ? y1 : y0, i & 4 ? z1 : z0);
  return cloud;
}

u32 PointCount(const Cloud& cloud) { return static_cast<u32>(cloud.size() / 3); }

// Returns one of the HullBuild codes and not a bool, so callers compare it with kBuilt. The
// tolerance is relative to the size of the cloud.
s32 Build(const Cloud& cloud, f32 tolerance, HullResult* result) {
  return Motion::BuildConvexHull(cloud.data(), PointCount(cloud), tolerance, result);
}

// The hull's triangles as directed edges; every one must have exactly one reverse.
void ExpectClosedAndOutward(const HullResult& hull) {
  // A multiset keeps repeats, so two triangles running along the same edge in the same direction
  // are caught; a plain set would merge them. The average of the vertices lies inside a solid
  // hull, which makes it a reference point for telling outward from inward.
  std::multiset<std::pair<u32, u32>> edges;
  f64 mid[3] = {};
  for (u32 v = 0; v < hull.vertices.count; ++v) {
    mid[0] += hull.vertices[v].x / hull.vertices.count;
    mid[1] += hull.vertices[v].y / hull.vertices.count;
    mid[2] += hull.vertices[v].z / hull.vertices.count;
  }
  for (u32 t = 0; t < hull.triangles.count; ++t) {
    const u16* c = hull.triangles[t].v;
    for (u32 k = 0; k < 3; ++k) {
      ASSERT_LT(c[k], hull.vertices.count);
      edges.insert({c[k], c[(k + 1) % 3]});
    }
    const Motion::HullPoint& p0 = hull.vertices[c[0]];
    const Motion::HullPoint& p1 = hull.vertices[c[1]];
    const Motion::HullPoint& p2 = hull.vertices[c[2]];
    const f64 a[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const f64 b[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    const f64 n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    // The normal follows from the corner order, and the vector leads from the inner point to the
    // triangle. A positive dot product means that the winding is counter-clockwise seen from
    // outside.
    EXPECT_GT(n[0] * (p0.x - mid[0]) + n[1] * (p0.y - mid[1]) + n[2] * (p0.z - mid[2]), 0.0) << "triangle " << t;
  }
  // Finding each directed edge once and its reverse once means that the surface has no holes and
  // that no edge is shared by more than two triangles.
  for (const auto& [from, to] : edges) {
    EXPECT_EQ(1u, edges.count({from, to})) << from << " " << to;
    EXPECT_EQ(1u, edges.count({to, from})) << from << " " << to;
  }
}

// Every input point lies inside every triangle's plane within the tolerance, measured
// where the builder measures: in the cloud's box normalised to the unit cube.
// Every input point lies inside every triangle's plane within the tolerance scaled back
// to input units (the builder measures in the cloud's box normalised to the unit cube,
// so a normalised distance is at most the box's largest side in input units).
void ExpectContainsCloud(const Cloud& cloud, const HullResult& hull, f32 tolerance) {
  // The largest side of the cloud's box turns the relative tolerance into input units. For a side
  // of 10 and a tolerance of 1e-4, a point may stick out by (1e-4 + 1e-5) * 10 = 1.1e-3.
  f64 largest = 0.0;
  for (u32 a = 0; a < 3; ++a) {
    f64 lo = cloud[a], hi = cloud[a];
    for (u32 i = 0; i < PointCount(cloud); ++i) {
      lo = std::min<f64>(lo, cloud[3 * i + a]);
      hi = std::max<f64>(hi, cloud[3 * i + a]);
    }
    largest = std::max(largest, hi - lo);
  }
  f64 worst = 0.0;
  for (u32 t = 0; t < hull.triangles.count; ++t) {
    f64 p[3][3];
    for (u32 k = 0; k < 3; ++k) {
      const Motion::HullPoint& q = hull.vertices[hull.triangles[t].v[k]];
      p[k][0] = q.x;
      p[k][1] = q.y;
      p[k][2] = q.z;
    }
    const f64 a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const f64 b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    f64 n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const f64 length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Dividing by the length makes the dot products below true distances, which the tolerance can
    // be compared with.
    for (f64& c : n) c /= length;
    for (u32 i = 0; i < PointCount(cloud); ++i) {
      const f32* q = &cloud[3 * i];
      worst = std::max(worst, n[0] * (q[0] - p[0][0]) + n[1] * (q[1] - p[0][1]) + n[2] * (q[2] - p[0][2]));
    }
  }
  // The added 1e-5 leaves room for rounding, which matters most for the cases with a tolerance of
  // zero.
  EXPECT_LE(worst, (tolerance + 1e-5) * largest);
}

TEST_F(MotionHulls, BuilderCases) {
  HullResult result;
  const Cloud box = BoxCorners(-1.0f, -2.0f, -3.0f, 1.0f, 2.0f, 3.0f);
  Cloud boxAndCentre = box;
  AddPoint(boxAndCentre, 0.0f, 0.0f, 0.0f);
  Cloud line;
  // The steps are multiples of 1/4, exact in f32, so the points are collinear to the last bit.
  for (u32 i = 0; i < 6; ++i) AddPoint(line, 0.5f * i, 1.0f + 0.25f * i, -2.0f + 0.75f * i);
  Cloud tilted;  // four points on the plane x + y + z = 1
  AddPoint(tilted, 1.0f, 0.0f, 0.0f);
  AddPoint(tilted, 0.0f, 1.0f, 0.0f);
  AddPoint(tilted, 0.0f, 0.0f, 1.0f);
  AddPoint(tilted, 0.5f, 0.5f, 0.0f);
  // The slab has eight distinct corners and an inner point but is ten times thinner than the
  // tolerance used below, so it has to be refused as flat even though its z values differ.
  Cloud thin = BoxCorners(0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1e-5f);
  AddPoint(thin, 0.5f, 0.5f, 0.5e-5f);
  Cloud nonFinite = box;
  // Index 4 is the y of the second point, and index 7 below is the y of the third. Comparisons
  // with NaN are false, so minimum, maximum and distance tests can pass over such a value without
  // noticing; it needs a check of its own.
  nonFinite[4] = std::numeric_limits<f32>::quiet_NaN();
  Cloud infinite = box;
  infinite[7] = std::numeric_limits<f32>::infinity();

  struct Case {
    const char* name;
    const Cloud* cloud;
    s32 code;
    u32 vertices;
    u32 triangles;
  };
  const Cloud three(box.begin(), box.begin() + 9);
  const std::vector<Case> cases = {
      {"box corners", &box, HullBuild::kBuilt, 8, 12},
      {"box corners and centre", &boxAndCentre, HullBuild::kBuilt, 8, 12},
      {"three points", &three, HullBuild::kTooFewPoints, 0, 0},
      {"four coplanar points", &tilted, HullBuild::kDegenerate, 0, 0},
      {"points on one line", &line, HullBuild::kCollinear, 0, 0},
      {"a cloud 1e-5 thick", &thin, HullBuild::kDegenerate, 0, 0},
      {"a NaN coordinate", &nonFinite, HullBuild::kDegenerate, 0, 0},
      {"an infinite coordinate", &infinite, HullBuild::kDegenerate, 0, 0},
  };
  // One result object serves all cases, so a refused build also has to clear what the previous one
  // left: after the box with 8 vertices, three points must give 0 and 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, Build(*c.cloud, 1e-4f, &result));
    EXPECT_EQ(c.vertices, result.vertices.count);
    EXPECT_EQ(c.triangles, result.triangles.count);
    if (c.code == HullBuild::kBuilt) ExpectClosedAndOutward(result);
  }

  // Output vertices are input points, copied bit for bit, in increasing input order.
  std::mt19937 random(5);
  std::uniform_real_distribution<f32> coordinate(-3.0f, 3.0f);
  Cloud cloud;
  // C++ leaves the evaluation order of the three draws open, so the cloud may differ between
  // compilers. The checks below hold for any cloud and count on no particular one.
  for (u32 i = 0; i < 200; ++i) AddPoint(cloud, coordinate(random), coordinate(random), 0.2f * coordinate(random));
  ASSERT_EQ(HullBuild::kBuilt, Build(cloud, 1e-4f, &result));
  // Starting at -1 lets input point 0 count as an increase. Strictly growing positions also rule
  // out that one input point is output twice.
  s64 previous = -1;
  for (u32 v = 0; v < result.vertices.count; ++v) {
    s64 found = -1;
    for (u32 i = 0; i < PointCount(cloud) && found < 0; ++i)
      if (std::memcmp(&cloud[3 * i], &result.vertices[v].x, 12) == 0) found = i;
    ASSERT_GE(found, 0) << v;
    EXPECT_GT(found, previous);
    previous = found;
  }

  // The tolerance is relative to the cloud: scaled by 1000 (integer coordinates, so that
  // the normalised points are the same bits) the hull is the same.
  std::uniform_int_distribution<s32> grid(-40, 40);
  Cloud integers;
  for (u32 i = 0; i < 300; ++i)
    AddPoint(integers, static_cast<f32>(grid(random)), static_cast<f32>(grid(random)), static_cast<f32>(grid(random)));
  // The coordinates reach 40,000 at most after scaling, and f32 holds whole numbers exactly up to
  // 2^24. This is why the comparisons below may be exact.
  Cloud scaled = integers;
  for (f32& c : scaled) c *= 1000.0f;
  HullResult large;
  ASSERT_EQ(HullBuild::kBuilt, Build(integers, 1e-3f, &result));
  ASSERT_EQ(HullBuild::kBuilt, Build(scaled, 1e-3f, &large));
  ASSERT_EQ(result.vertices.count, large.vertices.count);
  ASSERT_EQ(result.triangles.count, large.triangles.count);
  for (u32 v = 0; v < result.vertices.count; ++v) EXPECT_EQ(result.vertices[v].x * 1000.0f, large.vertices[v].x);
  // A triangle is three u16 indices, so 6 bytes. Equal bytes mean the same triangles in the same
  // order, not just the same surface.
  EXPECT_EQ(0, std::memcmp(result.triangles.data, large.triangles.data, 6u * result.triangles.count));
}

TEST_F(MotionHulls, BuilderInsertsOnlyPointsBeyondTheTolerance) {
  // The tetrahedron (0, x, y, z) and a point just outside its slanted face: the builder
  // makes the simplex of the four corners with that face as (y, z, x), so the point's
  // normalised distance from it is what the face's plane gives.
  Cloud cloud;
  AddPoint(cloud, 0.0f, 0.0f, 0.0f);
  AddPoint(cloud, 1.0f, 0.0f, 0.0f);
  AddPoint(cloud, 0.0f, 1.0f, 0.0f);
  AddPoint(cloud, 0.0f, 0.0f, 1.0f);
  // The slanted face lies on x + y + z = 1 and the coordinates of this point add up to 1.02, so it
  // stands about 0.02 / sqrt(3) = 0.0115 outside. The box of the cloud is already the unit cube.
  AddPoint(cloud, 0.34f, 0.34f, 0.34f);
  const f32* x = &cloud[3];
  const f32* y = &cloud[6];
  const f32* z = &cloud[9];
  const f32* p = &cloud[12];
  // The threshold is tested to the last bit, so this has to round as the builder does. Keep the
  // corner order y, z, x, the f32 type and the order of the sums; an equivalent formula could
  // differ by one step and turn the result round.
  const f32 a[3] = {z[0] - y[0], z[1] - y[1], z[2] - y[2]};
  const f32 b[3] = {x[0] - y[0], x[1] - y[1], x[2] - y[2]};
  f32 n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const f32 scale = 1.0f / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (f32& c : n) c *= scale;
  // The centroid is scaled by the f32 nearest to 1/3 instead of being divided by 3, which can
  // round differently.
  const f32 third = 0.33333334f;
  const f32 centroid[3] = {(y[0] + z[0] + x[0]) * third, (y[1] + z[1] + x[1]) * third, (y[2] + z[2] + x[2]) * third};
  const f32 offset = n[0] * centroid[0] + n[1] * centroid[1] + n[2] * centroid[2];
  const f32 distance = n[0] * p[0] + n[1] * p[1] + n[2] * p[2] - offset;
  ASSERT_GT(distance, 0.0f);

  HullResult result;
  // A point exactly at the tolerance is not inserted, so the comparison is strict. One f32 step
  // less and the same point becomes the fifth vertex, with 2 * 5 - 4 = 6 triangles.
  ASSERT_EQ(HullBuild::kBuilt, Build(cloud, distance, &result));
  EXPECT_EQ(4u, result.vertices.count);
  ASSERT_EQ(HullBuild::kBuilt, Build(cloud, std::nextafter(distance, 0.0f), &result));
  EXPECT_EQ(5u, result.vertices.count);
  EXPECT_EQ(6u, result.triangles.count);
}

TEST_F(MotionHulls, BuilderPropertiesOnRandomClouds) {
  std::mt19937 random(11);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  std::normal_distribution<f32> gauss(0.0f, 1.0f);
  auto sphere = [&](u32 n, f32 radius) {
    Cloud cloud;
    for (u32 i = 0; i < n; ++i) {
      f32 v[3] = {gauss(random), gauss(random), gauss(random)};
      const f32 length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // Dividing a Gaussian vector by its length spreads the points evenly over a sphere. Doubling
      // z stretches it to an ellipsoid, which is still strictly convex, so nearly every point is a
      // candidate for a vertex.
      AddPoint(cloud, radius * v[0] / length, radius * v[1] / length, 2.0f * radius * v[2] / length);
    }
    return cloud;
  };
  auto box = [&](u32 n) {
    Cloud cloud;
    for (u32 i = 0; i < n; ++i) AddPoint(cloud, 5.0f * unit(random), unit(random), 0.5f * unit(random));
    return cloud;
  };
  auto clusters = [&](u32 n) {
    Cloud cloud;
    for (u32 i = 0; i < n; ++i) {
      const u32 c = i % 5;
      // Five tight groups, each only 0.02 wide, at centres (0, -1, 0), (3, 2, 1), (6, -1, 1), (9,
      // 2, 0) and (12, -1, 1). Points in a group are nearly equal compared with the size of the
      // cloud, which gives very thin triangles.
      AddPoint(cloud, 3.0f * c + 0.01f * unit(random), (c & 1 ? 2.0f : -1.0f) + 0.01f * unit(random),
               (c * c % 3) + 0.01f * unit(random));
    }
    return cloud;
  };
  std::uniform_int_distribution<s32> step(-4, 4);
  // There are nine values on each axis, so repeated points and large coplanar sets are common.
  auto lattice = [&](u32 n) {  // many points on the hull's faces and edges
    Cloud cloud;
    for (u32 i = 0; i < n; ++i)
      AddPoint(cloud, static_cast<f32>(step(random)), static_cast<f32>(step(random)), 0.5f * static_cast<f32>(step(random)));
    return cloud;
  };
  auto withDuplicates = [&](Cloud cloud) {
    // The count is taken before the loop because AddPoint makes the cloud grow; reading it afresh
    // would go on copying the copies.
    const u32 n = PointCount(cloud);
    for (u32 i = 0; i < n; i += 3) AddPoint(cloud, cloud[3 * i], cloud[3 * i + 1], cloud[3 * i + 2]);
    return cloud;
  };
  struct Case {
    const char* name;
    Cloud cloud;
    f32 tolerance;
  };
  std::vector<Case> cases;
  // A new cloud is drawn for each tolerance, all from one generator, so adding or moving a case
  // changes the clouds of the cases after it. The 0.01 radius shows that the tolerance is
  // relative: an absolute 1e-2 would swallow much of that cloud.
  for (f32 tolerance : {0.0f, 1e-4f, 1e-2f}) {
    cases.push_back({"sphere", sphere(500, 2.0f), tolerance});
    cases.push_back({"box", box(800), tolerance});
    cases.push_back({"clusters", clusters(300), tolerance});
    cases.push_back({"sphere with duplicates", withDuplicates(sphere(300, 0.01f)), tolerance});
    cases.push_back({"box with duplicates", withDuplicates(box(300)), tolerance});
    for (u32 round = 0; round < 4; ++round) cases.push_back({"lattice", lattice(200), tolerance});
  }
  HullResult result;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << ", tolerance " << c.tolerance);
    ASSERT_EQ(HullBuild::kBuilt, Build(c.cloud, c.tolerance, &result));
    EXPECT_GE(result.vertices.count, 4u);
    // On a closed surface of triangles each edge belongs to two of them, so 3F = 2E. Put into V -
    // E + F = 2, this gives F = 2V - 4; a box has 8 vertices and 12 triangles.
    EXPECT_EQ(2u * result.vertices.count - 4u, result.triangles.count);
    ExpectClosedAndOutward(result);
    ExpectContainsCloud(c.cloud, result, c.tolerance);
  }
}

TEST_F(MotionHulls, BuilderRefusesWhatTheIndicesCannotHold) {
  HullResult result;
  Cloud many;
  std::mt19937 random(3);
  std::normal_distribution<f32> gauss(0.0f, 1.0f);
  // Most Gaussian points lie deep inside the hull, which itself needs few vertices. So it is the
  // number of input points that has to be refused here, not the size of the hull.
  for (u32 i = 0; i < 65536; ++i) AddPoint(many, gauss(random), gauss(random), gauss(random));
  EXPECT_EQ(HullBuild::kTooLarge, Build(many, 0.0f, &result));
  // 33,000 points on a sphere make about 66,000 triangles: past the 16-bit face indices.
  Cloud sphere;
  for (u32 i = 0; i < 33000; ++i) {
    const f32 v[3] = {gauss(random), gauss(random), gauss(random)};
    const f32 length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    AddPoint(sphere, v[0] / length, v[1] / length, v[2] / length);
  }
  // If all 33,000 points become vertices there are 2 * 33,000 - 4 = 65,996 triangles, more than
  // the 65,535 a u16 can hold. This only shows while the hull grows, yet the result must still
  // come back empty.
  EXPECT_EQ(HullBuild::kTooLarge, Build(sphere, 0.0f, &result));
  EXPECT_EQ(0u, result.vertices.count);
  EXPECT_EQ(0u, result.triangles.count);
  // With 20,000 points the count stays below 39,997 triangles. The same result object is used
  // again, so a refusal must not spoil the next build.
  sphere.resize(3 * 20000);
  ASSERT_EQ(HullBuild::kBuilt, Build(sphere, 0.0f, &result));
  EXPECT_EQ(2u * result.vertices.count - 4u, result.triangles.count);
}

// ---- Features ----

void ExpectFeatureInvariants(const Motion::ConvexHull& hull) {
  // Euler's formula over the vertices the faces use (a hull may keep a vertex inside a
  // flat side, which no face or edge names).
  std::set<u16> used(hull.faceVertexIndices, hull.faceVertexIndices + Motion::HullFeatureIndexCount(hull));
  // For a cube this is 8 - 12 + 6 = 2. Counting the vertices named by faces, and not vertexCount,
  // keeps the formula true when a vertex is left over inside a merged side.
  EXPECT_EQ(2, static_cast<s32>(used.size()) - hull.edgeCount + hull.faceCount);
  // Four readable bytes follow the last vertex inside the block.
  EXPECT_GE(reinterpret_cast<const char*>(hull.faces) - reinterpret_cast<const char*>(hull.vertices),
            12 * hull.vertexCount + 4);
  auto vertex = [&](u32 v) { return hull.vertices + 3 * v; };
  // Gives the place of a vertex within a face's loop, or -1 if the face does not use it. The edge
  // checks rely on that place to find the next corner.
  auto position = [&](const Motion::HullFace& face, u32 v) -> s32 {
    for (u32 k = 0; k < face.vertexCount; ++k)
      if (hull.faceVertexIndices[face.firstIndex + k] == v) return static_cast<s32>(k);
    return -1;
  };
  for (u32 f = 0; f < hull.faceCount; ++f) {
    const Motion::HullFace& face = hull.faces[f];
    EXPECT_NEAR(1.0f, std::sqrt(face.normal[0] * face.normal[0] + face.normal[1] * face.normal[1] +
                                face.normal[2] * face.normal[2]),
                1e-5f);
    for (u32 v = 0; v < hull.vertexCount; ++v) {
      const f32* p = vertex(v);
      // The signed distance from the face plane, positive outside. No vertex may be clearly
      // outside, and the face's own corners must also not be clearly below it.
      const f32 d = face.normal[0] * p[0] + face.normal[1] * p[1] + face.normal[2] * p[2] - face.offset;
      // Merged faces keep their corners within 5e-4 of the plane through their mean.
      EXPECT_LE(d, 5e-4f) << "vertex " << v << " outside face " << f;
      if (position(face, v) >= 0) {
        EXPECT_GE(d, -5e-4f) << "vertex " << v << " off face " << f;
      }
    }
  }
  for (u32 f = 0; f < hull.faceCount; ++f) {
    // IsConvexPolygon takes an IndexArray, so the slice of the shared index list that belongs to
    // this face is copied into one first.
    Motion::IndexArray loop;
    for (u32 k = 0; k < hull.faces[f].vertexCount; ++k)
      ASSERT_TRUE(loop.Append(hull.faceVertexIndices[hull.faces[f].firstIndex + k]));
    const f32 plane[4] = {hull.faces[f].normal[0], hull.faces[f].normal[1], hull.faces[f].normal[2], hull.faces[f].offset};
    EXPECT_TRUE(Motion::IsConvexPolygon(loop, hull.vertices, plane)) << "face " << f;
    loop.Free();
  }
  for (u32 e = 0; e < hull.edgeCount; ++e) {
    const Motion::HullEdge& edge = hull.edges[e];
    EXPECT_NE(edge.face0, edge.face1) << "edge " << e;
    const Motion::HullFace& f0 = hull.faces[edge.face0];
    const Motion::HullFace& f1 = hull.faces[edge.face1];
    // vertex0 -> vertex1 in face0's loop, the other way round in face1's.
    const s32 a0 = position(f0, edge.vertex0);
    const s32 b1 = position(f1, edge.vertex1);
    ASSERT_GE(a0, 0);
    ASSERT_GE(b1, 0);
    // The modulo joins the last corner to the first, as an edge may be the closing one of the
    // loop. Opposite directions in the two faces follow from both being wound outward.
    EXPECT_EQ(edge.vertex1, hull.faceVertexIndices[f0.firstIndex + (a0 + 1) % f0.vertexCount]) << "edge " << e;
    EXPECT_EQ(edge.vertex0, hull.faceVertexIndices[f1.firstIndex + (b1 + 1) % f1.vertexCount]) << "edge " << e;
    // normal(face0) x (vertex0 - vertex1) leads away from face0, toward face1's side.
    const f32* p0 = vertex(edge.vertex0);
    const f32* p1 = vertex(edge.vertex1);
    // Take a top face with normal +z and the edge from (0, 0) to (1, 0): d is (-1, 0, 0) and the
    // product is (0, -1, 0), which points out of a face lying at y > 0. Swapping the two vertices
    // would turn the vector inward, so edge tests depend on this order.
    const f32 d[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
    const f32* n = f0.normal;
    const f32 away[3] = {n[1] * d[2] - n[2] * d[1], n[2] * d[0] - n[0] * d[2], n[0] * d[1] - n[1] * d[0]};
    f32 centre[3] = {};
    for (u32 k = 0; k < f0.vertexCount; ++k)
      for (u32 i = 0; i < 3; ++i) centre[i] += vertex(hull.faceVertexIndices[f0.firstIndex + k])[i] / f0.vertexCount;
    // The centre of the corners lies inside the convex face, so seen from the edge it must be on
    // the side opposite to the outward vector.
    EXPECT_LT(away[0] * (centre[0] - p0[0]) + away[1] * (centre[1] - p0[1]) + away[2] * (centre[2] - p0[2]), 0.0f)
        << "edge " << e;
  }
}

TEST_F(MotionHulls, FeaturesMergeCoplanarTrianglesIntoLoops) {
  HullResult result;
  ASSERT_EQ(HullBuild::kBuilt, Build(BoxCorners(-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f), 1e-4f, &result));
  // Vertices and triangles are passed as flat arrays, starting at the first member of the first
  // element. The last argument counts triangles here, whereas the ConvexHullShape constructor
  // takes the number of indices.
  Motion::ConvexHull* cube =
      Motion::BuildHullFeatures(&result.vertices[0].x, result.vertices.count, result.triangles[0].v, result.triangles.count);
  ASSERT_NE(nullptr, cube);
  EXPECT_EQ(8, cube->vertexCount);
  EXPECT_EQ(6, cube->faceCount);
  EXPECT_EQ(12, cube->edgeCount);
  // Two triangles a side merge into one quad, 12 into 6. The cube reaches from -1 to 1, so each
  // face plane is 1 from the origin.
  for (u32 f = 0; f < cube->faceCount; ++f) {
    EXPECT_EQ(4, cube->faces[f].vertexCount);
    EXPECT_NEAR(1.0f, cube->faces[f].offset, 1e-6f);
  }
  EXPECT_EQ(0, std::memcmp(cube->vertices, result.vertices.data, 12 * 8));
  ExpectFeatureInvariants(*cube);
  Motion::FreeHullFeatures(cube);

  std::mt19937 random(21);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<s32> grid(-3, 3);
  for (u32 round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Cloud cloud;
    for (u32 i = 0; i < 150; ++i) {
      if (round % 2)  // lattice points: many coplanar triangles to merge
        AddPoint(cloud, static_cast<f32>(grid(random)), static_cast<f32>(grid(random)), static_cast<f32>(grid(random)));
      else
        AddPoint(cloud, unit(random), 2.0f * unit(random), unit(random));
    }
    ASSERT_EQ(HullBuild::kBuilt, Build(cloud, 1e-4f, &result));
    Motion::ConvexHull* hull = Motion::BuildHullFeatures(&result.vertices[0].x, result.vertices.count,
                                                         result.triangles[0].v, result.triangles.count);
    ASSERT_NE(nullptr, hull);
    // Only lattice clouds are sure to have coplanar neighbours; in the even rounds it is possible
    // that nothing merges.
    if (round % 2) {
      EXPECT_LT(hull->faceCount, result.triangles.count);
    }
    ExpectFeatureInvariants(*hull);
    Motion::FreeHullFeatures(hull);
  }
}

// Faces merged out of triangles whose normals are 0.05 rad apart or more stay apart, and a
// coplanar join that would make a concave loop is refused; every closed-hull edge names
// two faces and each shared triangle edge gives one record.
TEST_F(MotionHulls, FeatureMergeRule) {
  using Motion::FaceSet;
  // Two triangles over the edge 0 -> 1 along x: (0,0,0) (1,0,0) and apexes either side,
  // the second tilted about the x axis by the given angle.
  struct Case {
    const char* name;
    f32 angle;
    bool merged;
  };
  // The angles sit on both sides of the limit, with 0.0505 just past it so that rounding of the
  // normals cannot decide the case.
  for (const Case& c : {Case{"flat", 0.0f, true}, Case{"0.04 rad", 0.04f, true}, Case{"0.05 rad", 0.0505f, false},
                        Case{"0.2 rad", 0.2f, false}}) {
    SCOPED_TRACE(c.name);
    // Small triangles, so that the tilt keeps every vertex within 5e-4 of the joined plane
    // and the angle alone decides.
    const f32 s = 0.005f;
    // The second apex is turned about the shared x axis. At 0.04 rad it drops by 0.005 *
    // sin(0.04), about 2e-4, well under the 5e-4 allowed for distance.
    const f32 points[12] = {0, 0, 0, s, 0, 0, 0.5f * s, s, 0, 0.5f * s, -s * std::cos(c.angle), -s * std::sin(c.angle)};
    // The shared edge runs 0 -> 1 in the first triangle and 1 -> 0 in the second, as in a closed
    // surface; this is how the two are recognised as neighbours.
    const u16 triangles[6] = {0, 1, 2, 1, 0, 3};
    FaceSet set;
    Motion::PolyEdgeList edges;
    ASSERT_TRUE(set.FromTriangles(points, 4, triangles, 2));
    ASSERT_TRUE(Motion::CollectEdges(set, edges));
    // Three edges of the first triangle (the shared one once), two of the second; only the
    // shared edge names two faces.
    ASSERT_EQ(5u, edges.count);
    u32 shared = 0;
    // A border edge names its only face twice, so differing faces mark a shared edge.
    for (u32 i = 0; i < edges.count; ++i) shared += edges[i].face0 != edges[i].face1;
    EXPECT_EQ(1u, shared);
    ASSERT_TRUE(Motion::MergeCoplanarFaces(set, edges));
    EXPECT_EQ(c.merged ? 1u : 2u, set.faces.count);
    // Joining two loops drops the two shared corners once: 3 + 3 - 2 = 4. A refused join leaves
    // the first triangle as it was.
    EXPECT_EQ(c.merged ? 4u : 3u, set.faces[0].loop.count);
    set.Free();
    edges.Free();
  }

  // Coplanar but concave: the quad 0, 1, 3, 2 turns the wrong way at vertex 1.
  const f32 dent[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, -0.5f, 0};
  // Both triangles are counter-clockwise in the plane z = 0, so the angle between them is 0 and
  // only the shape of the joined loop can stop the merge. At vertex 1 the loop goes from (1, 0) to
  // (1, -0.5), whose cross product is -0.5: a right turn.
  const u16 dentTriangles[6] = {0, 1, 2, 2, 1, 3};
  FaceSet set;
  Motion::PolyEdgeList edges;
  ASSERT_TRUE(set.FromTriangles(dent, 4, dentTriangles, 2));
  ASSERT_TRUE(Motion::CollectEdges(set, edges));
  Motion::IndexArray joined;
  // The last two arguments name the shared edge as it runs in the first loop, 1 -> 2. The joined
  // loop starts at its end, follows the first face round to 1, and then adds the rest of the
  // second face, here vertex 3.
  ASSERT_TRUE(Motion::JoinFaceLoops(joined, set.faces[0].loop, set.faces[1].loop, 1, 2));
  ASSERT_EQ(4u, joined.count);
  EXPECT_EQ((std::vector<u16>{2, 0, 1, 3}), std::vector<u16>(joined.data, joined.data + 4));
  f32 plane[4];
  Motion::PolygonPlane(plane, joined, dent);
  // The plane normal still points to +z in spite of the dent, so the convexity test has a proper
  // side to compare the turns with.
  EXPECT_NEAR(1.0f, plane[2], 1e-6f);
  EXPECT_FALSE(Motion::IsConvexPolygon(joined, dent, plane));
  ASSERT_TRUE(Motion::MergeCoplanarFaces(set, edges));
  EXPECT_EQ(2u, set.faces.count) << "a concave join is refused";
  joined.Free();
  set.Free();
  edges.Free();
}

// ---- The shape ----

// The unit cube [0, 1]^3 as 8 vertices and 12 outward triangles.
const f32 kUnitCube[24] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
// Vertex x + 2y + 4z is the corner (x, y, z). The first triangle 0, 2, 1 goes along +y and then to
// +x, which gives the normal (0, 0, -1), outward from the bottom.
const u16 kUnitCubeTriangles[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

// The six planes of the box [lo, hi]^3: -x, +x, -y, +y, -z, +z.
void SetBoxPlanes(ConvexHullShape& shape, f32 lo, f32 hi) {
  // Emptying the list first lets the helper be called again on the same shape. The place of a
  // plane is 2 * axis, plus 1 for the high side, so plane 3 is +y; the ray cases below use these
  // numbers as features.
  shape.planes.count = 0;
  for (u32 axis = 0; axis < 3; ++axis) {
    for (f32 side : {-1.0f, 1.0f}) {
      Motion::HullPlane plane{};
      plane.normal[axis] = side;
      plane.point[axis] = side < 0 ? lo : hi;
      ASSERT_TRUE(shape.planes.Append(plane));
    }
  }
}

TEST_F(MotionHulls, SupportThroughTheGridAndTheScan) {
  // Eight vertices: the cube's corners, and vertex 3 repeated as 6.
  f32 points[24];
  std::memcpy(points, kUnitCube, sizeof(points));
  // The repeated vertex is kept as an entry of its own, so the shape still has 8 vertices and
  // indices keep their meaning.
  for (u32 i = 0; i < 3; ++i) points[18 + i] = points[9 + i];
  ConvexHullShape shape(points, 8, kUnitCubeTriangles, 36);
  ASSERT_EQ(8u, shape.VertexCount());

  struct Case {
    const char* name;
    bool grid;
    Vector4 direction;
    u32 vertex;
  };
  // In the list case vertex 4 would win along -y, with 0 against -1 for vertex 2, so answering 2
  // shows that the last flag ends the list. In the huge case squaring 3e38 overflows f32, so the
  // direction cannot be scaled by a plain sum of squares. In the scan, vertices 3, 6 and 7 tie and
  // the lowest index is kept.
  const std::vector<Case> cases = {
      {"+x on a grid of 4 lands in cell (3, 2, 2)", true, {1.0f, 0.0f, 0.0f, 0.0f}, 5},
      {"a first entry flagged last answers it alone", true, {0.0f, -1.0f, 0.0f, 0.0f}, 2},
      {"equal dot products keep the earlier entry", true, {0.0f, 0.0f, 1.0f, 0.0f}, 6},
      {"a zero direction answers vertex 0", true, {0.0f, 0.0f, 0.0f, 0.0f}, 0},
      {"a NaN direction answers vertex 0", true, {std::nanf(""), 1.0f, 0.0f, 0.0f}, 0},
      {"a huge direction still finds its cell", true, {3e38f, 0.0f, 0.0f, 0.0f}, 5},
      {"without grid words the first best vertex wins", false, {1.0f, 1.0f, 0.0f, 0.0f}, 3},
      {"the scan with a zero direction", false, {0.0f, 0.0f, 0.0f, 0.0f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty word list is what sends the query to the scan, so the grid of the previous case has
    // to go first.
    shape.gridWords.count = 0;
    shape.gridLists.count = 0;
    if (c.grid) {
      // Grid of 4: every cell names vertex 1, except cell (3, 2, 2) naming vertex 5,
      // cell (2, 0, 2) starting the list {2 (last), 4 (last)} and cell (2, 2, 3) the list
      // {6, 3 (last)} whose two vertices are equally far along +z.
      ASSERT_TRUE(shape.gridWords.SetCapacity(64));
      // A word holds a vertex index shifted left by one; a set low bit makes the rest a position
      // in gridLists instead. With every other cell naming vertex 1, a lookup in a wrong cell
      // shows up as answer 1. The zero and NaN directions must answer 0, so they cannot come from
      // a cell.
      for (u32 i = 0; i < 64; ++i) shape.gridWords[i] = 1u << 1;
      shape.gridWords.count = 64;
      auto cell = [](u32 x, u32 y, u32 z) { return (z * 4 + y) * 4 + x; };
      shape.gridWords[cell(3, 2, 2)] = 5u << 1;
      shape.gridWords[cell(2, 0, 2)] = (0u << 1) | 1;
      shape.gridWords[cell(2, 2, 3)] = (2u << 1) | 1;
      const u32 lists[4] = {(2u << 1) | 1, (4u << 1) | 1, 6u << 1, (3u << 1) | 1};
      ASSERT_TRUE(shape.gridLists.SetCapacity(4));
      std::memcpy(shape.gridLists.data, lists, sizeof(lists));
      shape.gridLists.count = 4;
      shape.gridSize = 4;
      shape.gridMaxIndex = 3;
      // The cells used here fit the mapping c * 2 + 2, capped at gridMaxIndex: for +x it gives 4,
      // capped to 3, and 2 for the two zero components, so cell (3, 2, 2).
      shape.gridHalf = 2.0f;
      // Vertex 6 moved up to tie with vertex 3 along +z.
      shape.vertices[6] = {1.0f, 1.0f, 1.0f};
      shape.vertices[3] = {1.0f, 0.0f, 1.0f};
    } else {
      // The grid cases have moved these two vertices, and the scan expects the corners as they
      // were.
      shape.vertices[6] = {points[18], points[19], points[20]};
      shape.vertices[3] = {points[9], points[10], points[11]};
    }
    EXPECT_EQ(c.vertex, shape.GetSupportVertex(&c.direction.x));
    Vector4 support;
    shape.Support(c.direction, &support);
    EXPECT_EQ(shape.vertices[c.vertex].x, support.x);
    EXPECT_EQ(shape.vertices[c.vertex].z, support.z);
    EXPECT_EQ(0.0f, support.w);
  }
  // A shape made for reading has no vertices yet, and the query must then write zeros. Starting
  // from ones proves that it writes at all.
  ConvexHullShape empty(ConvexHullShape::kForReading);
  Vector4 support = {1.0f, 1.0f, 1.0f, 1.0f};
  empty.Support(Vector4{1.0f, 0.0f, 0.0f, 0.0f}, &support);
  EXPECT_EQ(0.0f, support.x + support.y + support.z + support.w);
}

Motion::RayQuery HullRay(f32 ox, f32 oy, f32 oz, f32 dx, f32 dy, f32 dz, f32 length, u32 flags) {
  Motion::RayQuery query;
  query.flags = flags;
  // Scaling to unit length makes the expected distances plain coordinates, whatever direction a
  // case gives. The three components must not all be zero.
  const f32 norm = std::sqrt(dx * dx + dy * dy + dz * dz);
  const f32 o[3] = {ox, oy, oz};
  const f32 d[3] = {dx, dy, dz};
  for (u32 i = 0; i < 3; ++i) {
    query.ray.origin[i] = o[i];
    query.ray.direction[i] = d[i] / norm;
  }
  query.ray.length = length;
  return query;
}

TEST_F(MotionHulls, RaysClipAgainstThePlanes) {
  ConvexHullShape shape(kUnitCube, 8, kUnitCubeTriangles, 36);
  Motion::RayHitList hits;
  // Without planes: every point is inside, and only two-sided tests report.
  EXPECT_TRUE(shape.Contains(Vector4{5.0f, 5.0f, 5.0f, 0.0f}));
  EXPECT_TRUE(shape.RayTest(HullRay(-1, 0.5f, 0.5f, 1, 0, 0, 3, Motion::RayQuery::kTwoSided)));
  EXPECT_FALSE(shape.RayTest(HullRay(-1, 0.5f, 0.5f, 1, 0, 0, 3, 0)));
  EXPECT_FALSE(shape.RayCast(HullRay(-1, 0.5f, 0.5f, 1, 0, 0, 3, Motion::RayQuery::kTwoSided), hits));

  SetBoxPlanes(shape, 0.0f, 1.0f);
  // A point on the surface, here on two planes at once, counts as inside.
  EXPECT_TRUE(shape.Contains(Vector4{1.0f, 0.5f, 0.0f, 0.0f}));
  EXPECT_FALSE(shape.ContainsSimd(Vector4{1.01f, 0.5f, 0.5f, 0.0f}));
  const u32 two = Motion::RayQuery::kTwoSided;
  struct Case {
    const char* name;
    Motion::RayQuery query;
    std::vector<f32> distances;
    std::vector<s32> planes;
  };
  // From x = -1 the cube begins at distance 1, on plane 0, and ends at 2, on plane 1. Starting at
  // the centre only the exit is left, 0.5 away on plane 3, and a one-sided query ignores it. The
  // short ray goes down from z = 3 and stops at 1.5, above the cube.
  const std::vector<Case> cases = {
      {"from outside", HullRay(-1, 0.5f, 0.5f, 1, 0, 0, 3, 0), {1.0f}, {0}},
      {"through, two-sided", HullRay(-1, 0.5f, 0.5f, 1, 0, 0, 3, two), {1.0f, 2.0f}, {0, 1}},
      {"from inside, one-sided", HullRay(0.5f, 0.5f, 0.5f, 0, 1, 0, 3, 0), {}, {}},
      {"from inside, two-sided", HullRay(0.5f, 0.5f, 0.5f, 0, 1, 0, 3, two), {0.5f}, {3}},
      {"parallel to a face and outside it", HullRay(0.5f, 1.5f, -2, 0, 0, 1, 5, two), {}, {}},
      {"short of the hull", HullRay(0.5f, 0.5f, 3, 0, 0, -1, 1.5f, two), {}, {}},
      {"beside the hull", HullRay(-1, 2, 0.5f, 1, 0.2f, 0, 4, two), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!c.distances.empty(), shape.RayCast(c.query, hits));
    EXPECT_EQ(!c.distances.empty(), shape.RayTest(c.query));
    ASSERT_EQ(c.distances.size(), hits.count);
    for (u32 k = 0; k < hits.count; ++k) {
      EXPECT_NEAR(c.distances[k], hits[k].distance, 1e-6f);
      EXPECT_EQ(c.planes[k], hits[k].feature);
      // The normal is the plane's own, byte for byte, on the way out as well as in; it is not
      // turned against the ray.
      EXPECT_EQ(0, std::memcmp(shape.planes[c.planes[k]].normal, hits[k].normal, 12));
      EXPECT_EQ(shape.material, hits[k].material);
    }
  }
  // RayTest agrees with RayCast on rays that cross the surface or miss.
  std::mt19937 random(9);
  std::uniform_real_distribution<f32> coordinate(-2.0f, 3.0f);
  u32 hitCount = 0;
  for (u32 n = 0; n < 1000; ++n) {
    const Motion::RayQuery query = HullRay(coordinate(random), coordinate(random), coordinate(random), coordinate(random),
                                           coordinate(random), coordinate(random), 4.0f, n % 2 ? two : 0);
    const bool cast = shape.RayCast(query, hits);
    bool endsInside = true;
    for (u32 i = 0; i < 3; ++i) {
      const f32 end = query.ray.origin[i] + query.ray.direction[i] * query.ray.length;
      // True only if both ends are strictly inside. Such a segment crosses no plane, and there the
      // two calls may differ, as they did above without planes, so the agreement is not asked for.
      endsInside = endsInside && end > 0.0f && end < 1.0f && query.ray.origin[i] > 0.0f && query.ray.origin[i] < 1.0f;
    }
    if (!endsInside) {
      EXPECT_EQ(cast, shape.RayTest(query)) << n;
    }
    hitCount += cast;
  }
  // Guards the comparison itself: if all the rays missed, the two calls would agree without
  // testing anything.
  EXPECT_GT(hitCount, 20u);
}

// Volume, centre and second moments of the solid by tetrahedra from the vertex average.
void TetrahedralMass(const ConvexHullShape& shape, f64* volume, f64 centre[3], f64 inertia[3][3]) {
  const u32 n = shape.VertexCount();
  f64 a[3] = {};
  for (u32 v = 0; v < n; ++v) {
    a[0] += shape.vertices[v].x / n;
    a[1] += shape.vertices[v].y / n;
    a[2] += shape.vertices[v].z / n;
  }
  f64 moment[3][3] = {};
  f64 first[3] = {};
  *volume = 0.0;
  for (u32 t = 0; t < shape.triangles.count; ++t) {
    f64 p[4][3];
    for (u32 i = 0; i < 3; ++i) p[0][i] = a[i];
    for (u32 k = 0; k < 3; ++k) {
      const Motion::HullPoint& q = shape.vertices[shape.triangles[t].v[k]];
      p[k + 1][0] = q.x;
      p[k + 1][1] = q.y;
      p[k + 1][2] = q.z;
    }
    f64 e[3][3];
    for (u32 k = 0; k < 3; ++k)
      for (u32 i = 0; i < 3; ++i) e[k][i] = p[k + 1][i] - p[0][i];
    // The determinant of the three edges from the common apex is six times the signed volume of
    // the tetrahedron. With the apex inside and outward winding, each piece counts as positive.
    const f64 det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) - e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                    e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
    const f64 v = det / 6.0;
    *volume += v;
    f64 sum[3] = {};
    for (u32 k = 0; k < 4; ++k)
      for (u32 i = 0; i < 3; ++i) sum[i] += p[k][i];
    // The centroid of a tetrahedron is the mean of its four corners, weighted here by volume and
    // divided by the total at the end.
    for (u32 i = 0; i < 3; ++i) first[i] += v * sum[i] / 4.0;
    for (u32 i = 0; i < 3; ++i)
      for (u32 j = 0; j < 3; ++j) {
        // The integral of x_i * x_j over a tetrahedron is v / 20 times the product of the corner
        // sums plus the sum of the corner products. That is the value collected here, still about
        // the origin.
        f64 s = sum[i] * sum[j];
        for (u32 k = 0; k < 4; ++k) s += p[k][i] * p[k][j];
        moment[i][j] += v / 20.0 * s;
      }
  }
  for (u32 i = 0; i < 3; ++i) centre[i] = first[i] / *volume;
  f64 c[3][3];
  // Moves the second moments from the origin to the centre by subtracting volume * centre_i *
  // centre_j. Inertia then is the trace on the diagonal minus this matrix. For a unit cube each
  // moment is 1/12, so the diagonal is 3/12 - 1/12 = 1/6.
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) c[i][j] = moment[i][j] - *volume * centre[i] * centre[j];
  const f64 trace = c[0][0] + c[1][1] + c[2][2];
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) inertia[i][j] = (i == j ? trace : 0.0) - c[i][j];
}

TEST_F(MotionHulls, MassPropertiesFromTheTriangles) {
  u16 flipped[36];
  std::memcpy(flipped, kUnitCubeTriangles, sizeof(flipped));
  // Turns the third triangle, 4, 5, 6, into 4, 6, 5. The expected values stay the same for both
  // index lists, so the mass code may not rely on the winding it is given.
  std::swap(flipped[7], flipped[8]);  // one triangle wound inward
  for (const u16* triangles : {kUnitCubeTriangles, static_cast<const u16*>(flipped)}) {
    ConvexHullShape cube(kUnitCube, 8, triangles, 36);
    cube.ComputeMassProperties();
    EXPECT_NEAR(1.0f, cube.GetVolume(), 1e-6f);
    Vector4 centre;
    cube.GetCenter(&centre);
    for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(0.5f, centre[i], 1e-6f);
    Motion::Matrix33 inertia;
    cube.GetUnitInertia(&inertia);
    for (u32 i = 0; i < 3; ++i)
      for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(i == j ? 1.0f / 6.0f : 0.0f, inertia.At(i, j), 1e-6f) << i << j;
  }

  std::mt19937 random(17);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  HullResult result;
  for (u32 round = 0; round < 4; ++round) {
    Cloud cloud;
    // The cloud is centred near (2, 0, -1), away from the origin, so an error in moving the
    // inertia to the centre of mass would show.
    for (u32 i = 0; i < 60; ++i) AddPoint(cloud, 2.0f + unit(random), 3.0f * unit(random), 0.5f * unit(random) - 1.0f);
    ASSERT_EQ(HullBuild::kBuilt, Build(cloud, 1e-4f, &result));
    ConvexHullShape shape(&result.vertices[0].x, result.vertices.count, result.triangles[0].v,
                          3 * result.triangles.count);
    shape.ComputeMassProperties();
    f64 volume, centre[3], inertia[3][3];
    TetrahedralMass(shape, &volume, centre, inertia);
    EXPECT_NEAR(volume, shape.volume, 1e-4 * volume);
    for (u32 i = 0; i < 3; ++i) {
      EXPECT_NEAR(centre[i], shape.center[i], 1e-4);
      // Products of inertia can be close to zero, where a relative bound of their own would be too
      // tight, so all nine entries are measured against the first diagonal one. The reference is
      // not divided by the volume: unit inertia means density 1, not mass 1.
      for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(inertia[i][j], shape.unitInertia[i][j], 2e-3 * inertia[0][0]) << i << j;
    }
  }
}

// ---- Streams ----

void WriteHullStream(Motion::ChunkWriter& w, const ConvexHullShape& shape) {
  // Kind, user data and material come before the hull's own chunks. The kind has to be first, as
  // it tells the reader which shape to make.
  w.BeginChunk(0x1201);
  w.U16(5);
  w.EndChunk();
  w.BeginChunk(0x0301);
  w.U32(77);
  w.U32(0);
  w.EndChunk();
  w.BeginChunk(0x1202);
  w.Reference(Motion::TypeCode::kMaterial, 0);
  w.EndChunk();
  Motion::WriteConvexHullChunks(w, shape);
}

// The offset of the first chunk with the key in a stream.
u32 FindHullChunk(const std::vector<unsigned char>& bytes, u16 key) {
  // A chunk starts with a u16 key and has its u32 size at byte 4. The size includes the 8-byte
  // header, so adding it leads to the next chunk, and a payload begins at the returned offset plus
  // 8.
  for (u32 at = 0; at + 8 <= bytes.size();) {
    u16 k;
    u32 size;
    std::memcpy(&k, &bytes[at], 2);
    std::memcpy(&size, &bytes[at + 4], 4);
    if (k == key) return at;
    at += size;
  }
  ADD_FAILURE() << "no chunk " << key;
  return 0;
}

void ExpectSameFeatures(const Motion::ConvexHull& a, const Motion::ConvexHull& b) {
  // The counts are asserted first because the byte comparisons below take their lengths from one
  // side only.
  ASSERT_EQ(a.vertexCount, b.vertexCount);
  ASSERT_EQ(a.faceCount, b.faceCount);
  ASSERT_EQ(a.edgeCount, b.edgeCount);
  ASSERT_EQ(Motion::HullFeatureIndexCount(a), Motion::HullFeatureIndexCount(b));
  EXPECT_EQ(0, std::memcmp(a.vertices, b.vertices, 12u * a.vertexCount));
  EXPECT_EQ(0, std::memcmp(a.faces, b.faces, 20u * a.faceCount));
  EXPECT_EQ(0, std::memcmp(a.edges, b.edges, 8u * a.edgeCount));
  EXPECT_EQ(0, std::memcmp(a.faceVertexIndices, b.faceVertexIndices, 2u * Motion::HullFeatureIndexCount(a)));
}

// Compares geometry, mass, support grid, planes and features exactly. Kind, material and user data
// are left to the caller, since a clone is meant to differ in some of them.
void ExpectSameHull(const ConvexHullShape& a, const ConvexHullShape& b) {
  ASSERT_EQ(a.vertices.count, b.vertices.count);
  EXPECT_EQ(0, std::memcmp(a.vertices.data, b.vertices.data, 12u * a.vertices.count));
  ASSERT_EQ(a.triangles.count, b.triangles.count);
  EXPECT_EQ(0, std::memcmp(a.triangles.data, b.triangles.data, 6u * a.triangles.count));
  EXPECT_EQ(a.volume, b.volume);
  EXPECT_EQ(0, std::memcmp(a.center, b.center, sizeof(a.center)));
  EXPECT_EQ(0, std::memcmp(a.unitInertia, b.unitInertia, sizeof(a.unitInertia)));
  EXPECT_EQ(a.diameter, b.diameter);
  EXPECT_EQ(0, std::memcmp(a.localMin, b.localMin, sizeof(a.localMin)));
  EXPECT_EQ(0, std::memcmp(a.localMax, b.localMax, sizeof(a.localMax)));
  ASSERT_EQ(a.gridWords.count, b.gridWords.count);
  EXPECT_EQ(0, std::memcmp(a.gridWords.data, b.gridWords.data, 4u * a.gridWords.count));
  ASSERT_EQ(a.gridLists.count, b.gridLists.count);
  EXPECT_EQ(0, std::memcmp(a.gridLists.data, b.gridLists.data, 4u * a.gridLists.count));
  EXPECT_EQ(a.gridMaxIndex, b.gridMaxIndex);
  EXPECT_EQ(a.gridSize, b.gridSize);
  EXPECT_EQ(a.gridHalf, b.gridHalf);
  ASSERT_EQ(a.planes.count, b.planes.count);
  EXPECT_EQ(0, std::memcmp(a.planes.data, b.planes.data, 24u * a.planes.count));
  ASSERT_NE(nullptr, a.features);
  ASSERT_NE(nullptr, b.features);
  ExpectSameFeatures(*a.features, *b.features);
}

TEST_F(MotionHulls, ChunksRoundTripAndClonesRebuild) {
  Motion::Material* material = Motion::MaterialCreate("hull", 0.5f, 3, 0.0f);
  material->refCount.fetch_add(1);  // the test's hold
  HullResult result;
  std::mt19937 random(2);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  Cloud cloud;
  for (u32 i = 0; i < 40; ++i) AddPoint(cloud, unit(random), unit(random), unit(random));
  ASSERT_EQ(HullBuild::kBuilt, Build(cloud, 1e-4f, &result));
  ConvexHullShape source(&result.vertices[0].x, result.vertices.count, result.triangles[0].v,
                         3 * result.triangles.count);
  ASSERT_NE(nullptr, source.features);
  source.ComputeMassProperties();
  // A value set by hand, which neither the stream nor the clone could arrive at by computing it
  // again.
  source.diameter = 3.0f;
  for (u32 f = 0; f < source.features->faceCount; ++f) {
    Motion::HullPlane plane;
    std::memcpy(plane.normal, source.features->faces[f].normal, 12);
    // The first corner of a face lies on its plane, so it serves as the plane's point.
    const u16 v = source.features->faceVertexIndices[source.features->faces[f].firstIndex];
    std::memcpy(plane.point, &source.vertices[v].x, 12);
    ASSERT_TRUE(source.planes.Append(plane));
  }
  // A grid of 2: seven cells name vertices, the last one a list of three.
  ASSERT_TRUE(source.gridWords.SetCapacity(8));
  // Two cells a side make eight words. Word 7 is 1, a list flag with start 0, and the list reads
  // 4, 2, 1 with the last flag on the final entry. The largest index is n - 1 = 1 and the half is
  // n / 2 = 1; the damage cases below break these relations one at a time.
  for (u32 i = 0; i < 7; ++i) source.gridWords[i] = (i % source.VertexCount()) << 1;
  source.gridWords[7] = 1;
  source.gridWords.count = 8;
  for (u32 entry : {4u << 1, 2u << 1, (1u << 1) | 1}) ASSERT_TRUE(source.gridLists.Append(entry));
  source.gridMaxIndex = 1;
  source.gridSize = 2;
  source.gridHalf = 1.0f;

  Motion::ChunkWriter writer;
  WriteHullStream(writer, source);
  {
    Motion::ChunkReader reader(writer.Data(), writer.Size());
    reader.Register(material, Motion::TypeCode::kMaterial, material);
    HullShapePtr read(Motion::ReadShape(reader));
    ASSERT_NE(nullptr, read);
    EXPECT_FALSE(reader.failed);
    EXPECT_EQ(Motion::ShapeKind::kConvexHull, read->kind);
    EXPECT_TRUE(read->IsKindOf(5) && read->IsKindOf(1) && !read->IsKindOf(3));
    EXPECT_EQ(77u, read->userData);
    EXPECT_EQ(material, read->material);
    auto& hull = static_cast<ConvexHullShape&>(*read);
    ExpectSameHull(source, hull);

    HullShapePtr clone(hull.Clone());
    ASSERT_NE(nullptr, clone);
    auto& copy = static_cast<ConvexHullShape&>(*clone);
    EXPECT_EQ(material, copy.material);
    EXPECT_EQ(0u, copy.userData);
    ExpectSameHull(hull, copy);
    // Each shape must own its feature block, since both are destroyed at the end of this scope.
    EXPECT_NE(hull.features, copy.features);
    // The holds are those of the test, the shape read and its clone. Source was made without this
    // material and does not count.
    EXPECT_EQ(3, material->refCount.load());
  }
  EXPECT_EQ(1, material->refCount.load());

  // Damaged streams: each field that fails its check is dropped and the reader flagged.
  struct Damage {
    const char* name;
    std::function<void(ConvexHullShape&)> damage;
    std::function<void(const ConvexHullShape&)> check;
  };
  auto noGrid = [](const ConvexHullShape& s) {
    EXPECT_EQ(0u, s.gridWords.count);
    EXPECT_EQ(0u, s.gridSize);
  };
  // Each value is just wrong enough for its check: the lists have entries 0 to 2, so a list
  // starting at 3 is the first one outside, and face1 = faceCount is one past the last face.
  // Without a last entry a support query would walk off the end of the lists. A fault in one grid
  // field drops the grid as a whole.
  const std::vector<Damage> damages = {
      {"grid half that is not n / 2", [](ConvexHullShape& s) { s.gridHalf = 1.5f; }, noGrid},
      {"grid index that is not n - 1", [](ConvexHullShape& s) { s.gridMaxIndex = 2; }, noGrid},
      {"a word past the lists", [](ConvexHullShape& s) { s.gridWords[3] = (3u << 1) | 1; }, noGrid},
      {"a word naming no vertex", [](ConvexHullShape& s) { s.gridWords[3] = 200u << 1; }, noGrid},
      {"a list entry naming no vertex", [](ConvexHullShape& s) { s.gridLists[1] = 300u << 1; }, noGrid},
      {"lists without a last entry", [](ConvexHullShape& s) { s.gridLists[2] = 1u << 1; }, noGrid},
      {"a triangle naming no vertex", [](ConvexHullShape& s) { s.triangles[2].v[1] = 900; },
       [](const ConvexHullShape& s) { EXPECT_EQ(0u, s.triangles.count); }},
      {"a feature edge naming no face",
       [](ConvexHullShape& s) { s.features->edges[1].face1 = s.features->faceCount; },
       [](const ConvexHullShape& s) { EXPECT_EQ(nullptr, s.features); }},
      {"a face corner naming no vertex",
       [](ConvexHullShape& s) { s.features->faceVertexIndices[2] = s.features->vertexCount; },
       [](const ConvexHullShape& s) { EXPECT_EQ(nullptr, s.features); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    // The damage goes into a clone, so source stays whole for the next case. The writer stores the
    // fields as they are, which is how the bad value gets into the stream.
    HullShapePtr copy(source.Clone());
    ASSERT_NE(nullptr, copy);
    auto& damaged = static_cast<ConvexHullShape&>(*copy);
    d.damage(damaged);
    Motion::ChunkWriter w;
    WriteHullStream(w, damaged);
    Motion::ChunkReader reader(w.Data(), w.Size());
    reader.Register(material, Motion::TypeCode::kMaterial, material);
    HullShapePtr read(Motion::ReadShape(reader));
    ASSERT_NE(nullptr, read);
    EXPECT_TRUE(reader.failed);
    const auto& hull = static_cast<const ConvexHullShape&>(*read);
    d.check(hull);
    // Damage to one part must not cost the vertices, which the support query below still needs.
    EXPECT_EQ(source.VertexCount(), hull.VertexCount());
    Vector4 support;
    hull.Support(Vector4{0.3f, -0.2f, 0.9f, 0.0f}, &support);  // still answers, by the scan when the grid went
  }

  {
    // A feature face whose corners run past the index array drops the feature block.
    Motion::ChunkWriter w;
    WriteHullStream(w, source);
    std::vector<unsigned char> bytes = w.bytes;
    const u16 first = 0xFFF0;
    // Skips the 8-byte header and 18 bytes of the first 20-byte face record to reach its first
    // index. 0xFFF0 is 65,520, far past the corners this hull has.
    std::memcpy(&bytes[FindHullChunk(bytes, 0x140C) + 8 + 18], &first, 2);
    Motion::ChunkReader reader(bytes.data(), static_cast<u32>(bytes.size()));
    reader.Register(material, Motion::TypeCode::kMaterial, material);
    HullShapePtr read(Motion::ReadShape(reader));
    ASSERT_NE(nullptr, read);
    EXPECT_TRUE(reader.failed);
    EXPECT_EQ(nullptr, static_cast<const ConvexHullShape&>(*read).features);
  }
  // A grid larger than 1024 cells a side, or a plane count the stream cannot hold, is
  // refused from its header alone; without 0x1401 the reading stops.
  for (u32 patch : {0u, 1u, 2u}) {
    SCOPED_TRACE(patch);
    Motion::ChunkWriter w;
    WriteHullStream(w, source);
    std::vector<unsigned char> bytes = w.bytes;
    auto find = [&](u16 key) { return FindHullChunk(bytes, key); };
    if (patch == 0) {
      const u32 at = find(0x1407);
      const u32 size = 2048;
      // The grid size is the second u32 of the payload, after the header and 4 bytes. 2048 cells a
      // side would be 2^33 words, a number that no longer fits in 32 bits.
      std::memcpy(&bytes[at + 12], &size, 4);
    } else if (patch == 1) {
      const u32 at = find(0x1401);
      const u32 count = 70000;
      // The plane count is at byte 8 of the payload. At 24 bytes each, 70,000 planes would need
      // 1,680,000 bytes, which the stream does not have.
      std::memcpy(&bytes[at + 16], &count, 4);
    } else {
      const u32 at = find(0x1401);
      // Changes the low byte of the key, so the reader meets an unknown chunk where 0x1401 should
      // be. No counts are known then and the shape stays without vertices.
      bytes[at] = 0x99;
    }
    Motion::ChunkReader reader(bytes.data(), static_cast<u32>(bytes.size()));
    reader.Register(material, Motion::TypeCode::kMaterial, material);
    HullShapePtr read(Motion::ReadShape(reader));
    ASSERT_NE(nullptr, read);
    EXPECT_TRUE(reader.failed);
    const auto& hull = static_cast<const ConvexHullShape&>(*read);
    // The entries follow the patch numbers, so each round checks just the part that its change
    // should have removed.
    const u32 dropped[3] = {hull.gridWords.count, hull.planes.count, hull.vertices.count};
    EXPECT_EQ(0u, dropped[patch]);
  }
  material->Release();
}

}  // namespace

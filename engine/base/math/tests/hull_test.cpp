#include <gtest/gtest.h>

#include <set>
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

/*
 * Checks the points, index triples and counts of the cube, cone and sphere that an RX3_geometric
 * makes of itself. Each test takes an empty object from ShapesNew, calls a Make method and
 * compares the arrays: ShapesExpectCommon holds the totals and element fields,
 * ShapesExpectTriangle one triple. A further Make call on the same object must replace the earlier
 * shape, which is how other flags and counts are tried. The last test pins that rejected counts
 * leave a new object empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/memory/allocator.h"

namespace {

// The object is constructed by placement new in an allocator block, so a plain delete would not
// match the allocation; the pointer ends with Release instead.
struct ShapesDeleter {
  void operator()(RX3_geometric* g) const { g->Release(); }
};
using ShapesPtr = std::unique_ptr<RX3_geometric, ShapesDeleter>;

ShapesPtr ShapesNew() {
  void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
  return ShapesPtr(new (block) RX3_geometric());
}

// -25 is the complement of 24, so bits 8 (no normals) and 0x10 (compute normals) are both clear
// while the others are set. The shape then has one normal per point.
constexpr u32 kShapesLightFlags = static_cast<u32>(-25);

// The point triple of triangle t, and that every other triple is 0 except the normals, which
// copy the points.
void ShapesExpectTriangle(const RX3_geometric& g, u32 t, u32 a, u32 b, u32 c) {
  const RX3_GeometricTriangle& tri = g.GetElement(0)->triangles[t];
  EXPECT_EQ(tri.points[0], a) << "triangle " << t;
  EXPECT_EQ(tri.points[1], b) << "triangle " << t;
  EXPECT_EQ(tri.points[2], c) << "triangle " << t;
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_EQ(tri.normals[k], tri.points[k]);
    // The OR is 0 only when all three indices are, so one check covers them.
    EXPECT_EQ(tri.uv0[k] | tri.tangents[k] | tri.binormals[k], 0u);
  }
}

bool ShapesNear(const mth::Vector3& a, const mth::Vector3& b) {
  return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
}

// One element of material 0 without a second material, minimal format, no texture
// coordinates.
void ShapesExpectCommon(const RX3_geometric& g, u32 points, u32 triangles) {
  EXPECT_EQ(g.GetPointCount(), points);
  // A failed ASSERT leaves this helper but not the calling test; here it keeps GetElement(0) from
  // being read when there is no element.
  ASSERT_EQ(g.GetElementCount(), 1u);
  const RX3_GeometricElement& e = *g.GetElement(0);
  EXPECT_EQ(e.triangleCount, triangles);
  EXPECT_EQ(e.material, 0u);
  EXPECT_EQ(e.secondMaterial, 0xFFFFu);
  EXPECT_EQ(e.flags, 0u);
  EXPECT_EQ(g.GetFlags(), RX3_geometric::kMinimalFormat);
  EXPECT_EQ(g.GetUV0Count(), 0u);
  EXPECT_EQ(g.GetUV0(), nullptr);
  EXPECT_EQ(g.GetUV1(), nullptr);
  EXPECT_EQ(g.GetTangents(), nullptr);
  EXPECT_EQ(g.GetTriangleTree(), nullptr);
}

}  // namespace

TEST(RX3Shapes, CubeCornersAndTriangleOrder) {
  ShapesPtr g = ShapesNew();
  ASSERT_TRUE(g->MakeCube(2.0f, kShapesLightFlags));
  ShapesExpectCommon(*g, 8, 12);
  EXPECT_EQ(g->GetNormalCount(), 8u);
  EXPECT_NE(g->GetNormals(), nullptr);
  // The corner number is a bit pattern: bit 0 is x, bit 1 is z and bit 2 is y. Corner 5 = 4 + 1 is
  // therefore high in y and x and low in z.
  const mth::Vector3 corners[8] = {{-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1},
                                   {-1, 1, -1},  {1, 1, -1},  {-1, 1, 1},  {1, 1, 1}};
  for (u32 i = 0; i < 8; ++i) EXPECT_TRUE(ShapesNear(g->GetPoints()[i], corners[i])) << i;
  // Two triangles in a row share a diagonal and make one face, in the order y low, y high, z low,
  // x high, z high, x low.
  const u32 triangles[12][3] = {{0, 3, 2}, {3, 0, 1}, {4, 7, 5}, {7, 4, 6}, {0, 5, 1}, {5, 0, 4},
                                {1, 7, 3}, {7, 1, 5}, {3, 6, 2}, {6, 3, 7}, {2, 4, 0}, {4, 2, 6}};
  for (u32 t = 0; t < 12; ++t) ShapesExpectTriangle(*g, t, triangles[t][0], triangles[t][1], triangles[t][2]);
  mth::Bounds box;
  g->GetBoundingVolume()->GetLocalBounds(box);
  EXPECT_TRUE(ShapesNear(box.min, {-1, -1, -1}));
  EXPECT_TRUE(ShapesNear(box.max, {1, 1, 1}));
  // Flags 8 ask for no normals.
  ASSERT_TRUE(g->MakeCube(1.0f, 8));
  EXPECT_EQ(g->GetNormals(), nullptr);
  EXPECT_EQ(g->GetNormalCount(), 0u);
  EXPECT_TRUE(ShapesNear(g->GetPoints()[7], {0.5f, 0.5f, 0.5f}));
}

TEST(RX3Shapes, ConeSidesAndCaps) {
  ShapesPtr g = ShapesNew();
  ASSERT_TRUE(g->MakeCone(16, 1.0f, 1.0f, true, kShapesLightFlags));
  ShapesExpectCommon(*g, 18, 32);
  EXPECT_EQ(g->GetNormalCount(), 18u);
  const mth::Vector3* p = g->GetPoints();
  EXPECT_TRUE(ShapesNear(p[0], {0, 0, 0}));
  EXPECT_TRUE(ShapesNear(p[1], {1, 1, 0}));
  EXPECT_TRUE(ShapesNear(p[5], {0, 1, 1}));   // a quarter turn on
  EXPECT_TRUE(ShapesNear(p[9], {-1, 1, 0}));  // half a turn
  EXPECT_TRUE(ShapesNear(p[17], {0, 1, 0}));  // the cap centre
  // Side and cap of each segment are neighbours; the last segment closes on point 1.
  const u32 expected[][4] = {{0, 0, 1, 2}, {1, 17, 2, 1}, {2, 0, 2, 3}, {3, 17, 3, 2}, {30, 0, 16, 1}, {31, 17, 1, 16}};
  // Segment i gives side 2i as (0, i + 1, i + 2) and cap 2i + 1 as (17, i + 2, i + 1), so the two
  // wind opposite ways along the rim. For i = 15 the value 17 wraps to 1.
  for (const auto& e : expected) ShapesExpectTriangle(*g, e[0], e[1], e[2], e[3]);

  ASSERT_TRUE(g->MakeCone(16, 2.0f, 3.0f, false, kShapesLightFlags));
  // Without the cap there is no centre point and no interleaving: 1 + 16 points, and triangle t is
  // the side of segment t.
  ShapesExpectCommon(*g, 17, 16);
  ShapesExpectTriangle(*g, 1, 0, 2, 3);
  ShapesExpectTriangle(*g, 15, 0, 16, 1);
  EXPECT_TRUE(ShapesNear(g->GetPoints()[1], {2, 3, 0}));
}

TEST(RX3Shapes, SphereOrderAndNormals) {
  ShapesPtr g = ShapesNew();
  ASSERT_TRUE(g->MakeSphere(16, 10, 1.0f, kShapesLightFlags));
  // The 16 rings count both poles, so 14 rings of 10 points plus 2 make 142. The caps give 10
  // triangles each and the 13 bands 20 each: 280.
  ShapesExpectCommon(*g, 142, 280);
  const mth::Vector3* p = g->GetPoints();
  EXPECT_TRUE(ShapesNear(p[0], {0, 0, 1}));
  EXPECT_TRUE(ShapesNear(p[141], {0, 0, -1}));
  const f32 phi = 3.14159265f / 15.0f;
  EXPECT_TRUE(ShapesNear(p[1], {std::sin(phi), 0, std::cos(phi)}));
  const f32 theta = 2.0f * 3.14159265f / 10.0f;
  EXPECT_TRUE(ShapesNear(p[12], {std::cos(theta) * std::sin(2 * phi), std::sin(theta) * std::sin(2 * phi),
                                 std::cos(2 * phi)}));
  // Ring k point s is 10 (k - 1) + 1 + s; each neighbour step goes to s - 1 (mod 10).
  const u32 expected[][4] = {
      {0, 0, 10, 1},       {1, 0, 1, 2},       {9, 0, 9, 10},        // top cap
      {10, 1, 10, 20},     {11, 20, 11, 1},    {12, 2, 1, 11},       // rings 1 and 2
      {269, 139, 140, 130},                                          // last band triangle
      {270, 141, 131, 140}, {271, 141, 132, 131}, {279, 141, 140, 139}  // bottom cap
  };
  // The band below ring k starts at triangle 10 + 20 (k - 1), two per segment, which puts the
  // bottom cap at 10 + 13 * 20 = 270.
  for (const auto& e : expected) ShapesExpectTriangle(*g, e[0], e[1], e[2], e[3]);
  for (u32 i = 0; i < 142; ++i) EXPECT_NEAR(std::sqrt(mth::Dot(p[i], p[i])), 1.0f, 1e-5f) << i;

  // Bit 0x10 computes the normals: unit and pointing out.
  ASSERT_TRUE(g->MakeSphere(16, 10, 1.0f, 0x10));
  ASSERT_EQ(g->GetNormalCount(), 142u);
  for (u32 i = 0; i < 142; ++i) {
    const mth::Vector3 n = g->GetNormals()[i];
    EXPECT_NEAR(std::sqrt(mth::Dot(n, n)), 1.0f, 1e-4f) << i;
    // On a unit sphere the point is itself the outward direction, so the dot product is the cosine
    // between them. The bound is loose because the normals come from flat triangles.
    EXPECT_GT(mth::Dot(n, g->GetPoints()[i]), 0.9f) << i;
  }
  ASSERT_TRUE(g->MakeSphere(16, 10, 1.0f, 8));
  EXPECT_EQ(g->GetNormals(), nullptr);

  // Three rings: one ring between the poles, only the caps.
  ASSERT_TRUE(g->MakeSphere(3, 4, 2.0f, 8));
  // One ring of 4 and two poles make 6 points; with no bands the bottom cap starts at triangle 4.
  ShapesExpectCommon(*g, 6, 8);
  ShapesExpectTriangle(*g, 0, 0, 4, 1);
  ShapesExpectTriangle(*g, 4, 5, 1, 4);
  EXPECT_TRUE(ShapesNear(g->GetPoints()[1], {2, 0, 0}));
}

TEST(RX3Shapes, CountsOutsideTheDesignAnswerFalse) {
  const struct {
    const char* name;
    bool (*make)(RX3_geometric&);
  } cases[] = {
      {"cone of no segments", [](RX3_geometric& g) { return g.MakeCone(0, 1, 1, true, 0); }},
      {"sphere of two rings", [](RX3_geometric& g) { return g.MakeSphere(2, 8, 1, 0); }},
      {"sphere of no segments", [](RX3_geometric& g) { return g.MakeSphere(8, 0, 1, 0); }},
      {"sphere past 16-bit points", [](RX3_geometric& g) { return g.MakeSphere(1000, 1000, 1, 8); }},
  };
  for (const auto& c : cases) {
    ShapesPtr g = ShapesNew();
    // The large sphere would need 998 * 1000 + 2 = 998,002 points, far beyond what a 16-bit index
    // can name.
    EXPECT_FALSE(c.make(*g)) << c.name;
    EXPECT_EQ(g->GetPointCount(), 0u) << c.name;
    EXPECT_EQ(g->GetElementCount(), 0u) << c.name;
  }
}

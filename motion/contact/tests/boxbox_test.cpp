#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "motion/contact/agentcells.h"
#include "motion/contact/boxbox.h"
#include "motion/contact/hullpairs.h"
#include "motion/convex/convexdistance.h"
#include "motion/contact/tests/posefixture.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/convexhull.h"

namespace boxbox_test {

using contact_poses::At;
using contact_poses::Pose;
using contact_poses::V;
using contact_poses::World;

using Motion::ContactPoint;
using Motion::Transform;
using Motion::Vector4;

class MotionBoxBox : public RunningMotionLibrary {};


// Turned by a about x, then by b about y (world axes), placed at p.
Transform Turned(f32 a, f32 b, Vector4 p) {
  const Transform first = Pose(V(1, 0, 0), a, V(0, 0, 0)), second = Pose(V(0, 1, 0), b, p);
  Transform t;
  t.Compose(second, first);
  for (u32 i = 0; i < 3; ++i) t.rotation.Row(i).w = 0.0f;
  t.translation = p;
  return t;
}

ContactPoint Poison() {
  ContactPoint c;
  std::memset(&c, 0x5A, sizeof c);
  return c;
}
bool Untouched(const ContactPoint& c) {
  const ContactPoint p = Poison();
  return std::memcmp(&c, &p, sizeof c) == 0;
}

// The box point's local coordinates.
Vector4 Local(const Transform& t, const f32* p) {
  const f32 d[3] = {p[0] - t.translation.x, p[1] - t.translation.y, p[2] - t.translation.z};
  Vector4 l;
  for (u32 i = 0; i < 3; ++i) {
    const Vector4& r = t.rotation.Row(i);
    l[i] = r.x * d[0] + r.y * d[1] + r.z * d[2];
  }
  l.w = 0.0f;
  return l;
}
// How far the point lies outside the box (0 inside).
f32 OutsideBox(const Transform& t, const f32* half, const f32* p) {
  const Vector4 l = Local(t, p);
  f32 sum = 0.0f;
  for (u32 i = 0; i < 3; ++i) {
    const f32 out = std::fabs(l[i]) - half[i];
    if (out > 0.0f) sum += out * out;
  }
  return std::sqrt(sum);
}

constexpr f32 kUnit[3] = {0.5f, 0.5f, 0.5f};
// Two cubes crossed edge to edge: A turned 45 degrees about x (its top an edge along x),
// B turned 45 degrees about y (its bottom an edge along y), overlapping by gap < 0 along z.
Transform CrossedA() { return Turned(0.78539816f, 0.0f, V(0, 0, 0)); }
Transform CrossedB(f32 gap) { return Turned(0.0f, 0.78539816f, V(0, 0, 1.41421356f + gap)); }

TEST(MotionBoxBoxContacts, PartCases) {
  struct Case {
    const char* name;
    Transform b;
    u32 reduce, edges;
    s32 capacity;
    s32 expected;
  };
  const Case cases[] = {
      {"resting 0.01 deep", At(0, 0, 0.99f), 0, 0, 8, 4},
      {"resting, capacity 2", At(0, 0, 0.99f), 0, 0, 2, 2},
      {"resting, capacity 0", At(0, 0, 0.99f), 0, 1, 0, 0},
      {"touching exactly", At(0, 0, 1.0f), 1, 1, 8, 0},
      {"apart", At(0, 0, 1.01f), 0, 0, 8, 0},
      {"turned 45 degrees", Pose(V(0, 0, 1), 0.78539816f, V(0, 0, 0.99f)), 0, 0, 8, 8},
      {"turned 45 degrees, reduced", Pose(V(0, 0, 1), 0.78539816f, V(0, 0, 0.99f)), 1, 0, 8, 4},
      {"crossed edges, edge axes", CrossedB(-0.02f), 0, 1, 8, 1},
      {"crossed edges, edge axes, capacity 0", CrossedB(-0.02f), 0, 1, 0, 0},
  };
  const Transform a = At(0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContactPoint out[9];
    for (ContactPoint& p : out) p = Poison();
    const bool crossed = std::strncmp(c.name, "crossed", 7) == 0;
    const Transform ta = crossed ? CrossedA() : a;
    ASSERT_EQ(c.expected, Motion::BoxBoxContacts(out, c.capacity, ta, kUnit, c.b, kUnit, c.reduce, c.edges));
    for (s32 i = c.expected; i < 9; ++i) EXPECT_TRUE(Untouched(out[i])) << i;
    for (s32 i = 0; i < c.expected; ++i) {
      const ContactPoint& p = out[i];
      EXPECT_EQ(0xFFFF0000u, p.tag);
      EXPECT_NEAR(0.0f, p.normal[0], 1e-6f);
      EXPECT_NEAR(0.0f, p.normal[1], 1e-6f);
      EXPECT_NEAR(1.0f, p.normal[2], 1e-6f);
      if (crossed) {
        EXPECT_EQ(Motion::kBoxEdgeFeature, p.reserved);
        const f32 gap = c.b.translation.z - 1.41421356f;
        EXPECT_NEAR(gap, p.separation, 1e-5f);
        EXPECT_NEAR(0.70710678f, p.point0[2], 1e-5f);
        EXPECT_NEAR(0.70710678f + gap, p.point1[2], 1e-5f);
        for (u32 k = 0; k < 2; ++k) EXPECT_NEAR(0.0f, p.point0[k], 1e-5f) << k;
        continue;
      }
      EXPECT_NEAR(-0.01f, p.separation, 1e-6f);
      EXPECT_FLOAT_EQ(0.5f, p.point0[2]);  // on A's top face
      EXPECT_NEAR(0.49f, p.point1[2], 1e-6f);
      EXPECT_FLOAT_EQ(p.point0[0], p.point1[0]);
      EXPECT_FLOAT_EQ(p.point0[1], p.point1[1]);
      EXPECT_LE(std::fabs(p.point0[0]), 0.5f + 1e-6f);
      EXPECT_LE(std::fabs(p.point0[1]), 0.5f + 1e-6f);
      // B's -z face (5) against A's +z face (4); the corner is the one of B nearest the point.
      const u32 corner = p.reserved >> 24 & 0x7F;
      EXPECT_EQ(Motion::BoxCornerFeature(corner, 5, 4), p.reserved);
      EXPECT_GE(corner, 5u);
      if (c.b.rotation.r0.x == 1.0f) {
        const u32 expected[4] = {5, 6, 7, 8};
        EXPECT_EQ(expected[i], corner);
      }
    }
  }
  // Without the edge axes the crossed pose has no corner below a face: no contact (the
  // random pairs below meet poses where the face contacts stand in for the edge one).
  ContactPoint out[8];
  EXPECT_EQ(0, Motion::BoxBoxContacts(out, 8, CrossedA(), kUnit, CrossedB(-0.02f), kUnit, 0, 0));
}

TEST(MotionBoxBoxContacts, FaceSearchPrefersAAndSignsTheNormal) {
  Motion::BoxSatResult r;
  // Equal depth on A's z and B's z: A wins the near tie.
  ASSERT_FALSE(Motion::BoxFaceSeparation(&r, At(0, 0, 0), kUnit, At(0, 0, 0.99f), kUnit));
  EXPECT_EQ(2, r.axis);
  EXPECT_EQ(4, r.face);
  EXPECT_NEAR(-0.01f, r.separation, 1e-6f);
  // B much thinner along its own z, below A: B's axis is clearly shallower, so B is the
  // reference box; its normal is B's outward face normal toward A (+z, the + face).
  const f32 thin[3] = {2.0f, 2.0f, 0.1f};
  const Transform b = Pose(V(1, 0, 0), 0.3f, V(0, 0, -0.58f));
  const f32 small[3] = {0.5f, 0.5f, 0.5f};
  ASSERT_FALSE(Motion::BoxFaceSeparation(&r, At(0, 0, 0), small, b, thin));
  EXPECT_EQ(5, r.axis);
  EXPECT_EQ(4, r.face);
  EXPECT_NEAR(b.rotation.r2.y, r.normal[1], 1e-6f);
  EXPECT_NEAR(b.rotation.r2.z, r.normal[2], 1e-6f);
  ContactPoint out[8];
  const s32 n = Motion::BoxBoxContacts(out, 8, At(0, 0, 0), small, b, thin, 0, 0);
  ASSERT_GT(n, 0);
  for (s32 i = 0; i < n; ++i) {
    EXPECT_NEAR(-r.normal[2], out[i].normal[2], 1e-6f);  // from A toward B
    // The reference face is B's: point1 lies on it.
    EXPECT_NEAR(0.1f, Local(b, out[i].point1).z, 1e-5f);
    EXPECT_EQ(4u, out[i].reserved & 0xFFF);
  }
}

TEST(MotionBoxBoxContacts, OverlapsAlongTheFifteenAxes) {
  // Overlapping on every face axis but apart along the edge pair's axis (z).
  Motion::BoxSatResult r;
  EXPECT_FALSE(Motion::BoxFaceSeparation(&r, CrossedA(), kUnit, CrossedB(0.02f), kUnit));
  EXPECT_FALSE(Motion::BoxBoxOverlaps(CrossedA(), kUnit, CrossedB(0.02f), kUnit));
  EXPECT_TRUE(Motion::BoxBoxOverlaps(CrossedA(), kUnit, CrossedB(-0.02f), kUnit));
  // The edge search proves the same pose apart and takes no edge axis.
  Vector4 pa, pb, n;
  f32 s;
  EXPECT_TRUE(Motion::BoxEdgeSeparation(r, CrossedA(), kUnit, CrossedB(0.02f), kUnit, &pa, &pb, &n, &s));
  EXPECT_TRUE(Motion::BoxBoxOverlaps(At(0, 0, 0), kUnit, At(0, 0, 0.99f), kUnit));
  EXPECT_FALSE(Motion::BoxBoxOverlaps(At(0, 0, 0), kUnit, At(0, 0, 1.01f), kUnit));
}

// A convex hull shape with the box's corners.
std::unique_ptr<Motion::ConvexHullShape> BoxHullShape(const f32* half) {
  std::vector<f32> points;
  for (u32 i = 0; i < 8; ++i) {
    points.push_back(i & 1 ? half[0] : -half[0]);
    points.push_back(i & 2 ? half[1] : -half[1]);
    points.push_back(i & 4 ? half[2] : -half[2]);
  }
  Motion::HullResult built;
  if (Motion::BuildConvexHull(points.data(), 8, 1e-5f, &built) != Motion::HullBuild::kBuilt) return nullptr;
  return std::make_unique<Motion::ConvexHullShape>(&built.vertices[0].x, built.vertices.count, built.triangles[0].v,
                                                   3 * built.triangles.count);
}

TEST_F(MotionBoxBox, BoxAndHullAgainstHull) {
  const f32 large[3] = {2.0f, 2.0f, 0.5f};
  auto hull = BoxHullShape(large);
  auto cube = BoxHullShape(kUnit);
  ASSERT_TRUE(hull && hull->features && cube && cube->features);
  const Transform hullAt = At(0, 0, -0.99f);
  struct Case {
    const char* name;
    Transform a;
    u32 reduce, edges;
    s32 capacity;
    s32 expected;
  };
  const Case cases[] = {
      {"resting 0.01 deep", At(0, 0, 0), 1, 0, 8, 4},
      {"capacity 1", At(0, 0, 0), 1, 0, 1, 1},
      {"capacity 0", At(0, 0, 0), 1, 1, 0, 0},
      {"turned 45 degrees", Pose(V(0, 0, 1), 0.78539816f, V(0, 0, 0)), 0, 0, 8, 4},
      {"apart along a face axis", At(0, 0, 0.02f), 1, 1, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (u32 hullA = 0; hullA < 2; ++hullA) {
      ContactPoint out[9];
      for (ContactPoint& p : out) p = Poison();
      // The cube above the hull's top face as A, the hull as B.
      const s32 n = hullA ? Motion::HullHullContacts(out, c.capacity, c.a, *cube->features, hullAt, *hull->features,
                                                     c.reduce, c.edges)
                          : Motion::BoxHullContacts(out, c.capacity, c.a, kUnit, hullAt, *hull->features, c.reduce,
                                                    c.edges);
      ASSERT_EQ(c.expected, n) << hullA;
      for (s32 i = n; i < 9; ++i) EXPECT_TRUE(Untouched(out[i])) << i;
      for (s32 i = 0; i < n; ++i) {
        EXPECT_NEAR(-0.01f, out[i].separation, 1e-5f);
        EXPECT_EQ(0u, out[i].reserved);
        EXPECT_EQ(0xFFFF0000u, out[i].tag);
        EXPECT_NEAR(-1.0f, out[i].normal[2], 1e-6f);
      }
    }
  }
  // A cube turned 45 degrees lying on a hull cube's face: the clipped octagon.
  const Transform turned = Pose(V(0, 0, 1), 0.78539816f, V(0, 0, 0.99f));
  ContactPoint out[8];
  EXPECT_EQ(8, Motion::BoxHullContacts(out, 8, At(0, 0, 0), kUnit, turned, *cube->features, 0, 0));
  EXPECT_EQ(4, Motion::BoxHullContacts(out, 8, At(0, 0, 0), kUnit, turned, *cube->features, 1, 0));
  // Crossed edges: one edge contact with the edge axes only.
  EXPECT_EQ(1, Motion::BoxHullContacts(out, 8, CrossedA(), kUnit, CrossedB(-0.02f), *cube->features, 1, 1));
  EXPECT_NEAR(-0.02f * 0.02f, out[0].separation, 1e-6f);
  EXPECT_NE(1, Motion::BoxHullContacts(out, 8, CrossedA(), kUnit, CrossedB(-0.02f), *cube->features, 1, 0));
}

TEST_F(MotionBoxBox, AgentsReadTheOptionBytes) {
  Motion::BoxShape box(0.5f, 0.5f, 0.5f);
  auto cube = BoxHullShape(kUnit);
  ASSERT_TRUE(cube && cube->features);
  Motion::CollisionAgentMatrix matrix;
  matrix.Build();
  struct Case {
    const char* name;
    Transform a, b;
    u8 optionA, optionB;
    s32 expected;
  };
  const Transform turned = Pose(V(0, 0, 1), 0.78539816f, V(0, 0, 0.99f));
  const Case cases[] = {
      {"turned, reduced", At(0, 0, 0), turned, 1, 0, 4},
      {"turned", At(0, 0, 0), turned, 0, 0, 8},
      {"crossed, edge axes", CrossedA(), CrossedB(-0.02f), 1, 1, 1},
      {"crossed, face axes only", CrossedA(), CrossedB(-0.02f), 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (u32 hullB = 0; hullB < 2; ++hullB) {
      for (u32 hullA = 0; hullA <= hullB; ++hullA) {
        const Motion::Shape& a = hullA ? static_cast<const Motion::Shape&>(*cube) : box;
        const Motion::Shape& b = hullB ? static_cast<const Motion::Shape&>(*cube) : box;
        Motion::CollisionPair pair;
        pair.transformA = c.a;
        pair.transformB = c.b;
        pair.shapeA = &a;
        pair.shapeB = &b;
        pair.optionA = c.optionA;
        pair.optionB = c.optionB;
        Motion::CollisionAgent* agent = matrix.GetAgent(a, b);
        ASSERT_NE(nullptr, agent);
        EXPECT_TRUE(agent->Overlaps(pair));
        ContactPoint out[8];
        EXPECT_EQ(c.expected, agent->Collide(pair, out, 8)) << hullA << hullB;
        if (c.expected == 1) {
          EXPECT_EQ(hullB ? 0u : Motion::kBoxEdgeFeature, out[0].reserved);
        }
      }
    }
  }
}

TEST_F(MotionBoxBox, RandomPairsAgainstDistanceAndHull) {
  std::mt19937 random(250);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  u32 overlapping = 0, apart = 0, compared = 0, contacted = 0, edgeOrFace = 0;
  for (u32 round = 0; round < 400; ++round) {
    const f32 halfA[3] = {0.3f + 0.25f * (unit(random) + 1.0f), 0.3f + 0.25f * (unit(random) + 1.0f),
                          0.3f + 0.25f * (unit(random) + 1.0f)};
    const f32 halfB[3] = {0.3f + 0.25f * (unit(random) + 1.0f), 0.3f + 0.25f * (unit(random) + 1.0f),
                          0.3f + 0.25f * (unit(random) + 1.0f)};
    const Transform ta = Pose(V(unit(random), unit(random), unit(random) + 0.01f), 3.0f * unit(random),
                              V(unit(random), unit(random), unit(random)));
    const Transform tb = Pose(V(unit(random) + 0.01f, unit(random), unit(random)), 3.0f * unit(random),
                              V(1.5f * unit(random), 1.5f * unit(random), 1.5f * unit(random)));
    SCOPED_TRACE(round);
    Motion::ConvexBox ba, bb;
    ba.Set(ta, V(halfA[0], halfA[1], halfA[2]));
    bb.Set(tb, V(halfB[0], halfB[1], halfB[2]));
    Motion::ConvexDistanceResult r;
    Motion::ConvexDistanceBoxBox(&r, ba, bb, 16);
    const f32 d = r.distance.x;
    if (!(d > 0.0f && d < 1e-4f)) {
      (d == 0.0f ? overlapping : apart) += 1;
      ASSERT_EQ(d == 0.0f, Motion::BoxBoxOverlaps(ta, halfA, tb, halfB)) << d;
    }
    const f32 offset[3] = {tb.translation.x - ta.translation.x, tb.translation.y - ta.translation.y,
                           tb.translation.z - ta.translation.z};
    // Shallower than either box is thin: the penetrating point cannot have left the
    // other box through its far side.
    f32 minHalf = halfA[0];
    for (u32 k = 0; k < 3; ++k) minHalf = std::fmin(minHalf, std::fmin(halfA[k], halfB[k]));
    s32 faceCount = 0;
    for (u32 edges = 0; edges < 2; ++edges) {
      ContactPoint out[8];
      const s32 n = Motion::BoxBoxContacts(out, 8, ta, halfA, tb, halfB, 0, edges);
      if (n > 0) ++contacted;
      if (edges == 0) faceCount = n;
      if (edges && n == 1 && out[0].reserved == Motion::kBoxEdgeFeature && faceCount > 0) ++edgeOrFace;
      if (d > 1e-4f) {
        EXPECT_EQ(0, n);
      }
      f32 deepest = 0.0f;
      for (s32 i = 0; i < n; ++i) {
        const ContactPoint& c = out[i];
        const f32 length = std::sqrt(c.normal[0] * c.normal[0] + c.normal[1] * c.normal[1] + c.normal[2] * c.normal[2]);
        EXPECT_NEAR(1.0f, length, 1e-5f);
        EXPECT_GE(c.normal[0] * offset[0] + c.normal[1] * offset[1] + c.normal[2] * offset[2], 0.0f);
        EXPECT_LE(c.separation, 0.0f);
        if (!edges) {
          EXPECT_NE(0u, c.reserved & 0x80000000u);  // a corner's word, never the edge id
        }
        // Each point on its own box; the one that penetrates lies in both.
        EXPECT_LE(OutsideBox(ta, halfA, c.point0), 1e-4f);
        EXPECT_LE(OutsideBox(tb, halfB, c.point1), 1e-4f);
        if (-c.separation < minHalf) {
          EXPECT_LE(std::fmin(OutsideBox(tb, halfB, c.point0), OutsideBox(ta, halfA, c.point1)), 1e-4f)
              << "edges " << edges << " feature " << c.reserved;
        }
        deepest = std::fmin(deepest, c.separation);
      }
      if (edges || n == 0) continue;
      // The same pair with B as its hull: a face answer on the same normal has the same
      // deepest contact.
      auto hull = BoxHullShape(halfB);
      ASSERT_TRUE(hull && hull->features);
      ContactPoint viaHull[8];
      const s32 m = Motion::BoxHullContacts(viaHull, 8, ta, halfA, tb, *hull->features, 0, 0);
      if (m == 0 || std::fabs(viaHull[0].normal[0] * out[0].normal[0] + viaHull[0].normal[1] * out[0].normal[1] +
                              viaHull[0].normal[2] * out[0].normal[2]) < 0.99999f)
        continue;
      f32 deepestHull = 0.0f;
      for (s32 i = 0; i < m; ++i) deepestHull = std::fmin(deepestHull, viaHull[i].separation);
      EXPECT_NEAR(deepest, deepestHull, 1e-5f);
      ++compared;
    }
  }
  EXPECT_GT(overlapping, 40u);
  EXPECT_GT(apart, 40u);
  EXPECT_GT(contacted, 80u);
  EXPECT_GT(compared, 20u);
  EXPECT_GT(edgeOrFace, 5u);
}

}  // namespace boxbox_test

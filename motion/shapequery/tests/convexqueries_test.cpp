#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <random>
#include <type_traits>
#include <vector>

#include "motion/contact/faceclip.h"
#include "motion/convex/convexdistance.h"
#include "motion/convex/timeofimpact.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/castrecords.h"
#include "motion/shapes/contactpoint.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/hullfeatures.h"
#include "motion/shapes/primitives.h"

namespace {

using namespace Motion;

// A cast entry of one swept query shape, its query context pointing at it.
template <class Q>
struct QueryEntry {
  QueryEntry(f32 dx, f32 dy, f32 dz, f32 length, u32 flags = 0, u32 maxHits = 30) {
    Q shape;
    shape.direction[0] = dx;
    shape.direction[1] = dy;
    shape.direction[2] = dz;
    shape.length = length;
    ::new (static_cast<void*>(typed.shape)) Q(shape);
    typed.entry.options.words[0] = flags;
    typed.entry.limitWord = maxHits | CastEntry::kActive;
    context.entry = &typed.entry;
  }
  TypedCastEntry<Q> typed{};
  ShapeQuery context{};
};

ConvexPoint Point(f32 x, f32 y, f32 z) { return ConvexPoint{{x, y, z, 0}}; }
ConvexSegment Segment(f32 x0, f32 y0, f32 z0, f32 x1, f32 y1, f32 z1) {
  return ConvexSegment{{x0, y0, z0, 0}, {x1, y1, z1, 0}};
}
ConvexBox Box(f32 x, f32 y, f32 z, f32 h, f32 turnAboutZ = 0.0f) {
  const f32 c = std::cos(turnAboutZ), s = std::sin(turnAboutZ);
  return ConvexBox{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {x, y, z, 0}, {h, h, h, 0}};
}
Vector4 Splat(f32 v) {
  Vector4 out;
  out.Splat(v);
  return out;
}
void ExpectVector(const f32 actual[3], f32 x, f32 y, f32 z, f32 tolerance, const char* what) {
  EXPECT_NEAR(x, actual[0], tolerance) << what;
  EXPECT_NEAR(y, actual[1], tolerance) << what;
  EXPECT_NEAR(z, actual[2], tolerance) << what;
}

// The library over a counting allocator, without worker threads.
class MotionConvexQueries : public RunningMotionLibrary {
 protected:
  void SetUp() override {
    SetWorkerThreads(0, nullptr);
    RunningMotionLibrary::SetUp();
  }
};

TEST_F(MotionConvexQueries, SweepCases) {
  Material* material = reinterpret_cast<Material*>(0x40);
  const ConvexPoint target = Point(0, 0, 0);
  // Radius 1 swept 10 along +x toward a sphere of radius 1 six ahead.
  {
    QueryEntry<CastSphere> q(1, 0, 0, 10);
    SweepHitList hits;
    ASSERT_TRUE(q.context.SweepSphereVsSphere(target, 1.0f, material, Point(-6, 0, 0), 1.0f, &hits));
    ASSERT_EQ(1u, hits.count);
    EXPECT_NEAR(3.999f, hits[0].distance, 2e-3f);
    ExpectVector(hits[0].normal, -1, 0, 0, 1e-4f, "entry normal");
    ExpectVector(hits[0].point, -1, 0, 0, 1e-3f, "entry point");
    EXPECT_EQ(material, hits[0].material);
    EXPECT_EQ(-1, hits[0].index);
  }
  // With the exit flag: the entry hit, then the exit at 8.001 on the far side.
  {
    QueryEntry<CastSphere> q(1, 0, 0, 10, CastOptions::kExitHits);
    SweepHitList hits;
    ASSERT_TRUE(q.context.SweepSphereVsSphere(target, 1.0f, material, Point(-6, 0, 0), 1.0f, &hits));
    ASSERT_EQ(2u, hits.count);
    EXPECT_NEAR(3.999f, hits[0].distance, 2e-3f);
    EXPECT_NEAR(8.001f, hits[1].distance, 2e-3f);
    ExpectVector(hits[1].normal, 1, 0, 0, 1e-4f, "exit normal");
    ExpectVector(hits[1].point, 1, 0, 0, 1e-3f, "exit point");
    // Without a list: true, and nothing to write into.
    EXPECT_TRUE(q.context.SweepSphereVsSphere(target, 1.0f, material, Point(-6, 0, 0), 1.0f, nullptr));
  }
  // Starting in touch: no entry hit; the exit pass reports where the query leaves (its
  // centre 2 past the target's, 3.5 from the start).
  {
    QueryEntry<CastSphere> plain(1, 0, 0, 10);
    SweepHitList hits;
    EXPECT_FALSE(plain.context.SweepSphereVsSphere(target, 1.0f, material, Point(-1.5f, 0, 0), 1.0f, &hits));
    EXPECT_EQ(0u, hits.count);
    QueryEntry<CastSphere> exits(1, 0, 0, 10, CastOptions::kExitHits);
    ASSERT_TRUE(exits.context.SweepSphereVsSphere(target, 1.0f, material, Point(-1.5f, 0, 0), 1.0f, &hits));
    ASSERT_EQ(1u, hits.count);
    EXPECT_NEAR(3.5f, hits[0].distance, 2e-3f);
  }
  // Stopping short: false, the list untouched; a length of 0 is no sweep at all.
  {
    SweepHitList hits;
    hits.Append(SweepHit{{0, 0, 0}, {0, 0, 1}, 7.0f, nullptr, 3});
    for (f32 length : {3.0f, 0.0f}) {
      QueryEntry<CastSphere> q(1, 0, 0, length, CastOptions::kExitHits);
      EXPECT_FALSE(q.context.SweepSphereVsSphere(target, 1.0f, material, Point(-6, 0, 0), 1.0f, &hits)) << length;
      ASSERT_EQ(1u, hits.count);
      EXPECT_EQ(7.0f, hits[0].distance);
    }
  }
  // A box turned a quarter of a right angle keeps its turn in both passes: its corner
  // reaches the target box sqrt 2 ahead of its centre.
  {
    QueryEntry<CastBox> q(1, 0, 0, 10, CastOptions::kExitHits);
    SweepHitList hits;
    const f32 reach = std::sqrt(2.0f);
    ASSERT_TRUE(q.context.SweepBoxVsBox(Box(0, 0, 0, 1), 0.0f, material, Box(-6, 0, 0, 1, 0.7853982f), 0.0f, &hits));
    ASSERT_EQ(2u, hits.count);
    EXPECT_NEAR(5.0f - reach, hits[0].distance, 5e-3f);
    EXPECT_NEAR(7.0f + reach, hits[1].distance, 5e-3f);
  }
  // The seventeenth hit moves the list to a heap block of 32.
  {
    SweepHitList hits;
    TimeOfImpactResult result = {0.5f, {1, 2, 3}, {0, 0, 0}, {0, 0, 1}};
    for (u32 i = 0; i < 17; ++i) ShapeQuery::AddSweepHit(result, static_cast<f32>(i), nullptr, static_cast<s32>(i), &hits);
    EXPECT_EQ(32u, hits.capacity);
    EXPECT_FALSE(hits.IsInline());
    for (u32 i = 0; i < 17; ++i) EXPECT_EQ(0.5f * static_cast<f32>(i), hits[i].distance);
  }
}

// The first contact of the query moved along the displacement, found by steps of 1/2000
// of it and a bisection of the step that reaches it; -1 when none.
template <class Target, class Query>
f32 FirstContact(void (*distance)(ConvexDistanceResult*, const Target&, const Query&, s32), const Target& target,
                 f32 radii, Query query, const Vector4& displacement) {
  auto gapAt = [&](f32 t) {
    Query moved = query;
    Vector4 d = displacement;
    d.Store(_mm_mul_ps(d.Load(), _mm_set1_ps(t)));
    if constexpr (std::is_same_v<Query, ConvexBox>) moved.position.Store(_mm_add_ps(query.position.Load(), d.Load()));
    if constexpr (std::is_same_v<Query, ConvexPoint>) moved.point.Store(_mm_add_ps(query.point.Load(), d.Load()));
    if constexpr (std::is_same_v<Query, ConvexSegment>) {
      moved.point0.Store(_mm_add_ps(query.point0.Load(), d.Load()));
      moved.point1.Store(_mm_add_ps(query.point1.Load(), d.Load()));
    }
    ConvexDistanceResult result;
    distance(&result, target, moved, 64);
    return result.distance.x - radii;
  };
  const u32 steps = 2000;
  if (gapAt(0.0f) <= 0.0f) return -1.0f;
  for (u32 i = 1; i <= steps; ++i) {
    const f32 t = static_cast<f32>(i) / steps;
    if (gapAt(t) > 0.0f) continue;
    f32 lo = static_cast<f32>(i - 1) / steps, hi = t;
    for (u32 k = 0; k < 30; ++k) {
      const f32 mid = 0.5f * (lo + hi);
      (gapAt(mid) > 0.0f ? lo : hi) = mid;
    }
    return hi;
  }
  return -1.0f;
}

struct SweepSample {
  f32 queryRadius;
  f32 targetRadius;
};

// Random sweeps of one pair: an entry hit lies at or before the first contact, and is
// never reported when the shapes never meet.
template <class Target, class Query, class MakeTarget, class MakeQuery>
void CheckRandomSweeps(const char* name,
                       bool (ShapeQuery::*routine)(const Target&, f32, Material*, const Query&, f32, SweepHitList*)
                           const,
                       void (*distance)(ConvexDistanceResult*, const Target&, const Query&, s32), f32 targetRadius,
                       f32 queryRadius, MakeTarget makeTarget, MakeQuery makeQuery, f32 closeTolerance) {
  std::mt19937 random(1234);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  u32 hitsSeen = 0;
  for (u32 round = 0; round < 60; ++round) {
    const Target target = makeTarget(random);
    Query query = makeQuery(random);
    // Aim near the target's origin from about 5 away.
    Vector4 start = {unit(random) * 5, unit(random) * 5, 4.0f + unit(random), 0};
    const Vector4 aim = {unit(random) * 0.8f, unit(random) * 0.8f, unit(random) * 0.8f, 0};
    Vector4 dir = {aim.x - start.x, aim.y - start.y, aim.z - start.z, 0};
    const f32 norm = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    dir = {dir.x / norm, dir.y / norm, dir.z / norm, 0};
    if constexpr (std::is_same_v<Query, ConvexBox>) query.position = start;
    if constexpr (std::is_same_v<Query, ConvexPoint>) query.point = start;
    if constexpr (std::is_same_v<Query, ConvexSegment>) {
      query.point0.Store(_mm_add_ps(query.point0.Load(), start.Load()));
      query.point1.Store(_mm_add_ps(query.point1.Load(), start.Load()));
    }
    const f32 length = 10.0f;
    QueryEntry<CastSphere> q(dir.x, dir.y, dir.z, length);
    SweepHitList hits;
    const bool hit = (q.context.*routine)(target, targetRadius, nullptr, query, queryRadius, &hits);
    const Vector4 displacement = {dir.x * length, dir.y * length, dir.z * length, 0};
    const f32 first = FirstContact(distance, target, targetRadius + queryRadius, query, displacement);
    if (first < 0.0f) {
      EXPECT_FALSE(hit) << name << " round " << round << " reports a hit the steps never reach";
      continue;
    }
    ASSERT_TRUE(hit) << name << " round " << round << " misses the contact at " << first * length;
    ++hitsSeen;
    EXPECT_LE(hits[0].distance, first * length + 1e-3f) << name << " round " << round;
    EXPECT_GE(hits[0].distance, first * length - closeTolerance) << name << " round " << round;
  }
  EXPECT_GT(hitsSeen, 10u) << name;
}

TEST_F(MotionConvexQueries, RandomSweepsStopAtTheFirstContact) {
  const f32 kCube[24] = {-1, -1, -1, 1, -1, -1, -1, 1, -1, 1, 1, -1, -1, -1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1};
  const u16 kCubeTriangles[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                  2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  ConvexHullShape cube(kCube, 8, kCubeTriangles, 36, false);
  const ConvexHullShape* hull = &cube;
  std::uniform_real_distribution<f32> turn(0.0f, 3.0f);
  auto boxTarget = [&](std::mt19937& r) { return Box(0, 0, 0, 0.5f + 0.5f * turn(r) / 3.0f, turn(r)); };
  auto hullTarget = [&](std::mt19937&) {
    return ConvexPolyhedron{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, hull};
  };
  auto pointAt = [](std::mt19937&) { return Point(0, 0, 0); };
  auto segment = [&](std::mt19937& r) {
    const f32 a = turn(r);
    return Segment(-std::cos(a), -std::sin(a), 0, std::cos(a), std::sin(a), 0);
  };
  auto boxQuery = [&](std::mt19937& r) { return Box(0, 0, 0, 0.4f, turn(r)); };
  // Boxes and hulls stop within the advancement's margin and tolerance; spheres close to it.
  const f32 loose = 0.05f, close = 0.002f + 0.005f;
  CheckRandomSweeps("box-box", &ShapeQuery::SweepBoxVsBox, &ConvexDistanceBoxBox, 0.0f, 0.0f, boxTarget, boxQuery, loose);
  CheckRandomSweeps("sphere-box", &ShapeQuery::SweepSphereVsBox, &ConvexDistanceBoxPoint, 0.0f, 0.7f, boxTarget, pointAt,
                    loose);
  CheckRandomSweeps("capsule-box", &ShapeQuery::SweepCapsuleVsBox, &ConvexDistanceBoxSegment, 0.0f, 0.3f, boxTarget,
                    segment, loose);
  CheckRandomSweeps("box-hull", &ShapeQuery::SweepBoxVsPolyhedron, &ConvexDistancePolyhedronBox, 0.0f, 0.0f,
                    hullTarget, boxQuery, loose);
  CheckRandomSweeps("sphere-hull", &ShapeQuery::SweepSphereVsPolyhedron, &ConvexDistancePolyhedronPoint, 0.0f, 0.7f,
                    hullTarget, pointAt, loose);
  CheckRandomSweeps("capsule-hull", &ShapeQuery::SweepCapsuleVsPolyhedron, &ConvexDistancePolyhedronSegment, 0.0f,
                    0.3f, hullTarget, segment, loose);
  CheckRandomSweeps("sphere-sphere", &ShapeQuery::SweepSphereVsSphere, &ConvexDistancePointPoint, 1.2f, 0.7f, pointAt,
                    pointAt, close);
  CheckRandomSweeps("box-sphere", &ShapeQuery::SweepBoxVsSphere, &ConvexDistancePointBox, 1.2f, 0.0f, pointAt,
                    boxQuery, loose);
  CheckRandomSweeps("capsule-sphere", &ShapeQuery::SweepCapsuleVsSphere, &ConvexDistancePointSegment, 1.2f, 0.3f,
                    pointAt, segment, close);
  CheckRandomSweeps("capsule-capsule", &ShapeQuery::SweepCapsuleVsCapsule, &ConvexDistanceSegmentSegment, 0.5f, 0.3f,
                    segment, segment, close);
  CheckRandomSweeps("box-capsule", &ShapeQuery::SweepBoxVsCapsule, &ConvexDistanceSegmentBox, 0.5f, 0.0f, segment,
                    boxQuery, loose);
  CheckRandomSweeps("sphere-capsule", &ShapeQuery::SweepSphereVsCapsule, &ConvexDistanceSegmentPoint, 0.5f, 0.7f,
                    segment, pointAt, close);
}

// A unit square face at z = 0, normal +z, its four side planes.
struct SquareFace {
  Vector4 plane = {0, 0, 1, 0};
  Vector4 sides[4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}};
};

TEST_F(MotionConvexQueries, FacePathCases) {
  const SquareFace face;
  ContactPoint contacts[32] = {};
  // The sphere form, radius 1, moving straight down at the face.
  struct ProbeCase {
    f32 height, dx, dz, length;
    u32 expected;
  };
  for (const ProbeCase& c : {ProbeCase{3, 0, -1, 5, 1}, ProbeCase{3, 0, -1, 2.5f, 0}, ProbeCase{0.5f, 0, -1, 5, 0},
                             ProbeCase{3, 1, 0, 5, 0}}) {
    QueryEntry<CastSphere> q(c.dx, 0, c.dz, c.length);
    const Vector4 centre = {0.2f, 0.3f, c.height, 0};
    EXPECT_EQ(c.expected, q.context.ProbeFace(centre, face.sides, 4, face.plane, Splat(1.0f), contacts, 0))
        << c.height << " " << c.length;
  }
  {
    QueryEntry<CastSphere> q(0, 0, -1, 5);
    ASSERT_EQ(4u, q.context.ProbeFace({0.2f, 0.3f, 3, 0}, face.sides, 4, face.plane, Splat(1.0f), contacts, 3));
    EXPECT_EQ(2.0f, contacts[3].separation);
    ExpectVector(contacts[3].normal, 0, 0, -1, 0, "probe normal");
    ExpectVector(contacts[3].point0, 0.2f, 0.3f, 2, 1e-6f, "probe point0");
    ExpectVector(contacts[3].point1, 0.2f, 0.3f, 0, 1e-6f, "probe point1");
  }

  // The capsule form, radius 0.5: a segment wholly over the face, low over it, running out
  // over a side plane, touching the prism at one end only, and with a maximum of 1.
  struct SegmentCase {
    ConvexSegment segment;
    u32 maxHits;
    std::vector<f32> feetX;  // of the contacts, in order
  };
  const SegmentCase segments[] = {
      {Segment(-0.5f, 0, 1.5f, 0.5f, 0, 1.5f), 30, {-0.5f, 0.5f}},
      {Segment(-0.5f, 0, 0.3f, 0.5f, 0, 0.3f), 30, {}},
      {Segment(0, 0, 1.5f, 3, 0, 1.5f), 30, {0, 1}},
      {Segment(1, 0, 1.5f, 3, 0, 1.5f), 30, {}},
      {Segment(-0.5f, 0, 1.5f, 0.5f, 0, 1.5f), 1, {-0.5f}},
  };
  for (const SegmentCase& c : segments) {
    QueryEntry<CastCapsule> q(0, 0, -1, 5, 0, c.maxHits);
    FaceClipRequest request;
    request.segment = &c.segment;
    request.sidePlanes = face.sides;
    request.sidePlaneCount = 4;
    request.facePlane = face.plane;
    request.radius = Splat(0.5f);
    request.contacts = contacts;
    ASSERT_EQ(c.feetX.size(), q.context.ClipSegmentToFace(request)) << c.segment.point0.x << " " << c.segment.point0.z;
    for (u32 k = 0; k < c.feetX.size(); ++k) {
      EXPECT_NEAR(1.0f, contacts[k].separation, 1e-6f);
      ExpectVector(contacts[k].normal, 0, 0, -1, 0, "segment normal");
      ExpectVector(contacts[k].point1, c.feetX[k], 0, 0, 1e-6f, "segment foot");
      EXPECT_NEAR(1.0f, contacts[k].point0[2], 1e-6f);
      EXPECT_EQ(0xFFFF0000u, contacts[k].tag);
    }
  }

  // The box form: a box of half size 0.5 whose lower face is 2 above a large face. The
  // edges avoiding its two highest corners give every end point as a contact at its height;
  // a maximum of 5 stops at 5.
  const Vector4 wideSides[4] = {{1, 0, 0, 10}, {-1, 0, 0, 10}, {0, 1, 0, 10}, {0, -1, 0, 10}};
  const ConvexBox box = Box(0, 0, 2.5f, 0.5f);
  for (u32 maxHits : {30u, 5u}) {
    QueryEntry<CastBox> q(0, 0, -1, 5, 0, maxHits);
    FaceClipRequest request;
    request.box = &box;
    request.direction = face.plane;
    request.sidePlanes = wideSides;
    request.sidePlaneCount = 4;
    request.facePlane = face.plane;
    request.radius = Splat(0.0f);
    request.contacts = contacts;
    const u32 count = q.context.ClipBoxEdgesToFace(request);
    EXPECT_EQ(maxHits == 30 ? 14u : 5u, count);
    for (u32 k = 0; k < count; ++k) {
      EXPECT_EQ(contacts[k].point0[2], contacts[k].separation);
      EXPECT_TRUE(contacts[k].separation == 2.0f || contacts[k].separation == 3.0f);
      EXPECT_EQ(0.0f, contacts[k].point1[2]);
    }
  }
}

// A prism over a nonagon: its two caps are faces of nine edges.
TEST_F(MotionConvexQueries, NineEdgedFaceGrowsThePlaneList) {
  std::vector<f32> points;
  for (u32 ring = 0; ring < 2; ++ring)
    for (u32 i = 0; i < 9; ++i) {
      const f32 a = 6.2831853f * static_cast<f32>(i) / 9.0f;
      points.insert(points.end(), {std::cos(a), std::sin(a), ring ? 1.0f : -1.0f});
    }
  std::vector<u16> triangles;
  for (u16 i = 1; i + 1 < 9; ++i) triangles.insert(triangles.end(), {9, static_cast<u16>(9 + i), static_cast<u16>(10 + i)});
  for (u16 i = 1; i + 1 < 9; ++i) triangles.insert(triangles.end(), {0, static_cast<u16>(i + 1), i});
  for (u16 i = 0; i < 9; ++i) {
    const u16 j = static_cast<u16>((i + 1) % 9);
    triangles.insert(triangles.end(), {i, j, static_cast<u16>(9 + j), i, static_cast<u16>(9 + j), static_cast<u16>(9 + i)});
  }
  ConvexHullShape* prism =
      new ConvexHullShape(points.data(), 18, triangles.data(), static_cast<u32>(triangles.size()), false);
  ASSERT_NE(nullptr, prism->features);
  s32 top = -1;
  for (u32 f = 0; f < prism->features->faceCount; ++f)
    if (prism->features->faces[f].normal[2] > 0.99f) top = static_cast<s32>(f);
  ASSERT_GE(top, 0);
  PlaneList<8> list;
  Transform identity;
  identity.SetIdentity();
  CollectFaceSidePlanes(list, *prism, static_cast<u32>(top), identity);
  ASSERT_EQ(9u, list.count);
  EXPECT_EQ(16u, list.capacity);
  EXPECT_FALSE(list.IsInline());
  Vector4 first[8];
  for (u32 k = 0; k < 8; ++k) {
    first[k] = list.items[k];
    // Each side plane faces out of the cap and passes at the ring's edge distance.
    EXPECT_NEAR(std::cos(3.14159265f / 9.0f), list.items[k].w, 1e-5f);
    EXPECT_NEAR(0.0f, list.items[k].z, 1e-6f);
  }
  list.SetCapacity(8);
  EXPECT_TRUE(list.IsInline());
  EXPECT_EQ(8u, list.count);
  EXPECT_EQ(8u, list.capacity);
  for (u32 k = 0; k < 8; ++k) EXPECT_EQ(first[k].x, list.items[k].x);
  list.Release();
  EXPECT_EQ(nullptr, list.items);
  EXPECT_EQ(0u, list.capacity);

  // An edge of the cap collapsed to a point adds no plane (its plane would be NaN).
  for (u32 e = 0; e < prism->features->edgeCount; ++e) {
    HullEdge& edge = prism->features->edges[e];
    if (edge.face0 != static_cast<u32>(top) && edge.face1 != static_cast<u32>(top)) continue;
    edge.vertex1 = edge.vertex0;
    break;
  }
  PlaneList<8> collapsed;
  CollectFaceSidePlanes(collapsed, *prism, static_cast<u32>(top), identity);
  ASSERT_EQ(8u, collapsed.count);
  for (u32 k = 0; k < 8; ++k) EXPECT_NEAR(std::cos(3.14159265f / 9.0f), collapsed.items[k].w, 1e-5f);
  delete prism;
}

TEST_F(MotionConvexQueries, ProximityCases) {
  BoxShape unitBoxShape(1.0f, 1.0f, 1.0f);
  const BoxShape* unitBox = &unitBoxShape;
  ContactPoint contacts[32] = {};

  // A sphere of radius 0.5 over the +y face of the box.
  struct SphereCase {
    f32 y, dx, dy, length;
    u32 expected;
  };
  for (const SphereCase& c : {SphereCase{3, 0, -1, 10, 1}, SphereCase{3, 1, 0, 10, 0}, SphereCase{1.2f, 0, -1, 10, 0},
                              SphereCase{3, 0, -1, 1, 0}}) {
    QueryEntry<CastSphere> q(c.dx, c.dy, 0, c.length);
    EXPECT_EQ(c.expected, q.context.ProximitySphereVsBox(*unitBox, Point(0, c.y, 0), 0.5f, contacts)) << c.y;
  }
  {
    QueryEntry<CastSphere> q(0, -1, 0, 10);
    ASSERT_EQ(1u, q.context.ProximitySphereVsBox(*unitBox, Point(0, 3, 0), 0.5f, contacts));
    ExpectVector(contacts[0].normal, 0, -1, 0, 0, "sphere over box normal");
    EXPECT_EQ(1.5f, contacts[0].separation);
    ExpectVector(contacts[0].point0, 0, 2.5f, 0, 1e-6f, "sphere over box point0");
    ExpectVector(contacts[0].point1, 0, 1, 0, 1e-6f, "sphere over box point1");
  }

  // A unit box query over a sphere target of radius 1: closest points only.
  struct BoxOverSphere {
    f32 y;
    u32 expected;
  };
  for (const BoxOverSphere& c : {BoxOverSphere{5, 1}, BoxOverSphere{2, 0}, BoxOverSphere{1.5f, 0}}) {
    const u32 n = ShapeQuery::ClosestBoxVsSphere(Point(0, 0, 0), Splat(1.0f), Box(0, c.y, 0, 1), Splat(0.0f), contacts);
    ASSERT_EQ(c.expected, n) << c.y;
    if (n) {
      ExpectVector(contacts[0].normal, 0, -1, 0, 1e-5f, "box over sphere normal");
      EXPECT_NEAR(3.0f, contacts[0].separation, 1e-5f);
      ExpectVector(contacts[0].point0, 0, 4, 0, 1e-5f, "box over sphere point0");
      ExpectVector(contacts[0].point1, 0, 1, 0, 1e-5f, "box over sphere point1");
    }
  }

  // Box faces chosen for a point.
  Vector4 normal, sides[4];
  SelectBoxFace({3, 3, 0, 0}, {1, 1, 1, 0}, &normal, sides);
  EXPECT_EQ(1.0f, normal.x);
  const Vector4 expectedSides[4] = {{0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}};
  for (u32 k = 0; k < 4; ++k)
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(expectedSides[k][i], sides[k][i]) << k;
  SelectBoxFace({0, 0.5f, -0.5f, 0}, {1, 1, 1, 0}, &normal, sides);
  EXPECT_EQ(-1.0f, normal.x);

  // A box query beside the target's edge: its near edges lie outside the chosen face's
  // side planes, so the closest points give the one contact, corner to corner.
  {
    QueryEntry<CastBox> q(0, -1, 0, 10);
    ASSERT_EQ(1u, q.context.ProximityBoxVsBox(*unitBox, Box(3, 3, 0, 0.5f), 0.0f, contacts));
    EXPECT_NEAR(1.5f * std::sqrt(2.0f), contacts[0].separation, 1e-4f);
  }
  // Box and capsule queries over the box never write more than the cast's maximum.
  for (u32 maxHits : {1u, 3u}) {
    QueryEntry<CastBox> boxes(0, -1, 0, 10, 0, maxHits);
    EXPECT_EQ(maxHits, boxes.context.ProximityBoxVsBox(*unitBox, Box(0, 3, 0, 0.5f), 0.0f, contacts));
    QueryEntry<CastCapsule> capsules(0, -1, 0, 10, 0, maxHits);
    EXPECT_GE(maxHits, capsules.context.ProximityCapsuleVsBox(*unitBox, Segment(-0.5f, 3, 0, 0.5f, 3, 0), 0.3f,
                                                              contacts));
  }
  // A maximum of 0 (only whether anything is near) still gets one contact.
  {
    QueryEntry<CastBox> q(0, -1, 0, 10, 0, 0);
    EXPECT_EQ(1u, q.context.ProximityBoxVsBox(*unitBox, Box(0, 3, 0, 0.5f), 0.0f, contacts));
  }

  // The triangle (0, 0, 0), (1, 0, 0), (0, 0, 1) turns its face toward the query: a
  // capsule above it and one below it both get contacts facing it.
  const Vector4 a = {0, 0, 0, 0}, b = {1, 0, 0, 0}, c = {0, 0, 1, 0};
  for (f32 side : {1.0f, -1.0f}) {
    QueryEntry<CastCapsule> q(0, -side, 0, 10);
    u32 count = 2;
    q.context.ProximityCapsuleVsTriangle(a, b, c, Segment(0.1f, 2 * side, 0.1f, 0.3f, 2 * side, 0.1f), Splat(0.5f),
                                         contacts, &count);
    ASSERT_EQ(4u, count) << side;
    for (u32 k = 2; k < 4; ++k) {
      ExpectVector(contacts[k].normal, 0, -side, 0, 0, "triangle normal");
      EXPECT_NEAR(1.5f, contacts[k].separation, 1e-6f);
    }
  }
  // A triangle of zero area gives nothing, whatever the query.
  {
    QueryEntry<CastBox> q(0, -1, 0, 10);
    u32 count = 0;
    q.context.ProximityBoxVsTriangle(a, b, {2, 0, 0, 0}, Box(0.5f, 3, 0, 0.5f), Splat(0.0f), contacts, &count);
    QueryEntry<CastSphere> s(0, -1, 0, 10);
    s.context.ProximitySphereVsTriangle(a, a, a, Point(0, 3, 0), Splat(0.5f), contacts, &count);
    EXPECT_EQ(0u, count);
  }

  // The sphere over a cube hull's face gets the same contact as over the box.
  const f32 kCube[24] = {-1, -1, -1, 1, -1, -1, -1, 1, -1, 1, 1, -1, -1, -1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1};
  const u16 kCubeTriangles[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                  2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  ConvexHullShape cube(kCube, 8, kCubeTriangles, 36, false);
  const ConvexHullShape* hull = &cube;
  {
    QueryEntry<CastSphere> q(0, -1, 0, 10);
    ASSERT_EQ(1u, q.context.ProximitySphereVsPolyhedron(*hull, Point(0, 3, 0), 0.5f, contacts));
    EXPECT_NEAR(1.5f, contacts[0].separation, 1e-6f);
    ExpectVector(contacts[0].point1, 0, 1, 0, 1e-6f, "sphere over hull point1");
    EXPECT_EQ(0u, q.context.ProximitySphereVsPolyhedron(*hull, Point(0, 0.2f, 0), 0.5f, contacts));
  }
}

}  // namespace

/*
 * Checks the time-of-impact functions in two ways. Fixed sphere cases and non-finite input pin
 * down what each exit returns and which result fields it writes. A randomised test then moves
 * pairs of cores along straight paths, finds the first contact by stepping an exact distance
 * query, and requires the reported fraction to come no later than that contact. Random shapes,
 * motions and radii come from one seeded generator shared through Makers, so the order of draws
 * decides what later pairs are tested with.
 */
#include "motion/convex/timeofimpact.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/hullbuilder.h"

namespace impact_test {

using Motion::ConvexBox;
using Motion::ConvexDistanceResult;
using Motion::ConvexPoint;
using Motion::ConvexPolyhedron;
using Motion::ConvexSegment;
using Motion::ConvexTriangle;
using Motion::TimeOfImpactResult;
using Motion::Vector4;

class MotionTimeOfImpact : public RunningMotionLibrary {};

// The fourth lane is 0 so that positions and motions carry nothing but their three coordinates.
Vector4 P(f32 x, f32 y, f32 z) { return Vector4{x, y, z, 0.0f}; }
// Fills all four lanes because a radius is read from lane 0 for the reach but multiplied lane by
// lane when surface points are built.
Vector4 S(f32 s) { return Vector4{s, s, s, s}; }

// Fills the result with a byte pattern that reads as about 3.396e38 in each float, close to but
// not equal to FLT_MAX. An exact compare with FLT_MAX can therefore tell a written fraction from
// one left alone.
TimeOfImpactResult Untouched() {
  TimeOfImpactResult r;
  std::memset(&r, 0x7F, sizeof r);
  return r;
}

TEST_F(MotionTimeOfImpact, PartCasesOfTwoSpheres) {
  struct Case {
    const char* name;
    f32 apart;
    Vector4 motionA, motionB;
    bool wantDetails;
    bool hit;
    f32 fraction;
  };
  // Both radii are 1, so the reach is 2 and a step stops 0.001 outside it. From 10 apart at speed
  // 10 that gives (10 - 2 - 0.001) / 10 = 0.7999; at speed 5 it gives 1.5998, past the end of the
  // motion, hence no hit. A start at 2.0005 is already inside 2.001 and yields false with fraction
  // 0, whereas the other misses yield FLT_MAX.
  const Case cases[] = {
      {"B moving onto A", 10.0f, P(0, 0, 0), P(-10, 0, 0), true, true, 0.7999f},
      {"B moving away", 10.0f, P(0, 0, 0), P(10, 0, 0), true, false, FLT_MAX},
      {"B stopping short", 10.0f, P(0, 0, 0), P(-5, 0, 0), true, false, FLT_MAX},
      {"starting within reach", 2.0005f, P(0, 0, 0), P(-10, 0, 0), true, false, 0.0f},
      {"B moving at right angles", 10.0f, P(0, 0, 0), P(0, 10, 0), true, false, FLT_MAX},
      {"both moving alike", 10.0f, P(-10, 0, 0), P(-10, 0, 0), true, false, FLT_MAX},
      {"a hit without details", 10.0f, P(0, 0, 0), P(-10, 0, 0), false, true, FLT_MAX},
      {"A moving onto B", 10.0f, P(10, 0, 0), P(0, 0, 0), true, true, 0.7999f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvexPoint a{P(0, 0, 0)};
    const ConvexPoint b{P(c.apart, 0, 0)};
    // Byte copies prove that the call advances its own cores and leaves the caller's where they
    // were.
    const ConvexPoint aBefore = a, bBefore = b;
    TimeOfImpactResult r = Untouched();
    const TimeOfImpactResult before = r;
    EXPECT_EQ(c.hit, Motion::TimeOfImpactPointPoint(&r, a, S(1), c.motionA, b, S(1), c.motionB, c.wantDetails, 32));
    EXPECT_NEAR(c.fraction, r.fraction, 1e-5f);
    EXPECT_EQ(0, std::memcmp(&a, &aBefore, sizeof a));
    EXPECT_EQ(0, std::memcmp(&b, &bBefore, sizeof b));
    // A hit without details takes the other branch: it returns true yet leaves the fraction at
    // FLT_MAX. The byte compare there covers the whole struct except the fraction, so it depends
    // on pointA being the first of the three arrays.
    if (c.hit && c.wantDetails) {
      EXPECT_NEAR(1.0f, r.normal[0], 1e-6f);
      EXPECT_NEAR(0.0f, r.normal[1], 1e-6f);
      // A's surface point faces B; B's lies one radius back from its core point.
      const f32 aStart = c.motionA.x * r.fraction;
      // With A still, the surfaces end at 0 + 1 = 1 and 2.001 - 1 = 1.001. With A moving 10, its
      // core is at 7.999, so they end at 8.999 and 9.0; the 0.001 between them is the margin.
      EXPECT_NEAR(aStart + 1.0f, r.pointA[0], 1e-4f);
      EXPECT_NEAR(aStart + 1.001f, r.pointB[0], 1e-4f);
      EXPECT_EQ(0.0f, r.pointA[1]);
    } else {
      // Only the fraction is ever written on these exits.
      EXPECT_EQ(0, std::memcmp(r.pointA, before.pointA, sizeof r - sizeof r.fraction));
    }
  }
}

// With a finite A at the origin the same set-up would hit at (10 - 1.5 - 0.001) / 10 = 0.8499, so
// the false result here comes from the bad coordinate alone.
TEST_F(MotionTimeOfImpact, DistancesThatAreNotFiniteEndWithoutAHit) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  for (f32 bad : {nan, inf}) {
    TimeOfImpactResult r = Untouched();
    const ConvexPoint a{P(bad, 0, 0)};
    const ConvexSegment b{P(10, 0, 0), P(10, 1, 0)};
    EXPECT_FALSE(Motion::TimeOfImpactPointSegment(&r, a, S(1), P(0, 0, 0), b, S(0.5f), P(-10, 0, 0), true, 32));
    EXPECT_EQ(FLT_MAX, r.fraction);
  }
}

// ---- Conservative property: every member against fine stepping of the exact distance.

void Move(ConvexBox& c, const Vector4& d) {
  c.position = P(c.position.x + d.x, c.position.y + d.y, c.position.z + d.z);
}
void Move(ConvexPolyhedron& c, const Vector4& d) {
  c.position = P(c.position.x + d.x, c.position.y + d.y, c.position.z + d.z);
}
// Has to stand before the point, segment and triangle overloads, which call it for each of their
// vertices.
void Move(Vector4& p, const Vector4& d) { p = P(p.x + d.x, p.y + d.y, p.z + d.z); }
void Move(ConvexPoint& c, const Vector4& d) { Move(c.point, d); }
void Move(ConvexSegment& c, const Vector4& d) {
  Move(c.point0, d);
  Move(c.point1, d);
}
void Move(ConvexTriangle& c, const Vector4& d) {
  Move(c.vertex0, d);
  Move(c.vertex1, d);
  Move(c.vertex2, d);
}
Vector4 Scaled(const Vector4& v, f32 s) { return P(v.x * s, v.y * s, v.z * s); }

// Three normally distributed components give a direction with no preferred side once scaled to
// unit length. The rows of the rotation about it serve as axes, so they stay perpendicular and of
// unit length.
void RandomAxes(std::mt19937& random, Vector4* x, Vector4* y, Vector4* z) {
  std::normal_distribution<f32> gauss(0.0f, 1.0f);
  Vector4 axis = P(gauss(random), gauss(random), gauss(random));
  const f32 length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  axis = Scaled(axis, 1.0f / length);
  Motion::Matrix33 m;
  m.SetFromAxisAngle(axis, gauss(random) * 3.0f);
  *x = P(m.r0.x, m.r0.y, m.r0.z);
  *y = P(m.r1.x, m.r1.y, m.r1.z);
  *z = P(m.r2.x, m.r2.y, m.r2.z);
}

// Builds random cores around the origin, so that the caller can place B at a known distance. It
// keeps references to the generator and the hull, and polyhedra receive a pointer to that hull, so
// both must outlive the cores made here.
struct Makers {
  std::mt19937& random;
  const Motion::ConvexHullShape& hull;
  std::uniform_real_distribution<f32> unit{-1.0f, 1.0f};
  std::uniform_real_distribution<f32> size{0.2f, 1.0f};

  void Make(ConvexBox* b) {
    RandomAxes(random, &b->axisX, &b->axisY, &b->axisZ);
    b->position = P(0, 0, 0);
    b->halfExtents = P(size(random), size(random), size(random));
  }
  void Make(ConvexPolyhedron* p) {
    RandomAxes(random, &p->axisX, &p->axisY, &p->axisZ);
    p->position = P(0, 0, 0);
    p->shape = &hull;
  }
  void Make(ConvexPoint* p) { p->point = P(0, 0, 0); }
  // The ends are opposite points, which keeps the segment's middle on the origin.
  void Make(ConvexSegment* s) {
    const Vector4 d = P(unit(random), unit(random), unit(random));
    s->point0 = d;
    s->point1 = Scaled(d, -1.0f);
  }
  void Make(ConvexTriangle* t) {
    t->vertex0 = P(unit(random), unit(random), unit(random));
    t->vertex1 = P(unit(random), unit(random), unit(random));
    t->vertex2 = P(unit(random), unit(random), unit(random));
  }
};

template <typename CoreA, typename CoreB>
using DistanceMember = void (*)(ConvexDistanceResult*, const CoreA&, const CoreB&, s32);
template <typename CoreA, typename CoreB>
using ImpactMember = bool (*)(TimeOfImpactResult*, const CoreA&, const Vector4&, const Vector4&, const CoreB&,
                              const Vector4&, const Vector4&, bool, s32);

// Runs 40 random rounds for one pair of core kinds. A reference contact time is found from the
// distance function alone, then the impact function is held to it: it must hit whenever the
// reference does, and not later.
template <typename CoreA, typename CoreB>
void CheckConservative(Makers& makers, DistanceMember<CoreA, CoreB> distance, ImpactMember<CoreA, CoreB> impact) {
  std::mt19937& random = makers.random;
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<f32> radius(0.0f, 0.4f);
  // Counts rounds in which the reference finds a contact, not rounds in which the impact function
  // reports one.
  u32 hits = 0;
  for (u32 round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    CoreA a;
    CoreB b;
    makers.Make(&a);
    makers.Make(&b);
    // B starts 3 to 5 away and is aimed near A; A drifts a little.
    Vector4 direction = P(unit(random), unit(random), unit(random));
    direction = Scaled(
        direction, 1.0f / std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z));
    Move(b, Scaled(direction, 4.0f + unit(random)));
    // A pull of 6 back along the direction is enough to cross the 3 to 5 of separation, while the
    // sideways part of up to 1.5 per axis makes some rounds graze or miss.
    const Vector4 motionB = P(-direction.x * 6.0f + 1.5f * unit(random), -direction.y * 6.0f + 1.5f * unit(random),
                              -direction.z * 6.0f + 1.5f * unit(random));
    const Vector4 motionA = P(0.3f * unit(random), 0.3f * unit(random), 0.3f * unit(random));
    const f32 rA = radius(random), rB = radius(random);
    const f32 reach = rA + rB;

    // Moves fresh copies from the start positions for each t, so rounding does not build up
    // between calls. The limit of 64 iterations is four times what the advance itself allows.
    auto gapAt = [&](f32 t) {
      CoreA movedA = a;
      CoreB movedB = b;
      Move(movedA, Scaled(motionA, t));
      Move(movedB, Scaled(motionB, t));
      ConvexDistanceResult r;
      distance(&r, movedA, movedB, 64);
      return r.distance.x;
    };
    // A start within reach + 0.001 is answered with false, not a hit. The extra 0.001 keeps small
    // differences between the two distance searches from deciding which side a round falls on.
    if (gapAt(0.0f) <= reach + 0.002f) continue;
    // Fine steps, then bisection to the first contact.
    constexpr u32 kSteps = 200;
    f32 contact = -1.0f;
    // One step covers 1/200 of the motion, at most about 0.046 in length. A graze that begins and
    // ends between two steps leaves contact at -1, and then no hit is demanded.
    for (u32 k = 1; k <= kSteps && contact < 0.0f; ++k) {
      const f32 t = static_cast<f32>(k) / kSteps;
      if (gapAt(t) <= reach) {
        // The gap is above reach at lo and within it at hi. Twenty halvings shrink the 0.005
        // bracket to about 5e-9, finer than a float resolves near 0.5.
        f32 lo = static_cast<f32>(k - 1) / kSteps, hi = t;
        for (u32 i = 0; i < 20; ++i) {
          const f32 mid = 0.5f * (lo + hi);
          (gapAt(mid) <= reach ? hi : lo) = mid;
        }
        contact = hi;
      }
    }
    TimeOfImpactResult r;
    const bool hit = impact(&r, a, S(rA), motionA, b, S(rB), motionB, true, 32);
    if (contact >= 0.0f) {
      EXPECT_TRUE(hit) << "contact at " << contact;
      ++hits;
    }
    // A hit with no reference contact is legitimate: the gap may shrink into the 0.001 margin
    // without closing to reach.
    if (!hit) continue;
    EXPECT_GE(r.fraction, 0.0f);
    if (contact >= 0.0f) {
      EXPECT_LE(r.fraction, contact + 1e-5f);
    }
    // The gap at the reported time must still hold the margin, less 2e-4 for rounding. No upper
    // limit is tested, so stopping early would pass.
    EXPECT_GE(gapAt(r.fraction), reach + 0.001f - 2e-4f);
    const f32 normalLength =
        std::sqrt(r.normal[0] * r.normal[0] + r.normal[1] * r.normal[1] + r.normal[2] * r.normal[2]);
    EXPECT_NEAR(1.0f, normalLength, 1e-4f);
  }
  // Keeps the test from passing emptily when nearly all rounds miss or are skipped.
  EXPECT_GT(hits, 5u);
}

// Runs the conservative check on 15 ordered pairs. They draw from one generator in turn, so
// inserting or moving a pair changes the shapes and motions of those after it.
TEST_F(MotionTimeOfImpact, EveryMemberStaysBeforeTheFirstContact) {
  std::mt19937 random(237);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  std::vector<f32> cloud;
  for (u32 i = 0; i < 30; ++i)
    for (u32 k = 0; k < 3; ++k) cloud.push_back(0.8f * unit(random));
  Motion::HullResult built;
  ASSERT_EQ(Motion::HullBuild::kBuilt, Motion::BuildConvexHull(cloud.data(), 30, 1e-4f, &built));
  // Vertices and indices are handed over as flat arrays, with three indices per triangle. The
  // build result stays in scope for as long as the hull is used.
  Motion::ConvexHullShape hull(&built.vertices[0].x, built.vertices.count, built.triangles[0].v,
                               3 * built.triangles.count);
  Makers makers{random, hull};
  using namespace Motion;
  // clang-format off
  { SCOPED_TRACE("BoxBox"); CheckConservative<ConvexBox, ConvexBox>(makers, ConvexDistanceBoxBox, TimeOfImpactBoxBox); }
  { SCOPED_TRACE("BoxPoint"); CheckConservative<ConvexBox, ConvexPoint>(makers, ConvexDistanceBoxPoint, TimeOfImpactBoxPoint); }
  { SCOPED_TRACE("BoxSegment"); CheckConservative<ConvexBox, ConvexSegment>(makers, ConvexDistanceBoxSegment, TimeOfImpactBoxSegment); }
  { SCOPED_TRACE("PolyhedronBox"); CheckConservative<ConvexPolyhedron, ConvexBox>(makers, ConvexDistancePolyhedronBox, TimeOfImpactPolyhedronBox); }
  { SCOPED_TRACE("PolyhedronPoint"); CheckConservative<ConvexPolyhedron, ConvexPoint>(makers, ConvexDistancePolyhedronPoint, TimeOfImpactPolyhedronPoint); }
  { SCOPED_TRACE("PolyhedronSegment"); CheckConservative<ConvexPolyhedron, ConvexSegment>(makers, ConvexDistancePolyhedronSegment, TimeOfImpactPolyhedronSegment); }
  { SCOPED_TRACE("PointPoint"); CheckConservative<ConvexPoint, ConvexPoint>(makers, ConvexDistancePointPoint, TimeOfImpactPointPoint); }
  { SCOPED_TRACE("PointBox"); CheckConservative<ConvexPoint, ConvexBox>(makers, ConvexDistancePointBox, TimeOfImpactPointBox); }
  { SCOPED_TRACE("PointSegment"); CheckConservative<ConvexPoint, ConvexSegment>(makers, ConvexDistancePointSegment, TimeOfImpactPointSegment); }
  { SCOPED_TRACE("SegmentSegment"); CheckConservative<ConvexSegment, ConvexSegment>(makers, ConvexDistanceSegmentSegment, TimeOfImpactSegmentSegment); }
  { SCOPED_TRACE("SegmentBox"); CheckConservative<ConvexSegment, ConvexBox>(makers, ConvexDistanceSegmentBox, TimeOfImpactSegmentBox); }
  { SCOPED_TRACE("SegmentPoint"); CheckConservative<ConvexSegment, ConvexPoint>(makers, ConvexDistanceSegmentPoint, TimeOfImpactSegmentPoint); }
  { SCOPED_TRACE("TriangleBox"); CheckConservative<ConvexTriangle, ConvexBox>(makers, ConvexDistanceTriangleBox, TimeOfImpactTriangleBox); }
  { SCOPED_TRACE("TrianglePoint"); CheckConservative<ConvexTriangle, ConvexPoint>(makers, ConvexDistanceTrianglePoint, TimeOfImpactTrianglePoint); }
  { SCOPED_TRACE("TriangleSegment"); CheckConservative<ConvexTriangle, ConvexSegment>(makers, ConvexDistanceTriangleSegment, TimeOfImpactTriangleSegment); }
  // clang-format on
}

}  // namespace impact_test

#include "motion/contact/capsulecollide.h"

#include <cmath>

#include "motion/contact/convexpair.h"
#include "motion/contact/segmentclosest.h"
#include "motion/contact/spherecollide.h"
#include "motion/shapes/primitives.h"

namespace Motion {

namespace {

constexpr f32 kCapsuleParallel = 0.997f;
constexpr f32 kCapsulePointDegenerate = 1e-5f;
constexpr f32 kCapsuleCoincidence = 0.5f * 1e-5f;
constexpr f32 kCapsuleCrossDegenerate = 1e-5f;
constexpr f32 kCapsuleVanishingCore = 1e-6f;
constexpr u32 kCapsuleStartCode = 0x80000000u;
constexpr u32 kCapsuleEndCode = 0x81000000u;

inline __m128 CapsuleScale(__m128 v, f32 s) { return _mm_mul_ps(v, _mm_set1_ps(s)); }

// The world core of a capsule: its -y end and the vector to its +y end.
inline void CapsuleCore(const Transform& pose, f32 halfHeight, __m128* start, __m128* vector) {
  const __m128 axis = CapsuleScale(_mm_and_ps(pose.rotation.r1.Load(), g_XyzMask.Load()), halfHeight);
  *start = _mm_sub_ps(PairTranslation(pose), axis);
  *vector = _mm_add_ps(axis, axis);
}

// One end point of A's core in B's frame, with its feature code.
struct CapsuleEnd {
  __m128 point;
  u32 code;
};

// Keeps the points whose signed distance is at most 0, in order, and appends the crossing
// point when the two distances have strictly opposite signs, with the outer end's code.
// Answers the number of points in out.
u32 CapsuleClipEnds(const CapsuleEnd in[2], f32 distance0, f32 distance1, CapsuleEnd out[2]) {
  u32 count = 0;
  if (distance0 <= 0.0f) out[count++] = in[0];
  if (distance1 <= 0.0f) out[count++] = in[1];
  if ((distance0 < 0.0f && distance1 > 0.0f) || (distance0 > 0.0f && distance1 < 0.0f)) {
    const f32 t = distance0 / (distance0 - distance1);
    out[count].point = _mm_add_ps(in[0].point, CapsuleScale(_mm_sub_ps(in[1].point, in[0].point), t));
    out[count].code = distance0 > 0.0f ? in[0].code : in[1].code;
    ++count;
  }
  return count;
}

// The contacts of two nearly parallel cores in B's frame (B's core on the y axis from
// -eB to +eB), or -1 when A's clipped ends leave fewer than two points.
s32 CapsuleParallelContacts(const Transform& poseB, __m128 startA, __m128 vectorA, f32 radiusA, f32 halfHeightB,
                            f32 radiusB, Contact* contacts) {
  const CapsuleEnd ends[2] = {{startA, kCapsuleStartCode}, {_mm_add_ps(startA, vectorA), kCapsuleEndCode}};
  CapsuleEnd lower[2], upper[2];
  auto y = [](__m128 p) { return _mm_cvtss_f32(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1))); };
  if (CapsuleClipEnds(ends, -y(ends[0].point) - halfHeightB, -y(ends[1].point) - halfHeightB, lower) < 2) return -1;
  if (CapsuleClipEnds(lower, y(lower[0].point) - halfHeightB, y(lower[1].point) - halfHeightB, upper) < 2) return -1;
  __m128 onB[2], normal[2];
  f32 gap[2];
  for (u32 i = 0; i < 2; ++i) {
    const f32 along = std::fmin(std::fmax(y(upper[i].point), -halfHeightB), halfHeightB);
    onB[i] = _mm_setr_ps(0.0f, along, 0.0f, 0.0f);
    const __m128 offset = _mm_sub_ps(onB[i], upper[i].point);
    gap[i] = std::sqrt(PairDot(offset, offset));
    normal[i] = gap[i] > kCapsulePointDegenerate ? CapsuleScale(offset, 1.0f / gap[i]) : _mm_setzero_ps();
  }
  if (gap[0] <= kCapsulePointDegenerate && gap[1] <= kCapsulePointDegenerate) {
    normal[0] = normal[1] = PairUnitPerpendicular(vectorA);
  } else if (gap[0] <= kCapsulePointDegenerate) {
    normal[0] = normal[1];
  } else if (gap[1] <= kCapsulePointDegenerate) {
    normal[1] = normal[0];
  }
  const f32 reach = radiusA + radiusB;
  u32 written = 0;
  for (u32 i = 0; i < 2; ++i) {
    if (gap[i] > reach) continue;
    const __m128 n = normal[i];
    WriteConvexContact(&contacts[written++], PairToWorldDirection(poseB, n), gap[i] - reach,
                       PairToWorld(poseB, _mm_add_ps(upper[i].point, CapsuleScale(n, radiusA))),
                       PairToWorld(poseB, _mm_sub_ps(onB[i], CapsuleScale(n, radiusB))), upper[i].code);
  }
  return static_cast<s32>(written);
}

}  // namespace

bool CapsuleCapsuleOverlaps(const CollisionPair& pair) {
  const CapsuleShape& a = *static_cast<const CapsuleShape*>(pair.shapeA);
  const CapsuleShape& b = *static_cast<const CapsuleShape*>(pair.shapeB);
  const f32 reach = a.radius + b.radius;
  const bool pointA = a.halfHeight < kCapsuleVanishingCore, pointB = b.halfHeight < kCapsuleVanishingCore;
  Vector4 q1, d1, q2, d2;
  __m128 start, vector;
  CapsuleCore(pair.transformA, pointA ? 0.0f : a.halfHeight, &start, &vector);
  q1.Store(start);
  d1.Store(vector);
  CapsuleCore(pair.transformB, pointB ? 0.0f : b.halfHeight, &start, &vector);
  q2.Store(start);
  d2.Store(vector);
  // A vanishing core is a point: its nearest point on the other core is the clamped
  // projection (the segment routine needs segments of length).
  f32 s = 0.0f, t = 0.0f;
  if (!pointA && !pointB) {
    ClosestPointsSegmentSegment(q1, d1, q2, d2, &s, &t);
  } else if (!pointA) {
    const f32 along = PairDot(_mm_sub_ps(q2.Load(), q1.Load()), d1.Load()), length = PairDot(d1.Load(), d1.Load());
    s = along <= 0.0f ? 0.0f : (along >= length ? 1.0f : along / length);
  } else if (!pointB) {
    const f32 along = PairDot(_mm_sub_ps(q1.Load(), q2.Load()), d2.Load()), length = PairDot(d2.Load(), d2.Load());
    t = along <= 0.0f ? 0.0f : (along >= length ? 1.0f : along / length);
  }
  const __m128 gap = _mm_sub_ps(_mm_add_ps(q1.Load(), CapsuleScale(d1.Load(), s)),
                                _mm_add_ps(q2.Load(), CapsuleScale(d2.Load(), t)));
  return PairDot(gap, gap) <= reach * reach;
}

s32 CapsuleCapsuleCollide(const CollisionPair& pair, Contact* contacts, s32) {
  const CapsuleShape& a = *static_cast<const CapsuleShape*>(pair.shapeA);
  const CapsuleShape& b = *static_cast<const CapsuleShape*>(pair.shapeB);
  const bool pointA = a.halfHeight < kCapsuleVanishingCore, pointB = b.halfHeight < kCapsuleVanishingCore;
  if (pointA || pointB) {
    __m128 start, vector;
    if (pointA && pointB)
      return SphereSphereContact(PairTranslation(pair.transformA), a.radius, PairTranslation(pair.transformB),
                                 b.radius, contacts);
    if (pointA) {
      CapsuleCore(pair.transformB, b.halfHeight, &start, &vector);
      return SphereSegmentContact(PairTranslation(pair.transformA), a.radius, start, vector, b.radius, contacts);
    }
    // B is the sphere: its contact seen from B, then turned around.
    CapsuleCore(pair.transformA, a.halfHeight, &start, &vector);
    if (!SphereSegmentContact(PairTranslation(pair.transformB), b.radius, start, vector, a.radius, contacts)) return 0;
    FlipContacts(contacts, contacts + 1);
    return 1;
  }

  // A in B's frame: B's core runs along y from -eB to +eB.
  const Transform& poseB = pair.transformB;
  const __m128 axisA = PairToLocalDirection(poseB, pair.transformA.rotation.r1.Load());
  const __m128 centreA =
      PairToLocalDirection(poseB, _mm_sub_ps(PairTranslation(pair.transformA), PairTranslation(poseB)));
  const __m128 halfA = CapsuleScale(axisA, a.halfHeight);
  const __m128 startA = _mm_sub_ps(centreA, halfA);
  const __m128 vectorA = _mm_add_ps(halfA, halfA);
  const f32 eB = b.halfHeight;
  const __m128 startB = _mm_setr_ps(0.0f, -eB, 0.0f, 0.0f);
  const __m128 vectorB = _mm_setr_ps(0.0f, 2.0f * eB, 0.0f, 0.0f);

  const f32 alongB = _mm_cvtss_f32(_mm_shuffle_ps(vectorA, vectorA, _MM_SHUFFLE(1, 1, 1, 1)));
  if (std::fabs(alongB) / (2.0f * a.halfHeight) > kCapsuleParallel) {
    const s32 written = CapsuleParallelContacts(poseB, startA, vectorA, a.radius, eB, b.radius, contacts);
    if (written >= 0) return written;
  }

  Vector4 q1, d1, q2, d2;
  q1.Store(startA);
  d1.Store(vectorA);
  q2.Store(startB);
  d2.Store(vectorB);
  f32 s, t;
  ClosestPointsSegmentSegment(q1, d1, q2, d2, &s, &t);
  const __m128 onA = _mm_add_ps(startA, CapsuleScale(vectorA, s));
  const __m128 onB = _mm_add_ps(startB, CapsuleScale(vectorB, t));
  const __m128 offset = _mm_sub_ps(onB, onA);
  const f32 reach = a.radius + b.radius;
  const f32 squared = PairDot(offset, offset);
  if (squared > reach * reach) return 0;
  const f32 d = std::sqrt(squared);
  __m128 n;
  if (d <= reach * kCapsuleCoincidence) {
    // The cores cross: leave along their common perpendicular, or sideways of A's axis
    // when they are collinear.
    const __m128 cross = CrossLanes(vectorB, vectorA);
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), cross);
    if ((_mm_movemask_ps(_mm_cmple_ps(magnitude, _mm_set1_ps(kCapsuleCrossDegenerate))) & 0x7) == 0x7)
      n = PairUnitPerpendicular(vectorA);
    else
      n = _mm_div_ps(cross, _mm_sqrt_ps(Dot3Lanes(cross, cross)));
  } else {
    n = CapsuleScale(offset, 1.0f / d);
  }
  WriteConvexContact(contacts, PairToWorldDirection(poseB, n), d - reach,
                     PairToWorld(poseB, _mm_add_ps(onA, CapsuleScale(n, a.radius))),
                     PairToWorld(poseB, _mm_sub_ps(onB, CapsuleScale(n, b.radius))), 0);
  return 1;
}

}  // namespace Motion

#include "motion/contact/hullquery.h"

#include <cmath>

namespace Motion {

namespace {

// Edge pairs whose cross product is shorter than this are taken as parallel.
constexpr f32 kHqParallel = 0.001f;
// The Gauss-map arc test's products must pass this margin.
constexpr f32 kHqArcMargin = 1e-6f;
// A candidate must exceed this factor of the other separation plus the addend to win.
constexpr f32 kHqPreferFactor = 0.98f;
constexpr f32 kHqPreferAddend = 0.01f;

inline __m128 HqXyzMask() { return g_XyzMask.Load(); }
inline f32 HqDot(__m128 a, __m128 b) { return _mm_cvtss_f32(Dot3Lanes(a, b)); }
inline __m128 HqRotate(const Matrix33& m, __m128 v) {
  return RotateRowsLanes(v, m.r0.Load(), m.r1.Load(), m.r2.Load());
}

}  // namespace

void QueryHullFaceSeparation(HullFaceQuery* out, const Transform& transformA, const ConvexHull& hullA,
                             const Transform& transformB, const ConvexHull& hullB) {
  f32 best = kHullNoSeparation;
  s32 bestFace = -1;
  const __m128 translationA = transformA.translation.Load();
  for (u32 i = 0; i < hullA.faceCount; ++i) {
    const HullFace& face = hullA.faces[i];
    const __m128 normal = HqRotate(transformA.rotation, LoadHullNormal(face));
    const f32 offset = face.offset + HqDot(normal, translationA);
    // B's support vertex against the face: -normal taken into B's frame.
    Vector4 direction;
    direction.Store(_mm_xor_ps(normal, _mm_set1_ps(-0.0f)));
    direction.InverseRotate(transformB.rotation);
    const __m128 d = direction.Load();
    u32 support = 0;
    f32 most = HqDot(LoadHullVertex(hullB, 0), d);
    for (u32 k = 1; k < hullB.vertexCount; ++k) {
      const f32 value = HqDot(LoadHullVertex(hullB, k), d);
      if (value > most) {
        most = value;
        support = k;
      }
    }
    const __m128 s =
        _mm_add_ps(HqRotate(transformB.rotation, LoadHullVertex(hullB, support)), transformB.translation.Load());
    const f32 separation = HqDot(normal, s) - offset;
    if (separation > 0.0f) {
      *out = {separation, static_cast<s32>(i)};
      return;
    }
    if (separation > best) {
      best = separation;
      bestFace = static_cast<s32>(i);
    }
  }
  *out = {best, bestFace};
}

void QueryHullEdgeSeparation(HullEdgeQuery* out, const Transform& transformA, const ConvexHull& hullA,
                             const Transform& transformB, const ConvexHull& hullB) {
  Transform inverseB;
  inverseB.SetRigidInverseOf(transformB);
  // A's frame into B's frame: rotation A then B's inverse rotation.
  Matrix33 rotation;
  rotation.SetMulSimd(inverseB.rotation, transformA.rotation);
  Vector4 translation = transformA.translation;
  translation.TransformPoint(inverseB);
  const __m128 t = _mm_and_ps(translation.Load(), HqXyzMask());

  *out = {kHullNoSeparation, -1, -1};
  f32 best = kHullNoSeparation;
  for (u32 i = 0; i < hullA.edgeCount; ++i) {
    const HullEdge& edgeA = hullA.edges[i];
    const __m128 a = HqRotate(rotation, LoadHullNormal(hullA.faces[edgeA.face0]));
    const __m128 b = HqRotate(rotation, LoadHullNormal(hullA.faces[edgeA.face1]));
    const __m128 pa0 = _mm_add_ps(HqRotate(rotation, LoadHullVertex(hullA, edgeA.vertex0)), t);
    const __m128 pa1 = _mm_add_ps(HqRotate(rotation, LoadHullVertex(hullA, edgeA.vertex1)), t);
    const __m128 edgeDirectionA = _mm_sub_ps(pa0, pa1);
    const __m128 bxa = CrossLanes(b, a);
    const __m128 aPlusB = _mm_add_ps(a, b);
    for (u32 j = 0; j < hullB.edgeCount; ++j) {
      const HullEdge& edgeB = hullB.edges[j];
      const __m128 c = LoadHullNormal(hullB.faces[edgeB.face0]);
      const __m128 d = LoadHullNormal(hullB.faces[edgeB.face1]);
      const __m128 b0 = LoadHullVertex(hullB, edgeB.vertex0);
      const __m128 edgeDirectionB = _mm_sub_ps(b0, LoadHullVertex(hullB, edgeB.vertex1));
      const __m128 lengthSquared = Dot3Lanes(edgeDirectionB, edgeDirectionB);
      // An edge without length has no direction.
      if (!(_mm_cvtss_f32(lengthSquared) > 0.0f)) continue;
      const __m128 u = _mm_div_ps(edgeDirectionB, _mm_sqrt_ps(lengthSquared));
      // Gauss-map arc test: do the arcs of the two edges cross on the unit sphere?
      const f32 cba = HqDot(c, bxa);
      const f32 dba = HqDot(d, bxa);
      const f32 adc = -HqDot(a, u);
      const f32 bdc = -HqDot(b, u);
      if (!(bdc * cba > kHqArcMargin) || !(cba * dba < -kHqArcMargin) || !(adc * bdc < -kHqArcMargin)) continue;
      __m128 axis = CrossLanes(edgeDirectionA, edgeDirectionB);
      const f32 length = std::sqrt(HqDot(axis, axis));
      if (length < kHqParallel) continue;
      axis = _mm_mul_ps(axis, _mm_set1_ps(1.0f / length));
      if (HqDot(axis, aPlusB) < 0.0f) axis = _mm_xor_ps(axis, _mm_set1_ps(-0.0f));
      const f32 separation = HqDot(axis, b0) - HqDot(axis, pa0);
      if (separation > best && separation < 0.0f) {
        best = separation;
        *out = {separation, static_cast<s32>(i), static_cast<s32>(j)};
      }
    }
  }
}

void QueryHullSeparation(HullSeparation* out, const Transform& transformA, const ConvexHull& hullA,
                         const Transform& transformB, const ConvexHull& hullB, u32 runEdgeQuery) {
  HullFaceQuery faceA;
  QueryHullFaceSeparation(&faceA, transformA, hullA, transformB, hullB);
  if (faceA.separation > 0.0f) {
    *out = {HullSeparation::kSeparated, faceA.face, -1, faceA.separation};
    return;
  }
  HullFaceQuery faceB;
  QueryHullFaceSeparation(&faceB, transformB, hullB, transformA, hullA);
  if (faceB.separation > 0.0f) {
    *out = {HullSeparation::kSeparated, -1, faceB.face, faceB.separation};
    return;
  }
  HullEdgeQuery edge = {kHullNoSeparation, -1, -1};
  if (runEdgeQuery & 0xFF) QueryHullEdgeSeparation(&edge, transformA, hullA, transformB, hullB);
  const f32 beatA = kHqPreferFactor * faceA.separation + kHqPreferAddend;
  const f32 beatB = kHqPreferFactor * faceB.separation + kHqPreferAddend;
  if (edge.separation > beatA && edge.separation > beatB) {
    *out = {HullSeparation::kEdges, edge.edgeA, edge.edgeB, edge.separation};
  } else if (faceA.separation > beatB) {
    *out = {HullSeparation::kFaceA, faceA.face, -1, faceA.separation};
  } else {
    *out = {HullSeparation::kFaceB, -1, faceB.face, faceB.separation};
  }
}

void PlaneDistance(Vector4* out, const f32* plane, const Vector4& point) {
  const __m128 p = _mm_loadu_ps(plane);
  out->Store(_mm_sub_ps(Dot3Lanes(p, point.Load()), _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3))));
}

bool ConvexHull::FindNearestOutsideFace(HullFaceQuery* out, const Vector4& point) const {
  f32 best = 3.4028235e38f;
  s32 nearest = -1;
  for (u32 i = 0; i < faceCount; ++i) {
    Vector4 distance;
    PlaneDistance(&distance, faces[i].normal, point);
    if (0.0f < distance.x && distance.x < best) {
      best = distance.x;
      nearest = static_cast<s32>(i);
    }
  }
  if (nearest < 0) return false;
  *out = {best, nearest};
  return true;
}

s32 ConvexHull::FindIncidentFace(const Matrix33& axes, const Vector4& direction) const {
  // A hull without faces has no incident face.
  if (faceCount == 0) return -1;
  Vector4 local;
  local.SetInverseRotate(axes, direction);
  const __m128 d = local.Load();
  s32 incident = 0;
  f32 least = HqDot(LoadHullNormal(faces[0]), d);
  for (u32 i = 1; i < faceCount; ++i) {
    const f32 value = HqDot(LoadHullNormal(faces[i]), d);
    if (value < least) {
      least = value;
      incident = static_cast<s32>(i);
    }
  }
  return incident;
}

}  // namespace Motion

#include "motion/contact/hullquery.h"

#include <cmath>
#include <limits>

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

// ---- Four-lane groups: four vertices or four edges of a hull side by side.

struct HqLanes3 {
  __m128 x, y, z;
};
inline HqLanes3 HqSplat3(__m128 v) {
  return {_mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)), _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)),
          _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2))};
}
// Four dot products, summed in the order of Dot3Lanes: (x + y) + z.
inline __m128 HqDotLanes(const HqLanes3& p, const HqLanes3& q) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(p.x, q.x), _mm_mul_ps(p.y, q.y)), _mm_mul_ps(p.z, q.z));
}
// Four registers of (x, y, z, w) as lanes; the fourth lanes are dropped.
inline HqLanes3 HqTranspose(__m128 r0, __m128 r1, __m128 r2, __m128 r3) {
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  return {r0, r1, r2};
}

// Hulls whose vertices or edges pass these group counts load the rest group by group
// inside the loops.
constexpr u32 kHqVertexGroups = 64;
constexpr u32 kHqEdgeGroups = 16;
// The edge query carries A's normals and vertices into B's frame once when neither count
// passes this.
constexpr u32 kHqCachedFeatures = 64;

using HqVertexGroup = HqLanes3;

// Vertices 4g to 4g + 3; lanes past the last vertex repeat the group's first vertex, which
// never wins over it.
inline HqVertexGroup HqLoadVertexGroup(const ConvexHull& hull, u32 g) {
  const u32 first = 4 * g;
  const u32 last = hull.vertexCount - 1u;
  const __m128 v0 = LoadHullVertex(hull, first);
  const __m128 v1 = first + 1 <= last ? LoadHullVertex(hull, first + 1) : v0;
  const __m128 v2 = first + 2 <= last ? LoadHullVertex(hull, first + 2) : v0;
  const __m128 v3 = first + 3 <= last ? LoadHullVertex(hull, first + 3) : v0;
  return HqTranspose(v0, v1, v2, v3);
}

// The vertex with the greatest dot product with the direction (in the hull's frame, each
// component in all lanes), the first of equal ones.
u32 HqSupportVertex(const ConvexHull& hull, const HqVertexGroup* groups, u32 groupCount, const HqLanes3& d) {
  __m128 most = _mm_set1_ps(-std::numeric_limits<f32>::infinity());
  __m128i mostGroup = _mm_setzero_si128();
  __m128 unordered = _mm_setzero_ps();
  for (u32 g = 0; g < groupCount; ++g) {
    const __m128 value = HqDotLanes(g < kHqVertexGroups ? groups[g] : HqLoadVertexGroup(hull, g), d);
    unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(value, value));
    // Per lane only a strictly greater value replaces, so each lane keeps its first best.
    const __m128 greater = _mm_cmpgt_ps(value, most);
    most = _mm_max_ps(most, value);
    mostGroup = _mm_or_si128(_mm_and_si128(_mm_castps_si128(greater), _mm_set1_epi32(static_cast<s32>(g))),
                             _mm_andnot_si128(_mm_castps_si128(greater), mostGroup));
  }
  if (_mm_movemask_ps(unordered) != 0) {
    // NaN values: the plain scan, in which a NaN never replaces the current vertex.
    const __m128 v = _mm_unpacklo_ps(_mm_unpacklo_ps(d.x, d.z), _mm_unpacklo_ps(d.y, _mm_setzero_ps()));
    u32 support = 0;
    f32 best = HqDot(LoadHullVertex(hull, 0), v);
    for (u32 k = 1; k < hull.vertexCount; ++k) {
      const f32 value = HqDot(LoadHullVertex(hull, k), v);
      if (value > best) {
        best = value;
        support = k;
      }
    }
    return support;
  }
  // The greatest value over the lanes, then the lowest vertex index holding it (a lane
  // past the last vertex repeats its group's first vertex, whose lower index wins).
  __m128 top = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(2, 3, 0, 1)));
  top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  const __m128 index = _mm_cvtepi32_ps(_mm_add_epi32(_mm_slli_epi32(mostGroup, 2), lane));
  __m128 first = _mm_or_ps(_mm_and_ps(_mm_cmpeq_ps(most, top), index),
                           _mm_andnot_ps(_mm_cmpeq_ps(most, top), _mm_set1_ps(3.0e9f)));
  first = _mm_min_ps(first, _mm_shuffle_ps(first, first, _MM_SHUFFLE(2, 3, 0, 1)));
  first = _mm_min_ps(first, _mm_shuffle_ps(first, first, _MM_SHUFFLE(1, 0, 3, 2)));
  return static_cast<u32>(_mm_cvtss_f32(first));
}

// Edges 4g to 4g + 3 of the hull in the B position: the normals c and d of faces 0 and 1,
// the unit direction u of vertex1 to vertex0, and a lane mask of the edges that exist and
// have a length (an edge without one has no direction and is skipped).
struct HqEdgeGroup {
  HqLanes3 c, d, u;
  HqLanes3 e;   // vertex0 - vertex1
  HqLanes3 b0;  // vertex0
  __m128 valid;
};

inline HqEdgeGroup HqLoadEdgeGroup(const ConvexHull& hull, u32 g) {
  __m128 c[4], d[4], e[4], b0[4];
  alignas(16) s32 exists[4];
  for (u32 lane = 0; lane < 4; ++lane) {
    const u32 j = 4 * g + lane;
    exists[lane] = j < hull.edgeCount ? -1 : 0;
    const HullEdge& edge = hull.edges[j < hull.edgeCount ? j : 4 * g];
    c[lane] = LoadHullNormal(hull.faces[edge.face0]);
    d[lane] = LoadHullNormal(hull.faces[edge.face1]);
    b0[lane] = LoadHullVertex(hull, edge.vertex0);
    e[lane] = _mm_sub_ps(b0[lane], LoadHullVertex(hull, edge.vertex1));
  }
  HqEdgeGroup group;
  group.c = HqTranspose(c[0], c[1], c[2], c[3]);
  group.d = HqTranspose(d[0], d[1], d[2], d[3]);
  const HqLanes3 direction = HqTranspose(e[0], e[1], e[2], e[3]);
  group.e = direction;
  group.b0 = HqTranspose(b0[0], b0[1], b0[2], b0[3]);
  const __m128 lengthSquared = HqDotLanes(direction, direction);
  const __m128 length = _mm_sqrt_ps(lengthSquared);
  group.u = {_mm_div_ps(direction.x, length), _mm_div_ps(direction.y, length), _mm_div_ps(direction.z, length)};
  group.valid = _mm_and_ps(_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(exists))),
                           _mm_cmpgt_ps(lengthSquared, _mm_setzero_ps()));
  return group;
}

}  // namespace

void QueryHullFaceSeparation(HullFaceQuery* out, const Transform& transformA, const ConvexHull& hullA,
                             const Transform& transformB, const ConvexHull& hullB) {
  f32 best = kHullNoSeparation;
  s32 bestFace = -1;
  if (hullA.faceCount == 0) {
    *out = {best, bestFace};
    return;
  }
  HqVertexGroup groups[kHqVertexGroups];
  const u32 groupCount = (hullB.vertexCount + 3) / 4;
  const u32 stored = groupCount < kHqVertexGroups ? groupCount : kHqVertexGroups;
  for (u32 g = 0; g < stored; ++g) groups[g] = HqLoadVertexGroup(hullB, g);
  const __m128 translationA = transformA.translation.Load();
  for (u32 i = 0; i < hullA.faceCount; ++i) {
    const HullFace& face = hullA.faces[i];
    const __m128 normal = HqRotate(transformA.rotation, LoadHullNormal(face));
    const f32 offset = face.offset + HqDot(normal, translationA);
    // B's support vertex against the face: -normal taken into B's frame (its dot
    // products with B's axes).
    const __m128 away = _mm_xor_ps(normal, _mm_set1_ps(-0.0f));
    const HqLanes3 direction = {Dot3Lanes(transformB.rotation.r0.Load(), away),
                                Dot3Lanes(transformB.rotation.r1.Load(), away),
                                Dot3Lanes(transformB.rotation.r2.Load(), away)};
    const u32 support = HqSupportVertex(hullB, groups, groupCount, direction);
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
  if (hullA.edgeCount == 0 || hullB.edgeCount == 0) return;
  // B's edges, four to a group, in its own frame.
  HqEdgeGroup groups[kHqEdgeGroups];
  const u32 groupCount = (hullB.edgeCount + 3u) / 4u;
  const u32 stored = groupCount < kHqEdgeGroups ? groupCount : kHqEdgeGroups;
  for (u32 g = 0; g < stored; ++g) groups[g] = HqLoadEdgeGroup(hullB, g);
  const __m128 arcMargin = _mm_set1_ps(kHqArcMargin);
  const __m128 negativeArcMargin = _mm_set1_ps(-kHqArcMargin);
  // A's normals and vertices in B's frame, each carried once when the hull is small.
  __m128 normalsA[kHqCachedFeatures], verticesA[kHqCachedFeatures];
  const bool cached = hullA.faceCount <= kHqCachedFeatures && hullA.vertexCount <= kHqCachedFeatures;
  if (cached) {
    for (u32 f = 0; f < hullA.faceCount; ++f) normalsA[f] = HqRotate(rotation, LoadHullNormal(hullA.faces[f]));
    for (u32 v = 0; v < hullA.vertexCount; ++v)
      verticesA[v] = _mm_add_ps(HqRotate(rotation, LoadHullVertex(hullA, v)), t);
  }
  auto normalA = [&](u32 f) { return cached ? normalsA[f] : HqRotate(rotation, LoadHullNormal(hullA.faces[f])); };
  auto vertexA = [&](u32 v) {
    return cached ? verticesA[v] : _mm_add_ps(HqRotate(rotation, LoadHullVertex(hullA, v)), t);
  };
  f32 best = kHullNoSeparation;
  for (u32 i = 0; i < hullA.edgeCount; ++i) {
    const HullEdge& edgeA = hullA.edges[i];
    const __m128 a = normalA(edgeA.face0);
    const __m128 b = normalA(edgeA.face1);
    const __m128 pa0 = vertexA(edgeA.vertex0);
    const __m128 pa1 = vertexA(edgeA.vertex1);
    const __m128 edgeDirectionA = _mm_sub_ps(pa0, pa1);
    const __m128 bxa = CrossLanes(b, a);
    const __m128 aPlusB = _mm_add_ps(a, b);
    const HqLanes3 bxaLanes = HqSplat3(bxa), aLanes = HqSplat3(a), bLanes = HqSplat3(b);
    const HqLanes3 directionA = HqSplat3(edgeDirectionA), sumLanes = HqSplat3(aPlusB), pa0Lanes = HqSplat3(pa0);
    for (u32 g = 0; g < groupCount; ++g) {
      HqEdgeGroup loaded;
      const HqEdgeGroup& group = g < stored ? groups[g] : (loaded = HqLoadEdgeGroup(hullB, g));
      // Gauss-map arc test, four edges of B at a time: do the arcs of the two edges cross
      // on the unit sphere?
      const __m128 cba = HqDotLanes(group.c, bxaLanes);
      const __m128 dba = HqDotLanes(group.d, bxaLanes);
      const __m128 adc = _mm_xor_ps(HqDotLanes(aLanes, group.u), _mm_set1_ps(-0.0f));
      const __m128 bdc = _mm_xor_ps(HqDotLanes(bLanes, group.u), _mm_set1_ps(-0.0f));
      const __m128 pass = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(_mm_mul_ps(bdc, cba), arcMargin),
                                                _mm_cmplt_ps(_mm_mul_ps(cba, dba), negativeArcMargin)),
                                     _mm_and_ps(_mm_cmplt_ps(_mm_mul_ps(adc, bdc), negativeArcMargin), group.valid));
      if (_mm_movemask_ps(pass) == 0) continue;
      // The pairs that pass, side by side: the axis (pa0 - pa1) x (b0 - b1), unless nearly
      // parallel, turned out of A, and the separation along it.
      HqLanes3 axis = {_mm_sub_ps(_mm_mul_ps(directionA.y, group.e.z), _mm_mul_ps(directionA.z, group.e.y)),
                       _mm_sub_ps(_mm_mul_ps(directionA.z, group.e.x), _mm_mul_ps(directionA.x, group.e.z)),
                       _mm_sub_ps(_mm_mul_ps(directionA.x, group.e.y), _mm_mul_ps(directionA.y, group.e.x))};
      const __m128 length = _mm_sqrt_ps(HqDotLanes(axis, axis));
      const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), length);
      axis = {_mm_mul_ps(axis.x, inverse), _mm_mul_ps(axis.y, inverse), _mm_mul_ps(axis.z, inverse)};
      const __m128 flip = _mm_and_ps(_mm_cmplt_ps(HqDotLanes(axis, sumLanes), _mm_setzero_ps()), _mm_set1_ps(-0.0f));
      axis = {_mm_xor_ps(axis.x, flip), _mm_xor_ps(axis.y, flip), _mm_xor_ps(axis.z, flip)};
      const __m128 separation = _mm_sub_ps(HqDotLanes(axis, group.b0), HqDotLanes(axis, pa0Lanes));
      u32 lanes =
          static_cast<u32>(_mm_movemask_ps(_mm_andnot_ps(_mm_cmplt_ps(length, _mm_set1_ps(kHqParallel)), pass)));
      alignas(16) f32 separations[4];
      _mm_store_ps(separations, separation);
      while (lanes) {
        const u32 lane = static_cast<u32>(__builtin_ctz(lanes));
        lanes &= lanes - 1;
        if (separations[lane] > best && separations[lane] < 0.0f) {
          best = separations[lane];
          *out = {best, static_cast<s32>(i), static_cast<s32>(4 * g + lane)};
        }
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
  const f32 beatA = kHqPreferFactor * faceA.separation + kHqPreferAddend;
  const f32 beatB = kHqPreferFactor * faceB.separation + kHqPreferAddend;
  // The edge query reports negative separations only: unless both bars lie below zero no
  // pair could win, and the query is not run (the answer is the same).
  HullEdgeQuery edge = {kHullNoSeparation, -1, -1};
  if ((runEdgeQuery & 0xFF) && beatA < 0.0f && beatB < 0.0f)
    QueryHullEdgeSeparation(&edge, transformA, hullA, transformB, hullB);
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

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

// ---- Lanes: four faces, vertices, edges or edge pairs side by side, one register per
// coordinate. Every sum keeps the order of the one-at-a-time helpers (Dot3Lanes,
// RotateRowsLanes), so that each lane's value is bit for bit the one they give.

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
inline __m128 HqNegate(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
inline __m128 HqSelect(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}
inline __m128i HqSelect(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The nine entries of a rotation, each in all four lanes: m[3 k + c] is row k's
// component c.
struct HqRotationLanes {
  __m128 m[9];
  explicit HqRotationLanes(const Matrix33& rotation) {
    for (u32 k = 0; k < 3; ++k) {
      const HqLanes3 row = HqSplat3(rotation.Row(k).Load());
      m[3 * k] = row.x;
      m[3 * k + 1] = row.y;
      m[3 * k + 2] = row.z;
    }
  }
  // v carried by the rotation as RotateRowsLanes does: (x r0 + y r1) + z r2.
  HqLanes3 Rotate(const HqLanes3& v) const {
    return {_mm_add_ps(_mm_add_ps(_mm_mul_ps(v.x, m[0]), _mm_mul_ps(v.y, m[3])), _mm_mul_ps(v.z, m[6])),
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(v.x, m[1]), _mm_mul_ps(v.y, m[4])), _mm_mul_ps(v.z, m[7])),
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(v.x, m[2]), _mm_mul_ps(v.y, m[5])), _mm_mul_ps(v.z, m[8]))};
  }
  // The dot products of v with the three rows, as Dot3Lanes(row, v) gives them.
  HqLanes3 RowDots(const HqLanes3& v) const {
    return {HqDotLanes({m[0], m[1], m[2]}, v), HqDotLanes({m[3], m[4], m[5]}, v), HqDotLanes({m[6], m[7], m[8]}, v)};
  }
};

// The lanes of a group of four whose index lies below count (indices stay far below
// 2^31, so the signed compare is exact).
inline __m128 HqLanesBelow(u32 first, u32 count) {
  const __m128i index = _mm_add_epi32(_mm_set1_epi32(static_cast<s32>(first)), _mm_setr_epi32(0, 1, 2, 3));
  return _mm_castsi128_ps(_mm_cmplt_epi32(index, _mm_set1_epi32(static_cast<s32>(count))));
}

// ---- The face query: four faces of A side by side, B's vertices scanned in order.

// B's vertices are splatted once up to this count; the rest are splatted in the scan.
constexpr u32 kHqSplatVertices = 64;

}  // namespace

void QueryHullFaceSeparation(HullFaceQuery* out, const Transform& transformA, const ConvexHull& hullA,
                             const Transform& transformB, const ConvexHull& hullB) {
  const u32 faceCount = hullA.faceCount;
  if (faceCount == 0) {
    *out = {kHullNoSeparation, -1};
    return;
  }
  // B's vertices, each coordinate in all four lanes (vertex 0 is read even when the hull
  // has none, as the one-at-a-time scan reads it).
  const u32 vertexCount = hullB.vertexCount;
  const u32 splatCount = vertexCount < kHqSplatVertices ? (vertexCount > 0 ? vertexCount : 1) : kHqSplatVertices;
  HqLanes3 splats[kHqSplatVertices];
  for (u32 k = 0; k < splatCount; ++k) splats[k] = HqSplat3(_mm_loadu_ps(hullB.vertices + 3 * k));
  const HqRotationLanes rotationA(transformA.rotation), rotationB(transformB.rotation);
  const HqLanes3 translationA = HqSplat3(transformA.translation.Load());
  const HqLanes3 translationB = HqSplat3(transformB.translation.Load());

  __m128 bestSeparation = _mm_set1_ps(kHullNoSeparation);
  __m128 bestFace = _mm_set1_ps(-1.0f);
  __m128 faceIndex = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
  for (u32 first = 0; first < faceCount; first += 4, faceIndex = _mm_add_ps(faceIndex, _mm_set1_ps(4.0f))) {
    // Faces first to first + 3 as (normal, offset) rows; lanes past the last face repeat
    // it and are masked off.
    const u32 last = faceCount - 1;
    const HullFace* faces = hullA.faces;
    __m128 r0 = _mm_loadu_ps(faces[first].normal);
    __m128 r1 = _mm_loadu_ps(faces[first + 1 <= last ? first + 1 : last].normal);
    __m128 r2 = _mm_loadu_ps(faces[first + 2 <= last ? first + 2 : last].normal);
    __m128 r3 = _mm_loadu_ps(faces[first + 3 <= last ? first + 3 : last].normal);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const HqLanes3 normal = rotationA.Rotate({r0, r1, r2});
    const __m128 offset = _mm_add_ps(r3, HqDotLanes(normal, translationA));
    // B's support vertex against each face: -normal taken into B's frame (its dot
    // products with B's axes), then the first vertex of the greatest dot product.
    const HqLanes3 direction = rotationB.RowDots({HqNegate(normal.x), HqNegate(normal.y), HqNegate(normal.z)});
    __m128 most = HqDotLanes(splats[0], direction);
    __m128 support = _mm_setzero_ps();
    __m128 index = _mm_setzero_ps();
    // Only a strictly greater value replaces the one held: a NaN never does, and a NaN
    // held stays (maxps answers its second operand when either is NaN, and on equal
    // values). Indices only grow, so the replaced lanes take the larger one.
    for (u32 k = 1; k < splatCount; ++k) {
      index = _mm_add_ps(index, _mm_set1_ps(1.0f));
      const __m128 value = HqDotLanes(splats[k], direction);
      support = _mm_max_ps(support, _mm_and_ps(_mm_cmpgt_ps(value, most), index));
      most = _mm_max_ps(value, most);
    }
    for (u32 k = splatCount; k < vertexCount; ++k) {
      index = _mm_add_ps(index, _mm_set1_ps(1.0f));
      const __m128 value = HqDotLanes(HqSplat3(_mm_loadu_ps(hullB.vertices + 3 * k)), direction);
      support = _mm_max_ps(support, _mm_and_ps(_mm_cmpgt_ps(value, most), index));
      most = _mm_max_ps(value, most);
    }
    alignas(16) s32 supportIndex[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(supportIndex), _mm_cvttps_epi32(support));
    const f32* v = hullB.vertices;
    const HqLanes3 s = rotationB.Rotate(HqTranspose(_mm_loadu_ps(v + 3 * supportIndex[0]), _mm_loadu_ps(v + 3 * supportIndex[1]),
                                                     _mm_loadu_ps(v + 3 * supportIndex[2]), _mm_loadu_ps(v + 3 * supportIndex[3])));
    const HqLanes3 world = {_mm_add_ps(s.x, translationB.x), _mm_add_ps(s.y, translationB.y),
                            _mm_add_ps(s.z, translationB.z)};
    const __m128 separation = _mm_sub_ps(HqDotLanes(normal, world), offset);
    const __m128 exists = HqLanesBelow(first, faceCount);
    // The first face with a positive separation answers at once.
    const u32 positive =
        static_cast<u32>(_mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(separation, _mm_setzero_ps()), exists)));
    if (positive != 0) {
      alignas(16) f32 values[4];
      _mm_store_ps(values, separation);
      const u32 lane = static_cast<u32>(__builtin_ctz(positive));
      *out = {values[lane], static_cast<s32>(first + lane)};
      return;
    }
    // Each lane keeps its greatest, the first of equal ones (its faces come in order).
    const __m128 greater = _mm_and_ps(_mm_cmpgt_ps(separation, bestSeparation), exists);
    bestSeparation = HqSelect(greater, separation, bestSeparation);
    bestFace = HqSelect(greater, faceIndex, bestFace);
  }
  // The greatest over the lanes, the lowest face of equal ones.
  alignas(16) f32 values[4], faces[4];
  _mm_store_ps(values, bestSeparation);
  _mm_store_ps(faces, bestFace);
  u32 pick = 0;
  for (u32 lane = 1; lane < 4; ++lane)
    if (values[lane] > values[pick] || (values[lane] == values[pick] && faces[lane] < faces[pick])) pick = lane;
  *out = {values[pick], static_cast<s32>(faces[pick])};
}

namespace {

// ---- The edge query. The arc test runs on four edges of B against one edge of A at a
// time; the pairs that pass are listed (edge of A << 16 | edge of B) and their
// separations computed four pairs at a time.

// Hulls within these counts keep their per-edge data in tables on the stack; larger ones
// compute it where it is used.
constexpr u32 kHqTableEdges = 64;     // edges of A, edges of B
constexpr u32 kHqTableFeatures = 64;  // faces and vertices of A
// The arc test's products of A's faces with B's edge directions are tabled when there are
// at most this many (faces of A x edge groups of B).
constexpr u32 kHqArcTable = 128;
// Candidate pairs listed before their separations are computed.
constexpr u32 kHqPairList = 256;

// The lanes set in a 4-bit mask, in order (the rest padding), and their number: a group's
// passing pairs are appended to the list without a branch per lane.
alignas(16) constexpr s32 kHqLaneLists[16][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0},
                                                 {2, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, {0, 1, 2, 0},
                                                 {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0},
                                                 {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};
constexpr u32 kHqLaneCounts[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Four edges of B as arc-test lanes: the normals c and d of faces 0 and 1 and the unit
// direction u of vertex1 to vertex0, 0 in the lanes of edges that do not exist or have no
// length (their products fail every test of the arc test).
struct HqEdgeGroup {
  HqLanes3 c, d, u;
};

// One edge of A in B's frame, for the separation of its pairs.
struct HqEdgeOfA {
  __m128 vertex0;    // pa0
  __m128 direction;  // pa0 - pa1
  __m128 normals;    // a + b, the normals of faces 0 and 1
};
// One edge of B in its own frame.
struct HqEdgeOfB {
  __m128 vertex0;    // b0
  __m128 direction;  // b0 - b1
};

// The working data of one edge query: the frame change, and A's and B's edge data from
// the tables (Tabled) or computed where used.
template <bool Tabled>
struct HqEdgeQueryWork {
  const ConvexHull& hullA;
  const ConvexHull& hullB;
  const Matrix33& rotation;  // A's frame into B's
  __m128 t;                  // A's origin in B's frame
  u32 groupCount;
  __m128 normalsA[Tabled ? kHqTableFeatures : 1];
  __m128 verticesA[Tabled ? kHqTableFeatures : 1];
  HqEdgeOfA edgesA[Tabled ? kHqTableEdges : 1];
  HqEdgeOfB edgesB[Tabled ? kHqTableEdges : 1];
  HqEdgeGroup groups[Tabled ? kHqTableEdges / 4 : 1];
  bool arcTabled;
  __m128 arcTable[Tabled ? kHqArcTable : 1];  // per face of A and group of B: -(a . u)

  HqEdgeQueryWork(const ConvexHull& a, const ConvexHull& b, const Matrix33& r, __m128 translation)
      : hullA(a),
        hullB(b),
        rotation(r),
        t(translation),
        groupCount((b.edgeCount + 3u) / 4u),
        arcTabled(Tabled && a.faceCount * groupCount <= kHqArcTable) {
    if constexpr (Tabled) {
      for (u32 f = 0; f < hullA.faceCount; ++f) normalsA[f] = ComputeNormalA(f);
      for (u32 v = 0; v < hullA.vertexCount; ++v) verticesA[v] = ComputeVertexA(v);
      for (u32 i = 0; i < hullA.edgeCount; ++i) edgesA[i] = ComputeEdgeA(hullA.edges[i]);
      for (u32 j = 0; j < hullB.edgeCount; ++j) edgesB[j] = ComputeEdgeB(j);
      for (u32 g = 0; g < groupCount; ++g) groups[g] = ComputeGroup(g);
      if (arcTabled) {
        for (u32 f = 0; f < hullA.faceCount; ++f)
          for (u32 g = 0; g < groupCount; ++g) arcTable[f * groupCount + g] = ArcTerm(f, groups[g]);
      }
    }
  }

  __m128 ComputeNormalA(u32 f) const { return HqRotate(rotation, _mm_loadu_ps(hullA.faces[f].normal)); }
  __m128 ComputeVertexA(u32 v) const {
    return _mm_add_ps(HqRotate(rotation, _mm_loadu_ps(hullA.vertices + 3 * v)), t);
  }
  __m128 NormalA(u32 f) const {
    if constexpr (Tabled) return normalsA[f];
    return ComputeNormalA(f);
  }
  __m128 VertexA(u32 v) const {
    if constexpr (Tabled) return verticesA[v];
    return ComputeVertexA(v);
  }
  HqEdgeOfA ComputeEdgeA(const HullEdge& edge) const {
    const __m128 pa0 = VertexA(edge.vertex0);
    return {pa0, _mm_sub_ps(pa0, VertexA(edge.vertex1)), _mm_add_ps(NormalA(edge.face0), NormalA(edge.face1))};
  }
  HqEdgeOfB ComputeEdgeB(u32 j) const {
    const HullEdge& edge = hullB.edges[j];
    const __m128 b0 = _mm_loadu_ps(hullB.vertices + 3 * edge.vertex0);
    return {b0, _mm_sub_ps(b0, _mm_loadu_ps(hullB.vertices + 3 * edge.vertex1))};
  }
  HqEdgeGroup ComputeGroup(u32 g) const {
    __m128 c[4], d[4], e[4];
    for (u32 lane = 0; lane < 4; ++lane) {
      const u32 j = 4 * g + lane;
      const HullEdge& edge = hullB.edges[j < hullB.edgeCount ? j : 4 * g];
      c[lane] = _mm_loadu_ps(hullB.faces[edge.face0].normal);
      d[lane] = _mm_loadu_ps(hullB.faces[edge.face1].normal);
      e[lane] = _mm_sub_ps(_mm_loadu_ps(hullB.vertices + 3 * edge.vertex0),
                           _mm_loadu_ps(hullB.vertices + 3 * edge.vertex1));
    }
    HqEdgeGroup group;
    group.c = HqTranspose(c[0], c[1], c[2], c[3]);
    group.d = HqTranspose(d[0], d[1], d[2], d[3]);
    const HqLanes3 direction = HqTranspose(e[0], e[1], e[2], e[3]);
    const __m128 lengthSquared = HqDotLanes(direction, direction);
    const __m128 length = _mm_sqrt_ps(lengthSquared);
    const __m128 valid = _mm_and_ps(HqLanesBelow(4 * g, hullB.edgeCount), _mm_cmpgt_ps(lengthSquared, _mm_setzero_ps()));
    group.u = {_mm_and_ps(valid, _mm_div_ps(direction.x, length)), _mm_and_ps(valid, _mm_div_ps(direction.y, length)),
               _mm_and_ps(valid, _mm_div_ps(direction.z, length))};
    return group;
  }
  // -(a . u) of a face of A against a group of B.
  __m128 ArcTerm(u32 face, const HqEdgeGroup& group) const {
    return HqNegate(HqDotLanes(HqSplat3(NormalA(face)), group.u));
  }
  const HqEdgeOfA& EdgeA(u32 i, HqEdgeOfA& scratch) const {
    if constexpr (Tabled) return edgesA[i];
    return scratch = ComputeEdgeA(hullA.edges[i]);
  }
  const HqEdgeOfB& EdgeB(u32 j, HqEdgeOfB& scratch) const {
    if constexpr (Tabled) return edgesB[j];
    return scratch = ComputeEdgeB(j);
  }
};

// The best pair in each lane of the separation batches: the greatest separation, the
// lowest pair of equal ones. A lane still at the most negative float holds none.
struct HqEdgeBest {
  __m128 separation;
  __m128i pair;
};

// The separations of listed pairs, four at a time, folded into the lanes' best.
template <bool Tabled>
void HqSeparateListedPairs(HqEdgeBest& best, const HqEdgeQueryWork<Tabled>& work, const u32* list, u32 count) {
  for (u32 first = 0; first < count; first += 4) {
    const u32 last = count - 1;
    const u32 p0 = list[first], p1 = list[first + 1 <= last ? first + 1 : last],
              p2 = list[first + 2 <= last ? first + 2 : last], p3 = list[first + 3 <= last ? first + 3 : last];
    const u32 pairList[4] = {p0, p1, p2, p3};
    HqEdgeOfA scratchA[4];
    HqEdgeOfB scratchB[4];
    const HqEdgeOfA* ea[4];
    const HqEdgeOfB* eb[4];
    for (u32 lane = 0; lane < 4; ++lane) {
      ea[lane] = &work.EdgeA(pairList[lane] >> 16, scratchA[lane]);
      eb[lane] = &work.EdgeB(pairList[lane] & 0xFFFF, scratchB[lane]);
    }
    const HqLanes3 da = HqTranspose(ea[0]->direction, ea[1]->direction, ea[2]->direction, ea[3]->direction);
    const HqLanes3 e = HqTranspose(eb[0]->direction, eb[1]->direction, eb[2]->direction, eb[3]->direction);
    // The axis (pa0 - pa1) x (b0 - b1), unless nearly parallel, turned out of A, and the
    // separation along it.
    HqLanes3 axis = {_mm_sub_ps(_mm_mul_ps(da.y, e.z), _mm_mul_ps(da.z, e.y)),
                     _mm_sub_ps(_mm_mul_ps(da.z, e.x), _mm_mul_ps(da.x, e.z)),
                     _mm_sub_ps(_mm_mul_ps(da.x, e.y), _mm_mul_ps(da.y, e.x))};
    const __m128 length = _mm_sqrt_ps(HqDotLanes(axis, axis));
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), length);
    axis = {_mm_mul_ps(axis.x, inverse), _mm_mul_ps(axis.y, inverse), _mm_mul_ps(axis.z, inverse)};
    const HqLanes3 normals = HqTranspose(ea[0]->normals, ea[1]->normals, ea[2]->normals, ea[3]->normals);
    const __m128 flip = _mm_and_ps(_mm_cmplt_ps(HqDotLanes(axis, normals), _mm_setzero_ps()), _mm_set1_ps(-0.0f));
    axis = {_mm_xor_ps(axis.x, flip), _mm_xor_ps(axis.y, flip), _mm_xor_ps(axis.z, flip)};
    const HqLanes3 onB = HqTranspose(eb[0]->vertex0, eb[1]->vertex0, eb[2]->vertex0, eb[3]->vertex0);
    const HqLanes3 onA = HqTranspose(ea[0]->vertex0, ea[1]->vertex0, ea[2]->vertex0, ea[3]->vertex0);
    const __m128 separation = _mm_sub_ps(HqDotLanes(axis, onB), HqDotLanes(axis, onA));
    // A pair counts when listed, not parallel, negative and above the most negative
    // float; it replaces its lane's best when greater, or equal and earlier (pairs stay
    // below 2^31, so the signed compare orders them).
    const __m128i pair = _mm_setr_epi32(static_cast<s32>(p0), static_cast<s32>(p1), static_cast<s32>(p2),
                                        static_cast<s32>(p3));
    const __m128 earlier = _mm_castsi128_ps(_mm_cmplt_epi32(pair, best.pair));
    const __m128 better = _mm_or_ps(_mm_cmpgt_ps(separation, best.separation),
                                    _mm_and_ps(_mm_cmpeq_ps(separation, best.separation), earlier));
    const __m128 counts =
        _mm_and_ps(_mm_andnot_ps(_mm_cmplt_ps(length, _mm_set1_ps(kHqParallel)), HqLanesBelow(first, count)),
                   _mm_and_ps(_mm_cmplt_ps(separation, _mm_setzero_ps()),
                              _mm_cmpgt_ps(separation, _mm_set1_ps(kHullNoSeparation))));
    const __m128 replace = _mm_and_ps(counts, better);
    best.separation = HqSelect(replace, separation, best.separation);
    best.pair = HqSelect(_mm_castps_si128(replace), pair, best.pair);
  }
}

// ArcTabled: the work's arc table holds the products of A's faces with B's edge
// directions.
template <bool Tabled, bool ArcTabled>
void HqQueryEdges(HullEdgeQuery* out, const HqEdgeQueryWork<Tabled>& work) {
  const ConvexHull& hullA = work.hullA;
  const __m128 arcMargin = _mm_set1_ps(kHqArcMargin);
  const __m128 negativeArcMargin = _mm_set1_ps(-kHqArcMargin);
  HqEdgeBest best = {_mm_set1_ps(kHullNoSeparation), _mm_set1_epi32(0x7FFFFFFF)};
  alignas(16) u32 list[kHqPairList];
  u32 listed = 0;
  __m128i rowPairs = _mm_setzero_si128();
  for (u32 i = 0; i < hullA.edgeCount; ++i, rowPairs = _mm_add_epi32(rowPairs, _mm_set1_epi32(1 << 16))) {
    const HullEdge& edgeA = hullA.edges[i];
    const HqLanes3 bxa = HqSplat3(CrossLanes(work.NormalA(edgeA.face1), work.NormalA(edgeA.face0)));
    const __m128* arcRow0 = ArcTabled ? work.arcTable + edgeA.face0 * work.groupCount : nullptr;
    const __m128* arcRow1 = ArcTabled ? work.arcTable + edgeA.face1 * work.groupCount : nullptr;
    __m128i pairs = rowPairs;
    for (u32 g = 0; g < work.groupCount; ++g, pairs = _mm_add_epi32(pairs, _mm_set1_epi32(4))) {
      // Gauss-map arc test, four edges of B at a time: do the arcs of the two edges cross
      // on the unit sphere?
      __m128 cba, dba, adc, bdc;
      if constexpr (Tabled) {
        const HqEdgeGroup& group = work.groups[g];
        cba = HqDotLanes(group.c, bxa);
        dba = HqDotLanes(group.d, bxa);
        if constexpr (ArcTabled) {
          adc = arcRow0[g];
          bdc = arcRow1[g];
        } else {
          adc = work.ArcTerm(edgeA.face0, group);
          bdc = work.ArcTerm(edgeA.face1, group);
        }
      } else {
        const HqEdgeGroup group = work.ComputeGroup(g);
        cba = HqDotLanes(group.c, bxa);
        dba = HqDotLanes(group.d, bxa);
        adc = work.ArcTerm(edgeA.face0, group);
        bdc = work.ArcTerm(edgeA.face1, group);
      }
      const __m128 pass = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(_mm_mul_ps(bdc, cba), arcMargin),
                                                _mm_cmplt_ps(_mm_mul_ps(cba, dba), negativeArcMargin)),
                                     _mm_cmplt_ps(_mm_mul_ps(adc, bdc), negativeArcMargin));
      const u32 lanes = static_cast<u32>(_mm_movemask_ps(pass));
      // The passing pairs go to the end of the list.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(list + listed),
                       _mm_add_epi32(pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(kHqLaneLists[lanes]))));
      listed += kHqLaneCounts[lanes];
      if (listed > kHqPairList - 4) {
        HqSeparateListedPairs(best, work, list, listed);
        listed = 0;
      }
    }
  }
  if (listed != 0) HqSeparateListedPairs(best, work, list, listed);
  // The greatest over the lanes, the lowest pair of equal ones.
  alignas(16) f32 values[4];
  alignas(16) u32 pairs[4];
  _mm_store_ps(values, best.separation);
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs), best.pair);
  u32 pick = 0;
  for (u32 lane = 1; lane < 4; ++lane)
    if (values[lane] > values[pick] || (values[lane] == values[pick] && pairs[lane] < pairs[pick])) pick = lane;
  if (values[pick] > kHullNoSeparation)
    *out = {values[pick], static_cast<s32>(pairs[pick] >> 16), static_cast<s32>(pairs[pick] & 0xFFFF)};
}

}  // namespace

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
  if (hullA.edgeCount <= kHqTableEdges && hullB.edgeCount <= kHqTableEdges && hullA.faceCount <= kHqTableFeatures &&
      hullA.vertexCount <= kHqTableFeatures) {
    const HqEdgeQueryWork<true> work(hullA, hullB, rotation, t);
    if (work.arcTabled)
      HqQueryEdges<true, true>(out, work);
    else
      HqQueryEdges<true, false>(out, work);
  } else {
    const HqEdgeQueryWork<false> work(hullA, hullB, rotation, t);
    HqQueryEdges<false, false>(out, work);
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

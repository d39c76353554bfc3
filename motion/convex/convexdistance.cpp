/*
 * Finds the closest points of two convex cores by walking a simplex over the Minkowski difference
 * B - A towards the origin. Each core kind has a mapping struct with the same three names (Core,
 * First, Support), and CdSearch is instantiated once per pair of mappings. An iteration derives a
 * direction from the simplex, asks both mappings for support, appends the new point and passes the
 * simplex to the segment, triangle or tetrahedron reduction, which keeps the part nearest the
 * origin with its weights. The same weights applied to the stored support points of A and B give
 * the two answers.
 */
#include "motion/convex/convexdistance.h"

#include <bit>
#include <cmath>

#include "motion/shapes/convexhull.h"

namespace Motion {

namespace {

// A search direction shorter than FLT_EPSILON (squared: 2^-46) ends the search.
constexpr f32 kCdShortDirection = std::bit_cast<f32>(0x28800000u);
// The squared distance must fall below this factor times the previous one.
constexpr f32 kCdProgress = std::bit_cast<f32>(0x3F7FFFEFu);

inline __m128 CdXyzMask() { return _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)); }
// The x, y, z dot product in every lane.
inline __m128 CdDot(__m128 a, __m128 b) {
  // w has to be cleared before the sums because its lane takes part in them: (x, y, z, 0) plus its
  // pairwise swap is (x+y, x+y, z, z), and adding the swapped halves leaves x+y+z in all four
  // lanes.
  const __m128 m = _mm_and_ps(_mm_mul_ps(a, b), CdXyzMask());
  const __m128 s = _mm_add_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_add_ps(s, _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 0, 3, 2)));
}
// The cross product, w cleared.
inline __m128 CdCross(__m128 a, __m128 b) {
  const __m128 aYzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 bYzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
  // The difference comes out rotated as (z, x, y), so the yzx shuffle used on the inputs also puts
  // it back in order.
  const __m128 c = _mm_sub_ps(_mm_mul_ps(a, bYzx), _mm_mul_ps(aYzx, b));
  return _mm_and_ps(_mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 2, 1)), CdXyzMask());
}
inline f32 CdF(__m128 v) { return _mm_cvtss_f32(v); }
// Flips the sign bits, so 0 turns into -0. The reductions compare with <= 0, which treats both
// alike.
inline __m128 CdNeg(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
// numerator / denominator in x, y and z, w cleared: a multiplication by the reciprocal.
inline __m128 CdRatio(__m128 numerator, __m128 denominator) {
  // A denominator of 0 would give infinite or NaN weights, so the callers' region tests have to
  // rule it out first.
  return _mm_mul_ps(numerator, _mm_and_ps(_mm_div_ps(_mm_set1_ps(1.0f), denominator), CdXyzMask()));
}
// position + x axisX + y axisY + z axisZ for the splatted local coordinates.
inline __m128 CdToWorld(const Vector4& axisX, const Vector4& axisY, const Vector4& axisZ, const Vector4& position,
                        __m128 x, __m128 y, __m128 z) {
  return _mm_add_ps(_mm_add_ps(position.Load(), _mm_mul_ps(x, axisX.Load())),
                    _mm_add_ps(_mm_mul_ps(y, axisY.Load()), _mm_mul_ps(z, axisZ.Load())));
}

// ---- The five support mappings: the feature-0 point, and the support point in a world
// direction with its feature id.

struct CdBoxMapping {
  using Core = ConvexBox;
  // The (+,+,+) corner, which is what Support answers for id 0. The search stores the pair (0, 0)
  // for its start point, so First and id 0 must stay in step.
  static __m128 First(const ConvexBox& c) {
    const __m128 h = c.halfExtents.Load();
    return CdToWorld(c.axisX, c.axisY, c.axisZ, c.position, _mm_shuffle_ps(h, h, _MM_SHUFFLE(0, 0, 0, 0)),
                     _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 1, 1, 1)), _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 2, 2, 2)));
  }
  static u32 Support(const ConvexBox& c, __m128 v, __m128* point) {
    const __m128 lx = CdDot(c.axisX.Load(), v);
    const __m128 ly = CdDot(c.axisY.Load(), v);
    const __m128 lz = CdDot(c.axisZ.Load(), v);
    // One sign bit per local component below 0 (x, y, z in lanes 0, 1, 2).
    const __m128 local = _mm_unpacklo_ps(_mm_unpacklo_ps(lx, lz), _mm_unpacklo_ps(ly, _mm_setzero_ps()));
    // The compare is strict, so a zero component keeps the positive half extent. Lane 3 holds 0
    // and never sets a bit.
    const __m128 negative = _mm_cmplt_ps(local, _mm_setzero_ps());
    const u32 mask = static_cast<u32>(_mm_movemask_ps(negative));
    // Moves the sign into the half extents. For half extents (1, 2, 3) and a local direction (1,
    // 0, -1) this gives the local corner (1, 2, -3), id 0x001.
    const __m128 h = _mm_xor_ps(c.halfExtents.Load(), _mm_and_ps(negative, _mm_set1_ps(-0.0f)));
    *point = CdToWorld(c.axisX, c.axisY, c.axisZ, c.position, _mm_shuffle_ps(h, h, _MM_SHUFFLE(0, 0, 0, 0)),
                       _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 1, 1, 1)), _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 2, 2, 2)));
    return (mask & 1 ? 0x100u : 0u) | (mask & 2 ? 0x10u : 0u) | (mask & 4 ? 0x1u : 0u);
  }
};

// The vertices stay in the hull's local space: the direction is taken into that space once by
// three dot products, and just the chosen vertex is transformed back. The shape must outlive the
// call and have a vertex 0.
struct CdPolyhedronMapping {
  using Core = ConvexPolyhedron;
  static __m128 Vertex(const ConvexPolyhedron& c, u32 index) {
    const HullPoint& p = c.shape->vertices[index];
    return CdToWorld(c.axisX, c.axisY, c.axisZ, c.position, _mm_set1_ps(p.x), _mm_set1_ps(p.y), _mm_set1_ps(p.z));
  }
  static __m128 First(const ConvexPolyhedron& c) { return Vertex(c, 0); }
  static u32 Support(const ConvexPolyhedron& c, __m128 v, __m128* point) {
    const f32 local[3] = {CdF(CdDot(c.axisX.Load(), v)), CdF(CdDot(c.axisY.Load(), v)), CdF(CdDot(c.axisZ.Load(), v))};
    const u32 index = c.shape->GetSupportVertex(local);
    *point = Vertex(c, index);
    return index;
  }
};

// The direction is ignored, so a point core always answers id 0. Against another point the search
// therefore gets its start pair back at once.
struct CdPointMapping {
  using Core = ConvexPoint;
  static __m128 First(const ConvexPoint& c) { return c.point.Load(); }
  static u32 Support(const ConvexPoint& c, __m128, __m128* point) {
    *point = c.point.Load();
    return 0;
  }
};

struct CdSegmentMapping {
  using Core = ConvexSegment;
  static __m128 First(const ConvexSegment& c) { return c.point0.Load(); }
  static u32 Support(const ConvexSegment& c, __m128 v, __m128* point) {
    const __m128 p0 = c.point0.Load();
    const __m128 p1 = c.point1.Load();
    // Strictly ahead: a direction perpendicular to the segment, or a segment of zero length,
    // answers point0 with id 0.
    const __m128 ahead = _mm_cmpgt_ps(CdDot(_mm_sub_ps(p1, p0), v), _mm_setzero_ps());
    *point = _mm_or_ps(_mm_and_ps(ahead, p1), _mm_andnot_ps(ahead, p0));
    return static_cast<u32>(_mm_movemask_ps(ahead)) & 1;
  }
};

struct CdTriangleMapping {
  using Core = ConvexTriangle;
  static __m128 First(const ConvexTriangle& c) { return c.vertex0.Load(); }
  static u32 Support(const ConvexTriangle& c, __m128 v, __m128* point) {
    const __m128 p0 = c.vertex0.Load();
    const __m128 p1 = c.vertex1.Load();
    const __m128 p2 = c.vertex2.Load();
    const __m128 k0 = CdDot(p0, v);
    const __m128 k1 = CdDot(p1, v);
    const __m128 k2 = CdDot(p2, v);
    // Vertex 0 only when strictly ahead of both, else vertex 1 when strictly ahead of 2.
    const __m128 first = _mm_and_ps(_mm_cmpgt_ps(k0, k1), _mm_cmpgt_ps(k0, k2));
    const __m128 second = _mm_andnot_ps(first, _mm_cmpgt_ps(k1, k2));
    // Whatever the first two masks leave over, so exactly one of the three is set and the OR below
    // picks one vertex. With k0 = k2 > k1 this is vertex 2; with k0 = k1 > k2 it is vertex 1.
    const __m128 third = _mm_andnot_ps(_mm_or_ps(first, second), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    *point = _mm_or_ps(_mm_or_ps(_mm_and_ps(first, p0), _mm_and_ps(second, p1)), _mm_and_ps(third, p2));
    const __m128i id = _mm_or_si128(_mm_and_si128(_mm_castps_si128(second), _mm_set1_epi32(1)),
                                    _mm_and_si128(_mm_castps_si128(third), _mm_set1_epi32(2)));
    return static_cast<u32>(_mm_cvtsi128_si32(id));
  }
};

// ---- The search.

inline void CdSetWeight(ConvexSimplexVertex& v, __m128 weight) { v.weight.Store(weight); }

void CdReduceSegment(ConvexSimplex& s) {
  const __m128 w1 = s.vertex[0].difference.Load();
  const __m128 w2 = s.vertex[1].difference.Load();
  const __m128 e12 = _mm_sub_ps(w2, w1);
  const __m128 s12 = CdDot(w2, e12);
  const __m128 t12 = CdNeg(CdDot(w1, e12));
  const __m128 one = _mm_set1_ps(1.0f);
  // This also catches two equal points: the edge is zero, t12 is 0 and one vertex stays, so the
  // division below never sees a zero length.
  if (CdF(t12) <= 0.0f) {
    s.count = 1;
    CdSetWeight(s.vertex[0], one);
  } else if (CdF(s12) <= 0.0f) {
    s.vertex[0] = s.vertex[1];
    s.count = 1;
    CdSetWeight(s.vertex[0], one);
  } else {
    const __m128 length = CdDot(e12, e12);
    CdSetWeight(s.vertex[0], CdRatio(s12, length));
    CdSetWeight(s.vertex[1], CdRatio(t12, length));
  }
}

// Expects the newest point in slot 2 and, in slots 0 and 1, the segment kept by the previous
// reduction. That is why vertices 1 and 2 have no region test of their own: the origin already
// projected between them.
void CdReduceTriangle(ConvexSimplex& s) {
  const __m128 w1 = s.vertex[0].difference.Load();
  const __m128 w2 = s.vertex[1].difference.Load();
  const __m128 w3 = s.vertex[2].difference.Load();
  const __m128 e12 = _mm_sub_ps(w2, w1);
  const __m128 e13 = _mm_sub_ps(w3, w1);
  const __m128 e23 = _mm_sub_ps(w3, w2);
  const __m128 s12 = CdDot(w2, e12), t12 = CdNeg(CdDot(w1, e12));
  const __m128 s13 = CdDot(w3, e13), t13 = CdNeg(CdDot(w1, e13));
  const __m128 s23 = CdDot(w3, e23), t23 = CdNeg(CdDot(w2, e23));
  const __m128 n = CdCross(e12, e13);
  // a1, a2 and a3 are the unscaled face weights and add up to n . n. For (-1, -1, 2), (2, -1, 2)
  // and (-1, 2, 2), n is (0, 0, 9), each of them is 27 and the area term is 81, so every weight is
  // 1/3.
  const __m128 a1 = CdDot(n, CdCross(w2, w3));
  const __m128 a2 = CdDot(n, CdCross(w3, w1));
  const __m128 a3 = CdDot(n, CdCross(w1, w2));
  if (CdF(s13) <= 0.0f && CdF(s23) <= 0.0f) {
    s.vertex[0] = s.vertex[2];
    s.count = 1;
    CdSetWeight(s.vertex[0], _mm_set1_ps(1.0f));
  } else if (CdF(a3) <= 0.0f) {
    // No sign test on s12 and t12 is needed for a segment the search kept. A flat triangle has n =
    // 0 and a3 = 0, so it falls back to this edge unless the vertex test above took it, and does
    // not reach the face division.
    const __m128 length = CdDot(e12, e12);
    s.count = 2;
    CdSetWeight(s.vertex[0], CdRatio(s12, length));
    CdSetWeight(s.vertex[1], CdRatio(t12, length));
  } else if (CdF(a1) <= 0.0f && CdF(s23) > 0.0f && CdF(t23) > 0.0f) {
    const __m128 length = CdDot(e23, e23);
    s.vertex[0] = s.vertex[1];
    s.vertex[1] = s.vertex[2];
    s.count = 2;
    CdSetWeight(s.vertex[0], CdRatio(s23, length));
    CdSetWeight(s.vertex[1], CdRatio(t23, length));
  } else if (CdF(a2) <= 0.0f && CdF(s13) > 0.0f && CdF(t13) > 0.0f) {
    const __m128 length = CdDot(e13, e13);
    // Slot 0 must be saved to slot 1 before it is overwritten. The newest point ends up first, so
    // the weights swap as well: t13 belongs to w3 and s13 to w1.
    s.vertex[1] = s.vertex[0];
    s.vertex[0] = s.vertex[2];
    s.count = 2;
    CdSetWeight(s.vertex[0], CdRatio(t13, length));
    CdSetWeight(s.vertex[1], CdRatio(s13, length));
  } else {
    const __m128 area = CdDot(n, n);
    CdSetWeight(s.vertex[0], CdRatio(a1, area));
    CdSetWeight(s.vertex[1], CdRatio(a2, area));
    CdSetWeight(s.vertex[2], CdRatio(a3, area));
  }
}

// The barycentric weights of the face (P, Q, R) and its normal's squared length.
struct CdFace {
  // bP, bQ and bR are still unscaled: they add up to area, and dividing by it gives the real
  // weights.
  __m128 bP, bQ, bR, area;
  bool AllPositive() const { return CdF(bP) > 0.0f && CdF(bQ) > 0.0f && CdF(bR) > 0.0f; }
};
inline CdFace CdFaceWeights(__m128 p, __m128 q, __m128 r) {
  const __m128 m = CdCross(_mm_sub_ps(q, p), _mm_sub_ps(r, p));
  return {CdDot(m, CdCross(q, r)), CdDot(m, CdCross(r, p)), CdDot(m, CdCross(p, q)), CdDot(m, m)};
}

// False when the four points are coplanar and no region claims the origin.
bool CdReduceTetrahedron(ConvexSimplex& s) {
  const __m128 w1 = s.vertex[0].difference.Load();
  const __m128 w2 = s.vertex[1].difference.Load();
  const __m128 w3 = s.vertex[2].difference.Load();
  const __m128 w4 = s.vertex[3].difference.Load();
  const __m128 e14 = _mm_sub_ps(w4, w1), e24 = _mm_sub_ps(w4, w2), e34 = _mm_sub_ps(w4, w3);
  const __m128 s14 = CdDot(w4, e14), t14 = CdNeg(CdDot(w1, e14));
  const __m128 s24 = CdDot(w4, e24), t24 = CdNeg(CdDot(w2, e24));
  const __m128 s34 = CdDot(w4, e34), t34 = CdNeg(CdDot(w3, e34));
  // The argument order decides which field belongs to which vertex: in f123 bQ is the weight of w3
  // and bR that of w2, in f143 bQ is w4 and bR is w3. The tests below rely on this.
  const CdFace f123 = CdFaceWeights(w1, w3, w2);
  const CdFace f124 = CdFaceWeights(w1, w2, w4);
  const CdFace f143 = CdFaceWeights(w1, w4, w3);
  const CdFace f234 = CdFaceWeights(w2, w3, w4);
  auto edge = [&](ConvexSimplexVertex a, ConvexSimplexVertex b, __m128 wa, __m128 wb, __m128 e) {
    const __m128 length = CdDot(e, e);
    s.vertex[0] = a;
    s.vertex[1] = b;
    s.count = 2;
    CdSetWeight(s.vertex[0], CdRatio(wa, length));
    CdSetWeight(s.vertex[1], CdRatio(wb, length));
  };
  // The vertices must come in the order in which f was computed, because bP, bQ and bR are written
  // to slots 0, 1 and 2.
  auto face = [&](ConvexSimplexVertex a, ConvexSimplexVertex b, ConvexSimplexVertex c, const CdFace& f) {
    s.vertex[0] = a;
    s.vertex[1] = b;
    s.vertex[2] = c;
    s.count = 3;
    CdSetWeight(s.vertex[0], CdRatio(f.bP, f.area));
    CdSetWeight(s.vertex[1], CdRatio(f.bQ, f.area));
    CdSetWeight(s.vertex[2], CdRatio(f.bR, f.area));
  };
  // Copies, since edge and face overwrite the slots they would otherwise read from.
  const ConvexSimplexVertex v1 = s.vertex[0], v2 = s.vertex[1], v3 = s.vertex[2], v4 = s.vertex[3];
  if (CdF(s14) <= 0.0f && CdF(s24) <= 0.0f && CdF(s34) <= 0.0f) {
    s.vertex[0] = v4;
    s.count = 1;
    CdSetWeight(s.vertex[0], _mm_set1_ps(1.0f));
    return true;
  }
  // An edge region needs both faces that share the edge to put the origin beyond it, here by the
  // weight of w3 in f143 and of w2 in f124, and the origin's foot strictly between its ends. Just
  // the three edges to the newest point are tested.
  if (CdF(f143.bR) <= 0.0f && CdF(f124.bQ) <= 0.0f && CdF(s14) > 0.0f && CdF(t14) > 0.0f) {
    edge(v1, v4, s14, t14, e14);
    return true;
  }
  if (CdF(f143.bP) <= 0.0f && CdF(f234.bP) <= 0.0f && CdF(s34) > 0.0f && CdF(t34) > 0.0f) {
    edge(v3, v4, s34, t34, e34);
    return true;
  }
  if (CdF(f124.bP) <= 0.0f && CdF(f234.bQ) <= 0.0f && CdF(s24) > 0.0f && CdF(t24) > 0.0f) {
    edge(v4, v2, t24, s24, e24);
    return true;
  }
  // Six times the signed volume. Its sign depends on the order of the points, so g turns the four
  // partial volumes positive for an origin inside, whichever way the simplex is wound.
  const f32 volume = CdF(CdDot(_mm_sub_ps(w2, w1), CdCross(_mm_sub_ps(w3, w1), e14)));
  const __m128 g = _mm_set1_ps(volume < 0.0f ? -1.0f : 1.0f);
  // Each partial volume replaces one vertex by the origin, and the four add up to total. For (-1,
  // -1, 1), (2, -1, 1), (1, 1, 1), (-1, 1, -3) the volume is -24 and they are 8, 4, 6 and 6, so
  // the weights are 1/3, 1/6, 1/4 and 1/4.
  const __m128 v1w = _mm_mul_ps(g, CdDot(w2, CdCross(w3, w4)));
  const __m128 v2w = _mm_mul_ps(g, CdDot(w1, CdCross(w4, w3)));
  const __m128 v3w = _mm_mul_ps(g, CdDot(w1, CdCross(w2, w4)));
  const __m128 v4w = _mm_mul_ps(g, CdDot(w1, CdCross(w3, w2)));
  // A partial volume of 0 or less means the origin is not on the inner side of the face opposite
  // that vertex. The face then claims it when its foot lies strictly within the triangle.
  if (CdF(v4w) <= 0.0f && f123.AllPositive()) {
    face(v1, v3, v2, f123);
    return true;
  }
  if (CdF(v3w) <= 0.0f && f124.AllPositive()) {
    face(v1, v2, v4, f124);
    return true;
  }
  if (CdF(v2w) <= 0.0f && f143.AllPositive()) {
    face(v1, v4, v3, f143);
    return true;
  }
  if (CdF(v1w) <= 0.0f && f234.AllPositive()) {
    face(v2, v3, v4, f234);
    return true;
  }
  const __m128 total = _mm_mul_ps(g, _mm_set1_ps(volume));
  // Four coplanar points that no region claimed: no interior weights exist.
  if (CdF(total) == 0.0f) return false;
  CdSetWeight(s.vertex[0], CdRatio(v1w, total));
  CdSetWeight(s.vertex[1], CdRatio(v2w, total));
  CdSetWeight(s.vertex[2], CdRatio(v3w, total));
  CdSetWeight(s.vertex[3], CdRatio(v4w, total));
  return true;
}

// Leaves the loop on a short direction, a repeated feature pair, a declined or four-point
// tetrahedron, too little progress, or the iteration limit. In each case s holds a simplex whose
// weights match its vertices, which the code after the loop depends on.
template <class MapA, class MapB>
void CdSearch(ConvexDistanceResult* result, const typename MapA::Core& a, const typename MapB::Core& b,
              s32 maxIterations) {
  ConvexSimplex s;
  ConvexSimplex backup;
  {
    ConvexSimplexVertex& start = s.vertex[0];
    start.featureA = 0;
    start.featureB = 0;
    const __m128 pa = MapA::First(a);
    const __m128 pb = MapB::First(b);
    start.supportA.Store(pa);
    start.supportB.Store(pb);
    start.difference.Store(_mm_sub_ps(pb, pa));
    start.weight.Store(_mm_set1_ps(1.0f));
    s.count = 1;
  }
  // The feature pairs of the last simplex as it was before its reduction, so a vertex that was
  // just dropped is recognised too. The start pair is not entered until the first point has been
  // added.
  u32 pairA[4];
  u32 pairB[4];
  u32 pairs = 0;
  f32 previous = CdF(CdDot(s.vertex[0].difference.Load(), s.vertex[0].difference.Load()));
  s32 iteration = 0;
  while (maxIterations > 0) {
    const __m128 w1 = s.vertex[0].difference.Load();
    __m128 d;
    if (s.count == 1) {
      d = CdNeg(w1);
    } else if (s.count == 2) {
      const __m128 e = _mm_sub_ps(s.vertex[1].difference.Load(), w1);
      // Perpendicular to the edge, in the plane of edge and origin, pointing at the origin. Its
      // length is the squared edge length times the distance, so it vanishes when the origin lies
      // on the edge.
      d = CdCross(CdCross(e, CdNeg(w1)), e);
    } else {
      const __m128 n = CdCross(_mm_sub_ps(s.vertex[1].difference.Load(), w1), _mm_sub_ps(s.vertex[2].difference.Load(), w1));
      // The normal is turned to the side of the origin: w1 . n below 0 means that n already points
      // there.
      d = CdF(CdDot(w1, n)) < 0.0f ? n : CdNeg(n);
    }
    if (CdF(CdDot(d, d)) < kCdShortDirection) break;
    __m128 pa, pb;
    const u32 fa = MapA::Support(a, CdNeg(d), &pa);
    const u32 fb = MapB::Support(b, d, &pb);
    // Taken before the new point is appended, so that the search can return to a simplex with
    // valid weights when the step turns out not to help.
    backup = s;
    bool repeated = false;
    for (u32 i = 0; i < pairs; ++i) repeated = repeated || (pairA[i] == fa && pairB[i] == fb);
    if (repeated) break;
    // At most three vertices are in use here, since a simplex of four ends the loop below, so the
    // new slot is 3 at the highest.
    ConvexSimplexVertex& added = s.vertex[s.count++];
    added.featureA = fa;
    added.featureB = fb;
    added.supportA.Store(pa);
    added.supportB.Store(pb);
    added.difference.Store(_mm_sub_ps(pb, pa));
    added.weight.Store(_mm_set1_ps(1.0f));
    pairs = s.count;
    // Has to run before the reduction, which moves and drops vertices.
    for (u32 i = 0; i < pairs; ++i) {
      pairA[i] = s.vertex[i].featureA;
      pairB[i] = s.vertex[i].featureB;
    }
    if (s.count == 2) {
      CdReduceSegment(s);
    } else if (s.count == 3) {
      CdReduceTriangle(s);
    } else if (!CdReduceTetrahedron(s)) {
      // The declined simplex still carries the new point with its provisional weight of 1, so its
      // weights no longer add up to 1.
      s = backup;
      break;
    }
    // Four vertices left means that the origin is inside the tetrahedron: the cores overlap.
    if (s.count == 4) break;
    __m128 p = _mm_setzero_ps();
    for (u32 i = 0; i < s.count; ++i)
      p = _mm_add_ps(p, _mm_mul_ps(s.vertex[i].weight.Load(), s.vertex[i].difference.Load()));
    const f32 q = CdF(CdDot(p, p));
    // A squared distance of 4 has to fall below about 3.999996 to count as progress. This also
    // ends a search whose first support returns the start pair, where q equals previous, and one
    // whose previous distance was already 0.
    if (q >= previous * kCdProgress) {
      s = backup;
      break;
    }
    if (++iteration >= maxIterations) break;
    previous = q;
  }

  __m128 pointA;
  __m128 pointB;
  // A single vertex needs no weighting, so its support points are passed on exactly as the
  // mappings gave them.
  if (s.count == 1) {
    pointA = s.vertex[0].supportA.Load();
    pointB = s.vertex[0].supportB.Load();
  } else {
    pointA = _mm_setzero_ps();
    pointB = _mm_setzero_ps();
    for (u32 i = 0; i < s.count; ++i) {
      const __m128 w = s.vertex[i].weight.Load();
      pointA = _mm_add_ps(pointA, _mm_mul_ps(w, s.vertex[i].supportA.Load()));
      pointB = _mm_add_ps(pointB, _mm_mul_ps(w, s.vertex[i].supportB.Load()));
    }
    // The two weighted sums would differ by rounding; copying one makes the distance of
    // overlapping cores exactly 0.
    if (s.count == 4) pointB = pointA;
  }
  const __m128 gap = _mm_sub_ps(pointB, pointA);
  result->distance.Store(_mm_sqrt_ps(CdDot(gap, gap)));
  result->pointA.Store(pointA);
  result->pointB.Store(pointB);
}

// Loads and stores around the mapping the searches use, so a caller gets the same ties and ids as
// they do.
template <class Map>
u32 CdSupportOnly(const typename Map::Core& core, const Vector4& direction, Vector4* point) {
  __m128 p;
  const u32 feature = Map::Support(core, direction.Load(), &p);
  point->Store(p);
  return feature;
}

}  // namespace

bool ConvexReduceTetrahedron(ConvexSimplex& simplex) { return CdReduceTetrahedron(simplex); }

// Core is the shape type of each mapping, so the macro derives both the parameter types and the
// search instance from the two mapping names. The first mapping is always shape A.
#define MOTION_CONVEX_DISTANCE(Name, MapA, MapB)                                                                 \
  void ConvexDistance##Name(ConvexDistanceResult* result, const MapA::Core& shapeA, const MapB::Core& shapeB, \
                            s32 maxIterations) {                                                               \
    CdSearch<MapA, MapB>(result, shapeA, shapeB, maxIterations);                                               \
  }
MOTION_CONVEX_DISTANCE(BoxBox, CdBoxMapping, CdBoxMapping)
MOTION_CONVEX_DISTANCE(BoxPoint, CdBoxMapping, CdPointMapping)
MOTION_CONVEX_DISTANCE(BoxSegment, CdBoxMapping, CdSegmentMapping)
MOTION_CONVEX_DISTANCE(PolyhedronBox, CdPolyhedronMapping, CdBoxMapping)
MOTION_CONVEX_DISTANCE(PolyhedronPoint, CdPolyhedronMapping, CdPointMapping)
MOTION_CONVEX_DISTANCE(PolyhedronSegment, CdPolyhedronMapping, CdSegmentMapping)
MOTION_CONVEX_DISTANCE(PointPoint, CdPointMapping, CdPointMapping)
MOTION_CONVEX_DISTANCE(PointBox, CdPointMapping, CdBoxMapping)
MOTION_CONVEX_DISTANCE(PointSegment, CdPointMapping, CdSegmentMapping)
MOTION_CONVEX_DISTANCE(SegmentSegment, CdSegmentMapping, CdSegmentMapping)
MOTION_CONVEX_DISTANCE(SegmentBox, CdSegmentMapping, CdBoxMapping)
MOTION_CONVEX_DISTANCE(SegmentPoint, CdSegmentMapping, CdPointMapping)
MOTION_CONVEX_DISTANCE(TriangleBox, CdTriangleMapping, CdBoxMapping)
MOTION_CONVEX_DISTANCE(TrianglePoint, CdTriangleMapping, CdPointMapping)
MOTION_CONVEX_DISTANCE(TriangleSegment, CdTriangleMapping, CdSegmentMapping)
#undef MOTION_CONVEX_DISTANCE

u32 ConvexSupport(const ConvexBox& core, const Vector4& d, Vector4* p) { return CdSupportOnly<CdBoxMapping>(core, d, p); }
u32 ConvexSupport(const ConvexPolyhedron& core, const Vector4& d, Vector4* p) {
  return CdSupportOnly<CdPolyhedronMapping>(core, d, p);
}
u32 ConvexSupport(const ConvexPoint& core, const Vector4& d, Vector4* p) { return CdSupportOnly<CdPointMapping>(core, d, p); }
u32 ConvexSupport(const ConvexSegment& core, const Vector4& d, Vector4* p) {
  return CdSupportOnly<CdSegmentMapping>(core, d, p);
}
u32 ConvexSupport(const ConvexTriangle& core, const Vector4& d, Vector4* p) {
  return CdSupportOnly<CdTriangleMapping>(core, d, p);
}

}  // namespace Motion

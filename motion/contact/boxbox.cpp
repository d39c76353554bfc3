/*
 * Tests two oriented boxes for overlap and builds their contacts by separating axes. Both jobs
 * start by turning the transforms into plain poses and relating them, so that the axis tests run
 * on a 3 by 3 table of dot products. The contact path searches the six face axes first, then, if
 * asked, the nine edge crossings, which must beat the best face by a margin. A winning edge pair
 * gives one contact at the closest points; otherwise the incident face is clipped against the
 * sides of the reference face and the corners below it become contacts. Contact normals point from
 * A to B on either path.
 */
#include "motion/contact/boxbox.h"

#include <cmath>
#include <cstring>

#include "motion/contact/polygonclip.h"
#include "motion/contact/segmentclosest.h"
#include "motion/shapes/primitives.h"

namespace Motion {

namespace {

// Added to each |R_ij| in the overlap test. For nearly parallel edges the crossing axis shrinks to
// almost nothing, and without this slack rounding alone could report a gap.
constexpr f32 kBoxOverlapEpsilon = 1e-5f;
// A later face axis replaces the best one only when its separation exceeds kBoxFaceScale * best +
// kBoxFaceBias * half extent. This keeps the choice from flipping between near ties from one call
// to the next.
constexpr f32 kBoxFaceScale = 0.98f;
constexpr f32 kBoxFaceBias = 0.01f;
// The same rule for edges, with a bias ten times larger, so that face contacts with their several
// points are favoured over a single edge point.
constexpr f32 kBoxEdgeScale = 0.98f;
constexpr f32 kBoxEdgeBias = 0.1f;
// A crossing axis with both components at or below this comes from parallel edges and is skipped
// before it is normalized.
constexpr f32 kBoxDegenerateAxis = 1e-6f;
// A quadrilateral cut by four planes has at most eight corners; the rest is headroom for
// rounding.
constexpr u32 kBoxClipRoom = 16;
// The clipper's band: a corner this close to a side plane counts as on it.
constexpr f32 kBoxClipBand = 1e-5f;

// Local half-extent signs of the corners 1..8.
constexpr f32 kBoxCornerSign[8][3] = {{1, 1, 1},  {-1, 1, 1},  {-1, -1, 1}, {1, -1, 1},
                                      {1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}};
// The corners of each face (+x, -x, +y, -y, +z, -z) in the incident polygon's order.
constexpr u8 kBoxFaceCorners[6][4] = {{1, 4, 8, 5}, {2, 3, 7, 6}, {1, 5, 6, 2},
                                      {4, 8, 7, 3}, {1, 2, 3, 4}, {5, 6, 7, 8}};

// A box pose as plain floats: axis[i] the box's axis i in world space.
struct BoxPose {
  f32 axis[3][3];
  f32 origin[3];
};

// The box axes are the rows of the rotation, not its columns; the w components are dropped.
inline void LoadBoxPose(const Transform& transform, BoxPose* pose) {
  for (u32 i = 0; i < 3; ++i) {
    const Vector4& row = transform.rotation.Row(i);
    pose->axis[i][0] = row.x;
    pose->axis[i][1] = row.y;
    pose->axis[i][2] = row.z;
  }
  pose->origin[0] = transform.translation.x;
  pose->origin[1] = transform.translation.y;
  pose->origin[2] = transform.translation.z;
}

inline f32 BoxDot(const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The rotation between the boxes (R_ij = A_i . B_j) and B's offset in both frames.
struct BoxRelation {
  f32 r[3][3];
  f32 tA[3];  // A_i . (T_B - T_A)
  f32 tB[3];  // B_j . (T_B - T_A)
};

// Column j of r is B's axis j in A's frame, and row i is A's axis i in B's frame. The offset runs
// from A to B, which the later sign choices rely on.
inline void RelateBoxes(const BoxPose& a, const BoxPose& b, BoxRelation* rel) {
  const f32 t[3] = {b.origin[0] - a.origin[0], b.origin[1] - a.origin[1], b.origin[2] - a.origin[2]};
  for (u32 i = 0; i < 3; ++i) {
    for (u32 j = 0; j < 3; ++j) rel->r[i][j] = BoxDot(a.axis[i], b.axis[j]);
    rel->tA[i] = BoxDot(a.axis[i], t);
    rel->tB[i] = BoxDot(b.axis[i], t);
  }
}

// Points p with n . p <= offset are inside such a plane, so normals point outward.
inline Plane BoxPlane(f32 nx, f32 ny, f32 nz, f32 offset) {
  Plane p;
  p.x = nx;
  p.y = ny;
  p.z = nz;
  p.w = offset;
  return p;
}

}  // namespace

// Returns at the first of 15 axes that shows a gap. With unit half extents, aligned axes and
// centres 2 apart on x, the reach is about 2.00003, so touching boxes overlap; at 2.1 they do not.
bool BoxBoxOverlaps(const Transform& transformA, const f32 halfA[3], const Transform& transformB,
                    const f32 halfB[3]) {
  BoxPose a, b;
  LoadBoxPose(transformA, &a);
  LoadBoxPose(transformB, &b);
  BoxRelation rel;
  RelateBoxes(a, b, &rel);
  f32 ar[3][3];
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) ar[i][j] = std::fabs(rel.r[i][j]) + kBoxOverlapEpsilon;
  for (u32 i = 0; i < 3; ++i)
    if (std::fabs(rel.tA[i]) > halfA[i] + ar[i][0] * halfB[0] + ar[i][1] * halfB[1] + ar[i][2] * halfB[2])
      return false;
  // B's face axes. The offset along B's axis j is rebuilt from tA and column j of r, and equals
  // tB[j] up to rounding.
  for (u32 j = 0; j < 3; ++j) {
    const f32 t = rel.tA[0] * rel.r[0][j] + rel.tA[1] * rel.r[1][j] + rel.tA[2] * rel.r[2][j];
    if (std::fabs(t) > halfA[0] * ar[0][j] + halfA[1] * ar[1][j] + halfA[2] * ar[2][j] + halfB[j]) return false;
  }
  // The nine edge crossings A_i x B_j. They are left unnormalized because the offset and the reach
  // scale by the same length, so the comparison is unaffected.
  for (u32 i = 0; i < 3; ++i) {
    const u32 i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (u32 j = 0; j < 3; ++j) {
      const u32 j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      const f32 t = rel.tA[i2] * rel.r[i1][j] - rel.tA[i1] * rel.r[i2][j];
      const f32 reach = halfA[i1] * ar[i2][j] + halfA[i2] * ar[i1][j] + halfB[j1] * ar[i][j2] + halfB[j2] * ar[i][j1];
      if (std::fabs(t) > reach) return false;
    }
  }
  return true;
}

// Both shapes are cast without a check, so the pair must hold two boxes.
bool BoxBoxOverlaps(const CollisionPair& pair) {
  return BoxBoxOverlaps(pair.transformA, static_cast<const BoxShape*>(pair.shapeA)->halfExtents, pair.transformB,
                        static_cast<const BoxShape*>(pair.shapeB)->halfExtents);
}

namespace {

// Returns true when a face axis separates the boxes; then only result->separation is set, and
// axis, normal and face must not be read. On false, separation is zero or negative and all fields
// are valid. Axes 0 to 2 are A's, 3 to 5 are B's.
bool SearchBoxFaces(BoxSatResult* result, const BoxPose& a, const f32 halfA[3], const BoxPose& b, const f32 halfB[3],
                    const BoxRelation& rel) {
  f32 s[6], h[6];
  for (u32 i = 0; i < 3; ++i) {
    s[i] = std::fabs(rel.tA[i]) - halfA[i] - std::fabs(rel.r[i][0]) * halfB[0] - std::fabs(rel.r[i][1]) * halfB[1] -
           std::fabs(rel.r[i][2]) * halfB[2];
    s[3 + i] = std::fabs(rel.tB[i]) - halfB[i] - std::fabs(rel.r[0][i]) * halfA[0] -
               std::fabs(rel.r[1][i]) * halfA[1] - std::fabs(rel.r[2][i]) * halfA[2];
    h[i] = halfA[i];
    h[3 + i] = halfB[i];
  }
  for (u32 k = 0; k < 6; ++k)
    if (s[k] > 0.0f) {
      result->separation = s[k];
      return true;
    }
  // Starting at A's x axis makes earlier axes win ties. With best -0.1 and a half extent of 1, a
  // later axis must be above -0.098 + 0.01 = -0.088 to take over.
  u32 best = 0;
  for (u32 k = 1; k < 6; ++k)
    if (kBoxFaceScale * s[best] + kBoxFaceBias * h[k] < s[k]) best = k;
  result->separation = s[best];
  result->axis = static_cast<u8>(best);
  // The normal is the outward normal of the reference face, pointing at the other box. Face
  // numbers are 2 * axis for the plus side and one more for the minus side, matching
  // kBoxFaceCorners.
  if (best < 3) {
    const bool plus = rel.tA[best] > 0.0f;
    const f32 sign = plus ? 1.0f : -1.0f;
    for (u32 k = 0; k < 3; ++k) result->normal[k] = sign * a.axis[best][k];
    result->face = static_cast<u8>(2 * best + (plus ? 0 : 1));
  } else {
    // tB still runs from A to B, so a positive value means A lies on B's minus side and the signs
    // are the reverse of the branch above.
    const u32 j = best - 3;
    const bool minus = rel.tB[j] > 0.0f;
    const f32 sign = minus ? -1.0f : 1.0f;
    for (u32 k = 0; k < 3; ++k) result->normal[k] = sign * b.axis[j][k];
    result->face = static_cast<u8>(2 * j + (minus ? 1 : 0));
  }
  return false;
}

// Returns true when an edge axis separates the boxes and also when no edge beats the face; the
// outputs are untouched in both cases. BoxBoxContacts goes on to the face contacts on true. On
// false the outputs describe the winning edge pair.
bool SearchBoxEdges(const BoxSatResult& face, const BoxPose& a, const f32 halfA[3], const BoxPose& b,
                    const f32 halfB[3], const BoxRelation& rel, Vector4* pointA, Vector4* pointB, Vector4* normal,
                    f32* separation) {
  // The face result is the mark to beat. With a face at -0.2 and reachA 1 an edge must be above
  // -0.196 + 0.1 = -0.096. With a face at -0.1 the mark is 0.002, which no overlapping edge axis
  // can pass.
  f32 best = face.separation;
  s32 bestI = -1, bestJ = -1;
  f32 bestAxis[3] = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < 3; ++i) {
    const u32 i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (u32 j = 0; j < 3; ++j) {
      // e_i x b_j, b_j = (R_0j, R_1j, R_2j) being B's axis j in A's frame.
      f32 m[3];
      m[i] = 0.0f;
      m[i1] = -rel.r[i2][j];
      m[i2] = rel.r[i1][j];
      if (std::fabs(m[i1]) <= kBoxDegenerateAxis && std::fabs(m[i2]) <= kBoxDegenerateAxis) continue;
      // Unlike the overlap test, the axis needs unit length here, because s is compared with the
      // face separation as a distance.
      const f32 inverse = 1.0f / std::sqrt(m[i1] * m[i1] + m[i2] * m[i2]);
      m[i1] *= inverse;
      m[i2] *= inverse;
      const f32 reachA = halfA[0] * std::fabs(m[0]) + halfA[1] * std::fabs(m[1]) + halfA[2] * std::fabs(m[2]);
      f32 reachB = 0.0f;
      for (u32 k = 0; k < 3; ++k)
        reachB += halfB[k] * std::fabs(rel.r[0][k] * m[0] + rel.r[1][k] * m[1] + rel.r[2][k] * m[2]);
      const f32 s = std::fabs(BoxDot(rel.tA, m)) - reachA - reachB;
      if (s > 0.0f) return true;
      if (kBoxEdgeScale * best + kBoxEdgeBias * reachA < s) {
        best = s;
        bestI = static_cast<s32>(i);
        bestJ = static_cast<s32>(j);
        bestAxis[0] = m[0];
        bestAxis[1] = m[1];
        bestAxis[2] = m[2];
      }
    }
  }
  if (bestI < 0) return true;
  // The axis turned toward B and carried to world space.
  const f32 sign = BoxDot(bestAxis, rel.tA) > 0.0f ? 1.0f : -1.0f;
  // The axis was found in A's frame, so A's world axes carry it over. It is normalized again to
  // take out rounding in the rotation.
  f32 n[3];
  for (u32 k = 0; k < 3; ++k)
    n[k] = sign * (bestAxis[0] * a.axis[0][k] + bestAxis[1] * a.axis[1][k] + bestAxis[2] * a.axis[2][k]);
  const f32 inverse = 1.0f / std::sqrt(BoxDot(n, n));
  for (f32& c : n) c *= inverse;
  // A's edge from its corner farthest along n, B's from its corner farthest along -n,
  // each running back across its box along the crossing axis.
  Vector4 startA = {a.origin[0], a.origin[1], a.origin[2], 0.0f};
  Vector4 startB = {b.origin[0], b.origin[1], b.origin[2], 0.0f};
  // The winning edge directions are perpendicular to n, so rounding may pick either end of an
  // edge. Running back from whichever end was picked covers the same edge.
  f32 cornerA[3], cornerB[3];
  for (u32 k = 0; k < 3; ++k) {
    cornerA[k] = BoxDot(a.axis[k], n) > 0.0f ? halfA[k] : -halfA[k];
    cornerB[k] = BoxDot(b.axis[k], n) > 0.0f ? -halfB[k] : halfB[k];
    for (u32 c = 0; c < 3; ++c) {
      startA[c] += cornerA[k] * a.axis[k][c];
      startB[c] += cornerB[k] * b.axis[k][c];
    }
  }
  // The vector spans the full edge, from a corner at +half to -half or the other way, so s and t
  // are fractions of its length.
  const f32 lengthA = cornerA[bestI] > 0.0f ? -2.0f * halfA[bestI] : 2.0f * halfA[bestI];
  const f32 lengthB = cornerB[bestJ] > 0.0f ? -2.0f * halfB[bestJ] : 2.0f * halfB[bestJ];
  const Vector4 vectorA = {lengthA * a.axis[bestI][0], lengthA * a.axis[bestI][1], lengthA * a.axis[bestI][2], 0.0f};
  const Vector4 vectorB = {lengthB * b.axis[bestJ][0], lengthB * b.axis[bestJ][1], lengthB * b.axis[bestJ][2], 0.0f};
  f32 s = 0.0f, t = 0.0f;
  ClosestPointsSegmentSegment(startA, vectorA, startB, vectorB, &s, &t);
  *pointA = {startA.x + s * vectorA.x, startA.y + s * vectorA.y, startA.z + s * vectorA.z, 0.0f};
  *pointB = {startB.x + t * vectorB.x, startB.y + t * vectorB.y, startB.z + t * vectorB.z, 0.0f};
  *normal = {n[0], n[1], n[2], 0.0f};
  *separation = best;
  return false;
}

}  // namespace

// Face search on its own, for callers that hold transforms rather than poses.
bool BoxFaceSeparation(BoxSatResult* result, const Transform& transformA, const f32 halfA[3],
                       const Transform& transformB, const f32 halfB[3]) {
  BoxPose a, b;
  LoadBoxPose(transformA, &a);
  LoadBoxPose(transformB, &b);
  BoxRelation rel;
  RelateBoxes(a, b, &rel);
  return SearchBoxFaces(result, a, halfA, b, halfB, rel);
}

// Only face.separation is read from the face result, which should come from a BoxFaceSeparation
// call on the same boxes that returned false.
bool BoxEdgeSeparation(const BoxSatResult& face, const Transform& transformA, const f32 halfA[3],
                       const Transform& transformB, const f32 halfB[3], Vector4* pointA, Vector4* pointB,
                       Vector4* normal, f32* separation) {
  BoxPose a, b;
  LoadBoxPose(transformA, &a);
  LoadBoxPose(transformB, &b);
  BoxRelation rel;
  RelateBoxes(a, b, &rel);
  return SearchBoxEdges(face, a, halfA, b, halfB, rel, pointA, pointB, normal, separation);
}

// Returns the number of contacts written, 0 when the boxes are apart or capacity is not positive.
s32 BoxBoxContacts(ContactPoint* contacts, s32 capacity, const Transform& transformA, const f32 halfA[3],
                   const Transform& transformB, const f32 halfB[3], u32 reduceToFour, u32 edgeAxes) {
  if (capacity <= 0) return 0;
  BoxPose a, b;
  LoadBoxPose(transformA, &a);
  LoadBoxPose(transformB, &b);
  BoxRelation rel;
  RelateBoxes(a, b, &rel);
  BoxSatResult result;
  if (SearchBoxFaces(&result, a, halfA, b, halfB, rel)) return 0;
  // Only the low byte of edgeAxes counts, so 0x100 leaves the edge search off.
  if (edgeAxes & 0xFF) {
    Vector4 pointA, pointB, normal;
    f32 separation;
    if (!SearchBoxEdges(result, a, halfA, b, halfB, rel, &pointA, &pointB, &normal, &separation)) {
      WriteConvexContact(contacts, normal.Load(), separation, pointA.Load(), pointB.Load(), kBoxEdgeFeature);
      return 1;
    }
  }
  // The box that owns the winning face axis is the reference, and the other one supplies the
  // polygon to clip.
  const bool referenceA = result.axis < 3;
  const BoxPose& reference = referenceA ? a : b;
  const BoxPose& incident = referenceA ? b : a;
  const f32* referenceHalf = referenceA ? halfA : halfB;
  const f32* incidentHalf = referenceA ? halfB : halfA;
  const f32* n = result.normal;

  // The four side planes of the reference face, then the face itself.
  const u32 k = result.axis % 3, u = k == 0 ? 1 : 0, v = k == 2 ? 1 : 2;
  const f32* uw = reference.axis[u];
  const f32* vw = reference.axis[v];
  const f32 uT = BoxDot(uw, reference.origin), vT = BoxDot(vw, reference.origin);
  const Plane planes[4] = {BoxPlane(-uw[0], -uw[1], -uw[2], referenceHalf[u] - uT),
                     BoxPlane(uw[0], uw[1], uw[2], referenceHalf[u] + uT),
                     BoxPlane(-vw[0], -vw[1], -vw[2], referenceHalf[v] - vT),
                     BoxPlane(vw[0], vw[1], vw[2], referenceHalf[v] + vT)};
  const Plane referencePlane = BoxPlane(n[0], n[1], n[2], referenceHalf[k] + BoxDot(n, reference.origin));

  // The incident face: the incident box's face most opposed to the normal.
  f32 g[3];
  // g[c] is positive when the incident box's plus face on axis c looks against n. For an aligned
  // box and n = +x, g[0] is -1, which picks face 1, the -x side.
  for (u32 c = 0; c < 3; ++c) g[c] = -BoxDot(incident.axis[c], n);
  u32 axis = 0;
  for (u32 c = 1; c < 3; ++c)
    if (std::fabs(g[c]) > std::fabs(g[axis])) axis = c;
  const u32 incidentFace = 2 * axis + (g[axis] > 0.0f ? 0 : 1);
  ClipPoint polygon[kBoxClipRoom];
  for (u32 c = 0; c < 4; ++c) {
    // Corners are numbered from 1, hence the minus one in the sign lookup.
    const u32 corner = kBoxFaceCorners[incidentFace][c];
    const f32* sign = kBoxCornerSign[corner - 1];
    f32 p[3] = {incident.origin[0], incident.origin[1], incident.origin[2]};
    for (u32 e = 0; e < 3; ++e) {
      const f32 offset = sign[e] * incidentHalf[e];
      p[0] += offset * incident.axis[e][0];
      p[1] += offset * incident.axis[e][1];
      p[2] += offset * incident.axis[e][2];
    }
    // The feature id rides in w as raw bits, copied with memcpy so that no float conversion alters
    // it. It is read back the same way when contacts are written.
    const u32 feature = BoxCornerFeature(corner, incidentFace, result.face);
    polygon[c].x = p[0];
    polygon[c].y = p[1];
    polygon[c].z = p[2];
    std::memcpy(&polygon[c].w, &feature, sizeof feature);
  }
  // Only the side planes that some corner lies beyond (farther than the clipper's band)
  // cut the polygon; a plane with every corner inside would hand it back unchanged. The
  // four corners' distances to a plane in one register.
  const __m128 xs = _mm_setr_ps(polygon[0].x, polygon[1].x, polygon[2].x, polygon[3].x);
  const __m128 ys = _mm_setr_ps(polygon[0].y, polygon[1].y, polygon[2].y, polygon[3].y);
  const __m128 zs = _mm_setr_ps(polygon[0].z, polygon[1].z, polygon[2].z, polygon[3].z);
  const __m128 band = _mm_set1_ps(-kBoxClipBand);
  Plane cutting[4];
  u32 cuts = 0;
  for (const Plane& plane : planes) {
    const __m128 reach = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(plane.x), xs), _mm_mul_ps(_mm_set1_ps(plane.y), ys)),
                                    _mm_mul_ps(_mm_set1_ps(plane.z), zs));
    // Positive inside the plane, so the band is negated to pick out corners beyond it.
    const __m128 distance = _mm_sub_ps(_mm_set1_ps(plane.w), reach);
    // Each plane is stored first and kept only if cuts advances; otherwise the next plane
    // overwrites it. cuts never exceeds the number of planes already seen, so four slots are
    // enough.
    cutting[cuts] = plane;
    cuts += _mm_movemask_ps(_mm_cmple_ps(distance, band)) != 0 ? 1 : 0;
  }
  // The polygon cut plane by plane between two stack buffers (as ClipPolygon does, without
  // its 128-point buffers).
  ClipPoint spare[kBoxClipRoom];
  ClipPoint* in = polygon;
  ClipPoint* out = spare;
  u32 count = 4;
  for (u32 c = 0; c < cuts; ++c) {
    // Fewer than three points left means the face lies outside the reference sides, and there is
    // nothing to report.
    count = ClipPolygonByPlane(out, kBoxClipRoom, in, count, cutting[c]);
    if (count < 3) return 0;
    // After the swap, in holds the newest polygon, whether the loop ran an odd or even number of
    // times or not at all.
    ClipPoint* swap = in;
    in = out;
    out = swap;
  }
  f32 depths[kBoxClipRoom];
  // depths[i] belongs to in[i] from here on, and count may have changed.
  count = ReduceFacePoints(depths, in, count, referencePlane, reduceToFour);

  // At most eight contacts are written however large the buffer is: capacity 3 gives 3, capacity
  // 20 gives 8.
  const u32 room = capacity < 8 ? static_cast<u32>(capacity) : 8u;
  const __m128 normal = _mm_setr_ps(n[0], n[1], n[2], 0.0f);
  const __m128 contactNormal = referenceA ? normal : _mm_sub_ps(_mm_setzero_ps(), normal);
  u32 written = 0;
  for (u32 i = 0; i < count && written < room; ++i) {
    const f32 d = depths[i];
    // Written as a negated comparison so that a NaN depth is dropped along with points on or above
    // the reference face.
    if (!(d < 0.0f)) continue;
    // The mask clears w, which still holds the feature bits and would otherwise end up in the
    // contact point.
    const __m128 p = _mm_and_ps(in[i].Load(), g_XyzMask.Load());
    // With d negative this moves the point outward onto the reference plane: a depth of -0.02
    // shifts it 0.02 along the normal.
    const __m128 onFace = _mm_sub_ps(p, _mm_mul_ps(_mm_set1_ps(d), normal));
    u32 feature;
    std::memcpy(&feature, &in[i].w, sizeof feature);
    // The projected point lies on the reference box, so the two points trade places when B is the
    // reference, keeping A's point first.
    if (referenceA)
      WriteConvexContact(&contacts[written], contactNormal, d, onFace, p, feature);
    else
      WriteConvexContact(&contacts[written], contactNormal, d, p, onFace, feature);
    ++written;
  }
  return static_cast<s32>(written);
}

// The pair must hold two boxes. optionA becomes reduceToFour and optionB becomes edgeAxes;
// exchanging them would compile without complaint.
s32 BoxBoxCollide(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return BoxBoxContacts(contacts, capacity, pair.transformA, static_cast<const BoxShape*>(pair.shapeA)->halfExtents,
                        pair.transformB, static_cast<const BoxShape*>(pair.shapeB)->halfExtents, pair.optionA,
                        pair.optionB);
}

}  // namespace Motion

/*
 * Checks the queries that find the axis of least overlap between two convex hulls, or a face that
 * separates them. Cubes in simple poses give answers known by hand. For random hulls and boxes the
 * face, edge and combined queries are compared with plain versions written out here, one pair of
 * features at a time, and the face axes also with an oracle in double precision. Ties matter
 * throughout: the first of equal features must be reported, so the tests include coinciding cubes,
 * quarter turns and hulls with each feature listed twice. The last test covers plane look-ups and
 * the rigid inverse.
 */
#include "motion/contact/hullquery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "motion/contact/boxtriangle.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/hullbuilder.h"

namespace hullquery_test {

using Motion::ConvexHull;
using Motion::HullEdge;
using Motion::HullEdgeQuery;
using Motion::HullFace;
using Motion::HullFaceQuery;
using Motion::HullSeparation;
using Motion::Matrix33;
using Motion::Transform;
using Motion::Vector4;

class MotionHullQuery : public RunningMotionLibrary {};

Vector4 P(f32 x, f32 y, f32 z) { return Vector4{x, y, z, 0.0f}; }

// The cube [-0.5, 0.5]^3 with outward triangles.
const f32 kCube[24] = {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f,
                       -0.5f, -0.5f, 0.5f,  0.5f, -0.5f, 0.5f,  -0.5f, 0.5f, 0.5f,  0.5f, 0.5f, 0.5f};
const u16 kCubeTriangles[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

// Owns a feature block and frees it at the end of the scope, also when an ASSERT leaves the test
// early. Copying is deleted because two owners would free the same block twice.
struct Hull {
  explicit Hull(ConvexHull* h) : hull(h) {}
  Hull(const Hull&) = delete;
  ~Hull() { Motion::FreeHullFeatures(hull); }
  ConvexHull* hull;
};

// A rotation of angle radians about a unit axis, then a translation.
Transform Pose(Vector4 axis, f32 angle, Vector4 at) {
  Transform t;
  t.rotation.SetFromAxisAngle(axis, angle);
  for (u32 i = 0; i < 3; ++i) t.rotation.Row(i).w = 0.0f;
  t.translation = at;
  return t;
}
Transform At(f32 x, f32 y, f32 z) { return Pose(P(1, 0, 0), 0.0f, P(x, y, z)); }

// Looks a face up by its normal, so the tests don't depend on the order in which the builder
// numbers the faces. It gives -2 when nothing matches, which can't be mistaken for the -1 that the
// queries report for no face.
s32 FaceWithNormal(const ConvexHull& hull, f32 x, f32 y, f32 z) {
  for (u32 i = 0; i < hull.faceCount; ++i) {
    const f32* n = hull.faces[i].normal;
    if (std::fabs(n[0] - x) + std::fabs(n[1] - y) + std::fabs(n[2] - z) < 1e-5f) return static_cast<s32>(i);
  }
  return -2;
}

TEST_F(MotionHullQuery, PartCasesOfTwoCubes) {
  const Hull cube(Motion::BuildHullFeatures(kCube, 8, kCubeTriangles, 12));
  ASSERT_NE(nullptr, cube.hull);
  const ConvexHull& c = *cube.hull;
  const f32 pi = 3.14159265f;
  const f32 root2 = std::sqrt(2.0f);
  // A turned 45 degrees about z shows an edge along z at its top; B turned about x shows an
  // edge along x at its bottom: the two edges cross.
  const Transform crossedA = Pose(P(0, 0, 1), pi / 4, P(0, 0, 0));
  // A's top edge lies at root2 / 2 and B's lowest edge root2 / 2 below B's centre, so gap is the
  // distance between the two edges: negative when they overlap, positive when apart.
  auto crossedB = [&](f32 gap) { return Pose(P(1, 0, 0), pi / 4, P(0, root2 + gap, 0)); };
  struct Case {
    const char* name;
    Transform a, b;
    u32 edges;
    u32 kind;
    s32 featureA, featureB;  // -2: any face
    f32 separation;
  };
  // Touching cubes have separation 0, which doesn't count as separated. At -0.1 on both sides A's
  // face would have to be above 0.98 * -0.1 + 0.01 = -0.088 to win, so B's is taken. In the last
  // case the cubes are 0.05 apart along the edge axis, but the edge query reports only overlaps,
  // so the answer is a face with a negative separation.
  const Case cases[] = {
      {"0.5 apart along x: A's +x face", At(0, 0, 0), At(1.5f, 0, 0), 1, HullSeparation::kSeparated,
       FaceWithNormal(c, 1, 0, 0), -1, 0.5f},
      {"touching: a face kind at 0", At(0, 0, 0), At(1.0f, 0, 0), 1, HullSeparation::kFaceB, -1,
       FaceWithNormal(c, -1, 0, 0), 0.0f},
      {"both faces at -0.1: B's face", At(0, 0, 0), At(0.9f, 0, 0), 1, HullSeparation::kFaceB, -1,
       FaceWithNormal(c, -1, 0, 0), -0.1f},
      {"crossed edges 0.05 deep", crossedA, crossedB(-0.05f), 1, HullSeparation::kEdges, -2, -2, -0.05f},
      {"apart only along the edge axis", crossedA, crossedB(0.05f), 1, HullSeparation::kFaceB, -1, -2, -0.3182f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HullSeparation s;
    Motion::QueryHullSeparation(&s, k.a, c, k.b, c, k.edges);
    EXPECT_EQ(k.kind, s.kind);
    if (k.featureA != -2) {
      EXPECT_EQ(k.featureA, s.featureA);
    }
    if (k.featureB != -2) {
      EXPECT_EQ(k.featureB, s.featureB);
    }
    EXPECT_NEAR(k.separation, s.separation, 1e-4f);
  }

  // The crossed edges with the edge query off: a face kind, deeper than the edge pair.
  HullSeparation s;
  // The flag 0x100 isn't zero, but its low byte is, and the edge query must stay off for it. Kinds
  // 0 and 1 are the two face kinds.
  Motion::QueryHullSeparation(&s, crossedA, c, crossedB(-0.05f), c, 0x100);
  EXPECT_LE(s.kind, 1u);
  EXPECT_LT(s.separation, -0.3f);
  // The parts: each face query, and the edge query naming an edge along z and one along x.
  HullFaceQuery faceA, faceB;
  HullEdgeQuery edge;
  Motion::QueryHullFaceSeparation(&faceA, crossedA, c, crossedB(-0.05f), c);
  Motion::QueryHullFaceSeparation(&faceB, crossedB(-0.05f), c, crossedA, c);
  Motion::QueryHullEdgeSeparation(&edge, crossedA, c, crossedB(-0.05f), c);
  // By hand: B's centre at y = 1.3642 lies 0.9646 along A's tilted face normal. Taking off B's
  // extent of 0.8536 and the face offset of 0.5 leaves -0.3889. The pair is symmetric, so B's
  // faces give the same value.
  EXPECT_NEAR(-0.3889f, faceA.separation, 1e-3f);
  EXPECT_NEAR(-0.3889f, faceB.separation, 1e-3f);
  ASSERT_GE(edge.edgeA, 0);
  ASSERT_GE(edge.edgeB, 0);
  const Motion::HullEdge& ea = c.edges[edge.edgeA];
  const Motion::HullEdge& eb = c.edges[edge.edgeB];
  // The vertices are in each cube's own frame. A's turn about z leaves its z edges along z and B's
  // turn about x leaves its x edges along x, so the ends of each edge found must differ by the
  // full side of 1 there.
  EXPECT_NEAR(1.0f, std::fabs(c.vertices[3 * ea.vertex0 + 2] - c.vertices[3 * ea.vertex1 + 2]), 1e-6f);
  EXPECT_NEAR(1.0f, std::fabs(c.vertices[3 * eb.vertex0] - c.vertices[3 * eb.vertex1]), 1e-6f);

  // Equally turned cubes: every pair of edges is parallel or meets at a corner of the arcs.
  const Transform turned = Pose(P(0, 0, 1), pi / 4, P(0, 0, 0));
  Motion::QueryHullEdgeSeparation(&edge, turned, c, Pose(P(0, 0, 1), pi / 4, P(0, root2 - 0.05f, 0)), c);
  EXPECT_EQ(-1, edge.edgeA);
  EXPECT_EQ(Motion::kHullNoSeparation, edge.separation);
  // Equal separations: the first face in order.
  Motion::QueryHullFaceSeparation(&faceA, At(0, 0, 0), c, At(0, 0, 0), c);
  EXPECT_EQ(0, faceA.face);
  EXPECT_EQ(-1.0f, faceA.separation);
  // No faces.
  ConvexHull empty = c;
  empty.faceCount = 0;
  Motion::QueryHullFaceSeparation(&faceA, At(0, 0, 0), empty, At(0, 0, 0), c);
  EXPECT_EQ(-1, faceA.face);
  EXPECT_EQ(Motion::kHullNoSeparation, faceA.separation);
}

TEST_F(MotionHullQuery, EdgesOfBWithoutLengthAreSkipped) {
  const Hull cube(Motion::BuildHullFeatures(kCube, 8, kCubeTriangles, 12));
  ASSERT_NE(nullptr, cube.hull);
  const f32 pi = 3.14159265f;
  // B's copy has the edge found for the crossed cubes collapsed onto one vertex.
  HullEdgeQuery edge;
  const Transform a = Pose(P(0, 0, 1), pi / 4, P(0, 0, 0));
  const Transform b = Pose(P(1, 0, 0), pi / 4, P(0, std::sqrt(2.0f) - 0.05f, 0));
  Motion::QueryHullEdgeSeparation(&edge, a, *cube.hull, b, *cube.hull);
  ASSERT_GE(edge.edgeB, 0);
  // The edges are copied before one is changed, as cube.hull is also hull A in the query and must
  // keep its own list.
  std::vector<Motion::HullEdge> edges(cube.hull->edges, cube.hull->edges + cube.hull->edgeCount);
  edges[edge.edgeB].vertex1 = edges[edge.edgeB].vertex0;
  ConvexHull collapsed = *cube.hull;
  collapsed.edges = edges.data();
  HullEdgeQuery without;
  Motion::QueryHullEdgeSeparation(&without, a, *cube.hull, b, collapsed);
  // The collapsed edge was the best one before. Without a length its direction would be 0 / 0, and
  // the NaN check shows that none of this reaches the answer.
  EXPECT_NE(edge.edgeB, without.edgeB);
  EXPECT_FALSE(std::isnan(without.separation));
}

// ---- The queries written plainly, one pair at a time: the lane-wise queries must answer
// exactly as these do.

constexpr f32 kHqParallel = 0.001f;
// Margin for the products of the arc test. Arcs that only touch at an end, or edges that run
// parallel, give products at or near 0 and must not count as crossing.
constexpr f32 kHqArcMargin = 1e-6f;
inline __m128 HqXyzMask() { return Motion::g_XyzMask.Load(); }
inline f32 HqDot(__m128 a, __m128 b) { return _mm_cvtss_f32(Motion::Dot3Lanes(a, b)); }
// Vectors are rows here: the result is x * r0 + y * r1 + z * r2, the same convention the oracle
// below writes out in double precision.
inline __m128 HqRotate(const Motion::Matrix33& m, __m128 v) {
  return Motion::RotateRowsLanes(v, m.r0.Load(), m.r1.Load(), m.r2.Load());
}

void ReferenceFaceQuery(HullFaceQuery* out, const Transform& transformA, const ConvexHull& hullA,
                        const Transform& transformB, const ConvexHull& hullB) {
  // Starts at the value reported for no separation, which together with face -1 is the answer for
  // a hull without faces.
  f32 best = Motion::kHullNoSeparation;
  s32 bestFace = -1;
  const __m128 translationA = transformA.translation.Load();
  for (u32 i = 0; i < hullA.faceCount; ++i) {
    const HullFace& face = hullA.faces[i];
    const __m128 normal = HqRotate(transformA.rotation, Motion::LoadHullNormal(face));
    // The plane in world space: the rotated normal keeps its length, and the offset grows by the
    // translation's part along it.
    const f32 offset = face.offset + HqDot(normal, translationA);
    // B's support vertex against the face: -normal taken into B's frame.
    Vector4 direction;
    // The lowest vertex of B along the normal is the highest along its opposite. Carrying this one
    // direction into B's frame saves turning each of B's vertices into the world.
    direction.Store(_mm_xor_ps(normal, _mm_set1_ps(-0.0f)));
    direction.InverseRotate(transformB.rotation);
    const __m128 d = direction.Load();
    u32 support = 0;
    f32 most = HqDot(Motion::LoadHullVertex(hullB, 0), d);
    for (u32 k = 1; k < hullB.vertexCount; ++k) {
      const f32 value = HqDot(Motion::LoadHullVertex(hullB, k), d);
      // A strict comparison keeps the first of equally high vertices. The answers are compared
      // exactly, so a different choice among ties could change the last bits of the separation.
      if (value > most) {
        most = value;
        support = k;
      }
    }
    const __m128 s = _mm_add_ps(HqRotate(transformB.rotation, Motion::LoadHullVertex(hullB, support)),
                                transformB.translation.Load());
    const f32 separation = HqDot(normal, s) - offset;
    // The first face with a positive separation ends the search, even if a later face lies farther
    // away. For hulls that are apart the result is therefore a separating face, not the greatest
    // separation.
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

void ReferenceEdgeQuery(HullEdgeQuery* out, const Transform& transformA, const ConvexHull& hullA,
                        const Transform& transformB, const ConvexHull& hullB) {
  // All of A is carried into B's frame, so B's normals and vertices can be used as they are stored
  // and only one rotation is applied.
  Transform inverseB;
  inverseB.SetRigidInverseOf(transformB);
  // A's frame into B's frame: rotation A then B's inverse rotation.
  Matrix33 rotation;
  rotation.SetMulSimd(inverseB.rotation, transformA.rotation);
  Vector4 translation = transformA.translation;
  translation.TransformPoint(inverseB);
  // Clears the fourth lane, so that the w of a translation can't get into the points built from
  // it.
  const __m128 t = _mm_and_ps(translation.Load(), HqXyzMask());

  *out = {Motion::kHullNoSeparation, -1, -1};
  f32 best = Motion::kHullNoSeparation;
  for (u32 i = 0; i < hullA.edgeCount; ++i) {
    const HullEdge& edgeA = hullA.edges[i];
    const __m128 a = HqRotate(rotation, Motion::LoadHullNormal(hullA.faces[edgeA.face0]));
    const __m128 b = HqRotate(rotation, Motion::LoadHullNormal(hullA.faces[edgeA.face1]));
    const __m128 pa0 = _mm_add_ps(HqRotate(rotation, Motion::LoadHullVertex(hullA, edgeA.vertex0)), t);
    const __m128 pa1 = _mm_add_ps(HqRotate(rotation, Motion::LoadHullVertex(hullA, edgeA.vertex1)), t);
    // Runs from vertex1 to vertex0, as B's does. Its sign doesn't matter in the end, because the
    // axis is turned outward after the cross product.
    const __m128 edgeDirectionA = _mm_sub_ps(pa0, pa1);
    const __m128 bxa = Motion::CrossLanes(b, a);
    const __m128 aPlusB = _mm_add_ps(a, b);
    for (u32 j = 0; j < hullB.edgeCount; ++j) {
      const HullEdge& edgeB = hullB.edges[j];
      const __m128 c = Motion::LoadHullNormal(hullB.faces[edgeB.face0]);
      const __m128 d = Motion::LoadHullNormal(hullB.faces[edgeB.face1]);
      const __m128 b0 = Motion::LoadHullVertex(hullB, edgeB.vertex0);
      const __m128 edgeDirectionB = _mm_sub_ps(b0, Motion::LoadHullVertex(hullB, edgeB.vertex1));
      const __m128 lengthSquared = Motion::Dot3Lanes(edgeDirectionB, edgeDirectionB);
      // An edge without length has no direction.
      if (!(_mm_cvtss_f32(lengthSquared) > 0.0f)) continue;
      // Unit length keeps the products below independent of how long B's edge is, so one margin
      // fits edges of any size.
      const __m128 u = _mm_div_ps(edgeDirectionB, _mm_sqrt_ps(lengthSquared));
      // Gauss-map arc test: do the arcs of the two edges cross on the unit sphere?
      const f32 cba = HqDot(c, bxa);
      const f32 dba = HqDot(d, bxa);
      // u stands in for the cross product of d and c, which is parallel to B's edge. The sign
      // holds only if B's edges run counter-clockwise around their face0. The minus accounts for
      // B's normals being reversed when the two hulls are subtracted.
      const f32 adc = -HqDot(a, u);
      const f32 bdc = -HqDot(b, u);
      // The arcs cross when c and d lie on opposite sides of the plane through a and b, a and b on
      // opposite sides of the one through c and d, and both arcs in the same half of the sphere.
      // Without the first product an arc that meets the other's mirror image would pass too. A NaN
      // fails each test and is skipped.
      if (!(bdc * cba > kHqArcMargin) || !(cba * dba < -kHqArcMargin) || !(adc * bdc < -kHqArcMargin)) continue;
      __m128 axis = Motion::CrossLanes(edgeDirectionA, edgeDirectionB);
      const f32 length = std::sqrt(HqDot(axis, axis));
      // For nearly parallel edges the cross product is close to zero and its direction is mostly
      // rounding error.
      if (length < kHqParallel) continue;
      axis = _mm_mul_ps(axis, _mm_set1_ps(1.0f / length));
      // The cross product may point either way. The sum of the two normals beside A's edge points
      // out of A, so the axis is flipped to agree with it.
      if (HqDot(axis, aPlusB) < 0.0f) axis = _mm_xor_ps(axis, _mm_set1_ps(-0.0f));
      const f32 separation = HqDot(axis, b0) - HqDot(axis, pa0);
      // Only overlaps are reported; a pair that is apart along its axis is passed over. The hulls
      // can thus be called separated by a face query alone.
      if (separation > best && separation < 0.0f) {
        best = separation;
        *out = {separation, static_cast<s32>(i), static_cast<s32>(j)};
      }
    }
  }
}

// The whole answer by the rule, from the plain queries (the edge query always run).
HullSeparation ReferenceSeparation(const Transform& ta, const ConvexHull& a, const Transform& tb,
                                   const ConvexHull& b) {
  HullFaceQuery faceA, faceB;
  HullEdgeQuery edge;
  ReferenceFaceQuery(&faceA, ta, a, tb, b);
  ReferenceFaceQuery(&faceB, tb, b, ta, a);
  ReferenceEdgeQuery(&edge, ta, a, tb, b);
  // A bias towards faces. With both at -0.1 an edge must be above -0.088, so one at -0.09 still
  // loses. For a face shallower than about 0.0102 the bound isn't negative, and an edge, which is
  // always below 0, can't win.
  const f32 beatA = 0.98f * faceA.separation + 0.01f;
  const f32 beatB = 0.98f * faceB.separation + 0.01f;
  // A's faces are asked first, so when both hulls have a separating face A's is the one named.
  if (faceA.separation > 0.0f) return {HullSeparation::kSeparated, faceA.face, -1, faceA.separation};
  if (faceB.separation > 0.0f) return {HullSeparation::kSeparated, -1, faceB.face, faceB.separation};
  if (edge.separation > beatA && edge.separation > beatB)
    return {HullSeparation::kEdges, edge.edgeA, edge.edgeB, edge.separation};
  // A's face must beat B's by the same bias, so equal or nearly equal separations go to B.
  if (faceA.separation > beatB) return {HullSeparation::kFaceA, faceA.face, -1, faceA.separation};
  return {HullSeparation::kFaceB, -1, faceB.face, faceB.separation};
}

// Compares bytes, so it tells 0 from -0, which == treats as equal. It suits only types without
// padding, whose stray bytes would be compared as well.
template <typename T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// ---- Random hulls against a brute-force oracle of the face axes.

// The greatest separation over A's face planes of B's vertices (the face query's answer).
f64 FaceSeparationOracle(const Transform& ta, const ConvexHull& a, const Transform& tb, const ConvexHull& b) {
  // The coordinates are widened before they are multiplied, so the sums run in double precision
  // and rounding stays far below the 1e-4 the test allows.
  auto world = [](const Transform& t, const f32* p, u32 k) {
    return f64(p[0]) * t.rotation.r0[k] + f64(p[1]) * t.rotation.r1[k] + f64(p[2]) * t.rotation.r2[k] +
           t.translation[k];
  };
  auto dir = [](const Transform& t, const f32* p, u32 k) {
    return f64(p[0]) * t.rotation.r0[k] + f64(p[1]) * t.rotation.r1[k] + f64(p[2]) * t.rotation.r2[k];
  };
  f64 best = -1e300;
  for (u32 i = 0; i < a.faceCount; ++i) {
    const f32* n = a.faces[i].normal;
    const f64 nw[3] = {dir(ta, n, 0), dir(ta, n, 1), dir(ta, n, 2)};
    const f64 offset =
        a.faces[i].offset + nw[0] * ta.translation.x + nw[1] * ta.translation.y + nw[2] * ta.translation.z;
    // The least distance over B's vertices is B's separation from this plane. The greatest of
    // these over the planes is the answer. No early end is taken, so for hulls that are apart the
    // value can be larger than the query's, and the test then compares only the sign.
    f64 least = 1e300;
    for (u32 v = 0; v < b.vertexCount; ++v) {
      const f32* p = b.vertices + 3 * v;
      least = std::min(least, nw[0] * world(tb, p, 0) + nw[1] * world(tb, p, 1) + nw[2] * world(tb, p, 2) - offset);
    }
    best = std::max(best, least);
  }
  return best;
}

// Even rounds use poses that are apart or grazing, odd rounds overlap. Each round compares the
// queries with the plain versions for exact equality and with the oracle within a tolerance.
TEST_F(MotionHullQuery, RandomPairsAreSeparatedExactlyWhenAFaceAxisSaysSo) {
  std::mt19937 random(237);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  std::normal_distribution<f32> gauss(0.0f, 1.0f);
  // Mostly small hulls; every 40th pair two hulls of 300 points on an ellipsoid, whose
  // vertices and edges pass what the queries keep in lanes on the stack.
  auto randomHull = [&](u32 points) {
    std::vector<f32> cloud;
    for (u32 i = 0; i < points; ++i) {
      Vector4 p = P(unit(random), unit(random), unit(random));
      // For large clouds each point is moved onto the unit sphere. The scaling below turns this
      // into an ellipsoid, on which the points stay in convex position, so the hull keeps many
      // vertices instead of a few outer ones.
      const f32 scale = points > 100 ? 1.0f / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) : 1.0f;
      cloud.push_back(scale * p.x);
      cloud.push_back(0.6f * scale * p.y);
      cloud.push_back(0.8f * scale * p.z);
    }
    Motion::HullResult built;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // hull.
    EXPECT_EQ(Motion::HullBuild::kBuilt, Motion::BuildConvexHull(cloud.data(), points, 1e-4f, &built));
    return Motion::BuildHullFeatures(&built.vertices[0].x, built.vertices.count, built.triangles[0].v,
                                     built.triangles.count);
  };
  auto randomPose = [&](Vector4 at) {
    Vector4 axis = P(gauss(random), gauss(random), gauss(random));
    const f32 l = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    return Pose(P(axis.x / l, axis.y / l, axis.z / l), 3.0f * gauss(random), at);
  };
  u32 separated = 0, faceSeparated = 0, edgesFound = 0;
  for (u32 round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // The large hulls come up in rounds 1, 41, 81, 121 and 161. These are odd, so the large pairs
    // overlap and the queries have to go through all of their features.
    const u32 points = round % 40 == 1 ? 300 : 24;
    const Hull a(randomHull(points)), b(randomHull(points));
    ASSERT_NE(nullptr, a.hull);
    ASSERT_NE(nullptr, b.hull);
    const Transform ta = randomPose(P(0, 0, 0));
    Transform tb;
    // Even rounds place B along a random direction, 0.02 to 0.5 beyond A or, every fourth
    // round, grazing it (-0.008 to 0.008); odd rounds overlap.
    const bool grazing = round % 4 == 2;
    const bool apart = round % 4 == 0;
    if (apart || grazing) {
      // Along a random direction, B's lowest vertex 0.02 to 0.5 beyond A's highest.
      Vector4 d = P(gauss(random), gauss(random), gauss(random));
      const f32 l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      d = P(d.x / l, d.y / l, d.z / l);
      tb = randomPose(P(0, 0, 0));
      // The farthest reach of a placed hull along sign * d. With sign -1 it is minus the lowest
      // value, so adding it to A's highest gives the shift at which the two extents just meet.
      auto extreme = [&](const Transform& t, const ConvexHull& h, f32 sign) {
        f32 most = -1e30f;
        for (u32 v = 0; v < h.vertexCount; ++v) {
          Vector4 p = P(h.vertices[3 * v], h.vertices[3 * v + 1], h.vertices[3 * v + 2]);
          p.TransformPoint(t);
          most = std::max(most, sign * (p.x * d.x + p.y * d.y + p.z * d.z));
        }
        return most;
      };
      const f32 shift = extreme(ta, *a.hull, 1.0f) + extreme(tb, *b.hull, -1.0f) +
                        (grazing ? 0.008f * unit(random) : 0.02f + 0.48f * (0.5f + 0.5f * unit(random)));
      tb.translation = P(shift * d.x, shift * d.y, shift * d.z);
    } else {
      // B's origin well inside A: overlapping by construction.
      tb = randomPose(P(0.1f * unit(random), 0.1f * unit(random), 0.1f * unit(random)));
    }
    const f64 oracleA = FaceSeparationOracle(ta, *a.hull, tb, *b.hull);
    const f64 oracleB = FaceSeparationOracle(tb, *b.hull, ta, *a.hull);
    HullSeparation s;
    Motion::QueryHullSeparation(&s, ta, *a.hull, tb, *b.hull, 1);
    // Adds 1 in each fourth round, 50 in all. It counts poses made apart, not what the query
    // answered.
    separated += apart;
    HullFaceQuery face, faceReference;
    Motion::QueryHullFaceSeparation(&face, ta, *a.hull, tb, *b.hull);
    ReferenceFaceQuery(&faceReference, ta, *a.hull, tb, *b.hull);
    EXPECT_EQ(faceReference.face, face.face);
    EXPECT_EQ(faceReference.separation, face.separation);
    HullEdgeQuery edge, edgeReference;
    Motion::QueryHullEdgeSeparation(&edge, ta, *a.hull, tb, *b.hull);
    ReferenceEdgeQuery(&edgeReference, ta, *a.hull, tb, *b.hull);
    EXPECT_EQ(edgeReference.edgeA, edge.edgeA);
    EXPECT_EQ(edgeReference.edgeB, edge.edgeB);
    EXPECT_EQ(edgeReference.separation, edge.separation);
    edgesFound += edge.edgeA >= 0;
    const HullSeparation expected = ReferenceSeparation(ta, *a.hull, tb, *b.hull);
    EXPECT_EQ(expected.kind, s.kind);
    EXPECT_EQ(expected.featureA, s.featureA);
    EXPECT_EQ(expected.featureB, s.featureB);
    EXPECT_EQ(expected.separation, s.separation);
    // The oracle decides what to expect, not the way the hulls were placed: hulls that are apart
    // may have only an edge axis between them, and then no face says so. Between -1e-4 and 1e-4
    // single and double precision may disagree on the sign, so nothing is checked there.
    if (oracleA > 1e-4 || oracleB > 1e-4) {
      ++faceSeparated;
      EXPECT_EQ(HullSeparation::kSeparated, s.kind);
      EXPECT_GT(s.separation, 0.0f);
    } else if (oracleA < -1e-4 && oracleB < -1e-4) {
      EXPECT_NE(HullSeparation::kSeparated, s.kind);
      EXPECT_LE(s.separation, 0.0f);
      if (s.kind == HullSeparation::kFaceA) {
        // The oracle's value can be compared here because no face has a positive separation, so
        // the query ran through all faces and kept the greatest.
        EXPECT_NEAR(oracleA, s.separation, 1e-4);
      }
      if (s.kind == HullSeparation::kFaceB) {
        EXPECT_NEAR(oracleB, s.separation, 1e-4);
      }
    }
    if (!apart && !grazing) {
      EXPECT_NE(HullSeparation::kSeparated, s.kind);
    }
  }
  // Guards against a run that tests little: at least as many face separations as half the poses
  // made apart must have turned up.
  EXPECT_GT(faceSeparated, separated / 2);
  EXPECT_GT(edgesFound, 50u);
}

// A hull whose faces and edges are listed twice, over the same vertices.
struct Doubled {
  // The copied hull takes its vertices from source, which must outlive this object. Its faces and
  // edges are pointed at the vectors below. The repeated edges still name faces of the first half,
  // which are equal to their copies. The doubled counts must fit in 16 bits.
  explicit Doubled(const ConvexHull& source) : hull(source) {
    faces.assign(source.faces, source.faces + source.faceCount);
    faces.insert(faces.end(), source.faces, source.faces + source.faceCount);
    edges.assign(source.edges, source.edges + source.edgeCount);
    edges.insert(edges.end(), source.edges, source.edges + source.edgeCount);
    hull.faces = faces.data();
    hull.edges = edges.data();
    hull.faceCount = static_cast<u16>(2 * source.faceCount);
    hull.edgeCount = static_cast<u16>(2 * source.edgeCount);
  }
  std::vector<HullFace> faces;
  std::vector<HullEdge> edges;
  ConvexHull hull;
};

// Box pairs as contact generation queries them (A the box hull of the tables or a box's
// feature block, B a box's feature block), turned at random or by quarter turns, which
// give equal separations, zero products and signed zeros: every answer bit for bit the
// plain queries' one.
TEST_F(MotionHullQuery, RandomBoxPairsAnswerBitForBitAsThePlainQueries) {
  std::mt19937 random(1216);
  std::uniform_real_distribution<f32> size(0.2f, 1.0f);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  std::normal_distribution<f32> gauss(0.0f, 1.0f);
  auto pose = [&](bool quarterTurns, f32 reach) {
    Transform t;
    if (quarterTurns) {
      const Vector4 axes[3] = {P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)};
      // Turns by 0, 90, 180 or 270 degrees about a main axis, which line the faces of the two
      // cubes up with each other.
      t = Pose(axes[random() % 3], 1.5707964f * static_cast<f32>(random() % 4), P(0, 0, 0));
    } else {
      Vector4 axis = P(gauss(random), gauss(random), gauss(random));
      const f32 l = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
      t = Pose(P(axis.x / l, axis.y / l, axis.z / l), 3.0f * gauss(random), P(0, 0, 0));
    }
    // With a reach of 0 a negative random number gives -0, so signed zeros get into A's
    // translation.
    t.translation = P(reach * unit(random), reach * unit(random), reach * unit(random));
    // Quarter-turned boxes placed along one axis only: faces at equal separations.
    if (quarterTurns) t.translation = P(t.translation.x, 0, 0);
    return t;
  };
  u32 kinds[4] = {};
  for (u32 round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const bool quarterTurns = round % 5 == 0;
    f32 ha[3] = {size(random), size(random), size(random)};
    f32 hb[3] = {size(random), size(random), size(random)};
    // Makes both boxes cubes of the same size. Along with the quarter turns this gives several
    // faces the same separation.
    if (quarterTurns) ha[1] = ha[2] = hb[0] = hb[1] = hb[2] = ha[0];
    const Motion::BoxHull box(ha);
    f32 corners[2][24];
    for (u32 i = 0; i < 24; ++i) {
      corners[0][i] = 2.0f * kCube[i] * ha[i % 3];
      corners[1][i] = 2.0f * kCube[i] * hb[i % 3];
    }
    const Hull featuresA(Motion::BuildHullFeatures(corners[0], 8, kCubeTriangles, 12));
    const Hull featuresB(Motion::BuildHullFeatures(corners[1], 8, kCubeTriangles, 12));
    ASSERT_NE(nullptr, featuresA.hull);
    ASSERT_NE(nullptr, featuresB.hull);
    const Transform ta = pose(quarterTurns, 0.0f);
    // Every third round spreads B up to 2.5 along each axis, which brings in pairs that are apart;
    // the others stay within 1 and mostly overlap.
    const Transform tb = pose(quarterTurns, round % 3 == 0 ? 2.5f : 1.0f);
    // The same hulls with every face and edge listed twice: each feature ties with its
    // copy, and the first of equal ones must be reported.
    const Doubled boxTwice(box.hull), aTwice(*featuresA.hull), bTwice(*featuresB.hull);
    // Entries 0 and 1 meet the plain B, entries 2 and 3 the doubled one, so ties arise on both
    // sides at once. B is a feature block in all four, since the edge query relies on the
    // direction of B's edges.
    const ConvexHull* as[4] = {&box.hull, featuresA.hull, &boxTwice.hull, &aTwice.hull};
    for (u32 k = 0; k < 4; ++k) {
      const ConvexHull* a = as[k];
      const ConvexHull& b = k < 2 ? *featuresB.hull : bTwice.hull;
      HullFaceQuery face, faceReference;
      Motion::QueryHullFaceSeparation(&face, ta, *a, tb, b);
      ReferenceFaceQuery(&faceReference, ta, *a, tb, b);
      EXPECT_TRUE(SameBits(faceReference, face)) << faceReference.separation << " " << face.separation;
      // The same pair with the roles exchanged, as the combined query needs the faces of both
      // hulls.
      Motion::QueryHullFaceSeparation(&face, tb, b, ta, *a);
      ReferenceFaceQuery(&faceReference, tb, b, ta, *a);
      EXPECT_TRUE(SameBits(faceReference, face)) << faceReference.separation << " " << face.separation;
      HullEdgeQuery edge, edgeReference;
      Motion::QueryHullEdgeSeparation(&edge, ta, *a, tb, b);
      ReferenceEdgeQuery(&edgeReference, ta, *a, tb, b);
      EXPECT_TRUE(SameBits(edgeReference, edge)) << edgeReference.separation << " " << edge.separation;
      HullSeparation s;
      Motion::QueryHullSeparation(&s, ta, *a, tb, b, 1);
      const HullSeparation expected = ReferenceSeparation(ta, *a, tb, b);
      EXPECT_TRUE(SameBits(expected, s)) << expected.kind << " " << s.kind;
      // Four answers per round make 1200 in all, and each of the four kinds must account for more
      // than 20 of them.
      ++kinds[s.kind];
    }
  }
  // Every kind turns up.
  for (u32 kind = 0; kind < 4; ++kind) EXPECT_GT(kinds[kind], 20u) << kind;
}

TEST_F(MotionHullQuery, PlaneLookUpsAndTheRigidInverse) {
  const Hull cube(Motion::BuildHullFeatures(kCube, 8, kCubeTriangles, 12));
  ASSERT_NE(nullptr, cube.hull);
  const ConvexHull& c = *cube.hull;
  // On the +x plane and inside the others: not outside any face; the record is untouched.
  HullFaceQuery nearest = {7.0f, 7};
  EXPECT_FALSE(c.FindNearestOutsideFace(&nearest, P(0.5f, 0.1f, -0.2f)));
  EXPECT_EQ(7.0f, nearest.separation);
  EXPECT_EQ(7, nearest.face);
  // The point is 0.25 beyond the +x face and 0.1 beyond the +y face. The nearer of the planes it
  // lies outside of is reported, not the one it is farthest from.
  ASSERT_TRUE(c.FindNearestOutsideFace(&nearest, P(0.75f, 0.6f, 0.0f)));
  EXPECT_EQ(FaceWithNormal(c, 0, 1, 0), nearest.face);
  EXPECT_NEAR(0.1f, nearest.separation, 1e-6f);

  Vector4 distance;
  const f32 plane[5] = {99.0f, 0.0f, 1.0f, 0.0f, 2.0f};  // at an odd address: (0, 1, 0), offset 2
  // The plane is given as normal and offset: 5 along y minus 2 gives 3. The value is expected in
  // the first and the last lane, not in x alone.
  Motion::PlaneDistance(&distance, plane + 1, P(4, 5, 6));
  EXPECT_EQ(3.0f, distance.x);
  EXPECT_EQ(3.0f, distance.w);

  // Incident faces: the most opposed normal; -x and -y tie for (1, 1, 0), the lower index wins.
  Motion::Matrix33 identity;
  identity.r0 = P(1, 0, 0);
  identity.r1 = P(0, 1, 0);
  identity.r2 = P(0, 0, 1);
  // The direction has length 3: only the order of the dot products counts, so it needn't be a unit
  // vector.
  EXPECT_EQ(FaceWithNormal(c, -1, 0, 0), c.FindIncidentFace(identity, P(3, 0, 0)));
  const s32 minusX = FaceWithNormal(c, -1, 0, 0), minusY = FaceWithNormal(c, 0, -1, 0);
  EXPECT_EQ(std::min(minusX, minusY), c.FindIncidentFace(identity, P(1, 1, 0)));
  // The direction is carried into the hull's frame: turned 90 degrees about z, the local x
  // axis lies along world +y.
  const Transform turned = Pose(P(0, 0, 1), 3.14159265f / 2, P(0, 0, 0));
  ASSERT_NEAR(1.0f, turned.rotation.r0.y, 1e-6f);
  EXPECT_EQ(FaceWithNormal(c, -1, 0, 0), c.FindIncidentFace(turned.rotation, P(0, 1, 0)));
  ConvexHull one = c;
  one.faceCount = 1;
  EXPECT_EQ(0, one.FindIncidentFace(identity, P(0, 0, 1)));
  ConvexHull none = c;
  none.faceCount = 0;
  EXPECT_EQ(-1, none.FindIncidentFace(identity, P(0, 0, 1)));

  std::mt19937 random(9);
  std::normal_distribution<f32> gauss(0.0f, 1.0f);
  for (u32 round = 0; round < 20; ++round) {
    Vector4 axis = P(gauss(random), gauss(random), gauss(random));
    const f32 l = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const Transform source = Pose(P(axis.x / l, axis.y / l, axis.z / l), 3.0f * gauss(random),
                                  P(5 * gauss(random), 5 * gauss(random), 5 * gauss(random)));
    Transform inverse;
    inverse.SetRigidInverseOf(source);
    Transform product;
    // A pose followed by its inverse must give the identity. The translation gets a wider
    // tolerance than the rotation, because its rounding error grows with the size of the offsets,
    // here several units.
    product.Compose(source, inverse);
    for (u32 i = 0; i < 3; ++i) {
      // Compared exactly: the fourth lanes have to be true zeros, not just small, so they add
      // nothing when whole rows are multiplied.
      EXPECT_EQ(0.0f, inverse.rotation.Row(i).w);
      for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(i == k ? 1.0f : 0.0f, product.rotation.At(i, k), 1e-6f);
    }
    EXPECT_EQ(0.0f, inverse.translation.w);
    for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(0.0f, product.translation[k], 1e-5f);
  }
}

}  // namespace hullquery_test

#include "motion/contact/hullquery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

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
  auto crossedB = [&](f32 gap) { return Pose(P(1, 0, 0), pi / 4, P(0, root2 + gap, 0)); };
  struct Case {
    const char* name;
    Transform a, b;
    u32 edges;
    u32 kind;
    s32 featureA, featureB;  // -2: any face
    f32 separation;
  };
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
  Motion::QueryHullSeparation(&s, crossedA, c, crossedB(-0.05f), c, 0x100);
  EXPECT_LE(s.kind, 1u);
  EXPECT_LT(s.separation, -0.3f);
  // The parts: each face query, and the edge query naming an edge along z and one along x.
  HullFaceQuery faceA, faceB;
  HullEdgeQuery edge;
  Motion::QueryHullFaceSeparation(&faceA, crossedA, c, crossedB(-0.05f), c);
  Motion::QueryHullFaceSeparation(&faceB, crossedB(-0.05f), c, crossedA, c);
  Motion::QueryHullEdgeSeparation(&edge, crossedA, c, crossedB(-0.05f), c);
  EXPECT_NEAR(-0.3889f, faceA.separation, 1e-3f);
  EXPECT_NEAR(-0.3889f, faceB.separation, 1e-3f);
  ASSERT_GE(edge.edgeA, 0);
  ASSERT_GE(edge.edgeB, 0);
  const Motion::HullEdge& ea = c.edges[edge.edgeA];
  const Motion::HullEdge& eb = c.edges[edge.edgeB];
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
  std::vector<Motion::HullEdge> edges(cube.hull->edges, cube.hull->edges + cube.hull->edgeCount);
  edges[edge.edgeB].vertex1 = edges[edge.edgeB].vertex0;
  ConvexHull collapsed = *cube.hull;
  collapsed.edges = edges.data();
  HullEdgeQuery without;
  Motion::QueryHullEdgeSeparation(&without, a, *cube.hull, b, collapsed);
  EXPECT_NE(edge.edgeB, without.edgeB);
  EXPECT_FALSE(std::isnan(without.separation));
}

// ---- The queries written plainly, one pair at a time: the lane-wise queries must answer
// exactly as these do.

constexpr f32 kHqParallel = 0.001f;
constexpr f32 kHqArcMargin = 1e-6f;
inline __m128 HqXyzMask() { return Motion::g_XyzMask.Load(); }
inline f32 HqDot(__m128 a, __m128 b) { return _mm_cvtss_f32(Motion::Dot3Lanes(a, b)); }
inline __m128 HqRotate(const Motion::Matrix33& m, __m128 v) {
  return Motion::RotateRowsLanes(v, m.r0.Load(), m.r1.Load(), m.r2.Load());
}

void ReferenceFaceQuery(HullFaceQuery* out, const Transform& transformA, const ConvexHull& hullA,
                        const Transform& transformB, const ConvexHull& hullB) {
  f32 best = Motion::kHullNoSeparation;
  s32 bestFace = -1;
  const __m128 translationA = transformA.translation.Load();
  for (u32 i = 0; i < hullA.faceCount; ++i) {
    const HullFace& face = hullA.faces[i];
    const __m128 normal = HqRotate(transformA.rotation, Motion::LoadHullNormal(face));
    const f32 offset = face.offset + HqDot(normal, translationA);
    // B's support vertex against the face: -normal taken into B's frame.
    Vector4 direction;
    direction.Store(_mm_xor_ps(normal, _mm_set1_ps(-0.0f)));
    direction.InverseRotate(transformB.rotation);
    const __m128 d = direction.Load();
    u32 support = 0;
    f32 most = HqDot(Motion::LoadHullVertex(hullB, 0), d);
    for (u32 k = 1; k < hullB.vertexCount; ++k) {
      const f32 value = HqDot(Motion::LoadHullVertex(hullB, k), d);
      if (value > most) {
        most = value;
        support = k;
      }
    }
    const __m128 s = _mm_add_ps(HqRotate(transformB.rotation, Motion::LoadHullVertex(hullB, support)),
                                transformB.translation.Load());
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

void ReferenceEdgeQuery(HullEdgeQuery* out, const Transform& transformA, const ConvexHull& hullA,
                        const Transform& transformB, const ConvexHull& hullB) {
  Transform inverseB;
  inverseB.SetRigidInverseOf(transformB);
  // A's frame into B's frame: rotation A then B's inverse rotation.
  Matrix33 rotation;
  rotation.SetMulSimd(inverseB.rotation, transformA.rotation);
  Vector4 translation = transformA.translation;
  translation.TransformPoint(inverseB);
  const __m128 t = _mm_and_ps(translation.Load(), HqXyzMask());

  *out = {Motion::kHullNoSeparation, -1, -1};
  f32 best = Motion::kHullNoSeparation;
  for (u32 i = 0; i < hullA.edgeCount; ++i) {
    const HullEdge& edgeA = hullA.edges[i];
    const __m128 a = HqRotate(rotation, Motion::LoadHullNormal(hullA.faces[edgeA.face0]));
    const __m128 b = HqRotate(rotation, Motion::LoadHullNormal(hullA.faces[edgeA.face1]));
    const __m128 pa0 = _mm_add_ps(HqRotate(rotation, Motion::LoadHullVertex(hullA, edgeA.vertex0)), t);
    const __m128 pa1 = _mm_add_ps(HqRotate(rotation, Motion::LoadHullVertex(hullA, edgeA.vertex1)), t);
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
      const __m128 u = _mm_div_ps(edgeDirectionB, _mm_sqrt_ps(lengthSquared));
      // Gauss-map arc test: do the arcs of the two edges cross on the unit sphere?
      const f32 cba = HqDot(c, bxa);
      const f32 dba = HqDot(d, bxa);
      const f32 adc = -HqDot(a, u);
      const f32 bdc = -HqDot(b, u);
      if (!(bdc * cba > kHqArcMargin) || !(cba * dba < -kHqArcMargin) || !(adc * bdc < -kHqArcMargin)) continue;
      __m128 axis = Motion::CrossLanes(edgeDirectionA, edgeDirectionB);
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

// ---- Random hulls against a brute-force oracle of the face axes.

// The greatest separation over A's face planes of B's vertices (the face query's answer).
f64 FaceSeparationOracle(const Transform& ta, const ConvexHull& a, const Transform& tb, const ConvexHull& b) {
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
    f64 least = 1e300;
    for (u32 v = 0; v < b.vertexCount; ++v) {
      const f32* p = b.vertices + 3 * v;
      least = std::min(least, nw[0] * world(tb, p, 0) + nw[1] * world(tb, p, 1) + nw[2] * world(tb, p, 2) - offset);
    }
    best = std::max(best, least);
  }
  return best;
}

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
      const f32 scale = points > 100 ? 1.0f / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) : 1.0f;
      cloud.push_back(scale * p.x);
      cloud.push_back(0.6f * scale * p.y);
      cloud.push_back(0.8f * scale * p.z);
    }
    Motion::HullResult built;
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
    // The whole answer by the rule, from the plain queries (the edge query always run).
    HullFaceQuery faceBReference;
    ReferenceFaceQuery(&faceBReference, tb, *b.hull, ta, *a.hull);
    HullSeparation expected;
    const f32 beatA = 0.98f * faceReference.separation + 0.01f;
    const f32 beatB = 0.98f * faceBReference.separation + 0.01f;
    if (faceReference.separation > 0.0f)
      expected = {HullSeparation::kSeparated, faceReference.face, -1, faceReference.separation};
    else if (faceBReference.separation > 0.0f)
      expected = {HullSeparation::kSeparated, -1, faceBReference.face, faceBReference.separation};
    else if (edgeReference.separation > beatA && edgeReference.separation > beatB)
      expected = {HullSeparation::kEdges, edgeReference.edgeA, edgeReference.edgeB, edgeReference.separation};
    else if (faceReference.separation > beatB)
      expected = {HullSeparation::kFaceA, faceReference.face, -1, faceReference.separation};
    else
      expected = {HullSeparation::kFaceB, -1, faceBReference.face, faceBReference.separation};
    EXPECT_EQ(expected.kind, s.kind);
    EXPECT_EQ(expected.featureA, s.featureA);
    EXPECT_EQ(expected.featureB, s.featureB);
    EXPECT_EQ(expected.separation, s.separation);
    if (oracleA > 1e-4 || oracleB > 1e-4) {
      ++faceSeparated;
      EXPECT_EQ(HullSeparation::kSeparated, s.kind);
      EXPECT_GT(s.separation, 0.0f);
    } else if (oracleA < -1e-4 && oracleB < -1e-4) {
      EXPECT_NE(HullSeparation::kSeparated, s.kind);
      EXPECT_LE(s.separation, 0.0f);
      if (s.kind == HullSeparation::kFaceA) {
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
  EXPECT_GT(faceSeparated, separated / 2);
  EXPECT_GT(edgesFound, 50u);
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
  ASSERT_TRUE(c.FindNearestOutsideFace(&nearest, P(0.75f, 0.6f, 0.0f)));
  EXPECT_EQ(FaceWithNormal(c, 0, 1, 0), nearest.face);
  EXPECT_NEAR(0.1f, nearest.separation, 1e-6f);

  Vector4 distance;
  const f32 plane[5] = {99.0f, 0.0f, 1.0f, 0.0f, 2.0f};  // at an odd address: (0, 1, 0), offset 2
  Motion::PlaneDistance(&distance, plane + 1, P(4, 5, 6));
  EXPECT_EQ(3.0f, distance.x);
  EXPECT_EQ(3.0f, distance.w);

  // Incident faces: the most opposed normal; -x and -y tie for (1, 1, 0), the lower index wins.
  Motion::Matrix33 identity;
  identity.r0 = P(1, 0, 0);
  identity.r1 = P(0, 1, 0);
  identity.r2 = P(0, 0, 1);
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
    product.Compose(source, inverse);
    for (u32 i = 0; i < 3; ++i) {
      EXPECT_EQ(0.0f, inverse.rotation.Row(i).w);
      for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(i == k ? 1.0f : 0.0f, product.rotation.At(i, k), 1e-6f);
    }
    EXPECT_EQ(0.0f, inverse.translation.w);
    for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(0.0f, product.translation[k], 1e-5f);
  }
}

}  // namespace hullquery_test

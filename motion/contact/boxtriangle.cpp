/*
 * Builds the convex hulls that the hull contact code works on: a box from its half extents and a
 * two-sided triangle from three corners. Vertices and face planes are computed into the object
 * itself, while the edge and corner index tables are constants shared by every instance.
 * CollideBoxTriangle makes the box hull and hands it on with the raw triangle corners. The
 * ConvexBox methods stand apart from the hulls and use a corner numbering of their own.
 */
#include "motion/contact/boxtriangle.h"

#include <cmath>
#include <cstring>

#include "motion/contact/hulltriangle.h"
#include "motion/convex/convexdistance.h"

namespace Motion {

namespace {

constexpr u16 kBoxFaceVertexIndices[24] = {0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7, 2, 1, 0, 3, 7, 4, 5, 6};
constexpr HullEdge kBoxEdges[12] = {{4, 0, 3, 0}, {5, 1, 0, 1}, {6, 2, 1, 2}, {7, 3, 2, 3}, {4, 5, 0, 5}, {5, 6, 1, 5},
                                    {6, 7, 2, 5}, {7, 4, 3, 5}, {0, 1, 0, 4}, {1, 2, 1, 4}, {2, 3, 2, 4}, {3, 0, 3, 4}};
constexpr u16 kTriangleFaceVertexIndices[6] = {0, 1, 2, 2, 1, 0};
constexpr HullEdge kTriangleEdges[3] = {{0, 1, 0, 1}, {1, 2, 0, 1}, {2, 0, 0, 1}};

// The box hull's vertex signs: (+x, -y, +z), (+x, -y, -z), (-x, -y, -z), (-x, -y, +z), then the
// same four with +y; as floats, coordinate after coordinate, four to a register.
alignas(16) constexpr f32 kBoxVertexCoordinateSigns[6][4] = {{1, -1, 1, 1},   {-1, -1, -1, -1}, {-1, -1, -1, 1},
                                                             {1, 1, 1, 1},    {1, -1, -1, 1},   {-1, -1, 1, 1}};
// The faces with their unit normals (+x, -z, -x, +z, -y, +y); the offset is the half
// extent along the normal.
constexpr HullFace kBoxFaces[6] = {{{1, 0, 0}, 0, 4, 0},  {{0, 0, -1}, 0, 4, 4},  {{-1, 0, 0}, 0, 4, 8},
                                   {{0, 0, 1}, 0, 4, 12}, {{0, -1, 0}, 0, 4, 16}, {{0, 1, 0}, 0, 4, 20}};

// Corner signs and edges of the edge list of ConvexBox::CollectEdgesAvoidingSupport.
constexpr s8 kBoxCornerSigns[8][3] = {{1, 1, 1},   {-1, 1, 1},  {1, -1, 1},  {1, 1, -1},
                                      {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};
// Corner numbers index kBoxCornerSigns, not the hull's vertices: corner 1 is (-,+,+) here, while
// hull vertex 1 is (+,-,-).
constexpr u8 kBoxCornerEdges[12][2] = {{0, 1}, {0, 2}, {0, 3}, {7, 6}, {7, 5}, {7, 4},
                                       {1, 5}, {1, 6}, {2, 4}, {2, 6}, {3, 4}, {3, 5}};

}  // namespace

BoxHull::BoxHull(const f32 halfExtents[3]) {
  // The 24 vertex coordinates run through (x, y, z) eight times: three registers of
  // half extents in that rotation, each times its signs (the same products as sign x
  // extent one at a time).
  const __m128 h = _mm_setr_ps(halfExtents[0], halfExtents[1], halfExtents[2], halfExtents[0]);
  // The registers hold (x, y, z, x), (y, z, x, y) and (z, x, y, z); lane 2 of the second, for
  // example, supplies the x of vertex 2.
  const __m128 rotations[3] = {h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 0, 2, 1)),
                               _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 1, 0, 2))};
  for (u32 k = 0; k < 6; ++k)
    _mm_storeu_ps(vertices + 4 * k, _mm_mul_ps(_mm_load_ps(kBoxVertexCoordinateSigns[k]), rotations[k % 3]));
  std::memcpy(faces, kBoxFaces, sizeof faces);
  // Opposite faces share one value because the offset is measured along the outward normal: at x =
  // -hx the normal (-1, 0, 0) also gives +hx.
  faces[0].offset = faces[2].offset = halfExtents[0];
  faces[4].offset = faces[5].offset = halfExtents[1];
  faces[1].offset = faces[3].offset = halfExtents[2];
  // hull points into this object, so a copied BoxHull would still refer to the first one's
  // vertices and faces. The casts only fit the pointer types: the tables are constants and must
  // not be written through hull.
  hull = {vertices, faces, const_cast<HullEdge*>(kBoxEdges), const_cast<u16*>(kBoxFaceVertexIndices), 8, 6, 12};
}

TriangleHull::TriangleHull(const f32 a[3], const f32 b[3], const f32 c[3]) {
  for (u32 k = 0; k < 3; ++k) {
    vertices[k] = a[k];
    vertices[3 + k] = b[k];
    vertices[6 + k] = c[k];
  }
  const f32 u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const f32 v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  f32 n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const f32 inverse = 1.0f / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (f32& x : n) x *= inverse;
  // For a (0, 0, 2), b (1, 0, 2), c (0, 1, 2) the normal is (0, 0, 1) with offset 2, and the back
  // face gets (0, 0, -1) with -2.
  const f32 offset = n[0] * a[0] + n[1] * a[1] + n[2] * a[2];
  faces[0] = {{n[0], n[1], n[2]}, offset, 3, 0};
  faces[1] = {{-n[0], -n[1], -n[2]}, -offset, 3, 3};
  hull = {vertices, faces, const_cast<HullEdge*>(kTriangleEdges), const_cast<u16*>(kTriangleFaceVertexIndices), 3,
          2,        3};
}

// Testing face 0 is enough, since face 1 holds the same normal negated.
bool TriangleHull::valid() const {
  return std::isfinite(faces[0].normal[0]) && std::isfinite(faces[0].normal[1]) && std::isfinite(faces[0].normal[2]);
}

u32 CollideBoxTriangle(const BoxShape& box, const Transform& boxTransform, const f32 a[3], const f32 b[3],
                       const f32 c[3], ContactPoint* contacts, u32 capacity, u32 reduceToFour, u32 runEdgeQuery) {
  const BoxHull boxHull(box.halfExtents);
  return CollidePolyhedronTriangle(boxHull.hull, boxTransform, a, b, c, contacts, capacity, reduceToFour,
                                   runEdgeQuery);
}

ConvexBox& ConvexBox::Set(const Transform& transform, const Vector4& extents) {
  axisX = transform.rotation.r0;
  axisY = transform.rotation.r1;
  axisZ = transform.rotation.r2;
  position = transform.translation;
  halfExtents = extents;
  return *this;
}

// Ranks the corners along direction and writes the edges that touch neither of the top two, as
// point pairs in the frame of the axes. On ties the lower corner number stays ahead: for an
// unrotated box and direction +x, corners 0, 2, 3 and 4 tie, 0 and 2 are dropped with their five
// edges, and seven edges (14 points) are written.
u32 ConvexBox::CollectEdgesAvoidingSupport(Vector4* out, const Vector4& direction) const {
  Vector4 corners[8];
  f32 best = kHullNoSeparation, second = kHullNoSeparation;
  u32 bestCorner = 0, secondCorner = 0;
  const __m128 d = direction.Load();
  for (u32 k = 0; k < 8; ++k) {
    const __m128 offset =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(kBoxCornerSigns[k][0] * halfExtents.x), axisX.Load()),
                              _mm_mul_ps(_mm_set1_ps(kBoxCornerSigns[k][1] * halfExtents.y), axisY.Load())),
                   _mm_mul_ps(_mm_set1_ps(kBoxCornerSigns[k][2] * halfExtents.z), axisZ.Load()));
    corners[k].Store(_mm_add_ps(offset, position.Load()));
    // Scored without the position, which would shift all eight scores equally and not change the
    // ranking.
    const f32 score = _mm_cvtss_f32(Dot3Lanes(d, offset));
    if (score > best) {
      second = best;
      secondCorner = bestCorner;
      best = score;
      bestCorner = k;
    } else if (score > second) {
      second = score;
      secondCorner = k;
    }
  }
  u32 count = 0;
  for (const auto& edge : kBoxCornerEdges) {
    if (edge[0] == bestCorner || edge[0] == secondCorner || edge[1] == bestCorner || edge[1] == secondCorner) continue;
    out[2 * count] = corners[edge[0]];
    out[2 * count + 1] = corners[edge[1]];
    ++count;
  }
  return count;
}

}  // namespace Motion

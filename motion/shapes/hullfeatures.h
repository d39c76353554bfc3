// The polyhedron features of a convex hull, as contact generation reads them: the
// vertices, whole polygon faces (coplanar triangles merged, loops counter-clockwise seen
// from outside, unit outward normal and offset), the edges between faces and the faces'
// corner indices, all in one block from the library allocator. The vertex array keeps
// four readable bytes after its last vertex, so that every vertex may be loaded as a
// 16-byte quantity.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"

namespace Motion {

struct HullFaceQuery;

// One polygon face: a point x lies on it when normal . x = offset, outside when greater.
struct HullFace {
  f32 normal[3];
  f32 offset;
  u16 vertexCount;  // its entries in faceVertexIndices
  u16 firstIndex;   // position of its first entry
};
static_assert(sizeof(HullFace) == 20, "faces are packed without gaps");

// An edge between two faces, running counter-clockwise around face0 seen from outside
// (vertex0 to vertex1 in the order of face0's loop).
struct HullEdge {
  u16 vertex0;
  u16 vertex1;
  u16 face0;
  u16 face1;
};
static_assert(sizeof(HullEdge) == 8, "edges are packed without gaps");

// The header of a feature block; the arrays follow it in the same allocation.
struct ConvexHull {
  f32* vertices;  // vertexCount points, 3 x f32 each, 12-byte stride
  HullFace* faces;
  HullEdge* edges;
  u16* faceVertexIndices;  // every face's corners, face after face
  u16 vertexCount;
  u16 faceCount;
  u16 edgeCount;

  // The two plane look-ups of the hull queries (motion/contact/hullquery.cpp).
  // The face that the point (in the hull's frame) lies strictly outside of by the least
  // distance, the first on ties: true and {distance, face} written; false and nothing
  // written when the point is on or inside every face plane.
  bool FindNearestOutsideFace(HullFaceQuery* out, const Vector4& point) const;
  // The face whose normal is most opposed to the direction (in the parent frame; axes
  // are the hull frame's axes there), the lowest index on ties; -1 without faces.
  s32 FindIncidentFace(const Matrix33& axes, const Vector4& direction) const;
  // The face look-ups of the hull contact builder (motion/contact/hullcontacts.cpp).
  // Appends at planes[*count] one world plane (unit normal, offset; inside where
  // normal . p <= offset) per edge of the face, in loop order, the first for the edge from
  // its last vertex to its first; the caller guarantees room.
  void GetFaceSidePlanes(Vector4* planes, u32* count, const Transform& transform, u32 face) const;
  // Appends at points[*count] the face's vertices carried into world space, in loop order,
  // each tagged in its fourth word (0x80 | j) << 24 | face << 12 | referenceFace for the
  // face's j-th vertex (j to 6 bits, the faces to 12); the caller guarantees room.
  void GetFaceVertices(Vector4* points, u32* count, const Transform& transform, u32 face, u32 referenceFace) const;
};

// One zero-filled block for the counts (index count I: the entries of faceVertexIndices),
// with the header's pointers and counts set. Null when storage could not be had or the
// block would not fit 32-bit sizes.
ConvexHull* AllocateHullFeatures(u32 vertexCount, u32 faceCount, u32 edgeCount, u32 indexCount);
// Frees a block (null is ignored).
void FreeHullFeatures(ConvexHull* hull);
// The entries of faceVertexIndices the faces use: the largest first index plus count.
u32 HullFeatureIndexCount(const ConvexHull& hull);

// Builds the feature block of a closed hull given as vertices (3 x f32 each) and
// triangles (three 16-bit indices each, counter-clockwise seen from outside). Triangles
// whose unit normals agree within 1e-5 on every component and that share edges become
// one polygon face; a group whose border is not one loop stays as its triangles. Null
// when storage could not be had or a count would pass 16 bits.
ConvexHull* BuildHullFeatures(const f32* vertices, u32 vertexCount, const u16* triangles, u32 triangleCount);

}  // namespace Motion

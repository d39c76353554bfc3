// The polyhedron features of a convex hull, as contact generation reads them: the
// vertices, whole polygon faces (coplanar triangles merged, loops counter-clockwise seen
// from outside, unit outward normal and offset), the edges between faces and the faces'
// corner indices, all in one block from the library allocator. The vertex array keeps
// four readable bytes after its last vertex, so that every vertex may be loaded as a
// 16-byte quantity.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"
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

// Builds the feature block (the polyhedron) of a closed hull given as vertices (3 x f32
// each) and triangles (three 16-bit indices each, counter-clockwise seen from outside):
// one face per triangle, one edge record per shared triangle edge, then neighbouring
// faces merged into larger convex faces (MergeCoplanarFaces), packed into one block.
// Null when an index is out of range, storage could not be had or a count would pass
// 16 bits.
ConvexHull* BuildHullFeatures(const f32* vertices, u32 vertexCount, const u16* triangles, u32 triangleCount);

// ---- The steps of the build, over temporaries from the library allocator ----

// A working face: plane (unit normal, offset) and its vertex loop.
struct FaceSetFace {
  f32 plane[4];
  IndexArray loop;
};

struct FaceSet {
  Array<FaceSetFace, u32> faces;
  Array<f32, u32> vertices;  // a copy of the input, 3 x f32 each

  // One face per triangle: normal = normalize((b - a) x (c - a)), offset = normal . a,
  // loop (i, j, k). False when storage could not be had.
  bool FromTriangles(const f32* points, u32 vertexCount, const u16* triangles, u32 triangleCount);
  // Frees every loop, then the faces and the vertex copy.
  void Free();
};

using PolyEdgeList = Array<HullEdge, u32>;

// The position of the loop vertex at which the edge between a and b (either direction)
// starts, or -1.
s32 FindEdgeInLoop(const IndexArray& loop, u32 a, u32 b);
// The first of the count faces whose loop runs from f to e, relative to faces, or -1.
s32 FindTwinEdgeFace(const FaceSetFace* faces, u32 count, u32 e, u32 f);
// One record {e, f, face, twin} per shared loop edge, from the first face that has it
// (face1 = face0 when no face shares it). False when storage could not be had.
bool CollectEdges(const FaceSet& set, PolyEdgeList& edges);
// The loop of a joined with b across their shared edge v0 -> v1 (v0 -> v1 in a's loop,
// v1 -> v0 in b's): a from v1 round to v0, then b's vertices between v0 and v1.
// False when the edge is in neither order or storage could not be had.
bool JoinFaceLoops(IndexArray& joined, const IndexArray& a, const IndexArray& b, u32 v0, u32 v1);
// Newell's plane of the loop: unit normal, offset = normal . the mean loop vertex.
void PolygonPlane(f32 plane[4], const IndexArray& loop, const f32* vertices);
// True when no loop vertex lies more than 5e-4 outside any side plane of the loop.
bool IsConvexPolygon(const IndexArray& loop, const f32* vertices, const f32 plane[4]);
// Every face0 or face1 equal to from becomes to.
void RenameEdgeFace(PolyEdgeList& edges, u32 to, u32 from);
// Joins the two faces of every edge, from the last record down, whose normals are less
// than 0.05 rad apart when the joined loop stays within 5e-4 of its plane and convex.
// An edge whose two faces are the same (open input) is left alone. False when storage
// could not be had.
bool MergeCoplanarFaces(FaceSet& set, PolyEdgeList& edges);
// The loop entries of all faces.
u32 CountFaceIndices(const FaceSet& set);

}  // namespace Motion

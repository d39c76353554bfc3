// The triangle mesh: shared static collision geometry, counted through the shared-object
// base and registered in the root's mesh registry, placed in worlds by mesh shapes. It
// holds vertices and 16-bit triangles with everything the collision code needs computed
// once at creation: the quantized triangle tree, a coplanar region number per triangle
// and, when asked for, an edge table naming the triangle on the other side of every
// edge. Built by Create or read from the chunk stream, then only read: any number of
// threads may query one mesh at once, each with its own buffers and hit lists.
#pragma once

#include "motion/runtime/arrays.h"
#include "motion/runtime/sharedobject.h"
#include "motion/shapes/triangletree.h"

namespace Motion {

class MeshShape;
struct RayQuery;
struct RayHitList;

class TriangleMesh final : public SharedObject {
 public:
  struct Point {
    f32 v[3];
  };
  struct Triangle {
    u16 v[3];  // vertex indices of corners 0, 1, 2
  };
  // The edge a half-edge lies on: its triangle and the one across (kOpen: none).
  struct Edge {
    u16 triangle;
    u16 neighbour;
  };
  static constexpr u16 kOpen = 0xFFFF;
  static constexpr u32 kMostTriangles = 65535;
  static constexpr u32 kMostVertices = 65535;

  // Empty, registered in the root's mesh registry.
  TriangleMesh();
  // Tells the observer (destroyed, with userData), leaves the registry and frees the
  // arrays.
  ~TriangleMesh() override;

  // A mesh from vertexCount points (vertexStride bytes apart, 3 x f32 each) and
  // indexCount / 3 triangles of 16-bit indices (a remainder is ignored). options 0
  // removes degenerate triangles and builds no edge table, 1 keeps them and builds it,
  // any other value removes them and builds it. fastTree nonzero builds the tree by
  // median splits, zero by volume balance. Null when an index is not below the vertex
  // count, there are more than 65,535 triangles or storage could not be had. No
  // observer call: the flat interface's create call makes it.
  static TriangleMesh* Create(const f32* vertices, u16 vertexCount, const u16* indices, u32 indexCount, u8 options,
                              u8 fastTree, u32 vertexStride = 12);

  // Reads one mesh from the chunk stream into this mesh (made by the default
  // constructor) with a reader of its own, resolving what the reader keeps for later.
  // True when the reader's failed flag stayed clear.
  bool Load(const void* data, u32 size);
  // Registration (code 0x9FBC), the shared header, then the counts (0x1EEE, required),
  // vertices, triangles, regions, half-edge edges, edges, the tree (0x1EFA, 0x1EF9), and
  // the caller's numbering (0x1EF6 to 0x1EFB). What the stream says is checked against
  // the counts before anything indexes with it: a count above 65,535, an index past its
  // array or a tree that does not fit the triangles sets the failed flag.
  bool Read(ChunkReader& reader) override;

  // The indices of the triangles whose tree box overlaps box (lower x, y, z, upper x, y,
  // z in the mesh's own frame), at most capacity (at least 1); returns how many.
  u32 CollectTrianglesInBox(const f32 box[6], u16* out, u32 capacity) const;
  // The triangles the segment from origin along the unit direction for length may cross
  // (their boxes grown by inflation), in the mesh scaled per axis by scale. A segment
  // nearly parallel to an axis is answered by the box walk over its box.
  u32 CollectTrianglesAlongSegment(const f32 origin[3], const f32 direction[3], f32 length, u16* out, u32 capacity,
                                   const f32 inflation[3], const f32 scale[3]) const;

  // The ray casts of a mesh shape (null: the mesh unscaled, without materials), the ray in
  // the shape's frame. RayCast empties hits, then appends one hit per triangle the ray
  // crosses, in the tree's order (not by distance); back sides count only with the
  // query's back-face flag. feature is the caller's triangle number. True when a hit was
  // found. RayTest stops at the first hit.
  bool RayCast(const RayQuery& query, RayHitList& hits, const MeshShape* shape) const;
  bool RayTest(const RayQuery& query, const MeshShape* shape) const;

  // The triangle number the caller gave triangle t.
  u32 InputIndex(u32 t) const { return inputIndex.count ? inputIndex[t] : t; }

  // The construction steps, for the tests.
  // False when storage could not be had.
  bool RemoveDegenerateTriangles();
  // For every half-edge the half-edge of the triangle across it, or -1; adjacent holds
  // 3 T entries.
  bool BuildAdjacency(s32* adjacent) const;
  void BuildCoplanarRegions(const s32* adjacent);
  bool BuildEdgeTable(const s32* adjacent);

  Array<Point, u32> vertices;  // capacity one more than the count (16-byte loads)
  Array<Triangle, u32> triangles;
  Array<Triangle, u32> inputTriangles;  // the triangles given, kept when some were removed
  Array<u16, u32> inputIndex;           // per triangle its position among those given
  Array<u16, u32> regionIds;            // per triangle its coplanar region (2, 3, ...)
  TriangleTree tree;
  Array<Edge, u32> edges;
  Array<u32, u32> halfEdgeEdges;  // per half-edge 3t + k its edge record

 private:
  bool BuildTree(u8 fastTree);
  template <bool StopAtFirst>
  bool Cast(const RayQuery& query, RayHitList* hits, const MeshShape* shape) const;
};

// Whether a ray from origin along delta crosses triangle a, b, c within the tolerance (as
// a fraction of the edges); both sides count. *distance: along the unit direction.
bool RayTriangleIntersect(const f32 a[3], const f32 b[3], const f32 c[3], f32 tolerance, const f32 origin[3],
                          const f32 delta[3], f32* distance);

}  // namespace Motion

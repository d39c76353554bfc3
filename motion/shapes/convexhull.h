// The convex hull shape (kind 5): a closed triangle hull given by its vertices, with what
// queries need computed once: one plane per distinct face direction (rays, point tests),
// the local box, volume, centre and unit inertia, the largest vertex distance, a
// direction grid that answers support queries with one cell look-up and a short list, and
// the polyhedron feature block of contact generation. Hulls are read from a chunk stream
// with everything stored, or built from a hull's vertices and triangles. Every array is
// the shape's own, from the library allocator.
#pragma once

#include "motion/shapes/hullbuilder.h"
#include "motion/shapes/hullfeatures.h"
#include "motion/shapes/primitives.h"

namespace Motion {

class ChunkWriter;

// A face plane: unit outward normal and a point on it.
struct HullPlane {
  f32 normal[3];
  f32 point[3];
};
static_assert(sizeof(HullPlane) == 24, "six packed floats");

class ConvexHullShape : public ConvexShape {
 public:
  static constexpr ForReadingTag kForReading = Motion::kForReading;
  static constexpr u32 kMaxGridSize = 1024;

  // Copies vertexCount vertices (3 x f32 each; the count taken as 16-bit) and
  // indexCount / 3 triangles, computes the local box and builds the feature block.
  // Planes, mass properties, diameter and grid stay empty. withDefaultMaterial false: no
  // material.
  ConvexHullShape(const f32* vertices, u32 vertexCount, const u16* indices, u32 indexCount,
                  bool withDefaultMaterial = true);
  // An empty hull to be read from a stream: no arrays, no feature block, no material.
  explicit ConvexHullShape(ForReadingTag);
  // Frees the feature block, planes, grid lists and words, triangles and vertices.
  ~ConvexHullShape() override;

  void ComputeAabb(const Transform& transform, Aabb* box) const override;
  // Plane clipping of the ray: the entry (plane index in feature) and, two-sided, the
  // exit before the ray's end.
  bool RayCast(const RayQuery& query, RayHitList& hits) const override;
  // Whether the clipped ray is left: two-sided always, one-sided only when it enters
  // after its start.
  bool RayTest(const RayQuery& query) const override;
  // The base chunks, then 0x1401 to 0x140E. Stored grids, triangles, planes and feature
  // blocks that do not fit their counts are dropped and the reader flagged.
  bool Read(ChunkReader& reader) override;
  // A new hull from the same vertices and triangles (box and features rebuilt), then the
  // material, mass properties, diameter, grid and planes copied. Null when storage could
  // not be had.
  Shape* Clone() const override;
  void SupportSimd(const Vector4& direction, Vector4* point) const override;
  // The vertex of GetSupportVertex; the origin for a hull without vertices.
  void Support(const Vector4& direction, Vector4* point) const override;
  // On the inner side of every plane (true without planes).
  bool ContainsSimd(const Vector4& point) const override;
  bool Contains(const Vector4& point) const override;
  f32 GetVolume() const override { return volume; }
  void GetCenter(Vector4* out) const override;
  void GetUnitInertia(Matrix33* inertia) const override;
  f32 GetDiameter() const override { return diameter; }
  f32 GetMaxDimension() const override { return diameter; }
  void GetMaxDimensionSimd(Vector4* out) const override { out->Splat(diameter); }

  // The index of a vertex with the greatest dot product with the direction (3 x f32, not
  // normalised): through the grid when there is one, else the first best of all. A zero
  // or non-finite direction answers 0.
  u32 GetSupportVertex(const f32 direction[3]) const;
  // Volume, centre and unit inertia from the triangles (divergence theorem), each
  // triangle's normal turned outward against the vertex average.
  void ComputeMassProperties();
  u32 VertexCount() const { return vertices.count ? vertices.count - 1 : 0; }

  // The vertex count plus one spare entry, so that every vertex loads as 16 bytes.
  Array<HullPoint, u32> vertices;
  Array<HullTriangle, u32> triangles;
  f32 volume = 0.0f;
  f32 center[3] = {};
  f32 unitInertia[3][3] = {};
  f32 diameter = 0.0f;
  f32 localMin[3] = {};
  f32 localMax[3] = {};
  Array<u32, u32> gridWords;
  Array<u32, u32> gridLists;
  u32 gridMaxIndex = 0;
  u32 gridSize = 0;
  f32 gridHalf = 0.0f;
  Array<HullPlane, u16> planes;
  ConvexHull* features = nullptr;

 private:
  void ComputeLocalBox();
  // Clips the query's ray against the planes: false on a miss, else the parameters and
  // the planes that set them (-1 when none).
  bool Clip(const RayQuery& query, f32* tIn, f32* tOut, s32* inPlane, s32* outPlane) const;
  void ReadGrid(ChunkReader& reader);
  void ReadFeatures(ChunkReader& reader);
};

// Writes the hull's chunks 0x1401 to 0x140E, as Read reads them after the shape base
// chunks (which the caller writes). A hull without a feature block writes an empty one.
void WriteConvexHullChunks(ChunkWriter& writer, const ConvexHullShape& shape);

// The name contact generation knows the shape by.
using PolyhedronShape = ConvexHullShape;

}  // namespace Motion

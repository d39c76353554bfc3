// The mesh shape (kind 6): a triangle mesh placed with a per-axis scale, with a table of
// materials and, optionally, one index byte per triangle into that table. The mesh and
// every table material are held by counted references. Allocated from the physics
// allocator.
#pragma once

#include "motion/shapes/shape.h"

namespace Motion {

class TriangleMesh;

class MeshShape final : public Shape {
 public:
  // Holds the mesh (null: none yet) with scale (1, 1, 1). withDefaultMaterial false:
  // built to be read from a stream, with no material.
  explicit MeshShape(TriangleMesh* mesh, bool withDefaultMaterial = true);
  // Releases every table material and the mesh, frees the index bytes and the table,
  // then the base releases the shape's material.
  ~MeshShape() override;

  bool IsKindOf(s32 kindIndex) const override { return IsOwnKind(kindIndex); }
  // The mesh's stored bounds scaled per axis; a negative scale component swaps the two
  // corners on its axis, so the box stays the right way round.
  void ComputeAabb(const Transform& transform, Aabb* box) const override;
  // The mesh's own ray casts with the shape's scale and materials (RayCast empties the
  // list first); no hit without a mesh.
  bool RayCast(const RayQuery& query, RayHitList& hits) const override;
  bool RayTest(const RayQuery& query) const override;
  // The base chunks, then 0x1601 (mesh reference, then the scale when 12 more bytes
  // remain), 0x1602 (index-byte count B, material count M; the reader stops without
  // it), 0x1603 (B index bytes) and 0x1604 (M material references; without it the table
  // and the index bytes are emptied). The mesh and every material must already be in
  // the reader's object table.
  bool Read(ChunkReader& reader) override;
  // Shares the mesh and the table (one more hold on each), copies the index bytes and
  // the scale. Null when storage could not be had.
  Shape* Clone() const override;

  // The material of triangle t: the table entry its index byte names; the shape's own
  // material when there are no index bytes, or t has none, or its byte is past the
  // table.
  Material* GetTriangleMaterial(u32 triangle) const;

  TriangleMesh* mesh = nullptr;
  PtrArray<Material> materials;
  Array<u8, u32> materialIndices;
  f32 scale[3] = {1.0f, 1.0f, 1.0f};

 private:
  void ReleaseMaterials(PtrArray<Material>& table);
};

}  // namespace Motion

/*
 * Places a shared triangle mesh in the world with its own scale and an optional material per
 * triangle. The shape keeps one hold on the mesh and one on each non-null table entry, taken in
 * the constructor, Read or Clone and dropped by the destructor. Ray queries are passed on to the
 * mesh together with the shape; without a mesh they report no hit.
 */
#include "motion/shapes/meshshape.h"

#include <cstring>

#include "motion/runtime/chunkreader.h"
#include "motion/shapes/material.h"
#include "motion/shapes/primitives.h"
#include "motion/shapes/trianglemesh.h"

namespace Motion {

MeshShape::MeshShape(TriangleMesh* heldMesh, bool withDefaultMaterial)
    : Shape(ShapeKind::kMesh, withDefaultMaterial), mesh(heldMesh) {
  if (mesh) mesh->refCount.fetch_add(1, std::memory_order_acq_rel);
}

MeshShape::~MeshShape() {
  ReleaseMaterials(materials);
  if (mesh) mesh->Release();
  materialIndices.Free();
  materials.Free();
}

// Drops the holds but keeps the array's storage, which the caller frees. Entries can be null after
// a Read that met an unknown material.
void MeshShape::ReleaseMaterials(PtrArray<Material>& table) {
  for (u32 i = 0; i < table.count; ++i)
    if (table[i]) table[i]->Release();
  table.count = 0;
}

void MeshShape::ComputeAabb(const Transform& transform, Aabb* box) const {
  f32 centre[3] = {};
  f32 half[3] = {};
  if (mesh) {
    for (u32 i = 0; i < 3; ++i) {
      const f32 a = scale[i] * mesh->tree.minimum[i];
      const f32 b = scale[i] * (mesh->tree.minimum[i] + mesh->tree.extent[i]);
      // A negative scale swaps the ends, so they are sorted first. Scale -2 with minimum 1 and
      // extent 3 gives -2 and -8, hence low -8, half 3 and centre -5.
      const f32 low = a < b ? a : b;
      const f32 high = a < b ? b : a;
      half[i] = (high - low) * 0.5f;
      centre[i] = low + half[i];
    }
  }
  TransformLocalBox(transform, centre, half, box);
}

bool MeshShape::RayCast(const RayQuery& query, RayHitList& hits) const {
  return mesh ? mesh->RayCast(query, hits, this) : false;
}
bool MeshShape::RayTest(const RayQuery& query) const { return mesh ? mesh->RayTest(query, this) : false; }

bool MeshShape::Read(ChunkReader& reader) {
  ReadBase(reader);
  if (reader.FindChunk(0x1601, 8, 3, true)) {
    // The mesh must be in the table already: the writer places meshes first.
    if (const ChunkReader::Entry* entry = reader.ReadKnownReference(TypeCode::kTriangleMesh)) {
      auto* read = static_cast<TriangleMesh*>(entry->object);
      // The new hold comes before the old release: if both are the same mesh, releasing first
      // could destroy it.
      read->refCount.fetch_add(1, std::memory_order_acq_rel);
      if (mesh) mesh->Release();
      mesh = read;
    } else {
      reader.failed = 1;
    }
    // The scale is optional in the chunk; when it is absent the current one stays.
    if (reader.PayloadLeft() >= 12)
      for (f32& s : scale) s = reader.ReadF32();
  }
  if (!reader.FindChunk(0x1602, 8, 3, true)) return false;
  const u32 indexBytes = reader.ReadU32();
  const u32 materialCount = reader.ReadU32();
  if (reader.FindChunk(0x1603, indexBytes, 3, true)) {
    if (materialIndices.SetCapacity(indexBytes)) {
      if (indexBytes) reader.ReadBytes(materialIndices.data, indexBytes);
      materialIndices.count = indexBytes;
    } else {
      reader.failed = 1;
    }
  }
  // The old table is set aside so that the new one is filled in fresh storage while the old holds
  // still stand.
  PtrArray<Material> previous = materials;
  materials = PtrArray<Material>{};
  bool tableRead = false;
  // The count came from chunk 0x1602, so it is checked at kReferenceBytes per entry before it
  // sizes the table.
  if (reader.FindChunk(0x1604, 0, 3, true) && reader.CountFits(materialCount, kReferenceBytes)) {
    if (materials.SetCapacity(materialCount)) {
      tableRead = true;
      for (u32 i = 0; i < materialCount; ++i) {
        // Like the shape's own material, a table material must be in the object table
        // already (no slot inside the shape is left for later). One that is not leaves
        // the entry empty: its triangles use the shape's material.
        Material* entry = nullptr;
        if (const ChunkReader::Entry* known = reader.ReadKnownReference(TypeCode::kMaterial)) {
          entry = static_cast<Material*>(known->object);
          entry->refCount.fetch_add(1, std::memory_order_acq_rel);
        } else {
          reader.failed = 1;
        }
        materials[i] = entry;
        materials.count = i + 1;
      }
    } else {
      reader.failed = 1;
    }
  }
  // Without a table the indices would refer to nothing; with none left, GetTriangleMaterial
  // answers with the shape's own material.
  if (!tableRead) materialIndices.count = 0;
  // The materials held before go only now that the new holds are taken.
  ReleaseMaterials(previous);
  previous.Free();
  return reader.failed == 0;
}

Shape* MeshShape::Clone() const {
  auto* clone = new MeshShape(mesh);
  if (!clone) return nullptr;
  CopyBaseTo(clone);
  // Both reservations come before any material hold is taken. The clone's table count is still 0
  // here, so deleting it releases no material it does not hold.
  if (!clone->materials.SetCapacity(materials.count) || !clone->materialIndices.SetCapacity(materialIndices.count)) {
    delete clone;
    return nullptr;
  }
  for (u32 i = 0; i < materials.count; ++i) {
    clone->materials[i] = materials[i];
    if (materials[i]) materials[i]->refCount.fetch_add(1, std::memory_order_acq_rel);
  }
  clone->materials.count = materials.count;
  if (materialIndices.count) std::memcpy(clone->materialIndices.data, materialIndices.data, materialIndices.count);
  clone->materialIndices.count = materialIndices.count;
  for (u32 i = 0; i < 3; ++i) clone->scale[i] = scale[i];
  return clone;
}

// Falls back to the shape's material in three cases: no index for the triangle, an index past the
// table, or an empty entry. With 3 table entries, index 5 gives the shape's material.
Material* MeshShape::GetTriangleMaterial(u32 triangle) const {
  if (triangle >= materialIndices.count) return material;
  const u8 index = materialIndices[triangle];
  if (index >= materials.count || !materials[index]) return material;
  return materials[index];
}

}  // namespace Motion


/*
 * Wraps library triangle meshes in handles and finds the part and material behind a triangle of a
 * shape. Creation ends in MakeMeshHandle, which links both ways: the handle holds the mesh, and
 * the mesh's userData holds a 32-bit reference to the handle. Lookups follow the reverse path,
 * from shape to library mesh to handle, and FindMeshPart then turns the triangle number into a
 * part. A part's material index selects a record in the owner's list, which is reached through two
 * installed function pointers; until both are set, no such record is found.
 */
#include "engine/types/physics/meshhandle.h"

#include <new>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/shape.h"
#include "keel/memory/ref32.h"
#include "motion/interface/handlecalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/trianglemeshcalls.h"
#include "motion/runtime/motion.h"
#include "motion/shapes/trianglemesh.h"

namespace physics {

namespace {

GroupPhysicsObjectLookup s_GroupPhysicsObject = nullptr;

// Meshes are made only while the library runs (a handle made otherwise holds none).
bool LibraryRuns() { return Motion::ModuleCount() != 0; }
PhysicsObjectMaterialsLookup s_PhysicsObjectMaterials = nullptr;

// The handle behind a mesh shape's library mesh; null for other kinds or a shape of none.
const MeshHandle* ShapeMeshHandle(ShapeInterface* shape) {
  auto* engineShape = static_cast<Shape*>(shape);
  // The mesh is looked up by library body and shape index, so the attachment test has to come
  // first.
  if (!engineShape->IsAttached()) return nullptr;
  return MeshHandle::FromLibrary(Motion::BodyGetShapeMesh(engineShape->GetLibraryBody(), engineShape->GetShapeIndex()));
}

RX3_CollisionMeshHandle* HookCreateFromPoints(const char* name, const mth::Vector3* points, u32 pointCount,
                                              const u16* indices, u32 triangleCount, u32 flags, u32 buildTree,
                                              const RX3_geometric* geometry) {
  // Null points stay null instead of being dereferenced, so CreateMeshFromArrays sees them and
  // makes a handle without a mesh. The renderer's opaque pointer is the MeshHandle pointer itself,
  // which is why HookRelease can cast it back.
  return reinterpret_cast<RX3_CollisionMeshHandle*>(CreateMeshFromArrays(
      name, points ? &points[0].x : nullptr, pointCount, sizeof(mth::Vector3), indices, triangleCount, flags,
      buildTree != 0, geometry));
}

RX3_CollisionMeshHandle* HookCreateFromData(const char* name, const void* data, u32 bytes) {
  return reinterpret_cast<RX3_CollisionMeshHandle*>(CreateMeshFromData(name, data, bytes));
}

void HookRelease(RX3_CollisionMeshHandle* handle) { ReleaseMesh(reinterpret_cast<MeshHandle*>(handle)); }

}  // namespace

MeshHandle* MeshHandle::FromLibrary(const Motion::TriangleMesh* mesh) {
  // The cast is unchecked: it relies on userData holding nothing but the reference MakeMeshHandle
  // stored.
  return mesh ? static_cast<MeshHandle*>(Keel::FromRef32(mesh->userData)) : nullptr;
}

MeshHandle::~MeshHandle() {
  // MeshPart has no destructor, so the handle has to free each part's records itself; parts
  // without records hold null, which delete[] accepts.
  for (u32 i = 0; i < m_Parts.Count(); ++i) delete[] m_Parts[i].records;
  // A library that has stopped took its meshes with it.
  if (m_Mesh && LibraryRuns()) {
    // Cleared before the hold is dropped, because the release may destroy the mesh. If something
    // else keeps the mesh alive, FromLibrary must not find a deleted handle through it.
    m_Mesh->userData = 0;
    Motion::HandleRelease(m_Mesh);
  }
}

MeshHandle* MakeMeshHandle(Motion::TriangleMesh* mesh, const RX3_geometric* geometry) {
  // Taken before the allocation, so that the failure path below has a hold to give back.
  if (mesh) Motion::HandleAddRef(mesh);
  MeshHandle* handle = new (std::nothrow) MeshHandle();
  if (!handle) {
    if (mesh) Motion::HandleRelease(mesh);
    return nullptr;
  }
  handle->m_Mesh = mesh;
  if (mesh) mesh->userData = Keel::ToRef32(handle);
  // The parts follow the geometry's elements in the order their triangles were given:
  // an element without triangles gives a part of none.
  const u32 elements = geometry ? geometry->GetElementCount() : 0;
  // Reserving up front means the Append calls below need not grow the array. If it fails, the
  // handle is still returned, but without parts, and lookups then treat each triangle as belonging
  // to no part.
  if (elements && handle->m_Parts.Reserve(elements)) {
    const RX3_TriangleTags* tags = geometry->GetTriangleTags();
    for (u32 e = 0; e < elements; ++e) {
      const RX3_GeometricElement* element = geometry->GetElement(e);
      MeshPart part;
      // The count must be 0 when there are no triangles, whatever the element says, because
      // FindMeshPart sums these counts to find where later parts start. The empty part is still
      // appended so that part numbers match element numbers.
      part.triangleCount = element->triangles ? element->triangleCount : 0;
      part.materialIndex = element->material;
      // Tags are taken only when they cover the whole part: 10 pairs for 12 triangles are ignored.
      // GetTriangleMaterialId relies on this, as it indexes the records without a length check.
      if (tags && e < geometry->GetTriangleTagCount() && tags[e].pairs && part.triangleCount &&
          tags[e].count >= part.triangleCount) {
        // Two values per triangle, so 5 triangles take 10. If the allocation fails, the part
        // simply has no records.
        part.records = new (std::nothrow) u16[part.triangleCount * 2u];
        if (part.records) {
          for (u32 i = 0; i < part.triangleCount * 2u; ++i) part.records[i] = tags[e].pairs[i];
          handle->m_HasRecords = true;
        }
      }
      handle->m_Parts.Append(part);
    }
  }
  return handle;
}

MeshHandle* CreateMeshFromData(const char*, const void* bytes, u32 byteCount) {
  // Null or empty data and a stopped library skip the call and still give a handle. With no
  // geometry there are no parts either.
  Motion::TriangleMesh* mesh = bytes && byteCount && LibraryRuns() ? Motion::CreateTriangleMeshFromData(bytes, byteCount) : nullptr;
  return MakeMeshHandle(mesh, nullptr);
}

MeshHandle* CreateMeshFromArrays(const char* name, const f32* vertices, u32 vertexCount, u32 stride,
                                 const u16* indices, u32 triangleCount, u32 flags, bool buildTree,
                                 const RX3_geometric* geometry) {
  Motion::TriangleMesh* mesh = nullptr;
  // Only the low 8 bits of flags reach the library. When no mesh is made, the handle still gets
  // its parts from the geometry.
  if (vertices && indices && triangleCount && LibraryRuns())
    mesh = Motion::CreateTriangleMesh(name, vertices, vertexCount, stride, indices, triangleCount,
                                      static_cast<u8>(flags), static_cast<u8>(!buildTree));
  return MakeMeshHandle(mesh, geometry);
}

void ReleaseMesh(MeshHandle* mesh) { delete mesh; }

void InstallCollisionMeshHooks() {
  // The three hooks belong together: HookRelease deletes its argument as a MeshHandle, which is
  // right only for what the two create hooks return.
  RX3_GetCollisionMeshHooks() = {&HookCreateFromPoints, &HookCreateFromData, &HookRelease};
}

bool FindMeshPart(const MeshHandle* mesh, u32 t, u32* part, u32* indexInPart) {
  if (!mesh || t == 0xFFFFFFFFu) return false;
  // 64 bits wide, so that the sum of 32-bit counts cannot wrap and match the wrong part.
  u64 start = 0;
  // With counts 4, 0 and 3, triangle 5 fails 5 < 4 twice, then passes 5 < 7 with start at 4, which
  // gives part 2, index 1. Empty parts never match.
  for (u32 i = 0; i < mesh->GetPartCount(); ++i) {
    const u32 count = mesh->GetPart(i)->triangleCount;
    if (t < start + count) {
      *part = i;
      *indexInPart = static_cast<u32>(t - start);
      return true;
    }
    start += count;
  }
  return false;
}

u32 GetTriangleMaterialId(ShapeInterface* shape, u32 t) {
  if (!shape) return 0;
  // Shapes of other kinds have one material throughout, so t is ignored.
  if (shape->GetKind() != kShapeMesh) {
    Material* material = shape->GetMaterial();
    return material ? material->GetFlags() : 0;
  }
  const MeshHandle* mesh = ShapeMeshHandle(shape);
  u32 part = 0, index = 0;
  if (!mesh || !mesh->HasRecords() || !FindMeshPart(mesh, t, &part, &index)) return 0;
  const u16* records = mesh->GetPart(part)->records;
  // The id is the first value of each pair: index 3 reads records[6]. A part may lack records even
  // though another part of the mesh has them.
  return records ? records[index * 2u] : 0;
}

u16 GetTrianglePartMaterialIndex(ShapeInterface* shape, u32 t) {
  if (!shape || shape->GetKind() != kShapeMesh) return 0;
  const MeshHandle* mesh = ShapeMeshHandle(shape);
  u32 part = 0, index = 0;
  // 0 is also a valid index, so the result alone does not tell a missing part from material 0.
  return FindMeshPart(mesh, t, &part, &index) ? mesh->GetPart(part)->materialIndex : 0;
}

namespace {

const GmatLibrary* OwnerMaterials(BodyGroup* owner) {
  Modifier* object = GetGroupPhysicsObject(owner);
  return object && s_PhysicsObjectMaterials ? s_PhysicsObjectMaterials(object) : nullptr;
}

// The record of the owner's list a mesh shape's triangle reads, or null.
const GmatRecord* MeshTriangleRecord(BodyGroup* owner, ShapeInterface* shape, u32 t) {
  const MeshHandle* mesh = ShapeMeshHandle(shape);
  const GmatLibrary* list = OwnerMaterials(owner);
  if (!mesh || !list || !list->records) return nullptr;
  u32 part = 0, index = 0;
  // A triangle without a part falls back to record 0 rather than null, so a mesh made by
  // CreateMeshFromData uses the list's first record throughout.
  const u32 at = FindMeshPart(mesh, t, &part, &index) ? mesh->GetPart(part)->materialIndex : 0;
  return at < list->count ? &list->records[at] : nullptr;
}

}  // namespace

Material* GetTriangleMaterial(BodyGroup* owner, ShapeInterface* shape, u32 t) {
  if (!shape) return nullptr;
  if (shape->GetKind() != kShapeMesh) return shape->GetMaterial();
  const GmatRecord* record = MeshTriangleRecord(owner, shape, t);
  return record ? record->physicsMaterial.Get() : nullptr;
}

const GmatRecord* GetTriangleGameMaterial(BodyGroup* owner, ShapeInterface* shape, u32 t) {
  if (!shape) return nullptr;
  if (shape->GetKind() == kShapeMesh) return MeshTriangleRecord(owner, shape, t);
  Material* material = shape->GetMaterial();
  const GmatLibrary* list = OwnerMaterials(owner);
  if (!material || !list || !list->records) return nullptr;
  // Materials are compared by pointer, so two with equal settings still count as different.
  for (u32 i = 0; i < list->count; ++i)
    if (list->records[i].physicsMaterial.Get() == material) return &list->records[i];
  return nullptr;
}

void SetGroupPhysicsObjectLookup(GroupPhysicsObjectLookup lookup) { s_GroupPhysicsObject = lookup; }
void SetPhysicsObjectMaterialsLookup(PhysicsObjectMaterialsLookup lookup) { s_PhysicsObjectMaterials = lookup; }

Modifier* GetGroupPhysicsObject(BodyGroup* group) {
  return group && s_GroupPhysicsObject ? s_GroupPhysicsObject(group) : nullptr;
}

}  // namespace physics

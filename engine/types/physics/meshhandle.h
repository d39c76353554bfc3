// Physics mesh handles and the lookups on mesh shapes. A handle holds one library
// triangle mesh with one host hold on it and is the mesh's user object, so that a mesh
// shape leads back to it; it is made even when the library made no mesh (it then holds
// none, and mesh shapes of it refer to no shape). A handle made for a render geometry
// also knows the mesh's parts: the geometry's elements in order, each with its triangle
// count, its 16-bit material index and, when the geometry has triangle tags, one record
// of two u16 per triangle (the first is the triangle's material id). The renderer reaches
// the handles through its collision-mesh hooks, which InstallCollisionMeshHooks sets.
// Main thread only.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

namespace Motion {
class TriangleMesh;
}  // namespace Motion

class Modifier;
class RX3_geometric;
struct GmatLibrary;
struct GmatRecord;

namespace physics {

class BodyGroup;
class Material;
class ShapeInterface;

struct MeshPart {
  u32 triangleCount = 0;
  u16 materialIndex = 0;
  // triangleCount pairs of u16, or null when the part has none.
  u16* records = nullptr;
};

class MeshHandle {
 public:
  // The handle of a library mesh (its user object), or null.
  static MeshHandle* FromLibrary(const Motion::TriangleMesh* mesh);

  // Clears the mesh's user object, drops the host hold and frees the parts.
  ~MeshHandle();
  MeshHandle(const MeshHandle&) = delete;
  MeshHandle& operator=(const MeshHandle&) = delete;

  Motion::TriangleMesh* GetMesh() const { return m_Mesh; }
  u32 GetPartCount() const { return m_Parts.Count(); }
  const MeshPart* GetPart(u32 index) const { return index < m_Parts.Count() ? &m_Parts[index] : nullptr; }
  // Some part has per-triangle records.
  bool HasRecords() const { return m_HasRecords; }

 private:
  friend MeshHandle* MakeMeshHandle(Motion::TriangleMesh* mesh, const RX3_geometric* geometry);
  MeshHandle() = default;

  Motion::TriangleMesh* m_Mesh = nullptr;
  Array<MeshPart> m_Parts;
  bool m_HasRecords = false;
};

// The handle of the library mesh (null: a handle holding none), with the parts of the
// geometry it was made for (null: no parts). Null only when the handle cannot be allocated
// (the mesh is then released).
MeshHandle* MakeMeshHandle(Motion::TriangleMesh* mesh, const RX3_geometric* geometry);
// A mesh read from a serialized block; a handle holding none when reading fails.
MeshHandle* CreateMeshFromData(const char* name, const void* bytes, u32 byteCount);
// A mesh of vertexCount points (three f32 each, stride bytes apart) and triangleCount
// triangles of three 16-bit indices; the library is given the negation of buildTree.
MeshHandle* CreateMeshFromArrays(const char* name, const f32* vertices, u32 vertexCount, u32 stride,
                                 const u16* indices, u32 triangleCount, u32 flags, bool buildTree,
                                 const RX3_geometric* geometry = nullptr);
// Null: nothing.
void ReleaseMesh(MeshHandle* mesh);
// The renderer's collision meshes become mesh handles (the library must run when they
// are made).
void InstallCollisionMeshHooks();

// The part of the mesh's triangle t (in the mesh's numbering) and its index in the part.
// False for a null mesh, t = 0xFFFFFFFF or t past the last part.
bool FindMeshPart(const MeshHandle* mesh, u32 t, u32* part, u32* indexInPart);
// A mesh shape's triangle's material id (0 unless its part has records); other kinds:
// the tag of the shape's material (0 without one).
u32 GetTriangleMaterialId(ShapeInterface* shape, u32 t);
// A mesh shape's triangle's part material index (0 when no part is found; other kinds 0).
u16 GetTrianglePartMaterialIndex(ShapeInterface* shape, u32 t);
// Other kinds: the shape's material. A mesh shape: the physics material of the owner's
// game material library record at the triangle's part material index (0 when no part is
// found); null without a mesh or a library, past its count or for a record without one.
Material* GetTriangleMaterial(BodyGroup* owner, ShapeInterface* shape, u32 t);
// The owner's game material library record behind the surface: for a mesh shape the record
// GetTriangleMaterial reads; for other kinds the library's first record whose physics
// material is the shape's. Null without the owner's library or such a record.
const GmatRecord* GetTriangleGameMaterial(BodyGroup* owner, ShapeInterface* shape, u32 t);

// The physics-object type installs these: the physics-object modifier of a body group and
// the game material library of a physics-object modifier (none installed: null).
using GroupPhysicsObjectLookup = Modifier* (*)(BodyGroup* group);
using PhysicsObjectMaterialsLookup = const GmatLibrary* (*)(Modifier* physicsObject);
void SetGroupPhysicsObjectLookup(GroupPhysicsObjectLookup lookup);
void SetPhysicsObjectMaterialsLookup(PhysicsObjectMaterialsLookup lookup);
// The group's physics-object modifier, or null (null group, no lookup installed).
Modifier* GetGroupPhysicsObject(BodyGroup* group);

}  // namespace physics
